/*
 * Styles a QComboBox with one style sheet and a list-view popup, and turns Qt's
 * currentIndexChanged into indexChanged(old, new) by remembering the last index. Painting repeats
 * QComboBox's own steps but cuts the label, or the placeholder when nothing is chosen, to the edit
 * field through OrvElidedLabel::elidedText. shownText runs the same cut, so event can tell whether
 * the whole text is needed as a tool tip. Wheel events are swallowed.
 */
#include "orv_combo_box.h"

#include "orv_elided_label.h"
#include "orv_tool_tip.h"

#include <QHelpEvent>
#include <QListView>
#include <QStyleOptionComboBox>
#include <QStylePainter>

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
    // The box takes over the popup view, which gets the same pointing-hand cursor as the box.
    setView(popupView);

    // QOverload picks the int form of the signal.
    connect(this, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &OrvComboBox::curIndexChanged);
}

void OrvComboBox::curIndexChanged(int index)
{
    // m_lastIndex starts at 0, so the first change reports 0 as the old index even when the box
    // was empty; adding the first item gives (0, 0).
    const int oldIndex = m_lastIndex;
    m_lastIndex = index;
    emit indexChanged(oldIndex, index);
}

void OrvComboBox::wheelEvent(QWheelEvent* event)
{
    // The wheel never changes the choice; the event stops here.
    Q_UNUSED(event);
}

QString OrvComboBox::fittedText(const QStyleOptionComboBox& option) const
{
    // Asked of the box's own style, which follows its style sheet: the label
    // is painted across the whole edit field that the padding and the
    // drop-down leave (a native style would keep a pixel free on each side).
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    return OrvElidedLabel::elidedText(option.currentText, fontMetrics(), field.width(), Qt::ElideRight);
}

QString OrvComboBox::shownText() const
{
    QStyleOptionComboBox option;
    initStyleOption(&option);
    return fittedText(option);
}

bool OrvComboBox::event(QEvent* event)
{
    // An editable box shows its text in its line edit, not through paintEvent, so only a
    // non-editable box whose choice is cut gets the whole-text tip; returning true stops the
    // default tip.
    if (event->type() == QEvent::ToolTip && !isEditable() && shownText() != currentText()) {
        OrvToolTip::showWholeText(static_cast<QHelpEvent*>(event)->globalPos(), currentText(), this, rect());
        return true;
    }
    return QComboBox::event(event);
}

// As QComboBox paints itself, with the current text cut to the field.
void OrvComboBox::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    // With no choice, the placeholder is painted in the placeholder colour and is cut like any
    // choice.
    if (currentIndex() < 0 && !placeholderText().isEmpty()) {
        option.palette.setBrush(QPalette::ButtonText, option.palette.placeholderText());
        option.currentText = placeholderText();
    }
    option.currentText = fittedText(option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}
