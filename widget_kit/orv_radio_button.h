#pragma once

#include "orvui_export.h"

#include <QColor>
#include <QRadioButton>

class QLabel;

// Radio button whose indicator is painted as coloured discs, with its text in
// a separate label.
class ORVUI_EXPORT OrvRadioButton : public QRadioButton
{
    Q_OBJECT
public:
    explicit OrvRadioButton(QWidget* parent = nullptr);
    explicit OrvRadioButton(const QString& text, QWidget* parent = nullptr);

    void init();
    void initSize();

    // Sets the label's text; the underlying button's text stays as constructed.
    void setText(const QString& text);
    void setDistance(int distance);
    void setIndicatorSize(int size);
    void setFontSize(int size);
    void setCheckedColor(QColor color);
    void setUnCheckedColor(QColor color);
    void setTextColor(QColor color);

    // The text label and the indicator's vertical offset, for layout checks.
    QLabel* textLabel() const { return m_textLabel; }
    int indicatorTop() const { return m_indicatorTop; }

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // The whole widget (painted indicator and label) is the click area; the
    // style's own area follows the button's constructed text instead.
    bool hitButton(const QPoint& pos) const override;

private:
    QLabel* m_textLabel = nullptr;
    int m_indicatorSize = 18;
    int m_indicatorTop = 0;
    int m_distance = 5;
    bool m_hover = false;
    QColor m_unCheckedColor = QColor(165, 172, 178);
    QColor m_checkedColor = QColor(42, 134, 191);
    QColor m_hoverColor = QColor(102, 102, 102);
};
