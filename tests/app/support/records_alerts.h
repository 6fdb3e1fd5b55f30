#pragma once

#include <QStringList>

class QWidget;

// The message boxes ("提示") that a page shows through OrvDialog::alert. They
// do not block, so a test reads them after the call and closes them.
namespace page_alerts {

// Texts of the message boxes shown with parent as their parent, oldest first.
QStringList shown(QWidget* parent);

// Closes every shown message box of parent; they are gone on return.
void closeAll(QWidget* parent);

} // namespace page_alerts
