// KeyDatabase when "key_tool.db" cannot be opened: its own program, since the
// one process-wide instance opens the connection only once.
#include "key_database.h"
#include "temp_work_dir.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

// Checks that KeyDatabase fails in a controlled way when its SQLite file cannot be opened.
// initTestCase puts a directory where the database file would be before the single instance is
// first made, so the instance's one open attempt fails. The test then expects each write call to
// return its failure value, with seven open-error criticals across the seven writes. It also
// expects each lookup to come back with id -1 or an empty list.
class TestKeyDatabaseOpen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // GIVEN a folder in the database file's place
        m_workDir = std::make_unique<fusetta_test::TempWorkDir>();
        // Stop at once if the temporary directory could not be made, since every later step works
        // inside it.
        QVERIFY2(m_workDir->isValid(), qPrintable(m_workDir->errorString()));
        // QFile::remove returns true only if the fixture had created a database file here, and
        // that file must be gone or the mkdir of the same name fails.
        QVERIFY(QFile::remove(m_workDir->databaseFile()));
        QVERIFY(QDir(m_workDir->path()).mkdir("key_tool.db"));
    }
    void cleanupTestCase() { m_workDir.reset(); }

    void failedOpenFailsEveryLaterStatement()
    {
        // The open failure is logged while getInstance builds the instance, so the expected
        // message has to be registered before that call.
        QTest::ignoreMessage(QtCriticalMsg, "Failed to open SQLite");
        KeyDatabase &db = KeyDatabase::getInstance();

        burn_record record;
        record.chip_id = "00000000000000000000000000000A1B";
        record.key_name = "sn";
        record.key_value = "SN1";
        record.burn_time = QDateTime::currentDateTime();
        key_setting setting;
        setting.key_name = "mac";

        const QRegularExpression openError("failed: QSqlError\\(.*unable to open database file");
        // One expected message is registered per write call below. QtTest fails the test if a
        // registered message never arrives, and the pattern may match anywhere in the text.
        for (int i = 0; i < 7; ++i)
            QTest::ignoreMessage(QtCriticalMsg, openError);
        QCOMPARE(db.insertBurnRecord(record), -1);
        QCOMPARE(db.updateBurnRecord(record), -1);
        QCOMPARE(db.deleteBurnRecord(1), -1);
        QCOMPARE(db.insertKeySetting(setting), -1);
        QCOMPARE(db.updateKeySetting(setting), -1);
        QCOMPARE(db.deleteKeySettings({1}), -1);
        QCOMPARE(db.setKeySettingsUsed({1}, true), false);

        // Lookups report failure only through their result: id -1 for a single row, an empty list
        // for many.
        QCOMPARE(db.findBurnRecord("sn", "SN1").id, -1);
        QVERIFY(db.queryBurnRecords(QString(), QString()).isEmpty());
        QCOMPARE(db.findKeySetting("sn").id, -1);
        QVERIFY(db.queryKeySettings(false).isEmpty());
    }

private:
    std::unique_ptr<fusetta_test::TempWorkDir> m_workDir;
};

QTEST_GUILESS_MAIN(TestKeyDatabaseOpen)
#include "tst_key_database_open.moc"
