// The ID burn page's side of the records beside the database: moving them
// in (and trying again), the alerts that pause burning (chips to set aside,
// damaged lines, record files that cannot be read) and their end.
#include "key_tab.h"

#include "burn_record_store.h"
#include "database_error.h"
#include "database_wait.h"
#include "orv_button.h"
#include "orv_combo_box.h"
#include "orv_dialog.h"
#include "record_file_cache.h"
#include "record_file_index.h"
#include "record_file_worker.h"
#include "record_mover.h"
#include "recovery_file.h"
#include "set_aside_list.h"
#include "set_aside_reminders.h"
#include "shown_text.h"
#include "used_value_lookup.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

// A failed move is tried again after 2 s, then 4 s, then every 8 s.
constexpr int firstRetryMs = 2000;
constexpr int longestRetryMs = 8000;
// An alert names this many records (or line numbers of a file) and the
// count; the log names more.
constexpr int chipsShown = 20;
constexpr int linesShown = 20;

// What an alert tells of a record file beyond unusableFileCause: the damage
// of its lines (by digest), a record of it that the database refused (by
// the record's identity).
AlertCauses::Cause damagedLines(const QString& path, const QByteArray& digest)
{
    return {path + QStringLiteral(" damaged lines"), digest};
}

AlertCauses::Cause refusedRecord(const RefusedRecord& record)
{
    return {record.path + QStringLiteral(" refused records"), record.identity};
}

} // namespace

void KeyTab::startMove()
{
    if (!recordStore->isUsable() || pause.has(BurnPause::Reason::Closing))
        return;
    pause.end(BurnPause::End::MoveStarted);
    pause.set(BurnPause::Reason::MoveRunning);
    if (recordMover->isRunning()) {
        // It may have read the files before what asked for this move.
        moveAgain = true;
        updateBurnState();
        return;
    }
    recordMover->start();
    updateBurnState();
}

void KeyTab::onMoveFinished(const RecordMoveResult& result)
{
    showInterruptedChips(result);
    showRefusedRecords(result.refused, result.refusedCount);
    pause.end(BurnPause::End::MoveFinished);
    if (moveAgain) {
        // Asked for while this one ran: what it found of the files may be
        // stale, the next one tells.
        moveAgain = false;
        startMove();
        return;
    }
    // As the move left them, for the next look-up; what stands damaged or
    // unreadable in them is told from that read.
    readRecordFiles();
    const bool asked = burnAfterMove;
    burnAfterMove = false;
    if (result.ok()) {
        retryDelayMs = 0;
        moveFailureLogged.clear();
        // The burn asked for follows that read.
        burnAfterRead = burnAfterRead || asked;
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

// What stands paused and can be tried without the operator. The window's
// thread waits for no lock here: one held elsewhere fails at once and is
// tried again later; the files are read on the file thread.
void KeyTab::retryPausedWork()
{
    DatabaseWaitBudget noWait(0);
    DatabaseWaitScope wait(noWait);
    reopenDatabaseIfReadOnly(); // before the move tried again, whose connection would share their map
    if (recordStore->hasStrandedRecords() && !recordStore->retryKeep() && !pause.has(BurnPause::Reason::MoveFailed))
        scheduleRetry();
    if (pause.has(BurnPause::Reason::FileUnusable, SetAsideList::pathIn(recordStore->folder()))
        || !reminders->chipsAwaitingAdd().isEmpty())
        checkSetAsideList(true);
    if (pause.has(BurnPause::Reason::FileUnusable, recordFilePath(0))
        || pause.has(BurnPause::Reason::FileUnusable, recordFilePath(1)) || pause.has(BurnPause::Reason::DamagedLines))
        readRecordFiles();
    if (pause.has(BurnPause::Reason::MoveFailed) && !recordMover->isRunning()) {
        startMove();
        return;
    }
    updateBurnState();
}

QString KeyTab::recordFilePath(int index) const
{
    const char* name = index == 0 ? RecoveryFile::writeAheadFileName : RecoveryFile::fileName;
    return QDir(recordStore->folder()).filePath(QString::fromLatin1(name));
}

// Lines of the record files that are no whole record: every text of such
// a line counts as a burned value, and burning pauses until they are
// mended. The operator is told of each damage once in this run: after
// "确定" the tip names the file, and each retry and press reads the files
// again (mended: burning goes on; other damage: a new alert).
void KeyTab::reviewRecordFiles(const QVector<std::shared_ptr<const RecordFileIndex>>& files)
{
    QStringList freshPaths;
    QVector<std::shared_ptr<const RecordFileIndex>> fresh;
    for (int i = 0; i < files.size(); ++i) {
        const std::shared_ptr<const RecordFileIndex>& file = files.at(i);
        if (!file)
            continue; // not read: nothing known of its lines
        const QString path = recordFilePath(i);
        if (file->damagedLineCount() == 0) {
            pause.end(BurnPause::End::LinesMended, path);
            alertCauses.gone(damagedLines(path, QByteArray()).about);
            continue;
        }
        pause.set(BurnPause::Reason::DamagedLines, path,
                  {QStringLiteral("烧写记录文件 %1 有损坏的行，请修复后再按烧写").arg(QFileInfo(path).fileName()),
                   QStringLiteral("tip_burn_fail")});
        if (alertCauses.isTold(damagedLines(path, file->damageDigest())))
            continue;
        freshPaths << path;
        fresh << file;
    }
    // A move changes the files' line numbers: the read after it tells.
    if (!fresh.isEmpty() && !damagedLinesAlert && !pause.has(BurnPause::Reason::MoveRunning))
        showDamagedLines(freshPaths, fresh);
    if (pause.has(BurnPause::Reason::DamagedLines) && !retryTimer->isActive())
        scheduleRetry();
}

void KeyTab::showDamagedLines(const QStringList& paths, const QVector<std::shared_ptr<const RecordFileIndex>>& files)
{
    QStringList shown;
    QList<AlertCauses::Cause> causes;
    for (int i = 0; i < files.size(); ++i) {
        const RecordFileIndex& file = *files.at(i);
        const QList<DamagedRecordLine> lines = file.damagedLines();
        qCritical().noquote() << file.damagedLineCount() << "damaged lines in" << paths.at(i) << "; the first:";
        QStringList numbers;
        for (const DamagedRecordLine& line : lines) {
            qCritical().noquote() << "  line" << line.number << ":" << line.problem;
            if (numbers.size() < linesShown)
                numbers << QString::number(line.number);
        }
        QString entry = QStringLiteral("%1：第 %2 行").arg(paths.at(i), numbers.join(QStringLiteral("、")));
        if (file.damagedLineCount() > numbers.size())
            entry += QStringLiteral("……共 %1 行").arg(file.damagedLineCount());
        shown << entry;
        causes << damagedLines(paths.at(i), file.damageDigest());
    }
    OrvDialog* box = showBurnAlert(
        QStringLiteral("以下烧写记录文件中有损坏的行，无法读取：\n%1\n\n"
                       "这些行中的所有值都视为已烧写，不会再次使用。\n\n"
                       "请点击确定关闭此提示（烧写记录页和日志仍可查看），然后修复这些行"
                       "（每行：芯片ID,ID名,ID值,烧写时间）或将其移走并保留，再按烧写继续；修复之前烧写保持暂停。")
            .arg(shown.join(QLatin1Char('\n'))),
        false, QStringLiteral("烧写记录文件有损坏的行，请查看警告"), QStringLiteral("tip_burn_fail"), false, causes);
    damagedLinesAlert = box;
    if (!box)
        return;
    // Answered: the same damage is not told again in this run; the files
    // are read again, so that damage found meanwhile is.
    connect(box, &QObject::destroyed, this, &KeyTab::readRecordFiles);
}

// A lock held elsewhere passes; until a read gets through, the tip says
// why burning waits.
void KeyTab::noteLockedFile(const QString& path)
{
    const bool list = path == SetAsideList::pathIn(recordStore->folder());
    const QString name = QFileInfo(path).fileName();
    pause.set(BurnPause::Reason::FileUnusable, path,
              {(list ? QStringLiteral("隔离芯片清单 %1 被其他程序锁定，请稍候")
                     : QStringLiteral("烧写记录文件 %1 被其他程序锁定，请稍候"))
                   .arg(name),
               QStringLiteral("tip_burn_fail")});
    if (!retryTimer->isActive())
        scheduleRetry();
    updateBurnState();
}

// Well-formed records that the database would not take: they stay in the
// recovery file, count as burned, and are named once in this run; burning
// goes on once the operator acknowledged.
void KeyTab::showRefusedRecords(const QList<RefusedRecord>& records, int count)
{
    QStringList shown;
    QList<AlertCauses::Cause> causes;
    for (const RefusedRecord& record : records) {
        if (alertCauses.isTold(refusedRecord(record)))
            continue;
        causes << refusedRecord(record);
        qCritical().noquote() << "The database refused the record of chip" << record.chipId << "in line"
                              << record.number << "of" << record.path << ":" << record.reason;
        if (shown.size() < chipsShown)
            shown << QStringLiteral("%1 第 %2 行：%3（芯片 %4）")
                         .arg(record.path)
                         .arg(record.number)
                         .arg(record.reason, record.chipId);
    }
    if (causes.isEmpty())
        return;
    if (count > records.size())
        qCritical().noquote() << "The database refused" << count << "burn records beside it in all";
    if (count > shown.size())
        shown << QStringLiteral("……共 %1 条记录").arg(count);
    showBurnAlert(QStringLiteral("数据库拒收以下烧写记录：\n%1\n\n"
                                 "这些记录保留在文件中，其ID值视为已烧写，不会再次使用。"
                                 "请将文件交给维护人员处理，不要删除这些行。点击确定后继续烧写。")
                      .arg(shown.join(QLatin1Char('\n'))),
                  false, QString(), QString(), false, causes);
}

// A file beside the database that is not a regular file, cannot be read
// (or, the set-aside list, written) or is too large: nothing can tell which
// values (or chips) it holds, so burning pauses until the operator put it
// right, with a tip naming it. Checked again on "确定", on "烧写" and by the
// retry; told once in an alert until a check finds it usable.
void KeyTab::showFileProblem(const QString& path, RecoveryFile::FileProblem problem, const QString& error)
{
    const bool list = path == SetAsideList::pathIn(recordStore->folder());
    pause.set(BurnPause::Reason::FileUnusable, path,
              {list ? KeyTab::unusableListTip()
                    : QStringLiteral("烧写记录文件 %1 无法读取，请修复后再按烧写").arg(QFileInfo(path).fileName()),
               QStringLiteral("tip_burn_fail")});
    if (!retryTimer->isActive())
        scheduleRetry(); // a record file put right ends its tip once the file thread read it whole
    if (alertCauses.isTold(unusableFileCause(path))) {
        updateBurnState();
        return; // told already: the tip says what to do
    }
    qCritical().noquote() << "Burning paused, a file beside the database cannot be used:" << error;
    const QString text = list
        ? QStringLiteral("隔离芯片清单 %1 %2，无法写入，已暂停烧写。\n\n"
                         "该清单记录需要隔离的芯片。请点击确定关闭此提示，将其恢复为可读写的普通文件"
                         "（或将其移走并保留），然后按烧写继续。")
        : QStringLiteral("烧写记录文件 %1 %2，无法读取，已暂停烧写。\n\n"
                         "该文件中可能存有已烧写的ID值。请点击确定关闭此提示，将其恢复为可读的普通文件"
                         "（或将其移走并保留），然后按烧写继续。");
    OrvDialog* box = showBurnAlert(text.arg(path, RecoveryFile::problemText(problem)), false, QString(), QString(),
                                   false, {unusableFileCause(path)});
    if (box) {
        connect(box, &QObject::destroyed, this, [this, list] {
            // Looked at again: mended before "确定", burning goes on.
            if (list)
                checkSetAsideList(true);
            if (!list || pause.has(BurnPause::Reason::MoveFailed))
                startMove(); // reads the record files again, or lists the chips it could not
            updateBurnState();
        });
    }
    updateBurnState();
}

AlertCauses::Cause KeyTab::unusableFileCause(const QString& path)
{
    return {path, QByteArray()};
}

void KeyTab::fileFoundUsable(const QString& path)
{
    pause.end(BurnPause::End::FileFixed, path);
    alertCauses.gone(unusableFileCause(path).about);
}

// An alert that burning waits for: by button and automatically, nothing
// starts until the operator acknowledged it (or, untilRestart, at all).
OrvDialog* KeyTab::showBurnAlert(const QString& text, bool untilRestart, const QString& tip, const QString& tipClass,
                                 bool onlyByButton, const QList<AlertCauses::Cause>& causes)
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
    alertCauses.tell(key, causes);
    connect(box, &QObject::destroyed, this, [this, key] {
        alertCauses.answered(key);
        pause.end(BurnPause::End::Acknowledged, key);
        updateBurnState();
    });
    updateBurnState();
    return box;
}

// Reads the record files that changed since they were last read, on the
// file thread; look-ups on the window thread then find them read. What the
// read finds (a file that cannot be read, damaged lines) is told then, and
// what waited for it goes on.
void KeyTab::readRecordFiles()
{
    if (recordFileReads > 0) {
        readRecordFilesAgain = true; // they may have changed since that read began
        return;
    }
    ++recordFileReads;
    struct Read {
        QString path;
        std::shared_ptr<const RecordFileIndex> index; // null when it could not be read
        RecoveryFile::FileProblem problem = RecoveryFile::FileProblem::None;
        QString error;
    };
    auto reads = std::make_shared<QVector<Read>>();
    for (int i = 0; i < 2; ++i)
        reads->append({recordFilePath(i), nullptr, RecoveryFile::FileProblem::None, QString()});
    const std::atomic_bool* stop = fileWorker->stopFlag();
    fileWorker->post(
        [reads, stop] {
            for (Read& read : *reads) {
                if (!RecordFileCache::index(read.path, &read.index, &read.error, &read.problem,
                                            RecoveryFile::defaultLockWaitMs, stop))
                    read.index.reset();
            }
        },
        this,
        [this, reads] {
            --recordFileReads;
            if (readRecordFilesAgain) {
                readRecordFilesAgain = false;
                readRecordFiles();
                return;
            }
            pause.end(BurnPause::End::FilesRead, QString());
            QVector<std::shared_ptr<const RecordFileIndex>> files;
            for (const Read& read : qAsConst(*reads)) {
                files << read.index;
                if (read.index)
                    fileFoundUsable(read.path); // read whole
                else if (read.problem == RecoveryFile::FileProblem::Locked)
                    noteLockedFile(read.path);
                else if (read.problem != RecoveryFile::FileProblem::None && read.problem != RecoveryFile::FileProblem::Io)
                    showFileProblem(read.path, read.problem, read.error);
            }
            reviewRecordFiles(files);
            // The start's move waits for the list to be read (a chip it lists
            // is named once) and for the files' indexes (a file without
            // records then need not be read again).
            if (pause.has(BurnPause::Reason::MoveRunning) && !recordMover->isRunning())
                startMove();
            if (pendingLoad && pendingLoad->waitsForReader)
                runLoad();
            if (burnAfterRead) {
                burnAfterRead = false;
                startBurn();
                return;
            }
            updateBurnState();
        },
        RecordFileWorker::WhenStopped::Skip);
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
