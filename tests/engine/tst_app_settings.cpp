// AppSettings in a working directory without "Fusetta.ini" at first use.
#include "app_settings.h"
#include "temp_work_dir.h"

#include <QFile>
#include <QSettings>
#include <QtTest>

#include <memory>

// Every slot uses the one AppSettings instance and its file, in declaration order, so each slot
// sees what the earlier ones stored.
class TestAppSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The relative existence check below and the later reads through filePath both need the
        // settings file to land in this directory.
        m_workDir = std::make_unique<fusetta_test::TempWorkDir>();
        QVERIFY2(m_workDir->isValid(), qPrintable(m_workDir->errorString()));
        QVERIFY(!QFile::exists("Fusetta.ini"));
    }
    void cleanupTestCase() { m_workDir.reset(); }

    // Runs first: nothing is stored yet.
    void withoutFileEverythingIsOff()
    {
        AppSettings &settings = AppSettings::getInstance();
        QVERIFY(settings.currentPath().isEmpty());
        QVERIFY(!settings.autoBurn());
        QVERIFY(!settings.erasure());
        QVERIFY(!settings.lockFlag());
        // A missing key reads as 0, the same as the unparsable texts in intAccessors.
        QCOMPARE(settings.getInt("common", "missing"), 0);
    }

    void optionsReachTheFileAsOneOrZero()
    {
        AppSettings &settings = AppSettings::getInstance();
        settings.setAutoBurn(true);
        settings.setErasure(false);
        settings.setLockFlag(true);
        QVERIFY(settings.autoBurn());
        QVERIFY(!settings.erasure());
        QVERIFY(settings.lockFlag());

        QFile file(m_workDir->filePath("Fusetta.ini"));
        QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
        const QString content = QString::fromLatin1(file.readAll());
        // The group header must open the file, and each key is matched with a newline on both
        // sides, so "auto_burn=10" or a key in the middle of a line would not pass.
        QVERIFY2(content.startsWith("[common]\n"), qPrintable(content));
        QVERIFY2(content.contains("\nauto_burn=1\n"), qPrintable(content));
        QVERIFY2(content.contains("\nerasure=0\n"), qPrintable(content));
        QVERIFY2(content.contains("\nlock_flag=1\n"), qPrintable(content));

        // Also checks switching an option off; the later slots share this instance and its file.
        settings.setAutoBurn(false);
        QVERIFY(!settings.autoBurn());
    }

    // A program killed while it wrote the settings left their lock file
    // empty: the next write clears it instead of waiting for it to age.
    void emptyLockOfKilledProgramIsCleared_data()
    {
        QTest::addColumn<int>("ageSeconds");
        QTest::newRow("left a minute ago") << 60;
        QTest::newRow("left just now") << 0;
    }
    void emptyLockOfKilledProgramIsCleared()
    {
        QFETCH(int, ageSeconds);
        const QString lockPath = m_workDir->filePath("Fusetta.ini.lock");
        QFile lock(lockPath);
        QVERIFY(lock.open(QIODevice::WriteOnly));
        // The 60 s row is older than the 30 s named below and the 0 s row is not, so only a write
        // that clears an empty lock whatever its age passes both rows.
        QVERIFY(lock.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds), QFileDevice::FileModificationTime));
        lock.close();

        QElapsedTimer writing;
        writing.start();
        // The setter writes the file at once, which is why a lock file left behind matters here
        // and why the next lines can read the result.
        AppSettings::getInstance().setValue("common", "after_kill", QString::number(ageSeconds));
        // Not a speed goal: the bound only tells a cleared lock from one
        // that QSettings waited out (30 s).
        QVERIFY2(writing.elapsed() < 20000, "the write waited for the lock to age");

        // The lock must be gone after the write, not merely got past.
        QVERIFY(!QFile::exists(lockPath));
        QFile file(m_workDir->filePath("Fusetta.ini"));
        QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
        QVERIFY(file.readAll().contains("\nafter_kill=" + QByteArray::number(ageSeconds) + "\n"));
    }

    void pathReadsBackExactly_data()
    {
        QTest::addColumn<QString>("path");
        // Non-Latin characters, and the comma, quote, semicolon and equals sign that INI text
        // treats specially, must all come back unchanged.
        QTest::newRow("Chinese") << QStringLiteral(u"D:/数据/烧写批次一.xlsx");
        QTest::newRow("comma and spaces") << QStringLiteral("C:/My Data/lot 1, 2.txt");
        QTest::newRow("quote and semicolon") << QStringLiteral("/tmp/a\"b;c=d.txt");
    }
    void pathReadsBackExactly()
    {
        QFETCH(QString, path);
        AppSettings::getInstance().setCurrentPath(path);
        QCOMPARE(AppSettings::getInstance().currentPath(), path);

        // and so does a later start that reads the file, written at once
        QSettings file(m_workDir->filePath("Fusetta.ini"), QSettings::IniFormat);
        // QSettings names key current_path of group [common] by this slash path.
        QCOMPARE(file.value("/common/current_path").toString(), path);
    }

    void emptyGroupOrKeyIsNeitherStoredNorRead()
    {
        AppSettings &settings = AppSettings::getInstance();
        // Neither call may store anything, checked both through AppSettings and in the file
        // itself.
        settings.setValue("", "key", "x");
        settings.setValue("common", "", "x");
        QVERIFY(settings.getValue("", "key").isEmpty());
        QVERIFY(settings.getValue("common", "").isEmpty());

        // A separate QSettings on the file shows what reached the disk, not just what AppSettings
        // returns.
        QSettings file(m_workDir->filePath("Fusetta.ini"), QSettings::IniFormat);
        QVERIFY(!file.contains("key"));
        QVERIFY(!file.contains("/common"));
    }

    void intAccessors_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("read");
        QTest::newRow("decimal") << "42" << 42;
        QTest::newRow("negative") << "-7" << -7;
        // Only decimal text converts: "0x10" reads as 0, not 16, like any text that is not a whole
        // decimal number.
        QTest::newRow("hexadecimal") << "0x10" << 0;
        QTest::newRow("text") << "ten" << 0;
        QTest::newRow("empty") << "" << 0;
    }
    void intAccessors()
    {
        QFETCH(QString, stored);
        QFETCH(int, read);
        AppSettings::getInstance().setValue("common", "count", stored);
        QCOMPARE(AppSettings::getInstance().getInt("common", "count"), read);
        // Writing the parsed number back shows setInt stores plain decimal text, so "0x10" becomes
        // "0".
        AppSettings::getInstance().setInt("common", "count", read);
        QCOMPARE(AppSettings::getInstance().getValue("common", "count"), QString::number(read));
    }

private:
    std::unique_ptr<fusetta_test::TempWorkDir> m_workDir;
};

// QTEST_GUILESS_MAIN builds a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestAppSettings)
#include "tst_app_settings.moc"
