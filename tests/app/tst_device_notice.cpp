#include "device_notice/device_notice.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

QStringList g_warnings;

void collectWarnings(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtWarningMsg)
        g_warnings << message;
}

const QVariantMap kUsbDevice = {{"SUBSYSTEM", "usb"}, {"DEVTYPE", "usb_device"}, {"BUSNUM", "001"}, {"DEVNUM", "007"}};

} // namespace

class DeviceNoticeTest : public QObject
{
    Q_OBJECT

private slots:
    void notices_data();
    void notices();
    void burstGivesOneSetChangedNotice();
    void monitorOnUdev();
    void monitorThatCannotBeMade();
};

void DeviceNoticeTest::notices_data()
{
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QVariantMap>("properties");
    QTest::addColumn<int>("arrivals");
    QTest::addColumn<int>("removals");
    QTest::addColumn<int>("setChanges");

    QTest::newRow("add") << QStringList{"add"} << kUsbDevice << 1 << 0 << 1;
    QTest::newRow("bind") << QStringList{"bind"} << kUsbDevice << 0 << 0 << 1;
    QTest::newRow("remove") << QStringList{"remove"} << kUsbDevice << 0 << 1 << 1;
    QTest::newRow("unbind") << QStringList{"unbind"} << kUsbDevice << 0 << 0 << 1;
    QTest::newRow("change") << QStringList{"change"} << kUsbDevice << 0 << 0 << 1;
    QTest::newRow("plugged: add, bind") << QStringList{"add", "bind"} << kUsbDevice << 1 << 0 << 1;
    QTest::newRow("unplugged: unbind, remove") << QStringList{"unbind", "remove"} << kUsbDevice << 0 << 1 << 1;
    QTest::newRow("unknown action") << QStringList{"frobnicate"} << kUsbDevice << 0 << 0 << 0;
    QTest::newRow("interface, not device")
        << QStringList{"add"} << QVariantMap{{"SUBSYSTEM", "usb"}, {"DEVTYPE", "usb_interface"}} << 0 << 0 << 0;
    QTest::newRow("other subsystem") << QStringList{"add"} << QVariantMap{{"SUBSYSTEM", "block"}} << 0 << 0 << 0;
}

void DeviceNoticeTest::notices()
{
    QFETCH(QStringList, actions);
    QFETCH(QVariantMap, properties);
    QFETCH(int, arrivals);
    QFETCH(int, removals);
    QFETCH(int, setChanges);

    DeviceNotice notice;
    notice.setCoalescingInterval(20);
    QSignalSpy arrived(&notice, &DeviceNotice::deviceArrived);
    QSignalSpy removed(&notice, &DeviceNotice::deviceRemoved);
    QSignalSpy changed(&notice, &DeviceNotice::devicesChanged);

    // WHEN the events come in
    for (const QString& action : actions)
        notice.handleEvent(action, properties);

    // THEN arrival and removal are told at once, the set change after the burst
    QCOMPARE(arrived.count(), arrivals);
    QCOMPARE(removed.count(), removals);
    QCOMPARE(changed.count(), 0);
    // The notice comes once the interval has passed, however late the
    // timer runs; none follows.
    QTRY_COMPARE(changed.count(), setChanges);
    QTest::qWait(100);
    QCOMPARE(changed.count(), setChanges);
}

void DeviceNoticeTest::burstGivesOneSetChangedNotice()
{
    DeviceNotice notice;
    notice.setCoalescingInterval(50);
    QSignalSpy arrived(&notice, &DeviceNotice::deviceArrived);
    QSignalSpy changed(&notice, &DeviceNotice::devicesChanged);

    // GIVEN a hub with two chips plugged in: each device adds and binds
    for (const char* action : {"add", "add", "bind", "add", "bind", "bind", "change"})
        notice.handleEvent(QString::fromLatin1(action), kUsbDevice);

    // THEN three arrivals and one set-changed notice
    QCOMPARE(arrived.count(), 3);
    QTRY_COMPARE(changed.count(), 1);
    QTest::qWait(150);
    QCOMPARE(changed.count(), 1);

    // AND a later event gives a notice of its own
    notice.handleEvent(QStringLiteral("remove"), kUsbDevice);
    QTRY_COMPARE(changed.count(), 2);
}

void DeviceNoticeTest::monitorOnUdev()
{
    // Here there is no udev daemon: the monitor is made but never speaks.
    DeviceNotice notice;
    g_warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
    const bool listening = notice.start();
    qInstallMessageHandler(previous);
    if (!listening)
        QSKIP(qPrintable(QStringLiteral("udev is not usable here: %1").arg(g_warnings.join(' '))));
    QVERIFY(notice.isListening());
    QCOMPARE(g_warnings, QStringList());
    QVERIFY(notice.start()); // a second start keeps the monitor
}

void DeviceNoticeTest::monitorThatCannotBeMade()
{
    // GIVEN a source that no udev monitor can listen to
    DeviceNotice notice;
    QSignalSpy changed(&notice, &DeviceNotice::devicesChanged);
    g_warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
    const bool first = notice.start(QByteArrayLiteral("no-such-source"));
    const bool second = notice.start(QByteArrayLiteral("no-such-source"));
    qInstallMessageHandler(previous);

    // THEN the layer says so once and goes on without notices
    QVERIFY(!first);
    QVERIFY(!second);
    QVERIFY(!notice.isListening());
    QCOMPARE(g_warnings.size(), 1);
    QVERIFY2(g_warnings.first().startsWith(QLatin1String("Device-change notices are not available:")),
             qPrintable(g_warnings.first()));

    // AND events fed by hand still work
    notice.handleEvent(QStringLiteral("add"), kUsbDevice);
    QTRY_COMPARE(changed.count(), 1);
}

QTEST_GUILESS_MAIN(DeviceNoticeTest)
#include "tst_device_notice.moc"
