// The about box: build time, logo, web link through the launcher, and the
// update button that creates one update checker and keeps it. The checker
// aims at the maker's server by default; the network guard turns that
// request to a closed port on 127.0.0.1 and records the host instead.
#include "about_settings.h"
#include "orv_about.h"
#include "orv_version_tool.h"
#include "support/version_service_guard.h"
#include "support/version_service_recorder.h"
#include "support/widget_lookup.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

namespace {

QString buildText(const OrvAbout& about)
{
    return about.findChild<QLabel*>("about_build")->text();
}

// Waits until a check started from the about box has ended (its request
// was refused by the guard and the busy box has closed).
bool checkEnded(int expectedAttempts)
{
    return QTest::qWaitFor([&] {
        return VersionServiceGuard::outsideHosts().size() == expectedAttempts && !OrvDialog::loadingDialog;
    }, 10000);
}

} // namespace

class TestAbout : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void buildTime_data();
    void buildTime();
    void contents();
    void linkOpensBrowser();
    void updateButton();

private:
    VersionServiceRecorder recorder;
};

void TestAbout::initTestCase()
{
    VersionServiceGuard::install();
    QApplication::setQuitOnLastWindowClosed(false);
}

void TestAbout::cleanupTestCase()
{
    // The only host aimed at is the checker's default server, caught by the guard.
    const QString defaultHost = QUrl(OrvVersionTool().serverUrl()).host();
    for (const QString& host : VersionServiceGuard::outsideHosts())
        QCOMPARE(host, defaultHost);
}

void TestAbout::buildTime_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("shown");
    QTest::newRow("one-digit day") << "Jan  5 202412:34:56" << "Built on 2024-01-05 12:34:56";
    QTest::newRow("two-digit day") << "Dec 25 202308:00:00" << "Built on 2023-12-25 08:00:00";
    QTest::newRow("empty") << "" << "Built on ";
    QTest::newRow("month not English") << "Dez 25 202308:00:00" << "Built on ";
    QTest::newRow("no time") << "Dec 25 2023" << "Built on ";
}

void TestAbout::buildTime()
{
    QFETCH(QString, given);
    OrvAbout about("Demo", given);
    QTEST(buildText(about), "shown");
}

void TestAbout::contents()
{
    // The compiler's own build time is what a host passes.
    OrvAbout about("Demo <i>App</i>", __DATE__ __TIME__);
    QVERIFY(QRegularExpression("^Built on \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$").match(buildText(about)).hasMatch());

    const QPixmap logo = about.findChild<QLabel*>("about_logo")->pixmap(Qt::ReturnByValue);
    QCOMPARE(logo.size(), QSize(160, 46));
    QVERIFY(logo.hasAlphaChannel());

    QCOMPARE(about.findChild<QLabel*>("about_name")->text(),
             QString("<span style=\"font-size: 16px; font-weight: bold;\">Demo <i>App</i></span>"));
    QCOMPARE(about.findChild<QLabel*>("about_copyright")->text(), QString::fromUtf8(AboutSettings::kCopyright));

    // The close button closes the box without deleting it.
    QPointer<OrvAbout> alive(&about);
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    buttonWithText(&about, "关闭")->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(alive);
    QVERIFY(!about.isVisible());
}

void TestAbout::linkOpensBrowser()
{
    recorder.clear();
    OrvAbout about("Demo", "");
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    QTest::mouseClick(about.findChild<QLabel*>("about_link"), Qt::LeftButton);

    QCOMPARE(recorder.urls, QList<QUrl>{QUrl(AboutSettings::kWebAddress)});
    QVERIFY(recorder.starts.isEmpty());
}

void TestAbout::updateButton()
{
    QWidget host;
    auto* about = new OrvAbout("Demo", "", &host);
    about->setAppInfo(12, 3, 4, 5);
    QPushButton* update = buttonWithText(about, "检查更新");
    about->show();
    QVERIFY(QTest::qWaitForWindowExposed(about));
    QVERIFY(!update->isVisible());
    about->showUpdateBtn();
    QVERIFY(update->isVisible());

    // First click: one checker, child of the box's parent, with the box's values.
    update->click();
    QCOMPARE(host.findChildren<OrvVersionTool*>().size(), 1);
    QPointer<OrvVersionTool> checker = host.findChildren<OrvVersionTool*>().constFirst();
    QCOMPARE(checker->appId(), 12);
    QVERIFY(checkEnded(1));
    QCOMPARE(VersionServiceGuard::outsideHosts(), QStringList{QUrl(checker->serverUrl()).host()});

    // Second click: the same checker runs a new check, at its first values.
    about->setAppInfo(99, 0, 0, 0);
    update->click();
    QCOMPARE(host.findChildren<OrvVersionTool*>().size(), 1);
    QCOMPARE(checker->appId(), 12);
    QVERIFY(checkEnded(2));

    // The box takes its checker with it.
    delete about;
    QVERIFY(!checker);
}

QTEST_MAIN(TestAbout)
#include "tst_about.moc"
