/*
 * Drives TIOCPClient against a fake registration server over loopback. TRecorder replaces the
 * client's connect, close and frame callbacks with counters and a list of copied frames, and the
 * tests poll these with qWaitFor bounded by kGuardMs. The order the client needs shows in every
 * test: Connect, wait for OnConnected, then Send. The server's mode picks its answer, either split
 * over several reads or one oversized frame. The cases also cover a refused port, invalid Connect
 * arguments, and a Close from the client's own side.
 */
#include "support/uFakeRegServer.h"
#include "support/uHex.h"
#include "zephane/uIOCPClient.h"

#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A bound on waiting for loopback traffic; nothing here times out on purpose.
constexpr int kGuardMs = 20000;

const QString kLoopback = QStringLiteral("127.0.0.1");

// Built before Connect, so the callbacks are already in place when the first socket event arrives.
struct TRecorder {
    explicit TRecorder(TIOCPClient& client) {
        client.OnConnected = [this] { ++connected; };
        client.OnClosed = [this] { ++closed; };
        client.OnFrame = [this](const uint8_t* data, size_t length) {
            // Copies the bytes into a vector the recorder owns, so each frame can still be
            // compared after the callback returns.
            frames.emplace_back(data, data + length);
        };
    }
    int connected = 0;
    int closed = 0;
    std::vector<Bytes> frames;
};

// 120 bytes, first byte 100 and the rest zero; the server records it, and Applications() returns
// it for a byte-for-byte comparison.
Bytes Application() {
    Bytes payload(120, 0);
    payload[0] = 100;
    return payload;
}

} // namespace

TEST(IOCPClient, AnAnswerSplitOverFiveReadsIsDeliveredOnceComplete) {
    TFakeRegServer server;
    ASSERT_NE(server.Port(), 0);
    // In Split mode the answer reaches the client in pieces, and the client must hold them until a
    // whole frame can be delivered once.
    server.SetMode(TFakeRegServer::TMode::Split);
    // The user id the server places in its next answer; the expected frame below is compared as
    // hex text.
    server.SetNextUserId(4242);
    TIOCPClient client;
    TRecorder rec(client);
    ASSERT_TRUE(client.Connect(kLoopback, server.Port()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rec.connected == 1; }, kGuardMs));
    const Bytes apply = Application();
    ASSERT_TRUE(client.Send(apply.data(), apply.size()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rec.frames.empty(); }, kGuardMs));
    // Exactly one frame: the partial reads must not each produce a callback.
    ASSERT_EQ(rec.frames.size(), 1u);
    EXPECT_EQ(ToHex(rec.frames[0]), "65 00 92 10 00 00 00");
    ASSERT_EQ(server.Applications().size(), 1u);
    EXPECT_EQ(ToHex(server.Applications()[0].payload), ToHex(apply));
    EXPECT_EQ(rec.closed, 0);
    EXPECT_TRUE(client.IsConnected());
}

TEST(IOCPClient, AFrameOverSixtyFourKilobytesClosesTheConnection) {
    TFakeRegServer server;
    // The server answers with a frame over 64 KiB; the client drops the connection instead of
    // delivering it, so OnClosed fires and no frame is recorded.
    server.SetMode(TFakeRegServer::TMode::Oversize);
    TIOCPClient client;
    TRecorder rec(client);
    ASSERT_TRUE(client.Connect(kLoopback, server.Port()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rec.connected == 1; }, kGuardMs));
    const Bytes apply = Application();
    ASSERT_TRUE(client.Send(apply.data(), apply.size()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rec.closed == 1; }, kGuardMs));
    EXPECT_TRUE(rec.frames.empty());
    EXPECT_FALSE(client.IsConnected());
    EXPECT_TRUE(server.WaitForClosedConnections(1));
}

TEST(IOCPClient, ARefusedConnectionIsReportedAsClosed) {
    // A port that was just free: nobody listens there.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const uint16_t port = probe.serverPort();
    probe.close();
    TIOCPClient client;
    TRecorder rec(client);
    ASSERT_TRUE(client.Connect(kLoopback, port));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rec.closed == 1; }, kGuardMs));
    EXPECT_EQ(rec.connected, 0);
    // Send returns false on a connection that never opened.
    EXPECT_FALSE(client.Send(Application().data(), 120));
}

TEST(IOCPClient, CannotStartWithoutHostOrPortAndOwnCloseIsNoLoss) {
    TIOCPClient client;
    TRecorder rec(client);
    // An empty host or port 0 is rejected at once, with no callback.
    EXPECT_FALSE(client.Connect(QString(), 10000));
    EXPECT_FALSE(client.Connect(kLoopback, 0));

    TFakeRegServer server;
    ASSERT_TRUE(client.Connect(kLoopback, server.Port()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rec.connected == 1; }, kGuardMs));
    // A second Connect while connected returns true and changes nothing.
    EXPECT_TRUE(client.Connect(kLoopback, server.Port())); // already there: nothing happens
    client.Close();
    EXPECT_TRUE(server.WaitForClosedConnections(1));
    // Closing from the client's own side must not report OnClosed; the short wait lets any socket
    // signal already queued arrive before the count is checked.
    QTest::qWait(50); // let any late socket signal through
    EXPECT_EQ(rec.closed, 0);
    EXPECT_EQ(rec.connected, 1);
}
