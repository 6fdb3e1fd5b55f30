#pragma once

#include <QImage>
#include <QLabel>
#include <QList>
#include <QPixmap>

class OrvImageHandler;

// The image of the image viewer, shown at a zoom ratio in percent. Keeps the
// original (source) image apart from the shown one, which is the source after
// the colour handlers; dragging moves the label or marks an area.
class OrvImageLabel : public QLabel
{
    Q_OBJECT
public:
    enum DragMode {
        DragNone = 0,
        DragMove = 1,
        DragSelect = 2
    };

    explicit OrvImageLabel(QWidget *parent = nullptr);
    OrvImageLabel(const QString &text, QWidget *parent = nullptr);

    // Shows the image at the ratio that fits it into the parent, centred.
    void setImage(const QImage &image);
    void setImage(const QString &path);
    void clearImage();
    QImage image() const;

    // Ratios below 1 are ignored: every ratio is a divisor somewhere.
    void setRatio(int ratio);
    int ratio() const { return m_ratio; }
    int minRatio() const { return m_minRatio; }
    int maxRatio() const { return m_maxRatio; }

    void zoom(bool in);
    void zoomIn() { zoom(true); }
    void zoomOut() { zoom(false); }

    void setDragMode(int mode);
    int dragMode() const { return m_dragMode; }

    void centerInParent();
    // Fits the shown image anew to the parent's current size.
    void refit();

    void addHandler(OrvImageHandler *handler);
    void removeHandler(OrvImageHandler *handler);
    // Shown image = source image passed through the enabled handlers.
    void handleImage();

    // Saves the image as shown, at the current ratio; format from the suffix.
    bool saveImage(const QString &path) const;
    void updatePixmap();

    // The ratio at which an image of this size fits into the parent, never
    // above 100 and never below 1.
    int fitRatio(const QSize &imageSize) const;

signals:
    void mouseOnImage(int x, int y);
    void imageMoved(int x, int y);
    void ratioChanged(int ratio);

protected:
    bool event(QEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    void initSelection();
    void fit();
    void mouseMoved(int x, int y);

    QImage m_sourceImage;
    QImage m_shownImage;
    QPixmap m_scaled;
    QLabel *m_selection = nullptr;
    QList<OrvImageHandler *> m_handlers;
    int m_ratio = 100;
    int m_maxRatio = 500;
    int m_minRatio = 100;
    int m_step = 50;
    bool m_pressed = false;
    int m_dragMode = DragNone;
    int m_pressX = 0;
    int m_pressY = 0;
};
