#pragma once

#include <QVariant>

class QWidget;

// Sets a dynamic property that the program's style sheet selects on ("class",
// "selected", "actived", ...) and re-polishes the widget through its style at
// once, so the new value takes effect whether the widget is shown or not.
void setStyleProperty(QWidget* widget, const char* name, const QVariant& value);
