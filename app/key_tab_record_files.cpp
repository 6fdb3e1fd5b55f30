// The ID burn page's side of the records beside the database: moving them
// in (and trying again), the alerts that pause burning (chips to set aside,
// damaged lines, record files that cannot be read) and their end.
#include "key_tab.h"

#include "burn_record_store.h"
#include "database_error.h"
#include "orv_button.h"
#include "orv_combo_box.h"
#include "orv_dialog.h"
#include "record_file_cache.h"
#include "record_file_worker.h"
#include "record_mover.h"
#include "recovery_file.h"
#include "set_aside_list.h"
#include "shown_text.h"
#include "used_value_lookup.h"

#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

// A failed move is tried again after 2 s, then 4 s, then every 8 s.
constexpr int firstRetryMs = 2000;
constexpr int longestRetryMs = 8000;
// An alert names this many chips and the count; the log names them all.
constexpr int chipsShown = 20;

} // namespace

void KeyTab::startMove()
{
    if (!recordStore->isUsable() || pause.has(BurnPause::Reason::Closing))
        return;
    pause.clearAll(BurnPause::Reason::MoveFailed); // this move says again
    pause.set(BurnPause::Reason::MoveRunning);
    if (recordMover->isRunning()) {
        // It may have read the files before what asked for this move.
        moveAgain = true;
        updateBurnState();
        return;
    }
    recordMover->setToldChips(toldChips);
    recordMover->start();
    updateBurnState();
}

void KeyTab::onMoveFinished(const RecordMoveResult& result)
{
    showInterruptedChips(result);
    showRefusedRecords(result.refused, result.refusedCount);
    if (moveAgain) {
        // Asked for while this one ran: what it found of the files may be
        // stale, the next one tells.
        moveAgain = false;
        pause.clearAll(BurnPause::Reason::MoveRunning);
        startMove();
        return;
    }
    pause.clearAll(BurnPause::Reason::MoveRunning);
    readRecordFiles(); // as the move left them, for the next look-up
    const bool asked = burnAfterMove;
    burnAfterMove = false;

    // Only a move that looked at both files knows what they hold.
    if (result.filesSeen) {
        clearRecordFileProblems();
        if (result.damaged.isEmpty())
            pause.clearAll(BurnPause::Reason::DamagedLines);
        else if (!damagedLinesAlert) // an open alert says what a retry found
            showDamagedLines(result.damaged, result.damagedCount);
    }
    if (result.ok()) {
        pause.clearAll(BurnPause::Reason::MoveFailed);
        retryDelayMs = 0;
        moveFailureLogged.clear();
        if (asked && !pause.isPaused()) {
            startBurn();
            return;
        }
    } else {
        reportMoveFailure(result);
    }
    updateBurnState();
}

// Why the records still wait, in the tip (worded by the class of the error,
// as a refused burn is) and, when the reason changed, in the log; the move
// is tried again by itself, and when the operator presses "烧写".
void KeyTab::reportMoveFailure(const RecordMoveResult& result)
{
    using Failure = RecordMoveResult::Failure;
    using Problem = RecoveryFile::FileProblem;
    const bool passing = result.fileProblem == Problem::None || result.fileProblem == Problem::Locked
        || result.fileProblem == Problem::Io;
    if (moveFailureLogged != result.error) {
        moveFailureLogged = result.error;
        qWarning().noquote() << "Burn records beside the database stay there, the move is tried again:"
                             << result.error;
    }
    QString tip;
    switch (result.failure) {
    case Failure::Database:
        tip = result.databaseError.errorClass() == DatabaseError::Busy
            ? QStringLiteral("数据库被其他程序占用，请稍候或再按烧写")
            : result.databaseError.tipText() + QStringLiteral("，请处理后再按烧写");
        break;
    case Failure::RecordFile:
        tip = result.fileProblem == Problem::Locked ? QStringLiteral("烧写记录文件被其他程序锁定，请稍候")
                                                    : QStringLiteral("烧写记录文件无法读取，请稍候再按烧写");
        break;
    case Failure::SetAsideList:
        tip = result.fileProblem == Problem::Locked ? QStringLiteral("隔离芯片清单被其他程序锁定，请稍候")
                                                    : QStringLiteral("隔离芯片清单无法写入，请检查磁盘后再按烧写");
        break;
    case Failure::None:
        break;
    }
    pause.set(BurnPause::Reason::MoveFailed, QString(), {tip, QStringLiteral("tip_burn_fail")});
    if (!passing) {
        // Not a passing state: burning pauses until the operator acted.
        showFileProblem(result.problemPath, result.fileProblem, result.error);
        return;
    }
    scheduleRetry();
}

void KeyTab::scheduleRetry()
{
    retryDelayMs = retryDelayMs == 0 ? firstRetryMs : qMin(2 * retryDelayMs, longestRetryMs);
    retryTimer->start(retryDelayMs);
}

void KeyTab::retryPausedWork()
{
    reopenDatabaseIfReadOnly(); // before the move tried again, whose connection would share their map
    if (recordStore->hasStrandedRecords() && !recordStore->retryKeep() && !pause.has(BurnPause::Reason::MoveFailed))
        scheduleRetry();
    if (pause.has(BurnPause::Reason::FileUnusable, SetAsideList::pathIn(recordStore->folder())) || !chipsAwaitingList.isEmpty())
        checkSetAsideList(false);
    if (pause.has(BurnPause::Reason::MoveFailed)) {
        startMove();
        return;
    }
    updateBurnState();
}

// The lines of the record files that are no whole record: burning waits
// until they are mended and the operator said so; meanwhile every text of
// such a line counts as a burned value.
void KeyTab::showDamagedLines(const QList<DamagedRecordLine>& lines, int count)
{
    // The first lines with their problem, once, and how many there are.
    QStringList logged;
    QStringList shown;
    for (const DamagedRecordLine& line : lines) {
        logged << QStringLiteral("%1 line %2: %3").arg(line.path).arg(line.number).arg(line.problem);
        if (shown.size() < chipsShown)
            shown << QStringLiteral("%1 第 %2 行").arg(line.path).arg(line.number);
    }
    qCritical().noquote() << "Damaged lines in the burn-record files," << count << "in all; the first:";
    for (const QString& line : qAsConst(logged))
        qCritical().noquote() << "  " << line;
    if (count > shown.size())
        shown << QStringLiteral("……共 %1 行").arg(count);
    pause.set(BurnPause::Reason::DamagedLines);
    OrvDialog* box = showBurnAlert(
        QStringLiteral("以下烧写记录文件中的行已损坏，无法读取：\n%1\n\n"
                       "这些行中的所有值都视为已烧写，不会再次使用。请修复这些行（每行：芯片ID,ID名,ID值,烧写时间），"
                       "然后点击确定继续烧写。")
            .arg(shown.join(QLatin1Char('\n'))),
        false);
    damagedLinesAlert = box;
    if (box) // the files are read again once the operator answered
        connect(box, &QObject::destroyed, this, &KeyTab::startMove);
    updateBurnState();
}

// Well-formed records that the database would not take: they stay in the
// recovery file, count as burned, and are named once in this run; burning
// goes on once the operator acknowledged.
void KeyTab::showRefusedRecords(const QList<RefusedRecord>& records, int count)
{
    QStringList shown;
    int fresh = 0;
    for (const RefusedRecord& record : records) {
        const QByteArray key = record.path.toUtf8() + '\0' + record.identity;
        if (refusedShown.contains(key))
            continue;
        refusedShown.insert(key);
        ++fresh;
        qCritical().noquote() << "The database refused the record of chip" << record.chipId << "in line"
                              << record.number << "of" << record.path << ":" << record.reason;
        if (shown.size() < chipsShown)
            shown << QStringLiteral("%1 第 %2 行：%3（芯片 %4）")
                         .arg(record.path)
                         .arg(record.number)
                         .arg(record.reason, record.chipId);
    }
    if (fresh == 0)
        return;
    if (count > records.size())
        qCritical().noquote() << "The database refused" << count << "burn records beside it in all";
    if (count > shown.size())
        shown << QStringLiteral("……共 %1 条记录").arg(count);
    showBurnAlert(QStringLiteral("数据库拒收以下烧写记录：\n%1\n\n"
                                 "这些记录保留在文件中，其ID值视为已烧写，不会再次使用。"
                                 "请将文件交给维护人员处理，不要删除这些行。点击确定后继续烧写。")
                      .arg(shown.join(QLatin1Char('\n'))),
                  false);
}

// A file beside the database that is not a regular file, cannot be read
// (or, the set-aside list, written) or is too large: nothing can tell which
// values (or chips) it holds, so burning pauses until the operator put it
// right. Checked again on "确定", on "烧写" and, the list, by the retry.
void KeyTab::showFileProblem(const QString& path, RecoveryFile::FileProblem problem, const QString& error)
{
    const bool list = path == SetAsideList::pathIn(recordStore->folder());
    pause.set(BurnPause::Reason::FileUnusable, path,
              {list ? KeyTab::unusableListTip() : QStringLiteral("烧写记录文件无法读取，已暂停烧写"), QStringLiteral("tip_burn_fail")});
    if (fileAlerts.value(path)) {
        updateBurnState();
        return; // it says so already
    }
    qCritical().noquote() << "Burning paused, a file beside the database cannot be used:" << error;
    const QString text = list
        ? QStringLiteral("隔离芯片清单 %1 %2，无法写入，已暂停烧写。\n\n"
                         "该清单记录需要隔离的芯片。请将其恢复为可读写的普通文件（或将其移走并保留），然后点击确定继续烧写。")
        : QStringLiteral("烧写记录文件 %1 %2，无法读取，已暂停烧写。\n\n"
                         "该文件中可能存有已烧写的ID值。请将其恢复为可读的普通文件（或将其移走并保留），然后点击确定继续烧写。");
    OrvDialog* box = showBurnAlert(text.arg(path, RecoveryFile::problemText(problem)), false);
    fileAlerts.insert(path, box);
    if (box) {
        connect(box, &QObject::destroyed, this, [this, list] {
            if (list)
                checkSetAsideList(true);
            if (!list || pause.has(BurnPause::Reason::MoveFailed))
                startMove(); // reads the record files again, or lists the chips it could not
            updateBurnState();
        });
    }
    updateBurnState();
}

void KeyTab::clearRecordFileProblems()
{
    ++recordFilesSeen;
    for (const char* name : {RecoveryFile::writeAheadFileName, RecoveryFile::fileName})
        pause.clear(BurnPause::Reason::FileUnusable, QDir(recordStore->folder()).filePath(QString::fromLatin1(name)));
}

// After a load: what stands wrong in the record files is told at once, as
// the reader last read them.
void KeyTab::checkRecordFiles()
{
    UsedValueLookup::CachedOnlyScope scope;
    UsedValueLookup lookup(QSqlDatabase(), recordStore->folder());
    if (lookup.indexMissing())
        return; // changed again; the next look-up finds out
    if (lookup.fileProblem() != RecoveryFile::FileProblem::None
        && lookup.fileProblem() != RecoveryFile::FileProblem::Locked) {
        showFileProblem(lookup.problemPath(), lookup.fileProblem(), lookup.errorString());
        return;
    }
    const QList<DamagedRecordLine> damaged = lookup.damagedLines();
    if (!damaged.isEmpty() && !damagedLinesAlert)
        showDamagedLines(damaged, lookup.damagedLineCount());
}

// An alert that burning waits for: by button and automatically, nothing
// starts until the operator acknowledged it (or, untilRestart, at all).
OrvDialog* KeyTab::showBurnAlert(const QString& text, bool untilRestart, const QString& tip, const QString& tipClass,
                                 bool onlyByButton)
{
    if (pause.has(BurnPause::Reason::Closing))
        return nullptr; // logged; the window is going away
    OrvDialog* box = OrvDialog::alert(this, QStringLiteral("警告"), text, true,
                                      onlyByButton ? OrvDialog::AlertClosing::OnlyByButton
                                                   : OrvDialog::AlertClosing::Any);
    if (untilRestart || !box) {
        updateBurnState();
        return nullptr;
    }
    const QString key = QString::number(quintptr(box), 16);
    pause.set(BurnPause::Reason::OpenAlert, key, {tip, tipClass});
    connect(box, &QObject::destroyed, this, [this, key] {
        pause.clear(BurnPause::Reason::OpenAlert, key);
        updateBurnState();
    });
    updateBurnState();
    return box;
}

// Reads the record files that changed since they were last read, on the
// file thread; look-ups on the window thread then find them read.
void KeyTab::readRecordFiles()
{
    if (recordFileReads > 0) {
        readRecordFilesAgain = true; // they may have changed since that read began
        return;
    }
    ++recordFileReads;
    struct Failure {
        QString path;
        RecoveryFile::FileProblem problem;
        QString error;
    };
    auto failures = std::make_shared<QList<Failure>>();
    const QDir folder(recordStore->folder());
    const std::atomic_bool* stop = fileWorker->stopFlag();
    const int seenBefore = recordFilesSeen;
    fileWorker->post(
        [folder, failures, stop] {
            for (const char* name : {RecoveryFile::writeAheadFileName, RecoveryFile::fileName}) {
                const QString path = folder.filePath(QString::fromLatin1(name));
                std::shared_ptr<const RecordFileIndex> index;
                QString error;
                RecoveryFile::FileProblem problem = RecoveryFile::FileProblem::None;
                if (!RecordFileCache::index(path, &index, &error, &problem, RecoveryFile::defaultLockWaitMs, stop))
                    failures->append({path, problem, error});
            }
        },
        this,
        [this, failures, seenBefore] {
            --recordFileReads;
            if (readRecordFilesAgain) {
                readRecordFilesAgain = false;
                readRecordFiles();
                return;
            }
            pause.clearAll(BurnPause::Reason::ReadingRecordFiles);
            if (recordFilesWait)
                recordFilesWait->quit();
            // The start's move waits for the list to be read (a chip it lists
            // is named once) and for the files' indexes (a file without
            // records then need not be read again).
            if (pause.has(BurnPause::Reason::MoveRunning) && !recordMover->isRunning()) {
                startMove();
                return;
            }
            for (const Failure& failure : qAsConst(*failures)) {
                // A lock held elsewhere passes; the next look-up tells. A
                // move that saw the files since knows better.
                if (seenBefore == recordFilesSeen && failure.problem != RecoveryFile::FileProblem::None
                    && failure.problem != RecoveryFile::FileProblem::Locked
                    && failure.problem != RecoveryFile::FileProblem::Io)
                    showFileProblem(failure.path, failure.problem, failure.error);
            }
            if (burnAfterRead) {
                burnAfterRead = false;
                startBurn();
                return;
            }
            updateBurnState();
        },
        RecordFileWorker::WhenStopped::Skip);
}

// Pauses burning until the reader has read the record files as they stand;
// the window stays live meanwhile. False when the page closes first.
bool KeyTab::waitForRecordFiles()
{
    pause.set(BurnPause::Reason::ReadingRecordFiles);
    readRecordFiles();
    updateBurnState();
    // No second load while this one waits.
    openButton->setEnabled(false);
    sourceTypeBox->setEnabled(false);
    QEventLoop loop;
    recordFilesWait = &loop;
    if (pause.has(BurnPause::Reason::ReadingRecordFiles))
        loop.exec();
    recordFilesWait = nullptr;
    openButton->setEnabled(true);
    sourceTypeBox->setEnabled(true);
    return !pause.has(BurnPause::Reason::Closing) && !pause.has(BurnPause::Reason::ReadingRecordFiles);
}

void KeyTab::reportUnusableDatabase()
{
    qCritical().noquote() << "Burning disabled, the database is not usable:" << recordStore->unusableReason();
    const DatabaseError error = recordStore->unusableError();
    // A database held by another program is only busy, not broken.
    const QString advice = error.errorClass() == DatabaseError::Busy
        ? QStringLiteral("数据库 key_tool.db 正被其他程序使用。请关闭该程序后重启本程序。")
        : error.alertText();
    showBurnAlert(QStringLiteral("数据库 key_tool.db 无法使用，烧写已停用。\n%1").arg(advice), true);
}
