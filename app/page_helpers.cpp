#include "page_helpers.h"

#include <QStyle>
#include <QWidget>

void setStyleProperty(QWidget* widget, const char* name, const QVariant& value)
{
    widget->setProperty(name, value);
    // Re-polish even while hidden: a widget polished earlier (by a size hint
    // or an earlier show) would otherwise keep its old look when shown again.
    QStyle* style = widget->style();
    style->unpolish(widget);
    style->polish(widget);
    widget->update();
}
