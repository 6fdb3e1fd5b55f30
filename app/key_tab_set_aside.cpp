// The ID burn page's side of the set-aside list: the alerts naming chips
// that may hold values, the list read at start, and what "确定" takes off it.
#include "key_tab.h"

#include "burn_record_store.h"
#include "orv_dialog.h"
#include "record_file_worker.h"
#include "record_mover.h"
#include "recovery_file.h"
#include "set_aside_list.h"
#include "set_aside_reminders.h"
#include "shown_text.h"

#include <QDebug>
#include <QTimer>

#include <memory>

namespace {

// A removal that failed is tried again this often.
constexpr int removalRetryMs = 8000;
// An alert names this many chips and the count; the log names more.
constexpr int chipsShown = SetAsideList::Contents::namedChips;
constexpr int chipsLogged = SetAsideList::Contents::loggedChipCount;
// Chips the log names in one message.
constexpr int chipsPerLogLine = 50;

QString listName()
{
    return QString::fromLatin1(SetAsideList::fileName);
}

// A chip ID comes from a file: each is cut to what an alert can show. A
// long list stays whole in the list file until "确定"; the log names its
// first chips.
QString chipLines(const QStringList& chips, qint64 count)
{
    QStringList shown;
    for (int i = 0; i < chips.size() && i < chipsShown; ++i)
        shown << ShownText::cut(chips.at(i), ShownText::alertItemChars);
    if (count > chipsShown)
        shown << QStringLiteral("……共 %1 个芯片（前 %2 个见日志，完整列表保留在 %3 中，直到点击确定）")
                     .arg(count)
                     .arg(qMin<qint64>(count, chipsLogged))
                     .arg(listName());
    return shown.join(QLatin1Char('\n'));
}

// The first chips for the log, a bounded count to a message, each cut as an
// alert shows it, and the count: what the log view lays out stays bounded.
void logChips(const char* heading, const QStringList& chips, qint64 count)
{
    const int logged = qMin(chips.size(), chipsLogged);
    for (int from = 0; from < logged; from += chipsPerLogLine) {
        QStringList shown;
        for (int i = from; i < logged && i < from + chipsPerLogLine; ++i)
            shown << ShownText::cut(chips.at(i), ShownText::alertItemChars);
        qCritical().noquote() << heading << shown.join(QStringLiteral(", "));
    }
    if (count > logged)
        qCritical().noquote() << count << "chips in all; the first" << logged
                              << "are named above, the whole list stays in" << listName()
                              << "until the alert naming them is acknowledged";
}

} // namespace

QString KeyTab::unusableListTip()
{
    return QStringLiteral("隔离芯片清单 %1 无法使用，请修复后再按烧写").arg(listName());
}

// Chips of burns cut off before the last stop whose records a move took
// in (or whose commit failed after their lines were written): the lines of
// a chip an alert of this run names join it, of one acknowledged go at
// once; the others are named now.
void KeyTab::showInterruptedChips(const RecordMoveResult& result)
{
    SetAsideList::Coverage acknowledged;
    const QStringList interrupted = reminders->linesWritten(result.listedChips, &acknowledged);
    takeOffSetAsideList(acknowledged, true);
    if (interrupted.isEmpty())
        return;
    logChips("A burn was cut off when the program stopped; its records were written ahead. Chips that may hold the values:",
             interrupted, interrupted.size());
    showSetAsideAlert(QStringLiteral("程序上次停止时，以下芯片正在烧写，可能已写入ID：\n%1\n\n"
                                     "请将这些设备隔离，不要再次烧写。其ID值已记为已烧写，不会再次使用。"
                                     "（若某芯片此前已提示“烧写记录未能存入数据库”，这些是当时已报告的记录。）\n\n"
                                     "点击确定后继续烧写。")
                          .arg(chipLines(interrupted, interrupted.size())),
                      interrupted);
}

bool KeyTab::checkSetAsideList(bool alert)
{
    const QString folder = recordStore->folder();
    const QString path = SetAsideList::pathIn(folder);
    QString error;
    RecoveryFile::FileProblem problem = RecoveryFile::FileProblem::None;
    bool usable = SetAsideList::check(folder, &error, &problem);
    const QStringList awaiting = reminders->chipsAwaitingAdd();
    if (usable && !awaiting.isEmpty()) {
        usable = SetAsideList::add(folder, awaiting, &error, &problem);
        if (usable) {
            reminders->addWritten(awaiting);
            // The lines join the alerts naming their chips, or go when
            // those were answered meanwhile; a burn's alert that follows
            // at once takes its line as it is shown.
            SetAsideList::Coverage acknowledged;
            reminders->linesWritten(awaiting, &acknowledged);
            takeOffSetAsideList(acknowledged, true);
        }
    }
    setAsideListProblem = problem;
    if (usable) {
        fileFoundUsable(path);
        return true;
    }
    if (problem == RecoveryFile::FileProblem::Locked) {
        noteLockedFile(path); // passes; the retry tries again
        return false;
    }
    if (alert) {
        showFileProblem(path, problem, error);
    } else {
        qWarning().noquote() << "The set-aside list" << path << "cannot be written:" << error;
        pause.set(BurnPause::Reason::FileUnusable, path, {unusableListTip(), QStringLiteral("tip_burn_fail")});
    }
    if (!retryTimer->isActive())
        scheduleRetry();
    return false;
}

void KeyTab::showSetAsideAlert(const QString& text, const QStringList& chips, const SetAsideList::Coverage& coverage,
                               const QString& tip, const QString& tipClass, const QList<AlertCauses::Cause>& causes)
{
    OrvDialog* box = showBurnAlert(text, false, tip, tipClass, true, causes);
    if (!box)
        return; // the chips stay on the list: the next start names them
    const SetAsideReminders::AlertId alert = reminders->alertShown(chips, coverage);
    box->setProperty("chipsToSetAside", chips); // what it names
    // Only "确定" closes it. The page going away takes it along without a
    // word (its connections go first), and the chips stay listed.
    connect(box, &QObject::destroyed, this, [this, alert] {
        for (const SetAsideList::Coverage& lines : reminders->alertAnswered(alert))
            takeOffSetAsideList(lines, true);
        if (pause.has(BurnPause::Reason::FileUnusable, SetAsideList::pathIn(recordStore->folder())))
            checkSetAsideList(true);
    });
}

// What an acknowledged alert covered leaves the list, on the list's own
// thread; a removal that fails (a lock held elsewhere, the disk) is tried
// again until it succeeds, and until then those chips count as acknowledged
// in this run. Closing stops one under way, and one that would wait for a
// lock: the list stands as before it, and the next start names its chips.
void KeyTab::takeOffSetAsideList(const SetAsideList::Coverage& covered, bool firstTry)
{
    if (covered.isEmpty())
        return;
    const QString folder = recordStore->folder();
    const std::atomic_bool* stop = listWorker->stopFlag();
    auto error = std::make_shared<QString>();
    auto removed = std::make_shared<bool>(false);
    listWorker->post(
        [folder, covered, error, removed, stop] {
            *removed = SetAsideList::remove(folder, covered, error.get(), nullptr, stop);
        },
        this, [this, covered, firstTry, error, removed] {
            if (*removed)
                return;
            if (firstTry)
                qWarning().noquote() << "Can not take the acknowledged chips off"
                                     << SetAsideList::pathIn(recordStore->folder()) << ":"
                                     << ShownText::cut(*error, ShownText::logItemChars)
                                     << "- tried again until it succeeds";
            QTimer::singleShot(removalRetryMs, this, [this, covered] { takeOffSetAsideList(covered, false); });
        });
}

// The list is read on the file thread (after the start's tidy-up), in
// bounded memory: the window gets what its alert names, the first chips for
// the log, and what it covers.
void KeyTab::readSetAsideListAtStart()
{
    struct Read {
        SetAsideList::Contents contents;
        QString error;
        RecoveryFile::FileProblem problem = RecoveryFile::FileProblem::None;
        bool ok = false;
    };
    auto read = std::make_shared<Read>();
    const QString folder = recordStore->folder();
    const std::atomic_bool* stop = fileWorker->stopFlag();
    fileWorker->post(
        [folder, read, stop] {
            read->ok = SetAsideList::read(folder, &read->contents, &read->error, &read->problem, stop);
        },
        this,
        [this, read] {
            const QString path = SetAsideList::pathIn(recordStore->folder());
            if (!read->ok) {
                showFileProblem(path, read->problem, read->error);
                return;
            }
            showSetAsideListAtStart(read->contents);
        },
        RecordFileWorker::WhenStopped::Skip);
}

// Chips whose alert the operator never acknowledged (the program stopped
// before): they are named again, with the lines of the list that name no
// chip, unless alerts of this run name them already.
void KeyTab::showSetAsideListAtStart(const SetAsideList::Contents& read)
{
    checkSetAsideList(true);
    const SetAsideReminders::StartList decision = reminders->listRead(read);
    takeOffSetAsideList(decision.removeNow, true);
    if (!decision.show)
        return;
    QStringList lines;
    if (read.chipCount > 0)
        lines << chipLines(read.chips, read.chipCount);
    for (const SetAsideList::UnrecognisedLine& line : read.unrecognised)
        lines << QStringLiteral("清单第 %1 行无法识别：%2").arg(line.number).arg(line.shown);
    if (read.unrecognisedCount > read.unrecognised.size())
        lines << QStringLiteral("……共 %1 行无法识别").arg(read.unrecognisedCount);
    const QString path = SetAsideList::pathIn(recordStore->folder());
    for (const SetAsideList::UnrecognisedLine& line : read.unrecognised)
        qWarning().noquote() << "Line" << line.number << "of" << path << "names no chip:" << line.shown;
    if (read.unrecognisedCount > read.unrecognised.size())
        qWarning().noquote() << read.unrecognisedCount << "lines of" << path << "name no chip";
    logChips("Chips that may hold values and were not yet set aside:", read.loggedChips, read.chipCount);
    showSetAsideAlert(QStringLiteral("以下芯片可能已写入ID，但尚未确认隔离（程序在确认前停止）：\n%1\n\n"
                                     "请将这些设备隔离，不要再次烧写。其ID值已记为已烧写，不会再次使用。\n\n"
                                     "点击确定后继续烧写。")
                          .arg(lines.join(QLatin1Char('\n'))),
                      read.chips, read.coverage);
}
