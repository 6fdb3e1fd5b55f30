/*
 * Runs one blocking HTTP query for an application's latest version and turns the reply into a
 * signal. requestLastVersion keeps the manager, request, deadline timer and event loop on its own
 * stack, and spins the loop until the reply finishes. The manager's finished signal drives
 * onReplyFinished, which checks in turn for a transport error, a service code other than 200, and
 * a missing version, and emits checkFailed at the first one that fails. If all three checks pass
 * it emits checkFinished, so each call to onReplyFinished emits exactly one signal. Every object
 * the query uses dies when requestLastVersion returns, so the reply must finish before then.
 */
#include "check_worker.h"

#include "version_reply.h"

#include <QDebug>
#include <QEventLoop>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

namespace orvui {

CheckWorker::CheckWorker(int appId, QString serverUrl, int timeoutMs)
    : QObject(nullptr)
    , m_appId(appId)
    , m_serverUrl(std::move(serverUrl))
    , m_timeoutMs(timeoutMs)
{
}

CheckWorker::~CheckWorker() = default;

QString CheckWorker::versionQueryUrl(const QString& serverUrl, int appId)
{
    // Plain concatenation: base "srv" and appId 7 give "srv/api/get_last_version?app_id=7"; a
    // trailing "/" on the base would give a double slash.
    return serverUrl + QStringLiteral("/api/get_last_version?app_id=") + QString::number(appId);
}

void CheckWorker::requestLastVersion()
{
    QNetworkAccessManager manager;
    // Connected before get, so the reply's completion is routed to onReplyFinished.
    connect(&manager, &QNetworkAccessManager::finished, this, &CheckWorker::onReplyFinished);

    const QUrl url(versionQueryUrl(m_serverUrl, m_appId), QUrl::TolerantMode);
    QNetworkRequest request(url);
    // A redirect is not followed; the first reply is the one handled.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    qDebug().noquote() << "Http request:" << url.toString();

    QNetworkReply* reply = manager.get(request);

    // A service that accepts the connection and never answers must not keep
    // the loading box open for ever: aborting ends the reply with an error.
    QTimer deadline;
    deadline.setSingleShot(true);
    // The reply is the lambda's context, so the lambda is dropped if the reply is destroyed first.
    connect(&deadline, &QTimer::timeout, reply, [reply, this] {
        qWarning().noquote() << "Http request timed out after" << m_timeoutMs << "ms";
        reply->abort();
    });
    deadline.start(m_timeoutMs);

    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that has already finished would never emit finished again, and exec would then wait
    // with no way out.
    if (!reply->isFinished())
        loop.exec();
}

void CheckWorker::onReplyFinished(QNetworkReply* reply)
{
    // An abort by the deadline also arrives here as an error.
    if (reply->error() != QNetworkReply::NoError) {
        qCritical().noquote() << "Http request error:"
                              << QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(reply->error());
        emit checkFailed(QStringLiteral("请求失败，请检查网络"));
        return;
    }

    const QByteArray body = reply->readAll();
    qDebug().noquote() << "Http response:" << versionReplyText(body);

    const VersionReply version = parseVersionReply(body);
    // code is the service's own status field, separate from the HTTP status.
    if (version.code != 200) {
        qCritical().noquote() << "Check version failed, code:" << version.code;
        emit checkFailed(QStringLiteral("检查失败，代码：") + QString::number(version.code));
        return;
    }
    // Without a version the reply cannot tell whether an update exists;
    // reading it as 0.0.0 would report "up to date" for a broken answer.
    if (!version.hasVersion) {
        qCritical().noquote() << "Check version failed, reply holds no version";
        emit checkFailed(QStringLiteral("检查失败，服务器未返回版本信息"));
        return;
    }
    // Only a reply with code 200 that holds a version gets here.
    emit checkFinished(version.major, version.minor, version.release, version.fileSize,
                       version.fileName, version.remark);
}

} // namespace orvui
