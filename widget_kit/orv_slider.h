#ifndef ORV_SLIDER_H
#define ORV_SLIDER_H

#include <QWidget>

#include "orv_slider_value_handler.h"
#include "orvui_export.h"

class QLabel;
class QSlider;
class OrvLineEdit;

// Horizontal slider with a caption and its value as text in a chosen number
// base (or as a real through a value handler); the value can be typed.
class ORVUI_EXPORT OrvSlider : public QWidget
{
    Q_OBJECT
public:
    // twoRows: caption and value above, range labels beside the slider.
    explicit OrvSlider(QWidget *parent = nullptr, bool twoRows = false);

    // A new styled horizontal slider without parent.
    QSlider *getQSlider();

    void setValue(int value);
    int value() const;
    int minValue() const;
    int maxValue() const;
    void setSingleStep(int step);
    int singleStep() const;
    void setRange(int min, int max);

    // An empty text also hides the caption.
    void setText(const QString &text);
    QString text() const;
    void setEditable(bool editable);
    // Shows or hides the caption row of the two-row layout.
    void setEditVisable(bool visible);
    void setValueTextWidth(int width);
    void setInputWidth(int width);
    // Bases outside 2..36 are ignored.
    void setBase(int base);
    // The handler stays the caller's and must outlive the slider; null is ignored.
    void setValueHandler(OrvSliderValueHandler *handler);
    OrvSliderValueHandler *valueHandler() const;

    QString getValueTxt(int value) const;
    void initTextWidgets(int min, int max);

signals:
    void valueChanged(int val);

public slots:
    void onValueChanged(int value);
    void onEditingFinished();

private:
    QLabel *m_titleLabel;
    QSlider *m_slider;
    QLabel *m_valueLabel;
    OrvLineEdit *m_valueEdit;
    QLabel *m_minLabel = nullptr;
    QLabel *m_maxLabel = nullptr;
    QWidget *m_topRow = nullptr;
    int m_base = 10;
    bool m_handlerSet = false;
    bool m_twoRows;
    OrvSliderValueHandler m_defaultHandler;
    OrvSliderValueHandler *m_valueHandler = &m_defaultHandler;
};

#endif // ORV_SLIDER_H
