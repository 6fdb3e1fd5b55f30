#pragma once

// A look into the ID burn page for its tests, and a page whose open dialog
// answers from the test (header only). The chip fixtures come along.

#include "burn_coordinator.h"
#include "burn_pause.h"
#include "record_file_worker.h"
#include "record_mover.h"
#include "set_aside_reminders.h"
#include "chip_fixture.h"
#include "key_tab.h"
#include "orv_button.h"
#include "orv_check_box.h"
#include "orv_combo_box.h"
#include "orv_dialog.h"
#include "orv_linker.h"
#include "orv_thread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QLabel>
#include <QSignalSpy>
#include <QStringList>
#include <QVariant>

class KeyTabProbe
{
public:
    explicit KeyTabProbe(KeyTab* page) : page(page) {}

    QString tip() const { return page->tipLabel->text(); }
    QString tipClass() const { return page->tipLabel->property("class").toString(); }
    QString count() const { return page->countLabel->text(); }
    QString path() const { return page->pathLabel->text(); }
    QString pathToolTip() const { return page->pathLabel->toolTip(); }
    bool burnEnabled() const { return page->burnButton->isEnabled(); }
    OrvButton* burnButton() const { return page->burnButton; }
    OrvButton* openButton() const { return page->openButton; }
    OrvComboBox* sourceTypeBox() const { return page->sourceTypeBox; }
    OrvCheckBox* erasureBox() const { return page->erasureBox; }
    OrvCheckBox* autoBurnBox() const { return page->autoBurnBox; }
    OrvCheckBox* lockBox() const { return page->lockBox; }
    QList<QStringList> pendingRows() const { return page->pendingRows; }
    // A chip is ready for the next burn (selected, and not the one just burned).
    bool deviceReady() const { return page->deviceReady && !page->pause.has(BurnPause::Reason::ReplugNeeded); }
    QString selectedDevice() const { return page->linker->currentDevice(); }
    bool isBurning() const { return page->coordinator->isBurning(); }
    BurnCoordinator* coordinator() const { return page->coordinator; }
    // Records waiting beside the database are being moved in (or must be).
    bool moving() const
    {
        return page->pause.has(BurnPause::Reason::MoveRunning) || page->pause.has(BurnPause::Reason::MoveFailed)
            || page->recordMover->isRunning();
    }
    bool moveRunning() const { return page->recordMover->isRunning(); }
    // The last move failed and is tried again.
    bool moveFailed() const { return page->pause.has(BurnPause::Reason::MoveFailed); }
    void startMove() const { page->startMove(); }
    // What the page's retry timer does, at once.
    void retry() const { page->retryPausedWork(); }
    const BurnPause& pause() const { return page->pause; }
    // What holds burning, for a test's message: the reasons' numbers and the tip.
    QString pauseReasons() const
    {
        QStringList reasons;
        for (int reason = int(BurnPause::Reason::Closing); reason <= int(BurnPause::Reason::ReplugNeeded); ++reason) {
            if (page->pause.has(BurnPause::Reason(reason)))
                reasons << QString::number(reason);
        }
        return reasons.join(',') + QLatin1Char(' ') + tip();
    }
    // Whether a burn runs once the record files that changed were read
    // again (a burn asked for meanwhile starts then).
    bool burnStarts() const
    {
        QElapsedTimer waited;
        waited.start();
        while (page->pause.has(BurnPause::Reason::ReadingRecordFiles) && waited.elapsed() < 10000)
            QTest::qWait(5);
        return page->coordinator->isBurning();
    }
    // The chips that the open alerts name to be set aside.
    QSet<QString> alertedChips() const
    {
        QSet<QString> chips;
        for (OrvDialog* box : page->findChildren<OrvDialog*>(QString(), Qt::FindDirectChildrenOnly)) {
            for (const QString& chip : box->property("chipsToSetAside").toStringList())
                chips.insert(chip);
        }
        return chips;
    }
    // Whether an open alert covers the chip: names it, or covers the line of
    // the list naming it (an alert names the first chips of a long list).
    bool alertCovers(const QString& chip) const { return page->reminders->isCoveredByOpenAlert(chip); }
    // Blocks until the burn thread's run returned; its outcome is not yet delivered.
    void waitForBurnThread() const
    {
        if (page->burnThread)
            page->burnThread->wait();
    }
    BurnRecordStore* recordStore() const { return page->recordStore; }
    RecordFileWorker* fileWorker() const { return page->fileWorker; }
    RecordFileWorker* listWorker() const { return page->listWorker; }

    // Waits until the page's work beside the window is done: the files read
    // and rewritten, a move ended (a failed one is not waited for), a burn
    // ended. False when it is not done within the time.
    bool settle(int timeoutMs = 20000) const
    {
        QCoreApplication::processEvents(); // what was just posted
        return QTest::qWaitFor(
            [&] {
                return !page->pause.has(BurnPause::Reason::MoveRunning) && !moveRunning() && !isBurning()
                    && page->fileWorker->pendingJobs() == 0 && page->listWorker->pendingJobs() == 0
                    && !page->pause.has(BurnPause::Reason::ReadingRecordFiles);
            },
            timeoutMs);
    }

    QLabel* valueLabel(int index) const { return page->valueLabels.value(index); }
    QLabel* pathLabel() const { return page->pathLabel; }

    // Waits until a running burn has ended and its outcome was delivered;
    // a burn that waits for the record files to be read starts first.
    bool waitForBurnEnd() const
    {
        QSignalSpy ended(page->coordinator, &BurnCoordinator::burnEnded);
        const bool running = burnStarts();
        return !running || ended.wait(10000);
    }

    // The message of every alert the page shows, oldest first.
    QStringList alertTexts() const
    {
        QStringList texts;
        for (OrvDialog* box : page->findChildren<OrvDialog*>(QString(), Qt::FindDirectChildrenOnly)) {
            for (QLabel* label : box->findChildren<QLabel*>()) {
                if (label->wordWrap())
                    texts << label->text();
            }
        }
        return texts;
    }

    // Every alert answered with "确定", as the operator would.
    void acknowledgeAlerts() const
    {
        for (OrvDialog* box : page->findChildren<OrvDialog*>(QString(), Qt::FindDirectChildrenOnly)) {
            for (OrvButton* button : box->findChildren<OrvButton*>()) {
                if (button->text() == QStringLiteral("确定"))
                    button->click();
            }
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The texts of the value labels, in order.
    QStringList shownRow() const
    {
        QStringList texts;
        for (QLabel* label : page->valueLabels)
            texts << label->text();
        return texts;
    }

private:
    KeyTab* page;
};

// The page with its open dialog answered by the test.
class DialogFreeKeyTab : public KeyTab
{
public:
    QString nextPath;             // what the "dialog" returns; empty = cancelled
    QStringList askedTitles;      // title of every dialog asked for
    QStringList askedFilters;
    QStringList askedStartPaths;

protected:
    QString askDataFilePath(const QString& title, const QString& startPath, const QString& filter) override
    {
        askedTitles << title;
        askedFilters << filter;
        askedStartPaths << startPath;
        return nextPath;
    }
};
