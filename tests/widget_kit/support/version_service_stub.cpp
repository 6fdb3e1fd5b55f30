#include "version_service_stub.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QTcpSocket>

VersionServiceStub::VersionServiceStub(QObject* parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &VersionServiceStub::onNewConnection);
    // With NoProxy set, the server does not consult the application's proxy factory.
    m_server.setProxy(QNetworkProxy::NoProxy);
    // Port 0 lets the system pick a free port, which baseUrl reads back.
    m_server.listen(QHostAddress::LocalHost, 0);
}

VersionServiceStub::~VersionServiceStub()
{
    // Stalled sockets are held as QPointer, so a socket already deleted after its disconnect is
    // null and is skipped.
    for (const QPointer<QTcpSocket>& socket : qAsConst(m_stalled)) {
        if (socket)
            socket->abort();
    }
}

QString VersionServiceStub::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
}

void VersionServiceStub::setReply(const QString& target, const Reply& reply)
{
    m_replies.insert(target, reply);
}

void VersionServiceStub::onNewConnection()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void VersionServiceStub::onReadyRead(QTcpSocket* socket)
{
    // Requests can arrive in pieces, so bytes are buffered per socket until the blank line that
    // ends the headers; any body is ignored.
    QByteArray& buffer = m_pending[socket];
    buffer += socket->readAll();
    const int headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;
    const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
    m_pending.remove(socket);
    // With readyRead disconnected, later bytes on this connection are never parsed, so each
    // connection is answered only once.
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);

    const QString method = QString::fromLatin1(requestLine.value(0));
    const QString target = QString::fromLatin1(requestLine.value(1));
    m_requests.append(method + QLatin1Char(' ') + target);
    answer(socket, m_replies.value(target, Reply{404, "not found", Delivery::Complete, {}}));
}

void VersionServiceStub::answer(QTcpSocket* socket, const Reply& reply)
{
    if (reply.delivery == Delivery::Stall) {
        m_stalled.append(socket);
        return;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " Scripted\r\n";
    // Without Content-Length, the client can only find the end of the body when the connection
    // closes.
    if (reply.delivery != Delivery::NoLength)
        head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    for (const auto& header : reply.headers)
        head += header.first + ": " + header.second + "\r\n";
    head += "Connection: close\r\n\r\n";

    socket->write(head);
    // For example, a 10-byte body sends 5 bytes and then aborts, so the client sees a truncated
    // reply.
    if (reply.delivery == Delivery::CutHalf) {
        socket->write(reply.body.left(reply.body.size() / 2));
        socket->flush();
        socket->abort();
        return;
    }
    socket->write(reply.body);
    // disconnectFromHost closes only after the pending writes are sent; the resulting disconnected
    // signal then deletes the socket.
    socket->disconnectFromHost();
}
