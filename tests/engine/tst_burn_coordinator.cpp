// Keeping device checks and the burn apart: a check during a burn waits for
// its end, the library never carries two exchanges at once, burn threads are
// released, and shut-down waits for a running burn.
#include "burn_coordinator.h"
#include "orv_linker_usb.h"
#include "orv_thread.h"
#include "chip_fixture.h"

#include <QPointer>
#include <QSemaphore>
#include <QtTest>

#include <thread>

using namespace chipfixture;

namespace {

// Holds the burn inside its first ID write until the test lets it go.
class GatedLink : public OrvLinkerUSB
{
public:
    QSemaphore entered;
    QSemaphore release;

    bool writeKey(int type, const QString &name, const QString &value) override
    {
        entered.release();
        release.acquire();
        return OrvLinkerUSB::writeKey(type, name, value);
    }
};

// What the ID burn page's device check does, through the coordinator.
struct PageCheck
{
    PageCheck(BurnCoordinator &coordinator, OrvLinker &linker)
        : coordinator(coordinator), linker(linker)
    {
        QObject::connect(&coordinator, &BurnCoordinator::deviceCheckDue, [this] { run(); });
    }
    void run()
    {
        if (coordinator.deferDeviceCheck())
            return;
        ++runs;
        burningWhenRun = coordinator.isBurning();
        listed = linker.availableDevices();
    }

    BurnCoordinator &coordinator;
    OrvLinker &linker;
    int runs = 0;
    bool burningWhenRun = false;
    QStringList listed;
};

} // namespace

class TestBurnCoordinator : public QObject
{
    Q_OBJECT

private slots:
    void checkDuringBurnRunsAfterIt();
    void directUseNeverInterleavesExchanges();
    void finishedThreadsAreReleased();
    void shutDownWaitsForRunningBurn();
};

void TestBurnCoordinator::checkDuringBurnRunsAfterIt()
{
    auto chip = freshChip("1:2-3");
    auto linker = selectedLink<GatedLink>(chip);
    QVERIFY(linker);
    BurnCoordinator coordinator;
    PageCheck check(coordinator, *linker);
    QStringList events;
    connect(&coordinator, &BurnCoordinator::burnEnded, [&] { events << "burnEnded"; });

    auto *thread = new OrvThread(linker.get(), {key(1, "sn", "S1")}, true);
    connect(thread, &OrvThread::burnSuccess, [&] { events << "burnSuccess"; });
    QVERIFY(coordinator.startBurn(thread));
    QVERIFY(linker->entered.tryAcquire(1, 10000)); // the burn holds the chip
    const int packetsBefore = chip->packets().size();

    check.run();
    check.run();

    QCOMPARE(check.runs, 0);
    QCOMPARE(chip->packets().size(), packetsBefore); // nothing reached the chip
    QVERIFY(coordinator.isBurning());

    linker->release.release();
    QTRY_COMPARE_WITH_TIMEOUT(check.runs, 1, 10000);
    QVERIFY(!check.burningWhenRun);
    QCOMPARE(check.listed, QStringList{"1:2-3"});
    QCOMPARE(events, (QStringList{"burnSuccess", "burnEnded"}));
    QVERIFY(thread->isFinished());
    QCOMPARE(chip->savedValue("userid", "sn"), QByteArray("S1"));
    QCOMPARE(vchip::openHandles(), 0);

    QTest::qWait(20);
    QCOMPARE(check.runs, 1); // two deferred checks run once
    check.run();             // no burn: runs at once
    QCOMPARE(check.runs, 2);
}

void TestBurnCoordinator::directUseNeverInterleavesExchanges()
{
    auto chip = freshChip("1:2-3");
    auto other = vchip::attach("1:4");
    chip->setTransferDelay(1);
    other->setTransferDelay(1);
    auto linker = selectedLink<GatedLink>(chip);
    QVERIFY(linker);
    OrvLinkerUSB prober;

    OrvThread thread(linker.get(), {key(1, "a", "1"), key(1, "b", "2"), key(2, "c", "3")}, false);
    QSignalSpy success(&thread, &OrvThread::burnSuccess);
    thread.start();
    // The GUI thread probes another chip while the burn holds its chip
    // open, and on while the burn writes.
    QVERIFY(linker->entered.tryAcquire(1, 10000));
    const bool probedWhileOpen = prober.selectDevice("1:4");
    linker->release.release(3); // one for each ID
    QVERIFY(probedWhileOpen);
    while (!thread.isFinished())
        QVERIFY(prober.selectDevice("1:4"));
    QVERIFY(thread.wait(10000));

    QCOMPARE(success.count(), 1);
    QCOMPARE(vchip::maxConcurrentTransfers(), 1);
    QCOMPARE(chip->protocolErrors(), 0);
    QCOMPARE(other->protocolErrors(), 0);
}

void TestBurnCoordinator::finishedThreadsAreReleased()
{
    auto chip = freshChip();
    auto linker = selectedLink<GatedLink>(chip);
    QVERIFY(linker);
    linker->release.release(2);
    QPointer<OrvThread> first;
    {
        BurnCoordinator coordinator;
        first = new OrvThread(linker.get(), {key(1, "sn", "S1")}, false);
        QVERIFY(coordinator.startBurn(first));
        OrvThread refused(linker.get(), {}, false);
        QVERIFY(!coordinator.startBurn(&refused)); // one burn at a time
        QVERIFY(!refused.isRunning());

        QTRY_VERIFY_WITH_TIMEOUT(!coordinator.isBurning(), 10000);
        QVERIFY(first); // the most recent thread stays until the next burn
        QPointer<OrvThread> second = new OrvThread(linker.get(), {key(1, "sn", "S2")}, false);
        QVERIFY(coordinator.startBurn(second));
        QVERIFY(first.isNull());
        QTRY_VERIFY_WITH_TIMEOUT(!coordinator.isBurning(), 10000);
        first = second;
    }
    QVERIFY(first.isNull()); // the coordinator released the last one
    QCOMPARE(chip->savedValue("userid", "sn"), QByteArray("S2"));
}

void TestBurnCoordinator::shutDownWaitsForRunningBurn()
{
    auto chip = freshChip();
    auto linker = selectedLink<GatedLink>(chip);
    QVERIFY(linker);
    BurnCoordinator coordinator;
    PageCheck check(coordinator, *linker);
    QVERIFY(coordinator.startBurn(new OrvThread(linker.get(), {key(1, "sn", "S1")}, false)));
    QVERIFY(linker->entered.tryAcquire(1, 10000));
    check.run(); // deferred; shut-down drops it

    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        linker->release.release();
    });
    BurnCoordinator::waitForAllBurns();
    releaser.join();

    QVERIFY(!coordinator.isBurning());
    QVERIFY(!linker->handle()); // the burn closed its device before the wait returned
    QCOMPARE(vchip::openHandles(), 0);
    QCOMPARE(chip->savedValue("userid", "sn"), QByteArray("S1"));
    linker.reset(); // the link can go now
    QTest::qWait(20);
    QCOMPARE(check.runs, 0);
}

QTEST_GUILESS_MAIN(TestBurnCoordinator)
#include "tst_burn_coordinator.moc"
