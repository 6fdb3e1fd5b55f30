// A database that could not be written burns again, without a restart, once
// it can be: every connection on it (the burn's and the pages' one) is
// opened again on the next press, also where a killed program left its
// "-wal" and "-shm" read-only, and the "-wal" and "-shm" files that SQLite
// made while the file was read-only take the file's mode, also at the next
// start. The settings page opens them again itself before it saves, with
// no press of "烧写".
//
// Root writes any file whatever its mode: started as root, the test runs as
// the unprivileged user "nobody" (see main), as an operator would.
#include "key_database.h"
#include "key_tool_connection.h"
#include "orv_line_edit.h"
#include "record_mover.h"
#include "setting_tab.h"
#include "support/data_source_fixture.h"
#include "support/key_tab_probe.h"
#include "support/record_files.h"
#include "support/records_alerts.h"
#include "support/run_as_operator.h"
#include "temp_work_dir.h"

#include <QApplication>
#include <QSemaphore>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <cstring>
#include <memory>

#include <signal.h>
#include <unistd.h>

using namespace data_source_fixture;
using namespace chipfixture;

namespace {

const QString readOnlyTip = QStringLiteral("key_tool.db及-wal/-shm或文件夹只读，未烧写");

const QFile::Permissions readOnly = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
const QFile::Permissions writable = readOnly | QFile::WriteOwner;

// One statement on a connection of its own, opened as the program opens
// the file (never made when missing); closing it as the last connection on
// the file removes "-wal" and "-shm" when it may write.
bool runOnce(const QString& file, const char* sql)
{
    sqlite3* db = nullptr;
    bool ran = sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK
        && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ran;
}

// The argument that makes this program the one killed while it holds the
// database in write-ahead logging (see main).
const char* const dieHoldingDatabase = "--die-holding-database";
const QByteArray killedProgramValue = "SN9";

// Stores a record of `killedProgramValue` that stays in the "-wal" file and
// dies with the connection open, as a program killed mid-work: its "-wal"
// and "-shm" stay behind.
[[noreturn]] void dieHoldingDatabaseOpen(const char* file)
{
    sqlite3* db = nullptr;
    const QByteArray insert = "INSERT INTO T_BURN_RECORD (chip_id, key_name, key_value, burn_time) "
                              "VALUES ('KILLED', 'sn', '" + killedProgramValue + "', 0)";
    if (sqlite3_open_v2(file, &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK
        && sqlite3_exec(db, "PRAGMA wal_autocheckpoint=0", nullptr, nullptr, nullptr) == SQLITE_OK
        && sqlite3_exec(db, insert.constData(), nullptr, nullptr, nullptr) == SQLITE_OK)
        ::kill(::getpid(), SIGKILL);
    std::_Exit(1);
}

// Runs this program as one killed while it holds the database at `file`.
bool killProgramHoldingDatabase(const QString& file)
{
    QProcess killed;
    killed.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(dieHoldingDatabase), file});
    return killed.waitForFinished() && killed.exitStatus() == QProcess::CrashExit
        && QFileInfo(file + "-wal").size() > 0 && QFileInfo(file + "-shm").size() > 0;
}

} // namespace

class TestReadOnlyDatabase : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void burnsOnceWritable_data();
    void burnsOnceWritable();
    void movesAndBurnsOnceWritable();
    void replacedFileIsRefused();
    void settingsPageSavesOnceWritable_data();
    void settingsPageSavesOnceWritable();

private:
    QString databaseFile() const { return m_workDir->databaseFile(); }
    QStringList sideFiles() const { return {databaseFile() + "-wal", databaseFile() + "-shm"}; }
    std::unique_ptr<DialogFreeKeyTab> startPage();
    static void openPagesConnection();

    std::unique_ptr<fusetta_test::TempWorkDir> m_workDir;
};

void TestReadOnlyDatabase::initTestCase()
{
    m_workDir = std::make_unique<fusetta_test::TempWorkDir>();
    QVERIFY2(m_workDir->isValid(), qPrintable(m_workDir->errorString()));
    QFile probe(m_workDir->filePath("mode_probe"));
    QVERIFY(probe.open(QIODevice::WriteOnly));
    probe.close();
    QVERIFY(probe.setPermissions(readOnly));
    QVERIFY2(!QFileInfo(probe.fileName()).isWritable(), "file modes do not apply to this user");
}

// The database as the program leaves it: in write-ahead logging, and no
// connection of this process on it (as before a start).
void TestReadOnlyDatabase::init()
{
    QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), false).close();
    QVERIFY(m_workDir->resetDatabase());
    QVERIFY(runOnce(databaseFile(), "PRAGMA journal_mode=WAL"));
    for (const QString& file : sideFiles())
        QVERIFY(!QFile::exists(file));
}

void TestReadOnlyDatabase::cleanup()
{
    QFile::setPermissions(databaseFile(), writable);
    RecordMover::setConnectionObserver(nullptr);
    orvupg_exit();
    vchip::reset();
}

// Qt's default connection opened as KeyDatabase opens it at the start.
void TestReadOnlyDatabase::openPagesConnection()
{
    KeyDatabase& pages = KeyDatabase::getInstance(); // opened on first use
    if (!QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), false).isOpen())
        pages.reopen();
}

// The program's start: the pages' connection, the page, rows loaded and a
// chip ready.
std::unique_ptr<DialogFreeKeyTab> TestReadOnlyDatabase::startPage()
{
    openPagesConnection();
    auto page = std::make_unique<DialogFreeKeyTab>();
    page->nextPath = m_workDir->filePath("rows.txt");
    if (!writeFile(page->nextPath, "SN1\nSN2\n"))
        return nullptr;
    KeyTabProbe(page.get()).openButton()->click();
    page->checkDevice();
    return page;
}

void TestReadOnlyDatabase::burnsOnceWritable_data()
{
    QTest::addColumn<QString>("atStart");
    QTest::newRow("file read-only at start, made writable while running") << "read-only file";
    QTest::newRow("-wal and -shm left read-only by an earlier read-only start") << "files left";
    QTest::newRow("-wal and -shm of a killed program, all three read-only at start") << "killed program";
}

void TestReadOnlyDatabase::burnsOnceWritable()
{
    QFETCH(QString, atStart);
    auto chip = freshChip();

    // GIVEN the database's state at the program's start
    if (atStart == "killed program") {
        QVERIFY(killProgramHoldingDatabase(databaseFile()));
        for (const QString& file : sideFiles())
            QVERIFY(QFile::setPermissions(file, readOnly));
    }
    QVERIFY(QFile::setPermissions(databaseFile(), readOnly));
    if (atStart == "files left") {
        // A start on the read-only file: SQLite made the two files with its
        // mode and, unable to write, left them.
        QVERIFY(runOnce(databaseFile(), "SELECT count(*) FROM T_BURN_RECORD"));
        for (const QString& file : sideFiles()) {
            QVERIFY2(QFile::exists(file) && !QFileInfo(file).isWritable(), qPrintable(file));
            // The operator makes all three writable, as the tip tells
            // (the program would give its own files the file's mode).
            if (atStart == "killed program")
                QVERIFY(QFile::setPermissions(file, writable));
        }
        QVERIFY(QFile::setPermissions(databaseFile(), writable));
    }
    auto page = startPage();
    QVERIFY(page);
    KeyTabProbe probe(page.get());
    QVERIFY(probe.burnEnabled());
    chip->clearRecord();

    if (atStart == "read-only file" || atStart == "killed program") {
        // WHEN "烧写" is pressed while the file is read-only
        probe.burnButton()->click();
        QVERIFY(probe.waitForBurnEnd());

        // THEN nothing reaches the chip and the tip names what to fix
        QCOMPARE(probe.tip(), readOnlyTip);
        QVERIFY(chip->packets().isEmpty());
        QCOMPARE(probe.pendingRows().size(), 2);
        QVERIFY(probe.burnEnabled());
        // SQLite made the files beside it read-only, as the file was
        for (const QString& file : sideFiles()) {
            QVERIFY2(QFile::exists(file) && !QFileInfo(file).isWritable(), qPrintable(file));
            // The operator makes all three writable, as the tip tells
            // (the program would give its own files the file's mode).
            if (atStart == "killed program")
                QVERIFY(QFile::setPermissions(file, writable));
        }
        QVERIFY(QFile::setPermissions(databaseFile(), writable));
    }

    // WHEN "烧写" is pressed on the writable file
    probe.burnButton()->click();
    QVERIFY(probe.waitForBurnEnd());

    // THEN the chip is burned and its record stored
    QCOMPARE(probe.tip(), QStringLiteral("烧写成功，请拔出设备"));
    QCOMPARE(chip->savedValue("userid", "sn"), QByteArray("SN1"));
    QCOMPARE(KeyDatabase::getInstance().findBurnRecord("sn", "SN1").chip_id, chipIdText);
    if (atStart == "killed program") // nothing of the killed program was lost
        QCOMPARE(KeyDatabase::getInstance().findBurnRecord("sn", killedProgramValue).chip_id, QString("KILLED"));
    // AND the pages' connection writes again: a settings change goes in
    key_setting added;
    added.key_name = QStringLiteral("imei");
    QVERIFY(KeyDatabase::getInstance().insertKeySetting(added) > 0);
    // AND the files beside it keep no mode that would refuse the next start
    for (const QString& file : sideFiles())
        QVERIFY2(!QFile::exists(file) || QFileInfo(file).isWritable(), qPrintable(file));
}

// Records wait beside a database that a killed program left read-only with
// its "-wal" and "-shm": the start's move fails. Once all three can be
// written, a press moves them in (the move's connection shares no read-only
// map) and burns, without a restart.
void TestReadOnlyDatabase::movesAndBurnsOnceWritable()
{
    auto chip = freshChip();
    QVERIFY(killProgramHoldingDatabase(databaseFile()));
    QVERIFY(writeFile(record_files::unsavedFile(m_workDir->path()), "WAITING,sn,SN7,1700000000\n"));
    const QStringList allThree = sideFiles() << databaseFile();
    for (const QString& file : allThree)
        QVERIFY(QFile::setPermissions(file, readOnly));
    auto page = startPage();
    QVERIFY(page);
    KeyTabProbe probe(page.get());
    // No move runs once it failed: the press below starts the next one.
    QVERIFY(QTest::qWaitFor([&] { return probe.moveFailed() && !probe.moveRunning(); }, 10000));
    QCOMPARE(probe.tip(), QStringLiteral("key_tool.db及-wal/-shm或文件夹只读，请处理后再按烧写"));
    chip->clearRecord();

    // WHEN the three files are made writable and "烧写" is pressed
    for (const QString& file : allThree)
        QVERIFY(QFile::setPermissions(file, writable));
    probe.burnButton()->click();

    // THEN the records go in and the chip is burned
    QTRY_COMPARE_WITH_TIMEOUT(probe.tip(), QStringLiteral("烧写成功，请拔出设备"), 10000);
    QCOMPARE(chip->savedValue("userid", "sn"), QByteArray("SN1"));
    KeyDatabase& pages = KeyDatabase::getInstance();
    QCOMPARE(pages.findBurnRecord("sn", "SN7").chip_id, QStringLiteral("WAITING"));
    QCOMPARE(pages.findBurnRecord("sn", killedProgramValue).chip_id, QStringLiteral("KILLED"));
    QVERIFY(record_files::fileRecords(m_workDir->path()).isEmpty());
}

// The connection is opened again on the file that the start checked only:
// one put in its place meanwhile is refused, as a removed one is.
void TestReadOnlyDatabase::replacedFileIsRefused()
{
    auto chip = freshChip();
    QVERIFY(QFile::setPermissions(databaseFile(), readOnly));
    auto page = startPage();
    QVERIFY(page);
    KeyTabProbe probe(page.get());
    chip->clearRecord();
    probe.burnButton()->click();
    QVERIFY(probe.waitForBurnEnd());
    QCOMPARE(probe.tip(), readOnlyTip);

    // WHEN a writable copy takes the file's place and "烧写" is pressed
    const QString copy = m_workDir->filePath("copy.db");
    QVERIFY(QFile::copy(databaseFile(), copy));
    QVERIFY(QFile::setPermissions(copy, writable));
    QVERIFY(QFile::remove(databaseFile()) && QFile::rename(copy, databaseFile()));
    probe.burnButton()->click();
    QVERIFY(probe.waitForBurnEnd());

    // THEN the burn is refused before the chip
    QCOMPARE(probe.tip(), QStringLiteral("数据库文件不存在或无法打开，未烧写"));
    QVERIFY(chip->packets().isEmpty());
    QCOMPARE(probe.pendingRows().size(), 2);
}

void TestReadOnlyDatabase::settingsPageSavesOnceWritable_data()
{
    QTest::addColumn<bool>("burnPage");
    QTest::addColumn<QString>("open"); // what keeps the connections when the file is writable
    QTest::newRow("settings page alone") << false << "";
    QTest::newRow("with the burn page") << true << "";
    QTest::newRow("a statement open on the pages' connection") << true << "statement";
    QTest::newRow("records moving in") << true << "move";
}

// The case the operator met: a killed program's "-wal" and "-shm", all
// three read-only at start, the file made writable while the program runs.
// The next save on the settings page goes in, with no press of "烧写"; while
// something keeps the connections open, it is refused as busy and nothing
// is written.
void TestReadOnlyDatabase::settingsPageSavesOnceWritable()
{
    QFETCH(bool, burnPage);
    QFETCH(QString, open);

    // GIVEN the database as the killed program left it, all read-only
    QVERIFY(killProgramHoldingDatabase(databaseFile()));
    const QStringList allThree = sideFiles() << databaseFile();
    for (const QString& file : allThree)
        QVERIFY(QFile::setPermissions(file, readOnly));
    // AND with "move", records waiting beside it, their move held once its
    // connection is open
    std::atomic_bool moveHeld{false};
    QSemaphore moveMayGoOn;
    if (open == "move") {
        QVERIFY(writeFile(record_files::unsavedFile(m_workDir->path()), "WAITING,sn,SN7,1700000000\n"));
        RecordMover::setConnectionObserver([&](sqlite3*) {
            moveHeld = true;
            moveMayGoOn.acquire();
        });
    }
    openPagesConnection();
    SettingTab settings;
    std::unique_ptr<DialogFreeKeyTab> burn;
    if (burnPage)
        burn = std::make_unique<DialogFreeKeyTab>();
    const auto releaseMove = qScopeGuard([&] { moveMayGoOn.release(1000); }); // before the page waits for it
    KeyDatabase& pages = KeyDatabase::getInstance();
    const auto save = [&](const QString& name) {
        settings.onAddClicked();
        settings.findChild<OrvLineEdit*>()->setText(name);
        settings.onSaveClicked();
        const QStringList alerts = page_alerts::shown(&settings);
        page_alerts::closeAll(&settings);
        return alerts;
    };
    if (open == "move")
        QTRY_VERIFY(moveHeld);

    // WHEN an ID is saved while the file is read-only
    // THEN it is refused as read-only
    const QString readOnlyAlert = DatabaseError::fromSqliteCode(SQLITE_READONLY, QString()).alertText();
    QCOMPARE(save("imei"), QStringList{QStringLiteral("保存失败\n") + readOnlyAlert});

    // WHEN the file is made writable (the program gives the "-wal" and
    // "-shm" its mode) while something keeps the connections
    QVERIFY(QFile::setPermissions(databaseFile(), writable));
    std::unique_ptr<QSqlQuery> held;
    if (open == "statement") {
        // as an import's look-up: a statement stepped, not finished
        held = std::make_unique<QSqlQuery>(QSqlDatabase::database());
        QVERIFY(held->exec("SELECT key_name FROM T_KEY_SETTING") && held->next());
    }
    if (!open.isEmpty()) {
        // THEN the save is refused as busy and nothing is written
        const QString busyAlert = DatabaseError::fromSqliteCode(SQLITE_BUSY, QString()).alertText();
        QCOMPARE(save("imei"), QStringList{QStringLiteral("保存失败\n") + busyAlert});
        held.reset();
        QCOMPARE(pages.findKeySetting("imei").id, -1);
        // AND once the statement or the move has ended
        moveMayGoOn.release();
        if (burn)
            QTRY_VERIFY(!KeyTabProbe(burn.get()).moveRunning());
    }

    // THEN the next save goes in
    QVERIFY(save("imei").isEmpty());
    QVERIFY(pages.findKeySetting("imei").id > 0);
    QCOMPARE(pages.findBurnRecord("sn", killedProgramValue).chip_id, QStringLiteral("KILLED"));
}

// Started as root, the test drops to an unprivileged user before anything
// else runs; its files are in the temporary folder, which that user may write.
int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], dieHoldingDatabase) == 0)
        dieHoldingDatabaseOpen(argv[2]);
    if (!fusetta_test::runAsOperator())
        return 1;
    QApplication app(argc, argv);
    TestReadOnlyDatabase test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_read_only_database.moc"
