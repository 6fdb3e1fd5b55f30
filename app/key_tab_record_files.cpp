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

} // namespace

bool KeyTab::moveRunning() const
{
    return recordMover->isRunning();
}

void KeyTab::startMove()
{
    if (!recordStore->isUsable() || closing)
        return;
    moveRetryTimer->stop();
    movePending = true;
    moveFailed = false;
    burnButton->setEnabled(false);
    recordMover->start();
    showStateTip();
}

void KeyTab::onMoveFinished(const RecordMoveResult& result)
{
    movePending = !result.ok();
    moveFailed = !result.ok();
    const bool requested = burnRequested;
    burnRequested = false;

    QStringList interrupted;
    for (const QString& chip : result.interruptedChips) {
        if (!alertedChips.contains(chip))
            interrupted << chip;
    }
    if (!interrupted.isEmpty()) {
        qCritical().noquote() << "A burn was cut off when the program stopped; its records were written ahead."
                              << "Chips that may hold the values:" << interrupted.join(QStringLiteral(", "));
        showSetAsideAlert(QStringLiteral("程序上次停止时，以下芯片正在烧写，可能已写入ID：\n%1\n\n"
                                         "请将这些设备隔离，不要再次烧写。其ID值已记为已烧写，不会再次使用。\n\n"
                                         "点击确定后继续烧写。")
                              .arg(chipLines(interrupted)),
                          interrupted);
    }
    // An open alert on the damaged lines already says what a retry found.
    damagedLinesStand = !result.damaged.isEmpty();
    if (damagedLinesStand && !damagedLinesAlert)
        showDamagedLines(result.damaged);
    if (result.ok()) {
        moveRetryDelayMs = 0;
        moveFailureLogged.clear();
        recordFileProblem = recordFileProblem && recordFileAlert;
        if (requested && !burningPaused()) {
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
    if (result.failure == Failure::RecordFile && result.fileProblem != Problem::Locked
        && result.fileProblem != Problem::Io) {
        // Not a passing state: burning pauses until the operator acted.
        showRecordFileProblem(result.problemPath, result.fileProblem, result.error);
        return;
    }
    if (moveFailureLogged != result.error) {
        moveFailureLogged = result.error;
        qWarning().noquote() << "Burn records beside the database stay there, the move is tried again:"
                             << result.error;
    }
    switch (result.failure) {
    case Failure::Database:
        moveFailureTip = result.databaseError.errorClass() == DatabaseError::Busy
            ? QStringLiteral("数据库被其他程序占用，请稍候或再按烧写")
            : result.databaseError.tipText() + QStringLiteral("，请处理后再按烧写");
        break;
    case Failure::RecordFile:
        moveFailureTip = result.fileProblem == Problem::Locked ? QStringLiteral("烧写记录文件被其他程序锁定，请稍候")
                                                               : QStringLiteral("烧写记录文件无法读取，请稍候再按烧写");
        break;
    case Failure::SetAsideList:
        moveFailureTip = QStringLiteral("隔离芯片清单无法写入，请检查磁盘后再按烧写");
        break;
    case Failure::None:
        break;
    }
    moveRetryDelayMs = moveRetryDelayMs == 0 ? firstRetryMs : qMin(2 * moveRetryDelayMs, longestRetryMs);
    moveRetryTimer->start(moveRetryDelayMs);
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
    damagedLinesStand = true;
    OrvDialog* box = showBurnAlert(
        QStringLiteral("以下烧写记录文件中的行已损坏，无法读取：\n%1\n\n"
                       "这些行中的所有值都视为已烧写，不会再次使用。请修复这些行（每行：芯片ID,ID名,ID值,烧写时间），"
                       "然后点击确定继续烧写。")
            .arg(shown.join(QLatin1Char('\n'))),
        false);
    damagedLinesAlert = box;
    if (box) // the files are read again once the operator answered
        connect(box, &QObject::destroyed, this, &KeyTab::startMove);
}

// A record file that is not a regular file, cannot be read or is too large:
// nothing can tell which values it holds, so burning pauses until the
// operator put it right and acknowledged.
void KeyTab::showRecordFileProblem(const QString& path, RecoveryFile::FileProblem problem, const QString& error)
{
    recordFileProblem = true;
    if (recordFileAlert) {
        showStateTip();
        return; // it says so already
    }
    qCritical().noquote() << "Burning paused, a burn-record file cannot be read:" << error;
    OrvDialog* box = showBurnAlert(
        QStringLiteral("烧写记录文件 %1 %2，无法读取，已暂停烧写。\n\n"
                       "该文件中可能存有已烧写的ID值。请将其恢复为可读的普通文件（或将其移走并保留），然后点击确定继续烧写。")
            .arg(path, RecoveryFile::problemText(problem)),
        false);
    recordFileAlert = box;
    if (box) {
        connect(box, &QObject::destroyed, this, [this] {
            recordFileProblem = false; // the move that follows finds out again
            startMove();
        });
    }
    showStateTip();
}

// After a load: what stands wrong in the record files is told at once.
void KeyTab::checkRecordFiles()
{
    UsedValueLookup lookup(QSqlDatabase(), recordStore->folder());
    if (lookup.fileProblem() != RecoveryFile::FileProblem::None
        && lookup.fileProblem() != RecoveryFile::FileProblem::Locked) {
        showRecordFileProblem(lookup.problemPath(), lookup.fileProblem(), lookup.errorString());
        return;
    }
    const QList<DamagedRecordLine> damaged = lookup.damagedLines();
    if (!damaged.isEmpty() && !damagedLinesAlert)
        showDamagedLines(damaged);
}

// An alert that burning waits for: by button and automatically, nothing
// starts until the operator acknowledged it (or, untilRestart, at all).
OrvDialog* KeyTab::showBurnAlert(const QString& text, bool untilRestart, const QString& tip, const QString& tipClass)
{
    burningBlocked = burningBlocked || untilRestart;
    burnButton->setEnabled(false);
    if (closing)
        return nullptr; // logged; the window is going away
    OrvDialog::alert(this, QStringLiteral("警告"), text, true);
    const QList<OrvDialog*> boxes = findChildren<OrvDialog*>(QString(), Qt::FindDirectChildrenOnly);
    if (untilRestart || boxes.isEmpty()) {
        showStateTip();
        return nullptr;
    }
    ++openAlerts;
    if (!tip.isEmpty()) {
        alertTip = tip;
        alertTipClass = tipClass;
    }
    connect(boxes.last(), &QObject::destroyed, this, [this] {
        if (--openAlerts == 0)
            alertTip.clear();
        updateBurnState();
    });
    showStateTip();
    return boxes.last();
}

void KeyTab::showSetAsideAlert(const QString& text, const QStringList& chips, const QString& tip,
                               const QString& tipClass)
{
    for (const QString& chip : chips)
        alertedChips.insert(chip);
    OrvDialog* box = showBurnAlert(text, false, tip, tipClass);
    if (!box)
        return; // the chips stay on the list: the next start names them
    const QString folder = recordStore->folder();
    connect(box, &QObject::destroyed, this, [folder, chips] {
        QString error;
        if (!SetAsideList::remove(folder, chips, &error))
            qWarning().noquote() << "Can not take the acknowledged chips off" << SetAsideList::pathIn(folder) << ":"
                                 << error << "- the next start names them again";
    });
}

// Chips whose alert the operator never acknowledged (the program stopped
// before): they are named again.
void KeyTab::showSetAsideListAtStart()
{
    QStringList chips;
    QString error;
    if (!SetAsideList::read(recordStore->folder(), &chips, &error)) {
        qCritical().noquote() << "Can not read the chips to set aside from" << SetAsideList::pathIn(recordStore->folder())
                              << ":" << error;
        showBurnAlert(QStringLiteral("隔离芯片清单 %1 无法读取，其中可能列有需要隔离的芯片。\n\n"
                                     "请检查该文件（原因见日志），然后点击确定继续烧写。")
                          .arg(SetAsideList::pathIn(recordStore->folder())),
                      false);
        return;
    }
    if (chips.isEmpty())
        return;
    qCritical().noquote() << "Chips that may hold values and were not yet set aside:" << chips.join(QStringLiteral(", "));
    showSetAsideAlert(QStringLiteral("以下芯片可能已写入ID，但尚未确认隔离（程序在确认前停止）：\n%1\n\n"
                                     "请将这些设备隔离，不要再次烧写。其ID值已记为已烧写，不会再次使用。\n\n"
                                     "点击确定后继续烧写。")
                          .arg(chipLines(chips)),
                      chips);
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
