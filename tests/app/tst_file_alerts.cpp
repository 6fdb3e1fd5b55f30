// Something that cannot be used stands in the place of a file beside the
// database (a folder, a FIFO, a list the operator may not read): its alert
// names the file, burning pauses with a tip naming it, and once the alert
// is answered it does not come back while the file stays as it was,
// whatever the retry and "烧写" find. Put right, a press burns; failing
// anew after that, it is told once more.
//
// Root reads any file whatever its mode: started as root, the test runs as
// the unprivileged user "nobody" (see the end), as an operator would.
#include "app_settings.h"
#include "key_database.h"
#include "record_mover.h"
#include "set_aside_list.h"
#include "support/data_source_fixture.h"
#include "support/key_tab_probe.h"
#include "support/record_files.h"
#include "support/run_as_operator.h"
#include "temp_work_dir.h"

#include <QtTest>

#include <memory>

#include <sys/stat.h>

using namespace data_source_fixture;
using namespace chipfixture;

namespace {

const QString recordFileTip = QStringLiteral("烧写记录文件 %1 无法读取，请修复后再按烧写");
const QString listTip = QStringLiteral("隔离芯片清单 chips_to_set_aside.txt 无法使用，请修复后再按烧写");

enum class Spoil { Folder, Fifo, NoReadPermission };

} // namespace

Q_DECLARE_METATYPE(Spoil)

class TestFileAlerts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void answeredAlertStaysAnswered_data();
    void answeredAlertStaysAnswered();

private:
    QString folder() const { return m_workDir->path(); }
    void spoil(const QString& path, Spoil how);
    void mend(const QString& path, Spoil how);

    std::unique_ptr<fusetta_test::TempWorkDir> m_workDir;
};

void TestFileAlerts::initTestCase()
{
    m_workDir = std::make_unique<fusetta_test::TempWorkDir>();
    QVERIFY2(m_workDir->isValid(), qPrintable(m_workDir->errorString()));
    AppSettings::getInstance().setAutoBurn(false);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
}

void TestFileAlerts::init()
{
    for (const QString& file : {record_files::unsavedFile(folder()), record_files::writeAheadFile(folder()),
                                SetAsideList::pathIn(folder())}) {
        QFile::remove(file); // a FIFO too
        QDir(file).removeRecursively();
    }
    QVERIFY(m_workDir->resetDatabase());
}

void TestFileAlerts::cleanup()
{
    orvupg_exit();
    vchip::reset();
}

void TestFileAlerts::spoil(const QString& path, Spoil how)
{
    switch (how) {
    case Spoil::Folder:
        QVERIFY(QDir().mkpath(path));
        break;
    case Spoil::Fifo:
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        break;
    case Spoil::NoReadPermission:
        QVERIFY(writeFile(path, "LISTED01\r\n"));
        QVERIFY(QFile::setPermissions(path, QFile::WriteOwner));
        break;
    }
}

void TestFileAlerts::mend(const QString& path, Spoil how)
{
    switch (how) {
    case Spoil::Folder:
        QVERIFY(QDir(path).removeRecursively());
        break;
    case Spoil::Fifo:
        QVERIFY(QFile::remove(path));
        break;
    case Spoil::NoReadPermission:
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
        break;
    }
}

void TestFileAlerts::answeredAlertStaysAnswered_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<Spoil>("how");
    QTest::addColumn<QString>("tip");
    const QString unsaved = QFileInfo(record_files::unsavedFile(QString())).fileName();
    const QString inProgress = QFileInfo(record_files::writeAheadFile(QString())).fileName();
    const QString list = QString::fromLatin1(SetAsideList::fileName);
    QTest::newRow("a folder, unsaved records") << unsaved << Spoil::Folder << recordFileTip.arg(unsaved);
    QTest::newRow("a folder, burns in progress") << inProgress << Spoil::Folder << recordFileTip.arg(inProgress);
    QTest::newRow("a folder, set-aside list") << list << Spoil::Folder << listTip;
    QTest::newRow("a FIFO, set-aside list") << list << Spoil::Fifo << listTip;
    QTest::newRow("no read permission, set-aside list") << list << Spoil::NoReadPermission << listTip;
}

void TestFileAlerts::answeredAlertStaysAnswered()
{
    QFETCH(QString, file);
    QFETCH(Spoil, how);
    QFETCH(QString, tip);
    const QString path = QDir(folder()).filePath(file);
    auto chip = freshChip();
    auto page = std::make_unique<DialogFreeKeyTab>();
    KeyTabProbe probe(page.get());
    QVERIFY(probe.settle());
    page->nextPath = m_workDir->filePath("rows.txt");
    QVERIFY(writeFile(page->nextPath, "SN1\nSN2\n"));
    probe.openButton()->click();
    page->checkDevice();
    QVERIFY(probe.settle());

    // GIVEN the file spoilt, found by a press: one alert naming the file,
    // and burning paused with a tip naming it
    spoil(path, how);
    QVERIFY(probe.burnEnabled());
    probe.burnButton()->click();
    QVERIFY(probe.settle());
    QStringList alerts = probe.alertTexts();
    QCOMPARE(alerts.size(), 1);
    QVERIFY2(alerts.first().contains(path), qPrintable(alerts.first()));
    QVERIFY2(alerts.first().contains(QStringLiteral("请点击确定关闭此提示")), qPrintable(alerts.first()));
    QCOMPARE(probe.tip(), tip);

    // WHEN it is answered, retried twice and "烧写" pressed while the file stays as it was
    probe.acknowledgeAlerts();
    for (int retry = 0; retry < 2; ++retry) {
        probe.retry();
        QVERIFY(probe.settle());
    }
    if (probe.burnEnabled()) {
        probe.burnButton()->click();
        QVERIFY(probe.settle());
    }
    // THEN no alert came back, the tip still names the file, nothing was burned
    QVERIFY2(probe.alertTexts().isEmpty(), qPrintable(probe.alertTexts().join("\n---\n")));
    QCOMPARE(probe.tip(), tip);
    QVERIFY2(chip->savedValue("userid", "sn").isEmpty(), "a chip was burned while the file could not be used");

    // WHEN it is put right, a press burns
    mend(path, how);
    QTRY_VERIFY2(probe.burnEnabled(), qPrintable(probe.pauseReasons()));
    probe.burnButton()->click();
    QVERIFY(probe.settle());
    QCOMPARE(chip->savedValue("userid", "sn"), QByteArray("SN1"));
    QVERIFY2(probe.alertTexts().isEmpty(), qPrintable(probe.alertTexts().join("\n---\n")));

    // AND the same file failing anew is told once more, when the next chip
    // comes or at the next press
    spoil(path, how);
    vchip::detach(chip);
    page->checkDevice();
    chip = vchip::attach(QStringLiteral("1:2-3"));
    chip->setChipId(QByteArray::fromHex("b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2"));
    page->checkDevice();
    if (probe.burnEnabled()) {
        probe.burnButton()->click();
        QVERIFY(probe.settle());
    }
    QCOMPARE(probe.alertTexts().size(), 1);
    QCOMPARE(probe.tip(), tip);
    QVERIFY(chip->savedValue("userid", "sn").isEmpty());
    mend(path, how);
}

FUSETTA_OPERATOR_TEST_MAIN(TestFileAlerts)
#include "tst_file_alerts.moc"
