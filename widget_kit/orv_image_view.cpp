/*
 * Builds the viewer out of a tool bar and a framed canvas that hosts an OrvImageLabel, and
 * forwards zoom, drag-mode, handler and save requests to that label. The label's signals flow back
 * here: a ratio change refreshes the zoom buttons and the percentage text, and a pointer position
 * refreshes the colour matrix before the signal is passed on. Canvas resizes reach the label
 * through the event filter installed in the constructor. The colour matrix is optional and is
 * built on demand by createColorMatrix; every cell update goes through colorLabel, so it does
 * nothing once the matrix has been deleted.
 */
#include "orv_image_view.h"

#include "orv_dialog.h"
#include "orv_label.h"
#include "private/orv_image_label.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QVBoxLayout>

namespace {

const char *const kToolBarStyleSheet =
    "#image_tool_bar {background: #444;}"
    ".tool_btn {color: #e3e3e3;}"
    ".tool_btn:hover {color: #fff;}"
    ".tool_btn:disabled {color: #9f9f9f;}";

const char *const kSaveSuffix = "jpeg";

} // namespace

OrvImageView::OrvImageView(QWidget *parent)
    : QWidget(parent)
{
    m_canvas = new QWidget;
    // The filter must be installed before the canvas is laid out, so that its first resize already
    // makes the label refit.
    m_canvas->installEventFilter(this);
    // The label is a child of the canvas and is not in a layout; it is positioned by hand,
    // starting at the top-left corner.
    m_label = new OrvImageLabel(m_canvas);
    m_label->setDragMode(OrvImageLabel::DragMove);
    m_label->move(0, 0);
    m_label->setAlignment(Qt::AlignCenter);

    connect(m_label, &OrvImageLabel::ratioChanged, this, &OrvImageView::onLabelRatioChanged);
    connect(m_label, &OrvImageLabel::imageMoved, this, &OrvImageView::imageMoved);
    connect(m_label, &OrvImageLabel::mouseOnImage, this, [this](int x, int y) {
        // The matrix is refreshed before the signal is re-emitted, so receivers already see the
        // cells for this position.
        if (m_colorMatrix)
            setColorMatrix(x, y);
        emit mouseOnImage(x, y);
    });

    m_innerLayout = new QHBoxLayout;
    m_innerLayout->setContentsMargins(10, 10, 10, 10);
    m_innerLayout->setSpacing(0);
    m_innerLayout->addWidget(m_canvas);
    // The frame draws the 1-pixel border around the canvas; the inner layout's margins set the gap
    // between the border and the image.
    auto *frame = new QWidget;
    frame->setObjectName(QStringLiteral("image_inner"));
    frame->setStyleSheet(QStringLiteral("#image_inner {border: 1px solid #444;}"));
    frame->setLayout(m_innerLayout);

    createToolBar();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_toolBar);
    layout->addWidget(frame, 1);
}

OrvImageView::~OrvImageView()
{
    // A matrix that was never placed has no owner but the view.
    if (m_colorMatrix && !m_colorMatrix->parent())
        delete m_colorMatrix;
}

void OrvImageView::createToolBar()
{
    m_moveBtn = createToolBtn(QStringLiteral("拖动图片"));
    m_selectBtn = createToolBtn(QStringLiteral("选择区域"));
    m_originBtn = createToolBtn(QStringLiteral("原始尺寸"));
    m_fitBtn = createToolBtn(QStringLiteral("合适尺寸"));
    m_zoomOutBtn = createToolBtn(QStringLiteral("缩小"));
    m_zoomInBtn = createToolBtn(QStringLiteral("放大"));
    m_saveBtn = createToolBtn(QStringLiteral("保存图片"));
    m_ratioLabel = createToolBtn(QStringLiteral("0%"));

    // Origin, fit and save stay disabled until an image and a ratio exist; the zoom buttons stay
    // enabled until checkSize first runs.
    for (OrvLabel *button : {m_moveBtn, m_selectBtn, m_originBtn, m_fitBtn, m_saveBtn})
        button->setEnabled(false);
    // Move and select appear only through setSelectable; the ratio text appears only once an image
    // is set.
    for (OrvLabel *button : {m_moveBtn, m_selectBtn, m_ratioLabel})
        button->hide();

    connect(m_moveBtn, &OrvLabel::clicked, this, &OrvImageView::onMoveBtnClicked);
    connect(m_selectBtn, &OrvLabel::clicked, this, &OrvImageView::onSelectBtnClicked);
    connect(m_originBtn, &OrvLabel::clicked, this, &OrvImageView::onOriginBtnClicked);
    connect(m_fitBtn, &OrvLabel::clicked, this, &OrvImageView::onAdjustBtnClicked);
    connect(m_zoomOutBtn, &OrvLabel::clicked, this, &OrvImageView::onZoomDownBtnClicked);
    connect(m_zoomInBtn, &OrvLabel::clicked, this, &OrvImageView::onZoomUpBtnClicked);
    connect(m_saveBtn, &OrvLabel::clicked, this, &OrvImageView::onSaveBtnClicked);

    auto *layout = new QHBoxLayout;
    layout->setContentsMargins(5, 3, 5, 3);
    layout->setSpacing(15);
    for (OrvLabel *button : {m_moveBtn, m_selectBtn, m_originBtn, m_fitBtn, m_zoomOutBtn, m_zoomInBtn, m_saveBtn})
        layout->addWidget(button);
    layout->addStretch();
    layout->addWidget(m_ratioLabel);

    m_toolBar = new QWidget;
    m_toolBar->setObjectName(QStringLiteral("image_tool_bar"));
    m_toolBar->setLayout(layout);
    // The style sheet matches the tool bar by its object name and the buttons by their "tool_btn"
    // class property.
    m_toolBar->setStyleSheet(QString::fromLatin1(kToolBarStyleSheet));
}

OrvLabel *OrvImageView::createToolBtn(const QString &text)
{
    auto *button = new OrvLabel(text);
    button->setCursor(Qt::PointingHandCursor);
    button->setProperty("class", QStringLiteral("tool_btn"));
    return button;
}

void OrvImageView::setImage(const QImage &image)
{
    // Clearing first resets the colour cells, so no values from the previous image remain.
    clearImage();
    m_label->setImage(image);
    m_saveBtn->setEnabled(true);
    m_ratioLabel->show();
}

void OrvImageView::setImage(const QString &path)
{
    QImageReader reader(path);
    setImage(reader.read());
}

void OrvImageView::clearImage()
{
    m_label->clearImage();
    m_saveBtn->setEnabled(false);
    m_ratioLabel->hide();
    // Each cell goes back to the blank "---" look; when the matrix has been deleted, colorLabel
    // returns null and nothing changes.
    for (int i = 0; i < m_colorLabels.size(); ++i)
        initColorLabel(i);
}

QImage OrvImageView::image() const
{
    return m_label->image();
}

int OrvImageView::imageWidth() const
{
    return m_label->width();
}

int OrvImageView::imageHeight() const
{
    return m_label->height();
}

void OrvImageView::setRatio(int ratio)
{
    m_label->setRatio(ratio);
    checkSize();
}

void OrvImageView::setMargin(int margin)
{
    m_innerLayout->setContentsMargins(margin, margin, margin, margin);
}

void OrvImageView::setToolBarVisible(bool visible)
{
    m_toolBar->setVisible(visible);
}

void OrvImageView::setSelectable(bool selectable)
{
    m_moveBtn->setVisible(selectable);
    m_selectBtn->setVisible(selectable);
    // The drag mode is reset to move whether the buttons are being shown or hidden.
    setDragMode(OrvImageLabel::DragMove);
}

void OrvImageView::setDragMode(int mode)
{
    m_label->setDragMode(mode);
    checkDragMode();
}

void OrvImageView::addHandler(OrvImageHandler *handler)
{
    m_label->addHandler(handler);
}

void OrvImageView::removeHandler(OrvImageHandler *handler)
{
    m_label->removeHandler(handler);
}

void OrvImageView::handleImage()
{
    m_label->handleImage();
}

void OrvImageView::checkSize()
{
    const int ratio = m_label->ratio();
    // Each button is enabled only while pressing it would change the ratio. For example, at ratio
    // 100 the origin button is disabled, and at maxRatio zoom-in is disabled.
    m_originBtn->setEnabled(ratio != 100);
    m_fitBtn->setEnabled(ratio != m_label->minRatio());
    m_zoomInBtn->setEnabled(ratio < m_label->maxRatio());
    m_zoomOutBtn->setEnabled(m_label->minRatio() < ratio);
}

void OrvImageView::checkDragMode()
{
    // The button for the current mode is disabled and the other one is enabled; for any other mode
    // both are disabled.
    m_moveBtn->setEnabled(m_label->dragMode() == OrvImageLabel::DragSelect);
    m_selectBtn->setEnabled(m_label->dragMode() == OrvImageLabel::DragMove);
}

void OrvImageView::onLabelRatioChanged(int ratio)
{
    checkSize();
    m_ratioLabel->setText(QString::number(ratio) + QLatin1Char('%'));
    emit ratioChanged(ratio);
}

void OrvImageView::onMoveBtnClicked()
{
    setDragMode(OrvImageLabel::DragMove);
}

void OrvImageView::onSelectBtnClicked()
{
    setDragMode(OrvImageLabel::DragSelect);
}

void OrvImageView::onOriginBtnClicked()
{
    // checkSize is called here directly, and the label is re-centred after the ratio change, so
    // the image stays centred at its new size.
    m_label->setRatio(100);
    checkSize();
    m_label->centerInParent();
}

void OrvImageView::onAdjustBtnClicked()
{
    m_label->setRatio(m_label->minRatio());
    checkSize();
    m_label->centerInParent();
}

void OrvImageView::onZoomUpBtnClicked()
{
    m_label->zoomIn();
}

void OrvImageView::onZoomDownBtnClicked()
{
    m_label->zoomOut();
}

void OrvImageView::onSaveBtnClicked()
{
    // The proposal carries its suffix: the save takes the format from it, and
    // file dialogs on Linux do not add the filter's suffix themselves.
    const QString proposed = QDir::currentPath() + QLatin1Char('/') + QCoreApplication::applicationName()
        + QLatin1Char('_') + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss"))
        + QLatin1Char('.') + QLatin1String(kSaveSuffix);

    QFileDialog dialog(this, QStringLiteral("保存图片"), proposed, QStringLiteral("JPEG图片(*.jpeg)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QLatin1String(kSaveSuffix));
    dialog.selectFile(proposed);
    // Leaves without saving when the dialog is cancelled or returns no file.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString fileName = dialog.selectedFiles().constFirst();
    if (fileName.isEmpty())
        return;

    QString text;
    if (m_label->saveImage(fileName)) {
        qDebug() << "Image saved as:" << fileName;
        text = QStringLiteral("保存成功");
    } else {
        text = QStringLiteral("保存失败");
    }
    // The result is shown in a non-modal alert.
    OrvDialog::alert(this, text, false);
}

void OrvImageView::resizeEvent(QResizeEvent *event)
{
    // The refit follows the canvas (eventFilter): when the view's resize
    // arrives, its layout may not have resized the canvas yet.
    QWidget::resizeEvent(event);
}

bool OrvImageView::eventFilter(QObject *watched, QEvent *event)
{
    // The canvas's own resize is the moment its final size is known, so the label refits here. The
    // base result is returned, so the event is not consumed.
    if (watched == m_canvas && event->type() == QEvent::Resize)
        m_label->refit();
    return QWidget::eventFilter(watched, event);
}

bool OrvImageView::createColorMatrix(int rows, int cols)
{
    // An existing matrix is kept as it is, even when rows and cols differ from its size.
    if (m_colorMatrix)
        return true;
    m_colorLabels.clear(); // cells of a matrix that its owner has deleted
    // Odd sizes give the grid a centre cell for the pixel under the pointer.
    if (rows <= 0 || cols <= 0 || rows % 2 == 0 || cols % 2 == 0)
        return false;
    m_matrixRows = rows;
    m_matrixCols = cols;

    m_colorMatrix = new QWidget;
    m_colorMatrix->setProperty("class", QStringLiteral("color_martrix"));
    // The 1-pixel gaps of the grid show as grey lines.
    m_colorMatrix->setStyleSheet(QStringLiteral(".color_martrix { background: #a5acb2; }"));
    auto *grid = new QGridLayout(m_colorMatrix);
    grid->setContentsMargins(1, 1, 1, 1);
    grid->setSpacing(1);
    for (int i = 0; i < rows * cols; ++i) {
        auto *label = new QLabel(m_colorMatrix);
        m_colorLabels.append(label);
        initColorLabel(i);
        // Cells are stored row by row: index i sits at row i / cols, column i % cols, so with 5
        // columns, cell 7 is at row 1, column 2.
        grid->addWidget(label, i / cols, i % cols);
    }
    return true;
}

QWidget *OrvImageView::colorMatrix() const
{
    return m_colorMatrix;
}

void OrvImageView::setColorMatrix(int x, int y)
{
    const QImage image = m_label->image();
    if (!m_colorMatrix || image.isNull() || !image.valid(x, y))
        return;
    // c and d are the half-widths around the centre. For a 3×5 grid, c = 2 and d = 1; with the
    // pointer at (10, 20), pixel (8, 19) maps to cell 0 and pixel (12, 21) to cell 1*5 + 4...
    // wait, (21 - 20 + 1)*5 + (12 - 10 + 2) = 14, the last cell.
    const int c = (m_matrixCols - 1) / 2;
    const int d = (m_matrixRows - 1) / 2;
    for (int j = y - d; j <= y + d; ++j) {
        for (int i = x - c; i <= x + c; ++i) {
            const int cell = (j - y + d) * m_matrixCols + (i - x + c);
            // Neighbours outside the image are blanked rather than left showing older values.
            if (image.valid(i, j))
                setColorLabel(cell, image.pixelColor(i, j));
            else
                initColorLabel(cell);
        }
    }
}

QLabel *OrvImageView::colorLabel(int index) const
{
    if (!m_colorMatrix || index < 0 || index >= m_colorLabels.size())
        return nullptr;
    return m_colorLabels.at(index);
}

void OrvImageView::setColorLabel(int index, const QColor &color)
{
    QLabel *label = colorLabel(index);
    if (!label)
        return;
    // The cell shows red, green and blue on three lines.
    label->setText(QStringLiteral("%1\n%2\n%3").arg(color.red()).arg(color.green()).arg(color.blue()));
    // The text colour is the inverse of the pixel colour so that it stays readable: (200, 30, 0)
    // gives (55, 225, 255).
    const QColor inverted(255 - color.red(), 255 - color.green(), 255 - color.blue());
    label->setStyleSheet(QStringLiteral("color: %1; background: %2;").arg(inverted.name(), color.name()));
}

void OrvImageView::initColorLabel(int index)
{
    QLabel *label = colorLabel(index);
    if (!label)
        return;
    label->setAlignment(Qt::AlignCenter);
    // The blank text keeps three lines, so a blank cell is as tall as a cell that shows values.
    label->setText(QStringLiteral("\n---\n"));
    label->setStyleSheet(QStringLiteral("background: #fff;"));
}
