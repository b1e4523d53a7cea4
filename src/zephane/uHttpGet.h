#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <cstdint>
#include <functional>

class ITickClock;
class QNetworkAccessManager;
class QNetworkReply;

// One HTTP GET with a read time-out: the request is given up when no byte (head or body) has
// arrived for `readTimeoutMs`. The time is read from an ITickClock every round, so tests move it
// by hand. Only http and https addresses are fetched. The object lives on the thread of its
// QNetworkAccessManager and reports there.

struct THttpGetOptions {
    int readTimeoutMs = 3000;
    const ITickClock* clock = nullptr; // null: the system clock
    // Above 0: "Range: bytes=<rangeStart>-".
    int64_t rangeStart = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
};

// What the answer's head says.
struct THttpHead {
    int status = 0;
    int64_t contentLength = -1; // -1: not given
    // "Content-Range: bytes <first>-<last>/<total>"; -1 where not given.
    int64_t rangeFirst = -1;
    int64_t rangeTotal = -1;
};

enum class THttpEnd {
    Finished,    // the whole answer arrived (any status; see THttpHead)
    TimedOut,    // no byte for the read time-out
    ClosedEarly, // the connection ended before the announced length
    Failed,      // no answer: refused address, connection or protocol error
    Aborted,     // stopped by the caller
};

class THttpGet : public QObject {
    Q_OBJECT
public:
    static constexpr int kRoundMs = 10;

    struct TEvents {
        std::function<void(const THttpHead& head)> onHead;
        // Body bytes in order; false stops the request (it ends Aborted).
        std::function<bool(const QByteArray& bytes)> onData;
        // Once per round while the request runs.
        std::function<void()> onRound;
        // Exactly once. The object may be deleted from here only with deleteLater.
        std::function<void(THttpEnd end, const QString& error)> onEnd;
    };

    THttpGet(QNetworkAccessManager& nam, QUrl url, THttpGetOptions options, TEvents events,
             QObject* parent = nullptr);
    ~THttpGet() override;

    // Sends the request; the events follow on the event loop.
    void Start();
    // A request that deletes itself after its end event; the pointer goes null then.
    static QPointer<THttpGet> StartOwned(QNetworkAccessManager& nam, QUrl url,
                                         THttpGetOptions options, TEvents events, QObject* parent);
    void Abort();

    [[nodiscard]] const THttpHead& Head() const { return m_head; }
    [[nodiscard]] int64_t Received() const { return m_received; }

private:
    void OnHead();
    void OnReadyRead();
    void OnFinished();
    void OnRound();
    void End(THttpEnd end, const QString& error);
    uint32_t Now() const;

    QNetworkAccessManager& m_nam;
    QUrl m_url;
    THttpGetOptions m_options;
    TEvents m_events;
    QPointer<QNetworkReply> m_reply;
    QTimer m_round;
    THttpHead m_head;
    bool m_headSeen = false;
    bool m_ended = false;
    bool m_timedOut = false;
    bool m_aborted = false;
    bool m_deleteOnEnd = false;
    uint32_t m_lastActivity = 0;
    int64_t m_received = 0;
};
