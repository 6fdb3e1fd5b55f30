#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QStringList>
#include <QTcpServer>

class QTcpSocket;

// A scripted HTTP version service on 127.0.0.1 (port chosen by the system).
// Each request target ("/api/...?app_id=7") gets the reply set for it; an
// unknown target gets 404. Requests are recorded as "GET <target>".
class VersionServiceStub : public QObject
{
    Q_OBJECT
public:
    enum class Delivery {
        Complete,   // status, Content-Length, whole body
        NoLength,   // status, no Content-Length, body, then the connection closes
        CutHalf,    // Content-Length of the whole body, half of it, then the connection drops
        Stall,      // the connection is accepted and never answered
    };

    struct Reply {
        int status = 200;
        QByteArray body;
        Delivery delivery = Delivery::Complete;
        QList<QPair<QByteArray, QByteArray>> headers;
    };

    explicit VersionServiceStub(QObject* parent = nullptr);
    ~VersionServiceStub() override;

    bool isListening() const { return m_server.isListening(); }
    // "http://127.0.0.1:<port>", without a trailing "/".
    QString baseUrl() const;

    void setReply(const QString& target, const Reply& reply);
    void setJson(const QString& target, const QByteArray& json) { setReply(target, Reply{200, json, Delivery::Complete, {}}); }

    QStringList requests() const { return m_requests; }

    static QString versionTarget(int appId) { return QStringLiteral("/api/get_last_version?app_id=%1").arg(appId); }
    static QString downloadTarget(int appId) { return QStringLiteral("/api/download_last_version?app_id=%1").arg(appId); }

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const Reply& reply);

    QTcpServer m_server;
    QHash<QString, Reply> m_replies;
    QHash<QTcpSocket*, QByteArray> m_pending;
    QList<QPointer<QTcpSocket>> m_stalled;
    QStringList m_requests;
};
