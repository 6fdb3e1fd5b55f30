#ifndef ORV_PROGRESS_BAR_H
#define ORV_PROGRESS_BAR_H

#include <QColor>
#include <QWidget>

#include "orvui_export.h"

class QPainter;

// Square progress indicator: a ring (or a pie slice) filled clockwise from
// the start angle, with the percentage in its centre.
class ORVUI_EXPORT OrvProgressBar : public QWidget
{
    Q_OBJECT
public:
    enum BarStyle {
        RingStyle = 0,
        PieStyle = 1
    };
    Q_ENUM(BarStyle)

    explicit OrvProgressBar(QWidget *parent = nullptr);

    // Side of the square widget, in pixels.
    void setRadius(int radius);
    // An angle that is not finite is ignored.
    void setStartAngle(double angle);
    void setBarStyle(BarStyle style);
    void setBarWidth(int width);
    void setDecimals(int decimals);
    void setBarBackColor(const QColor &color);
    void setBarFrontColor(const QColor &color);
    void setTextColor(const QColor &color);

    // Bounds that would invert the range, and bounds that are not finite,
    // are refused; the value is clamped.
    void setRange(double min, double max);
    void setMinimum(double min);
    void setMaximum(double max);
    double minimum() const;
    double maximum() const;
    double value() const;

    // A value outside the range, or not a number, is refused.
    void setValue(double value);
    void setValue(int value);

protected:
    void paintEvent(QPaintEvent *event) override;

    void drawBase(QPainter &painter, const QRectF &rect, const QRectF &ringRect);
    void drawValue(QPainter &painter, const QRectF &rect, double value, double sweep, const QRectF &ringRect);
    void drawText(QPainter &painter, const QRectF &rect, double value);

private:
    // Share of the range covered by the value, 0..1; 0 for an empty range.
    double fraction(double value) const;
    void clampValue();

    int m_radius = 100;
    double m_minimum = 0.0;
    double m_maximum = 100.0;
    double m_value = 0.0;
    BarStyle m_barStyle = RingStyle;
    int m_decimals = 0;
    double m_startAngle = 90.0;
    int m_barWidth = 15;
    QColor m_barBackColor = QColor(222, 227, 231);
    QColor m_barFrontColor = QColor(47, 141, 237);
    QColor m_textColor = QColor(68, 68, 68);
};

#endif // ORV_PROGRESS_BAR_H
