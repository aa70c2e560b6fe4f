/*
 * Listens on a free loopback port and answers each request once its header has fully arrived. It
 * records the request path in requests, then returns the mapped body with 200, returns 404 for a
 * path it does not know, or aborts on a null body. Every connection it answers is closed
 * afterwards.
 */
#include "HttpTestServer.h"

#include <QNetworkProxy>
#include <QTcpSocket>

HttpTestServer::HttpTestServer(QObject *parent) : QTcpServer(parent)
{
    // Requests to this server go straight to 127.0.0.1, whatever proxy the machine names.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    // Port 0 lets the system pick a free port, which baseUrl() reads back.
    listen(QHostAddress::LocalHost, 0);
    connect(this, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *s = nextPendingConnection()) {
            connect(s, &QTcpSocket::readyRead, this, [this, s] { answer(s); });
            connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        }
    });
}

QString HttpTestServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(serverPort());
}

void HttpTestServer::answer(QTcpSocket *s)
{
    // Peeking leaves the bytes in the socket; until the blank line ends the header, the next
    // readyRead tries again.
    const QByteArray head = s->peek(8192);
    if (!head.contains("\r\n\r\n"))
        return;
    s->readAll();
    const QList<QByteArray> first = head.left(head.indexOf("\r\n")).split(' ');
    const QString path = first.size() > 1 ? QString::fromUtf8(first[1]) : QString();
    requests.append(path);
    const auto it = m_files.constFind(path);
    if (it == m_files.constEnd()) {
        s->write("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    } else if (it->isNull()) {
        s->abort();
        return;
    } else {
        s->write("HTTP/1.0 200 OK\r\nContent-Length: " + QByteArray::number(it->size())
                 + "\r\nConnection: close\r\n\r\n" + *it);
    }
    s->disconnectFromHost();
}
