#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

class QLocalServer;

// Window messages to a window of another copy of the program, which is addressed by its process
// id: each copy listens on a local socket named from its own id, which only the same user may
// reach. A message travels as 12 bytes: message number, wParam and lParam, each a little-endian
// u32. User-interface thread.

// The local socket name of the copy with this process id.
QString ProcessMessageName(qint64 processId);

// Receives the messages sent to this copy. Anything that is not exactly one 12-byte message is
// dropped.
class TProcessMessageServer : public QObject {
    Q_OBJECT

public:
    using TOnMessage = std::function<void(uint32_t message, uint32_t wParam, uint32_t lParam)>;

    TProcessMessageServer(TOnMessage onMessage, QObject* parent = nullptr);
    ~TProcessMessageServer() override;

    // Listens under the name of `processId` (a stale socket of that name is removed first).
    bool Listen(qint64 processId);
    [[nodiscard]] bool Listening() const;

private:
    void OnConnection();

    TOnMessage m_onMessage;
    QLocalServer* m_server;
};

// Posts the message to the copy with that process id without waiting; `done` (optional) learns
// whether it was handed over. A copy that is not running gets nothing.
void PostProcessMessage(qint64 processId, uint32_t message, uint32_t wParam, uint32_t lParam,
                        std::function<void(bool delivered)> done = {});
