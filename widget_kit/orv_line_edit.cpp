/*
 * Line edit whose constructors both apply the kit's style: a grey rounded border, blue when
 * focused, greyed out when disabled.
 */
#include "orv_line_edit.h"

OrvLineEdit::OrvLineEdit(QWidget* parent)
    : QLineEdit(parent)
{
    init();
}

OrvLineEdit::OrvLineEdit(const QString& text, QWidget* parent)
    : QLineEdit(text, parent)
{
    init();
}

void OrvLineEdit::init()
{
    // This replaces any style sheet already set on the widget; calling init again restores the
    // kit's style.
    setStyleSheet(QStringLiteral(
        "QLineEdit { border: 1px solid #a5acb2; border-radius: 2px; padding: 2px 4px; }"
        "QLineEdit:focus { border: 1px solid #2a86bf; }"
        "QLineEdit:disabled { color: #777; background: #efefef; }"));
}
