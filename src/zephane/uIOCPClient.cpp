/*
 * Keeps one TCP connection for the registration link. Outgoing payloads are wrapped with
 * MakeRegFrame, and incoming bytes are cut into frames by m_reader and handed to OnFrame.
 * m_session is raised on every close, so a read or frame loop that sees it change stops delivering
 * frames from the old connection. m_active marks a connection the caller opened whose end has not
 * been reported; Lost reports OnClosed only for such a connection, and Close blocks the socket's
 * signals, so a close the caller asked for is not reported.
 */
#include "zephane/uIOCPClient.h"

#include "zephane/uDebug.h"

#include <QTcpSocket>

#include <vector>

TIOCPClient::TIOCPClient(QObject* parent)
    : QObject(parent)
    , m_socket(new QTcpSocket(this)) {
    connect(m_socket, &QTcpSocket::connected, this, [this] { Notify(OnConnected); });
    connect(m_socket, &QTcpSocket::readyRead, this, &TIOCPClient::DataAvailable);
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this] { Lost(); });
    connect(m_socket, &QTcpSocket::disconnected, this, [this] { Lost(); });
}

TIOCPClient::~TIOCPClient() {
    ++m_session;
    m_socket->disconnect(this);
    m_socket->abort();
}

// Asking for the same host and port while connected returns true with nothing done; any other call
// closes the old connection first. True only means the attempt started: OnConnected follows, or a
// failure comes later as OnClosed.
bool TIOCPClient::Connect(const QString& host, uint16_t port) {
    if (IsConnected() && host == m_host && port == m_port) {
        return true;
    }
    Close();
    if (host.isEmpty() || port == 0) {
        return false;
    }
    m_host = host;
    m_port = port;
    m_active = true;
    m_socket->connectToHost(host, port);
    return true;
}

void TIOCPClient::Close() {
    ++m_session;
    m_active = false;
    m_reader.Reset();
    // abort() may report the end at once; our own close is no loss.
    const QSignalBlocker quiet(m_socket);
    m_socket->abort();
}

bool TIOCPClient::IsConnected() const {
    return m_socket->state() == QAbstractSocket::ConnectedState;
}

bool TIOCPClient::Send(const uint8_t* data, size_t length) {
    if (!IsConnected()) {
        return false;
    }
    const std::vector<uint8_t> frame = MakeRegFrame({data, length});
    m_socket->write(reinterpret_cast<const char*>(frame.data()), static_cast<qint64>(frame.size()));
    return true;
}

void TIOCPClient::DataAvailable() {
    // A nested call, for example from a frame handler that spins the event loop, returns at once.
    if (m_inDataAvailable) {
        return; // the outer round reads what has arrived
    }
    m_inDataAvailable = true;
    const uint64_t session = m_session;
    while (session == m_session && m_socket->bytesAvailable() > 0) {
        const QByteArray bytes = m_socket->readAll();
        std::vector<std::vector<uint8_t>> frames;
        const bool ok = m_reader.Feed({reinterpret_cast<const uint8_t*>(bytes.constData()),
                                       static_cast<size_t>(bytes.size())},
                                      frames);
        for (const std::vector<uint8_t>& frame : frames) {
            if (session != m_session) {
                break;
            }
            // A handler that throws is logged and the next frame is still delivered.
            try {
                if (OnFrame) {
                    OnFrame(frame.data(), frame.size());
                }
            } catch (...) {
                DebugLog("registration link: a frame handler failed");
            }
        }
        // Frames decoded before the bad length have already been delivered. The caller hears
        // OnClosed here because Close itself reports nothing.
        if (!ok && session == m_session) {
            DebugLog("registration link: bad frame length, connection closed");
            Close();
            Notify(OnClosed);
        }
    }
    m_inDataAvailable = false;
}

void TIOCPClient::Lost() {
    if (!m_active || m_socket->state() == QAbstractSocket::ConnectedState) {
        return; // already reported, or an error that left the connection up
    }
    // Bytes still buffered at the end are read first; a frame handler may close the link
    // meanwhile, which clears m_active.
    if (m_socket->bytesAvailable() > 0) {
        DataAvailable(); // what came before the end still counts
    }
    if (!m_active) {
        return; // a frame handler closed the link
    }
    ++m_session;
    m_active = false;
    m_reader.Reset();
    Notify(OnClosed);
}

void TIOCPClient::Notify(const TOnEvent& event) {
    if (event) {
        event();
    }
}
