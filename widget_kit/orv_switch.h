#ifndef ORV_SWITCH_H
#define ORV_SWITCH_H

#include <QColor>
#include <QWidget>

#include "orvui_export.h"

// On/off toggle painted as a rounded track with a round knob and the state
// text. Its size follows from its texts, the padding and its font.
class ORVUI_EXPORT OrvSwitch : public QWidget
{
    Q_OBJECT
public:
    explicit OrvSwitch(QWidget *parent = nullptr);

    void initSize();

    bool checked() const;
    // Sets the state without emitting clicked(): the signal reports clicks only.
    void setChecked(bool checked);

    void setOnText(const QString &text);
    void setOffText(const QString &text);
    void setPadding(int padding);
    void setOnColor(const QColor &color);
    // Shown at the next repaint.
    void setOffColor(const QColor &color);

    QString currentText() const;
    QColor currentColor() const;

signals:
    void clicked(bool isChecked);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    int m_width = 0;
    int m_height = 0;
    int m_textWidth = 0;
    int m_textHeight = 0;
    int m_padding = 5;
    bool m_checked = false;
    QString m_onText = QStringLiteral("ON");
    QString m_offText = QStringLiteral("OFF");
    QColor m_onColor = QColor(42, 134, 191);
    QColor m_offColor = QColor(165, 172, 178);
};

#endif // ORV_SWITCH_H
