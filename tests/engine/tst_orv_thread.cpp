// One burn in a real burn thread against the virtual chip: the commands on
// the wire, what the chip keeps, the signals as the GUI thread receives
// them, and every failing step.
#include "orv_linker_usb.h"
#include "orv_thread.h"
#include "chip_fixture.h"
#include "support/chip_message_log.h"

#include <QtTest>

using namespace chipfixture;

namespace {

// Receives the burn thread's signals in the test (GUI) thread, queued.
class BurnObserver : public QObject
{
public:
    // Each lambda runs in the observer's thread. The signals are emitted from the burn thread, so
    // the default connection type queues each call, and a call runs only when this thread
    // processes posted events (see BurnRun::finish).
    explicit BurnObserver(OrvThread *thread)
    {
        connect(thread, &OrvThread::checkDeviceStatus, this, [this] { note("checkDeviceStatus"); });
        connect(thread, &OrvThread::burnStart, this, [this] { note("burnStart"); });
        // burnFailed brings the chip ID, the key list and whether the saves reached the chip. They
        // are kept so the failing-step test can check what the page would record. The list arrives
        // by non-const reference, but each receiver holds a list of its own (checked in
        // receiverOwnsItsCopy).
        connect(thread, &OrvThread::burnFailed, this,
                [this](QString id, QList<key_setting> &list, bool reached) {
                    chipId = id;
                    keyList = list;
                    savesReachedChip = reached;
                    note("burnFailed");
                });
        // burnSuccess has no reached flag, so savesReachedChip keeps whatever value it already
        // had.
        connect(thread, &OrvThread::burnSuccess, this,
                [this](QString id, QList<key_setting> &list) {
                    chipId = id;
                    keyList = list;
                    note("burnSuccess");
                });
    }

    // thread() is this object's affinity, which is the test thread. foreignThread turns true if
    // any signal was delivered directly in another thread instead of being queued.
    void note(const char *signal)
    {
        sequence << signal;
        if (QThread::currentThread() != thread())
            foreignThread = true;
    }

    // Signal names in the order they were delivered; the tests compare the whole list, so an extra
    // or missing signal fails them.
    QStringList sequence;
    QString chipId;
    QList<key_setting> keyList;
    // Stays false unless burnFailed arrives with its flag set.
    bool savesReachedChip = false;
    bool foreignThread = false;
};

// Runs one burn to its end: the thread finished and its signals delivered.
struct BurnRun
{
    // thread is declared before observer, so it is built first and the observer connects to it
    // before start(). Starting only after the connections exist means no early signal is emitted
    // without a receiver.
    BurnRun(OrvLinker *linker, const QList<key_setting> &keys, bool lock)
        : thread(linker, keys, lock), observer(&thread)
    {
        thread.start();
    }
    // A false result means the burn did not end within 10 s. Callers QVERIFY it, so the observer's
    // fields are never read after a timeout.
    bool finish()
    {
        if (!thread.wait(10000))
            return false;
        // Without this, the queued signal calls would still be waiting, and sequence and the other
        // fields would be empty.
        QCoreApplication::sendPostedEvents();
        return true;
    }

    OrvThread thread;
    BurnObserver observer;
};

// Three type-1 keys, used both to burn and to read back one by one after the reattach.
QList<key_setting> threeUserIds()
{
    return {key(1, "sn", "SN0001"), key(1, "mac", "00:11:22:33:44:55"), key(1, "pcba", "P-7")};
}

} // namespace

class TestOrvThread : public QObject
{
    Q_OBJECT

private slots:
    void burnsUserAndEfuseIds();
    void savedValuesSurviveReattach();
    void lockWordBytes_data();
    void lockWordBytes();
    void emptyListStillLocksAndSaves();
    void failingStep_data();
    void failingStep();
    void receiverOwnsItsCopy();
};

void TestOrvThread::burnsUserAndEfuseIds()
{
    // "1:2-3" is the device path that savedValuesSurviveReattach later selects again with a new
    // linker.
    auto chip = freshChip("1:2-3");
    auto linker = selectedLink(chip);
    QVERIFY(linker);
    const QList<key_setting> keys = {key(1, "sn", "SN0001"), key(2, "mac", "A1B2"),
                                     key(1, "hw", "v2")};
    ChipMessageLog log;

    // lock is true, so the lock word written is 01 00 00 00.
    BurnRun run(linker.get(), keys, true);
    QVERIFY(run.finish());

    const QStringList texts = chip->textCommands();
    // Seven commands: the chip-ID read, one write per key in list order, the lock word, then one
    // save per ID type present. 1 + 3 + 1 + 2 = 7.
    QCOMPARE(texts.size(), 7);
    QVERIFY(texts.at(0).startsWith("efuse read chipid 0 16 0x"));
    // The length field is the value's byte count: "SN0001" gives 6, "A1B2" gives 4 and "v2" gives
    // 2. Type 1 keys go to userid and type 2 keys to efuse.
    QVERIFY(texts.at(1).startsWith("userid write sn 0 6 0x"));
    QVERIFY(texts.at(2).startsWith("efuse write mac 0 4 0x"));
    QVERIFY(texts.at(3).startsWith("userid write hw 0 2 0x"));
    // The lock word is always 4 bytes and is written after every ID, once "Write ID to buff clear"
    // has been logged.
    QVERIFY(texts.at(4).startsWith("userid write lock 0 4 0x"));
    QCOMPARE(texts.mid(5), (QStringList{"userid save", "efuse save"}));
    // The boot stage comes first, before any buffer is used.
    QCOMPARE(chip->commands().first().code, uint8_t(UPG_CMD_GET_HWINFO));

    QCOMPARE(chip->savedValue("userid", "sn"), QByteArray("SN0001"));
    QCOMPARE(chip->savedValue("efuse", "mac"), QByteArray("A1B2"));
    QCOMPARE(chip->savedValue("userid", "hw"), QByteArray("v2"));
    QCOMPARE(chip->savedValue("userid", "lock"), QByteArray("\x01\0\0\0", 4));
    // Every buffer the burn used on the chip has been released.
    QVERIFY(chip->liveBuffers().isEmpty());

    QCOMPARE(run.observer.sequence,
             (QStringList{"checkDeviceStatus", "burnStart", "burnSuccess"}));
    QVERIFY(!run.observer.foreignThread);
    QCOMPARE(run.observer.chipId, chipIdText);
    QCOMPARE(run.observer.keyList.size(), 3);
    QCOMPARE(run.observer.keyList.at(1).key_name, QString("mac"));
    QCOMPARE(run.observer.keyList.at(1).key_value, QString("A1B2"));

    // Even a successful burn must close the device: the linker drops its handle and the virtual
    // chip counts no open handle.
    QVERIFY(!linker->handle());
    QCOMPARE(vchip::openHandles(), 0);
    // Each "Excute cmd" line quotes a command exactly as sent, so the expected lines reuse the
    // texts captured from the chip.
    QCOMPARE(log.lines(), (QStringList{
                              "debug \nStart burn ID process",
                              "debug Open device clear",
                              "debug Check boot stage clear",
                              "debug Read chip id: \"" + chipIdText + "\"",
                              "debug Excute cmd: \"" + texts.at(1) + "\"",
                              "debug Excute cmd: \"" + texts.at(2) + "\"",
                              "debug Excute cmd: \"" + texts.at(3) + "\"",
                              "debug Write ID to buff clear",
                              "debug Excute cmd: \"" + texts.at(4) + "\"",
                              "debug Write burn ID lock to buff clear",
                              "debug Excute cmd: \"userid save\"",
                              "debug Save IDs to \"userid\" clear",
                              "debug Excute cmd: \"efuse save\"",
                              "debug Save IDs to \"efuse\" clear",
                              "debug Burn finished",
                          }));
}

void TestOrvThread::savedValuesSurviveReattach()
{
    auto chip = freshChip("1:2-3");
    auto linker = selectedLink(chip);
    QVERIFY(linker);
    // lock is false here; only the saved ID values matter to this test.
    BurnRun run(linker.get(), threeUserIds(), false);
    QVERIFY(run.finish());
    QCOMPARE(run.observer.sequence.last(), QString("burnSuccess"));

    // Detaching and reattaching the virtual chip, then reading through a separate linker, shows
    // the values come from the chip and not from the burning linker.
    vchip::detach(chip);
    vchip::reattach(chip);
    OrvLinkerUSB reader;
    QVERIFY(reader.selectDevice("1:2-3"));
    QVERIFY(reader.open());
    for (const key_setting &written : threeUserIds()) {
        QString value;
        QVERIFY(reader.readKey(written.key_type, written.key_name, value));
        QCOMPARE(value, written.key_value);
    }
    QVERIFY(reader.close());
}

void TestOrvThread::lockWordBytes_data()
{
    QTest::addColumn<bool>("lock");
    QTest::addColumn<QByteArray>("word");
    // The lock word is written in both cases. Lock on sets its first byte to 1; lock off writes
    // four zero bytes.
    QTest::newRow("lock on") << true << QByteArray("\x01\0\0\0", 4);
    QTest::newRow("lock off") << false << QByteArray(4, '\0');
}

void TestOrvThread::lockWordBytes()
{
    QFETCH(bool, lock);
    QFETCH(QByteArray, word);
    auto chip = freshChip();
    auto linker = selectedLink(chip);
    QVERIFY(linker);
    // An eFuse ID named "lock" in the list does not move the lock word.
    BurnRun run(linker.get(), {key(2, "lock", "xx")}, lock);
    QVERIFY(run.finish());
    QCOMPARE(chip->savedValue("userid", "lock"), word);
    // The eFuse key named "lock" is written and saved as an ordinary eFuse value.
    QCOMPARE(chip->savedValue("efuse", "lock"), QByteArray("xx"));
}

void TestOrvThread::emptyListStillLocksAndSaves()
{
    auto chip = freshChip();
    auto linker = selectedLink(chip);
    QVERIFY(linker);
    ChipMessageLog log;
    BurnRun run(linker.get(), {}, false);
    QVERIFY(run.finish());

    // Three commands: the chip-ID read, the lock word and the userid save. The efuse save is not
    // sent when the list has no type-2 key.
    QCOMPARE(chip->textCommands().size(), 3);
    QVERIFY(chip->textCommands().at(1).startsWith("userid write lock"));
    QCOMPARE(chip->textCommands().at(2), QString("userid save"));
    // The ID-write step is still logged as done when there were no IDs to write.
    QVERIFY(log.contains("debug Write ID to buff clear"));
    QCOMPARE(run.observer.sequence.last(), QString("burnSuccess"));
    QVERIFY(run.observer.keyList.isEmpty());
}

// Each failing step: its messages, the signals, a closed device, and nothing
// saved that the failing burn wrote.
void TestOrvThread::failingStep_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("critical");
    QTest::addColumn<QStringList>("sequence");
    QTest::addColumn<bool>("savesReachedChip"); // the chip may hold the values
    // opened: the device opened but the boot stage check failed before burnStart. started: the
    // failure came after burnStart.
    const QStringList opened = {"checkDeviceStatus", "burnFailed"};
    const QStringList started = {"checkDeviceStatus", "burnStart", "burnFailed"};

    // If the device cannot be opened, checkDeviceStatus is not emitted; only burnFailed arrives.
    QTest::newRow("open") << "detached"
                          << QStringList{"Failed to open device", "Burn failed"}
                          << QStringList{"burnFailed"} << false;
    QTest::newRow("boot stage") << "stage 2"
                                << QStringList{"Boot stage should be U-Boot", "Burn failed"}
                                << opened << false;
    // A chip-ID failure logs three critical lines: the buffer read, the chip-ID step and the
    // overall failure.
    QTest::newRow("chip ID") << "efuse read chipid"
                             << QStringList{"Read chipid to buff failed", "Read chip id failed", "Burn failed"}
                             << started << false;
    QTest::newRow("an ID value")
        << "userid write mac"
        << QStringList{"Write ID \"mac\" failed", "Burn failed"} << started << false;
    QTest::newRow("lock word") << "userid write lock"
                               << QStringList{"Write burn ID lock failed", "Burn failed"}
                               << started << false;
    // Only the save steps report that the saves reached the chip, since the values may already be
    // stored there.
    QTest::newRow("save type 1") << "userid save"
                                 << QStringList{"Save \"userid\" IDs failed", "Burn failed"}
                                 << started << true;
    QTest::newRow("save type 2") << "efuse save"
                                 << QStringList{"Save \"efuse\" IDs failed", "Burn failed"}
                                 << started << true;
}

void TestOrvThread::failingStep()
{
    QFETCH(QString, fault);
    QFETCH(QStringList, critical);
    QFETCH(QStringList, sequence);
    QFETCH(bool, savesReachedChip);
    auto chip = freshChip("1:2-3");
    auto linker = selectedLink(chip);
    QVERIFY(linker);
    // "detached" and "stage 2" are handled here. Any other fault string is passed to
    // failTextCommand as the text command the chip will refuse.
    if (fault == "detached")
        vchip::detach(chip);
    else if (fault == "stage 2")
        chip->setBootStage(2);
    else
        chip->failTextCommand(fault);
    // sn and mac are user IDs and uid is an eFuse ID. A failure at "userid write mac" therefore
    // comes before uid is written.
    const QList<key_setting> keys = {key(1, "sn", "S1"), key(1, "mac", "M1"),
                                     key(2, "uid", "U1")};
    ChipMessageLog log;

    BurnRun run(linker.get(), keys, true);
    QVERIFY(run.finish());

    QCOMPARE(log.lines("critical"), critical);
    QCOMPARE(run.observer.sequence, sequence);
    QCOMPARE(run.observer.savesReachedChip, savesReachedChip);
    // The chip ID and the key list are only checked when the saves reached the chip.
    if (savesReachedChip) { // what the page needs to record the values
        QCOMPARE(run.observer.chipId, chipIdText);
        QCOMPARE(run.observer.keyList.size(), 3);
    }
    // Every failure path must still close the device and free the chip's buffers.
    QVERIFY(!linker->handle());
    QCOMPARE(vchip::openHandles(), 0);
    QVERIFY(chip->liveBuffers().isEmpty());
    // The user-ID save comes before the eFuse save, so only this fault leaves saved user IDs on
    // the chip.
    if (fault == "efuse save") {
        // The user-ID save ran before the eFuse save failed.
        QCOMPARE(chip->savedValue("userid", "sn"), QByteArray("S1"));
        QVERIFY(chip->savedValues("efuse").isEmpty());
    } else {
        QVERIFY(chip->savedValues("userid").isEmpty());
        QVERIFY(chip->savedValues("efuse").isEmpty());
    }
    if (fault == "userid write mac") // the third ID is not attempted
        QVERIFY(chip->value("efuse", "uid").isEmpty());
}

// Each receiver gets a list of its own: what one of them changes, another
// does not see, and none of them shares the thread's.
void TestOrvThread::receiverOwnsItsCopy()
{
    auto chip = freshChip();
    auto linker = selectedLink(chip);
    QVERIFY(linker);
    const void *firstCopy = nullptr;
    const void *secondCopy = nullptr;
    QString secondSaw;
    // The thread is built directly instead of through BurnRun, so that two receivers with their
    // own lambdas can be connected before start().
    OrvThread thread(linker.get(), {key(1, "sn", "S1")}, false);
    QObject first;
    QObject second;
    connect(&thread, &OrvThread::burnSuccess, &first, [&](QString, QList<key_setting> &list) {
        firstCopy = &list;
        // The first receiver changes its list. The calls are delivered in the order they were
        // connected, so this change happens before the second receiver reads its list.
        list[0].key_value = "changed by the first receiver";
    });
    connect(&thread, &OrvThread::burnSuccess, &second, [&](QString, QList<key_setting> &list) {
        secondCopy = &list;
        secondSaw = list.value(0).key_value;
    });
    thread.start();
    QVERIFY(thread.wait(10000));
    // Both queued burnSuccess calls are delivered here, in this thread.
    QCoreApplication::sendPostedEvents();

    QVERIFY(firstCopy && secondCopy);
    // Different addresses show each receiver got a separate list object.
    QVERIFY(firstCopy != secondCopy);
    // The second receiver still sees "S1", so the first receiver's change did not reach its list.
    QCOMPARE(secondSaw, QString("S1"));
    // Changing a received list after the burn does not affect what the chip saved.
    QCOMPARE(chip->savedValue("userid", "sn"), QByteArray("S1"));
}

// This runs the test class under a QCoreApplication, without a GUI. Its event queue is what
// sendPostedEvents drains.
QTEST_GUILESS_MAIN(TestOrvThread)
#include "tst_orv_thread.moc"
