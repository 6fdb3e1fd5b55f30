/*
 * Declares the busy spinner widget with its dot record and its settings: colour, interval and ring
 * radius.
 */
#pragma once

#include <QColor>
#include <QVector>
#include <QWidget>

class QTimer;

// Spinner of the busy box: a ring of dots whose sizes walk clockwise.
class OrvLoading : public QWidget
{
    Q_OBJECT
public:
    // One dot: its centre relative to the widget's centre, and its current radius in pixels.
    struct Dot {
        int x;
        int y;
        int radius;
    };

    explicit OrvLoading(QWidget* parent = nullptr);

    void setColor(QColor color);
    void setInterval(int msec);
    void setRadius(int radius);

    void initDots();
    void rotateDots();

    const QVector<Dot>& dots() const { return m_dots; }
    QColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVector<Dot> m_dots;
    int m_ringRadius = 50;
    // Dot i starts with this radius plus i.
    int m_baseDotRadius = 1;
    int m_halfSide = 0;
    // Sizes and angles in initDots are derived from this count.
    const int m_dotCount = 8;
    int m_interval = 100;
    QColor m_color = QColor(0, 145, 255);
    QTimer* m_timer = nullptr;
};
