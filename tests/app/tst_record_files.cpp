// The files beside the database that hold burn records outside it: no line
// of them, however damaged, turns a burned value into one offered again,
// and no line is lost or changed by reading or rewriting them.
#include "app_settings.h"
#include "key_database.h"
#include "support/data_source_fixture.h"
#include "support/key_tab_probe.h"
#include "support/record_files.h"
#include "temp_work_dir.h"

#include <QtTest>

#include <memory>

using namespace data_source_fixture;

namespace {

const QByteArray good1 = "C1,sn,GOOD1,1700000000\r\n";
const QByteArray good2 = "C2,sn,GOOD2,1700000001\r\n";

// A record line with a NUL byte inside its value.
QByteArray nulLine(const char* end)
{
    return QByteArray("C,sn,V") + '\0' + QByteArray("N,1700000000") + end;
}

} // namespace

class TestRecordFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void damagedLinesCountAsBurned_data();
    void damagedLinesCountAsBurned();
    void answeredDamageStaysAnswered();
    void loadBesideLargeDamage();

private:
    std::unique_ptr<fusetta_test::TempWorkDir> m_workDir;
};

void TestRecordFiles::initTestCase()
{
    m_workDir = std::make_unique<fusetta_test::TempWorkDir>();
    QVERIFY2(m_workDir->isValid(), qPrintable(m_workDir->errorString()));
    AppSettings::getInstance().setAutoBurn(false);
}

void TestRecordFiles::init()
{
    QFile::remove(record_files::unsavedFile(m_workDir->path()));
    QFile::remove(record_files::writeAheadFile(m_workDir->path()));
    QVERIFY(m_workDir->resetDatabase());
}

void TestRecordFiles::cleanup()
{
    orvupg_exit();
    vchip::reset();
}

void TestRecordFiles::damagedLinesCountAsBurned_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("damagedLine"); // 0: none
    QTest::addColumn<QStringList>("burned"); // values that must not be offered
    QTest::addColumn<QByteArray>("kept");    // what stays in the file

    QTest::newRow("3 fields") << QByteArray("C,sn,V3\r\n" + good1) << 1 << QStringList{"V3", "GOOD1"}
                              << QByteArray("C,sn,V3\r\n");
    // Numbered as the file stands once the whole records left it.
    QTest::newRow("5 fields") << QByteArray(good1 + "C,sn,V5,1700000000,x\r\n" + good2) << 1
                              << QStringList{"V5", "GOOD1", "GOOD2"} << QByteArray("C,sn,V5,1700000000,x\r\n");
    QTest::newRow("time not a number") << QByteArray("C,sn,VT,soon\r\n" + good1) << 1 << QStringList{"VT"}
                                       << QByteArray("C,sn,VT,soon\r\n");
    QTest::newRow("negative time") << QByteArray("C,sn,VN,-5\r\n" + good1) << 1 << QStringList{"VN"}
                                   << QByteArray("C,sn,VN,-5\r\n");
    QTest::newRow("time of 2^32") << QByteArray("C,sn,VB,4294967296\r\n" + good1) << 1 << QStringList{"VB"}
                                  << QByteArray("C,sn,VB,4294967296\r\n");
    QTest::newRow("empty chip ID") << QByteArray(",sn,VE,1700000000\r\n" + good1) << 1 << QStringList{"VE"}
                                   << QByteArray(",sn,VE,1700000000\r\n");
    QTest::newRow("unterminated quote") << QByteArray("C,sn,\"VQ,1700000000\r\n" + good1 + good2) << 1
                                        << QStringList{"VQ", "GOOD1", "GOOD2"}
                                        << QByteArray("C,sn,\"VQ,1700000000\r\n");
    QTest::newRow("bare quote in a field") << QByteArray("C,sn,V\"B,1700000000\r\n" + good1) << 1
                                           << QStringList{"V\"B", "GOOD1"} << QByteArray("C,sn,V\"B,1700000000\r\n");
    QTest::newRow("NUL byte") << nulLine("\n") + good1 << 1 << QStringList{"GOOD1"} << nulLine("\n");
    QTest::newRow("invalid UTF-8") << QByteArray("C,sn,V\xff\xfe,1700000000\r\n" + good1) << 1
                                   << QStringList{"GOOD1"} << QByteArray("C,sn,V\xff\xfe,1700000000\r\n");
    QTest::newRow("CR-only line ends") << QByteArray("C1,sn,GOOD1,1700000000\rC2,sn,GOOD2,1700000001\r") << 0
                                       << QStringList{"GOOD1", "GOOD2"} << QByteArray();
    QTest::newRow("LF-only line ends") << QByteArray("C1,sn,GOOD1,1700000000\nC2,sn,GOOD2,1700000001\n") << 0
                                       << QStringList{"GOOD1", "GOOD2"} << QByteArray();
    // A last line without its end is never taken for a record, whole or not.
    QTest::newRow("unterminated record-like") << QByteArray("C,sn,VUR,1700000000") << 1 << QStringList{"VUR"}
                                              << QByteArray("C,sn,VUR,1700000000");
    QTest::newRow("unterminated, not record-like") << QByteArray("C,sn,VUN") << 1 << QStringList{"VUN"}
                                                   << QByteArray("C,sn,VUN");
}

void TestRecordFiles::damagedLinesCountAsBurned()
{
    QFETCH(QByteArray, content);
    QFETCH(int, damagedLine);
    QFETCH(QStringList, burned);
    QFETCH(QByteArray, kept);
    const QString file = record_files::unsavedFile(m_workDir->path());
    QVERIFY(writeFile(file, content));

    // WHEN the program starts on the folder
    auto page = std::make_unique<DialogFreeKeyTab>();
    KeyTabProbe probe(page.get());
    if (damagedLine > 0)
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("damaged lines in .*; the first:$"));
    QTRY_VERIFY(!probe.moving());
    QVERIFY(probe.settle());

    // THEN a damaged line is named with its file and number
    const QStringList alerts = probe.alertTexts();
    QCOMPARE(alerts.size(), damagedLine > 0 ? 1 : 0);
    if (damagedLine > 0) {
        QVERIFY2(alerts.first().contains(QStringLiteral("%1：第 %2 行").arg(file).arg(damagedLine)),
                 qPrintable(alerts.first()));
        QVERIFY(probe.tipClass() == QStringLiteral("tip_burn_fail"));
    }
    // AND the whole lines are in the database, the others stay byte for byte
    QCOMPARE(fileBytes(file), kept);
    for (const QString& value : burned) {
        if (value.startsWith(QLatin1String("GOOD")))
            QVERIFY(KeyDatabase::getInstance().findBurnRecord("sn", value).id > 0);
    }
    // AND no value of the file is offered again, and the answered alert
    // does not come back
    probe.acknowledgeAlerts();
    QTRY_VERIFY(!probe.moving());
    page->nextPath = m_workDir->filePath("rows.txt");
    QVERIFY(writeFile(page->nextPath, (burned + QStringList{"FRESH"}).join('\n').toUtf8()));
    probe.openButton()->click();
    QVERIFY(probe.settle());
    QCOMPARE(probe.pendingRows(), (QList<QStringList>{{"FRESH"}}));
    QVERIFY(probe.alertTexts().isEmpty());
    QCOMPARE(fileBytes(file), kept);
}

// The damaged-lines alert answered does not come back for the same damage:
// burning stays paused with a tip naming the file, nothing modal stands in
// the way of the other pages, and "烧写" reads the files again. Damage left
// as it was keeps the tip only, new damage brings a new alert, and once the
// file is mended the press burns.
void TestRecordFiles::answeredDamageStaysAnswered()
{
    const QString file = record_files::unsavedFile(m_workDir->path());
    const QString tip = QStringLiteral("烧写记录文件 unsaved_records.csv 有损坏的行，请修复后再按烧写");
    QVERIFY(writeFile(file, "x\n"));
    auto chip = chipfixture::freshChip();
    auto page = std::make_unique<DialogFreeKeyTab>();
    KeyTabProbe probe(page.get());
    QVERIFY(probe.settle());
    page->nextPath = m_workDir->filePath("rows.txt");
    QVERIFY(writeFile(page->nextPath, "SN1\nx\n"));
    probe.openButton()->click();
    QVERIFY(probe.settle());
    QCOMPARE(probe.pendingRows(), (QList<QStringList>{{"SN1"}})); // "x" stands in the damaged line
    page->checkDevice();
    QTRY_COMPARE(probe.alertTexts().size(), 1);
    QVERIFY(probe.alertTexts().first().contains(file + QStringLiteral("：第 1 行")));

    // WHEN the operator answers it
    probe.acknowledgeAlerts();
    QTest::qWait(10000); // the page's own retries read the files meanwhile
    QVERIFY(probe.alertTexts().isEmpty());
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(probe.tip(), tip);
    QVERIFY(probe.burnEnabled());

    // AND presses "烧写" with the damage as it was: the tip only
    probe.burnButton()->click();
    QVERIFY(probe.settle());
    QVERIFY(probe.alertTexts().isEmpty());
    QCOMPARE(probe.tip(), tip);
    QVERIFY(chip->savedValue("userid", "sn").isEmpty());

    // AND with another damaged line: a new alert
    QVERIFY(writeFile(file, "x\ny\n"));
    probe.burnButton()->click();
    QVERIFY(probe.settle());
    QCOMPARE(probe.alertTexts().size(), 1);
    QVERIFY(probe.alertTexts().first().contains(file + QStringLiteral("：第 1、2 行")));
    probe.acknowledgeAlerts();
    QVERIFY(chip->savedValue("userid", "sn").isEmpty());

    // AND with the file mended: the press burns
    QVERIFY(writeFile(file, "C,sn,x,1700000000\r\nC,sn,y,1700000000\r\n"));
    probe.burnButton()->click();
    QVERIFY(probe.waitForBurnEnd());
    QCOMPARE(chip->savedValue("userid", "sn"), QByteArray("SN1"));
    QVERIFY(probe.alertTexts().isEmpty());
}

// A load of 10,000 rows beside 200 MB of damaged lines: the values that
// stand in a damaged line, anywhere in it, stay out; the others are offered.
void TestRecordFiles::loadBesideLargeDamage()
{
    const QString file = record_files::unsavedFile(m_workDir->path());
    {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("junk SN00042 junk\n");
        out.write("C,sn,\"SN0\"\"7,bad\n"); // SN0"7 quoted: no row holds it
        const QByteArray block = QByteArray("xxxxxxxxx\n").repeated(100000);
        for (int i = 0; i < 200; ++i)
            QVERIFY(out.write(block) == block.size());
        out.write("tail SN09999");
    }
    QStringList rows;
    for (int i = 0; i < 10000; ++i)
        rows << QStringLiteral("SN%1").arg(i, 5, 10, QLatin1Char('0'));
    auto page = std::make_unique<DialogFreeKeyTab>();
    KeyTabProbe probe(page.get());
    QVERIFY(probe.settle(60000));
    probe.acknowledgeAlerts();
    page->nextPath = m_workDir->filePath("rows.txt");
    QVERIFY(writeFile(page->nextPath, rows.join('\n').toUtf8()));
    probe.openButton()->click();
    QVERIFY(probe.settle(60000));

    const QList<QStringList> offered = probe.pendingRows();
    QCOMPARE(offered.size(), 9998);
    QVERIFY(!offered.contains(QStringList{"SN00042"}));
    QVERIFY(!offered.contains(QStringList{"SN09999"}));
    QCOMPARE(offered.first(), QStringList{"SN00000"});
    QCOMPARE(offered.last(), QStringList{"SN09998"});
    QVERIFY(QFile::remove(file));
}

QTEST_MAIN(TestRecordFiles)
#include "tst_record_files.moc"
