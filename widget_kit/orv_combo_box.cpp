#include "orv_combo_box.h"

#include <QListView>

OrvComboBox::OrvComboBox(QWidget* parent)
    : QComboBox(parent)
{
    setStyleSheet(QStringLiteral(
        "QComboBox { height: 25px; line-height: 25px; border: 1px solid #a5acb2; border-radius: 2px; padding: 0 6px; }"
        "QComboBox:disabled { color: #999; }"
        "QComboBox::drop-down {"
        " subcontrol-origin: padding; subcontrol-position: top right;"
        " background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #e1ecf9, stop: 0.5 #d0e0f4, stop: 0.6 #bad1f0, stop: 1 #d4ecfb);"
        " width: 18px; border-left: 1px solid #83a6d9;"
        "}"
        "QComboBox::drop-down:hover {"
        " background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #fffdde, stop: 0.5 #ffe798, stop: 0.6 #ffd656, stop: 1 #ffe89f);"
        " border-left: 1px solid #ddcf9b;"
        "}"
        "QComboBox::drop-down:disabled {"
        " background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #f7f7f7, stop: 0.5 #e8e8e8, stop: 0.6 #d6d6d6, stop: 1 #e3e3e3);"
        " border-left: 1px solid #a5acb2;"
        "}"
        "QComboBox::down-arrow { background: url(:/image/arrow_down.png); background-position: center; padding: 0; width: 14px; }"
        "QComboBox QAbstractItemView { background: #fff; border: 1px solid #a5acb2; outline: none; }"
        "QComboBox QAbstractItemView::item { height: 25px; line-height: 25px; color: #333; }"
        "QComboBox QAbstractItemView::item:selected { background: #9ea9b5; color: #fff; }"));
    setCursor(Qt::PointingHandCursor);

    auto* popupView = new QListView;
    popupView->setCursor(Qt::PointingHandCursor);
    setView(popupView);

    connect(this, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &OrvComboBox::curIndexChanged);
}

void OrvComboBox::curIndexChanged(int index)
{
    const int oldIndex = m_lastIndex;
    m_lastIndex = index;
    emit indexChanged(oldIndex, index);
}

void OrvComboBox::wheelEvent(QWheelEvent* event)
{
    // The wheel never changes the choice; the event stops here.
    Q_UNUSED(event);
}
