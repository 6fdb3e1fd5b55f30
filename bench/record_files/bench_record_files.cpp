// What records waiting beside the database cost the operator on the ID burn
// page, each measured in a child process of its own against the same
// without them:
// - a burn's time on the GUI thread (the press until the thread runs, and
//   the delivery of its outcome), and the wait from its outcome until the
//   next burn is allowed, with 200,000 lines in the recovery file whose
//   records the database holds but which cannot be removed (the folder is
//   made immutable); goal: at most 50 ms more per burn, the next burn at once;
// - a data-source load while 1,000,000 lines that wait from an earlier run
//   move in; goal: at most 0.2 s more than the same load with the same files
//   and no move.
// Usage: bench_record_files (as root: chattr makes the folder immutable)
#include "bench_common.h"
#include "record_mover.h"
#include "recovery_file.h"
#include "support/key_tab_probe.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QProcess>

#include <atomic>
#include <cstdio>

namespace {

constexpr int unremovableLines = 200000;
constexpr int movingLines = 1000000;
constexpr int burns = 10;
constexpr int loadRows = 20000;

burn_record waitingRecord(int i)
{
    burn_record record;
    record.chip_id = QStringLiteral("%1").arg(0xE0000000u + unsigned(i), 32, 16, QLatin1Char('0')).toUpper();
    record.key_name = QStringLiteral("sn");
    record.key_value = QStringLiteral("WAIT%1").arg(i, 8, 10, QLatin1Char('0'));
    record.burn_time = QDateTime::fromSecsSinceEpoch(1600000000 + i);
    return record;
}

bool writeRows(const QString& path, const char* prefix, int rows)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    for (int i = 0; i < rows; ++i)
        file.write(QByteArray(prefix) + QByteArray::number(i) + '\n');
    return true;
}

bool chattr(const char* flag, const QString& folder)
{
    return QProcess::execute(QStringLiteral("chattr"), {QLatin1String(flag), folder}) == 0;
}

// Runs the event loop until the condition holds (at most 60 s).
template<typename Condition>
bool waitFor(Condition condition)
{
    QDeadlineTimer deadline(60000);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return condition();
}

// Child: `burns` burns, each timed on the GUI thread; with `unremovable`,
// the folder holds lines that the database holds and that cannot be removed.
int childBurns(bool unremovable)
{
    QLoggingCategory::setFilterRules(QStringLiteral("*=false"));
    fusetta_test::TempWorkDir dir;
    if (!bench::databaseReady(dir))
        return 1;
    const QString unsaved = QDir(dir.path()).filePath(QString::fromLatin1(RecoveryFile::fileName));
    const QString writeAhead = QDir(dir.path()).filePath(QString::fromLatin1(RecoveryFile::writeAheadFileName));
    if (!writeRows(dir.filePath(QStringLiteral("rows.txt")), "SN", burns + 1))
        return 1;
    if (unremovable) {
        QList<burn_record> records;
        for (int i = 0; i < unremovableLines; ++i)
            records << waitingRecord(i);
        QString error;
        if (!RecoveryFile::append(unsaved, records, nullptr, &error)
            || !bench::fillBurnRecords(unremovableLines, [](int i) {
                   const burn_record r = waitingRecord(i);
                   return bench::BurnRow{r.chip_id, r.key_name, r.key_value, quint32(r.burn_time.toSecsSinceEpoch())};
               })) {
            std::fprintf(stderr, "the waiting lines could not be made: %s\n", qPrintable(error));
            return 1;
        }
    }
    auto chip = chipfixture::freshChip();
    QElapsedTimer startMove;
    startMove.start();
    DialogFreeKeyTab page;
    KeyTabProbe probe(&page);
    if (!waitFor([&] { return !probe.moving(); }))
        return 2;
    // The start's move checks every line once: what each burn would wait
    // for if the lines were checked again after it.
    const double checkAllMs = startMove.nsecsElapsed() / 1e6;
    page.nextPath = dir.filePath(QStringLiteral("rows.txt"));
    probe.openButton()->click();
    if (unremovable) {
        // Burns can still write ahead into a file that exists; nothing can
        // be removed or renamed in the folder.
        QFile(writeAhead).open(QIODevice::WriteOnly);
        if (!chattr("+i", dir.path())) {
            std::fprintf(stderr, "chattr +i failed: run as root on a file system with attributes\n");
            return 3;
        }
    }
    std::vector<double> gui, next;
    bool ok = true;
    for (int burn = 0; burn < burns && ok; ++burn) {
        vchip::detach(chip);
        page.checkDevice();
        vchip::reattach(chip);
        page.checkDevice();
        if (!probe.burnEnabled()) {
            ok = false;
            break;
        }
        QElapsedTimer timer;
        timer.start();
        probe.burnButton()->click();
        double guiMs = timer.nsecsElapsed() / 1e6;
        probe.waitForBurnThread();
        timer.restart();
        QCoreApplication::sendPostedEvents(); // the outcome, then the thread's end
        QCoreApplication::sendPostedEvents();
        guiMs += timer.nsecsElapsed() / 1e6;
        ok = probe.tipClass() == QLatin1String("tip_burn_success") || probe.moving();
        timer.restart();
        ok = ok && waitFor([&] { return !probe.moving(); });
        next.push_back(timer.nsecsElapsed() / 1e6);
        gui.push_back(guiMs);
        ok = ok && probe.tip() == QStringLiteral("烧写成功，请拔出设备");
    }
    if (unremovable)
        chattr("-i", dir.path());
    if (!ok) {
        std::fprintf(stderr, "a burn did not succeed: %s\n", qPrintable(probe.tip()));
        return 4;
    }
    bench::reportValue("gui_ms", bench::median(gui));
    bench::reportValue("next_ms", bench::median(next));
    bench::reportValue("check_all_ms", checkAllMs);
    return 0;
}

// Child: one load of `loadRows` rows while 1,000,000 waiting lines are in
// the recovery file; with `moving`, while they move into the database.
int childLoad(bool moving)
{
    QLoggingCategory::setFilterRules(QStringLiteral("*=false"));
    fusetta_test::TempWorkDir dir;
    if (!bench::databaseReady(dir) || !writeRows(dir.filePath(QStringLiteral("rows.txt")), "LOAD", loadRows))
        return 1;
    chipfixture::freshChip();
    DialogFreeKeyTab page;
    KeyTabProbe probe(&page);
    page.nextPath = dir.filePath(QStringLiteral("rows.txt"));
    QList<burn_record> records;
    for (int i = 0; i < movingLines; ++i)
        records << waitingRecord(i);
    QString error;
    const QString unsaved = QDir(dir.path()).filePath(QString::fromLatin1(RecoveryFile::fileName));
    // Records that wait from an earlier run of the program.
    QFile written(unsaved);
    if (!RecoveryFile::append(unsaved, records, nullptr, &error) || !written.open(QIODevice::ReadWrite)
        || !written.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime))
        return 1;
    written.close();
    std::atomic_bool committed{false};
    if (moving) {
        RecordMover::setCommitObserver([&] { committed = true; });
        probe.startMove();
        if (!waitFor([&] { return committed.load(); }))
            return 2;
    }
    QElapsedTimer timer;
    timer.start();
    probe.openButton()->click();
    const double loadMs = timer.nsecsElapsed() / 1e6;
    if (probe.pendingRows().size() != loadRows || (moving && !probe.moveRunning())) {
        std::fprintf(stderr, "the load took %d rows; moving %d\n", probe.pendingRows().size(), probe.moveRunning());
        return 3;
    }
    if (!waitFor([&] { return !probe.moving(); }))
        return 4;
    bench::reportValue("load_ms", loadMs);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    bench::defaultToOffscreen();
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.value(0) == QLatin1String("burns"))
        return childBurns(args.value(1) == QLatin1String("1"));
    if (args.value(0) == QLatin1String("load"))
        return childLoad(args.value(1) == QLatin1String("1"));

    bench::Figures figures;
    const bench::ChildRun with = bench::runChild({QStringLiteral("burns"), QStringLiteral("1")});
    const bench::ChildRun without = bench::runChild({QStringLiteral("burns"), QStringLiteral("0")});
    if (!with.ok() || !without.ok()) {
        figures.fail(QStringLiteral("burns beside unremovable lines"), with.ok() ? without.failure : with.failure);
    } else {
        const double gui = with.values.value(QStringLiteral("gui_ms"));
        const double guiAnchor = without.values.value(QStringLiteral("gui_ms"));
        std::printf("a burn's GUI time: %.1f ms with the lines, %.1f ms without (%.1f ms more; goal <= 50)\n", gui,
                    guiAnchor, gui - guiAnchor);
        figures.add(QStringLiteral("a burn's GUI time beside 200,000 recorded lines that cannot be removed"), gui,
                    QStringLiteral("ms"), guiAnchor, QStringLiteral("the same burn without them"));
        std::printf("the wait for the next burn: %.1f ms with the lines, %.1f ms without\n",
                    with.values.value(QStringLiteral("next_ms")), without.values.value(QStringLiteral("next_ms")));
        figures.add(QStringLiteral("wait for the next burn beside 200,000 recorded lines that cannot be removed"),
                    with.values.value(QStringLiteral("next_ms")), QStringLiteral("ms"),
                    with.values.value(QStringLiteral("check_all_ms")),
                    QStringLiteral("the start's move, which checks every line once"));
    }
    const bench::ChildRun during = bench::runChild({QStringLiteral("load"), QStringLiteral("1")});
    const bench::ChildRun still = bench::runChild({QStringLiteral("load"), QStringLiteral("0")});
    if (!during.ok() || !still.ok()) {
        figures.fail(QStringLiteral("load during a move"), during.ok() ? still.failure : during.failure);
    } else {
        const double load = during.values.value(QStringLiteral("load_ms"));
        const double loadAnchor = still.values.value(QStringLiteral("load_ms"));
        std::printf("a load of %d rows: %.1f ms during the move, %.1f ms without (%.1f ms more; goal <= 200)\n",
                    loadRows, load, loadAnchor, load - loadAnchor);
        figures.add(QStringLiteral("a data-source load during the move of 1,000,000 waiting lines"), load,
                    QStringLiteral("ms"), loadAnchor,
                    QStringLiteral("the same load beside the same lines, no move running"));
    }
    return figures.finish();
}
