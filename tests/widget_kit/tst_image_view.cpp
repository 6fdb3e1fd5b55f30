// OrvImageView: fitting, zoom steps, drag and selection, pixel read-out and
// colour matrix, the handler pipeline, saving and refitting on resize.
#include <QtTest>

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>

#include "orv_ccm_handler.h"
#include "orv_dialog.h"
#include "orv_gamma_handler.h"
#include "orv_image_view.h"
#include "orv_label.h"

namespace {

// Returns the first child whose meta-object class name is exactly OrvImageLabel, or nullptr if
// none matches; a subclass would not match.
QLabel *imageLabel(OrvImageView &view)
{
    for (QLabel *label : view.findChildren<QLabel *>()) {
        if (QByteArray(label->metaObject()->className()) == "OrvImageLabel")
            return label;
    }
    return nullptr;
}

QLabel *selectionFrame(OrvImageView &view)
{
    // The selection frame is the first QLabel under the image label; this assumes the image label
    // exists.
    return imageLabel(view)->findChild<QLabel *>();
}

OrvLabel *toolButton(OrvImageView &view, const QString &text)
{
    // Tool buttons are found by their exact text, and the first match wins.
    for (OrvLabel *label : view.findChildren<OrvLabel *>()) {
        if (label->text() == text)
            return label;
    }
    return nullptr;
}

OrvLabel *ratioLabel(OrvImageView &view)
{
    for (OrvLabel *label : view.findChildren<OrvLabel *>()) {
        // The ratio read-out is taken as the first OrvLabel whose text ends in '%'. A new viewer
        // shows "0%", as newViewer checks.
        if (label->text().endsWith('%'))
            return label;
    }
    return nullptr;
}

void sendMouse(QWidget *w, QEvent::Type type, QPoint pos, Qt::MouseButton button = Qt::NoButton)
{
    // A release carries no held buttons, as after a real release; every other event reports the
    // given button as held.
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, pos, w->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

void drag(QWidget *w, QPoint from, QPoint to)
{
    // There is a press and one move but no release, so a test can inspect the state mid-drag and
    // then send the release itself.
    sendMouse(w, QEvent::MouseButtonPress, from, Qt::LeftButton);
    sendMouse(w, QEvent::MouseMove, to, Qt::LeftButton);
}

QImage filled(int w, int h, const QColor &color, QImage::Format format = QImage::Format_ARGB32)
{
    // ARGB32 is the default so that alpha values survive into the image.
    QImage image(w, h, format);
    image.fill(color);
    return image;
}

// A shown viewer whose canvas is exactly canvasSize.
std::unique_ptr<OrvImageView> makeView(QSize canvasSize = QSize(400, 400))
{
    auto view = std::make_unique<OrvImageView>();
    // The view starts larger than needed. It is then resized by the difference between the wanted
    // and the actual canvas size, because the chrome around the canvas keeps its size. A 380 x 350
    // canvas at 600 x 600, for example, leads to 620 x 650.
    view->resize(600, 600);
    view->show();
    if (!QTest::qWaitForWindowExposed(view.get()))
        return nullptr;
    QWidget *canvas = imageLabel(*view)->parentWidget();
    view->resize(view->size() + canvasSize - canvas->size());
    QCoreApplication::processEvents();
    // If the layout does not give the exact canvas size, the result is nullptr, so tests fail at
    // QVERIFY(view) rather than on a later geometry.
    if (canvas->size() != canvasSize)
        return nullptr;
    return view;
}

// While it lives, answers the first save dialog with the given name (the
// proposal when empty) and records the proposal; any other modal dialog (an
// overwrite question) is rejected, so nothing can block the test.
class SaveDialogAnswer
{
public:
    explicit SaveDialogAnswer(const QString &answer = QString())
    {
        // Polling every 10 ms is needed because the modal dialogs run their own event loop; the
        // timer still fires inside it.
        QObject::connect(&m_timer, &QTimer::timeout, [this, answer] {
            QWidget *modal = QApplication::activeModalWidget();
            auto *dialog = qobject_cast<QFileDialog *>(modal);
            // m_answered limits the answer to the first file dialog; later file dialogs go
            // unanswered.
            if (dialog && !m_answered) {
                m_answered = true;
                // The proposed name is recorded before any typed answer replaces it.
                proposed = dialog->selectedFiles().value(0);
                // Typed into the name field: selectFile() leaves a focused field alone.
                if (!answer.isEmpty())
                    dialog->findChild<QLineEdit *>("fileNameEdit")->setText(answer);
                static_cast<QDialog *>(dialog)->accept(); // QFileDialog::accept, as its Save button
            } else if (auto *other = qobject_cast<QDialog *>(modal)) {
                // Any other modal dialog, such as an overwrite question, is rejected so it cannot
                // block.
                other->reject();
            }
        });
        m_timer.start(10);
    }

    QString proposed;

private:
    // The timer is a member, so answering stops when the object goes out of scope at the end of
    // each block.
    QTimer m_timer;
    bool m_answered = false;
};

// The text of the alert that the save showed, closing it.
QString takeAlertText()
{
    QString text;
    // Scans every visible top-level OrvDialog and keeps the last label text starting with "保存".
    // Each dialog it finds is closed, so a later call sees only new alerts.
    for (QWidget *top : QApplication::topLevelWidgets()) {
        auto *dialog = qobject_cast<OrvDialog *>(top);
        if (!dialog || !dialog->isVisible())
            continue;
        for (QLabel *label : dialog->findChildren<QLabel *>()) {
            if (label->text().startsWith(QStringLiteral("保存")))
                text = label->text();
        }
        dialog->close();
    }
    return text;
}

} // namespace

class TestImageView : public QObject
{
    Q_OBJECT
private slots:
    void newViewer();
    void fitting_data();
    void fitting();
    void zoomSteps();
    void pointerReadOut();
    void dragMovesLabel();
    void selection();
    void colorMatrix();
    void handlerPipeline();
    void handlersRunOnOriginalOnly();
    void indexedImageIsConverted();
    void saveAtRatio();
    void saveFailures();
    void resizeRefits();
};

void TestImageView::newViewer()
{
    auto view = makeView();
    QVERIFY(view);
    // Before any image is set, these three buttons are disabled. The two zoom buttons stay enabled
    // but do nothing, as the spy below shows.
    for (const char *text : {"原始尺寸", "合适尺寸", "保存图片"})
        QVERIFY2(!toolButton(*view, text)->isEnabled(), text);
    QVERIFY(toolButton(*view, "放大")->isEnabled());
    QVERIFY(toolButton(*view, "缩小")->isEnabled());
    QVERIFY(toolButton(*view, "拖动图片")->isHidden());
    QVERIFY(toolButton(*view, "选择区域")->isHidden());
    QVERIFY(toolButton(*view, "0%")->isHidden());
    // the zoom buttons do nothing without an image
    QSignalSpy spy(view.get(), &OrvImageView::ratioChanged);
    view->onZoomUpBtnClicked();
    view->onZoomDownBtnClicked();
    QCOMPARE(spy.count(), 0);

    // dark tool bar
    QWidget *bar = view->findChild<QWidget *>("image_tool_bar");
    // Samples one row down at the middle of the grabbed tool bar to confirm its background colour.
    QCOMPARE(bar->grab().toImage().pixelColor(bar->width() / 2, 1), QColor(0x44, 0x44, 0x44));

    view->setSelectable(true);
    QVERIFY(!toolButton(*view, "拖动图片")->isHidden());
    // The buttons form a toggle pair: the active mode's button is disabled and the other stays
    // enabled.
    QVERIFY(!toolButton(*view, "拖动图片")->isEnabled()); // the active mode
    QVERIFY(toolButton(*view, "选择区域")->isEnabled());
}

void TestImageView::fitting_data()
{
    QTest::addColumn<QSize>("imageSize");
    QTest::addColumn<int>("ratio");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<bool>("originEnabled");
    // 1000 x 500 in the 400 x 400 canvas: 400 / 1000 gives 40 %, and the resulting 400 x 200 is
    // centred at y = (400 - 200) / 2 = 100.
    QTest::newRow("wide") << QSize(1000, 500) << 40 << QRect(0, 100, 400, 200) << true;
    QTest::newRow("tall") << QSize(500, 1000) << 40 << QRect(100, 0, 200, 400) << true;
    // 300 x 200 already fits, so the ratio stops at 100 and the image is centred at (50, 100).
    // "原始尺寸" stays disabled because the image is already at 100.
    QTest::newRow("small, never enlarged") << QSize(300, 200) << 100 << QRect(50, 100, 300, 200) << false;
    // 400 / 50000 is below 1 %, so 1 is used. That gives 500 x 10, centred at x = (400 - 500) / 2
    // = -50 and y = (400 - 10) / 2 = 195.
    QTest::newRow("fit ratio below 1 is 1") << QSize(50000, 1000) << 1 << QRect(-50, 195, 500, 10) << true;
}

void TestImageView::fitting()
{
    QFETCH(QSize, imageSize);
    QFETCH(int, ratio);
    QFETCH(QRect, geometry);
    QFETCH(bool, originEnabled);
    auto view = makeView();
    QVERIFY(view);
    QSignalSpy spy(view.get(), &OrvImageView::ratioChanged);

    view->setImage(filled(imageSize.width(), imageSize.height(), Qt::red));
    // setImage emits ratioChanged exactly once, carrying the fit ratio.
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toInt(), ratio);
    QCOMPARE(imageLabel(*view)->geometry(), geometry);
    // imageWidth is the displayed width, not the width of the source image.
    QCOMPARE(view->imageWidth(), geometry.width());
    QCOMPARE(ratioLabel(*view)->text(), QString("%1%").arg(ratio));
    QVERIFY(!ratioLabel(*view)->isHidden());
    QCOMPARE(toolButton(*view, "原始尺寸")->isEnabled(), originEnabled);
    // Right after fitting, "合适尺寸" and "缩小" are both disabled: the image is already fitted, and the
    // fit ratio is the lowest step.
    QVERIFY(!toolButton(*view, "合适尺寸")->isEnabled());
    QVERIFY(!toolButton(*view, "缩小")->isEnabled());
    QVERIFY(toolButton(*view, "保存图片")->isEnabled());
    QCOMPARE(view->image().size(), imageSize);

    // the pointer read-out must not divide by a zero ratio
    QSignalSpy on(view.get(), &OrvImageView::mouseOnImage);
    sendMouse(imageLabel(*view), QEvent::MouseMove, QPoint(3, 0));
    QCOMPARE(on.count(), 1);

    view->clearImage();
    // clearImage resets the displayed width to 0, disables "保存图片" and hides the ratio label.
    QCOMPARE(view->imageWidth(), 0);
    QVERIFY(!toolButton(*view, "保存图片")->isEnabled());
    QVERIFY(ratioLabel(*view)->isHidden());
}

void TestImageView::zoomSteps()
{
    auto view = makeView();
    QVERIFY(view);
    // 400 / 1081 is about 0.37, so the image fits at 37 %.
    view->setImage(filled(1081, 400, Qt::blue)); // fits at 37
    QCOMPARE(ratioLabel(*view)->text(), QString("37%"));
    QSignalSpy spy(view.get(), &OrvImageView::ratioChanged);

    QList<int> seen;
    for (int i = 0; i < 9; ++i) {
        const QPoint centre = imageLabel(*view)->geometry().center();
        view->onZoomUpBtnClicked();
        seen << spy.last().at(0).toInt();
        // the centre stays where it was (within integer halves)
        QVERIFY((imageLabel(*view)->geometry().center() - centre).manhattanLength() <= 2);
    }
    // The first step jumps from the fit ratio to 100, and each later step adds 50 up to the
    // ceiling of 500.
    QCOMPARE(seen, QList<int>({100, 150, 200, 250, 300, 350, 400, 450, 500}));
    QVERIFY(!toolButton(*view, "放大")->isEnabled());
    QVERIFY(toolButton(*view, "缩小")->isEnabled());
    // At 500 % the displayed width is 1081 * 5 = 5405.
    QCOMPARE(view->imageWidth(), 5405);

    // at the max ratio zooming in changes nothing and emits nothing
    view->onZoomUpBtnClicked();
    QCOMPARE(spy.count(), 9);

    seen.clear();
    for (int i = 0; i < 9; ++i) {
        view->onZoomDownBtnClicked();
        seen << spy.last().at(0).toInt();
    }
    // Stepping down ends at the fit ratio 37, not at 50, and one more step emits nothing.
    QCOMPARE(seen, QList<int>({450, 400, 350, 300, 250, 200, 150, 100, 37}));
    view->onZoomDownBtnClicked();
    QCOMPARE(spy.count(), 18);

    // the wheel zooms too; origin and fit buttons
    QWheelEvent up(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    QApplication::sendEvent(imageLabel(*view), &up);
    QCOMPARE(spy.last().at(0).toInt(), 100);
    view->setRatio(250);
    // Leaving 100 % re-enables "原始尺寸".
    QVERIFY(toolButton(*view, "原始尺寸")->isEnabled());
    QTest::mouseClick(toolButton(*view, "原始尺寸"), Qt::LeftButton);
    QCOMPARE(view->imageWidth(), 1081);
    // (400 - 1081) / 2 truncates toward zero, giving -340: the image overhangs both sides equally.
    QCOMPARE(imageLabel(*view)->x(), (400 - 1081) / 2); // centred, negative
    QTest::mouseClick(toolButton(*view, "合适尺寸"), Qt::LeftButton);
    QCOMPARE(spy.last().at(0).toInt(), 37);
    QVERIFY(!toolButton(*view, "合适尺寸")->isEnabled());
}

void TestImageView::pointerReadOut()
{
    auto view = makeView();
    QVERIFY(view);
    // 800 in the 400 canvas fits at 50 %.
    view->setImage(filled(800, 800, Qt::green)); // ratio 50
    QSignalSpy spy(view.get(), &OrvImageView::mouseOnImage);
    QLabel *label = imageLabel(*view);

    sendMouse(label, QEvent::MouseMove, QPoint(10, 7));
    // At 50 % each label point covers two image pixels, so (10, 7) reads as (20, 14).
    QCOMPARE(spy.last(), QList<QVariant>({20, 14}));

    // at 100 % every pixel reads as itself (29 / 100 * 100 is 28.99... in
    // floating point)
    view->onOriginBtnClicked();
    sendMouse(label, QEvent::MouseMove, QPoint(29, 57));
    QCOMPARE(spy.last(), QList<QVariant>({29, 57}));
}

void TestImageView::dragMovesLabel()
{
    auto view = makeView();
    QVERIFY(view);
    view->setImage(filled(200, 100, Qt::green));
    QLabel *label = imageLabel(*view);
    const QPoint start = label->pos();
    QSignalSpy moved(view.get(), &OrvImageView::imageMoved);
    QSignalSpy on(view.get(), &OrvImageView::mouseOnImage);

    drag(label, QPoint(10, 10), QPoint(30, 25));
    // The label moves by the pointer's delta of (20, 15) between press and move.
    QCOMPARE(label->pos(), start + QPoint(20, 15));
    QCOMPARE(moved.count(), 1);
    // imageMoved carries the label's new x and y.
    QCOMPARE(moved.at(0), QList<QVariant>({start.x() + 20, start.y() + 15}));
    QCOMPARE(label->cursor().shape(), Qt::ClosedHandCursor);
    QCOMPARE(on.count(), 0); // no read-out while pressed

    sendMouse(label, QEvent::MouseButtonRelease, QPoint(30, 25), Qt::LeftButton);
    QCOMPARE(label->cursor().shape(), Qt::ArrowCursor);
    // after the release a move reads the pixel again, and does not drag
    sendMouse(label, QEvent::MouseMove, QPoint(40, 40));
    QCOMPARE(moved.count(), 1);
    QCOMPARE(on.count(), 1);
}

void TestImageView::selection()
{
    auto view = makeView();
    QVERIFY(view);
    view->setImage(filled(200, 100, Qt::green));
    view->setSelectable(true);
    // Clicking "选择区域" switches modes, swapping which of the two buttons is enabled.
    QTest::mouseClick(toolButton(*view, "选择区域"), Qt::LeftButton);
    QVERIFY(toolButton(*view, "拖动图片")->isEnabled());
    QVERIFY(!toolButton(*view, "选择区域")->isEnabled());
    QLabel *label = imageLabel(*view);
    const QPoint start = label->pos();
    QLabel *frame = selectionFrame(*view);

    drag(label, QPoint(50, 50), QPoint(10, 80));
    QVERIFY(!frame->isHidden());
    // The drag from (50, 50) to (10, 80) is normalised to top-left (10, 50) and size 40 x 30. A
    // down-left drag gets the SizeBDiag cursor.
    QCOMPARE(frame->geometry(), QRect(10, 50, 40, 30));
    QCOMPARE(label->cursor().shape(), Qt::SizeBDiagCursor);
    QCOMPARE(label->pos(), start); // selecting never moves the image

    sendMouse(label, QEvent::MouseMove, QPoint(500, 90), Qt::LeftButton);
    // x is clamped to the image width 200, so the width is 200 - 50 = 150. y 90 lies inside the
    // 100-high image, so the height is 40. The down-right direction gets SizeFDiag.
    QCOMPARE(frame->geometry(), QRect(50, 50, 150, 40)); // stops at the edge
    QCOMPARE(label->cursor().shape(), Qt::SizeFDiagCursor);

    // the release leaves it; a new press or leaving the mode hides it
    sendMouse(label, QEvent::MouseButtonRelease, QPoint(500, 90), Qt::LeftButton);
    QVERIFY(!frame->isHidden());
    view->setDragMode(1);
    QVERIFY(frame->isHidden());
}

void TestImageView::colorMatrix()
{
    auto view = makeView();
    QVERIFY(view);
    // These three sizes are refused and create no matrix.
    QVERIFY(!view->createColorMatrix(2, 3));
    QVERIFY(!view->createColorMatrix(3, 0));
    QVERIFY(!view->createColorMatrix(-1, 3));
    QCOMPARE(view->colorMatrix(), nullptr);
    QVERIFY(view->createColorMatrix(3, 5));
    // When a matrix exists, another call returns true and keeps it: the cell count below is still
    // 3 * 5 = 15.
    QVERIFY(view->createColorMatrix(7, 7)); // exists: unchanged
    QWidget *matrix = view->colorMatrix();
    // The matrix has no parent, so the caller owns it and deletes it at the end of the test.
    QCOMPARE(matrix->parent(), nullptr);
    const QList<QLabel *> cells = matrix->findChildren<QLabel *>();
    QCOMPARE(cells.size(), 15);

    QImage image = filled(4, 4, QColor(10, 20, 30));
    image.setPixelColor(1, 0, QColor(200, 100, 0));
    view->setImage(image);
    QSignalSpy on(view.get(), &OrvImageView::mouseOnImage);
    sendMouse(imageLabel(*view), QEvent::MouseMove, QPoint(0, 0));
    QCOMPARE(on.count(), 1);

    // row above and the two columns left of the pointer: placeholders on white
    const QString placeholder("\n---\n");
    // With the pointer on pixel (0, 0) at centre cell 7 (row 1, column 2), cells 0 to 4 lie above
    // the image. Cells 5, 6, 10 and 11 lie left of column 0, so they show the placeholder.
    for (int i : {0, 1, 2, 3, 4, 5, 6, 10, 11}) {
        QCOMPARE(cells.at(i)->text(), placeholder);
        QCOMPARE(cells.at(i)->styleSheet(), QString("background: #fff;"));
    }
    QCOMPARE(cells.at(7)->text(), QString("10\n20\n30")); // centre
    QCOMPARE(cells.at(8)->text(), QString("200\n100\n0"));
    // Cell 8 is pixel (1, 0), and its background is that pixel's colour in hex: 200, 100, 0 become
    // c8, 64, 00.
    QCOMPARE(cells.at(8)->styleSheet(), QString("color: #379bff; background: #c86400;"));

    // out-of-grid indices are ignored; clearing resets every cell
    view->setColorLabel(15, Qt::red);
    view->setColorLabel(-1, Qt::red);
    view->clearImage();
    QCOMPARE(cells.at(7)->text(), placeholder);

    // a matrix deleted by its owner is no longer fed
    delete matrix;
    view->setImage(image);
    sendMouse(imageLabel(*view), QEvent::MouseMove, QPoint(1, 1));
    // After the matrix is deleted, a move still emits mouseOnImage without touching the freed
    // cells.
    QCOMPARE(on.count(), 2);
}

void TestImageView::handlerPipeline()
{
    auto view = makeView();
    QVERIFY(view);
    QImage image = filled(2, 1, Qt::white);
    image.setPixelColor(1, 0, QColor(100, 100, 100, 80));
    view->setImage(image);

    OrvCCMHandler ccm;
    static int inverse[3][256];
    for (auto &table : inverse)
        for (int i = 0; i < 256; ++i)
            table[i] = 255 - i;
    OrvGammaHandler gamma;
    gamma.setGammaTable(inverse);

    // disabled handlers leave every pixel, alpha included, as it was
    view->addHandler(&ccm);
    view->addHandler(&gamma);
    view->handleImage();
    QCOMPARE(view->image().pixelColor(0, 0), QColor(Qt::white));
    // While both handlers are disabled, even the alpha of 80 is kept.
    QCOMPARE(view->image().pixelColor(1, 0), QColor(100, 100, 100, 80));

    ccm.setEnabled(true);
    view->handleImage();
    QCOMPARE(view->image().pixelColor(0, 0), QColor(254, 254, 254));
    // With the colour matrix handler on, white becomes 254 and alpha is forced to 255.
    QCOMPARE(view->image().pixelColor(1, 0), QColor(100, 100, 100, 255));

    // matrix then gamma: 255 -> 254 -> 1; gamma then matrix: 255 -> 0 -> 0
    gamma.setEnabled(true);
    view->handleImage();
    QCOMPARE(view->image().pixelColor(0, 0), QColor(1, 1, 1));
    // Removing and re-adding moves the matrix handler to the end, so gamma now runs first.
    view->removeHandler(&ccm);
    view->addHandler(&ccm);
    view->handleImage();
    QCOMPARE(view->image().pixelColor(0, 0), QColor(0, 0, 0));
}

void TestImageView::handlersRunOnOriginalOnly()
{
    auto view = makeView();
    QVERIFY(view);
    view->setImage(filled(10, 10, QColor(200, 50, 255)));
    OrvCCMHandler ccm;
    ccm.setEnabled(true);
    view->addHandler(&ccm);

    view->handleImage();
    view->handleImage();
    // Handling twice gives the single-pass result, because each run starts from the original: 200
    // becomes 199 and 255 becomes 254 only once.
    QCOMPARE(view->image().pixelColor(0, 0), QColor(199, 50, 254));

    // a resize refits but neither re-handles nor makes the result the source
    view->resize(view->size() + QSize(-50, -50));
    QCoreApplication::processEvents();
    // The resize refits the display but keeps the handled pixels as they were.
    QCOMPARE(view->image().pixelColor(0, 0), QColor(199, 50, 254));
    view->handleImage();
    QCOMPARE(view->image().pixelColor(0, 0), QColor(199, 50, 254));
    ccm.setEnabled(false);
    view->handleImage();
    // With the handler disabled, a new run gives back the original colour.
    QCOMPARE(view->image().pixelColor(0, 0), QColor(200, 50, 255));
}

void TestImageView::indexedImageIsConverted()
{
    auto view = makeView();
    QVERIFY(view);
    QImage indexed(3, 1, QImage::Format_Indexed8);
    indexed.setColorTable({qRgb(255, 0, 0), qRgb(0, 0, 255)});
    indexed.setPixel(0, 0, 0);
    indexed.setPixel(1, 0, 1);
    indexed.setPixel(2, 0, 0);
    // The indexed image is converted on the way in, so the handler sees plain RGB pixels.
    view->setImage(indexed);

    static int swap[3][256];
    for (int i = 0; i < 256; ++i) {
        swap[0][i] = 255 - i;
        swap[1][i] = i;
        swap[2][i] = i;
    }
    OrvGammaHandler gamma;
    gamma.setGammaTable(swap);
    gamma.setEnabled(true);
    view->addHandler(&gamma);
    view->handleImage();
    // The table inverts only red: red (255, 0, 0) becomes (0, 0, 0) and blue (0, 0, 255) becomes
    // (255, 0, 255).
    QCOMPARE(view->image().pixelColor(0, 0), QColor(0, 0, 0));
    QCOMPARE(view->image().pixelColor(1, 0), QColor(255, 0, 255));
    QCOMPARE(view->image().pixelColor(2, 0), QColor(0, 0, 0));
}

void TestImageView::saveAtRatio()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
    // The scope guard restores the working folder even when a QVERIFY returns early.
    auto restore = qScopeGuard([&] { QDir::setCurrent(previous); });
    auto view = makeView();
    QVERIFY(view);
    view->setImage(filled(60, 40, Qt::red));
    // A 60 x 40 image at 200 % is saved at its displayed size, 120 x 80.
    view->setRatio(200);

    {
        SaveDialogAnswer answer;
        // The click opens the modal save dialog, which the answer's timer accepts from inside the
        // dialog's loop.
        QTest::mouseClick(toolButton(*view, "保存图片"), Qt::LeftButton);
        // the proposal is in the working folder and carries the suffix it needs
        const QRegularExpression expected(
            QString("^%1/.*_\\d{14}\\.jpeg$").arg(QRegularExpression::escape(dir.path())));
        QVERIFY2(expected.match(answer.proposed).hasMatch(), qPrintable(answer.proposed));
        QCOMPARE(takeAlertText(), QString("保存成功"));
        QCOMPARE(QImage(answer.proposed).size(), QSize(120, 80));
    }
    {
        // a name typed without suffix gets it
        SaveDialogAnswer answer(dir.filePath("plain"));
        view->onSaveBtnClicked();
        QCOMPARE(takeAlertText(), QString("保存成功"));
        QCOMPARE(QImage(dir.filePath("plain.jpeg")).size(), QSize(120, 80));
    }
}

void TestImageView::saveFailures()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    auto view = makeView();
    QVERIFY(view);

    // an unreadable file shows nothing, at ratio 100, and cannot be saved
    QFile junk(dir.filePath("junk.png"));
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("not an image");
    junk.close();
    // Loading a file that holds no image leaves the displayed width at 0 and the ratio at 100.
    // Saving stays enabled and then reports failure.
    view->setImage(junk.fileName());
    QCOMPARE(view->imageWidth(), 0);
    QCOMPARE(ratioLabel(*view)->text(), QString("100%"));
    QVERIFY(toolButton(*view, "保存图片")->isEnabled());
    {
        SaveDialogAnswer answer(dir.filePath("out.jpeg"));
        view->onSaveBtnClicked();
        QCOMPARE(takeAlertText(), QString("保存失败"));
    }

    // a suffix of no image format fails too
    view->setImage(filled(10, 10, Qt::red));
    {
        SaveDialogAnswer answer(dir.filePath("out.nosuchformat"));
        view->onSaveBtnClicked();
        QCOMPARE(takeAlertText(), QString("保存失败"));
    }
    // A suffix of no image format writes no file at all.
    QVERIFY(!QFile::exists(dir.filePath("out.nosuchformat")));
}

void TestImageView::resizeRefits()
{
    auto view = makeView();
    QVERIFY(view);
    view->setImage(filled(1000, 500, Qt::red));
    // Zooming to 100 first shows that the resize refits instead of keeping the zoom.
    view->onZoomUpBtnClicked();
    QSignalSpy spy(view.get(), &OrvImageView::ratioChanged);
    QWidget *canvas = imageLabel(*view)->parentWidget();

    view->resize(view->size() + QSize(0, -300)); // canvas 400 x 100
    QCoreApplication::processEvents();
    QCOMPARE(canvas->size(), QSize(400, 100));
    // The resize may emit more than once, so only the last value is checked.
    QVERIFY(spy.count() >= 1);
    // In the 400 x 100 canvas, width gives 400 / 1000 = 40 % and height gives 100 / 500 = 20 %.
    // The smaller wins, so the image is 200 x 100, centred at x = 100.
    QCOMPARE(spy.last().at(0).toInt(), 20); // the height decides now
    QCOMPARE(imageLabel(*view)->geometry(), QRect(100, 0, 200, 100));
    QVERIFY(!toolButton(*view, "合适尺寸")->isEnabled());
}

QTEST_MAIN(TestImageView)
#include "tst_image_view.moc"
