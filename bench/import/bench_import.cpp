// Imports a 100,000-row text data source and a 100,000-row .xlsx (two used
// IDs, "sn" unique, "mac" not) against 1,000,000 burn records, as the ID
// burn page does: time and peak memory of each import. Every tenth row's
// "sn" stands in a burn record, so both outcomes of the look-up are timed.
// Anchors, run in the same process: the text import's look-ups made from C
// with one prepared statement, and python3-openpyxl (read_only) reading the
// same .xlsx.
// Usage: bench_import [rows] [records]
#include "bench_common.h"
#include "key_database.h"
#include "text_data_source.h"
#include "workbook/workbook_writer.h"
#include "workbook_data_source.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlQuery>

#include <sqlite3.h>

#include <cstdio>
#include <functional>

namespace {

QString serial(int row)
{
    return QStringLiteral("SN%1").arg(row, 8, 10, QLatin1Char('0'));
}

QString mac(int row)
{
    return QStringLiteral("00:11:%1").arg(row, 8, 16, QLatin1Char('0'));
}

bool burned(int row)
{
    return row % 10 == 0;
}

// The records hold a serial for each chip below (records + 1) / 2 (even
// record numbers); a row's serial stands among them when the row is burned
// and its chip is one of those.
int burnedRows(int rows, int records)
{
    const int withSerial = qMin(rows, (records + 1) / 2);
    return (withSerial + 9) / 10; // rows 0, 10, 20, ... below withSerial
}

// Burn records, "sn" and "mac" of a chip each: the rows' burned serials
// among filler records of other chips. Then "mac" as a used, not unique ID.
bool fillRecords(int records, int rows)
{
    const bool filled = bench::fillBurnRecords(records, [rows](int i) {
        const int chip = i / 2;
        const bool isSerial = i % 2 == 0;
        QString value;
        if (isSerial)
            value = chip < rows && burned(chip) ? serial(chip) : QStringLiteral("OLD%1").arg(chip);
        else
            value = mac(chip);
        return bench::BurnRow{QStringLiteral("%1").arg(chip, 32, 16, QLatin1Char('0')),
                              isSerial ? QStringLiteral("sn") : QStringLiteral("mac"), value,
                              quint32(1700000000 + chip)};
    });
    return filled && bench::withConnection(QStringLiteral("bench_setting"), [](QSqlDatabase& db) {
        return QSqlQuery(db).exec(QStringLiteral("INSERT INTO T_KEY_SETTING (key_name, key_type, is_unique, is_used) "
                                                 "VALUES ('mac', 1, 0, 1)"));
    });
}

bool writeText(const QString& path, int rows)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    for (int row = 0; row < rows; ++row)
        file.write((QStringLiteral(" %1 , %2\r\n").arg(serial(row), mac(row))).toLatin1());
    return file.error() == QFileDevice::NoError;
}

bool writeXlsx(const QString& path, int rows)
{
    WorkbookWriter writer(path);
    bool written = true;
    for (int row = 0; row < rows && written; ++row)
        written = writer.appendRow({serial(row), mac(row)});
    if (!written || !writer.save()) {
        std::printf("cannot write %s: %s\n", qPrintable(path), qPrintable(writer.errorString()));
        return false;
    }
    return true;
}

// What a measurement prints after its result: nothing when it is right.
QByteArray verdict(bool right, int expected)
{
    return right ? QByteArray() : QStringLiteral(" -- WRONG RESULT, expected %1").arg(expected).toLatin1();
}

double timeImport(const char* name, int rows, int records, const std::function<bool(QList<QStringList>*)>& import)
{
    const long before = bench::peakKiB();
    QList<QStringList> usable;
    QElapsedTimer timer;
    timer.start();
    const bool ok = import(&usable);
    const double seconds = timer.nsecsElapsed() / 1e9;
    const int expected = rows - burnedRows(rows, records);
    const bool right = ok && usable.size() == expected;
    std::printf("%-5s import: %7.3f s, %d usable rows%s, peak RSS %ld MiB (before %ld MiB)\n", name, seconds,
                usable.size(), verdict(right, expected).constData(),
                bench::peakKiB() / 1024, before / 1024);
    return right ? seconds : -1;
}

// The text import's look-ups from C: one statement prepared once, bound
// and stepped for every row's serial. A failed call or a count other than
// the burned rows' fails the anchor (-1).
double timeLookupsFromC(int rows, int records)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2("key_tool.db", &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::printf("look-ups from C: cannot open key_tool.db: %s\n", sqlite3_errmsg(db));
        sqlite3_close(db);
        return -1;
    }
    const auto failed = [db](const char* step) {
        std::printf("look-ups from C: %s failed: %s\n", step, sqlite3_errmsg(db));
        return -1.0;
    };
    QElapsedTimer timer;
    timer.start();
    sqlite3_stmt* statement = nullptr;
    double seconds = -1;
    int found = 0;
    if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
        seconds = failed("BEGIN");
    } else if (sqlite3_prepare_v2(db, "SELECT 1 FROM T_BURN_RECORD WHERE key_name = ? AND key_value = ? LIMIT 1",
                                  -1, &statement, nullptr)
               != SQLITE_OK) {
        seconds = failed("prepare");
    } else {
        int step = SQLITE_DONE;
        for (int row = 0; row < rows; ++row) {
            const QByteArray value = serial(row).toUtf8();
            sqlite3_bind_text(statement, 1, "sn", 2, SQLITE_STATIC);
            sqlite3_bind_text(statement, 2, value.constData(), value.size(), SQLITE_TRANSIENT);
            step = sqlite3_step(statement);
            if (step != SQLITE_ROW && step != SQLITE_DONE)
                break;
            found += step == SQLITE_ROW;
            sqlite3_reset(statement);
        }
        if (step != SQLITE_ROW && step != SQLITE_DONE)
            seconds = failed("step");
        else if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            seconds = failed("COMMIT");
        else
            seconds = timer.nsecsElapsed() / 1e9;
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    if (seconds < 0)
        return -1;
    const int expected = burnedRows(rows, records);
    std::printf("look-ups from C: %7.3f s, %d found%s\n", seconds, found,
                verdict(found == expected, expected).constData());
    return found == expected ? seconds : -1;
}

// python3-openpyxl in read_only mode reading every cell of the sheet; the
// time of the read alone, measured inside the interpreter.
double timeOpenpyxl(const QString& path, int rows)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys, time, openpyxl\n"
                                 "t = time.perf_counter()\n"
                                 "wb = openpyxl.load_workbook(sys.argv[1], read_only=True)\n"
                                 "n = sum(1 for row in wb.worksheets[0].iter_rows(values_only=True))\n"
                                 "print(time.perf_counter() - t, n)\n"),
                  path});
    if (!python.waitForFinished(600000) || python.exitCode() != 0) {
        std::printf("python3-openpyxl did not run: %s\n", python.readAllStandardError().constData());
        return -1;
    }
    const QList<QByteArray> fields = python.readAllStandardOutput().trimmed().split(' ');
    bool timed = false;
    bool counted = false;
    const double seconds = fields.value(0).toDouble(&timed);
    const int read = fields.value(1).toInt(&counted);
    const bool right = fields.size() == 2 && timed && counted && read == rows;
    std::printf("python3-openpyxl read_only: %7.3f s, %s rows%s\n", seconds, fields.value(1).constData(),
                verdict(right, rows).constData());
    return right ? seconds : -1;
}

// A figure when both times were measured; otherwise the failure.
void addFigure(bench::Figures& figures, const char* name, double ours, double anchor, const char* what)
{
    if (ours < 0 || anchor < 0)
        figures.fail(QString::fromLatin1(name), ours < 0 ? QStringLiteral("the import failed or gave the wrong rows")
                                                         : QStringLiteral("the anchor failed"));
    else
        figures.add(QString::fromLatin1(name), ours, QStringLiteral("s"), anchor, QString::fromLatin1(what));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    bool rowsRead = true;
    bool recordsRead = true;
    const int rows = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt(&rowsRead) : 100000;
    const int records = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt(&recordsRead) : 1000000;
    if (!rowsRead || !recordsRead || rows < 1 || records < 0) {
        std::printf("usage: bench_import [rows (1 or more)] [records (0 or more)]\n");
        return 2;
    }

    const fusetta_test::TempWorkDir dir;
    if (!bench::databaseReady(dir))
        return 1;
    QElapsedTimer timer;
    timer.start();
    if (!fillRecords(records, rows))
        return 1;
    std::printf("filled %d burn records in %.1f s\n", records, timer.elapsed() / 1000.0);
    timer.restart();
    if (!writeText(QStringLiteral("rows.txt"), rows) || !writeXlsx(QStringLiteral("rows.xlsx"), rows))
        return 1;
    std::printf("wrote %d rows as rows.txt and rows.xlsx in %.1f s\n", rows, timer.elapsed() / 1000.0);

    const QList<key_setting> used = KeyDatabase::getInstance().queryKeySettings(true);
    if (used.size() != 2) {
        std::printf("expected 2 used IDs, found %d\n", used.size());
        return 1;
    }
    // The anchor first: the import then does not gain from pages that the
    // anchor's reading left in the operating system's cache.
    const double lookups = timeLookupsFromC(rows, records);
    const double text = timeImport("text", rows, records, [&](QList<QStringList>* usable) {
        return readTextDataSource(QStringLiteral("rows.txt"), used, usable);
    });
    const double xlsx = timeImport("xlsx", rows, records, [&](QList<QStringList>* usable) {
        return readWorkbookDataSource(QStringLiteral("rows.xlsx"), used, usable);
    });
    const double openpyxl = timeOpenpyxl(QStringLiteral("rows.xlsx"), rows);
    bench::Figures figures;
    addFigure(figures, "import_text_100k", text, lookups, "the same look-ups from C, statement prepared once");
    addFigure(figures, "import_xlsx_100k", xlsx, openpyxl, "python3-openpyxl read_only reading the same file");
    return figures.finish();
}
