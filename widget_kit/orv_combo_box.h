#pragma once

#include "orvui_export.h"

#include <QComboBox>

// Combo box in the kit's style. Reports the previous and the new index of
// every change and ignores the mouse wheel.
class ORVUI_EXPORT OrvComboBox : public QComboBox
{
    Q_OBJECT
public:
    explicit OrvComboBox(QWidget* parent = nullptr);

public slots:
    void curIndexChanged(int index);

signals:
    void indexChanged(int oldIndex, int curIndex);

protected:
    void wheelEvent(QWheelEvent* event) override;

private:
    int m_lastIndex = 0;
};
