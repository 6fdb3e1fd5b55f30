// AppSettings over a "Fusetta.ini" written by hand before the first use.
#include "app_settings.h"
#include "temp_work_dir.h"

#include <QFile>
#include <QtTest>

#include <memory>

class TestAppSettingsFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_workDir = std::make_unique<fusetta_test::TempWorkDir>();
        QVERIFY2(m_workDir->isValid(), qPrintable(m_workDir->errorString()));
        // Relative name, so it is written into the working directory before
        // AppSettings::getInstance is first called and read at that first use.
        QFile file("Fusetta.ini");
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Text));
        // Only lock_flag in [common] is written as "1"; the other true-looking spellings, and the
        // same key under [other], show which texts and which group each accessor reads.
        file.write("[common]\n"
                   "current_path=/data/lot7.txt\n"
                   "auto_burn=true\n"
                   "erasure=yes\n"
                   "lock_flag=1\n"
                   "[other]\n"
                   "auto_burn=1\n");
    }
    void cleanupTestCase() { m_workDir.reset(); }

    void onlyOneReadsAsOn()
    {
        AppSettings &settings = AppSettings::getInstance();
        QCOMPARE(settings.currentPath(), QStringLiteral("/data/lot7.txt"));
        QVERIFY(!settings.autoBurn()); // "true"
        QVERIFY(!settings.erasure());  // "yes"
        QVERIFY(settings.lockFlag());  // "1"
        // The "1" under [other] counts there but does not reach the autoBurn of [common].
        QVERIFY(settings.getBool("other", "auto_burn"));
    }

private:
    std::unique_ptr<fusetta_test::TempWorkDir> m_workDir;
};

QTEST_GUILESS_MAIN(TestAppSettingsFile)
#include "tst_app_settings_file.moc"
