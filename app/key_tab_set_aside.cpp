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
constexpr int chipsShown = SetAsideList::Contents::namedChips;

// A chip ID comes from a file: each is cut to what an alert can show.
QString chipLines(const QStringList& chips, qint64 count)
{
    QStringList shown;
    for (int i = 0; i < chips.size() && i < chipsShown; ++i)
        shown << ShownText::cut(chips.at(i), ShownText::alertItemChars);
    if (count > chipsShown)
        shown << QStringLiteral("……共 %1 个芯片（完整列表见日志）").arg(count);
    return shown.join(QLatin1Char('\n'));
}

// Chips for the log, in lines of a bounded count of chips, each cut as an
// alert shows it.
void logChips(const char* heading, const QStringList& chips)
{
    for (int from = 0; from < chips.size(); from += SetAsideList::chipsPerLogBatch) {
        QStringList shown;
        for (int i = from; i < chips.size() && i < from + SetAsideList::chipsPerLogBatch; ++i)
            shown << ShownText::cut(chips.at(i), ShownText::alertItemChars);
        qCritical().noquote() << heading << shown.join(QStringLiteral(", "));
    }
}

} // namespace

QString KeyTab::unusableListTip()
{
    return QStringLiteral("隔离芯片清单 %1 无法使用，已暂停烧写").arg(QString::fromLatin1(SetAsideList::fileName));
}

bool KeyTab::acknowledged(const QString& chip) const
{
    if (toldChips.contains(chip))
        return true;
    for (const SetAsideList::Coverage& list : acknowledgedLists) {
        if (SetAsideList::covers(list, chip))
            return true;
    }
    return false;
}

// The chips of `chips` that no alert of this run names or named: an open
// one covers them until "确定", an acknowledged one for good. A look-up a
// chip, whatever the size of the list.
QStringList KeyTab::notYetNamed(const QStringList& chips) const
{
    QSet<QString> named;
    for (OrvDialog* box : findChildren<OrvDialog*>(QString(), Qt::FindDirectChildrenOnly)) {
        for (const QString& chip : box->property("chipsToSetAside").toStringList())
            named.insert(chip);
    }
    QStringList fresh;
    for (const QString& chip : chips) {
        bool known = named.contains(chip) || acknowledged(chip);
        for (auto open = openListAlerts.cbegin(); !known && open != openListAlerts.cend(); ++open)
            known = SetAsideList::covers(open.value(), chip);
        if (!known)
            fresh << chip;
    }
    return fresh;
}

// Chips of burns cut off before the last stop whose records a move took
// in. Such a chip may be on the list too, and named by the start's alert.
// A chip acknowledged between the move's look and its add leaves the list
// again at once: the mover never lists a chip acknowledged in this run.
void KeyTab::showInterruptedChips(const RecordMoveResult& result)
{
    QStringList takenOff;
    QStringList listed;
    for (const QString& chip : result.listedChips)
        (acknowledged(chip) ? takenOff : listed) << chip;
    if (!takenOff.isEmpty())
        takeOffSetAsideList(SetAsideList::coverageOf(takenOff), true);
    const QStringList interrupted = notYetNamed(listed);
    if (interrupted.isEmpty())
        return;
    logChips("A burn was cut off when the program stopped; its records were written ahead. Chips that may hold the values:",
             interrupted);
    SetAsideList::Contents covered;
    covered.chips = interrupted;
    covered.chipCount = interrupted.size();
    showSetAsideAlert(QStringLiteral("程序上次停止时，以下芯片正在烧写，可能已写入ID：\n%1\n\n"
                                     "请将这些设备隔离，不要再次烧写。其ID值已记为已烧写，不会再次使用。"
                                     "（若某芯片此前已提示“烧写记录未能存入数据库”，这些是当时已报告的记录。）\n\n"
                                     "点击确定后继续烧写。")
                          .arg(chipLines(interrupted, interrupted.size())),
                      covered);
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

// An alert whose contents bring a coverage covers the list as it was read;
// one without covers the lines that the add of its chips wrote.
void KeyTab::showSetAsideAlert(const QString& text, const SetAsideList::Contents& covered, const QString& tip,
                               const QString& tipClass)
{
    OrvDialog* box = showBurnAlert(text, false, tip, tipClass, true);
    if (!box)
        return; // the chips stay on the list: the next start names them
    const bool wholeList = !covered.coverage.isEmpty();
    if (wholeList)
        openListAlerts.insert(box, covered.coverage);
    box->setProperty("chipsToSetAside", covered.chips); // what it names
    // Only "确定" closes it. The page going away takes it along without a
    // word (its connections go first), and the chips stay listed.
    const SetAsideList::Coverage coverage = covered.coverage;
    const QStringList chips = wholeList ? QStringList() : covered.chips;
    connect(box, &QObject::destroyed, this, [this, box, wholeList, coverage, chips] {
        SetAsideList::Coverage acknowledged = coverage;
        if (wholeList) {
            openListAlerts.remove(box);
            acknowledgedLists << coverage;
            recordMover->setAcknowledgedLists(acknowledgedLists);
        } else {
            QStringList written;
            for (const QString& chip : chips) {
                toldChips.insert(chip);
                // A reminder no more needed; never written, nothing to take off.
                if (!chipsAwaitingList.removeOne(chip))
                    written << chip;
            }
            recordMover->setToldChips(toldChips);
            acknowledged = SetAsideList::coverageOf(written);
        }
        takeOffSetAsideList(acknowledged, true);
        if (pause.has(BurnPause::Reason::FileUnusable, SetAsideList::pathIn(recordStore->folder())))
            checkSetAsideList(true);
    });
}

// What an acknowledged alert covered leaves the list, on the list's own
// thread; a removal that fails (a lock held elsewhere, the disk) is tried
// again until it succeeds, and until then those chips count as acknowledged
// in this run. Closing stops one under way: the list stands as before it.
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
// bounded memory: the window gets what its alert names and what it covers.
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
// chip. The log gets every chip, from the file thread.
void KeyTab::showSetAsideListAtStart(const SetAsideList::Contents& read)
{
    checkSetAsideList(true);
    if (read.isEmpty())
        return;
    // A burn of this run may have listed a chip before the list was read:
    // its own alert names it. Told only for a short list, which is named whole.
    if (read.unrecognisedCount == 0 && read.chipCount <= chipsShown && notYetNamed(read.chips).isEmpty())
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
    if (read.chipCount > 0) {
        const QString folder = recordStore->folder();
        const std::atomic_bool* stop = fileWorker->stopFlag();
        fileWorker->post(
            [folder, stop] {
                QString error;
                const auto logged = [](const QStringList& chips) {
                    qCritical().noquote() << "Chips that may hold values and were not yet set aside:"
                                          << chips.join(QStringLiteral(", "));
                };
                if (!SetAsideList::forEachChip(folder, logged, &error, stop))
                    qWarning().noquote() << "Can not list the chips of the set-aside list in the log:" << error;
            },
            nullptr, nullptr, RecordFileWorker::WhenStopped::Skip);
    }
    showSetAsideAlert(QStringLiteral("以下芯片可能已写入ID，但尚未确认隔离（程序在确认前停止）：\n%1\n\n"
                                     "请将这些设备隔离，不要再次烧写。其ID值已记为已烧写，不会再次使用。\n\n"
                                     "点击确定后继续烧写。")
                          .arg(lines.join(QLatin1Char('\n'))),
                      read);
}
