// Renders the kit's dialogs to PNG files under the build tree and checks that
// the icon font's glyphs show.
#include "orv_dialog.h"
#include "orv_log_dialog.h"
#include "support/widget_lookup.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// Pixels inside a button that are clearly darker than the light backgrounds
// of the kit: the drawn glyph.
int darkPixels(const QImage& image, const QRect& area)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() > 200 && qGray(pixel.rgb()) < 110)
                ++count;
        }
    return count;
}

QImage render(QWidget* widget, const QString& fileName)
{
    widget->show();
    if (!QTest::qWaitForWindowExposed(widget))
        qWarning("window not exposed");
    const QImage image = widget->grab().toImage();
    QDir().mkpath(FUSETTA_TEST_OUTPUT_DIR);
    const QString path = QDir(FUSETTA_TEST_OUTPUT_DIR).filePath(fileName);
    if (!image.save(path))
        qWarning("cannot write %s", qPrintable(path));
    return image;
}

QRect rectIn(QWidget* window, QWidget* child)
{
    return QRect(child->mapTo(window, QPoint(0, 0)), child->size());
}

} // namespace

class TestKitRender : public QObject
{
    Q_OBJECT
private slots:
    void dialogWithTitleBar();
    void alert();
    void logViewer();
};

void TestKitRender::dialogWithTitleBar()
{
    OrvDialog dialog(nullptr, true);
    dialog.setTitle("Fusetta");
    dialog.setTitleButtonType(OrvTitleBar::MinMaxAndClose);
    auto* layout = new QVBoxLayout;
    layout->addWidget(new QLabel("内容区域 content"));
    dialog.setContentLayout(layout);
    dialog.resize(360, 200);

    const QImage image = render(&dialog, "orv_dialog.png");
    for (const char* name : {"titlebar_min_btn", "titlebar_max_btn", "titlebar_close_btn"}) {
        auto* button = dialog.findChild<QPushButton*>(name);
        QVERIFY2(darkPixels(image, rectIn(&dialog, button)) > 5, name);
    }
    // The corners outside the rounded frame stay transparent.
    QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
}

void TestKitRender::alert()
{
    OrvDialog::alert(nullptr, "提示", "保存成功", false);
    OrvDialog* box = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<OrvDialog*>(widget); dialog && dialog->isVisible())
            box = dialog;
    QVERIFY(box);
    const QImage image = render(box, "orv_alert.png");
    auto* close = box->findChild<QPushButton*>("titlebar_close_btn");
    QVERIFY(darkPixels(image, rectIn(box, close)) > 5);
    box->close();
}

void TestKitRender::logViewer()
{
    OrvLogDialog log(nullptr);
    log.resize(640, 360);
    log.appendText(QtDebugMsg, "Open device clear");
    log.appendText(QtInfoMsg, "Device 1-2 ready");
    log.appendText(QtWarningMsg, "ID <sn> already used");
    log.appendText(QtCriticalMsg, "Burn failed");
    log.appendText(QtFatalMsg, "Database locked");

    const QImage image = render(&log, "orv_log_dialog.png");
    for (const char* tip : {"滚动至顶部", "滚动至底部", "打开日志文件"}) {
        QPushButton* button = buttonWithToolTip(&log, tip);
        QVERIFY(button);
        QVERIFY2(darkPixels(image, rectIn(&log, button)) > 5, tip);
    }
    // The red error line shows somewhere in the view.
    bool red = false;
    for (int y = 0; y < image.height() && !red; ++y)
        for (int x = 0; x < image.width() && !red; ++x) {
            const QColor pixel = image.pixelColor(x, y);
            red = pixel.red() > 200 && pixel.green() < 60 && pixel.blue() < 60;
        }
    QVERIFY(red);
}

QTEST_MAIN(TestKitRender)
#include "tst_kit_render.moc"
