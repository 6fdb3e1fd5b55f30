// The ID burn page's side of the set-aside list: the alerts naming chips
// that may hold values, the list read at start, and what "确定" takes off it.
#include "key_tab.h"

#include "burn_record_store.h"
#include "orv_dialog.h"
#include "record_file_worker.h"
#include "record_mover.h"
#include "recovery_file.h"
#include "set_aside_list.h"
#include "shown_text.h"

#include <QDebug>
#include <QTimer>

#include <memory>

namespace {

// A removal that failed is tried again this often.
constexpr int removalRetryMs = 8000;
// An alert names this many chips and the count; the log names them all.
constexpr int chipsShown = 20;

// A chip ID comes from a file: each is cut to what an alert can show.
QString chipLines(const QStringList& chips)
{
    QStringList shown;
    for (int i = 0; i < chips.size() && i < chipsShown; ++i)
        shown << ShownText::cut(chips.at(i), ShownText::alertItemChars);
    if (chips.size() > chipsShown)
        shown << QStringLiteral("……共 %1 个芯片（完整列表见日志）").arg(chips.size());
    return shown.join(QLatin1Char('\n'));
}

// Every chip for the log, each cut as an alert shows it.
QString logList(const QStringList& chips)
{
    QStringList shown;
    shown.reserve(chips.size());
    for (const QString& chip : chips)
        shown << ShownText::cut(chip, ShownText::alertItemChars);
    return shown.join(QStringLiteral(", "));
}

} // namespace

QString KeyTab::unusableListTip()
{
    return QStringLiteral("隔离芯片清单 %1 无法使用，已暂停烧写").arg(QString::fromLatin1(SetAsideList::fileName));
}

// The chips of `chips` that no alert of this run names or named: an open
// one covers them until "确定", an acknowledged one for good.
QStringList KeyTab::notYetNamed(const QStringList& chips) const
{
    QSet<QString> named = toldChips;
    for (OrvDialog* box : findChildren<OrvDialog*>(QString(), Qt::FindDirectChildrenOnly)) {
        for (const QString& chip : box->property("chipsToSetAside").toStringList())
            named.insert(chip);
    }
    QStringList fresh;
    for (const QString& chip : chips) {
        if (!named.contains(chip))
            fresh << chip;
    }
    return fresh;
}

// Chips of burns cut off before the last stop whose records a move took
// in. Such a chip may be on the list too, and named by the start's alert.
void KeyTab::showInterruptedChips(const RecordMoveResult& result)
{
    const QStringList interrupted = notYetNamed(result.interruptedChips);
    if (!interrupted.isEmpty()) {
        qCritical().noquote() << "A burn was cut off when the program stopped; its records were written ahead."
                              << "Chips that may hold the values:" << logList(interrupted);
        SetAsideList::Contents covered;
        covered.chips = interrupted;
        showSetAsideAlert(QStringLiteral("程序上次停止时，以下芯片正在烧写，可能已写入ID：\n%1\n\n"
                                         "请将这些设备隔离，不要再次烧写。其ID值已记为已烧写，不会再次使用。"
                                         "（若某芯片此前已提示“烧写记录未能存入数据库”，这些是当时已报告的记录。）\n\n"
                                         "点击确定后继续烧写。")
                              .arg(chipLines(interrupted)),
                          covered);
    }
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
        pause.end(BurnPause::End::FileFixed, path);
        return true;
    }
    if (problem == RecoveryFile::FileProblem::Locked) {
        noteLockedFile(path); // passes; the retry tries again
        return false;
    }
    if (alert && !fileAlerts.value(path)) {
        showFileProblem(path, problem, error);
    } else {
        qWarning().noquote() << "The set-aside list" << path << "cannot be written:" << error;
        pause.set(BurnPause::Reason::FileUnusable, path, {unusableListTip(), QStringLiteral("tip_burn_fail")});
    }
    if (!retryTimer->isActive())
        scheduleRetry();
    return false;
}

void KeyTab::showSetAsideAlert(const QString& text, const SetAsideList::Contents& covered, const QString& tip,
                               const QString& tipClass)
{
    OrvDialog* box = showBurnAlert(text, false, tip, tipClass, true);
    if (!box)
        return; // the chips stay on the list: the next start names them
    box->setProperty("chipsToSetAside", covered.chips); // what it covers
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
    const QString folder = recordStore->folder();
    auto error = std::make_shared<QString>();
    auto removed = std::make_shared<bool>(false);
    fileWorker->post([folder, covered, error, removed] { *removed = SetAsideList::remove(folder, covered, error.get()); },
                     this, [this, covered, firstTry, error, removed] {
                         if (*removed)
                             return;
                         if (firstTry)
                             qWarning().noquote() << "Can not take the acknowledged chips off"
                                                  << SetAsideList::pathIn(recordStore->folder()) << ":"
                                                  << ShownText::cut(*error, ShownText::logItemChars)
                                                  << "- tried again until it succeeds";
                         QTimer::singleShot(removalRetryMs, this,
                                            [this, covered] { takeOffSetAsideList(covered, false); });
                     });
}

// The list is read on the file thread (after the start's tidy-up).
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
    fileWorker->post([folder, read] { read->ok = SetAsideList::read(folder, &read->contents, &read->error, &read->problem); },
                     this, [this, read] {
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
// before): they are named again, with the lines of the list that name no chip.
void KeyTab::showSetAsideListAtStart(const SetAsideList::Contents& read)
{
    checkSetAsideList(true);
    // A burn of this run may have listed a chip before the list was read:
    // its own alert names it.
    SetAsideList::Contents contents = read;
    contents.chips = notYetNamed(contents.chips);
    if (contents.isEmpty())
        return;
    QStringList lines;
    if (!contents.chips.isEmpty())
        lines << chipLines(contents.chips);
    for (int i = 0; i < contents.unrecognised.size() && i < chipsShown; ++i)
        lines << QStringLiteral("清单第 %1 行无法识别：%2").arg(contents.unrecognised.at(i).number)
                     .arg(contents.unrecognised.at(i).shown);
    if (contents.unrecognisedCount > qMin(chipsShown, contents.unrecognised.size()))
        lines << QStringLiteral("……共 %1 行无法识别").arg(contents.unrecognisedCount);
    if (!contents.chips.isEmpty())
        qCritical().noquote() << "Chips that may hold values and were not yet set aside:" << logList(contents.chips);
    for (const SetAsideList::UnrecognisedLine& line : contents.unrecognised)
        qWarning().noquote() << "Line" << line.number << "of" << SetAsideList::pathIn(recordStore->folder())
                             << "names no chip:" << line.shown;
    showSetAsideAlert(QStringLiteral("以下芯片可能已写入ID，但尚未确认隔离（程序在确认前停止）：\n%1\n\n"
                                     "请将这些设备隔离，不要再次烧写。其ID值已记为已烧写，不会再次使用。\n\n"
                                     "点击确定后继续烧写。")
                          .arg(lines.join(QLatin1Char('\n'))),
                      contents);
}

