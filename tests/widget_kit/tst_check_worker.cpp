// The version query: reading the service's JSON reply, and one query run by
// CheckWorker in its own thread against a scripted service on 127.0.0.1.
#include "check_worker.h"
#include "version_reply.h"
#include "support/version_service_guard.h"
#include "support/version_service_stub.h"

#include <QTest>
#include <QThread>

using orvui::CheckWorker;

namespace {

// signalCount counts checkFailed and checkFinished together, so a test can demand exactly one
// outcome; finished stays empty unless checkFinished fired, and then holds its six arguments in
// order.
struct QueryResult {
    int signalCount = 0;
    QString failure;
    QList<QVariant> finished;
};

// Runs one query the way the update checker does: worker moved to a new
// thread, started by the thread's start, result delivered to this thread.
QueryResult runQuery(int appId, const QString& baseUrl, int timeoutMs = 5000)
{
    QueryResult result;
    // The worker is made without a parent because Qt refuses to move an object that has one to
    // another thread.
    auto* worker = new CheckWorker(appId, baseUrl, timeoutMs);
    auto* thread = new QThread;
    worker->moveToThread(thread);
    // A receiver that lives in this thread makes the lambdas run queued here, on the event loop
    // that qWaitFor turns. Destroying it at return disconnects them, so nothing can write to the
    // local result afterwards.
    QObject context;
    // started is emitted in the new thread, where the worker now lives, so the query runs there
    // and not on the test's thread.
    QObject::connect(thread, &QThread::started, worker, &CheckWorker::requestLastVersion);
    QObject::connect(worker, &CheckWorker::checkFailed, &context, [&](const QString& msg) {
        ++result.signalCount;
        result.failure = msg;
    });
    QObject::connect(worker, &CheckWorker::checkFinished, &context,
                     [&](int major, int minor, int release, int size, const QString& name, const QString& remark) {
                         ++result.signalCount;
                         result.finished = {major, minor, release, size, name, remark};
                     });
    thread->start();
    // The wait allows 5 s beyond the worker's own time limit, so a worker that keeps its limit
    // always reports before this gives up.
    const bool answered = QTest::qWaitFor([&] { return result.signalCount > 0; }, timeoutMs + 5000);
    // The thread must have stopped before the worker is deleted; otherwise its slots could still
    // be running during the delete.
    thread->quit();
    thread->wait();
    // Signals posted just before the thread ended are delivered now. A second emission would raise
    // signalCount to 2 and fail the callers' checks for exactly one.
    QCoreApplication::processEvents(); // a stray second signal would arrive here
    delete worker;
    delete thread;
    // Only a warning here; the callers' signalCount checks turn a missing result into a failure.
    if (!answered)
        qWarning("query gave no result");
    return result;
}

} // namespace

class TestCheckWorker : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { VersionServiceGuard::install(); }
    // Only outsideHostIsNeverReached aimed elsewhere, and the guard caught it.
    void cleanupTestCase() { QCOMPARE(VersionServiceGuard::outsideHosts(), QStringList{"version.orvane.example"}); }

    void readsReply_data();
    void readsReply();
    void queryUrl();
    void fullReply();
    void failedQueries_data();
    void failedQueries();
    void redirectIsNotFollowed();
    void stalledReplyEndsAtTimeLimit();
    void unreachableService();
    void outsideHostIsNeverReached();
};

void TestCheckWorker::readsReply_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("hasVersion");
    QTest::addColumn<QList<int>>("numbers"); // major, minor, release, file size
    QTest::addColumn<QStringList>("texts");  // file name, remark

    QTest::newRow("full") << QByteArray(R"({"code":200,"data":{"major":1,"minor":4,"release":2,)"
                                        R"("file_size":5767168,"file_name":"setup.exe","remark":"a\nb","x":1}})")
                          << 200 << true << QList<int>{1, 4, 2, 5767168} << QStringList{"setup.exe", "a\nb"};
    // The service's own code is read even when it refuses; with no data there is no version.
    QTest::newRow("refused code") << QByteArray(R"({"code":404})") << 404 << false << QList<int>{0, 0, 0, 0} << QStringList{"", ""};
    // A code written as a string is not taken as a number, so it reads as 0.
    QTest::newRow("code as text") << QByteArray(R"({"code":"200"})") << 0 << false << QList<int>{0, 0, 0, 0} << QStringList{"", ""};
    QTest::newRow("not json") << QByteArray("<html>oops</html>") << 0 << false << QList<int>{0, 0, 0, 0} << QStringList{"", ""};
    QTest::newRow("empty body") << QByteArray() << 0 << false << QList<int>{0, 0, 0, 0} << QStringList{"", ""};
    QTest::newRow("array") << QByteArray("[200]") << 0 << false << QList<int>{0, 0, 0, 0} << QStringList{"", ""};
    // A code of 200 alone is not enough: hasVersion also needs a data object.
    QTest::newRow("no data") << QByteArray(R"({"code":200})") << 200 << false << QList<int>{0, 0, 0, 0} << QStringList{"", ""};
    QTest::newRow("data not object") << QByteArray(R"({"code":200,"data":"1.2.3"})") << 200 << false << QList<int>{0, 0, 0, 0} << QStringList{"", ""};
    // major and minor are read, but without release there is no version, and file_name is still
    // taken.
    QTest::newRow("version without release")
        << QByteArray(R"({"code":200,"data":{"major":1,"minor":2,"file_name":"a.exe"}})")
        << 200 << false << QList<int>{1, 2, 0, 0} << QStringList{"a.exe", ""};
    // hasVersion needs no valid size or texts: 2147483648 is one past the int maximum and gives 0,
    // the number 7 and null give empty strings.
    QTest::newRow("size out of range, texts of wrong type")
        << QByteArray(R"({"code":200,"data":{"major":1,"minor":0,"release":0,"file_size":2147483648,"file_name":7,"remark":null}})")
        << 200 << true << QList<int>{1, 0, 0, 0} << QStringList{"", ""};
    // 200.0 counts as 200, but 0.5 and 10.25 are not whole and read as 0, so the version is
    // incomplete.
    QTest::newRow("fractional numbers")
        << QByteArray(R"({"code":200.0,"data":{"major":2,"minor":0.5,"release":0,"file_size":10.25}})")
        << 200 << false << QList<int>{2, 0, 0, 0} << QStringList{"", ""};
    // Written as -2147483647 - 1 because the literal 2147483648 does not fit an int before it is
    // negated. The int minimum itself is accepted as a code.
    QTest::newRow("negative bound") << QByteArray(R"({"code":-2147483648})") << int(-2147483647 - 1) << false
                                    << QList<int>{0, 0, 0, 0} << QStringList{"", ""};
    // The explicit length keeps the embedded NUL and the bytes after it, which the plain C-string
    // constructor would drop. The reply must still parse from the text before the NUL.
    QTest::newRow("text after NUL ignored")
        << QByteArray(R"({"code":200,"data":{"major":3,"minor":1,"release":4}})" "\0garbage", 62)
        << 200 << true << QList<int>{3, 1, 4, 0} << QStringList{"", ""};
}

void TestCheckWorker::readsReply()
{
    QFETCH(QByteArray, body);
    // The parser works on bytes alone, with no network, so every row runs synchronously.
    const orvui::VersionReply reply = orvui::parseVersionReply(body);
    QTEST(reply.code, "code");
    QTEST(reply.hasVersion, "hasVersion");
    QTEST((QList<int>{reply.major, reply.minor, reply.release, reply.fileSize}), "numbers");
    QTEST((QStringList{reply.fileName, reply.remark}), "texts");
}

void TestCheckWorker::queryUrl()
{
    QCOMPARE(CheckWorker::versionQueryUrl("http://host:81", 7), QString("http://host:81/api/get_last_version?app_id=7"));
}

void TestCheckWorker::fullReply()
{
    VersionServiceStub service;
    QVERIFY(service.isListening());
    // The stub answers only this target. A query for another app id would get 404 and arrive as a
    // failure instead.
    service.setJson(VersionServiceStub::versionTarget(7),
                    R"({"code":200,"data":{"major":1,"minor":4,"release":2,"file_size":1234,)"
                    R"("file_name":"app-1.4.2.exe","remark":"修复\n新增"}})");

    const QueryResult result = runQuery(7, service.baseUrl());

    QCOMPARE(result.signalCount, 1);
    // The remark keeps its newline and its non-ASCII text unchanged after passing through HTTP and
    // the JSON parser.
    QCOMPARE(result.finished, (QList<QVariant>{1, 4, 2, 1234, QString("app-1.4.2.exe"), QString("修复\n新增")}));
    // One request only: the worker makes no second attempt.
    QCOMPARE(service.requests(), QStringList{"GET /api/get_last_version?app_id=7"});
}

void TestCheckWorker::failedQueries_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("logged");

    const QString network = QStringLiteral("请求失败，请检查网络");
    // The body holds a valid version, yet the HTTP status decides: any HTTP error gives the
    // network message, whatever the body says.
    QTest::newRow("http 404") << 404 << QByteArray(R"({"code":200,"data":{"major":9,"minor":9,"release":9}})")
                              << network << "Http request error: ContentNotFoundError";
    QTest::newRow("http 500") << 500 << QByteArray() << network << "Http request error: InternalServerError";
    // HTTP succeeded but the service refused; its code appears in both the message and the log.
    QTest::newRow("service refuses") << 200 << QByteArray(R"({"code":404})") << QStringLiteral("检查失败，代码：404")
                                     << "Check version failed, code: 404";
    // An unreadable body has code 0, so it fails the same way as a refusal with code 0.
    QTest::newRow("not json") << 200 << QByteArray("<html></html>") << QStringLiteral("检查失败，代码：0")
                              << "Check version failed, code: 0";
    // Code 200 without data gets its own message rather than a code.
    QTest::newRow("no data") << 200 << QByteArray(R"({"code":200})") << QStringLiteral("检查失败，服务器未返回版本信息")
                             << "Check version failed, reply holds no version";
}

void TestCheckWorker::failedQueries()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, logged);
    VersionServiceStub service;
    service.setReply(VersionServiceStub::versionTarget(3), {status, body, VersionServiceStub::Delivery::Complete, {}});
    // The expected critical line is matched exactly and kept out of the test output.
    QTest::ignoreMessage(QtCriticalMsg, logged.toUtf8().constData());

    const QueryResult result = runQuery(3, service.baseUrl());

    QCOMPARE(result.signalCount, 1);
    QTEST(result.failure, "message");
    QVERIFY(result.finished.isEmpty());
}

void TestCheckWorker::redirectIsNotFollowed()
{
    VersionServiceStub elsewhere;
    elsewhere.setJson(VersionServiceStub::versionTarget(1), R"({"code":200,"data":{"major":9,"minor":0,"release":0}})");
    VersionServiceStub service;
    // The 302 points at a second live stub, so a followed redirect would show up in its request
    // list.
    service.setReply(VersionServiceStub::versionTarget(1),
                     {302, QByteArray(), VersionServiceStub::Delivery::Complete,
                      {{"Location", (elsewhere.baseUrl() + VersionServiceStub::versionTarget(1)).toLatin1()}}});
    // The redirect is not followed: its empty body goes to the parser and fails with code 0, not
    // as an HTTP error.
    QTest::ignoreMessage(QtCriticalMsg, "Check version failed, code: 0");

    const QueryResult result = runQuery(1, service.baseUrl());

    QCOMPARE(result.failure, QStringLiteral("检查失败，代码：0"));
    QCOMPARE(result.signalCount, 1);
    // No request ever reached the redirect target.
    QVERIFY(elsewhere.requests().isEmpty());
}

void TestCheckWorker::stalledReplyEndsAtTimeLimit()
{
    VersionServiceStub service;
    // Stall accepts the connection and never answers, so only the worker's own time limit can end
    // the query.
    service.setReply(VersionServiceStub::versionTarget(1), {200, QByteArray(), VersionServiceStub::Delivery::Stall, {}});
    QTest::ignoreMessage(QtCriticalMsg, "Http request error: OperationCanceledError");
    // Hitting the limit aborts the request, which surfaces as OperationCanceledError plus a
    // warning naming the limit in ms.
    QTest::ignoreMessage(QtWarningMsg, "Http request timed out after 300 ms");

    // The 300 ms limit also caps runQuery's wait at 5300 ms.
    const QueryResult result = runQuery(1, service.baseUrl(), 300);

    QCOMPARE(result.signalCount, 1);
    QCOMPARE(result.failure, QStringLiteral("请求失败，请检查网络"));
    // The request did reach the stub, so the failure comes from the time limit and not from the
    // connection.
    QCOMPARE(service.requests().size(), 1);
}

void TestCheckWorker::unreachableService()
{
    QString closedBase;
    {
        // The stub closes its server when the scope ends, leaving a port that nothing listens on.
        VersionServiceStub gone;
        closedBase = gone.baseUrl();
    }
    QTest::ignoreMessage(QtCriticalMsg, "Http request error: ConnectionRefusedError");

    const QueryResult result = runQuery(1, closedBase);

    QCOMPARE(result.signalCount, 1);
    QCOMPARE(result.failure, QStringLiteral("请求失败，请检查网络"));
}

void TestCheckWorker::outsideHostIsNeverReached()
{
    // The guard sends the request to a closed port on 127.0.0.1 as its proxy:
    // refused at once, where a name that is not even looked up would
    // otherwise fail as HostNotFoundError.
    QTest::ignoreMessage(QtCriticalMsg, "Http request error: ConnectionRefusedError");

    // The name is not meant to resolve. The guard diverts it, and cleanupTestCase expects this
    // host as the only one recorded.
    const QueryResult result = runQuery(1, "http://version.orvane.example");

    QCOMPARE(result.failure, QStringLiteral("请求失败，请检查网络"));
}

// No widgets are used, so a core application is enough for the event loop and the worker thread.
QTEST_GUILESS_MAIN(TestCheckWorker)
#include "tst_check_worker.moc"
