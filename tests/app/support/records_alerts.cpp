/*
 * Finds the visible message boxes titled "提示" that are direct children of a page, and reads their
 * texts or closes them.
 */
#include "records_alerts.h"

#include "orv_dialog.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>

namespace {

QList<OrvDialog*> messageBoxes(QWidget* parent)
{
    QList<OrvDialog*> boxes;
    for (OrvDialog* dialog : parent->findChildren<OrvDialog*>(QString(), Qt::FindDirectChildrenOnly)) {
        const QLabel* title = dialog->titleBar()
            ? dialog->titleBar()->findChild<QLabel*>(QStringLiteral("titlebar_text"))
            : nullptr;
        // A dialog counts only while visible and when its title bar's "titlebar_text" label reads
        // "提示"; a dialog without a title bar is skipped.
        if (dialog->isVisible() && title && title->text() == QStringLiteral("提示"))
            boxes << dialog;
    }
    return boxes;
}

} // namespace

namespace page_alerts {

QStringList shown(QWidget* parent)
{
    QStringList texts;
    for (OrvDialog* box : messageBoxes(parent)) {
        // The message is the box's one word-wrapped label.
        for (const QLabel* label : box->contentArea()->findChildren<QLabel*>()) {
            if (label->wordWrap())
                texts << label->text();
        }
    }
    return texts;
}

void closeAll(QWidget* parent)
{
    for (OrvDialog* box : messageBoxes(parent))
        box->close();
    // Delivers pending deferred deletions now, so boxes that close schedules for deletion are gone
    // when this returns.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace page_alerts
