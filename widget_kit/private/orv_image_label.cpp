/*
 * Shows an image scaled to an integer ratio in percent, with m_sourceImage left unchanged and
 * m_shownImage holding what is displayed. Setting an image resets both and fits it to the parent,
 * which also fixes the lowest ratio zooming out returns to. handleImage rebuilds the shown image
 * from the source through the enabled handlers. Every ratio change goes through updatePixmap,
 * which rescales the shown image and sizes the label to the pixmap. Over a loaded image, mouse
 * events report image coordinates, drag the label or draw a dashed selection rectangle, depending
 * on the drag mode.
 */
#include "orv_image_label.h"

#include "orv_image_handler.h"

#include <QImageReader>
#include <QMouseEvent>
#include <QWheelEvent>

OrvImageLabel::OrvImageLabel(QWidget *parent)
    : QLabel(parent)
{
    initSelection();
}

OrvImageLabel::OrvImageLabel(const QString &text, QWidget *parent)
    : QLabel(text, parent)
{
    initSelection();
}

void OrvImageLabel::initSelection()
{
    m_selection = new QLabel(this);
    m_selection->setStyleSheet(QStringLiteral("background: rgba(0, 0, 0, 0); border: 2px dashed #fff;"));
    m_selection->hide();
    // Pointer moves arrive without a pressed button, for the read-out.
    setMouseTracking(true);
}

void OrvImageLabel::setImage(const QImage &image)
{
    m_sourceImage = image;
    m_shownImage = image;
    fit();
}

void OrvImageLabel::setImage(const QString &path)
{
    QImageReader reader(path);
    // An unreadable file gives a null image, and the label then shows no pixmap.
    setImage(reader.read());
}

void OrvImageLabel::refit()
{
    if (!m_shownImage.isNull())
        fit();
}

int OrvImageLabel::fitRatio(const QSize &imageSize) const
{
    const QWidget *canvas = parentWidget();
    const qint64 w = imageSize.width();
    const qint64 h = imageSize.height();
    // Without a parent the canvas counts as 0 by 0, so any non-empty image gets the lowest ratio,
    // 1.
    const qint64 W = canvas ? canvas->width() : 0;
    const qint64 H = canvas ? canvas->height() : 0;
    if (w <= W && h <= H)
        return 100; // never enlarged
    // The cross-multiplied test picks the tighter side without dividing: a 2000×1000 image in an
    // 800×600 canvas gives 1000·800 < 2000·600, so the width rules and the ratio is 800/2000·100 =
    // 40.
    const double ratio = (h * W < w * H) ? double(W) / w * 100 : double(H) / h * 100;
    // A tiny canvas or a huge image would truncate to 0.
    return qMax(1, int(ratio));
}

void OrvImageLabel::fit()
{
    m_ratio = fitRatio(m_shownImage.size());
    updatePixmap();
    centerInParent();
    // Set after the fit, so zooming out from 100 returns to the fitted ratio.
    m_minRatio = m_ratio;
    emit ratioChanged(m_ratio);
}

void OrvImageLabel::clearImage()
{
    m_scaled = QPixmap();
    setPixmap(m_scaled);
    setFixedSize(0, 0);
    m_sourceImage = QImage();
    m_shownImage = QImage();
}

QImage OrvImageLabel::image() const
{
    return m_shownImage;
}

void OrvImageLabel::updatePixmap()
{
    // Truncated: a 333-pixel-wide image at 50 gives 166 pixels.
    const int w = int(m_shownImage.width() / 100.0 * m_ratio);
    const int h = int(m_shownImage.height() / 100.0 * m_ratio);
    m_scaled = m_shownImage.isNull()
        ? QPixmap()
        : QPixmap::fromImage(m_shownImage).scaled(w, h, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    setPixmap(m_scaled);
    setFixedSize(m_scaled.size());
}

void OrvImageLabel::setRatio(int ratio)
{
    // Returns without emitting ratioChanged.
    if (m_shownImage.isNull() || ratio == m_ratio || ratio < 1)
        return;
    m_ratio = ratio;
    updatePixmap();
    emit ratioChanged(ratio);
}

void OrvImageLabel::zoom(bool in)
{
    // Zooming in from a fitted ratio below 100 jumps to 100, then climbs by m_step and stops at
    // m_maxRatio: 40, 100, 150, … 500. Zooming out steps down by m_step to 100 and then jumps to
    // m_minRatio; below 100 it stays put.
    int r = m_ratio;
    if (in) {
        if (r < 100)
            r = 100;
        else if (r + m_step <= m_maxRatio)
            r += m_step;
    } else {
        if (r > 100)
            r -= m_step;
        else if (r == 100)
            r = m_minRatio;
    }
    // Taken before the ratio changes, since updatePixmap resizes the label.
    const QSize old = size();
    setRatio(r);
    // Keep the label's centre where it was.
    move(x() + old.width() / 2 - width() / 2, y() + old.height() / 2 - height() / 2);
}

void OrvImageLabel::setDragMode(int mode)
{
    // Checks the old mode: leaving select mode hides a selection drawn in it.
    if (m_dragMode == DragSelect)
        m_selection->hide();
    m_dragMode = mode;
}

void OrvImageLabel::centerInParent()
{
    const QWidget *canvas = parentWidget();
    if (!canvas)
        return;
    move((canvas->width() - width()) / 2, (canvas->height() - height()) / 2);
}

void OrvImageLabel::addHandler(OrvImageHandler *handler)
{
    if (handler)
        m_handlers.append(handler);
}

void OrvImageLabel::removeHandler(OrvImageHandler *handler)
{
    m_handlers.removeOne(handler);
}

void OrvImageLabel::handleImage()
{
    if (m_sourceImage.isNull())
        return;
    // Always from the original, never from pixels already handled; indexed,
    // grey and packed formats become 32-bit first, so handler results are
    // written as they are.
    const QImage::Format format = m_sourceImage.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    // Converted, the pixels can be read and written as QRgb in the loop.
    QImage result = m_sourceImage.convertToFormat(format);
    for (int y = 0; y < result.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(result.scanLine(y));
        for (int x = 0; x < result.width(); ++x) {
            QColor color = QColor::fromRgba(line[x]);
            // Handlers run in the order they were added, each on the colour the one before
            // returned.
            for (OrvImageHandler *handler : qAsConst(m_handlers)) {
                if (handler->isEnabled())
                    color = handler->handleColor(color);
            }
            const QRgb rgba = color.rgba();
            // RGB32 pixels carry 0xff in the alpha byte, whatever alpha the handlers returned.
            line[x] = format == QImage::Format_RGB32 ? (rgba | 0xff000000u) : rgba;
        }
    }
    m_shownImage = result;
    updatePixmap();
}

bool OrvImageLabel::saveImage(const QString &path) const
{
    if (m_shownImage.isNull())
        return false;
    return m_scaled.save(path, nullptr, 100);
}

bool OrvImageLabel::event(QEvent *event)
{
    // Without an image, mouse events go straight to QLabel.
    if (!m_shownImage.isNull()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->button() == Qt::LeftButton) {
                m_selection->hide();
                m_pressed = true;
                // Press point in label coordinates; moves and the selection are measured from it.
                m_pressX = qRound(mouse->localPos().x());
                m_pressY = qRound(mouse->localPos().y());
            }
            break;
        }
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
                m_pressed = false;
                setCursor(Qt::ArrowCursor);
            }
            break;
        case QEvent::MouseMove: {
            const QPointF pos = static_cast<QMouseEvent *>(event)->localPos();
            mouseMoved(qRound(pos.x()), qRound(pos.y()));
            break;
        }
        default:
            break;
        }
    }
    return QLabel::event(event);
}

void OrvImageLabel::mouseMoved(int x, int y)
{
    if (!m_pressed) {
        // Integer arithmetic: exact, where x / ratio * 100 in floating point
        // can land just below a whole pixel (29 at 100% would read 28).
        emit mouseOnImage(int(qint64(x) * 100 / m_ratio), int(qint64(y) * 100 / m_ratio));
        return;
    }
    if (m_dragMode == DragMove) {
        setCursor(Qt::ClosedHandCursor);
        // Moving the label by the pointer's offset from the press keeps the pressed point under
        // the pointer.
        const int nx = this->x() + x - m_pressX;
        const int ny = this->y() + y - m_pressY;
        move(nx, ny);
        emit imageMoved(nx, ny);
    } else if (m_dragMode == DragSelect) {
        // Clamped to the label, so the rectangle stays over the image.
        x = qBound(0, x, width());
        y = qBound(0, y, height());
        m_selection->setGeometry(qMin(x, m_pressX), qMin(y, m_pressY), qAbs(x - m_pressX), qAbs(y - m_pressY));
        m_selection->show();
        // Drags toward top-left or bottom-right get the falling diagonal cursor, the others the
        // rising one.
        const bool falling = (x > m_pressX && y > m_pressY) || (x < m_pressX && y < m_pressY);
        setCursor(falling ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor);
    }
}

void OrvImageLabel::wheelEvent(QWheelEvent *event)
{
    // Each wheel event is one zoom step, whatever its size; zero or negative deltas zoom out.
    zoom(event->angleDelta().y() > 0);
    event->accept();
}
