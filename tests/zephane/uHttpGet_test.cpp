/*
 * Runs THttpGet requests against a local fake web server and checks how each one ends. Every test
 * goes through Get, which wires the three events into one TOutcome and spins the Qt event loop
 * until onEnd fires. onHead stores the head and counts its calls. onData appends each chunk and
 * can let the test decide whether the transfer goes on. onEnd records the end kind and the error
 * text. The cases are a full answer, a byte range, a read timeout driven by a fake clock, a
 * connection cut short, refused addresses, and a stop from the data callback.
 */
#include "support/uFakeClock.h"
#include "support/uFakeWebServer.h"
#include "zephane/uHttpGet.h"

#include <QNetworkAccessManager>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// end stays empty until onEnd runs, and Get waits on exactly that; heads lets a test confirm
// onHead came once and not per chunk.
struct TOutcome {
    std::optional<THttpEnd> end;
    QString error;
    THttpHead head;
    QByteArray body;
    int heads = 0;
};

// Runs one GET to its end on the event loop.
TOutcome Get(const std::string& url, THttpGetOptions options,
             std::function<bool(const QByteArray&, TOutcome&)> onData = {}) {
    // The manager, the outcome and the request all live on this frame, and the wait below keeps
    // them alive until the end event has been delivered.
    QNetworkAccessManager nam;
    TOutcome out;
    THttpGet::TEvents events;
    events.onHead = [&](const THttpHead& h) {
        out.head = h;
        ++out.heads;
    };
    events.onData = [&](const QByteArray& b) {
        out.body += b;
        // With no callback every chunk is accepted; a callback returning false is how a test asks
        // the request to stop, which ends as Aborted.
        return onData ? onData(b, out) : true;
    };
    events.onEnd = [&](THttpEnd end, const QString& error) {
        out.end = end;
        out.error = error;
    };
    THttpGet get(nam, QUrl(QString::fromStdString(url)), std::move(options), std::move(events));
    get.Start();
    // The 30 s bound only guards against a hang; if it runs out, this check fails and end stays
    // empty, so the caller's checks on end fail too.
    EXPECT_TRUE(QTest::qWaitFor([&] { return out.end.has_value(); }, 30000));
    return out;
}

// A fixed body with a generic content type; tests take the route by value and then set its stall
// or close fields before registering it.
TFakeWebServer::TRoute Body(std::string body) {
    TFakeWebServer::TRoute r;
    r.contentType = "application/octet-stream";
    r.body = std::move(body);
    return r;
}

} // namespace

TEST(HttpGet, WholeAnswerWithItsHeadersAndStatus) {
    TFakeWebServer web;
    web.SetRoute("/a.txt", Body("0123456789"));
    THttpGetOptions options;
    options.headers = {{"Cache-Control", "no-cache"}};
    const TOutcome ok = Get(web.BaseUrl() + "/a.txt", options);
    EXPECT_EQ(ok.end, THttpEnd::Finished);
    EXPECT_EQ(ok.head.status, 200);
    EXPECT_EQ(ok.head.contentLength, 10);
    EXPECT_EQ(ok.heads, 1);
    EXPECT_EQ(ok.body, "0123456789");
    const auto requests = web.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // The fake server's header map is read with lower-case names here, whatever case the request
    // used.
    EXPECT_EQ(requests[0].headers.at("cache-control"), "no-cache");
    // With no rangeStart the request carries no Range header at all.
    EXPECT_EQ(requests[0].headers.count("range"), 0u);

    // A missing page is an answer too: the caller looks at the status.
    const TOutcome missing = Get(web.BaseUrl() + "/none", {});
    EXPECT_EQ(missing.end, THttpEnd::Finished);
    EXPECT_EQ(missing.head.status, 404);
}

TEST(HttpGet, RangeRequestAndContentRange) {
    TFakeWebServer web;
    web.SetRoute("/a.bin", Body("0123456789"));
    THttpGetOptions options;
    // rangeStart 4 becomes "bytes=4-", so the server answers 206 with bytes 4 to 9 of the 10:
    // rangeFirst 4, rangeTotal 10, body "456789".
    options.rangeStart = 4;
    const TOutcome out = Get(web.BaseUrl() + "/a.bin", options);
    EXPECT_EQ(out.end, THttpEnd::Finished);
    EXPECT_EQ(out.head.status, 206);
    EXPECT_EQ(out.head.rangeFirst, 4);
    EXPECT_EQ(out.head.rangeTotal, 10);
    EXPECT_EQ(out.body, "456789");
    EXPECT_EQ(web.Requests().at(0).headers.at("range"), "bytes=4-");
}

TEST(HttpGet, NoByteForTheReadTimeOutEndsTheRequest) {
    TFakeWebServer web;
    TFakeWebServer::TRoute route = Body("0123456789");
    // The server sends the first 4 bytes and then holds the connection open without sending more.
    route.stallAfter = 4;
    web.SetRoute("/slow", route);
    TFakeClock clock;
    THttpGetOptions options;
    options.clock = &clock;
    options.readTimeoutMs = 7000;
    bool advanced = false;
    // Runs when the fourth byte lands. The clock moves 6999 ms, which is 1 ms short of
    // readTimeoutMs, and no end must follow. The last 1 ms then reaches exactly 7000, so the
    // timeout fires once the time since the last byte equals the limit.
    const TOutcome out = Get(web.BaseUrl() + "/slow", options, [&](const QByteArray&, TOutcome& o) {
        if (o.body.size() == 4 && !advanced) {
            advanced = true;
            clock.Advance(6999); // one millisecond short: still waiting
            // Waiting three check rounds of real time gives the request's periodic check a chance
            // to read the fake clock before the test asserts nothing ended.
            QTest::qWait(3 * THttpGet::kRoundMs);
            EXPECT_FALSE(o.end.has_value());
            clock.Advance(1);
        }
        return true;
    });
    EXPECT_EQ(out.end, THttpEnd::TimedOut);
    EXPECT_EQ(out.body, "0123");
    // Lets the stalled connection finish so the server can shut down without a held socket.
    web.ReleaseStalls();
}

TEST(HttpGet, ConnectionClosedBeforeTheLengthIsAnEarlyClose) {
    TFakeWebServer web;
    TFakeWebServer::TRoute route = Body("0123456789");
    // The head promises 10 bytes but the server closes after 6, so fewer bytes than contentLength
    // ends as ClosedEarly with "012345" kept.
    route.closeAfter = 6;
    web.SetRoute("/cut", route);
    const TOutcome out = Get(web.BaseUrl() + "/cut", {});
    EXPECT_EQ(out.end, THttpEnd::ClosedEarly);
    EXPECT_EQ(out.body, "012345");
}

TEST(HttpGet, RefusedAddressesAndStops) {
    // A non-HTTP scheme and an unparsable address both end as Failed, the same as a network
    // failure.
    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "not a url"}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(Get(url, {}).end, THttpEnd::Failed);
    }
    // Nothing listens on the port of a server that has gone.
    std::string gone;
    {
        // The server is destroyed at the end of this block, so its port stops listening and the
        // connection is refused.
        TFakeWebServer web;
        gone = web.BaseUrl() + "/x";
    }
    EXPECT_EQ(Get(gone, {}).end, THttpEnd::Failed);

    TFakeWebServer web;
    web.SetRoute("/a", Body(std::string(100000, 'a')));
    const TOutcome stopped =
        Get(web.BaseUrl() + "/a", {}, [](const QByteArray&, TOutcome&) { return false; });
    EXPECT_EQ(stopped.end, THttpEnd::Aborted);
}
