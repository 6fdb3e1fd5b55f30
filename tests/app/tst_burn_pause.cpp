// What holds burning on the ID burn page, without a window: each reason's
// tip, whether "烧写" retries it and what ends it, and the more serious of
// two reasons showing first.
#include "burn_pause.h"

#include <QtTest>

using Reason = BurnPause::Reason;
using End = BurnPause::End;
// Registering these types with Qt's metatype system lets them be stored in QTest data columns and
// read back with QFETCH.
Q_DECLARE_METATYPE(Reason)
Q_DECLARE_METATYPE(End)
Q_DECLARE_METATYPE(BurnPause::Tip)

namespace {

// The tip the page would show with nothing holding burning. Each call to decide gets it as the
// last argument, and the tests expect it back once no reason stands.
const BurnPause::Tip connected{QStringLiteral("设备已连接"), QStringLiteral("tip_label_link")};
// The tip class that every failing or retryable reason uses. Reasons that only make the operator
// wait use "tip_burning" instead.
const QString failed = QStringLiteral("tip_burn_fail");

} // namespace

class TestBurnPause : public QObject
{
    Q_OBJECT

private slots:
    void eachReason_data();
    void eachReason();
    void moreSeriousShowsFirst();
    void keysStandApart();
    void nothingHolds_data();
    void nothingHolds();
};

// A ready chip and pending rows; the reason stands, then ends.
void TestBurnPause::eachReason_data()
{
    QTest::addColumn<Reason>("reason");
    QTest::addColumn<BurnPause::Tip>("givenTip"); // empty: the reason's own
    QTest::addColumn<QString>("tip");
    QTest::addColumn<QString>("tipClass");
    QTest::addColumn<bool>("pressRetries");
    QTest::addColumn<End>("end");

    // A default Tip passed to set means the reason shows its own text. Rows that give a Tip expect
    // exactly that text back.
    const BurnPause::Tip none;
    QTest::newRow("database unusable")
        << Reason::DatabaseUnusable << none << "数据库无法使用，请修复后重启程序" << failed << false << End::Restart;
    QTest::newRow("a file that cannot be used")
        << Reason::FileUnusable << BurnPause::Tip{"隔离芯片清单 chips_to_set_aside.txt 无法使用，请修复后再按烧写", failed}
        << "隔离芯片清单 chips_to_set_aside.txt 无法使用，请修复后再按烧写" << failed << true << End::FileFixed;
    QTest::newRow("damaged lines") << Reason::DamagedLines << none << "烧写记录文件有损坏的行，请修复后再按烧写" << failed
                                   << true << End::LinesMended;
    QTest::newRow("an open alert") << Reason::OpenAlert << none << "请处理警告后点击确定，再继续烧写" << failed << false
                                   << End::Acknowledged;
    QTest::newRow("an open alert with its own tip")
        << Reason::OpenAlert << BurnPause::Tip{"烧写失败，设备可能已写入ID，请隔离该设备", failed}
        << "烧写失败，设备可能已写入ID，请隔离该设备" << failed << false << End::Acknowledged;
    QTest::newRow("record files being read") << Reason::ReadingRecordFiles << none << "正在读取烧写记录文件…"
                                             << "tip_burning" << false << End::FilesRead;
    QTest::newRow("a move running") << Reason::MoveRunning << none << "正在存入暂存的烧写记录，请稍候" << "tip_burning"
                                    << false << End::MoveFinished;
    QTest::newRow("a failed move")
        << Reason::MoveFailed << BurnPause::Tip{"数据库被其他程序占用，请稍候或再按烧写", failed}
        << "数据库被其他程序占用，请稍候或再按烧写" << failed << true << End::MoveStarted;
    QTest::newRow("a refused burn")
        << Reason::BurnRefused << BurnPause::Tip{"烧写记录无法写入磁盘，未烧写，请处理后再按烧写", failed}
        << "烧写记录无法写入磁盘，未烧写，请处理后再按烧写" << failed << true << End::PressOrChipChange;
    // The outcome of the burn stays, and the button with it.
    QTest::newRow("a chip to re-plug") << Reason::ReplugNeeded << none << connected.text << connected.cls << false
                                       << End::ChipReplugged;
}

// Sets one reason under the key "key" and checks what decide reports for it. It then checks that
// only the reason's own End under that same key clears it.
void TestBurnPause::eachReason()
{
    QFETCH(Reason, reason);
    QFETCH(BurnPause::Tip, givenTip);
    QFETCH(QString, tip);
    QFETCH(QString, tipClass);
    QFETCH(bool, pressRetries);
    QFETCH(End, end);

    BurnPause pause;
    pause.set(reason, QStringLiteral("key"), givenTip);
    // A standing reason never lets auto-burn start, whether auto-burn is on or off. The button is
    // enabled exactly when a press would retry the reason.
    for (bool autoBurn : {false, true}) {
        // The arguments are: chip ready, rows pending, burn running, auto-burn, and the idle tip.
        const BurnPause::Control control = pause.decide(true, true, false, autoBurn, connected);
        QCOMPARE(control.tip.text, tip);
        QCOMPARE(control.tip.cls, tipClass);
        QCOMPARE(control.buttonEnabled, pressRetries);
        QCOMPARE(control.pressRetries, pressRetries);
        QVERIFY(!control.autoBurnStarts);
    }
    // No chip or no rows: nothing to press for.
    QVERIFY(!pause.decide(false, true, false, false, connected).buttonEnabled);
    QVERIFY(!pause.decide(true, false, false, false, connected).buttonEnabled);

    // Only its own event ends it, and only under its key.
    for (int other = int(End::Never); other <= int(End::ChipReplugged); ++other) {
        if (End(other) != end)
            pause.end(End(other));
    }
    // The right End under the wrong key is not enough to clear the reason.
    pause.end(end, QStringLiteral("another key"));
    QVERIFY(pause.has(reason));
    pause.end(end, QStringLiteral("key"));
    QVERIFY(!pause.isPaused());
    // Once the pause is clear, a manual decide returns the idle tip with the button on. With
    // auto-burn on, the burn starts and the button goes off instead.
    const BurnPause::Control manual = pause.decide(true, true, false, false, connected);
    QCOMPARE(manual.tip, connected);
    QVERIFY(manual.buttonEnabled);
    const BurnPause::Control automatic = pause.decide(true, true, false, true, connected);
    QVERIFY(automatic.autoBurnStarts);
    QVERIFY(!automatic.buttonEnabled);
}

void TestBurnPause::moreSeriousShowsFirst()
{
    BurnPause pause;
    // The key here is empty. It is ended by a press, not by a keyed event.
    pause.set(Reason::MoveFailed, QString(), {QStringLiteral("磁盘已满，数据库无法写入，请处理后再按烧写"), failed});
    pause.set(Reason::OpenAlert, QStringLiteral("alert"));
    // OpenAlert outranks MoveFailed, so the alert's own tip hides the given disk-full tip. The
    // press is blocked until the alert is acknowledged.
    BurnPause::Control control = pause.decide(true, true, false, false, connected);
    QCOMPARE(control.tip.text, QStringLiteral("请处理警告后点击确定，再继续烧写"));
    QVERIFY(!control.buttonEnabled); // a press does not answer an alert

    pause.end(End::Acknowledged, QStringLiteral("alert"));
    control = pause.decide(true, true, false, false, connected);
    QCOMPARE(control.tip.text, QStringLiteral("磁盘已满，数据库无法写入，请处理后再按烧写"));
    QVERIFY(control.buttonEnabled);

    // Two reasons that a press retries: the press retries both.
    pause.set(Reason::BurnRefused, QString(), {QStringLiteral("数据库只读"), failed});
    // Auto-burn stays off while only retryable reasons stand, because it waits for the operator's
    // press.
    control = pause.decide(true, true, false, true, connected);
    QVERIFY(control.pressRetries);
    QVERIFY(!control.autoBurnStarts);

    // While a burn runs its progress shows and nothing is pressed.
    control = pause.decide(true, true, true, false, connected);
    QVERIFY(control.keepTip);
    QVERIFY(!control.buttonEnabled);
}

// One alert answered leaves the other standing, with its own tip.
void TestBurnPause::keysStandApart()
{
    BurnPause pause;
    // Two alerts stand under keys "a" and "b". While "a" stands, its given tip is the one shown.
    pause.set(Reason::OpenAlert, QStringLiteral("a"), {QStringLiteral("烧写失败，设备可能已写入ID，请隔离该设备"), failed});
    pause.set(Reason::OpenAlert, QStringLiteral("b"));
    QCOMPARE(pause.decide(true, true, false, false, connected).tip.text,
             QStringLiteral("烧写失败，设备可能已写入ID，请隔离该设备"));
    // Acknowledging "a" leaves "b" holding. Since "b" was set without a tip, the alert's default
    // text shows.
    pause.end(End::Acknowledged, QStringLiteral("a"));
    QVERIFY(pause.has(Reason::OpenAlert));
    QCOMPARE(pause.decide(true, true, false, false, connected).tip.text,
             QStringLiteral("请处理警告后点击确定，再继续烧写"));
    pause.end(End::Acknowledged, QStringLiteral("b"));
    QVERIFY(!pause.isPaused());
}

// With nothing held, the button needs a ready chip, pending rows and auto-burn off. Auto-burn
// starts only with a ready chip, pending rows and auto-burn on.
void TestBurnPause::nothingHolds_data()
{
    QTest::addColumn<bool>("deviceReady");
    QTest::addColumn<bool>("rowsPending");
    QTest::addColumn<bool>("autoBurn");
    QTest::addColumn<bool>("buttonEnabled");
    QTest::addColumn<bool>("autoBurnStarts");
    QTest::newRow("ready, by button") << true << true << false << true << false;
    QTest::newRow("ready, auto-burn") << true << true << true << false << true;
    QTest::newRow("no chip") << false << true << true << false << false;
    QTest::newRow("no rows") << true << false << true << false << false;
}

void TestBurnPause::nothingHolds()
{
    QFETCH(bool, deviceReady);
    QFETCH(bool, rowsPending);
    QFETCH(bool, autoBurn);
    QFETCH(bool, buttonEnabled);
    QFETCH(bool, autoBurnStarts);
    // A freshly constructed BurnPause holds no reason, so the tip is the idle one in every row.
    const BurnPause::Control control = BurnPause().decide(deviceReady, rowsPending, false, autoBurn, connected);
    QCOMPARE(control.buttonEnabled, buttonEnabled);
    QCOMPARE(control.autoBurnStarts, autoBurnStarts);
    QCOMPARE(control.tip, connected);
}

// This runs the tests under QCoreApplication, with no widgets created.
QTEST_GUILESS_MAIN(TestBurnPause)
#include "tst_burn_pause.moc"
