// A unique value reaches one chip and one record, whatever fails: every
// fault the virtual chip offers, at every command of a burn, then a second
// chip burned after it.
#include "app_settings.h"
#include "key_database.h"
#include "support/record_files.h"
#include "support/data_source_fixture.h"
#include "support/key_tab_probe.h"
#include "temp_work_dir.h"

#include <quillink_cmd.h>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

#include <memory>

using namespace data_source_fixture;
using namespace chipfixture;

namespace {

const QByteArray firstChipId = QByteArray::fromHex("a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0");
const QByteArray secondChipId = QByteArray::fromHex("b1b1b1b1b1b1b1b1b1b1b1b1b1b1b1b1");

// What goes wrong at one point of the burn: a fault of the transfer, or the
// chip refusing a command.
struct Failure {
    int kind = -1; // a vchip::FaultKind, or -1 for a refusal
    int packet = 0;
    int phase = 0; // a vchip::Phase
    QString refusedText; // a text command the chip refuses; "hwinfo", "buffer" or "open" for the others
};

} // namespace

Q_DECLARE_METATYPE(Failure)

class TestBurnFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void oneChipOneRecord_data();
    void oneChipOneRecord();

private:
    // A fresh database with sn (unique user ID) and mac of the given type.
    bool prepareDatabase(int macType);
    std::unique_ptr<DialogFreeKeyTab> readyPage(const vchip::ChipPtr& chip);
    // The packets of a clean burn and where the user-ID save begins.
    QList<vchip::Packet> referenceBurn(int macType, int* saveStart);
    void addRows(const char* variant, int macType);

    std::unique_ptr<fusetta_test::TempWorkDir> m_workDir;
    int m_macType = 0; // the type of mac in the database now
};

void TestBurnFaults::initTestCase()
{
    // Hundreds of commits: in memory, where a sync costs nothing.
    if (QFileInfo(QStringLiteral("/dev/shm")).isWritable())
        qputenv("TMPDIR", "/dev/shm");
    m_workDir = std::make_unique<fusetta_test::TempWorkDir>();
    QVERIFY2(m_workDir->isValid(), qPrintable(m_workDir->errorString()));
    AppSettings::getInstance().setAutoBurn(false);
    AppSettings::getInstance().setLockFlag(false);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false")); // hundreds of burns
}

void TestBurnFaults::cleanup()
{
    orvupg_exit();
    vchip::reset();
}

bool TestBurnFaults::prepareDatabase(int macType)
{
    QFile::remove(record_files::unsavedFile(m_workDir->path()));
    QFile::remove(record_files::writeAheadFile(m_workDir->path()));
    if (macType == m_macType) // emptying the records is much cheaper than a new file
        return QSqlQuery(QSqlDatabase::database()).exec(QStringLiteral("DELETE FROM T_BURN_RECORD"));
    m_macType = macType;
    return m_workDir->resetDatabase() && addUsedSetting("mac", false, macType) > 0;
}

std::unique_ptr<DialogFreeKeyTab> TestBurnFaults::readyPage(const vchip::ChipPtr& chip)
{
    auto page = std::make_unique<DialogFreeKeyTab>();
    page->nextPath = m_workDir->filePath("rows.txt");
    if (!writeFile(page->nextPath, "SN1,M1\nSN2,M2\n"))
        return nullptr;
    KeyTabProbe probe(page.get());
    probe.openButton()->click();
    page->checkDevice();
    chip->clearRecord();
    return probe.burnEnabled() ? std::move(page) : nullptr;
}

QList<vchip::Packet> TestBurnFaults::referenceBurn(int macType, int* saveStart)
{
    *saveStart = -1;
    if (!prepareDatabase(macType))
        return {};
    auto chip = freshChip();
    auto page = readyPage(chip);
    if (!page)
        return {};
    KeyTabProbe probe(page.get());
    probe.burnButton()->click();
    probe.waitForBurnEnd();
    const QList<vchip::Packet> packets = chip->packets();
    for (int i = 0; i < packets.size(); ++i) {
        // The run-command request: header, text length, text, response.
        if (packets.at(i).data == "userid save")
            *saveStart = i - 2;
    }
    page.reset();
    cleanup();
    return packets;
}

// Rows for every command of the burn: a fault where its first packet
// starts and where its last packet ends; every packet and phase of the
// saves; and the chip refusing each step.
void TestBurnFaults::addRows(const char* variant, int macType)
{
    int saveStart = -1;
    const QList<vchip::Packet> packets = referenceBurn(macType, &saveStart);
    QVERIFY2(!packets.isEmpty() && saveStart > 0, "the reference burn did not run");

    using vchip::FaultKind;
    using vchip::Phase;
    const QList<FaultKind> transferKinds{FaultKind::ShortTransfer, FaultKind::TransferError, FaultKind::Timeout,
                                         FaultKind::Detach, FaultKind::Reenumerate};
    const QList<FaultKind> cswKinds = transferKinds + QList<FaultKind>{FaultKind::CswWrongTag,
                                                                       FaultKind::CswWrongSignature};
    const auto add = [&](FaultKind kind, int packet, Phase phase) {
        if (phase == Phase::Data && packets.at(packet).length == 0)
            return;
        Failure failure;
        failure.kind = int(kind);
        failure.packet = packet;
        failure.phase = int(phase);
        QTest::addRow("%s: fault %d at packet %d phase %d", variant, int(kind), packet, int(phase))
            << macType << failure << saveStart;
    };
    for (int i = 0; i < packets.size(); ++i) {
        const bool commandStart = packets.at(i).data.startsWith("UPGC");
        const bool commandEnd = i + 1 == packets.size() || packets.at(i + 1).data.startsWith("UPGC");
        const bool inSave = i >= saveStart;
        for (FaultKind kind : transferKinds) {
            if (commandStart || inSave)
                add(kind, i, Phase::Cbw);
            if (inSave)
                add(kind, i, Phase::Data);
        }
        for (FaultKind kind : cswKinds) {
            if (commandEnd || inSave)
                add(kind, i, Phase::Csw);
        }
    }
    const QString macWord = macType == 2 ? QStringLiteral("efuse") : QStringLiteral("userid");
    for (const QString& refused : {QStringLiteral("open"), QStringLiteral("hwinfo"), QStringLiteral("buffer"),
                                   QStringLiteral("efuse read chipid"), QStringLiteral("userid write sn"),
                                   macWord + QStringLiteral(" write mac"), QStringLiteral("userid write lock"),
                                   QStringLiteral("userid save"), QStringLiteral("efuse save")}) {
        Failure failure;
        failure.refusedText = refused;
        QTest::addRow("%s: chip refuses %s", variant, qPrintable(refused)) << macType << failure << saveStart;
    }
}

void TestBurnFaults::oneChipOneRecord_data()
{
    QTest::addColumn<int>("macType");
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<int>("saveStart");
    addRows("user IDs", 1);
    addRows("with an eFuse ID", 2);
}

void TestBurnFaults::oneChipOneRecord()
{
    QFETCH(int, macType);
    QFETCH(Failure, failure);
    QFETCH(int, saveStart);
    QVERIFY(prepareDatabase(macType));
    auto first = freshChip();
    first->setChipId(firstChipId);
    auto page = readyPage(first);
    QVERIFY(page);
    KeyTabProbe probe(page.get());

    // WHEN the first burn meets the failure
    if (failure.kind >= 0) {
        first->injectFault(vchip::FaultKind(failure.kind), failure.packet, vchip::Phase(failure.phase));
    } else if (failure.refusedText == "open") {
        first->setHeldElsewhere();
    } else if (failure.refusedText == "hwinfo") {
        first->setResponseStatus(UPG_CMD_GET_HWINFO, 1);
    } else if (failure.refusedText == "buffer") {
        first->setResponseStatus(UPG_CMD_GET_MEM_BUF, 1);
    } else {
        first->failTextCommand(failure.refusedText);
    }
    probe.burnButton()->click();
    QVERIFY(probe.waitForBurnEnd());
    const bool succeeded = probe.tipClass() == QStringLiteral("tip_burn_success");
    // A save reached the chip once the chip received any packet of it.
    const bool saveReached = first->packets().size() > saveStart;
    const bool rowPending = !probe.pendingRows().isEmpty() && probe.pendingRows().first() == QStringList{"SN1", "M1"};
    QCOMPARE(rowPending, !succeeded && !saveReached);
    // Values possibly on the chip without a plain success are told at once.
    QCOMPARE(!probe.alertTexts().isEmpty(), !succeeded && saveReached);
    probe.acknowledgeAlerts();

    // THEN a second chip gets a value no other chip has
    vchip::detach(first);
    page->checkDevice();
    auto second = vchip::attach("1:4");
    second->setChipId(secondChipId);
    page->checkDevice();
    QVERIFY2(probe.burnEnabled(), qPrintable(probe.pauseReasons()));
    probe.burnButton()->click();
    QVERIFY(probe.waitForBurnEnd());
    QCOMPARE(probe.tipClass(), QStringLiteral("tip_burn_success"));

    const QByteArray firstSn = first->savedValue("userid", "sn");
    const QByteArray secondSn = second->savedValue("userid", "sn");
    QVERIFY(!secondSn.isEmpty());
    QVERIFY2(firstSn != secondSn, "one unique value on two chips");

    // AND every value saved on a chip has its record
    const QList<burn_record> records = record_files::allRecords(m_workDir->path());
    for (const vchip::ChipPtr& chip : {first, second}) {
        const QString chipText = QString::fromLatin1(chip->chipId().toHex().toUpper());
        for (const QString& type : {QStringLiteral("userid"), QStringLiteral("efuse")}) {
            const QMap<QString, QByteArray> saved = chip->savedValues(type);
            for (auto it = saved.begin(); it != saved.end(); ++it) {
                if (it.key() == QLatin1String("lock"))
                    continue;
                QVERIFY2(record_files::hasRecord(records, chipText, it.key(), it.value()),
                         qPrintable(QStringLiteral("%1 %2 on %3 has no record").arg(type, it.key(), chipText)));
            }
        }
    }
    // AND a unique value has at most one record
    QCOMPARE(record_files::repeatedValues(records, QStringLiteral("sn")), 0);
}

QTEST_MAIN(TestBurnFaults)
#include "tst_burn_faults.moc"
