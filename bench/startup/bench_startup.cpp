// Start-up of the real main window (Fusetta, offscreen) in a working
// directory whose key_tool.db holds many burn records, until the window is
// shown and its events are processed, against the same start-up with an
// empty database. Each start-up runs in a child process of its own.
// Prints its figure line last.
// Usage: bench_startup [record count, default 1000000]
#include "bench_common.h"
#include "fusetta.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLocale>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int runs = 5;

int childStartup(const QString& database)
{
    const fusetta_test::TempWorkDir dir;
    if (!bench::databaseReady(dir) || !bench::useDatabaseCopy(dir, database))
        return 1;
    QElapsedTimer timer;
    timer.start();
    Fusetta window;
    window.show();
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    bench::reportValue("ms", timer.nsecsElapsed() / 1e6);
    bench::reportValue("peak_mb", bench::peakMegabytes());
    return 0;
}

// Milliseconds of one start-up; a failed one is recorded in figures.
double startupMs(const QString& database, const char* what, bench::Figures& figures)
{
    const bench::ChildRun run = bench::runChild({QStringLiteral("startup"), database});
    if (!run.ok()) {
        figures.fail(QStringLiteral("start-up, %1").arg(QLatin1String(what)), run.failure);
        return -1;
    }
    std::printf("  %s: %.1f ms (peak %.1f MB)\n", what, run.values.value(QStringLiteral("ms")),
                run.values.value(QStringLiteral("peak_mb")));
    return run.values.value(QStringLiteral("ms"));
}

} // namespace

int main(int argc, char** argv)
{
    bench::defaultToOffscreen();
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.value(0) == QLatin1String("startup") && args.size() == 2)
        return childStartup(args.at(1));
    const int records = args.isEmpty() ? 1000000 : args.at(0).toInt();

    QTemporaryDir data;
    const QString largeDb = data.filePath(QStringLiteral("large.db"));
    const QString emptyDb = data.filePath(QStringLiteral("empty.db"));
    if (!bench::makeStandardDatabase(largeDb, records) || !bench::makeStandardDatabase(emptyDb, 0))
        return 1;
    std::printf("start-up to the shown main window, the two databases taking turns:\n");
    const QByteArray largeWhat = QStringLiteral("%1 records").arg(records).toLatin1();
    std::vector<double> large;
    std::vector<double> empty;
    bench::Figures figures;
    for (int run = 0; run < runs; ++run) {
        large.push_back(startupMs(largeDb, largeWhat.constData(), figures));
        empty.push_back(startupMs(emptyDb, "empty database", figures));
    }
    if (!figures.failed()) {
        figures.add(QStringLiteral("start-up at %1 records").arg(QLocale(QLocale::English).toString(records)),
                    bench::median(large), QStringLiteral("ms"), bench::median(empty),
                    QStringLiteral("the same start-up with an empty database; goal: ratio <= 1.5"));
    }
    std::printf("\n");
    return figures.finish();
}
