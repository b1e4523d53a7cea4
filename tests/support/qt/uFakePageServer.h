/*
 * Serves pages over loopback TCP from a path-to-page map. Each connection's bytes are buffered per
 * socket until the header and any Content-Length body have arrived. Then the request line is
 * recorded, the page or a 404 body is written back, and the connection is closed. Listening starts
 * in the constructor on a port the system picks, so Port and Url are usable at once. Pages may be
 * set at any time, because lookup happens only when a request completes.
 */
#pragma once

#include <QByteArray>
#include <QMap>
#include <QPointer>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

// A small web server on 127.0.0.1 for the panes that show service pages: it serves the pages it
// is given by path (anything else is 404), one request per connection, and records every
// request as "METHOD /path". Runs on the thread that created it (the test's event loop).
class TFakePageServer : public QObject {
public:
    TFakePageServer() {
        m_server.listen(QHostAddress::LocalHost);
        // Each accepted socket becomes a child of this object, so Qt deletes it with the server.
        // Its buffer stays in m_buffers until its request is complete.
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                QObject::connect(socket, &QTcpSocket::readyRead, this,
                                 [this, socket] { OnData(socket); });
            }
        });
    }

    uint16_t Port() const { return m_server.serverPort(); }
    // "http://127.0.0.1:port" + path.
    QString Url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(Port()).arg(path);
    }
    void SetPage(const QString& path, const QByteArray& html) { m_pages[path] = html; }
    const QStringList& Requests() const { return m_requests; }

private:
    void OnData(QTcpSocket* socket) {
        QByteArray& in = m_buffers[socket];
        in += socket->readAll();
        // Until the blank line that ends the header arrives, the data only accumulates and nothing
        // is answered.
        const qsizetype headEnd = in.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            return;
        }
        qsizetype bodyLength = 0;
        for (const QByteArray& line : in.left(headEnd).split('\n')) {
            // Header names are matched case-insensitively, and the value is read after the 15
            // characters of "content-length:", so "Content-Length: 12" gives 12. Without that
            // header the body length stays 0.
            if (line.toLower().startsWith("content-length:")) {
                bodyLength = line.mid(15).trimmed().toLongLong();
            }
        }
        // The whole request is needed: with headEnd 40 and a length of 12, the buffer must hold at
        // least 40 + 4 + 12 = 56 bytes.
        if (in.size() < headEnd + 4 + bodyLength) {
            return;
        }
        const QList<QByteArray> requestLine = in.left(in.indexOf("\r\n")).split(' ');
        const QString method = QString::fromLatin1(requestLine.value(0));
        const QString path = QString::fromLatin1(requestLine.value(1));
        m_requests << method + u' ' + path;
        m_buffers.remove(socket);
        // The query is dropped before lookup, so "/a?x=1" gets the page set for "/a", while
        // m_requests keeps the full path.
        const QString bare = path.section(u'?', 0, 0);
        const bool found = m_pages.contains(bare);
        const QByteArray body = found ? m_pages.value(bare) : QByteArray("not here");
        QByteArray answer = found ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n";
        answer += "Content-Type: text/html; charset=utf-8\r\nConnection: close\r\n"
                  "Content-Length: " +
                  QByteArray::number(body.size()) + "\r\n\r\n" + body;
        socket->write(answer);
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QMap<QString, QByteArray> m_pages;
    QMap<QTcpSocket*, QByteArray> m_buffers;
    QStringList m_requests;
};
