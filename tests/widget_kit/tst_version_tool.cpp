// The update checker against a scripted version service on 127.0.0.1: the
// check and its answers, the new-version and download dialogs, the download
// into a temporary file, and the verified start of the installer. The
// launcher is a recorder, so no program is ever started.
#include "orv_dialog.h"
#include "orv_version_tool.h"
#include "update_file_name.h"
#include "explorer_arguments.h"
#include "support/version_service_guard.h"
#include "support/version_service_recorder.h"
#include "support/version_service_stub.h"
#include "support/widget_lookup.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

using Delivery = VersionServiceStub::Delivery;
// Registering Delivery lets it serve as a column type in QTest data tables, as in
// downloadOutcome_data.
Q_DECLARE_METATYPE(Delivery)

namespace {

// Alert texts the tests expect: a failed check request, a failed download, and an already current
// version.
const QString kNetworkFailure = QStringLiteral("请求失败，请检查网络");
const QString kDownloadFailure = QStringLiteral("下载失败，请检查网络或下载目录权限");
const QString kUpToDate = QStringLiteral("已是最新版本");

QByteArray versionJson(int major, int minor, int release, int fileSize, const QString& fileName,
                       const QString& remark = QString())
{
    // Builds the service's success body: an envelope with code 200 and the version fields under
    // data, as compact JSON.
    const QJsonObject data{{"major", major}, {"minor", minor}, {"release", release},
                           {"file_size", fileSize}, {"file_name", fileName}, {"remark", remark}};
    return QJsonDocument(QJsonObject{{"code", 200}, {"data", data}}).toJson(QJsonDocument::Compact);
}

QList<OrvDialog*> visibleDialogs(const QWidget* tool, const QString& name = QString())
{
    QList<OrvDialog*> dialogs;
    // Only direct, visible OrvDialog children count; a closed dialog that still exists is skipped,
    // and an empty name matches every object name.
    for (OrvDialog* dialog : tool->findChildren<OrvDialog*>(name, Qt::FindDirectChildrenOnly)) {
        if (dialog->isVisible())
            dialogs.append(dialog);
    }
    return dialogs;
}

// Texts of the message boxes (alerts, busy box) open over the tool.
QStringList messageTexts(const QWidget* tool)
{
    QStringList texts;
    for (OrvDialog* dialog : visibleDialogs(tool)) {
        // Named dialogs (version info, download) are skipped, so only unnamed message boxes
        // contribute; labels without text are dropped.
        if (!dialog->objectName().isEmpty())
            continue;
        for (QLabel* label : dialog->contentArea()->findChildren<QLabel*>()) {
            if (!label->text().isEmpty())
                texts.append(label->text());
        }
    }
    return texts;
}

QByteArray installerBytes(int size)
{
    QByteArray bytes;
    // Gives the same bytes for a given size on every run, so a downloaded file can be compared
    // with the body byte for byte.
    for (int i = 0; i < size; ++i)
        bytes.append(char(i * 7 + i / 251));
    return bytes;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file yields a marker that differs from every body used here, so the
    // comparison fails instead of matching an empty read.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// One update checker wired to its own service and save folder.
struct Fixture {
    QTemporaryDir dir;
    VersionServiceStub service;
    // Declared after dir and service, the tool is destroyed first, while its service and folder
    // still exist.
    OrvVersionTool tool;

    Fixture()
    {
        // App id 7 and version 1.2.3 match the stub targets and the request paths expected below;
        // every request is given a 3000 ms timeout.
        tool.setAppId(7);
        tool.setCurVersion(1, 2, 3);
        tool.setServerUrl(service.baseUrl());
        tool.setSavePath(dir.path());
        tool.setRequestTimeout(3000);
    }

    QString savedFile(const QString& name) const { return dir.filePath(name); }

    void offer(int major, int minor, int release, int fileSize, const QString& fileName,
               const QString& remark = QString())
    {
        // versionTarget(7) ties the reply to app id 7, the id the tool sends.
        service.setJson(VersionServiceStub::versionTarget(7),
                        versionJson(major, minor, release, fileSize, fileName, remark));
    }

    // Runs a check; true once it ended with the new-version dialog or a message.
    bool check()
    {
        tool.checkLastVersion();
        // Waits up to 5 s; the busy box must be gone first, because messageTexts also reads it and
        // its text would otherwise end the wait early.
        return QTest::qWaitFor([this] {
            return !OrvDialog::loadingDialog && (!visibleDialogs(&tool, "version_info_dialog").isEmpty()
                                                 || !messageTexts(&tool).isEmpty());
        }, 5000);
    }

    // Offers installer version 2.0.0, accepts it in the new-version dialog and
    // waits until the download has ended one way or the other.
    bool download(const QString& fileName, const QByteArray& body, Delivery delivery = Delivery::Complete,
                  int status = 200, int announcedSize = -1)
    {
        // announcedSize -1 announces the body's real size; any other value lets a test promise
        // more bytes than are sent, e.g. 40000 for a 30000-byte body.
        offer(2, 0, 0, announcedSize < 0 ? body.size() : announcedSize, fileName);
        // The download reply carries the HTTP status, the body and the way the stub delivers it.
        service.setReply(VersionServiceStub::downloadTarget(7), {status, body, delivery, {}});
        // A message instead of the version dialog, such as already up to date, leaves no download
        // to start.
        if (!check() || visibleDialogs(&tool, "version_info_dialog").isEmpty())
            return false;
        buttonWithText(visibleDialogs(&tool, "version_info_dialog").constFirst(), "下载")->click();
        // Success shows as an enabled install button and failure as the download-failure alert;
        // either one ends the wait.
        return QTest::qWaitFor([this] { return installEnabled() || messageTexts(&tool).contains(kDownloadFailure); },
                               5000);
    }

    OrvDialog* downloadDialog() const { return tool.findChild<OrvDialog*>("download_dialog"); }
    bool installEnabled() const
    {
        // Checks for null because no download dialog exists before the first download; the helpers
        // below dereference it and are called only once it exists.
        return downloadDialog() && buttonWithText(downloadDialog(), "安装")->isEnabled();
    }
    bool openFolderEnabled() const { return buttonWithText(downloadDialog(), "打开目录")->isEnabled(); }
    QString percentText() const { return downloadDialog()->findChild<QLabel*>("download_percent")->text(); }
    int barValue() const { return downloadDialog()->findChild<QProgressBar*>()->value(); }
};

} // namespace

class TestVersionTool : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    // Each test starts with an empty recorder and ends with no host-wide verifier, so a verifier
    // set in one row cannot affect the next.
    void init() { recorder.clear(); }
    void cleanup() { OrvVersionTool::setDefaultInstallerVerifier(nullptr); }

    void compareVersion_data();
    void compareVersion();
    void reducesFileName_data();
    void reducesFileName();
    void refusesWithoutSettings();
    void savePath();
    void checkOutcome_data();
    void checkOutcome();
    void infoDialogContents();
    void downloadOutcome_data();
    void downloadOutcome();
    void downloadDialogIsReusedAndReset();
    void secondDownloadReplacesRunningOne();
    void nameEmptyAfterReductionStopsDownload();
    void progress();
    void setupVerifiesBeforeStarting_data();
    void setupVerifiesBeforeStarting();
    void openSavePathShowsFolder();
    void destroyedWhileQueryRuns();

private:
    VersionServiceRecorder recorder;
};

void TestVersionTool::initTestCase()
{
    VersionServiceGuard::install();
    // setup() closes all windows; that must not end the test's event loops.
    QApplication::setQuitOnLastWindowClosed(false);
}

void TestVersionTool::cleanupTestCase()
{
    // The run passes only if outsideHosts() reports no host at the end.
    QCOMPARE(VersionServiceGuard::outsideHosts(), QStringList());
}

void TestVersionTool::compareVersion_data()
{
    QTest::addColumn<QList<int>>("versions");
    QTest::addColumn<int>("sign");
    // Each row lists the first version's major, minor and release, then the second's; only the
    // sign of the result is checked.
    QTest::newRow("older release") << QList<int>{1, 2, 3, 1, 2, 4} << -1;
    QTest::newRow("newer major") << QList<int>{2, 0, 0, 1, 9, 9} << 1;
    QTest::newRow("equal") << QList<int>{4, 5, 6, 4, 5, 6} << 0;
    // Parts compare as numbers: minor 10 is newer than 9, although as text it would sort lower.
    QTest::newRow("numeric minor") << QList<int>{1, 10, 0, 1, 9, 5} << 1;
    QTest::newRow("older minor") << QList<int>{1, 1, 9, 1, 2, 0} << -1;
    // With INT_MIN as the second major, 1 minus INT_MIN overflows int, so the result cannot be a
    // plain difference.
    QTest::newRow("extreme major, no overflow") << QList<int>{1, 0, 0, std::numeric_limits<int>::min(), 0, 0} << 1;
    QTest::newRow("extreme release, no overflow") << QList<int>{0, 0, -2, 0, 0, std::numeric_limits<int>::max()} << -1;
}

void TestVersionTool::compareVersion()
{
    QFETCH(QList<int>, versions);
    const int result = OrvVersionTool::compareVersion(versions[0], versions[1], versions[2], versions[3],
                                                      versions[4], versions[5]);
    // (result > 0) - (result < 0) maps any result to -1, 0 or 1, so the rows need not know its
    // magnitude.
    QTEST((result > 0) - (result < 0), "sign");
}

void TestVersionTool::reducesFileName_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("stored");
    QTest::newRow("plain") << "setup-2.0.0.exe" << "setup-2.0.0.exe";
    QTest::newRow("slash path") << "../../etc/app.bin" << "app.bin";
    QTest::newRow("backslash path") << "C:\\Windows\\evil.exe" << "evil.exe";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("folder only") << "dir/" << "";
    QTest::newRow("dot dot") << "a/.." << "";
    QTest::newRow("colon") << "c:evil.exe" << "";
    QTest::newRow("quote") << "a\" b.exe" << "";
    QTest::newRow("control") << QString("a\nb.exe") << "";
    QTest::newRow("wildcard") << "*.exe" << "";
    QTest::newRow("pipe") << "a|b" << "";
    QTest::newRow("chinese name") << "安装包.exe" << "安装包.exe";
}

void TestVersionTool::reducesFileName()
{
    QFETCH(QString, given);
    QTEST(orvui::reducedInstallerName(given), "stored");
}

void TestVersionTool::refusesWithoutSettings()
{
    Fixture f;
    // A negative app id or version part refuses before any request: each call logs a warning, no
    // busy box opens and the stub records nothing.
    f.tool.setAppId(-1);
    QTest::ignoreMessage(QtWarningMsg, "AppID required!");
    f.tool.checkLastVersion();
    QTest::ignoreMessage(QtWarningMsg, "AppID required!");
    f.tool.downloadLastVersion();

    f.tool.setAppId(7);
    f.tool.setCurVersion(1, -1, 0);
    QTest::ignoreMessage(QtWarningMsg, "Current version info required!");
    f.tool.checkLastVersion();

    // The short wait gives any request started by mistake time to reach the stub.
    QTest::qWait(50);
    QVERIFY(!OrvDialog::loadingDialog);
    QVERIFY(f.service.requests().isEmpty());
}

void TestVersionTool::savePath()
{
    QTemporaryDir dir;
    OrvVersionTool tool;
    // A missing last folder is created; a path whose parent is missing is stored anyway but not
    // created, and no intermediate folder appears.
    QTest::ignoreMessage(QtDebugMsg, "Create save path success");
    tool.setSavePath(dir.filePath("new"));
    QVERIFY(QFileInfo(dir.filePath("new")).isDir());

    QTest::ignoreMessage(QtCriticalMsg, "Create save path fail");
    tool.setSavePath(dir.filePath("missing/deeper"));
    QCOMPARE(tool.savePath(), dir.filePath("missing/deeper"));
    QVERIFY(!QFileInfo::exists(dir.filePath("missing")));
}

void TestVersionTool::checkOutcome_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QList<int>>("current");
    QTest::addColumn<QString>("message"); // empty: the new-version dialog opens

    QTest::newRow("newer release") << 200 << versionJson(1, 2, 4, 0, "a.exe") << QList<int>{1, 2, 3} << QString();
    // 1.9.5 is numerically older than the current 1.10.0, so the check reports up to date.
    QTest::newRow("numerically older") << 200 << versionJson(1, 9, 5, 0, "a.exe") << QList<int>{1, 10, 0} << kUpToDate;
    QTest::newRow("same version") << 200 << versionJson(1, 2, 3, 0, "a.exe") << QList<int>{1, 2, 3} << kUpToDate;
    // A 200 reply without data, a non-200 code in the body and an HTTP error each end in a
    // distinct message, and the body's code (404 here) is shown in its message.
    QTest::newRow("no version data") << 200 << QByteArray(R"({"code":200})") << QList<int>{1, 2, 3}
                                     << QStringLiteral("检查失败，服务器未返回版本信息");
    QTest::newRow("service refuses") << 200 << QByteArray(R"({"code":404})") << QList<int>{1, 2, 3}
                                     << QStringLiteral("检查失败，代码：404");
    QTest::newRow("http error") << 503 << QByteArray() << QList<int>{1, 2, 3} << kNetworkFailure;
}

void TestVersionTool::checkOutcome()
{
    QFETCH(int, status);
    QFETCH(QByteArray, reply);
    QFETCH(QList<int>, current);
    QFETCH(QString, message);
    Fixture f;
    f.tool.setCurVersion(current[0], current[1], current[2]);
    f.service.setReply(VersionServiceStub::versionTarget(7), {status, reply, Delivery::Complete, {}});

    QVERIFY(f.check());

    const QList<OrvDialog*> info = visibleDialogs(&f.tool, "version_info_dialog");
    if (message.isEmpty()) {
        QCOMPARE(info.size(), 1);
        QVERIFY(info.constFirst()->findChild<QLabel*>()); // filled in infoDialogContents
        QVERIFY(messageTexts(&f.tool).isEmpty());
    } else {
        QVERIFY(info.isEmpty());
        QCOMPARE(messageTexts(&f.tool), QStringList{message});
    }
    // Each check sends exactly one request, carrying the app id in the query.
    QCOMPARE(f.service.requests(), QStringList{"GET /api/get_last_version?app_id=7"});
}

void TestVersionTool::infoDialogContents()
{
    OrvVersionTool tool;
    // Blank and whitespace-only note lines are dropped, other lines keep their leading spaces and
    // markup shows as plain text; 5767168 bytes is 5.5 MiB and shows as 5 MB, so sizes round down
    // to whole megabytes.
    tool.showInfoDialog(1, 2, 4, 5767168, "修复问题\n\n   \n  缩进的一行\n<b>不是富文本</b>");

    OrvDialog* dialog = visibleDialogs(&tool, "version_info_dialog").value(0);
    QVERIFY(dialog);
    QStringList texts;
    for (QLabel* label : dialog->contentArea()->findChildren<QLabel*>())
        texts.append(label->text());
    QVERIFY2(texts.contains("1.2.4"), qPrintable(texts.join('|')));
    QVERIFY(texts.contains("5 MB"));
    QStringList notes;
    for (QLabel* label : dialog->findChild<QWidget*>("release_notes")->findChildren<QLabel*>()) {
        notes.append(label->text());
        QCOMPARE(label->textFormat(), Qt::PlainText);
    }
    QCOMPARE(notes, (QStringList{"修复问题", "  缩进的一行", "<b>不是富文本</b>"}));

    // A second call opens another dialog instead of reusing the first; 1048575 bytes, one byte
    // short of a MiB, shows as 0 MB.
    tool.showInfoDialog(1, 2, 5, 1048575, QString());
    QTRY_COMPARE(visibleDialogs(&tool, "version_info_dialog").size(), 2);
    bool zeroMegabytes = false;
    for (QLabel* label : visibleDialogs(&tool, "version_info_dialog").constLast()->findChildren<QLabel*>())
        zeroMegabytes |= label->text() == "0 MB";
    QVERIFY(zeroMegabytes);

    // Cancelling the first dialog leaves only the second visible.
    buttonWithText(dialog, "取消")->click();
    QTRY_COMPARE(visibleDialogs(&tool, "version_info_dialog").size(), 1);
}

void TestVersionTool::downloadOutcome_data()
{
    QTest::addColumn<Delivery>("delivery");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("announcedSize"); // file size in the version reply; -1: the body's size
    QTest::addColumn<bool>("succeeds");

    QTest::newRow("complete") << Delivery::Complete << 200 << -1 << true;
    QTest::newRow("no length, whole") << Delivery::NoLength << 200 << -1 << true;
    // Without a Content-Length, only the size from the version reply shows that 10000 of the
    // announced 40000 bytes never came.
    QTest::newRow("no length, cut short") << Delivery::NoLength << 200 << 40000 << false;
    QTest::newRow("cut in the middle") << Delivery::CutHalf << 200 << -1 << false;
    QTest::newRow("http 404") << Delivery::Complete << 404 << -1 << false;
    // A 302 counts as a failed download.
    QTest::newRow("redirect") << Delivery::Complete << 302 << -1 << false;
    // A stalled reply sends nothing more; the 500 ms timeout set below ends it.
    QTest::newRow("stalled") << Delivery::Stall << 200 << -1 << false;
}

void TestVersionTool::downloadOutcome()
{
    QFETCH(Delivery, delivery);
    QFETCH(int, status);
    QFETCH(int, announcedSize);
    QFETCH(bool, succeeds);
    Fixture f;
    f.tool.setRequestTimeout(500);
    // GIVEN an older download of the same installer in the save folder
    const QString name = "setup-2.0.0.bin";
    QFile old(f.savedFile(name));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old installer");
    old.close();
    const QByteArray installer = installerBytes(30000);

    // WHEN the new version is downloaded
    QVERIFY(f.download("releases/" + name, installer, delivery, status, announcedSize));

    // THEN only a whole, successful download replaces it; nothing else is left
    QCOMPARE(f.service.requests().constLast(), QString("GET /api/download_last_version?app_id=7"));
    // A failed download leaves the earlier file's content in place; only a whole download replaces
    // it.
    QCOMPARE(readFile(f.savedFile(name)), succeeds ? installer : QByteArray("old installer"));
    // Hidden files are listed too, so no partial or temporary file may remain beside the
    // installer.
    QCOMPARE(QDir(f.dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{name});
    QCOMPARE(f.installEnabled(), succeeds);
    QCOMPARE(f.openFolderEnabled(), succeeds);
    QCOMPARE(messageTexts(&f.tool).contains(kDownloadFailure), !succeeds);
    // A finished download shows 100%.
    if (succeeds)
        QCOMPARE(f.percentText(), QString("100%"));
}

void TestVersionTool::downloadDialogIsReusedAndReset()
{
    Fixture f;
    // The repeated prefix makes the name far longer than the 350-pixel dialog can show.
    const QString longName = QString("installer-with-a-rather-long-name-").repeated(4) + ".bin";
    QVERIFY(f.download(longName, installerBytes(2000)));
    QVERIFY(f.installEnabled());
    OrvDialog* first = f.downloadDialog();

    // The name is elided at the right and whole in the tooltip.
    auto* nameLabel = first->findChild<QLabel*>("download_file_name");
    QCOMPARE(nameLabel->toolTip(), longName);
    QVERIFY(nameLabel->text() != longName);
    // The label ends with U+2026, the ellipsis added by right-side elision.
    QVERIFY(nameLabel->text().endsWith(QChar(0x2026)));

    // Showing the dialog again reuses the same object and resets the percent, the bar and both
    // buttons.
    f.tool.showDownloadDialog();
    QCOMPARE(f.downloadDialog(), first);
    QCOMPARE(f.tool.findChildren<OrvDialog*>("download_dialog").size(), 1);
    QCOMPARE(f.percentText(), QString("0%"));
    QCOMPARE(f.barValue(), 0);
    QVERIFY(!f.installEnabled());
    QVERIFY(!f.openFolderEnabled());
    QCOMPARE(first->width(), 350);
}

void TestVersionTool::secondDownloadReplacesRunningOne()
{
    Fixture f;
    const QByteArray installer = installerBytes(3000);
    // GIVEN a first download that hangs
    f.tool.setRequestTimeout(60000);
    f.offer(2, 0, 0, installer.size(), "app.bin");
    f.service.setReply(VersionServiceStub::downloadTarget(7), {200, QByteArray(), Delivery::Stall, {}});
    QVERIFY(f.check());
    OrvDialog* info = visibleDialogs(&f.tool, "version_info_dialog").value(0);
    QVERIFY(info);
    buttonWithText(info, "下载")->click();
    // Two requests: the version check, then the first download.
    QTRY_COMPARE(f.service.requests().size(), 2);

    // WHEN a second download starts
    f.service.setReply(VersionServiceStub::downloadTarget(7), {200, installer, Delivery::Complete, {}});
    f.tool.showDownloadDialog();
    f.tool.downloadLastVersion();

    // THEN the first is dropped without a trace and the second completes
    QTRY_VERIFY(f.installEnabled());
    QCOMPARE(readFile(f.savedFile("app.bin")), installer);
    QCOMPARE(QDir(f.dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"app.bin"});
    // Dropping the first download must not raise the failure alert.
    QVERIFY(!messageTexts(&f.tool).contains(kDownloadFailure));
}

void TestVersionTool::nameEmptyAfterReductionStopsDownload()
{
    Fixture f;
    // "releases/" reduces to an empty name, so no local file can be opened.
    f.offer(2, 0, 0, 100, "releases/");
    QVERIFY(f.check());
    OrvDialog* info = visibleDialogs(&f.tool, "version_info_dialog").value(0);
    QVERIFY(info);
    QTest::ignoreMessage(QtWarningMsg, "Failed to open local file");

    buttonWithText(info, "下载")->click();

    QVERIFY(f.downloadDialog()->isVisible());
    QCOMPARE(f.percentText(), QString("0%"));
    QVERIFY(!f.installEnabled());
    QVERIFY(!f.openFolderEnabled());
    // No download request is sent, and the save folder stays empty.
    QCOMPARE(f.service.requests(), QStringList{"GET /api/get_last_version?app_id=7"});
    QVERIFY(QDir(f.dir.path()).isEmpty());
}

void TestVersionTool::progress()
{
    OrvVersionTool tool;
    tool.showDownloadDialog();
    auto* dialog = tool.findChild<OrvDialog*>("download_dialog");
    auto* percent = dialog->findChild<QLabel*>("download_percent");

    // Percent is the received share of the total, rounded down: 512 of 1024 gives 50, and 1023 of
    // 1024 gives 99, not 100.
    tool.onDownloadProgress(512, 1024);
    QCOMPARE(percent->text(), QString("50%"));
    QCOMPARE(dialog->findChild<QProgressBar*>()->value(), 50);

    tool.onDownloadProgress(1023, 1024);
    QCOMPARE(percent->text(), QString("99%"));

    // Unknown total and no file size from a check: the display stays.
    tool.onDownloadProgress(4096, -1);
    tool.onDownloadProgress(4096, 0);
    QCOMPARE(percent->text(), QString("99%"));
}

void TestVersionTool::setupVerifiesBeforeStarting_data()
{
    QTest::addColumn<QString>("verification"); // "none", "wrong digest", "digest"
    QTest::addColumn<bool>("startWorks");
    QTest::addColumn<QString>("message");      // empty: installer started, windows closed

    // Without any digest or verifier, the installer is refused rather than started.
    QTest::newRow("no verifier") << "none" << true << QStringLiteral("未配置安装包校验，未启动安装");
    QTest::newRow("digest mismatch") << "wrong digest" << true << QStringLiteral("安装包校验失败，未启动安装：安装包摘要不符");
    // "abc" is not a valid SHA-256 digest and is reported apart from a mismatch.
    QTest::newRow("malformed digest") << "malformed" << true << QStringLiteral("安装包校验失败，未启动安装：校验值无效");
    QTest::newRow("verified") << "digest" << true << QString();
    QTest::newRow("verified by the host-wide verifier") << "default digest" << true << QString();
    QTest::newRow("verified, start fails") << "digest" << false << QStringLiteral("安装程序启动失败");
}

void TestVersionTool::setupVerifiesBeforeStarting()
{
    QFETCH(QString, verification);
    QFETCH(bool, startWorks);
    QFETCH(QString, message);
    Fixture f;
    const QByteArray installer = installerBytes(5000);
    QVERIFY(f.download("app.bin", installer));
    QVERIFY(f.installEnabled());
    const QString digest = QCryptographicHash::hash(installer, QCryptographicHash::Sha256).toHex().toUpper();
    if (verification == "digest")
        f.tool.setInstallerSha256(digest);
    else if (verification == "wrong digest")
        f.tool.setInstallerSha256(QCryptographicHash::hash("other", QCryptographicHash::Sha256).toHex());
    else if (verification == "default digest")
        OrvVersionTool::setDefaultInstallerVerifier(OrvVersionTool::sha256InstallerVerifier(digest));
    else if (verification == "malformed")
        f.tool.setInstallerSha256("abc");
    // startSucceeds decides whether the recorded start reports success.
    recorder.startSucceeds = startWorks;
    // A shown window reveals whether the tool closes the application's windows after a successful
    // start.
    QWidget hostWindow;
    hostWindow.show();

    buttonWithText(f.downloadDialog(), "安装")->click();

    if (message.isEmpty()) {
        // A verified installer is started once, by absolute path, with no arguments and from the
        // current directory, and every window closes.
        QCOMPARE(recorder.starts.size(), 1);
        QCOMPARE(recorder.starts[0].program, QFileInfo(f.savedFile("app.bin")).absoluteFilePath());
        QCOMPARE(recorder.starts[0].arguments, QStringList());
        QCOMPARE(recorder.workingDirectories[0], QDir::currentPath());
        QVERIFY(!hostWindow.isVisible());
    } else {
        // When the start fails, it is still attempted once; a refusal before starting records no
        // start at all.
        QCOMPARE(recorder.starts.size(), startWorks ? 0 : 1);
        QVERIFY(hostWindow.isVisible());
        QVERIFY(messageTexts(&f.tool).contains(message));
    }
    // No URL is opened on the install path.
    QVERIFY(recorder.urls.isEmpty());
}

void TestVersionTool::openSavePathShowsFolder()
{
    Fixture f;
    QVERIFY(f.download("app.bin", installerBytes(100)));
    QVERIFY(f.downloadDialog()->isVisible());

    buttonWithText(f.downloadDialog(), "打开目录")->click();

#ifdef Q_OS_WIN
    // On Windows the folder is shown through a started program, elsewhere by opening the folder's
    // URL.
    QCOMPARE(recorder.starts.size(), 1);
#else
    QCOMPARE(recorder.urls, QList<QUrl>{QUrl::fromLocalFile(f.dir.path())});
    QVERIFY(recorder.starts.isEmpty());
#endif
    // The download dialog closes once the folder is shown.
    QVERIFY(!f.downloadDialog()->isVisible());
    // The Windows file explorer gets the file with backslashes only.
    QCOMPARE(orvui::explorerSelectArguments("C:/Users/op/Downloads", "app.bin"),
             (QStringList{"/select,", "C:\\Users\\op\\Downloads\\app.bin"}));
}

void TestVersionTool::destroyedWhileQueryRuns()
{
    VersionServiceStub service;
    // The stalled reply keeps the query running until the tool is deleted.
    service.setReply(VersionServiceStub::versionTarget(7), {200, QByteArray(), Delivery::Stall, {}});
    auto* tool = new OrvVersionTool;
    tool->setAppId(7);
    tool->setCurVersion(1, 0, 0);
    tool->setServerUrl(service.baseUrl());
    tool->setRequestTimeout(60000);
    tool->checkLastVersion();
    QTRY_COMPARE(service.requests().size(), 1);

    QElapsedTimer clock;
    clock.start();
    delete tool;
    // Deleting the tool must return well within the 60 s timeout, and no busy box may be left
    // afterwards.
    QVERIFY2(clock.elapsed() < 5000, "destroying the checker waited for the stalled query");
    QVERIFY(!OrvDialog::loadingDialog);
}

QTEST_MAIN(TestVersionTool)
#include "tst_version_tool.moc"
