#ifndef ORV_IMAGE_VIEW_H
#define ORV_IMAGE_VIEW_H

#include <QImage>
#include <QList>
#include <QPointer>
#include <QWidget>

#include "orvui_export.h"

class QHBoxLayout;
class QLabel;
class OrvImageHandler;
class OrvImageLabel;
class OrvLabel;

// Image viewer: a dark tool bar above a framed area in which an image is
// shown at a zoom ratio, dragged or marked, passed through colour handlers
// and saved. An optional grid of colour labels shows the pixels around the
// pointer.
class ORVUI_EXPORT OrvImageView : public QWidget
{
    Q_OBJECT
public:
    explicit OrvImageView(QWidget *parent = nullptr);
    ~OrvImageView() override;

    void setImage(const QImage &image);
    // Loads the file (format detected from its content); an unreadable file
    // shows nothing.
    void setImage(const QString &path);
    void clearImage();
    QImage image() const;
    // Size of the image at the current ratio.
    int imageWidth() const;
    int imageHeight() const;

    void setRatio(int ratio);
    void setMargin(int margin);
    void setToolBarVisible(bool visible);
    void setSelectable(bool selectable);
    // 1 move, 2 select, any other value neither.
    void setDragMode(int mode);

    // Handlers stay their caller's; remove one before deleting it.
    void addHandler(OrvImageHandler *handler);
    void removeHandler(OrvImageHandler *handler);
    void handleImage();

    // rows and cols must be positive and odd. The widget has no parent until
    // the caller places it.
    bool createColorMatrix(int rows, int cols);
    QWidget *colorMatrix() const;
    void setColorMatrix(int x, int y);
    void setColorLabel(int index, const QColor &color);
    void initColorLabel(int index);

    void checkSize();
    void checkDragMode();

signals:
    void mouseOnImage(int x, int y);
    void imageMoved(int x, int y);
    void ratioChanged(int ratio);

public slots:
    void onMoveBtnClicked();
    void onSelectBtnClicked();
    void onOriginBtnClicked();
    void onAdjustBtnClicked();
    void onZoomUpBtnClicked();
    void onZoomDownBtnClicked();
    void onSaveBtnClicked();

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

    void createToolBar();
    OrvLabel *createToolBtn(const QString &text);

private:
    void onLabelRatioChanged(int ratio);
    // The cell, or null when the index is outside the grid or the grid is gone.
    QLabel *colorLabel(int index) const;

    QWidget *m_canvas = nullptr;
    OrvImageLabel *m_label = nullptr;
    QHBoxLayout *m_innerLayout = nullptr;
    QWidget *m_toolBar = nullptr;
    OrvLabel *m_moveBtn = nullptr;
    OrvLabel *m_selectBtn = nullptr;
    OrvLabel *m_originBtn = nullptr;
    OrvLabel *m_fitBtn = nullptr;
    OrvLabel *m_zoomInBtn = nullptr;
    OrvLabel *m_zoomOutBtn = nullptr;
    OrvLabel *m_saveBtn = nullptr;
    OrvLabel *m_ratioLabel = nullptr;
    int m_matrixRows = 0;
    int m_matrixCols = 0;
    // Guarded: once placed, the caller's widgets own the matrix.
    QPointer<QWidget> m_colorMatrix;
    QList<QLabel *> m_colorLabels;
};

#endif // ORV_IMAGE_VIEW_H
