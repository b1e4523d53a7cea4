/*
 * Carries a 12-byte message between copies of the program over a local socket whose name is built
 * from the receiving copy's process id. TProcessMessageServer listens under its own id, waits on
 * each connection for exactly 12 bytes, decodes three u32 values at offsets 0, 4 and 8 and hands
 * them to its callback. PostProcessMessage connects to another copy's name, writes the encoded
 * bytes at the same offsets and tells done whether they were written, so both sides must keep that
 * layout in step.
 */
#include "platform/uProcessMessage.h"

#include "common/uByteStream.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <array>
#include <memory>

namespace {

// Three 4-byte values: message, wParam and lParam.
constexpr qint64 kMessageLen = 12;
// A peer that connects and says nothing is let go after this long.
constexpr int kReadLimitMs = 5000;

} // namespace

QString ProcessMessageName(qint64 processId) {
    // A fixed prefix followed by the decimal id: process 1234 listens under the prefix plus
    // "1234".
    return QStringLiteral("Zephane-IM-") + QString::number(processId);
}

TProcessMessageServer::TProcessMessageServer(TOnMessage onMessage, QObject* parent)
    : QObject(parent)
    , m_onMessage(std::move(onMessage))
    , m_server(new QLocalServer(this)) {
    // Only processes of the same user may connect.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &TProcessMessageServer::OnConnection);
}

TProcessMessageServer::~TProcessMessageServer() = default;

bool TProcessMessageServer::Listen(qint64 processId) {
    const QString name = ProcessMessageName(processId);
    m_server->close();
    // A socket left behind by an earlier process with the same id would make listen fail; removing
    // it first lets this copy take the name.
    QLocalServer::removeServer(name);
    return m_server->listen(name);
}

bool TProcessMessageServer::Listening() const {
    return m_server->isListening();
}

void TProcessMessageServer::OnConnection() {
    // Drains every pending connection in one pass.
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        // A child of the socket, so it dies with it; if the 12 bytes have not all arrived within
        // the limit, the socket is aborted.
        auto* limit = new QTimer(socket);
        limit->setSingleShot(true);
        connect(limit, &QTimer::timeout, socket, &QLocalSocket::abort);
        limit->start(kReadLimitMs);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // Unread bytes accumulate across readyRead signals: more than 12 means the peer sent
            // something else and is cut off, fewer means waiting for the rest.
            if (socket->bytesAvailable() > kMessageLen) {
                socket->abort();
                return;
            }
            if (socket->bytesAvailable() < kMessageLen) {
                return;
            }
            const QByteArray bytes = socket->read(kMessageLen);
            // The connection is closed before the callback runs; the disconnected signal then
            // schedules the socket's deletion.
            socket->disconnectFromServer();
            if (m_onMessage) {
                const auto* at = reinterpret_cast<const uint8_t*>(bytes.constData());
                m_onMessage(GetU32(at), GetU32(at + 4), GetU32(at + 8));
            }
        });
    }
}

void PostProcessMessage(qint64 processId, uint32_t message, uint32_t wParam, uint32_t lParam,
                        std::function<void(bool delivered)> done) {
    // The socket has no parent; finish frees it with deleteLater.
    auto* socket = new QLocalSocket();
    // Shared by the handlers so done runs once: a second outcome, such as an error signalled after
    // a successful write, is ignored.
    auto finished = std::make_shared<bool>(false);
    auto finish = [socket, finished, done](bool delivered) {
        if (*finished) {
            return;
        }
        *finished = true;
        socket->deleteLater();
        if (done) {
            done(delivered);
        }
    };
    // Nothing is written until the peer has accepted the connection.
    QObject::connect(socket, &QLocalSocket::connected, socket, [socket, message, wParam, lParam] {
        std::array<uint8_t, kMessageLen> bytes{};
        PutU32(bytes.data(), message);
        PutU32(bytes.data() + 4, wParam);
        PutU32(bytes.data() + 8, lParam);
        socket->write(reinterpret_cast<const char*>(bytes.data()), kMessageLen);
        socket->flush();
    });
    QObject::connect(socket, &QLocalSocket::bytesWritten, socket, [socket, finish] {
        // bytesWritten may report part of the buffer; delivered becomes true only once nothing
        // remains to write, meaning the bytes left this process, not that the peer handled them.
        if (socket->bytesToWrite() == 0) {
            socket->disconnectFromServer();
            finish(true);
        }
    });
    QObject::connect(socket, &QLocalSocket::errorOccurred, socket,
                     [finish](QLocalSocket::LocalSocketError) { finish(false); });
    socket->connectToServer(ProcessMessageName(processId), QIODevice::WriteOnly);
}
