// How the program meets a database that is not as it should be: the class
// of each failure as the operator is told it, and the wait for a lock that
// another connection holds.
#include "database_error.h"
#include "database_wait.h"
#include "key_tool_connection.h"
#include "key_tool_database.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>

namespace {

// A hang check, not a speed claim: one budget of 2 s, never one per statement.
constexpr qint64 hangBoundMs = 4000;

// A named connection, removed again on destruction.
class Connection
{
public:
    explicit Connection(const QString &name)
        : m_name(name)
    {
        m_database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    }
    ~Connection()
    {
        m_database.close();
        m_database = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
    }
    QSqlDatabase &database() { return m_database; }

    // The program's way: openKeyToolDatabase.
    DatabaseError openAsProgram(const QString &path) { return openKeyToolDatabase(m_database, path); }
    // Another program's way: a plain connection that does not wait.
    bool openPlain(const QString &path)
    {
        m_database.setDatabaseName(path);
        m_database.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
        return m_database.open();
    }
    DatabaseError exec(const QString &sql)
    {
        QSqlQuery query(m_database);
        return query.exec(sql) ? DatabaseError() : DatabaseError::fromSqlError(query.lastError());
    }

private:
    QString m_name;
    QSqlDatabase m_database;
};

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Another program that holds the database's lock from its own thread and
// lets it go after `holdMs`.
class LockHolder : public QThread
{
public:
    LockHolder(const QString &path, int holdMs)
        : m_path(path)
        , m_holdMs(holdMs)
    {
    }
    bool waitUntilHeld() { return m_held.tryAcquire(1, 10000); }

protected:
    void run() override
    {
        Connection other(QStringLiteral("holder"));
        other.openPlain(m_path);
        other.exec(QStringLiteral("BEGIN EXCLUSIVE"));
        m_held.release();
        msleep(m_holdMs);
        other.exec(QStringLiteral("ROLLBACK"));
    }

private:
    QString m_path;
    int m_holdMs;
    QSemaphore m_held;
};

} // namespace

Q_DECLARE_METATYPE(DatabaseError::Class)

class TestDatabaseAccess : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void failureClass_data();
    void failureClass();
    void textsForTheOperator();
    void scopeSharesOneBudget();
    void budgetContinuesAcrossScopes();
    void lockFreedInTimeIsTaken();

private:
    QString databaseFile() const { return m_dir->filePath(QStringLiteral("key_tool.db")); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestDatabaseAccess::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QString error;
    QVERIFY2(fusetta_test::createKeyToolDatabase(databaseFile(), &error), qPrintable(error));
}

// Real failures of SQLite, met through Qt's driver as the program meets them.
void TestDatabaseAccess::failureClass_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<DatabaseError::Class>("expected");
    QTest::addColumn<int>("code");

    QTest::newRow("held by another program") << "held" << DatabaseError::Busy << 5;
    QTest::newRow("read-only") << "read-only" << DatabaseError::ReadOnly << 8;
    QTest::newRow("disk full") << "full" << DatabaseError::DiskFull << 13;
    QTest::newRow("missing file") << "missing" << DatabaseError::Missing << 0;
    QTest::newRow("empty file") << "empty" << DatabaseError::NotADatabase << 1;
    QTest::newRow("not a database") << "garbage" << DatabaseError::NotADatabase << 26;
    QTest::newRow("table missing") << "no table" << DatabaseError::NotADatabase << 1;
    QTest::newRow("other fault") << "syntax" << DatabaseError::Other << 1;
}

void TestDatabaseAccess::failureClass()
{
    QFETCH(QString, fault);
    QFETCH(DatabaseError::Class, expected);
    QFETCH(int, code);

    // GIVEN the database in the fault's state
    Connection other(QStringLiteral("other"));
    if (fault == "missing")
        QVERIFY(QFile::remove(databaseFile()));
    if (fault == "empty")
        QVERIFY(writeFile(databaseFile(), QByteArray()));
    if (fault == "garbage")
        QVERIFY(writeFile(databaseFile(), QByteArray(4096, 'x')));
    if (fault == "no table") {
        QVERIFY(other.openPlain(databaseFile()));
        QVERIFY(!other.exec(QStringLiteral("DROP TABLE T_BURN_RECORD")).isError());
    }
    if (fault == "held") {
        QVERIFY(other.openPlain(databaseFile()));
        QVERIFY(!other.exec(QStringLiteral("BEGIN EXCLUSIVE")).isError());
    }

    // WHEN the program opens it and, where it opens, writes to it
    Connection program(QStringLiteral("program"));
    DatabaseWaitScope wait;
    DatabaseError error;
    if (fault == "read-only") {
        program.database().setDatabaseName(databaseFile());
        program.database().setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        QVERIFY(program.database().open());
        error = program.exec(QStringLiteral("DELETE FROM T_BURN_RECORD"));
    } else {
        error = program.openAsProgram(databaseFile());
    }
    if (fault == "full") {
        QVERIFY(!error.isError());
        // No page more than the file has: as a disk with no room left.
        QVERIFY(!program.exec(QStringLiteral("PRAGMA max_page_count = 1")).isError());
        error = program.exec(QStringLiteral("INSERT INTO T_BURN_RECORD (chip_id, key_value) VALUES "
                                            "(hex(randomblob(3000)), hex(randomblob(3000)))"));
    }
    if (fault == "syntax") {
        QVERIFY(!error.isError());
        error = program.exec(QStringLiteral("SELEKT 1"));
    }

    // THEN its class, SQLite's code, and SQLite's own text for the log only
    QCOMPARE(error.errorClass(), expected);
    QCOMPARE(error.sqliteCode(), code);
    QVERIFY(!error.logText().isEmpty());
    QVERIFY(!error.alertText().contains(error.logText()));
    // A missing or empty file stays as it was: never made, never written.
    if (fault == "missing")
        QVERIFY(!QFileInfo::exists(databaseFile()));
    if (fault == "empty")
        QCOMPARE(QFileInfo(databaseFile()).size(), 0);
}

void TestDatabaseAccess::textsForTheOperator()
{
    const QList<DatabaseError> errors = {
        DatabaseError::fromSqliteCode(5, "database is locked"),
        DatabaseError::fromSqliteCode(8 | (1 << 8), "attempt to write a readonly database"), // an extended code
        DatabaseError::fromSqliteCode(13, "database or disk is full"),
        DatabaseError::missingFile(),
        DatabaseError::fromSqliteCode(26, "file is not a database"),
        DatabaseError::fromSqliteCode(10, "disk I/O error"),
    };
    QSet<QString> tips;
    for (const DatabaseError &error : errors) {
        // Short enough for the burn page's tip line with a few words more
        // (the read-only one names three files), in the program's
        // language, and one text per class.
        QVERIFY2(error.tipText().size() <= 28, qPrintable(error.tipText()));
        QVERIFY(!error.alertText().isEmpty());
        QVERIFY(!error.alertText().contains(QLatin1String("database")));
        tips.insert(error.tipText());
    }
    QCOMPARE(tips.size(), errors.size());
    QCOMPARE(errors.at(1).errorClass(), DatabaseError::ReadOnly);
    // The code of an unforeseen failure is shown, so that it can be looked up.
    QVERIFY(errors.last().tipText().contains(QLatin1String("10")));
    QVERIFY(errors.last().alertText().contains(QLatin1String("10")));
    QCOMPARE(DatabaseError().tipText(), QString());
}

// All statements of one operator action share its 2 s: the first waits,
// the later ones fail at once. Here the start-up on a file in the rollback
// journal mode that another program holds exclusively.
void TestDatabaseAccess::scopeSharesOneBudget()
{
    Connection other(QStringLiteral("other"));
    QVERIFY(other.openPlain(databaseFile()));
    QVERIFY(!other.exec(QStringLiteral("BEGIN EXCLUSIVE")).isError());

    QElapsedTimer clock;
    clock.start();
    DatabaseWaitScope startUp;
    Connection program(QStringLiteral("program"));
    QCOMPARE(program.openAsProgram(databaseFile()).errorClass(), DatabaseError::Busy);
    for (const char *sql : {"SELECT COUNT(*) FROM T_KEY_SETTING", "UPDATE T_KEY_SETTING SET is_used = 1"})
        QCOMPARE(program.exec(QLatin1String(sql)).errorClass(), DatabaseError::Busy);
    QVERIFY(startUp.budget().isSpent());
    QVERIFY2(clock.elapsed() < hangBoundMs, qPrintable(QString::number(clock.elapsed())));
}

// A burn's budget outlives its first scope: the commit gets what is left.
void TestDatabaseAccess::budgetContinuesAcrossScopes()
{
    Connection program(QStringLiteral("program"));
    QVERIFY(!program.openAsProgram(databaseFile()).isError());
    Connection other(QStringLiteral("other"));
    QVERIFY(other.openPlain(databaseFile()));
    QVERIFY(!other.exec(QStringLiteral("BEGIN IMMEDIATE")).isError());

    QElapsedTimer clock;
    clock.start();
    DatabaseWaitBudget burn;
    {
        DatabaseWaitScope start(burn);
        QCOMPARE(program.exec(QStringLiteral("BEGIN IMMEDIATE")).errorClass(), DatabaseError::Busy);
    }
    QVERIFY(burn.isSpent());
    {
        DatabaseWaitScope commit(burn);
        DatabaseWaitScope inner(burn); // entered twice, charged once
        QCOMPARE(program.exec(QStringLiteral("BEGIN IMMEDIATE")).errorClass(), DatabaseError::Busy);
    }
    QVERIFY2(clock.elapsed() < hangBoundMs, qPrintable(QString::number(clock.elapsed())));

    // A fresh action has its own 2 s again.
    burn.reset();
    QVERIFY(!burn.isSpent());
}

// Waiting is worth it: a lock freed within the budget is taken, in a scope
// and outside any.
void TestDatabaseAccess::lockFreedInTimeIsTaken()
{
    Connection program(QStringLiteral("program"));
    QVERIFY(!program.openAsProgram(databaseFile()).isError());
    for (bool scoped : {true, false}) {
        LockHolder holder(databaseFile(), 200);
        holder.start();
        QVERIFY(holder.waitUntilHeld());
        std::unique_ptr<DatabaseWaitScope> action(scoped ? new DatabaseWaitScope : nullptr);
        QCOMPARE(program.exec(QStringLiteral("UPDATE T_KEY_SETTING SET is_used = 1")).errorClass(),
                 DatabaseError::None);
        if (action)
            QVERIFY(action->budget().waitedMs() > 0);
        QVERIFY(holder.wait(10000));
    }
}

QTEST_GUILESS_MAIN(TestDatabaseAccess)
#include "tst_database_access.moc"
