#include "version_service_guard.h"

#include <QHostAddress>
#include <QTcpServer>

#include <mutex>

namespace {
std::mutex guardMutex; // standard, so that ThreadSanitizer sees it
QStringList recordedHosts;
} // namespace

VersionServiceGuard::VersionServiceGuard(quint16 closedPort)
    : m_closedPort(closedPort)
{
}

void VersionServiceGuard::install()
{
    // A port that was free a moment ago: nothing listens there any more.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 closedPort = probe.serverPort();
    probe.close();
    QNetworkProxyFactory::setApplicationProxyFactory(new VersionServiceGuard(closedPort));
}

QStringList VersionServiceGuard::outsideHosts()
{
    std::lock_guard<std::mutex> lock(guardMutex);
    return recordedHosts;
}

QList<QNetworkProxy> VersionServiceGuard::queryProxy(const QNetworkProxyQuery& query)
{
    // Listening sockets (the test's own services) have no peer.
    if (query.queryType() == QNetworkProxyQuery::TcpServer
        || query.peerHostName() == QLatin1String("127.0.0.1"))
        return {QNetworkProxy(QNetworkProxy::NoProxy)};
    {
        std::lock_guard<std::mutex> lock(guardMutex);
        recordedHosts.append(query.peerHostName());
    }
    return {QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), m_closedPort)};
}
