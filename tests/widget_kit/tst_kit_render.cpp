// Renders the kit's widgets to PNG files under the build tree and checks
// their pixels: the icon font's glyphs, whole message texts, the calendar
// header, the slider's handle, the spin box and the group box frames.
#include "orv_calendar.h"
#include "orv_dialog.h"
#include "orv_group_box.h"
#include "orv_log_dialog.h"
#include "orv_slider.h"
#include "orv_spin_box.h"
#include "support/widget_lookup.h"
#include "wrapped_text.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>

#include <functional>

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

// Gives the application the program's font (Droid Sans Fallback at 16 px,
// where the family is installed) until the returned guard goes.
auto useProgramFont()
{
    const QFont before = QApplication::font();
    QFont font = before;
    font.setFamily("Droid Sans Fallback");
    font.setPixelSize(16);
    QApplication::setFont(font);
    return qScopeGuard([before] { QApplication::setFont(before); });
}

bool near(const QColor& pixel, const QColor& expected, int tolerance = 24)
{
    return qAbs(pixel.red() - expected.red()) <= tolerance && qAbs(pixel.green() - expected.green()) <= tolerance
        && qAbs(pixel.blue() - expected.blue()) <= tolerance;
}

int pixelsNear(const QImage& image, const QRect& area, const QColor& expected, int tolerance = 24)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (near(image.pixelColor(x, y), expected, tolerance))
                ++count;
    return count;
}

OrvDialog* shownDialog()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<OrvDialog*>(widget); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

// The word-wrapped message label of an alert or a question.
QLabel* messageOf(OrvDialog* box)
{
    for (QLabel* label : box->contentArea()->findChildren<QLabel*>())
        if (label->wordWrap())
            return label;
    return nullptr;
}

// Opens an alert ("alert") or a question ("confirm") with the text, hands the
// open box to inspect, and closes it.
void withMessageBox(const QString& kind, const QString& text, const std::function<void(OrvDialog*)>& inspect)
{
    if (kind == "alert") {
        OrvDialog::alert(nullptr, "提示", text, false);
        OrvDialog* box = shownDialog();
        QVERIFY(box);
        inspect(box);
        box->close();
        return;
    }
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<OrvDialog*>(QApplication::activeModalWidget());
        QVERIFY(box);
        inspect(box);
        box->reject();
    });
    OrvDialog::confirm(nullptr, text);
}

// The message label's text width, as a box of the kind lays it out.
int messageWidth(const QString& kind)
{
    int width = 0;
    withMessageBox(kind, "x", [&](OrvDialog* box) { width = messageOf(box)->contentsRect().width(); });
    return width;
}

// Lines of a text word-wrapped at a width in a font, as a label lays it out.
int wrappedLines(const QFont& font, int width, const QString& text)
{
    const QFontMetrics metrics(font);
    const QRect bounds = metrics.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, text);
    return qRound(double(bounds.height()) / metrics.lineSpacing());
}

// The longest run of words that wraps into exactly `lines` lines at the
// width: a message that needs several lines only through word wrap.
QString wrappedText(const QFont& font, int width, int lines)
{
    const QStringList words = QString("The chip reported an error while the identifier was written").split(' ');
    QString text;
    for (int i = 0;; ++i) {
        const QString longer = text.isEmpty() ? words.at(0) : text + ' ' + words.at(i % words.size());
        if (wrappedLines(font, width, longer) > lines)
            return text;
        text = longer;
    }
}

// Rows of the image that hold a pixel of text, antialiased edges included:
// darker than the light backgrounds and the light blue frames.
QList<int> textRows(const QImage& image)
{
    QList<int> rows;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 190) {
                rows << y;
                break;
            }
    return rows;
}

} // namespace

class TestKitRender : public QObject
{
    Q_OBJECT
private slots:
    void dialogWithTitleBar();
    void alert();
    void burnAlertShowsEveryCharacter();
    void longMessageShowsWhole_data();
    void longMessageShowsWhole();
    void tallMessageScrolls_data();
    void tallMessageScrolls();
    void logViewer();
    void calendarHeader();
    void sliderHandle();
    void spinBox();
    void groupBoxFrames_data();
    void groupBoxFrames();
    void groupBoxTitleWhole_data();
    void groupBoxTitleWhole();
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

// A burn alert in the program's font size: the chip ID, one word wider than
// the box, and each value show whole; the text read back is the text given.
void TestKitRender::burnAlertShowsEveryCharacter()
{
    const auto restoreFont = useProgramFont();
    const QString chipId = "0123456789ABCDEF0123456789ABCDA5";
    const QString text = QString("芯片 %1 已烧写以下ID：\nsn: SN-20240501-000000000000000000017\n"
                                 "mac: A4:5E:60:00:11:22\n\n点击确定后继续烧写。")
                             .arg(chipId);

    withMessageBox("alert", text, [&](OrvDialog* box) {
        QLabel* message = messageOf(box);
        QVERIFY(message);
        QCOMPARE(message->text(), text);
        QCOMPARE(box->width(), 300);
        const QImage image = render(box, "orv_alert_chip_id.png");

        // The lines as the label lays them out at its width: the ID does not
        // fit on one, and no line is wider than the label.
        const QRect textArea = message->contentsRect();
        QVERIFY(QFontMetrics(message->font()).horizontalAdvance(chipId) > textArea.width());
        QTextLayout layout(QString(), message->font(), message);
        const qreal height = orvui::layoutWrappedText(layout, text, textArea.width());
        QVERIFY(layout.lineCount() >= 6);
        for (int i = 0; i < layout.lineCount(); ++i)
            QVERIFY2(layout.lineAt(i).naturalTextWidth() <= textArea.width(), qPrintable(QString("line %1").arg(i + 1)));
        // The label is as high as those lines, and each line shows ink.
        QVERIFY(message->heightForWidth(message->width()) >= qCeil(height));
        QVERIFY(textArea.height() >= qCeil(height));
        const QRect area = rectIn(box, message);
        const int top = area.top() + textArea.top() + int((textArea.height() - height) / 2);
        for (int i = 0; i < layout.lineCount(); ++i) {
            const QTextLine line = layout.lineAt(i);
            if (line.textLength() == 0 || text.mid(line.textStart(), line.textLength()).trimmed().isEmpty())
                continue; // the blank line
            const QRect band(area.left(), top + int(line.y()), area.width(), int(line.height()));
            QVERIFY2(darkPixels(image, band) > 5, qPrintable(QString("line %1 shows no text").arg(i + 1)));
        }
    });
}

void TestKitRender::longMessageShowsWhole_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("alert") << "alert";
    QTest::newRow("confirm") << "confirm";
}

void TestKitRender::longMessageShowsWhole()
{
    QFETCH(QString, kind);
    const QFont font = QApplication::font();
    const QFontMetrics metrics(font);
    const int width = messageWidth(kind);
    const QString text = wrappedText(font, width, 6);
    QCOMPARE(wrappedLines(font, width, text), 6);

    withMessageBox(kind, text, [&](OrvDialog* box) {
        QLabel* message = messageOf(box);
        QVERIFY(message);
        QCOMPARE(box->width(), 300);
        const QImage image = render(box, QString("orv_%1_six_lines.png").arg(kind));

        // The text sits centred in the label; each of its six lines lies
        // inside the label and shows ink, so none is cut off.
        const QRect area = rectIn(box, message);
        const int textHeight = 6 * metrics.lineSpacing();
        const int top = area.top() + message->contentsRect().top() + (message->contentsRect().height() - textHeight) / 2;
        for (int line = 0; line < 6; ++line) {
            const QRect band(area.left(), top + line * metrics.lineSpacing(), area.width(), metrics.lineSpacing());
            QVERIFY2(area.contains(band), qPrintable(QString("line %1 outside the label").arg(line + 1)));
            QVERIFY2(darkPixels(image, band) > 10, qPrintable(QString("line %1 shows no text").arg(line + 1)));
        }
        // Below the text: the separator and the "确定" button, inside the box.
        QPushButton* ok = buttonWithText(box, "确定");
        QVERIFY(rectIn(box, ok).top() > area.bottom());
        QVERIFY(box->rect().contains(rectIn(box, ok)));
        QVERIFY(darkPixels(image, rectIn(box, ok)) > 5);
    });
}

void TestKitRender::tallMessageScrolls_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    QStringList shortLines;
    for (int i = 1; i <= 150; ++i)
        shortLines << QString("第 %1 行 line %1").arg(i);
    // As the start's alert names chips: a line that fills the box, then
    // chip IDs wider than it, more than the label keeps.
    QStringList chips{"以下芯片可能已写入ID，但尚未确认隔离，请隔离后点击确定："};
    for (int i = 1; i <= 300; ++i)
        chips << QString("0123456789ABCDEF0123456789AB%1").arg(i, 4, 10, QChar('0'));
    for (const QString kind : {"alert", "confirm"}) {
        QTest::addRow("%s, 150 short lines", qPrintable(kind)) << kind << shortLines.join('\n');
        QTest::addRow("%s, 300 chip IDs", qPrintable(kind)) << kind << chips.join('\n');
    }
}

// In the program's font a message taller than the screen scrolls inside a
// box of the screen's height, and is laid out in the width that shows: no
// line runs under the scroll bar or past the box.
void TestKitRender::tallMessageScrolls()
{
    QFETCH(QString, kind);
    QFETCH(QString, text);
    const auto restoreFont = useProgramFont();
    const int available = QGuiApplication::primaryScreen()->availableGeometry().height();

    withMessageBox(kind, text, [&](OrvDialog* box) {
        QCOMPARE(box->height(), available);
        const QString tag = QString(QTest::currentDataTag()).replace(", ", "_").replace(' ', '_');
        const QImage image = render(box, QString("orv_scrolls_%1.png").arg(tag));
        auto* area = box->findChild<QScrollArea*>();
        QVERIFY(area);
        QLabel* message = messageOf(box);
        QCOMPARE(area->widget(), message);
        QVERIFY(message->text().startsWith(text.left(64)));
        // The whole text is in the label; the scroll bar reaches its end.
        QVERIFY(message->height() >= message->heightForWidth(message->width()));
        QVERIFY(area->verticalScrollBar()->isVisible());
        QCOMPARE(area->verticalScrollBar()->maximum(), message->height() - area->viewport()->height());

        // The lines as the label lays them out at its width: each ends
        // within the viewport, left of the scroll bar.
        QWidget* viewport = area->viewport();
        QVERIFY(rectIn(box, viewport).right() < rectIn(box, area->verticalScrollBar()).left());
        const QRect textArea = message->contentsRect();
        const int left = message->mapTo(viewport, textArea.topLeft()).x();
        QTextLayout layout(QString(), message->font(), message);
        orvui::layoutWrappedText(layout, message->text(), textArea.width(), message->alignment());
        QVERIFY(layout.lineCount() >= 100);
        for (int i = 0; i < layout.lineCount(); ++i) {
            const QTextLine line = layout.lineAt(i);
            const qreal right = left + line.x() + line.naturalTextWidth();
            QVERIFY2(left >= 0 && right <= viewport->width(),
                     qPrintable(QString("line %1 spans %2 to %3, the viewport is %4 wide")
                                    .arg(i + 1).arg(left).arg(right).arg(viewport->width())));
        }

        // The first line shows, and so does the button below the text.
        QVERIFY(darkPixels(image, rectIn(box, area->viewport()).adjusted(0, 0, 0, -(area->viewport()->height() - 20))) > 10);
        QPushButton* ok = buttonWithText(box, "确定");
        QVERIFY(box->rect().contains(rectIn(box, ok)));
        QVERIFY(darkPixels(image, rectIn(box, ok)) > 5);
    });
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

void TestKitRender::calendarHeader()
{
    OrvCalendar calendar;
    calendar.resize(420, 320);
    const QImage image = render(&calendar, "orv_calendar.png");

    auto* header = calendar.findChild<QWidget*>("top_widget");
    QVERIFY(header);
    const QRect headerArea = rectIn(&calendar, header);
    // Nothing in the header is black: the buttons draw no platform frame.
    QCOMPARE(pixelsNear(image, headerArea, Qt::black, 60), 0);
    // The header is white around its parts; each button shows its arrows in
    // grey on white, and so does the caption.
    QVERIFY(near(image.pixelColor(headerArea.left() + 4, headerArea.center().y()), Qt::white, 2));
    for (const char* text : {"<<", "<", ">", ">>"}) {
        const QRect button = rectIn(&calendar, buttonWithText(&calendar, text));
        QVERIFY2(pixelsNear(image, button, QColor(0x55, 0x55, 0x55), 40) > 3, text);
        QVERIFY2(pixelsNear(image, button, Qt::white, 2) > button.width() * button.height() / 2, text);
    }
    QVERIFY(pixelsNear(image, rectIn(&calendar, calendar.findChild<QLabel*>("date_label")), QColor(0x55, 0x55, 0x55), 40) > 10);
}

void TestKitRender::sliderHandle()
{
    OrvSlider slider(nullptr, false);
    slider.resize(300, 40);
    slider.setValue(5);
    const QImage image = render(&slider, "orv_slider.png");

    // The handle's place, from the style; its shape, from the pixels.
    auto* inner = slider.findChild<QSlider*>();
    QStyleOptionSlider option;
    option.initFrom(inner);
    option.orientation = Qt::Horizontal;
    option.minimum = inner->minimum();
    option.maximum = inner->maximum();
    option.sliderPosition = inner->value();
    option.sliderValue = inner->value();
    option.subControls = QStyle::SC_All;
    const QRect handle = inner->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, inner);
    const QPoint middle = inner->mapTo(&slider, handle.center());
    QVERIFY(near(image.pixelColor(middle), Qt::white, 16));

    // The white inside, walked from the middle in each direction.
    auto whiteUntil = [&](QPoint step) {
        QPoint p = middle;
        while (image.rect().contains(p + step) && near(image.pixelColor(p + step), Qt::white, 16))
            p += step;
        return p;
    };
    const QPoint left = whiteUntil({-1, 0});
    const QPoint right = whiteUntil({1, 0});
    const QPoint top = whiteUntil({0, -1});
    const QPoint bottom = whiteUntil({0, 1});

    // A white disc: as high as wide, 10 pixels across its middle...
    const int width = right.x() - left.x() + 1;
    const int height = bottom.y() - top.y() + 1;
    QVERIFY2(qAbs(width - height) <= 1, qPrintable(QString("white %1 x %2").arg(width).arg(height)));
    QVERIFY(height >= 9);
    // ...in a blue ring on all four sides...
    const QColor ring(0x83, 0xa6, 0xd9);
    for (const QPoint& outside : {left + QPoint(-2, 0), right + QPoint(2, 0), top + QPoint(0, -2), bottom + QPoint(0, 2)})
        QVERIFY(near(image.pixelColor(outside), ring));
    // ...whose bounding square leaves its corners to the background.
    const QColor background = image.pixelColor(middle.x(), 0);
    const QRect square(QPoint(left.x() - 2, top.y() - 2), QPoint(right.x() + 2, bottom.y() + 2));
    for (const QPoint corner : {square.topLeft(), square.topRight(), square.bottomLeft(), square.bottomRight()})
        QVERIFY(near(image.pixelColor(corner), background, 8));

    // The track: blue left of the handle, grey right of it.
    QVERIFY(near(image.pixelColor(square.left() - 10, middle.y()), ring, 4));
    QVERIFY(near(image.pixelColor(square.right() + 10, middle.y()), QColor(0xcd, 0xcd, 0xcd), 4));
    QVERIFY(darkPixels(image, rectIn(&slider, slider.findChild<QLineEdit*>())) > 3);
}

void TestKitRender::spinBox()
{
    OrvSpinBox box;
    box.resize(120, 26);
    box.setRange(0, 100);
    box.setValue(42);
    const QImage image = render(&box, "orv_spin_box.png");

    QWidget* frame = nullptr;
    for (QWidget* child : box.findChildren<QWidget*>())
        if (child->property("class").toString() == "orv_spinbox")
            frame = child;
    QVERIFY(frame);
    const QRect frameArea = rectIn(&box, frame);
    // A grey border around a white field that shows the value.
    QVERIFY(near(image.pixelColor(frameArea.left(), frameArea.center().y()), QColor(0xa5, 0xac, 0xb2), 8));
    QVERIFY(near(image.pixelColor(frameArea.center().x(), frameArea.top()), QColor(0xa5, 0xac, 0xb2), 8));
    const QRect edit = rectIn(&box, box.findChild<QLineEdit*>());
    QVERIFY(near(image.pixelColor(edit.right() - 2, edit.center().y()), Qt::white, 2));
    QVERIFY(darkPixels(image, edit) > 5);
    // Each step button shows its caret in dark blue.
    const QList<QPushButton*> buttons = box.findChildren<QPushButton*>();
    QCOMPARE(buttons.size(), 2);
    for (QPushButton* button : buttons)
        QVERIFY(pixelsNear(image, rectIn(&box, button), QColor(0x16, 0x47, 0x96), 40) > 3);
}

void TestKitRender::groupBoxFrames_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("top");
    QTest::addColumn<bool>("sides");
    QTest::newRow("no style") << 0 << false << false;
    QTest::newRow("full frame") << 1 << true << true;
    QTest::newRow("top line") << 2 << true << false;
    QTest::newRow("other value frames") << 3 << true << true;
}

void TestKitRender::groupBoxFrames()
{
    QFETCH(int, type);
    QFETCH(bool, top);
    QFETCH(bool, sides);
    OrvGroupBox box("设置");
    box.setStyleType(type);
    auto* layout = new QVBoxLayout(&box);
    layout->addWidget(new QLabel("内容"));
    box.resize(200, 100);
    const QImage image = render(&box, QString("orv_group_box_%1.png").arg(type));

    const QColor border(0xa6, 0xcd, 0xff);
    const int w = image.width();
    const int h = image.height();
    // The top edge right of the title, the left, right and bottom edges.
    QCOMPARE(pixelsNear(image, QRect(w - 40, 0, 20, 30), border, 8) > 0, top);
    QCOMPARE(pixelsNear(image, QRect(0, h / 2, 4, 10), border, 8) > 0, sides);
    QCOMPARE(pixelsNear(image, QRect(w - 4, h / 2, 4, 10), border, 8) > 0, sides);
    QCOMPARE(pixelsNear(image, QRect(w / 2, h - 4, 10, 4), border, 8) > 0, sides);
}

void TestKitRender::groupBoxTitleWhole_data()
{
    QTest::addColumn<int>("type");
    QTest::newRow("full frame") << 1;
    QTest::newRow("top line") << 2;
    QTest::newRow("other value frames") << 3;
}

// A title whose line mixes fonts (the CJK glyphs come from a fallback font)
// and whose marks reach the top of that line shows as many rows of text as
// the title drawn alone, unclipped: none of its top rows is cut off.
void TestKitRender::groupBoxTitleWhole()
{
    QFETCH(int, type);
    const QString title = QString::fromUtf8("\u1ea4设置");
    OrvGroupBox box(title);
    box.setStyleType(type);
    box.resize(200, 100);
    const QImage image = render(&box, QString("orv_group_box_title_%1.png").arg(type));

    // The title alone in a label of ample height, which draws it unclipped.
    QLabel alone(title);
    alone.setFont(box.font());
    alone.setStyleSheet("color: #333333; background: #fff;");
    alone.setAlignment(Qt::AlignCenter);
    alone.resize(200, 100);
    const QList<int> expected = textRows(render(&alone, "orv_group_box_title_alone.png"));
    const QList<int> drawn = textRows(image.copy(0, 0, image.width(), image.height() / 2));
    QVERIFY(!expected.isEmpty() && !drawn.isEmpty());
    // From its top row to its bottom row, as high as when drawn alone.
    const int expectedHeight = expected.last() - expected.first() + 1;
    const int drawnHeight = drawn.last() - drawn.first() + 1;
    QVERIFY2(drawnHeight >= expectedHeight - 1,
             qPrintable(QString("title %1 rows high, %2 when drawn alone").arg(drawnHeight).arg(expectedHeight)));
    // The top row lies inside the box, below its edge.
    QVERIFY(drawn.first() > 0);
}

QTEST_MAIN(TestKitRender)
#include "tst_kit_render.moc"
