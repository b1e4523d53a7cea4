/*
 * Runs one HTTP GET on a QNetworkReply and turns its signals into the caller's events. Start sends
 * the request and starts a 10 ms round timer. The reply's metaDataChanged, readyRead and finished
 * signals feed OnHead, OnReadyRead and OnFinished, which refresh m_lastActivity when a head or
 * bytes arrive. OnRound aborts the reply once nothing has arrived for the read time-out. Every
 * path ends in End, which m_ended lets run only once: it stops the timer, detaches and frees the
 * reply, fires onEnd and, for StartOwned objects, schedules the object's deletion.
 */
#include "zephane/uHttpGet.h"

#include "common/uTickClock.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>

namespace {

// "bytes 100-199/300" (the total may be "*").
void ParseContentRange(const QByteArray& value, THttpHead& head) {
    static const QRegularExpression re(QStringLiteral(R"(^\s*bytes\s+(\d+)-(\d+)/(\d+|\*)\s*$)"));
    const QRegularExpressionMatch m = re.match(QString::fromLatin1(value));
    if (!m.hasMatch()) {
        return;
    }
    bool ok = false;
    const qlonglong first = m.captured(1).toLongLong(&ok);
    if (!ok) {
        return;
    }
    head.rangeFirst = first;
    const qlonglong total = m.captured(3).toLongLong(&ok);
    head.rangeTotal = ok ? total : -1;
}

} // namespace

THttpGet::THttpGet(QNetworkAccessManager& nam, QUrl url, THttpGetOptions options, TEvents events,
                   QObject* parent)
    : QObject(parent)
    , m_nam(nam)
    , m_url(std::move(url))
    , m_options(std::move(options))
    , m_events(std::move(events)) {
    m_round.setInterval(kRoundMs);
    connect(&m_round, &QTimer::timeout, this, &THttpGet::OnRound);
}

THttpGet::~THttpGet() {
    m_ended = true; // no event from a destructor
    if (m_reply) {
        // abort makes the reply emit finished, but m_ended is already set, so OnFinished returns
        // at once and no event runs.
        m_reply->abort();
        m_reply->deleteLater();
    }
}

// The result is an unsigned 32-bit millisecond count; OnRound only ever takes the difference of
// two of these.
uint32_t THttpGet::Now() const {
    return m_options.clock != nullptr ? m_options.clock->Now() : GetTickCount();
}

void THttpGet::Start() {
    const QString scheme = m_url.scheme().toLower();
    if (!m_url.isValid() || (scheme != u"http" && scheme != u"https")) {
        // Deferred like every other end, so a caller never sees its continuation run inside
        // its own call.
        QMetaObject::invokeMethod(
            this, [this] { End(THttpEnd::Failed, QStringLiteral("not an http address")); },
            Qt::QueuedConnection);
        return;
    }
    QNetworkRequest request(m_url);
    for (const auto& [name, value] : m_options.headers) {
        request.setRawHeader(name, value);
    }
    // A rangeStart of 0 or below sends no Range header and asks for the whole body; 1000 sends
    // "bytes=1000-".
    if (m_options.rangeStart > 0) {
        request.setRawHeader("Range", "bytes=" + QByteArray::number(m_options.rangeStart) + "-");
    }
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    // The time-out clock starts when the request is sent, so a server that never answers is also
    // given up after readTimeoutMs.
    m_lastActivity = Now();
    m_reply = m_nam.get(request);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &THttpGet::OnHead);
    connect(m_reply, &QNetworkReply::readyRead, this, &THttpGet::OnReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &THttpGet::OnFinished);
    m_round.start();
}

QPointer<THttpGet> THttpGet::StartOwned(QNetworkAccessManager& nam, QUrl url,
                                        THttpGetOptions options, TEvents events, QObject* parent) {
    auto* get = new THttpGet(nam, std::move(url), std::move(options), std::move(events), parent);
    // The flag is set before Start, so even the queued failure for a bad address deletes the
    // object.
    get->m_deleteOnEnd = true;
    get->Start();
    return get;
}

void THttpGet::Abort() {
    if (m_ended || !m_reply) {
        return;
    }
    // The flag is set before abort, whose finished signal reaches OnFinished, so the end is
    // reported as Aborted rather than Failed.
    m_aborted = true;
    m_reply->abort();
}

void THttpGet::OnHead() {
    if (m_headSeen || !m_reply) {
        return;
    }
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status means the final head has not arrived yet; a later metaDataChanged, readyRead or
    // finished signal tries again.
    if (!status.isValid()) {
        return; // not the final head yet
    }
    m_headSeen = true;
    m_lastActivity = Now();
    m_head.status = status.toInt();
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid()) {
        m_head.contentLength = length.toLongLong();
    }
    if (m_reply->hasRawHeader("Content-Range")) {
        ParseContentRange(m_reply->rawHeader("Content-Range"), m_head);
    }
    if (m_events.onHead) {
        m_events.onHead(m_head);
    }
}

void THttpGet::OnReadyRead() {
    if (m_ended || !m_reply) {
        return;
    }
    // OnHead runs first, so onHead fires before the first onData even when readyRead comes before
    // metaDataChanged.
    OnHead();
    const QByteArray bytes = m_reply->readAll();
    if (bytes.isEmpty()) {
        return;
    }
    m_lastActivity = Now();
    m_received += bytes.size();
    // A false from onData aborts the request. Whether this runs from readyRead or from OnFinished,
    // the request then ends Aborted.
    if (m_events.onData && !m_events.onData(bytes)) {
        Abort();
    }
}

void THttpGet::OnRound() {
    if (m_ended) {
        return;
    }
    if (m_events.onRound) {
        m_events.onRound();
    }
    if (!m_ended && m_reply &&
        static_cast<int32_t>(Now() - m_lastActivity) >= m_options.readTimeoutMs) {
        m_timedOut = true;
        m_reply->abort();
    }
}

void THttpGet::OnFinished() {
    if (m_ended || !m_reply) {
        return;
    }
    OnHead();
    // After an abort or a time-out, leftover bytes are not handed on; otherwise the last buffered
    // bytes arrive before the end.
    if (!m_aborted && !m_timedOut) {
        OnReadyRead(); // what is left in the buffer
    }
    const QNetworkReply::NetworkError error = m_reply->error();
    const QString text = m_reply->errorString();
    // The order picks the end. A time-out comes first and the caller's abort next. A short body
    // comes after that: Content-Length 500 with 300 bytes received ends ClosedEarly. A reply that
    // never had a status ends Failed.
    if (m_timedOut) {
        End(THttpEnd::TimedOut, QStringLiteral("read time-out"));
    } else if (m_aborted) {
        End(THttpEnd::Aborted, text);
    } else if (error == QNetworkReply::RemoteHostClosedError ||
               (m_headSeen && m_head.contentLength >= 0 && m_received < m_head.contentLength)) {
        End(THttpEnd::ClosedEarly, text);
    } else if (m_headSeen) {
        End(THttpEnd::Finished, {});
    } else {
        End(THttpEnd::Failed, text);
    }
}

void THttpGet::End(THttpEnd end, const QString& error) {
    if (m_ended) {
        return;
    }
    m_ended = true;
    m_round.stop();
    if (m_reply) {
        // The reply is disconnected before its deferred deletion, so its late signals cannot reach
        // this object.
        m_reply->disconnect(this);
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    if (m_events.onEnd) {
        m_events.onEnd(end, error);
    }
    // Deletion is deferred because End usually runs inside a signal of the reply or the timer that
    // this object holds.
    if (m_deleteOnEnd) {
        deleteLater();
    }
}
