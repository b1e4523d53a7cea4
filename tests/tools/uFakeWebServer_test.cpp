/*
 * Drives TFakeWebServer with raw HTTP over loopback through TLoopbackClient, checking whole
 * answers byte by byte. The tests cover fixed routes, a catch-all handler and the request log.
 * They also cover keep-alive and POST bodies, Range requests, and answers that are cut short or
 * held back.
 */
#include "support/uFakeWebServer.h"
#include "support/uLoopbackClient.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

// Ends with Connection: close, so the server closes after answering and ReadAll can stop at end of
// stream.
std::string Get(const std::string& target, const std::string& extra = "") {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra +
           "Connection: close\r\n\r\n";
}

TFakeWebServer::TRoute Body(std::string body) {
    TFakeWebServer::TRoute r;
    r.contentType = "text/plain";
    r.body = std::move(body);
    return r;
}

} // namespace

TEST(FakeWebServer, RoutesAnswerAndRequestsAreLogged) {
    TFakeWebServer web;
    ASSERT_NE(web.Port(), 0);
    web.SetRoute("/index.aspx", Body("hall"));
    TLoopbackClient c(web.Port());
    ASSERT_TRUE(c.Ok());
    // The query is split from the path, and header names are logged in lower case, as "x-test"
    // below shows.
    c.Send(Get("/index.aspx?UserName=0&PWD=", "X-Test: yes\r\n"));
    EXPECT_EQ(c.ReadAll(), "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 4\r\n"
                           "Accept-Ranges: bytes\r\nCache-Control: no-cache\r\n\r\nhall");
    const auto requests = web.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/index.aspx");
    EXPECT_EQ(requests[0].query, "UserName=0&PWD=");
    EXPECT_EQ(requests[0].headers.at("x-test"), "yes");
}

TEST(FakeWebServer, UnknownPathIsNotFoundAndTheHandlerSeesIt) {
    TFakeWebServer web;
    {
        TLoopbackClient c(web.Port());
        c.Send(Get("/nothing"));
        EXPECT_EQ(c.ReadAll().substr(0, 22), "HTTP/1.1 404 Not Found");
    }
    web.SetHandler([](const TFakeWebServer::TRequest& r) -> std::optional<TFakeWebServer::TRoute> {
        // ParseQuery decodes percent escapes and plus signs, so "x%41+y" becomes "xA y".
        return Body("got " + TFakeWebServer::ParseQuery(r.query)["a"]);
    });
    TLoopbackClient c(web.Port());
    c.Send(Get("/any?a=x%41+y&b"));
    const std::string answer = c.ReadAll();
    // "got xA y" is 8 bytes, so this is the whole body.
    EXPECT_EQ(answer.substr(answer.size() - 8), "got xA y");
}

TEST(FakeWebServer, KeepAliveServesRequestsInTurnAndTakesPostBodies) {
    TFakeWebServer web;
    web.SetRoute("/a", Body("AA"));
    TLoopbackClient c(web.Port());
    // No Connection: close here, so the connection stays open and the 5-byte body is read by its
    // Content-Length.
    c.Send("POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello");
    const std::string want = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n"
                             "Accept-Ranges: bytes\r\nCache-Control: no-cache\r\n\r\nAA";
    // Reads an exact count, because ReadAll would wait on the connection that is still open.
    EXPECT_EQ(c.Read(want.size()), want);
    c.Send(Get("/a"));
    const std::string second = c.ReadAll();
    EXPECT_EQ(second.substr(second.size() - 2), "AA");
    const auto requests = web.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body, "hello");
}

TEST(FakeWebServer, ByteRanges) {
    TFakeWebServer web;
    web.SetRoute("/f", Body("0123456789"));
    auto ignoring = Body("0123456789");
    ignoring.honourRanges = false;
    web.SetRoute("/g", ignoring);
    const struct {
        std::string path;
        std::string range;
        std::string status;
        std::string contentRange;
        std::string body;
    } cases[] = {
        {"/f", "bytes=2-4", "206 Partial Content", "bytes 2-4/10", "234"},
        {"/f", "bytes=7-", "206 Partial Content", "bytes 7-9/10", "789"},
        {"/f", "bytes=-3", "206 Partial Content", "bytes 7-9/10", "789"},
        {"/f", "bytes=8-99", "206 Partial Content", "bytes 8-9/10", "89"},
        {"/f", "bytes=10-", "416 Range Not Satisfiable", "bytes */10", ""},
        {"/f", "items=1-2", "200 OK", "", "0123456789"},
        {"/g", "bytes=2-4", "200 OK", "", "0123456789"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + c.range);
        TLoopbackClient client(web.Port());
        client.Send(Get(c.path, "Range: " + c.range + "\r\n"));
        const std::string answer = client.ReadAll();
        // Skips the 9 bytes of "HTTP/1.1 ".
        EXPECT_EQ(answer.substr(9, c.status.size()), c.status);
        const size_t cr = answer.find("Content-Range: ");
        // 15 is the length of "Content-Range: ".
        EXPECT_EQ(cr == std::string::npos ? "" : answer.substr(cr + 15, c.contentRange.size()),
                  c.contentRange);
        EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), c.body);
    }
}

TEST(FakeWebServer, EarlyCloseAndStall) {
    TFakeWebServer web;
    auto early = Body("0123456789");
    early.closeAfter = 4;
    web.SetRoute("/early", early);
    auto stalled = Body("0123456789");
    stalled.stallAfter = 6;
    web.SetRoute("/stall", stalled);
    {
        TLoopbackClient c(web.Port());
        c.Send(Get("/early"));
        const std::string answer = c.ReadAll();
        // The header still announces all 10 bytes, though the connection closes after 4.
        EXPECT_NE(answer.find("Content-Length: 10\r\n"), std::string::npos);
        EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), "0123");
    }
    TLoopbackClient c(web.Port());
    c.Send(Get("/stall"));
    // Reads only the fixed head plus the 6 bytes sent before the stall, since the rest is held
    // back.
    const std::string head = c.Read(std::string("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
                                                "Content-Length: 10\r\nAccept-Ranges: bytes\r\n"
                                                "Cache-Control: no-cache\r\n\r\n")
                                        .size() +
                                    6);
    EXPECT_EQ(head.substr(head.size() - 6), "012345");
    web.ReleaseStalls();
    // Connection: close makes ReadAll end after the 4 released bytes.
    EXPECT_EQ(c.ReadAll(), "6789");
}

TEST(FakeWebServer, StopsWhileAnAnswerIsStalled) {
    auto web = std::make_unique<TFakeWebServer>();
    auto stalled = Body("0123456789");
    stalled.stallAfter = 2;
    web->SetRoute("/stall", stalled);
    TLoopbackClient c(web->Port());
    c.Send(Get("/stall"));
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 10\r\n"
                             "Accept-Ranges: bytes\r\nCache-Control: no-cache\r\n\r\n";
    EXPECT_EQ(c.Read(head.size() + 2), head + "01");
    web.reset(); // ends by itself, and the stalled connection with it
    // Nothing follows the stalled bytes; the stream just ends.
    EXPECT_EQ(c.ReadAll(), "");
}
