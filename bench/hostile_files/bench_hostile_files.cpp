// What a hostile file beside the database costs the ID burn page at start.
// Each row runs in a child process of its own, in a fresh working folder
// with a good key_tool.db and the row's file written before the page is
// made (dated an hour back and synced to the disk, as a file left from an
// earlier run; its pages stay cached):
// - baseline: no file beside the database;
// - set_aside_1gib_line: chips_to_set_aside.txt of one line of 2^30 - 64
//   bytes of 'A' (then CR LF);
// - set_aside_1mib_line: the same with a line of 1 MiB;
// - in_progress_1mib_chip_id: burns_in_progress.csv of one record whose chip
//   ID is 1 MiB of 'C';
// - unsaved_1gib_value, in_progress_1gib_value: unsaved_records.csv or
//   burns_in_progress.csv of one record whose value is 2^30 - 64 bytes, the
//   file within the 1 GiB that the program reads;
// - unsaved_200mb_x_lines: unsaved_records.csv of 200,000,000 bytes of
//   "x\n", the 100 million lines that the program reads at most.
// For each: the child's peak memory (ru_maxrss) beside the file's size; the
// window's longest block (a timer due every 10 ms on the window's thread,
// the longest gap between its firings less 10 ms) from the page's
// construction until the first alert shows; the time from the construction
// until the window was shown and its first event-loop pass ran, and until
// the first alert (an OrvDialog of the page) was shown; how the child ended.
// Peak memory is taken once the alert is shown, any move of records has
// ended and 1 s more has passed. A child has 180 s; each may take at most
// 8 GiB of data (RLIMIT_DATA), so that a read that grows without bound
// fails there (and shows as a crash) instead of starving the machine.
// Goals: no crash; no block longer than 0.2 s; peak memory at most
// 1.5 x the file's size + 64 MB beyond the baseline's peak; the alert within
// 60 s for the 1 GiB files and within 2 s for the others; and the kit's
// alert given a 1 MiB word laid out within 0.2 s (bench_message_dialogs's
// own child, the median of 3).
// Then the stop of the mover: a page whose start-up move works through an
// unsaved_records.csv of 1,000,000 good records is destroyed, as closing
// the window does, once the move committed its first slice; the time from
// the start of the destruction until it returned (goal: 0.5 s).
// Then lists of many distinct chips (set_aside_4m_chips, set_aside_16m_chips:
// chips_to_set_aside.txt of 4,000,000 or 16,000,000 lines "C%08X"): the
// page at start until the alert naming them shows, then "确定" on it until
// the list is gone and 0.5 s more. The child's peak memory against 1.5 x the
// list + 64 MB beyond the baseline's peak, the window's longest block at
// start and from "确定" on (goal 0.2 s each), the time to the alert, and the
// time from "确定" until the list is rewritten (here: removed).
// Then the same list of 16,000,000 chips in the main window: the window
// made beside it (window_set_aside_16m_chips; window_baseline without a
// list), its log view opened once the alert shows, and 1 s more; the
// window's longest block over all of it (goal 0.2 s: what the alert sends
// to the log stays bounded, the log view laying it out included), the
// child's peak memory against 1.5 x the list + 64 MB beyond the window
// baseline's peak, and the lines the log view holds.
// Then a load beside damaged lines: once the start's alert shows, a text
// data source of 10,000 rows of the unique ID "sn" (none in the damaged
// lines) is opened through the page's open button; rows
// load_10000_beside_200mb_x_lines (unsaved_records.csv of 200,000,000 bytes
// of "x\n") and load_10000_beside_1gib_line (one damaged line of 2^30 - 64
// bytes). The load may go on after the click returns (it ends once the
// rows show), so the rows are polled: the time from the click until they
// show, the window's longest block from the click until then, and the
// child's peak memory. Goals: all 10,000 rows; no block over 0.2 s; peak
// memory at most 1.5 x the file + 64 MB beyond the baseline's peak; the
// rows within 2 s.
// And the close during a read: a page made beside an unsaved_records.csv of
// one damaged line of 2^30 - 64 bytes, its pages dropped from the cache so
// that the start's read comes from the disk, is destroyed 300 ms after it
// was made, while the file thread reads; the time the destruction took
// (goal: 2 s, and 0.5 s for the file thread).
// Then a load of 1,000,000 rows of random 32-hex values of "sn" (none in the
// damaged lines), made as the load beside damaged lines above: with no file
// beside the database (load_1m_values_no_damage, the anchor), beside an
// unsaved_records.csv of one 3-byte damaged line
// (load_1m_values_beside_1_damaged_line), and beside 200,000,000 bytes of
// "x\n" (load_1m_values_beside_200mb_x_lines). The time from the click until
// the rows show, the child's peak memory and the window's longest block.
// Goals: all rows; beside one damaged line the rows within the anchor's
// time + 1 s and the peak within the anchor's + 100 MB; beside 200 MB the
// rows within the time beside one damaged line + 5 s and the peak within
// the anchor's + 1.5 x the file + 64 MB; the longest block within 0.2 s of
// the anchor's (the rows are read on the window's thread; the search is
// not).
// And close_during_1m_load_search: the same load beside 200 MB of "x\n",
// the page destroyed 100 ms after the click returned, while the load waits
// for its search on the file thread; the time the destruction took (goal:
// 0.5 s).
// Usage: bench_hostile_files
#include "bench_common.h"
#include "fusetta.h"
#include "orv_dialog.h"
#include "orv_log_dialog.h"
#include "record_mover.h"
#include "recovery_file.h"
#include "set_aside_list.h"
#include "support/key_tab_probe.h"

#include <QApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr qint64 mib = qint64(1) << 20;
constexpr qint64 gib = qint64(1) << 30;

constexpr int tickMs = 10;
constexpr int childLimitMs = 180000;
// From the page's construction; writing the file before and the teardown
// after fit in what is left of the child's 180 s.
constexpr int alertWaitMs = 160000;
constexpr int settleLimitMs = 170000;
constexpr int settleMs = 1000;
constexpr int baselineMs = 2000; // what the baseline runs after the window is there
constexpr rlim_t childDataLimit = rlim_t(8) * gib;
constexpr int noAlertExit = 3;

constexpr double blockGoalMs = 200;
constexpr double memoryPerFileByte = 1.5;
constexpr double memoryAllowanceMb = 64;
constexpr double alertWordGoalMs = 200;
constexpr int alertWordRuns = 3;

constexpr int movedRecords = 1000000;
constexpr int moveUnderWayMs = 60000; // from the page's construction to the move's first commit
constexpr double closeGoalMs = 500;

// A file of `prefix`, `repeats` times `unit`, then `suffix`.
struct HostileFile
{
    const char* name; // beside the database; null for none
    const char* prefix;
    const char* unit;
    qint64 repeats;
    const char* suffix;

    qint64 bytes() const { return qstrlen(prefix) + repeats * qint64(qstrlen(unit)) + qstrlen(suffix); }
};

struct Row
{
    const char* name;
    HostileFile file;
    int alertGoalMs; // 0: no alert expected

    bool hostile() const { return file.name != nullptr; }
};

const char* const chipPrefix = "0123456789ABCDEF,sn,";
const char* const timeSuffix = ",1700000000\r\n";

const Row rows[] = {
    {"baseline", {nullptr, "", "", 0, ""}, 0},
    {"set_aside_1gib_line", {SetAsideList::fileName, "", "A", gib - 64, "\r\n"}, 60000},
    {"set_aside_1mib_line", {SetAsideList::fileName, "", "A", mib, "\r\n"}, 2000},
    {"in_progress_1mib_chip_id", {RecoveryFile::writeAheadFileName, "", "C", mib, ",sn,V1,1700000000\r\n"}, 2000},
    {"unsaved_1gib_value", {RecoveryFile::fileName, chipPrefix, "V", gib - 64, timeSuffix}, 60000},
    {"in_progress_1gib_value", {RecoveryFile::writeAheadFileName, chipPrefix, "V", gib - 64, timeSuffix}, 60000},
    {"unsaved_200mb_x_lines", {RecoveryFile::fileName, "", "x\n", 100000000, ""}, 2000},
};

const Row* findRow(const QString& name)
{
    for (const Row& row : rows) {
        if (name == QLatin1String(row.name))
            return &row;
    }
    return nullptr;
}

double megabytes(qint64 bytes)
{
    return double(bytes) / mib;
}

// Dated an hour back and synced, as a file left from an earlier run: a
// gigabyte still to be written back would hold the page's first sync of the
// database behind it, which such a file does not.
bool leftFromEarlierRun(QFile& out)
{
    return out.flush()
        && out.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime)
        && ::fsync(out.handle()) == 0;
}

// Written in blocks of 1 MiB, so that the child's peak memory holds no copy.
bool writeHostileFile(const QString& path, const HostileFile& file)
{
    QFile out(path);
    const QByteArray unit(file.unit);
    qint64 left = file.repeats * unit.size();
    const QByteArray block = unit.isEmpty() ? QByteArray() : unit.repeated(int(mib / unit.size()));
    bool ok = out.open(QIODevice::WriteOnly) && out.write(file.prefix) == qint64(qstrlen(file.prefix));
    while (ok && left > 0) {
        const qint64 part = qMin(left, qint64(block.size()));
        ok = out.write(block.constData(), part) == part;
        left -= part;
    }
    ok = ok && out.write(file.suffix) == qint64(qstrlen(file.suffix)) && leftFromEarlierRun(out);
    if (!ok)
        std::printf("cannot write %s: %s\n", qPrintable(path), qPrintable(out.errorString()));
    return ok;
}

// The longest time the window's thread went without running its events:
// the longest gap between the firings of a timer due every 10 ms, less 10 ms.
class BlockWatch
{
public:
    BlockWatch()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(tickMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }

    void start()
    {
        m_clock.start();
        m_lastNs = 0;
        m_timer.start();
    }

    // The gap up to now counts too: a block just before the stop.
    void stop()
    {
        if (!m_timer.isActive())
            return;
        tick();
        m_timer.stop();
    }

    double longestBlockMs() const { return qMax(0.0, m_longestGapNs / 1e6 - tickMs); }

private:
    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        m_longestGapNs = qMax(m_longestGapNs, now - m_lastNs);
        m_lastNs = now;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastNs = 0;
    qint64 m_longestGapNs = 0;
};

// The first alert of the page to be shown: when, and its first line.
class AlertWatch : public QObject
{
public:
    AlertWatch(const QElapsedTimer& clock, std::function<void()> shown) : m_clock(clock), m_shown(std::move(shown)) {}

    bool seen() const { return m_ms >= 0; }
    double ms() const { return m_ms; }
    QString firstLine() const { return m_firstLine; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* box = event->type() == QEvent::Show && !seen() ? qobject_cast<OrvDialog*>(watched) : nullptr;
        if (box && qobject_cast<KeyTab*>(box->parent())) {
            m_ms = m_clock.nsecsElapsed() / 1e6;
            for (QLabel* label : box->findChildren<QLabel*>()) {
                if (label->wordWrap())
                    m_firstLine = label->text().section(QLatin1Char('\n'), 0, 0).left(80);
            }
            m_shown();
        }
        return false;
    }

private:
    const QElapsedTimer& m_clock;
    std::function<void()> m_shown;
    double m_ms = -1;
    QString m_firstLine;
};

// Runs the event loop until `done` holds or `clock` reached `untilMs`.
void runUntil(const QElapsedTimer& clock, qint64 untilMs, const std::function<bool()>& done)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done() || clock.elapsed() >= untilMs)
            loop.quit();
    });
    check.start(5);
    if (!done())
        loop.exec();
}

// Child: the page at start beside the row's file.
int childRow(const QString& name, const QString& folder)
{
    const Row* row = findRow(name);
    if (!row)
        return 1;
    const rlimit cap{childDataLimit, childDataLimit};
    setrlimit(RLIMIT_DATA, &cap);
    QLoggingCategory::setFilterRules(QStringLiteral("*=false"));
    // The working folder goes inside the parent's, which removes it
    // whatever becomes of this child.
    qputenv("TMPDIR", QFile::encodeName(folder));
    fusetta_test::TempWorkDir dir;
    if (!bench::databaseReady(dir))
        return 1;
    if (row->hostile() && !writeHostileFile(dir.filePath(QLatin1String(row->file.name)), row->file))
        return 1;

    QElapsedTimer clock;
    BlockWatch blocks;
    AlertWatch alert(clock, [&] { blocks.stop(); });
    qApp->installEventFilter(&alert);
    double windowMs = -1;
    clock.start();
    blocks.start();
    DialogFreeKeyTab page;
    KeyTabProbe probe(&page);
    page.show();
    QTimer::singleShot(0, &page, [&] { windowMs = clock.nsecsElapsed() / 1e6; });
    runUntil(clock, alertWaitMs, [&] {
        return windowMs >= 0 && (row->hostile() ? alert.seen() : clock.elapsed() >= windowMs + baselineMs);
    });
    blocks.stop();
    const qint64 settleFrom = clock.elapsed();
    runUntil(clock, settleLimitMs, [&] { return clock.elapsed() >= settleFrom + settleMs && !probe.moveRunning(); });

    if (row->hostile() && !alert.seen()) {
        std::printf("no alert within %d s; peak %.1f MB, longest block %.1f ms, window after %.1f ms\n",
                    alertWaitMs / 1000, bench::peakMegabytes(), blocks.longestBlockMs(), windowMs);
        return noAlertExit;
    }
    if (alert.seen())
        std::printf("first alert after %.1f ms: %s\n", alert.ms(), qPrintable(alert.firstLine()));
    bench::reportValue("peak_mb", bench::peakMegabytes());
    bench::reportValue("block_ms", blocks.longestBlockMs());
    bench::reportValue("window_ms", windowMs);
    bench::reportValue("alert_ms", alert.ms());
    return 0;
}

// Writes `count` lines, line i made by `format` into a buffer of 96 bytes,
// in blocks of 1 MiB, dated as a file left from an earlier run.
bool writeNumberedLines(const QString& path, int count, const std::function<int(char*, size_t, int)>& format)
{
    QFile out(path);
    bool ok = out.open(QIODevice::WriteOnly);
    QByteArray block;
    block.reserve(int(mib) + 128);
    char line[96];
    for (int i = 0; ok && i < count; ++i) {
        block.append(line, format(line, sizeof line, i));
        if (block.size() >= mib || i == count - 1) {
            ok = out.write(block) == block.size();
            block.clear();
        }
    }
    ok = ok && leftFromEarlierRun(out);
    if (!ok)
        std::printf("cannot write %s: %s\n", qPrintable(path), qPrintable(out.errorString()));
    return ok;
}

// A set-aside list of `count` distinct chips.
bool writeDistinctChips(const QString& path, int count)
{
    return writeNumberedLines(path, count, [](char* line, size_t size, int i) {
        return std::snprintf(line, size, "C%08X\r\n", unsigned(i));
    });
}

constexpr qint64 distinctChipLineBytes = 11; // "C%08X\r\n"
constexpr int removalWaitMs = 60000;
constexpr int afterRemovalMs = 500;

// Child: the page at start beside a list of `count` distinct chips, then
// "确定" on its alert.
int childDistinctChips(int count, const QString& folder)
{
    const rlimit cap{childDataLimit, childDataLimit};
    setrlimit(RLIMIT_DATA, &cap);
    QLoggingCategory::setFilterRules(QStringLiteral("*=false"));
    qputenv("TMPDIR", QFile::encodeName(folder));
    fusetta_test::TempWorkDir dir;
    const QString list = dir.filePath(QLatin1String(SetAsideList::fileName));
    if (!bench::databaseReady(dir) || !writeDistinctChips(list, count))
        return 1;

    QElapsedTimer clock;
    BlockWatch blocks;
    AlertWatch alert(clock, [&] { blocks.stop(); });
    qApp->installEventFilter(&alert);
    clock.start();
    blocks.start();
    DialogFreeKeyTab page;
    KeyTabProbe probe(&page);
    page.show();
    runUntil(clock, alertWaitMs, [&] { return alert.seen(); });
    blocks.stop();
    if (!alert.seen()) {
        std::printf("no alert within %d s; peak %.1f MB, longest block %.1f ms\n", alertWaitMs / 1000,
                    bench::peakMegabytes(), blocks.longestBlockMs());
        return noAlertExit;
    }
    std::printf("first alert after %.1f ms: %s\n", alert.ms(), qPrintable(alert.firstLine()));

    BlockWatch okBlocks;
    okBlocks.start();
    QElapsedTimer sinceOk;
    sinceOk.start();
    probe.acknowledgeAlerts();
    double removedMs = -1;
    runUntil(sinceOk, removalWaitMs, [&] {
        if (removedMs < 0 && !QFile::exists(list))
            removedMs = sinceOk.nsecsElapsed() / 1e6;
        return removedMs >= 0 && sinceOk.elapsed() >= removedMs + afterRemovalMs;
    });
    okBlocks.stop();
    if (removedMs < 0) {
        std::printf("the list still stands %d s after \"确定\"\n", removalWaitMs / 1000);
        return 1;
    }
    bench::reportValue("peak_mb", bench::peakMegabytes());
    bench::reportValue("block_ms", blocks.longestBlockMs());
    bench::reportValue("ok_block_ms", okBlocks.longestBlockMs());
    bench::reportValue("alert_ms", alert.ms());
    bench::reportValue("removed_ms", removedMs);
    return 0;
}

constexpr int logViewOpenMs = 1000; // the log view is watched this long once opened

// Child: the main window made beside a list of `count` distinct chips (none:
// the baseline), its log view opened once the alert shows.
int childWindowChips(int count, const QString& folder)
{
    const rlimit cap{childDataLimit, childDataLimit};
    setrlimit(RLIMIT_DATA, &cap);
    // The alert's chips go to the log, as they would for the operator.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    qputenv("TMPDIR", QFile::encodeName(folder));
    fusetta_test::TempWorkDir dir;
    if (!bench::databaseReady(dir)
        || (count > 0 && !writeDistinctChips(dir.filePath(QLatin1String(SetAsideList::fileName)), count)))
        return 1;

    QElapsedTimer clock;
    BlockWatch blocks;
    AlertWatch alert(clock, [] {});
    qApp->installEventFilter(&alert);
    clock.start();
    blocks.start();
    Fusetta window;
    window.show();
    runUntil(clock, alertWaitMs, [&] { return count > 0 ? alert.seen() : clock.elapsed() >= baselineMs; });
    if (count > 0 && !alert.seen()) {
        std::printf("no alert within %d s; peak %.1f MB, longest block %.1f ms\n", alertWaitMs / 1000,
                    bench::peakMegabytes(), blocks.longestBlockMs());
        return noAlertExit;
    }
    auto* log = window.findChild<OrvLogDialog*>();
    if (!log)
        return 1;
    log->show();
    const qint64 openedAt = clock.elapsed();
    runUntil(clock, openedAt + logViewOpenMs, [] { return false; });
    blocks.stop();
    const auto* view = log->findChild<QTextEdit*>();
    bench::reportValue("peak_mb", bench::peakMegabytes());
    bench::reportValue("block_ms", blocks.longestBlockMs());
    bench::reportValue("alert_ms", alert.ms());
    bench::reportValue("log_lines", view ? view->document()->blockCount() : -1);
    return 0;
}

// `count` good records of distinct values, each its chip's only one,
// formatted straight into the blocks.
bool writeGoodRecords(const QString& path, int count)
{
    return writeNumberedLines(path, count, [](char* line, size_t size, int i) {
        return std::snprintf(line, size, "%032X,sn,MOVE%08d,1700000000\r\n", unsigned(i), i);
    });
}

// Child: the page destroyed while its start-up move runs.
int childCloseDuringMove(const QString& folder)
{
    QLoggingCategory::setFilterRules(QStringLiteral("*=false"));
    qputenv("TMPDIR", QFile::encodeName(folder));
    fusetta_test::TempWorkDir dir;
    if (!bench::databaseReady(dir)
        || !writeGoodRecords(dir.filePath(QLatin1String(RecoveryFile::fileName)), movedRecords))
        return 1;
    auto slices = std::make_shared<std::atomic_int>(0);
    RecordMover::setCommitObserver([slices] { ++*slices; });

    QElapsedTimer clock;
    clock.start();
    auto page = std::make_unique<DialogFreeKeyTab>();
    KeyTabProbe probe(page.get());
    page->show();
    runUntil(clock, moveUnderWayMs, [&] { return *slices > 0; });
    if (*slices == 0 || !probe.moveRunning()) {
        std::printf("the move was not under way: %d slices committed, %s\n", slices->load(),
                    probe.moveRunning() ? "still running" : "ended");
        return 1;
    }
    std::printf("closed after %d committed slices of the move, %.1f s after the page was made\n", slices->load(),
                clock.elapsed() / 1000.0);
    QElapsedTimer closing;
    closing.start();
    page.reset();
    const double closeMs = closing.nsecsElapsed() / 1e6;
    RecordMover::setCommitObserver(nullptr);
    bench::reportValue("close_ms", closeMs);
    return 0;
}

struct RowResult
{
    const Row* row;
    bench::ChildRun run;
};

// The goals a row missed, for the table.
QStringList missedGoals(const RowResult& result, double memoryBoundMb)
{
    const bench::ChildRun& run = result.run;
    if (!run.ok()) {
        if (run.end.startsWith(QLatin1String("signal")))
            return {QStringLiteral("crash")};
        if (run.end.startsWith(QLatin1String("killed")))
            return {QStringLiteral("time-out")};
        return {run.end == QStringLiteral("exit %1").arg(noAlertExit) ? QStringLiteral("no alert")
                                                                       : QStringLiteral("child failed")};
    }
    QStringList missed;
    if (run.values.value(QStringLiteral("block_ms")) > blockGoalMs)
        missed << QStringLiteral("block");
    if (memoryBoundMb > 0 && run.values.value(QStringLiteral("peak_mb")) > memoryBoundMb)
        missed << QStringLiteral("memory");
    if (result.row->hostile() && run.values.value(QStringLiteral("alert_ms")) > result.row->alertGoalMs)
        missed << QStringLiteral("alert");
    return missed;
}

QString cell(const bench::ChildRun& run, const char* name)
{
    return run.ok() ? QString::number(run.values.value(QLatin1String(name)), 'f', 1) : QStringLiteral("-");
}

// The median time of the kit's alert with a 1 MiB word, as
// bench_message_dialogs measures it; negative when a run failed.
double alertWordMs()
{
    std::vector<double> times;
    for (int run = 0; run < alertWordRuns; ++run) {
        const bench::ChildRun child = bench::runProgram(QStringLiteral(MESSAGE_DIALOGS_BENCH),
                                                        {QStringLiteral("alert"), QStringLiteral("word")}, childLimitMs);
        if (!child.ok())
            return -1;
        times.push_back(child.values.value(QStringLiteral("ms")));
    }
    return bench::median(times);
}

// A load of rows beside damaged lines (file.name null: beside no file).
struct LoadRow
{
    const char* name;
    HostileFile file;
    int rows;
    bool randomValues; // random 32-hex values, or "LOAD" and the row's number
    bool close;        // the page destroyed while the load waits for its search
};

constexpr int loadedRows = 10000;
constexpr int loadWaitMs = 150000; // from the click; within the child's 180 s
constexpr int closeDuringReadAfterMs = 300;
constexpr double closeDuringReadGoalMs = 2000;
constexpr double loadShownGoalMs = 2000;

const LoadRow loadRows[] = {
    {"load_10000_beside_200mb_x_lines", {RecoveryFile::fileName, "", "x\n", 100000000, ""}, loadedRows, false, false},
    {"load_10000_beside_1gib_line", {RecoveryFile::fileName, "", "A", gib - 64, "\r\n"}, loadedRows, false, false},
};

constexpr int bigLoadValues = 1000000;
constexpr int closeDuringSearchAfterMs = 100;
constexpr double bigLoadShownAllowanceMs = 1000;       // beside one damaged line, over the anchor
constexpr double bigLoadMemoryAllowanceMb = 100;       // beside one damaged line, over the anchor
constexpr double bigLoadLargeDamageAllowanceMs = 5000; // beside 200 MB, over the load beside one line

// The anchor first, then the load beside one damaged line, beside 200 MB,
// and the close.
const LoadRow bigLoadRows[] = {
    {"load_1m_values_no_damage", {nullptr, "", "", 0, ""}, bigLoadValues, true, false},
    {"load_1m_values_beside_1_damaged_line", {RecoveryFile::fileName, "", "xyz", 1, "\r\n"}, bigLoadValues, true,
     false},
    {"load_1m_values_beside_200mb_x_lines", {RecoveryFile::fileName, "", "x\n", 100000000, ""}, bigLoadValues, true,
     false},
    {"close_during_1m_load_search", {RecoveryFile::fileName, "", "x\n", 100000000, ""}, bigLoadValues, true, true},
};

const LoadRow* findLoadRow(const QString& name)
{
    for (const LoadRow& row : loadRows) {
        if (name == QLatin1String(row.name))
            return &row;
    }
    for (const LoadRow& row : bigLoadRows) {
        if (name == QLatin1String(row.name))
            return &row;
    }
    return nullptr;
}

// Destroys the page, as closing the window does; reports the time that
// took, and `busy` (whether the file thread was at work) as `busyName`.
int reportClose(std::unique_ptr<DialogFreeKeyTab>* page, const char* busyName, bool busy)
{
    QElapsedTimer closing;
    closing.start();
    page->reset();
    bench::reportValue("close_ms", closing.nsecsElapsed() / 1e6);
    bench::reportValue(busyName, busy ? 1 : 0);
    return 0;
}

// A text data source of `count` rows of one value each.
bool writeDataSource(const QString& path, int count)
{
    QFile out(path);
    QByteArray text;
    for (int i = 0; i < count; ++i)
        text += "LOAD" + QByteArray::number(1000000 + i) + "\n";
    const bool ok = out.open(QIODevice::WriteOnly) && out.write(text) == text.size();
    if (!ok)
        std::printf("cannot write %s: %s\n", qPrintable(path), qPrintable(out.errorString()));
    return ok;
}

// A text data source of `count` random 32-hex values (splitmix64 of the
// row's number), in blocks of 1 MiB.
bool writeRandomValues(const QString& path, int count)
{
    const auto mixed = [](quint64 x) {
        x += 0x9E3779B97F4A7C15ULL;
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
        return x ^ (x >> 31);
    };
    return writeNumberedLines(path, count, [&mixed](char* line, size_t size, int i) {
        return std::snprintf(line, size, "%016llX%016llX\n", static_cast<unsigned long long>(mixed(2 * quint64(i))),
                             static_cast<unsigned long long>(mixed(2 * quint64(i) + 1)));
    });
}

// Child: a load through the open button once the page has read the file
// and shown its alert (and the file thread is idle); or, for a close row,
// the page destroyed while the load waits for its search.
int childLoad(const QString& name, const QString& folder)
{
    const LoadRow* row = findLoadRow(name);
    if (!row)
        return 1;
    const rlimit cap{childDataLimit, childDataLimit};
    setrlimit(RLIMIT_DATA, &cap);
    QLoggingCategory::setFilterRules(QStringLiteral("*=false"));
    qputenv("TMPDIR", QFile::encodeName(folder));
    fusetta_test::TempWorkDir dir;
    const QString source = dir.filePath(QStringLiteral("rows.txt"));
    const bool hostile = row->file.name != nullptr;
    if (!bench::databaseReady(dir)
        || (hostile && !writeHostileFile(dir.filePath(QLatin1String(row->file.name)), row->file))
        || !(row->randomValues ? writeRandomValues(source, row->rows) : writeDataSource(source, row->rows)))
        return 1;

    QElapsedTimer clock;
    clock.start();
    AlertWatch alert(clock, [] {});
    qApp->installEventFilter(&alert);
    auto page = std::make_unique<DialogFreeKeyTab>();
    KeyTabProbe probe(page.get());
    page->show();
    runUntil(clock, alertWaitMs, [&] {
        return (!hostile || alert.seen()) && probe.fileWorker()->pendingJobs() == 0 && clock.elapsed() >= settleMs;
    });
    if (hostile && !alert.seen()) {
        std::printf("no alert within %d s\n", alertWaitMs / 1000);
        return noAlertExit;
    }
    page->nextPath = source;
    BlockWatch blocks;
    QElapsedTimer loading;
    double shownMs = -1;
    const auto rowsShown = [&] {
        if (shownMs < 0 && !probe.pendingRows().isEmpty())
            shownMs = loading.nsecsElapsed() / 1e6;
        return shownMs >= 0;
    };
    bool clicked = false;
    blocks.start();
    QTimer::singleShot(0, page.get(), [&] {
        loading.start();
        probe.openButton()->click();
        clicked = true;
        if (!row->close)
            rowsShown();
    });
    const qint64 loadFrom = clock.elapsed();
    if (row->close) {
        runUntil(clock, loadFrom + loadWaitMs, [&] { return clicked; });
        const qint64 clickReturned = clock.elapsed();
        runUntil(clock, clickReturned + closeDuringSearchAfterMs, [] { return false; });
        const bool waiting = !probe.openButton()->isEnabled();
        std::printf("closed %.1f s after the click returned, %s\n", (clock.elapsed() - clickReturned) / 1000.0,
                    waiting ? "the load waiting for its search" : "the load done (its search had ended)");
        return reportClose(&page, "was_waiting", waiting);
    }
    runUntil(clock, loadFrom + loadWaitMs, [&] { return loading.isValid() && rowsShown(); });
    blocks.stop();
    if (shownMs < 0) {
        std::printf("no rows within %d s of the click; longest block %.1f ms\n", loadWaitMs / 1000,
                    blocks.longestBlockMs());
        return 1;
    }
    std::printf("%d rows shown (%s)\n", probe.pendingRows().size(), qPrintable(probe.count()));
    bench::reportValue("rows", probe.pendingRows().size());
    bench::reportValue("peak_mb", bench::peakMegabytes());
    bench::reportValue("block_ms", blocks.longestBlockMs());
    bench::reportValue("shown_ms", shownMs);
    return 0;
}

// Child: the page destroyed while the file thread reads a 1 GiB file that
// is not in the page cache.
int childCloseDuringRead(const QString& folder)
{
    QLoggingCategory::setFilterRules(QStringLiteral("*=false"));
    qputenv("TMPDIR", QFile::encodeName(folder));
    fusetta_test::TempWorkDir dir;
    const QString path = dir.filePath(QLatin1String(RecoveryFile::fileName));
    if (!bench::databaseReady(dir) || !writeHostileFile(path, {RecoveryFile::fileName, "", "A", gib - 64, "\r\n"}))
        return 1;
    {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            ::posix_fadvise(file.handle(), 0, 0, POSIX_FADV_DONTNEED);
    }
    QElapsedTimer clock;
    clock.start();
    auto page = std::make_unique<DialogFreeKeyTab>();
    KeyTabProbe probe(page.get());
    page->show();
    runUntil(clock, closeDuringReadAfterMs, [] { return false; });
    const bool reading = probe.fileWorker()->pendingJobs() > 0;
    std::printf("closed %.1f s after the page was made, %s\n", clock.elapsed() / 1000.0,
                reading ? "the file thread busy" : "the file thread idle (the read had ended)");
    return reportClose(&page, "was_reading", reading);
}

// Runs the load rows and the close during a read; adds their figures.
void runLoadRows(double baselineMb, bool baselineOk, bench::Figures* figures)
{
    std::printf("\n%-34s %9s %9s %9s %9s %9s %7s %-12s %s\n", "load row", "file MB", "peak MB", "bound MB",
                "block ms", "shown ms", "rows", "end", "missed goals");
    for (const LoadRow& row : loadRows) {
        std::fflush(stdout);
        bench::ChildRun run;
        {
            QTemporaryDir folder;
            run = bench::runChild({QStringLiteral("load"), QLatin1String(row.name), folder.path()}, childLimitMs);
        }
        const double fileMb = megabytes(row.file.bytes());
        const double boundMb = baselineOk ? memoryPerFileByte * fileMb + memoryAllowanceMb + baselineMb : 0;
        QStringList missed;
        if (!run.ok()) {
            missed << (run.end.startsWith(QLatin1String("killed")) ? QStringLiteral("time-out") : run.end);
        } else {
            if (run.values.value(QStringLiteral("rows")) != loadedRows)
                missed << QStringLiteral("rows");
            if (run.values.value(QStringLiteral("block_ms")) > blockGoalMs)
                missed << QStringLiteral("block");
            if (boundMb > 0 && run.values.value(QStringLiteral("peak_mb")) > boundMb)
                missed << QStringLiteral("memory");
            if (run.values.value(QStringLiteral("shown_ms")) > loadShownGoalMs)
                missed << QStringLiteral("rows late");
        }
        std::printf("%-34s %9.1f %9s %9s %9s %9s %7s %-12s %s\n", row.name, fileMb, qPrintable(cell(run, "peak_mb")),
                    boundMb > 0 ? qPrintable(QString::number(boundMb, 'f', 1)) : "-", qPrintable(cell(run, "block_ms")),
                    qPrintable(cell(run, "shown_ms")),
                    run.ok() ? qPrintable(QString::number(run.values.value(QStringLiteral("rows")))) : "-",
                    qPrintable(run.end), missed.isEmpty() ? "-" : qPrintable(missed.join(QStringLiteral(", "))));
        const QString prefix = QStringLiteral("hostile_%1_").arg(QLatin1String(row.name));
        if (!run.ok()) {
            figures->fail(QStringLiteral("hostile_%1").arg(QLatin1String(row.name)), run.failure);
            continue;
        }
        figures->add(prefix + QStringLiteral("longest_block"), run.values.value(QStringLiteral("block_ms")),
                     QStringLiteral("ms"), blockGoalMs, QStringLiteral("the goal: the window blocks at most 0.2 s"));
        if (boundMb > 0)
            figures->add(prefix + QStringLiteral("peak_memory"), run.values.value(QStringLiteral("peak_mb")),
                         QStringLiteral("MB"), boundMb,
                         QStringLiteral("the goal: 1.5 x the file's %1 MB + 64 MB + the baseline's %2 MB")
                             .arg(fileMb, 0, 'f', 1)
                             .arg(baselineMb, 0, 'f', 1));
        figures->add(prefix + QStringLiteral("to_rows_shown"), run.values.value(QStringLiteral("shown_ms")),
                     QStringLiteral("ms"), loadShownGoalMs,
                     QStringLiteral("the goal: the rows within the 2 s an operator action may take"));
    }
    std::printf("close_during_1gib_read:\n");
    std::fflush(stdout);
    bench::ChildRun close;
    {
        QTemporaryDir folder;
        close = bench::runChild({QStringLiteral("close_during_read"), folder.path()}, childLimitMs);
    }
    const double closeMs = close.values.value(QStringLiteral("close_ms"));
    std::printf("the page destroyed during a 1 GiB read: %s (goal <= %.0f ms, the file thread's %.0f ms)%s\n",
                close.ok() ? qPrintable(QStringLiteral("%1 ms").arg(closeMs, 0, 'f', 1)) : qPrintable(close.end),
                closeDuringReadGoalMs, closeGoalMs, close.ok() && closeMs > closeDuringReadGoalMs ? ", missed" : "");
    if (close.ok())
        figures->add(QStringLiteral("hostile_close_during_1gib_read"), closeMs, QStringLiteral("ms"),
                     closeDuringReadGoalMs, QStringLiteral("the goal: the window closes within 2 s"));
    else
        figures->fail(QStringLiteral("hostile_close_during_1gib_read"), close.failure);
}

// Runs the loads of 1,000,000 values and the close during their search;
// adds their figures, each load's against the load without damage.
void runBigLoadRows(bench::Figures* figures)
{
    std::vector<bench::ChildRun> runs;
    for (const LoadRow& row : bigLoadRows) {
        std::printf("%s:\n", row.name);
        std::fflush(stdout);
        QTemporaryDir folder;
        runs.push_back(
            bench::runChild({QStringLiteral("load"), QLatin1String(row.name), folder.path()}, childLimitMs));
    }
    const bench::ChildRun& anchor = runs.at(0);
    const bench::ChildRun& besideLine = runs.at(1);
    const auto value = [](const bench::ChildRun& run, const char* name) {
        return run.values.value(QLatin1String(name));
    };
    std::printf("\n%-38s %9s %9s %9s %9s %9s %9s %8s %-12s %s\n", "1m load row", "file MB", "peak MB", "bound MB",
                "block ms", "shown ms", "goal ms", "rows", "end", "missed goals");
    for (size_t i = 0; i < 3; ++i) {
        const LoadRow& row = bigLoadRows[i];
        const bench::ChildRun& run = runs.at(i);
        const QString figure = QStringLiteral("hostile_%1").arg(QLatin1String(row.name));
        const double fileMb = row.file.name ? megabytes(row.file.bytes()) : 0;
        // The bounds: none for the anchor; beside damage from the anchor (and
        // beside 200 MB from the load beside one damaged line).
        double boundMb = 0;
        double goalMs = 0;
        QString shownWhat;
        QString memoryWhat;
        if (i == 1 && anchor.ok()) {
            boundMb = value(anchor, "peak_mb") + bigLoadMemoryAllowanceMb;
            goalMs = value(anchor, "shown_ms") + bigLoadShownAllowanceMs;
            shownWhat = QStringLiteral("the goal: the load without damage's %1 ms + 1 s")
                            .arg(value(anchor, "shown_ms"), 0, 'f', 1);
            memoryWhat = QStringLiteral("the goal: the load without damage's %1 MB + 100 MB")
                             .arg(value(anchor, "peak_mb"), 0, 'f', 1);
        } else if (i == 2 && anchor.ok() && besideLine.ok()) {
            boundMb = value(anchor, "peak_mb") + memoryPerFileByte * fileMb + memoryAllowanceMb;
            goalMs = value(besideLine, "shown_ms") + bigLoadLargeDamageAllowanceMs;
            shownWhat = QStringLiteral("the goal: the load beside one damaged line's %1 ms + 5 s")
                            .arg(value(besideLine, "shown_ms"), 0, 'f', 1);
            memoryWhat = QStringLiteral("the goal: 1.5 x the file's %1 MB + 64 MB + the load without damage's %2 MB")
                             .arg(fileMb, 0, 'f', 1)
                             .arg(value(anchor, "peak_mb"), 0, 'f', 1);
        }
        QStringList missed;
        if (!run.ok()) {
            missed << (run.end.startsWith(QLatin1String("killed")) ? QStringLiteral("time-out") : run.end);
        } else {
            if (value(run, "rows") != bigLoadValues)
                missed << QStringLiteral("rows");
            if (boundMb > 0 && value(run, "peak_mb") > boundMb)
                missed << QStringLiteral("memory");
            if (goalMs > 0 && value(run, "shown_ms") > goalMs)
                missed << QStringLiteral("rows late");
            if (i > 0 && anchor.ok() && value(run, "block_ms") > value(anchor, "block_ms") + blockGoalMs)
                missed << QStringLiteral("block");
        }
        std::printf("%-38s %9.1f %9s %9s %9s %9s %9s %8s %-12s %s\n", row.name, fileMb,
                    qPrintable(cell(run, "peak_mb")),
                    boundMb > 0 ? qPrintable(QString::number(boundMb, 'f', 1)) : "-",
                    qPrintable(cell(run, "block_ms")), qPrintable(cell(run, "shown_ms")),
                    goalMs > 0 ? qPrintable(QString::number(goalMs, 'f', 1)) : "-",
                    run.ok() ? qPrintable(QString::number(value(run, "rows"), 'f', 0)) : "-", qPrintable(run.end),
                    missed.isEmpty() ? "-" : qPrintable(missed.join(QStringLiteral(", "))));
        if (!run.ok()) {
            figures->fail(figure, run.failure);
            continue;
        }
        if (i == 0)
            continue; // the anchor
        if (goalMs <= 0) {
            figures->fail(figure, QStringLiteral("its anchor failed"));
            continue;
        }
        figures->add(figure + QStringLiteral("_to_rows_shown"), value(run, "shown_ms"), QStringLiteral("ms"), goalMs,
                     shownWhat);
        figures->add(figure + QStringLiteral("_peak_memory"), value(run, "peak_mb"), QStringLiteral("MB"), boundMb,
                     memoryWhat);
        figures->add(figure + QStringLiteral("_longest_block"), value(run, "block_ms"), QStringLiteral("ms"),
                     value(anchor, "block_ms"),
                     QStringLiteral("the same load without damage; the rows are read on the window's thread"));
    }
    const bench::ChildRun& close = runs.at(3);
    const double closeMs = value(close, "close_ms");
    std::printf("the page destroyed while a load of 1,000,000 values waits for its search: %s%s (goal <= %.0f ms)%s\n",
                close.ok() ? qPrintable(QStringLiteral("%1 ms").arg(closeMs, 0, 'f', 1)) : qPrintable(close.end),
                close.ok() && value(close, "was_waiting") == 0 ? ", the search had ended" : "", closeGoalMs,
                close.ok() && closeMs > closeGoalMs ? ", missed" : "");
    if (!close.ok())
        figures->fail(QStringLiteral("hostile_close_during_1m_load_search"), close.failure);
    else if (value(close, "was_waiting") == 0)
        figures->fail(QStringLiteral("hostile_close_during_1m_load_search"),
                      QStringLiteral("the search had ended before the close"));
    else
        figures->add(QStringLiteral("hostile_close_during_1m_load_search"), closeMs, QStringLiteral("ms"),
                     closeGoalMs, QStringLiteral("the goal: the window closes within 0.5 s"));
}

} // namespace

// The figures of the main window beside a list of `chips` chips, against
// the window without a list.
void addWindowFigures(const bench::ChildRun& baseline, const bench::ChildRun& run, int chips, bench::Figures* figures)
{
    const double listMb = megabytes(chips * distinctChipLineBytes);
    const double baselineMb = baseline.values.value(QStringLiteral("peak_mb"));
    const double boundMb = memoryPerFileByte * listMb + memoryAllowanceMb + baselineMb;
    std::printf("\nthe main window beside %d chips, its log view opened: peak %s MB (bound %.1f), longest block %s ms, "
                "alert after %s ms, %s lines in the log view; without a list: peak %s MB (%s)\n",
                chips, qPrintable(cell(run, "peak_mb")), boundMb, qPrintable(cell(run, "block_ms")),
                qPrintable(cell(run, "alert_ms")), qPrintable(cell(run, "log_lines")),
                qPrintable(cell(baseline, "peak_mb")), qPrintable(baseline.end));
    const QString prefix = QStringLiteral("hostile_window_set_aside_%1m_chips_").arg(chips / 1000000);
    if (!run.ok()) {
        figures->fail(prefix + QStringLiteral("list"), run.failure);
        return;
    }
    figures->add(prefix + QStringLiteral("longest_block"), run.values.value(QStringLiteral("block_ms")),
                 QStringLiteral("ms"), blockGoalMs,
                 QStringLiteral("the goal: the window blocks at most 0.2 s, the log view opened included"));
    if (!baseline.ok()) {
        figures->fail(prefix + QStringLiteral("peak_memory"), QStringLiteral("the window baseline failed: no bound"));
        return;
    }
    figures->add(prefix + QStringLiteral("peak_memory"), run.values.value(QStringLiteral("peak_mb")),
                 QStringLiteral("MB"), boundMb,
                 QStringLiteral("the goal: 1.5 x the list's %1 MB + 64 MB + the window baseline's %2 MB")
                     .arg(listMb, 0, 'f', 1)
                     .arg(baselineMb, 0, 'f', 1));
}

int main(int argc, char** argv)
{
    bench::defaultToOffscreen();
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 3 && args.at(0) == QLatin1String("row"))
        return childRow(args.at(1), args.at(2));
    if (args.size() == 2 && args.at(0) == QLatin1String("close_during_move"))
        return childCloseDuringMove(args.at(1));
    if (args.size() == 3 && args.at(0) == QLatin1String("distinct_chips"))
        return childDistinctChips(args.at(1).toInt(), args.at(2));
    if (args.size() == 3 && args.at(0) == QLatin1String("window_chips"))
        return childWindowChips(args.at(1).toInt(), args.at(2));
    if (args.size() == 3 && args.at(0) == QLatin1String("load"))
        return childLoad(args.at(1), args.at(2));
    if (args.size() == 2 && args.at(0) == QLatin1String("close_during_read"))
        return childCloseDuringRead(args.at(1));

    QElapsedTimer total;
    total.start();
    std::vector<RowResult> results;
    for (const Row& row : rows) {
        std::printf("%s (%.1f MB):\n", row.name, megabytes(row.file.bytes()));
        std::fflush(stdout);
        QTemporaryDir folder; // holds the child's working folder and its file; removed after the row
        results.push_back({&row, bench::runChild({QStringLiteral("row"), QLatin1String(row.name), folder.path()},
                                                 childLimitMs)});
    }
    std::printf("  the kit's alert with a 1 MiB word:\n");
    const double wordMs = alertWordMs();
    std::printf("close_during_move (%d records waiting):\n", movedRecords);
    std::fflush(stdout);
    bench::ChildRun close;
    {
        QTemporaryDir folder;
        close = bench::runChild({QStringLiteral("close_during_move"), folder.path()}, childLimitMs);
    }

    struct ListRun {
        const char* name;
        int chips;
        bench::ChildRun run;
    };
    std::vector<ListRun> lists = {{"set_aside_4m_chips", 4000000, {}}, {"set_aside_16m_chips", 16000000, {}}};
    for (ListRun& list : lists) {
        std::printf("%s (%.1f MB):\n", list.name, megabytes(list.chips * distinctChipLineBytes));
        std::fflush(stdout);
        QTemporaryDir folder;
        list.run = bench::runChild({QStringLiteral("distinct_chips"), QString::number(list.chips), folder.path()},
                                   childLimitMs);
    }

    std::vector<ListRun> windows = {{"window_baseline", 0, {}}, {"window_set_aside_16m_chips", 16000000, {}}};
    for (ListRun& list : windows) {
        std::printf("%s (%.1f MB):\n", list.name, megabytes(list.chips * distinctChipLineBytes));
        std::fflush(stdout);
        QTemporaryDir folder;
        list.run = bench::runChild({QStringLiteral("window_chips"), QString::number(list.chips), folder.path()},
                                   childLimitMs);
    }

    const bench::ChildRun& baseline = results.front().run;
    const double baselineMb = baseline.values.value(QStringLiteral("peak_mb"));
    std::printf("\ngoals: no crash; longest block <= %.0f ms; peak <= %.1f x file + %.0f MB + the baseline's peak; "
                "alert within 60 s (1 GiB files) or 2 s\n",
                blockGoalMs, memoryPerFileByte, memoryAllowanceMb);
    std::printf("%-26s %9s %9s %9s %9s %9s %9s %9s %-12s %s\n", "row", "file MB", "peak MB", "bound MB", "block ms",
                "window ms", "alert ms", "goal ms", "end", "missed goals");
    bench::Figures figures;
    for (const RowResult& result : results) {
        const Row& row = *result.row;
        const bench::ChildRun& run = result.run;
        const double fileMb = megabytes(row.file.bytes());
        const double boundMb =
            row.hostile() && baseline.ok() ? memoryPerFileByte * fileMb + memoryAllowanceMb + baselineMb : 0;
        const QStringList missed = missedGoals(result, boundMb);
        std::printf("%-26s %9.1f %9s %9s %9s %9s %9s %9s %-12s %s\n", row.name, fileMb,
                    qPrintable(cell(run, "peak_mb")), boundMb > 0 ? qPrintable(QString::number(boundMb, 'f', 1)) : "-",
                    qPrintable(cell(run, "block_ms")), qPrintable(cell(run, "window_ms")),
                    row.hostile() ? qPrintable(cell(run, "alert_ms")) : "-",
                    row.hostile() ? qPrintable(QString::number(row.alertGoalMs)) : "-", qPrintable(run.end),
                    missed.isEmpty() ? "-" : qPrintable(missed.join(QStringLiteral(", "))));
        if (!run.ok()) {
            figures.fail(QStringLiteral("hostile_%1").arg(QLatin1String(row.name)), run.failure);
            continue;
        }
        const QString prefix = QStringLiteral("hostile_%1_").arg(QLatin1String(row.name));
        figures.add(prefix + QStringLiteral("longest_block"), run.values.value(QStringLiteral("block_ms")),
                    QStringLiteral("ms"), blockGoalMs, QStringLiteral("the goal: the window blocks at most 0.2 s"));
        if (!row.hostile())
            continue;
        if (boundMb > 0)
            figures.add(prefix + QStringLiteral("peak_memory"), run.values.value(QStringLiteral("peak_mb")),
                        QStringLiteral("MB"), boundMb,
                        QStringLiteral("the goal: 1.5 x the file's %1 MB + 64 MB + the baseline's %2 MB")
                            .arg(fileMb, 0, 'f', 1)
                            .arg(baselineMb, 0, 'f', 1));
        figures.add(prefix + QStringLiteral("to_alert"), run.values.value(QStringLiteral("alert_ms")),
                    QStringLiteral("ms"), row.alertGoalMs,
                    QStringLiteral("the goal: the alert within %1 s").arg(row.alertGoalMs / 1000));
    }
    std::printf("\n%-22s %9s %9s %9s %12s %12s %9s %12s %s\n", "list", "file MB", "peak MB", "bound MB",
                "start block", "确定 block", "alert ms", "rewrite ms", "end");
    for (const ListRun& list : lists) {
        const bench::ChildRun& run = list.run;
        const double fileMb = megabytes(list.chips * distinctChipLineBytes);
        const double boundMb = baseline.ok() ? memoryPerFileByte * fileMb + memoryAllowanceMb + baselineMb : 0;
        std::printf("%-22s %9.1f %9s %9.1f %12s %12s %9s %12s %s\n", list.name, fileMb, qPrintable(cell(run, "peak_mb")),
                    boundMb, qPrintable(cell(run, "block_ms")), qPrintable(cell(run, "ok_block_ms")),
                    qPrintable(cell(run, "alert_ms")), qPrintable(cell(run, "removed_ms")), qPrintable(run.end));
        const QString prefix = QStringLiteral("hostile_%1_").arg(QLatin1String(list.name));
        if (!run.ok()) {
            figures.fail(prefix + QStringLiteral("list"), run.failure);
            continue;
        }
        if (boundMb > 0)
            figures.add(prefix + QStringLiteral("peak_memory"), run.values.value(QStringLiteral("peak_mb")),
                        QStringLiteral("MB"), boundMb,
                        QStringLiteral("the goal: 1.5 x the list's %1 MB + 64 MB + the baseline's %2 MB")
                            .arg(fileMb, 0, 'f', 1)
                            .arg(baselineMb, 0, 'f', 1));
        figures.add(prefix + QStringLiteral("longest_block_at_start"), run.values.value(QStringLiteral("block_ms")),
                    QStringLiteral("ms"), blockGoalMs, QStringLiteral("the goal: the window blocks at most 0.2 s"));
        figures.add(prefix + QStringLiteral("longest_block_on_ok"), run.values.value(QStringLiteral("ok_block_ms")),
                    QStringLiteral("ms"), blockGoalMs, QStringLiteral("the goal: the window blocks at most 0.2 s"));
        figures.add(prefix + QStringLiteral("to_alert"), run.values.value(QStringLiteral("alert_ms")),
                    QStringLiteral("ms"), 2000, QStringLiteral("2 s, the goal of the alert for files under 1 GiB"));
        figures.add(prefix + QStringLiteral("rewrite_done"), run.values.value(QStringLiteral("removed_ms")),
                    QStringLiteral("ms"), 500, QStringLiteral("0.5 s, within which the rewrite must begin"));
    }
    addWindowFigures(windows.front().run, windows.back().run, windows.back().chips, &figures);
    std::printf("the kit's alert with a 1 MiB word: %s (goal <= %.0f ms)\n",
                wordMs < 0 ? "failed" : qPrintable(QStringLiteral("%1 ms").arg(wordMs, 0, 'f', 1)), alertWordGoalMs);
    if (wordMs < 0)
        figures.fail(QStringLiteral("hostile_alert_1mib_word"), QStringLiteral("bench_message_dialogs's child failed"));
    else
        figures.add(QStringLiteral("hostile_alert_1mib_word"), wordMs, QStringLiteral("ms"), alertWordGoalMs,
                    QStringLiteral("the goal: the kit's alert with a 1 MiB word shown and painted within 0.2 s"));
    const double closeMs = close.values.value(QStringLiteral("close_ms"));
    std::printf("the page destroyed while its move runs: %s (goal <= %.0f ms)%s\n",
                close.ok() ? qPrintable(QStringLiteral("%1 ms").arg(closeMs, 0, 'f', 1)) : qPrintable(close.end),
                closeGoalMs, close.ok() && closeMs > closeGoalMs ? ", missed" : "");
    if (close.ok())
        figures.add(QStringLiteral("hostile_close_during_move"), closeMs, QStringLiteral("ms"), closeGoalMs,
                    QStringLiteral("goal"));
    else
        figures.fail(QStringLiteral("hostile_close_during_move"), close.failure);
    runLoadRows(baselineMb, baseline.ok(), &figures);
    runBigLoadRows(&figures);
    if (!baseline.ok())
        figures.fail(QStringLiteral("memory bounds"), QStringLiteral("the baseline failed, so no row has a bound"));
    std::printf("the run took %.0f s\n\n", total.elapsed() / 1000.0);
    return figures.finish();
}
