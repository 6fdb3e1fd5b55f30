#pragma once

#include <QNetworkProxyFactory>
#include <QStringList>

// Keeps a test's network traffic on this machine: requests to 127.0.0.1 go
// direct, every other host is recorded and sent to a closed port on
// 127.0.0.1, so it fails at once without leaving the machine.
class VersionServiceGuard : public QNetworkProxyFactory
{
public:
    // Installs the guard as the application's proxy factory (all threads).
    static void install();
    // Hosts that something in this process tried to reach, in order.
    static QStringList outsideHosts();

    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override;

private:
    explicit VersionServiceGuard(quint16 closedPort);
    const quint16 m_closedPort;
};
