#pragma once

#include <QObject>

class QAbstractButton;
class QWidget;

// Lets a dialog close only by one of its buttons: Escape, its title bar's
// close button and the window system's close request (Alt+F4) do nothing.
// The dialog still goes with its parent, which deletes it without a close
// request. Made as a child of the dialog, it lives as long as the dialog.
class ButtonOnlyClosing : public QObject
{
public:
    // Installs itself on `dialog`; clicking `button` closes it.
    ButtonOnlyClosing(QWidget* dialog, QAbstractButton* button);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool m_closingByButton = false;
};
