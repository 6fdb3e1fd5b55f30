#ifndef ORV_SPIN_BOX_H
#define ORV_SPIN_BOX_H

#include <QColor>
#include <QWidget>

#include "font_awesome.h"
#include "orvui_export.h"

class QLineEdit;
class QIntValidator;
class OrvButton;

// Integer entry: a line edit with a step-up and a step-down button. The value
// always lies within min..max; the Up and Down keys step like the buttons.
class ORVUI_EXPORT OrvSpinBox : public QWidget
{
    Q_OBJECT
public:
    explicit OrvSpinBox(QWidget *parent = nullptr);

    int getMin() const;
    int getMax() const;
    int getValue() const;

    // A value outside min..max is ignored. valueChanged is emitted before the
    // value is stored, so a slot still reads the previous value.
    void setValue(int value);
    // A max below min becomes min; the value is reset to min.
    void setRange(int min, int max);
    void setInterval(int interval);
    int getInterval() const;
    // Only the line edit; the buttons stay usable.
    void setEditable(bool editable);
    void setEmitChanged(bool emitChanged);
    void setTextColor(const QColor &color);

    OrvButton *createBtn(FontAwesome::IconIdentity icon);

    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    void valueChanged(int _value);

private:
    void stepUp();
    void stepDown();

    QLineEdit *m_lineEdit;
    OrvButton *m_upBtn;
    OrvButton *m_downBtn;
    int m_min = 0;
    int m_max = 1;
    int m_value = 0;
    bool m_emitChanged = true;
    int m_interval = 1;
    QIntValidator *m_validator = nullptr;
};

#endif // ORV_SPIN_BOX_H
