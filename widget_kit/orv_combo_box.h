#pragma once

#include "orvui_export.h"

#include <QComboBox>

class QStyleOptionComboBox;

// Combo box in the kit's style. Reports the previous and the new index of
// every change and ignores the mouse wheel. A choice too long for the box
// shows its start and "…", with the whole choice as its tool tip.
class ORVUI_EXPORT OrvComboBox : public QComboBox
{
    Q_OBJECT
public:
    explicit OrvComboBox(QWidget* parent = nullptr);

    // The current choice as the box paints it at its present size.
    QString shownText() const;

public slots:
    void curIndexChanged(int index);

signals:
    void indexChanged(int oldIndex, int curIndex);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    // The current text cut to the box's text field.
    QString fittedText(const QStyleOptionComboBox& option) const;
    int m_lastIndex = 0;
};
