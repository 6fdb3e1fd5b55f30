// The ID burn page's side of the records beside the database: moving them
// in (and trying again), the alerts that pause burning (chips to set aside,
// damaged lines, record files that cannot be read) and their end.
#include "key_tab.h"

#include "burn_record_store.h"
#include "database_error.h"
#include "orv_button.h"
#include "orv_dialog.h"
#include "record_mover.h"
#include "recovery_file.h"
#include "set_aside_list.h"
#include "used_value_lookup.h"

#include <QDebug>
#include <QDir>
#include <QTimer>

namespace {

// A failed move is tried again after 2 s, then 4 s, then every 8 s.
constexpr int firstRetryMs = 2000;
constexpr int longestRetryMs = 8000;
// An alert names this many chips and the count; the log names them all.
constexpr int chipsShown = 20;

QString chipLines(const QStringList& chips)
{
    QStringList shown = chips.mid(0, chipsShown);
    if (chips.size() > chipsShown)
        shown << QStringLiteral("……共 %1 个芯片（完整列表见日志）").arg(chips.size());
    return shown.join(QLatin1Char('\n'));
}

// Every chip for the log, each as the log shows a text from a file.
QString logList(const QStringList& chips)
{
    return chips.join(QStringLiteral(", "));
}

} // namespace

void KeyTab::startMove()
{
    if (!recordStore->isUsable() || pause.has(BurnPause::Reason::Closing))
        return;
    retryTimer->stop();
    pause.clearAll(BurnPause::Reason::MoveFailed); // this move says again
    pause.set(BurnPause::Reason::MoveRunning);
    recordMover->setToldChips(toldChips);
    recordMover->start();
    updateBurnState();
}

void KeyTab::onMoveFinished(const RecordMoveResult& result)
{
    pause.clearAll(BurnPause::Reason::MoveRunning);
    const bool asked = burnAfterMove;
    burnAfterMove = false;

    if (!result.interruptedChips.isEmpty()) {
        qCritical().noquote() << "A burn was cut off when the program stopped; its records were written ahead."
                              << "Chips that may hold the values:" << logList(result.interruptedChips);
        SetAsideList::Contents covered;
        covered.chips = result.interruptedChips;
        showSetAsideAlert(QStringLiteral("程序上次停止时，以下芯片正在烧写，可能已写入ID：\n%1\n\n"
                                         "请将这些设备隔离，不要再次烧写。其ID值已记为已烧写，不会再次使用。"
                                         "（若某芯片此前已提示“烧写记录未能存入数据库”，这些是当时已报告的记录。）\n\n"
                                         "点击确定后继续烧写。")
                              .arg(chipLines(result.interruptedChips)),
                          covered);
    }
    // Only a move that looked at both files knows what they hold.
    if (result.filesSeen) {
        clearRecordFileProblems();
        if (result.damaged.isEmpty())
            pause.clearAll(BurnPause::Reason::DamagedLines);
        else if (!damagedLinesAlert) // an open alert says what a retry found
            showDamagedLines(result.damaged);
    }
    showRefusedRecords(result.refused);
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
void KeyTab::showDamagedLines(const QList<DamagedRecordLine>& lines)
{
    QStringList shown;
    for (const DamagedRecordLine& line : lines) {
        qCritical().noquote() << "Damaged line" << line.number << "in" << line.path << ":" << line.problem;
        if (shown.size() < 10)
            shown << QStringLiteral("%1 第 %2 行").arg(line.path).arg(line.number);
    }
    if (lines.size() > shown.size())
        shown << QStringLiteral("……共 %1 行").arg(lines.size());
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
void KeyTab::showRefusedRecords(const QList<RefusedRecord>& records)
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
    if (fresh > shown.size())
        shown << QStringLiteral("……共 %1 条记录（完整列表见日志）").arg(fresh);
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
              {list ? QStringLiteral("隔离芯片清单 %1 无法使用，已暂停烧写").arg(QString::fromLatin1(SetAsideList::fileName))
                    : QStringLiteral("烧写记录文件无法读取，已暂停烧写"),
               QStringLiteral("tip_burn_fail")});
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
        });
    }
    updateBurnState();
}

void KeyTab::clearRecordFileProblems()
{
    for (const char* name : {RecoveryFile::writeAheadFileName, RecoveryFile::fileName})
        pause.clear(BurnPause::Reason::FileUnusable, QDir(recordStore->folder()).filePath(QString::fromLatin1(name)));
}

bool KeyTab::checkSetAsideList(bool alert)
{
    const QString folder = recordStore->folder();
    const QString path = SetAsideList::pathIn(folder);
    QString error;
    RecoveryFile::FileProblem problem = RecoveryFile::FileProblem::None;
    bool usable = SetAsideList::check(folder, &error, &problem);
    if (usable && !chipsAwaitingList.isEmpty()) {
        usable = SetAsideList::add(folder, chipsAwaitingList, &error, &problem);
        if (usable)
            chipsAwaitingList.clear();
    }
    setAsideListProblem = problem;
    if (usable) {
        pause.clear(BurnPause::Reason::FileUnusable, path);
        return true;
    }
    qWarning().noquote() << "The set-aside list" << path << "cannot be written:" << error;
    if (alert && !fileAlerts.value(path))
        showFileProblem(path, problem, error);
    else
        pause.set(BurnPause::Reason::FileUnusable, path,
                  {QStringLiteral("隔离芯片清单 %1 无法使用，已暂停烧写").arg(QString::fromLatin1(SetAsideList::fileName)),
                   QStringLiteral("tip_burn_fail")});
    if (!retryTimer->isActive())
        scheduleRetry();
    return false;
}

// After a load: what stands wrong in the record files is told at once.
void KeyTab::checkRecordFiles()
{
    UsedValueLookup lookup(QSqlDatabase(), recordStore->folder());
    if (lookup.fileProblem() != RecoveryFile::FileProblem::None
        && lookup.fileProblem() != RecoveryFile::FileProblem::Locked) {
        showFileProblem(lookup.problemPath(), lookup.fileProblem(), lookup.errorString());
        return;
    }
    const QList<DamagedRecordLine> damaged = lookup.damagedLines();
    if (!damaged.isEmpty() && !damagedLinesAlert)
        showDamagedLines(damaged);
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

void KeyTab::showSetAsideAlert(const QString& text, const SetAsideList::Contents& covered, const QString& tip,
                               const QString& tipClass)
{
    OrvDialog* box = showBurnAlert(text, false, tip, tipClass, true);
    if (!box)
        return; // the chips stay on the list: the next start names them
    box->setProperty("chipsToSetAside", covered.chips); // what it covers, for a look from outside
    // Only "确定" closes it. The page going away takes it along without a
    // word (its connections go first), and the chips stay listed.
    connect(box, &QObject::destroyed, this, [this, covered] {
        for (const QString& chip : covered.chips) {
            toldChips.insert(chip);
            chipsAwaitingList.removeAll(chip); // a reminder no more needed
        }
        recordMover->setToldChips(toldChips);
        takeOffSetAsideList(covered, true);
        if (pause.has(BurnPause::Reason::FileUnusable, SetAsideList::pathIn(recordStore->folder())))
            checkSetAsideList(true);
    });
}

// What an acknowledged alert covered leaves the list; a removal that fails
// (a lock held elsewhere, the disk) is tried again until it succeeds, and
// until then those chips count as acknowledged in this run.
void KeyTab::takeOffSetAsideList(const SetAsideList::Contents& covered, bool firstTry)
{
    QString error;
    if (SetAsideList::remove(recordStore->folder(), covered, &error))
        return;
    if (firstTry)
        qWarning().noquote() << "Can not take the acknowledged chips off" << SetAsideList::pathIn(recordStore->folder())
                             << ":" << error << "- tried again until it succeeds";
    QTimer::singleShot(longestRetryMs, this, [this, covered] { takeOffSetAsideList(covered, false); });
}

// Chips whose alert the operator never acknowledged (the program stopped
// before): they are named again, with the lines of the list that name no chip.
void KeyTab::showSetAsideListAtStart()
{
    const QString path = SetAsideList::pathIn(recordStore->folder());
    SetAsideList::Contents contents;
    QString error;
    RecoveryFile::FileProblem problem = RecoveryFile::FileProblem::None;
    if (!SetAsideList::read(recordStore->folder(), &contents, &error, &problem)) {
        qCritical().noquote() << "Can not read the chips to set aside from" << path << ":" << error;
        showFileProblem(path, problem, error);
        return;
    }
    checkSetAsideList(true);
    if (contents.isEmpty())
        return;
    QStringList lines = contents.chips.mid(0, chipsShown);
    if (contents.chips.size() > chipsShown)
        lines << QStringLiteral("……共 %1 个芯片（完整列表见日志）").arg(contents.chips.size());
    for (int i = 0; i < contents.unrecognised.size() && i < chipsShown; ++i)
        lines << QStringLiteral("清单第 %1 行无法识别：%2").arg(contents.unrecognised.at(i).number)
                     .arg(contents.unrecognised.at(i).shown);
    if (contents.unrecognised.size() > chipsShown)
        lines << QStringLiteral("……共 %1 行无法识别").arg(contents.unrecognised.size());
    qCritical().noquote() << "Chips that may hold values and were not yet set aside:" << logList(contents.chips);
    showSetAsideAlert(QStringLiteral("以下芯片可能已写入ID，但尚未确认隔离（程序在确认前停止）：\n%1\n\n"
                                     "请将这些设备隔离，不要再次烧写。其ID值已记为已烧写，不会再次使用。\n\n"
                                     "点击确定后继续烧写。")
                          .arg(lines.join(QLatin1Char('\n'))),
                      contents);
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
