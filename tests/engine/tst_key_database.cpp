// KeyDatabase on a temporary working directory with its own copy of the
// delivered database (one per test function).
#include "key_database.h"
#include "key_database_time.h"
#include "sqlite_handle.h"
#include "temp_work_dir.h"

#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTimeZone>
#include <QtTest>

#include <limits>

#include <ctime>
#include <memory>

#include <sqlite3.h>

namespace {

const QString chipA = QStringLiteral("00000000000000000000000000000A1B");
const QString chipB = QStringLiteral("00000000000000000000000000000C2D");
const QString chipC = QStringLiteral("00000000000000000000000000000E5F");

// Builds a record for tests that compare what they stored with what they read back. The time
// defaults to now, and the id stays at the struct's default. Trimming the milliseconds matters:
// 12:00:00.750 is stored as 12:00:00, so an untrimmed time would differ from the burn_time read
// back in burnRecordRoundTrip and updateAndDeleteBurnRecord.
burn_record makeRecord(const QString &chip, const QString &name, const QString &value,
                       const QDateTime &time = QDateTime::currentDateTime())
{
    burn_record record;
    record.chip_id = chip;
    record.key_name = name;
    record.key_value = value;
    record.burn_time = time.addMSecs(-time.time().msec()); // the count holds whole seconds
    return record;
}

// Sets only the name, type and uniqueness. The id, is_used, is_default and key_value stay at the
// struct's defaults, which the tests rely on when they pass the result to insertKeySetting.
key_setting makeSetting(const QString &name, int type = 1, int unique = 1)
{
    key_setting setting;
    setting.key_name = name;
    setting.key_type = type;
    setting.is_unique = unique;
    return setting;
}

QStringList columnNames(const QString &table)
{
    QStringList names;
    QSqlQuery query(QStringLiteral("PRAGMA table_info(%1)").arg(table));
    while (query.next())
        names << query.value(1).toString();
    return names;
}

// Keeps the records' order, so comparing the result checks the listing order as well as its
// content.
QStringList valuesOf(const QList<burn_record> &records)
{
    QStringList values;
    for (const burn_record &record : records)
        values << record.key_value;
    return values;
}

// Reads the raw integer in burn_time, bypassing KeyDatabase's time conversion. It returns -1 when
// the statement fails or no row has that id, a value no stored count in these tests can take.
qint64 storedCount(int id)
{
    QSqlQuery query;
    query.prepare(QStringLiteral("SELECT burn_time FROM T_BURN_RECORD WHERE id = ?"));
    query.addBindValue(id);
    return query.exec() && query.next() ? query.value(0).toLongLong() : -1;
}

// qputenv alone does not change the C library's cached zone; tzset reloads it so local-time
// conversions made afterwards use the new zone.
void setTimeZone(const char *zone)
{
    qputenv("TZ", zone);
    tzset();
}

// Sets TZ for the life of the object, then puts the old value back.
class TimeZoneSwitch
{
public:
    // qgetenv gives a null array when TZ is unset, which the destructor uses to tell "unset" from
    // "set to empty".
    explicit TimeZoneSwitch(const char *zone)
        : m_old(qgetenv("TZ"))
    {
        setTimeZone(zone);
    }
    // Restores TZ on every way out of the scope, including an early return from a failed QCOMPARE.
    // An unset variable is unset again rather than set to an empty value.
    ~TimeZoneSwitch()
    {
        if (m_old.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", m_old);
        tzset();
    }

private:
    QByteArray m_old;
};

// Record i + 1 of the listing fixture: two chips burned at the same second,
// a later chip, and one with that same early second stored last (as records
// moved in from elsewhere are).
struct ListedFixture
{
    const char *chip;
    const char *name;
    const char *value;
    // Raw seconds since the epoch, written straight into burn_time by storeListedFixture.
    int count;
};
// Listed newest first with equal counts by id, all five read SN2 (3000, id 3), M2 (2000, id 4),
// then the three 1000s by id: SN1 (1), M1 (2), SN3 (5). The id order alone would put SN3
// elsewhere.
const ListedFixture listedFixture[] = {
    {"00000000000000000000000000000A1B", "sn", "SN1", 1000},
    {"00000000000000000000000000000A1B", "mac", "M1", 1000},
    {"00000000000000000000000000000C2D", "sn", "SN2", 3000},
    {"00000000000000000000000000000C2D", "mac", "M2", 2000},
    {"00000000000000000000000000000E5F", "sn", "SN3", 1000},
};

} // namespace

class TestKeyDatabase : public QObject
{
    Q_OBJECT

private slots:
    // The singleton is created once, after the work directory is valid and before any test
    // function runs. The first test therefore sees the file as that first open left it.
    void initTestCase()
    {
        m_workDir = std::make_unique<fusetta_test::TempWorkDir>();
        QVERIFY2(m_workDir->isValid(), qPrintable(m_workDir->errorString()));
        KeyDatabase::getInstance();
    }
    // Each test gets a fresh copy of the database, so ids start again at 1 and the expected
    // "Insert burn record: 1" messages hold. QTest runs the slots in declaration order, so
    // openedInWriteAheadLogMode runs first.
    void init()
    {
        // The first test looks at the file as the instance opened it.
        if (QTest::currentTestFunction() == QLatin1String("openedInWriteAheadLogMode"))
            return;
        QVERIFY2(m_workDir->resetDatabase(), qPrintable(m_workDir->errorString()));
    }
    // Destroys the work directory and everything in it after the last test.
    void cleanupTestCase() { m_workDir.reset(); }

    void openedInWriteAheadLogMode()
    {
        // THEN the file is in write-ahead-log mode and still an SQLite 3 file
        QSqlQuery mode;
        QVERIFY(mode.exec("PRAGMA journal_mode") && mode.next());
        QCOMPARE(mode.value(0).toString(), QStringLiteral("wal"));
        // Releases the statement so no read from this test stays active on the default connection
        // while the listing and the second connection run.
        mode.finish();
        QFile file(m_workDir->databaseFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Every SQLite 3 database file begins with this 16-byte header, null terminator included.
        QCOMPARE(file.read(16), QByteArray("SQLite format 3\0", 16));

        // AND a listing under way holds back no commit of another connection
        KeyDatabase &db = KeyDatabase::getInstance();
        // An ignored message that is never emitted fails the test, so each of these also checks
        // the id the insert was given.
        QTest::ignoreMessage(QtDebugMsg, "Insert burn record: 1");
        db.insertBurnRecord(makeRecord(chipA, "sn", "SN1"));
        QTest::ignoreMessage(QtDebugMsg, "Insert burn record: 2");
        db.insertBurnRecord(makeRecord(chipB, "sn", "SN2"));
        int listed = 0;
        bool committed = false;
        QString error;
        // Lists ids above 0 up to 2. Only the first row's callback acts: it opens a second
        // connection and inserts while the listing is still reading.
        QVERIFY(db.readBurnRecords({}, 0, 2, [&](const BurnRecordRow &) {
            if (listed++ > 0)
                return;
            QSqlDatabase writer = QSqlDatabase::addDatabase("QSQLITE", "writer");
            writer.setDatabaseName(m_workDir->databaseFile());
            writer.setConnectOptions("QSQLITE_BUSY_TIMEOUT=0"); // busy fails at once
            QSqlQuery insert(writer);
            // True only if the second connection opened and its insert committed with no busy
            // wait. That could not happen if the running listing held the database locked against
            // writers.
            committed = writer.open()
                && insert.exec("INSERT INTO T_BURN_RECORD (chip_id, key_name, key_value, burn_time) "
                               "VALUES ('C', 'sn', 'W', 1)");
            // Kept for the failure message, since insert and writer are gone once the lambda
            // returns.
            error = insert.lastError().text();
        }));
        // The connection's QSqlDatabase and query objects were locals of the lambda, so none is
        // alive when the name is removed.
        QSqlDatabase::removeDatabase("writer");
        QVERIFY2(committed, qPrintable(error));
        // Both rows were still listed. The new row got id 3, outside the range 0 to 2, so it was
        // not listed.
        QCOMPARE(listed, 2);
        // The row committed by the other connection is visible to the instance afterwards.
        QCOMPARE(db.lastBurnRecordId(), 3);
    }

    void deliveredDatabaseHoldsTablesAndDefaultId()
    {
        // The column names and their order must match exactly, since the settings are read by
        // column position (see readsSettingColumnsByPosition).
        QCOMPARE(columnNames("T_KEY_SETTING"),
                 QStringList({"id", "key_name", "key_type", "is_unique", "is_used", "is_default"}));
        QCOMPARE(columnNames("T_BURN_RECORD"),
                 QStringList({"id", "chip_id", "key_name", "key_value", "burn_time"}));

        const QList<key_setting> settings = KeyDatabase::getInstance().queryKeySettings(false);
        QCOMPARE(settings.size(), 1);
        const key_setting sn = settings.first();
        QCOMPARE(sn.key_name, QStringLiteral("sn"));
        QCOMPARE(sn.key_type, 1);
        QCOMPARE(sn.is_used, 1);
        QCOMPARE(sn.is_default, 1);
        QVERIFY(sn.key_value.isEmpty());
        // The argument true returns only settings with is_used set, as setKeySettingsUsed shows.
        // The delivered "sn" setting is used, so it is listed under both arguments.
        QCOMPARE(KeyDatabase::getInstance().queryKeySettings(true).size(), 1);
    }

    void readsSettingColumnsByPosition()
    {
        // GIVEN a row whose every column holds a different value
        QSqlQuery raw;
        // Every column gets a distinct value (40, 2, 3, 4, 5), so a field filled from the wrong
        // column shows up as a wrong number.
        QVERIFY(raw.exec("INSERT INTO T_KEY_SETTING (id, key_name, key_type, is_unique, is_used, is_default) "
                         "VALUES (40, 'mac', 2, 3, 4, 5)"));
        // THEN each lands in its own field
        const key_setting setting = KeyDatabase::getInstance().getKeySetting(40);
        QCOMPARE(setting.id, 40);
        QCOMPARE(setting.key_name, QStringLiteral("mac"));
        QCOMPARE(setting.key_type, 2);
        QCOMPARE(setting.is_unique, 3);
        QCOMPARE(setting.is_used, 4);
        QCOMPARE(setting.is_default, 5);
    }

    void burnRecordRoundTrip()
    {
        KeyDatabase &db = KeyDatabase::getInstance();
        const burn_record stored = makeRecord(chipA, "sn", "SN100");
        QTest::ignoreMessage(QtDebugMsg, "Insert burn record: 1");
        QCOMPARE(db.insertBurnRecord(stored), 1);
        QTest::ignoreMessage(QtDebugMsg, "Insert burn record: 2");
        QCOMPARE(db.insertBurnRecord(makeRecord(chipB, "sn", "SN200")), 2);

        // Both look-ups, by name and value and by chip and name, must return the same stored row.
        for (const burn_record &found : {db.findBurnRecord("sn", "SN100"), db.findBurnRecordByChip(chipA, "sn")}) {
            QCOMPARE(found.id, 1);
            QCOMPARE(found.chip_id, stored.chip_id);
            QCOMPARE(found.key_name, stored.key_name);
            QCOMPARE(found.key_value, stored.key_value);
            QCOMPARE(found.burn_time, stored.burn_time);
        }
    }

    void lookUpsWithoutMatchGiveNotFound_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        // The value must match exactly: a different value, a different letter case or the right
        // value under another key name is not found.
        QTest::newRow("other value") << "sn" << "SN999";
        QTest::newRow("other case") << "sn" << "sn100";
        QTest::newRow("other name") << "mac" << "SN100";
    }
    void lookUpsWithoutMatchGiveNotFound()
    {
        QFETCH(QString, name);
        QFETCH(QString, value);
        QTest::ignoreMessage(QtDebugMsg, "Insert burn record: 1");
        KeyDatabase::getInstance().insertBurnRecord(makeRecord(chipA, "sn", "SN100"));
        const burn_record found = KeyDatabase::getInstance().findBurnRecord(name, value);
        // A not-found result is recognised by id -1, empty texts and a null time.
        QCOMPARE(found.id, -1);
        QVERIFY(found.chip_id.isEmpty() && found.key_name.isEmpty() && found.key_value.isEmpty());
        QVERIFY(found.burn_time.isNull());
    }

    void updateAndDeleteBurnRecord()
    {
        KeyDatabase &db = KeyDatabase::getInstance();
        QTest::ignoreMessage(QtDebugMsg, "Insert burn record: 1");
        db.insertBurnRecord(makeRecord(chipA, "sn", "SN100"));

        // The record's id is only reported; chip ID and name select the row.
        burn_record changed = makeRecord(chipA, "sn", "SN101", QDateTime::currentDateTime().addDays(-1));
        // The id 77 matches no row. It only appears in the log below, while the update selects the
        // row by chip ID and key name.
        changed.id = 77;
        QTest::ignoreMessage(QtDebugMsg, "Update burn record: 77");
        // The return value is the number of rows changed: one row for chipA and "sn".
        QCOMPARE(db.updateBurnRecord(changed), 1);
        QCOMPARE(db.findBurnRecordByChip(chipA, "sn").key_value, QStringLiteral("SN101"));
        QCOMPARE(db.findBurnRecordByChip(chipA, "sn").burn_time, changed.burn_time);

        // makeRecord leaves the id at its default, which the log shows as -1. No row has chipB, so
        // nothing changes and the result is 0 rather than the -1 of a failure.
        QTest::ignoreMessage(QtDebugMsg, "Update burn record: -1");
        QCOMPARE(db.updateBurnRecord(makeRecord(chipB, "sn", "SN200")), 0);

        QTest::ignoreMessage(QtDebugMsg, "Delete burn record: 1");
        QCOMPARE(db.deleteBurnRecord(1), 1);
        QTest::ignoreMessage(QtDebugMsg, "Delete burn record: 1");
        // Deleting an id that no longer exists is not an error: it changes 0 rows.
        QCOMPARE(db.deleteBurnRecord(1), 0);
        QCOMPARE(db.findBurnRecord("sn", "SN101").id, -1);
    }

    void burnTimeIsUnsigned32BitCount_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::newRow("epoch") << qint64(0);
        // 0x7fffffff is the largest signed 32-bit value, and 0x80000000 would turn negative in a
        // signed 32-bit field. 0xffffffff is the top of the unsigned range.
        QTest::newRow("last signed second") << qint64(0x7fffffff);
        QTest::newRow("first second past signed") << qint64(0x80000000);
        QTest::newRow("last unsigned second") << qint64(0xffffffff);
    }
    void burnTimeIsUnsigned32BitCount()
    {
        QFETCH(qint64, seconds);
        const QDateTime local = QDateTime::fromSecsSinceEpoch(seconds, Qt::LocalTime);
        QTest::ignoreMessage(QtDebugMsg, "Insert burn record: 1");
        QCOMPARE(KeyDatabase::getInstance().insertBurnRecord(makeRecord(chipA, "sn", "SN1", local)), 1);
        // The stored count is the number of seconds since the epoch, whatever the local zone was
        // when it was written.
        QCOMPARE(storedCount(1), seconds);
        // QDateTime equality compares instants, so the read-back time must be the same moment as
        // the stored one.
        QCOMPARE(KeyDatabase::getInstance().findBurnRecord("sn", "SN1").burn_time, local);
    }

    void timesTheCountCannotHoldAreRefused_data()
    {
        QTest::addColumn<QDateTime>("time");
        // A null time, the second before the epoch and 2^32 seconds all lie outside 0 to
        // 0xffffffff.
        QTest::newRow("null") << QDateTime();
        QTest::newRow("before 1970") << QDateTime::fromSecsSinceEpoch(-1, Qt::UTC);
        QTest::newRow("after the count") << QDateTime::fromSecsSinceEpoch(qint64(0x100000000), Qt::UTC);
    }
    void timesTheCountCannotHoldAreRefused()
    {
        // Stored, such a time would read back as another one.
        QFETCH(QDateTime, time);
        burn_record record = makeRecord(chipA, "sn", "SN1");
        record.burn_time = time;
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Insert burn record failed: QSqlError\\(.*Burn time out of range"));
        QCOMPARE(KeyDatabase::getInstance().insertBurnRecord(record), -1);
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Update burn record failed: QSqlError\\(.*Burn time out of range"));
        // The update is refused with -1 too, rather than the 0 of an update that matched no row
        // (see updateAndDeleteBurnRecord).
        QCOMPARE(KeyDatabase::getInstance().updateBurnRecord(record), -1);
        // No refused record was stored.
        QCOMPARE(KeyDatabase::getInstance().queryBurnRecords(QString(), QString()).size(), 0);
    }

    void storedCountIsUtcAndReadsAsLocalTime()
    {
        const QByteArray oldZone = qgetenv("TZ");
        // The noon below is a local time, which is UTC while this zone is set.
        setTimeZone("UTC");
        const QDateTime noon(QDate(2024, 3, 1), QTime(12, 0, 0));
        QTest::ignoreMessage(QtDebugMsg, "Insert burn record: 1");
        KeyDatabase::getInstance().insertBurnRecord(makeRecord(chipA, "sn", "SN1", noon));
        QCOMPARE(KeyDatabase::getInstance().findBurnRecord("sn", "SN1").burn_time, noon);

        // The machine moves to UTC+8: the same instant reads 8 hours later.
        setTimeZone("Asia/Shanghai");
        const QDateTime read = KeyDatabase::getInstance().findBurnRecord("sn", "SN1").burn_time;
        // TZ is restored before the comparisons, because a failed QCOMPARE returns at once and
        // would leave the zone changed for the later tests.
        if (oldZone.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", oldZone);
        tzset();
        // The stored count is 2024-03-01 12:00 UTC. At UTC+8 that instant reads 20:00 on the same
        // date.
        QCOMPARE(read.time(), QTime(20, 0, 0));
        QCOMPARE(read.date(), noon.date());
    }

    void queryBurnRecords_data()
    {
        QTest::addColumn<QString>("keyName");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("values"); // newest first

        // By time the records are X%Y (+400), 50_50 (+300), SN100-MAC (+200) and SN100 (+100),
        // which is not their id order.
        QTest::newRow("no condition") << "" << "" << QStringList{"X%Y", "50_50", "SN100-MAC", "SN100"};
        QTest::newRow("name only") << "sn" << "" << QStringList{"X%Y", "SN100"};
        QTest::newRow("other ID's value not listed") << "sn" << "SN1" << QStringList{"SN100"};
        // "a1b" matches chipA's ID, which ends in "A1B", so the text is compared with the chip ID
        // without regard to case. Both of chipA's records are listed.
        QTest::newRow("lower case finds chip ID") << "" << "a1b" << QStringList{"50_50", "SN100"};
        QTest::newRow("name and chip ID") << "mac" << "A1B" << QStringList{"50_50"};
        QTest::newRow("percent lists the name's all") << "mac" << "%" << QStringList{"50_50", "SN100-MAC"};
        // "_" stands for any one character, so SN_00 matches SN100 and SN100-MAC but neither 50_50
        // nor X%Y.
        QTest::newRow("underscore any one char") << "" << "SN_00" << QStringList{"SN100-MAC", "SN100"};
        QTest::newRow("nothing matches") << "" << "ZZZ" << QStringList{};
        QTest::newRow("unknown name") << "imei" << "" << QStringList{};
        // The quotes are compared as plain text and select nothing, instead of changing the
        // condition.
        QTest::newRow("quote is only text") << "" << "' OR '1'='1" << QStringList{};
    }
    void queryBurnRecords()
    {
        QFETCH(QString, keyName);
        QFETCH(QString, text);
        QFETCH(QStringList, values);
        // GIVEN records of two IDs, stored out of time order
        KeyDatabase &db = KeyDatabase::getInstance();
        const QDateTime t0 = QDateTime::currentDateTime().addDays(-10);
        // Ids run from 1 to 4 here, but each message is matched by pattern so the checked data
        // does not hang on the exact id.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Insert burn record: \\d$"));
        db.insertBurnRecord(makeRecord(chipC, "sn", "X%Y", t0.addSecs(400)));
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Insert burn record: \\d$"));
        db.insertBurnRecord(makeRecord(chipA, "sn", "SN100", t0.addSecs(100)));
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Insert burn record: \\d$"));
        db.insertBurnRecord(makeRecord(chipA, "mac", "50_50", t0.addSecs(300)));
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Insert burn record: \\d$"));
        db.insertBurnRecord(makeRecord(chipB, "mac", "SN100-MAC", t0.addSecs(200)));

        const QList<burn_record> listed = db.queryBurnRecords(keyName, text);
        QCOMPARE(valuesOf(listed), values);
        // The listing must convert each time the same way findBurnRecord does.
        for (const burn_record &record : listed)
            QCOMPARE(record.burn_time, db.findBurnRecord(record.key_name, record.key_value).burn_time);
    }

    void readBurnRecords_data()
    {
        QTest::addColumn<QString>("keyName");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("afterId");
        QTest::addColumn<int>("upToId");
        QTest::addColumn<QStringList>("values"); // newest first, equal times by id

        // The lowest int as afterId excludes no id at the bottom of the range.
        const int first = std::numeric_limits<int>::min();
        QTest::newRow("every id") << "" << "" << first << 5 << QStringList{"SN2", "M2", "SN1", "M1", "SN3"};
        // Ids above 2 up to 5 are 3, 4 and 5, giving SN2 (3000), M2 (2000) and SN3 (1000).
        QTest::newRow("only newer ids") << "" << "" << 2 << 5 << QStringList{"SN2", "M2", "SN3"};
        // Ids 1 to 3 give SN2 (3000), then SN1 and M1 at 1000, in id order.
        QTest::newRow("only up to an id") << "" << "" << 0 << 3 << QStringList{"SN2", "SN1", "M1"};
        // Only ids 3 and 5 have the name "sn" in the range 2 to 5, giving SN2 before SN3.
        QTest::newRow("name in a range") << "sn" << "" << 1 << 5 << QStringList{"SN2", "SN3"};
        QTest::newRow("name and text") << "sn" << "3" << 0 << 5 << QStringList{"SN3"};
        // afterId is exclusive and upToId inclusive, so 5 to 5 selects nothing.
        QTest::newRow("empty range") << "" << "" << 5 << 5 << QStringList{};
    }
    void readBurnRecords()
    {
        QFETCH(QString, keyName);
        QFETCH(QString, text);
        QFETCH(int, afterId);
        QFETCH(int, upToId);
        QFETCH(QStringList, values);
        KeyDatabase &db = KeyDatabase::getInstance();
        // Returns 0 when the table is empty, unlike the -1 it returns when the statement fails
        // (see missingTablesFailEveryStatement).
        QCOMPARE(db.lastBurnRecordId(), 0);
        storeListedFixture();
        QCOMPARE(db.lastBurnRecordId(), 5);

        QStringList listed;
        QVERIFY(db.readBurnRecords({keyName, text}, afterId, upToId, [&](const BurnRecordRow &row) {
            // On the freshly reset database the fixture's rows got ids 1 to 5 in array order, so
            // the id locates the stored row.
            const ListedFixture &stored = listedFixture[row.id - 1];
            QCOMPARE(row.chipId.toString(), QString::fromLatin1(stored.chip));
            QCOMPARE(row.keyName.toString(), QString::fromLatin1(stored.name));
            // A listed row carries the raw stored count, not a converted time.
            QCOMPARE(row.burnTime, quint32(stored.count));
            listed << row.keyValue.toString();
        }));
        QCOMPARE(listed, values);
    }

    void listingReadsNullAsEmpty()
    {
        // GIVEN a row whose texts are NULL, and one beyond ASCII
        QSqlQuery raw;
        // The first row has NULL texts. The second, with a larger count, is listed first.
        QVERIFY(raw.exec("INSERT INTO T_BURN_RECORD (chip_id, key_name, key_value, burn_time) VALUES (NULL, NULL, NULL, 0)"));
        QVERIFY(raw.exec("INSERT INTO T_BURN_RECORD (chip_id, key_name, key_value, burn_time) VALUES ('芯片', '序列号', '值é', 5)"));
        QStringList listed;
        QVERIFY(KeyDatabase::getInstance().readBurnRecords({}, 0, 2, [&](const BurnRecordRow &row) {
            listed << QStringLiteral("%1|%2|%3|%4").arg(row.chipId.toString(), row.keyName.toString(),
                                                       row.keyValue.toString()).arg(row.burnTime);
        }));
        // NULL reads as an empty string, and text beyond ASCII comes back unchanged.
        QCOMPARE(listed, QStringList({"芯片|序列号|值é|5", "|||0"}));
    }

    void equalTimesListByStoringOrder()
    {
        storeListedFixture();
        // queryBurnRecords orders equal times by id, the same way readBurnRecords does for "every
        // id".
        QCOMPARE(valuesOf(KeyDatabase::getInstance().queryBurnRecords(QString(), QString())),
                 QStringList({"SN2", "M2", "SN1", "M1", "SN3"}));
    }

    void localTimeConverterFollowsTransitions_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::newRow("summer time, on the hour") << QByteArray("Europe/Berlin");
        QTest::newRow("half an hour, off the hour") << QByteArray("Australia/Lord_Howe");
        QTest::newRow("no transitions") << QByteArray("UTC");
    }
    void localTimeConverterFollowsTransitions()
    {
        QFETCH(QByteArray, zone);
        // Skips the row when the system has no data for the zone, rather than testing against some
        // other zone.
        if (!QTimeZone::isTimeZoneIdAvailable(zone))
            QSKIP("no time zone data");
        // The object restores TZ whenever the function returns, including through QFAIL or a
        // failed QCOMPARE.
        const TimeZoneSwitch inZone(zone.constData());
        // The two transitions of 2023, or two plain days without any
        QList<qint64> moments;
        const QTimeZone rules(zone);
        QDateTime from(QDate(2023, 1, 1), QTime(0, 0), Qt::UTC);
        for (int i = 0; i < 2; ++i) {
            const QTimeZone::OffsetData next = rules.nextTransition(from);
            // Without a transition in 2023, as in UTC, the next moment is 100 days later:
            // 2023-04-11, then 2023-07-20, both at 00:00 UTC.
            from = next.atUtc.isValid() && next.atUtc.date().year() == 2023 ? next.atUtc : from.addDays(100);
            moments << from.toSecsSinceEpoch();
        }

        // Every second of the two hours before and after each, asked in a
        // scattered order, reads as QDateTime's local time reads it
        const QString format = QStringLiteral("yyyy-MM-dd hh:mm:ss");
        // A single converter is used for every second asked below. The scattered order checks that
        // its answers do not depend on the order of the questions.
        burn_time_count::LocalTimeConverter converter;
        const qint64 span = 4 * 3600;
        for (qint64 moment : moments) {
            for (qint64 i = 0; i < span; ++i) {
                // 7919 shares no factor with span (14400 = 2^6 · 3^2 · 5^2), so i * 7919 % span
                // takes each value from 0 to 14399 exactly once. Every second from moment − 7200
                // to moment + 7199 is visited, out of order.
                const qint64 second = moment - span / 2 + (i * 7919) % span;
                const QDateTime local = QDateTime::fromSecsSinceEpoch(second, Qt::LocalTime);
                // QFAIL reports the second and both texts, which a plain QCOMPARE of the texts
                // would not tie together.
                if (converter.text(second) != local.toString(format))
                    QFAIL(qPrintable(QStringLiteral("%1: %2 for %3").arg(second).arg(converter.text(second),
                                                                           local.toString(format))));
                QCOMPARE(converter.offsetAt(second), local.offsetFromUtc());
            }
        }
        // The two ends of the stored count, the epoch and 0xffffffff, must also convert the same
        // way QDateTime converts them.
        for (qint64 second : {qint64(0), qint64(0xffffffff)})
            QCOMPARE(converter.text(second), QDateTime::fromSecsSinceEpoch(second, Qt::LocalTime).toString(format));
    }

    void keySettingInsertFindUpdate()
    {
        KeyDatabase &db = KeyDatabase::getInstance();
        key_setting mac = makeSetting("mac", 2, 0);
        mac.is_used = 1;     // neither is written on insert:
        mac.is_default = 1;  // the table's defaults apply
        mac.key_value = "ignored";
        QTest::ignoreMessage(QtDebugMsg, "Insert key setting: 2");
        // The delivered "sn" setting holds id 1, so the new one gets id 2.
        QCOMPARE(db.insertKeySetting(mac), 2);

        const key_setting found = db.findKeySetting("mac");
        QCOMPARE(found.id, 2);
        QCOMPARE(found.key_type, 2);
        QCOMPARE(found.is_unique, 0);
        QCOMPARE(found.is_used, 0);
        QCOMPARE(found.is_default, 0);
        QVERIFY(found.key_value.isEmpty());
        QCOMPARE(db.findKeySetting("MAC").id, -1); // exact comparison

        key_setting renamed = makeSetting("wifi_mac", 1, 1);
        renamed.id = 2;
        QTest::ignoreMessage(QtDebugMsg, "Update key setting: 2");
        // The update selects its row by id, and every other field, the name included, is written.
        QCOMPARE(db.updateKeySetting(renamed), 1);
        QCOMPARE(db.getKeySetting(2).key_name, QStringLiteral("wifi_mac"));
        QCOMPARE(db.findKeySetting("mac").id, -1);

        renamed.id = 99;
        QTest::ignoreMessage(QtDebugMsg, "Update key setting: 99");
        // No row has id 99, so 0 rows change rather than a failure.
        QCOMPARE(db.updateKeySetting(renamed), 0);

        const key_setting missing = db.getKeySetting(99);
        // A setting that is not found has id -1, and its other fields carry these values.
        QCOMPARE(missing.id, -1);
        QCOMPARE(missing.key_type, 1);
        QCOMPARE(missing.is_unique, 1);
        QCOMPARE(missing.is_used, 0);
        QCOMPARE(missing.is_default, 0);
    }

    void deletingKeepsTheDefaultSetting()
    {
        KeyDatabase &db = KeyDatabase::getInstance();
        QTest::ignoreMessage(QtDebugMsg, "Insert key setting: 2");
        db.insertKeySetting(makeSetting("mac"));
        QTest::ignoreMessage(QtDebugMsg, "Insert key setting: 3");
        db.insertKeySetting(makeSetting("hdcp", 2));
        QTest::ignoreMessage(QtDebugMsg, "Insert burn record: 1");
        db.insertBurnRecord(makeRecord(chipA, "mac", "M1"));

        QTest::ignoreMessage(QtDebugMsg, "Delete key setting: \"1, 2, 3, 99\"");
        // Only ids 2 and 3 are deleted. The default setting with id 1 is kept and id 99 does not
        // exist, so the count is 2. The log message joins the ids as they were given.
        QCOMPARE(db.deleteKeySettings({1, 2, 3, 99}), 2);

        const QList<key_setting> left = db.queryKeySettings(false);
        QCOMPARE(left.size(), 1);
        QCOMPARE(left.first().key_name, QStringLiteral("sn"));
        QCOMPARE(db.findBurnRecord("mac", "M1").id, 1); // records stay
    }

    void setKeySettingsUsed()
    {
        KeyDatabase &db = KeyDatabase::getInstance();
        QTest::ignoreMessage(QtDebugMsg, "Insert key setting: 2");
        db.insertKeySetting(makeSetting("mac"));
        QTest::ignoreMessage(QtDebugMsg, "Insert key setting: 3");
        db.insertKeySetting(makeSetting("hdcp"));

        // The order of the ids does not matter.
        QVERIFY(db.setKeySettingsUsed({3, 2}, true));
        QVERIFY(db.setKeySettingsUsed({1}, false)); // the default setting too
        QVERIFY(db.setKeySettingsUsed({50, 51}, true)); // no rows: still ran

        QList<int> usedIds;
        for (const key_setting &setting : db.queryKeySettings(true))
            usedIds << setting.id;
        // Settings 2 and 3 were marked used and setting 1 unmarked, so only 2 and 3 are listed as
        // used, in id order. The list of all settings still holds three.
        QCOMPARE(usedIds, QList<int>({2, 3}));
        QCOMPARE(db.queryKeySettings(false).size(), 3);
    }

    void missingTablesFailEveryStatement()
    {
        // GIVEN a database without its tables
        QSqlQuery raw;
        QVERIFY(raw.exec("DROP TABLE T_BURN_RECORD"));
        QVERIFY(raw.exec("DROP TABLE T_KEY_SETTING"));
        KeyDatabase &db = KeyDatabase::getInstance();

        // THEN empty id lists run no statement at all
        QCOMPARE(db.deleteKeySettings({}), 0);
        // An empty id list runs nothing: deleteKeySettings reports 0 rows and setKeySettingsUsed
        // reports false.
        QCOMPARE(db.setKeySettingsUsed({}, true), false);

        // AND every write fails with its message and the query's error
        const QString noTable = "QSqlError\\(\"1\", \"[^\"]+\", \"no such table: %1\"\\)$";
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Insert burn record failed: " + noTable.arg("T_BURN_RECORD")));
        QCOMPARE(db.insertBurnRecord(makeRecord(chipA, "sn", "SN1")), -1);
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Update burn record failed: " + noTable.arg("T_BURN_RECORD")));
        QCOMPARE(db.updateBurnRecord(makeRecord(chipA, "sn", "SN1")), -1);
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Delete burn record failed: " + noTable.arg("T_BURN_RECORD")));
        QCOMPARE(db.deleteBurnRecord(1), -1);
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Insert key setting failed: " + noTable.arg("T_KEY_SETTING")));
        QCOMPARE(db.insertKeySetting(makeSetting("mac")), -1);
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Update key setting failed: " + noTable.arg("T_KEY_SETTING")));
        QCOMPARE(db.updateKeySetting(makeSetting("mac")), -1);
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Delete key setting failed: " + noTable.arg("T_KEY_SETTING")));
        QCOMPARE(db.deleteKeySettings({2}), -1);
        // its texts without quotes
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(
            "^Set key setting used failed: QSqlError\\(1, [^\"]+, no such table: T_KEY_SETTING\\)$"));
        QCOMPARE(db.setKeySettingsUsed({1}, true), false);

        // AND look-ups and listings find nothing, without a message
        QCOMPARE(db.findBurnRecord("sn", "SN1").id, -1);
        QCOMPARE(db.findBurnRecordByChip(chipA, "sn").id, -1);
        QVERIFY(db.queryBurnRecords("sn", "SN").isEmpty());
        // A failed statement gives -1 here, told apart from the 0 of an empty table.
        QCOMPARE(db.lastBurnRecordId(), -1);
        // The listing reports failure through its return value, and the callback is never called.
        QVERIFY(!db.readBurnRecords({}, 0, 10, [](const BurnRecordRow &) {}));
        QCOMPARE(db.getKeySetting(1).id, -1);
        QCOMPARE(db.findKeySetting("sn").id, -1);
        QVERIFY(db.queryKeySettings(false).isEmpty());
        QVERIFY(db.queryKeySettings(true).isEmpty());
    }

    // The connection opens again (after a read-only error) only while
    // nothing lives on it: Qt's close would end a query or a transaction
    // under its owner, and SQLite keeps the file open for a statement of
    // its own.
    void reopenWaitsForWhatLivesOnTheConnection_data()
    {
        QTest::addColumn<QString>("alive");
        QTest::newRow("an SQLite statement of its own (an import's look-up)") << "statement";
        QTest::newRow("a Qt query") << "query";
        QTest::newRow("a read transaction (an import's)") << "transaction";
    }
    void reopenWaitsForWhatLivesOnTheConnection()
    {
        QFETCH(QString, alive);
        KeyDatabase &db = KeyDatabase::getInstance();
        // The default connection, the one the instance uses in these tests.
        QSqlDatabase connection = QSqlDatabase::database();
        // sqlite3_prepare_v2 needs the raw sqlite3 handle of that connection, which
        // sqliteConnection provides.
        sqlite3_stmt *statement = nullptr;
        QSqlQuery query;
        if (alive == "statement")
            QCOMPARE(sqlite3_prepare_v2(sqliteConnection(connection), "SELECT key_name FROM T_KEY_SETTING", -1,
                                        &statement, nullptr),
                     SQLITE_OK);
        else if (alive == "query")
            QVERIFY(query.exec("SELECT key_name FROM T_KEY_SETTING") && query.next());
        else
            QVERIFY(connection.transaction());

        // THEN it stays open, and what lives on it goes on
        QVERIFY(!db.close());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("stays open: a statement or transaction lives on it$"));
        // reopen reports Busy with a warning instead of ending what is alive.
        QCOMPARE(db.reopen().errorClass(), DatabaseError::Busy);
        QVERIFY(connection.isOpen());
        if (alive == "statement") {
            // The statement prepared before the refused reopen still steps and yields a row.
            QCOMPARE(sqlite3_step(statement), SQLITE_ROW);
            sqlite3_finalize(statement);
        } else if (alive == "query") {
            QCOMPARE(query.value(0).toString(), QStringLiteral("sn"));
            // Assigning an empty query destroys the old one and its statement.
            query = QSqlQuery(); // its statement goes with it
        } else {
            // The commit ends the read transaction.
            QVERIFY(connection.commit());
        }

        // AND once it ended, the connection opens again and writes
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("opened again$"));
        // With nothing left on the connection, reopen succeeds and clears the need to reopen. The
        // following insert shows the connection writes again.
        QCOMPARE(db.reopen().errorClass(), DatabaseError::None);
        QVERIFY(!db.needsReopen());
        QTest::ignoreMessage(QtDebugMsg, "Insert key setting: 2");
        QCOMPARE(db.insertKeySetting(makeSetting("mac")), 2);
    }

private:
    // The rows of listedFixture with ids 1 to 5.
    void storeListedFixture()
    {
        QSqlQuery insert;
        // The count is bound straight into burn_time, bypassing KeyDatabase's time conversion, so
        // each stored value is exactly the fixture's count.
        QVERIFY(insert.prepare("INSERT INTO T_BURN_RECORD (chip_id, key_name, key_value, burn_time) VALUES (?, ?, ?, ?)"));
        for (const ListedFixture &row : listedFixture) {
            insert.addBindValue(QString::fromLatin1(row.chip));
            insert.addBindValue(QString::fromLatin1(row.name));
            insert.addBindValue(QString::fromLatin1(row.value));
            insert.addBindValue(row.count);
            QVERIFY2(insert.exec(), qPrintable(insert.lastError().text()));
        }
    }

    // Owns the temporary directory for the whole run, from initTestCase until cleanupTestCase
    // resets it.
    std::unique_ptr<fusetta_test::TempWorkDir> m_workDir;
};

// Runs the tests with a core application and no GUI.
QTEST_GUILESS_MAIN(TestKeyDatabase)
#include "tst_key_database.moc"
