#pragma once

#include <QObject>
#include <QString>

class QNetworkReply;

namespace orvui {

// Runs one version query against the version service, in a thread of its own
// (the update checker moves it there), and reports the result by exactly one
// of its two signals. It serves the kit's update checker only.
class CheckWorker : public QObject
{
    Q_OBJECT
public:
    // serverUrl is the service's base address without a trailing "/".
    // timeoutMs bounds the whole query; when it runs out the query fails.
    CheckWorker(int appId, QString serverUrl, int timeoutMs);
    ~CheckWorker() override;

    // Runs the query to its end in the calling thread (a local event loop).
    void requestLastVersion();
    void onReplyFinished(QNetworkReply* reply);

    // The query URL for an application at a base address.
    static QString versionQueryUrl(const QString& serverUrl, int appId);

signals:
    void checkFailed(QString msg);
    void checkFinished(int major, int minor, int release, int fileSize, QString fileName, QString remark);

private:
    const int m_appId;
    const QString m_serverUrl;
    const int m_timeoutMs;
};

} // namespace orvui
