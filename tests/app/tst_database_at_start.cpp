// The program's start on a database that is missing, empty or held by
// another program. The database is opened once per process, so each case
// starts the program in a child process of its own (this test program run
// with "--start-in <folder>"), which reports what the start found.
#include "support/key_tab_probe.h"
#include "support/main_window_fixture.h"

#include "burn_record_store.h"
#include "database_error.h"

#include <key_tool_database.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

namespace {

const char* const startOption = "--start-in";

// A hang check, not a speed claim: 2 s for the held database in all, where
// one wait per statement would take far longer.
constexpr int startBoundMs = 5000;

// The child: the program's start in `folder`, then one line on standard
// output: "built=<ms> exposed=<0|1> usable=<0|1> class=<DatabaseError::Class>".
int startProgramIn(const char* folder, int argc, char** argv)
{
    QDir::setCurrent(QString::fromLocal8Bit(folder));
    QApplication app(argc, argv);
    QElapsedTimer clock;
    clock.start();
    auto window = std::make_unique<Fusetta>();
    const qint64 built = clock.elapsed();
    window->show();
    const bool exposed = QTest::qWaitForWindowExposed(window.get());
    const BurnRecordStore* store = KeyTabProbe(window->findChild<KeyTab*>()).recordStore();
    std::printf("built=%lld exposed=%d usable=%d class=%d\n", static_cast<long long>(built), exposed ? 1 : 0,
                store->isUsable() ? 1 : 0, static_cast<int>(store->unusableError().errorClass()));
    std::fflush(stdout);
    return 0;
}

// The files of the database: itself and SQLite's companions.
QStringList databaseFiles(const QDir& folder)
{
    return folder.entryList({QStringLiteral("key_tool.db*")}, QDir::Files, QDir::Name);
}

} // namespace

class TestDatabaseAtStart : public QObject
{
    Q_OBJECT

private slots:
    void start_data();
    void start();
};

void TestDatabaseAtStart::start_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<int>("errorClass");

    QTest::newRow("delivered file") << "delivered" << int(DatabaseError::None);
    QTest::newRow("no file") << "none" << int(DatabaseError::Missing);
    QTest::newRow("0-byte file") << "empty" << int(DatabaseError::NotADatabase);
    QTest::newRow("held exclusively, rollback journal") << "held" << int(DatabaseError::Busy);
}

void TestDatabaseAtStart::start()
{
    QFETCH(QString, state);
    QFETCH(int, errorClass);

    // GIVEN the working folder with the database in the row's state
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("key_tool.db"));
    if (state != "none") {
        QFile made(file);
        QVERIFY(made.open(QIODevice::WriteOnly));
    }
    QString error;
    if (state == "delivered" || state == "held")
        QVERIFY2(fusetta_test::createKeyToolDatabase(file, &error), qPrintable(error));
    {
        // Another program, which holds the file for the whole start; the
        // file has never been opened by the program, so it is in the
        // rollback journal mode, where the lock keeps readers out too.
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
        if (state == "held") {
            other.setDatabaseName(file);
            QVERIFY(other.open());
            QVERIFY(QSqlQuery(other).exec(QStringLiteral("BEGIN EXCLUSIVE")));
        }

        // WHEN the program starts there
        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(startOption), dir.path()});
        QVERIFY(program.waitForFinished(60000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        other.close();
        other = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("other"));

        // THEN the window was shown, and the database's state was told by its class
        const QString report = QString::fromLocal8Bit(program.readAllStandardOutput()).trimmed();
        const QRegularExpressionMatch found =
            QRegularExpression(QStringLiteral("built=(\\d+) exposed=(\\d) usable=(\\d) class=(\\d+)")).match(report);
        QVERIFY2(found.hasMatch(), qPrintable(report));
        QVERIFY2(found.captured(1).toInt() < startBoundMs, qPrintable(report));
        QCOMPARE(found.captured(2), QStringLiteral("1"));
        QCOMPARE(found.captured(3).toInt(), errorClass == int(DatabaseError::None) ? 1 : 0);
        QCOMPARE(found.captured(4).toInt(), errorClass);
    }

    // AND a missing or empty file was left as it was: no file made, none written
    const QDir folder(dir.path());
    if (state == "none")
        QCOMPARE(databaseFiles(folder), QStringList());
    if (state == "empty") {
        QCOMPARE(databaseFiles(folder), QStringList{"key_tool.db"});
        QCOMPARE(QFileInfo(file).size(), 0);
    }
    if (state == "delivered") { // the good file goes over to write-ahead logging
        QFile header(file);
        QVERIFY(header.open(QIODevice::ReadOnly));
        QCOMPARE(header.read(20).mid(18, 2), QByteArray("\x02\x02", 2));
    }
}

int main(int argc, char** argv)
{
    if (argc == 3 && qstrcmp(argv[1], startOption) == 0)
        return startProgramIn(argv[2], argc, argv);
    QApplication app(argc, argv);
    TestDatabaseAtStart test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_database_at_start.moc"
