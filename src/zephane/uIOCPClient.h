#pragma once

#include "zephane/uUserRegProtocol.h"

#include <QObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>

class QTcpSocket;

// The registration server's TCP link: length-headed frames both ways (see uUserRegProtocol).
// Connecting runs on the event loop: Connect starts it and OnConnected or OnClosed reports the
// end. A broken stream (a negative length head, or a frame above kRegMaxFrameLen) closes the
// connection. User-interface thread only.
class TIOCPClient : public QObject {
    Q_OBJECT

public:
    // One complete payload. It may Close the client; later frames of the same read are dropped.
    using TOnFrame = std::function<void(const uint8_t* data, size_t length)>;
    using TOnEvent = std::function<void()>;

    explicit TIOCPClient(QObject* parent = nullptr);
    ~TIOCPClient() override;

    TOnFrame OnFrame;
    TOnEvent OnConnected;
    // The connection ended or could not be made; not called for our own Close.
    TOnEvent OnClosed;

    // Already connected to that address: true and nothing else happens. Otherwise the socket is
    // closed and a connection started; false when it cannot even start (no host, port 0).
    [[nodiscard]] bool Connect(const QString& host, uint16_t port);
    void Close();
    [[nodiscard]] bool IsConnected() const;
    // Writes the length head and the payload as one frame; false when not connected.
    bool Send(const uint8_t* data, size_t length);

private:
    void DataAvailable();
    void Lost();
    static void Notify(const TOnEvent& event);

    QTcpSocket* m_socket;
    QString m_host;
    uint16_t m_port = 0;
    TRegFrameReader m_reader;
    uint64_t m_session = 0; // counts Close calls, so a frame handler's Close ends delivery
    bool m_active = false;  // between Connect and the end of that connection
    bool m_inDataAvailable = false;
};
