#include "common/uPackUdp.h"
#include "common/uUDP.h"
#include "support/uFakeClock.h"
#include "support/uManualExecutor.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <thread>

namespace {

const uint32_t kLoopback = IPv4FromText("127.0.0.1");

using namespace std::chrono_literals;

// Waits for a condition that another thread makes true; gives up after a generous bound so a
// broken build fails instead of hanging.
template <class F> bool WaitFor(F done) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

} // namespace

TEST(UDP, DatagramsAreHandedToTheExecutorOneAtATime) {
    TManualExecutor ui;
    TUDP a(ui.Executor());
    TUDP b(InlineExecutor());
    std::vector<std::string> got;
    a.SetOnRead([&](uint32_t ip, uint16_t port, const uint8_t* data, size_t len) {
        EXPECT_EQ(ip, kLoopback);
        EXPECT_EQ(port, b.LocalPort());
        got.emplace_back(reinterpret_cast<const char*>(data), len);
    });
    ASSERT_TRUE(a.Open(0));
    ASSERT_TRUE(b.Open(0));
    ASSERT_NE(a.LocalPort(), 0);
    b.Send(kLoopback, a.LocalPort(), reinterpret_cast<const uint8_t*>("one"), 3);
    b.Send(kLoopback, a.LocalPort(), reinterpret_cast<const uint8_t*>("two"), 3);
    // The listener waits for the first hand-over to be handled before taking the second.
    ASSERT_TRUE(WaitFor([&] { return ui.Pending() == 1; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(ui.Pending(), 1u);
    ui.RunPending();
    ASSERT_TRUE(WaitFor([&] {
        ui.RunPending();
        return got.size() == 2;
    }));
    EXPECT_EQ(got, (std::vector<std::string>{"one", "two"}));
}

TEST(UDP, CloseFromTheUiThreadWhileTheListenerWaits) {
    TManualExecutor ui;
    TUDP a(ui.Executor());
    TUDP b(InlineExecutor());
    int handled = 0;
    a.SetOnRead([&](uint32_t, uint16_t, const uint8_t*, size_t) { ++handled; });
    ASSERT_TRUE(a.Open(0));
    ASSERT_TRUE(b.Open(0));
    b.Send(kLoopback, a.LocalPort(), reinterpret_cast<const uint8_t*>("x"), 1);
    ASSERT_TRUE(WaitFor([&] { return ui.Pending() == 1; }));
    a.Close(); // must not deadlock on the waiting listener
    EXPECT_FALSE(a.IsOpen());
    ui.RunPending(); // work handed over before the close is dropped unrun
    EXPECT_EQ(handled, 0);
}

TEST(UDP, SendOnAClosedEndpointFailsQuietly) {
    TUDP a(InlineExecutor());
    EXPECT_FALSE(a.Send(kLoopback, 9, reinterpret_cast<const uint8_t*>("x"), 1));
    EXPECT_EQ(a.LocalPort(), 0);
}

TEST(UDP, AddressZeroGoesNowhere) {
    // An address that could not be resolved is 0; on this system it would reach this machine.
    TManualExecutor ui;
    TUDP listener(ui.Executor());
    std::vector<uint8_t> got;
    listener.SetOnRead([&](uint32_t, uint16_t, const uint8_t* data, size_t length) {
        got.insert(got.end(), data, data + length);
    });
    ASSERT_TRUE(listener.Open(0));
    TUDP a(InlineExecutor());
    ASSERT_TRUE(a.Open(0));
    const uint8_t toZero = 1;
    const uint8_t toLoopback = 2;
    EXPECT_FALSE(a.Send(0, listener.LocalPort(), &toZero, 1));
    EXPECT_TRUE(a.Send(kLoopback, listener.LocalPort(), &toLoopback, 1));
    // Loopback keeps the order: had the first datagram gone out, it would arrive first.
    for (int i = 0; i < 5000 && ui.Pending() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ui.RunPending();
    EXPECT_EQ(got, std::vector<uint8_t>{2});
    listener.Close();
}

namespace {

// Sends through a real endpoint, but loses, duplicates and reorders datagrams on the way.
class TLossyUdp final : public IUdpEndpoint {
public:
    TLossyUdp(IUdpEndpoint& inner, uint32_t seed)
        : m_inner(inner)
        , m_rng(seed) {}
    void SetOnRead(TReadHandler handler) override { m_inner.SetOnRead(std::move(handler)); }
    bool Open(uint16_t port) override { return m_inner.Open(port); }
    void Close() override { m_inner.Close(); }
    bool IsOpen() const override { return m_inner.IsOpen(); }
    uint16_t LocalPort() const override { return m_inner.LocalPort(); }
    bool Send(uint32_t ip, uint16_t port, const uint8_t* data, size_t length) override {
        std::lock_guard guard(m_lock);
        const int roll = static_cast<int>(m_rng() % 100);
        std::vector<uint8_t> copy(data, data + length);
        if (roll < 10) {
            return true; // lost
        }
        if (roll < 15) {
            m_inner.Send(ip, port, data, length); // duplicated
        }
        if (roll < 25) {
            m_held.push_back({ip, port, std::move(copy)}); // goes out after a later one
            return true;
        }
        m_inner.Send(ip, port, data, length);
        for (auto& h : m_held) {
            m_inner.Send(h.ip, h.port, h.data.data(), h.data.size());
        }
        m_held.clear();
        return true;
    }

private:
    struct THeld {
        uint32_t ip;
        uint16_t port;
        std::vector<uint8_t> data;
    };
    IUdpEndpoint& m_inner;
    std::mutex m_lock;
    std::mt19937 m_rng;
    std::vector<THeld> m_held;
};

} // namespace

TEST(UDP, ReliableMessagesSurviveLossDuplicationAndReordering) {
    const uint32_t seed = 20261212;
    SCOPED_TRACE(seed);
    TFakeClock clock;
    TUDP rawA(InlineExecutor());
    TUDP rawB(InlineExecutor());
    TLossyUdp lossyA(rawA, seed);
    TLossyUdp lossyB(rawB, seed + 1);
    // a takes only acknowledgements, which need no rule; b takes a's messages.
    TPackUdp a(lossyA, nullptr, clock, false);
    TPackUdp b(
        lossyB, [](uint32_t ip, uint16_t) { return ip == kLoopback; }, clock, false);

    std::mutex lock;
    std::map<size_t, int> deliveries; // length -> count
    std::map<size_t, bool> intact;
    b.OnRead = [&](TPackUdp&, uint32_t, uint16_t, const uint8_t* data, size_t len) {
        bool ok = true;
        for (size_t i = 0; i < len; ++i) {
            ok = ok && data[i] == static_cast<uint8_t>(len + i * 13);
        }
        std::lock_guard guard(lock);
        ++deliveries[len];
        intact[len] = ok;
    };
    ASSERT_TRUE(a.SetActive(true));
    ASSERT_TRUE(b.SetActive(true));

    const std::vector<size_t> sizes = {1, 2, 799, 800, 801, 1600, 5000, 30000, 65534, 65535};
    for (size_t n : sizes) {
        std::vector<uint8_t> msg(n);
        for (size_t i = 0; i < n; ++i) {
            msg[i] = static_cast<uint8_t>(n + i * 13);
        }
        ASSERT_NE(a.SendTo(kLoopback, b.LocalPort(), msg.data(), msg.size(), true, false), 0);
    }
    // Resend rounds on a fake clock until everything has been acknowledged.
    ASSERT_TRUE(WaitFor([&] {
        clock.Advance(100);
        a.ResendPending();
        return a.PendingCount() == 0;
    }));
    std::lock_guard guard(lock);
    for (size_t n : sizes) {
        SCOPED_TRACE(n);
        EXPECT_EQ(deliveries[n], 1);
        EXPECT_TRUE(intact[n]);
    }
}

namespace {

// A plain socket on loopback that takes datagrams one by one, as a peer on the wire sees them.
class TRawPeer {
public:
    TRawPeer() {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = kLoopback;
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
    }
    ~TRawPeer() { ::close(m_fd); }
    uint16_t Port() const { return m_port; }
    // The next datagram; empty when none comes within a generous bound.
    std::vector<uint8_t> Next() {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 20000) != 1) {
            return {};
        }
        std::vector<uint8_t> buf(65536);
        const ssize_t n = ::recv(m_fd, buf.data(), buf.size(), 0);
        buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return buf;
    }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) {
        out[i] = static_cast<uint8_t>(seed + i * 3);
    }
    return out;
}

} // namespace

TEST(UDP, ABatchReachesThePeersAsTheDatagramsItHolds) {
    TUDP a(InlineExecutor());
    ASSERT_TRUE(a.Open(0));
    TRawPeer p1;
    TRawPeer p2;
    // Runs of equal datagrams to one peer may go as one send; the wire still carries each.
    struct TOut {
        uint32_t ip;
        uint16_t port;
        std::vector<uint8_t> head;
        std::vector<uint8_t> body;
    };
    std::vector<TOut> out;
    for (uint8_t k = 0; k < 4; ++k) {
        out.push_back(
            {kLoopback, p1.Port(), Bytes(16, k), Bytes(800, static_cast<uint8_t>(k + 100))});
    }
    out.push_back({kLoopback, p1.Port(), Bytes(16, 9), Bytes(84, 9)}); // shorter: ends the run
    out.push_back({kLoopback, p1.Port(), Bytes(8, 20), {}});
    out.push_back({0, p1.Port(), Bytes(8, 24), {}}); // address 0 goes nowhere
    out.push_back({kLoopback, p1.Port(), Bytes(8, 21), {}});
    out.push_back({kLoopback, p2.Port(), Bytes(8, 22), {}});
    out.push_back({kLoopback, p1.Port(), {}, Bytes(3, 23)}); // no head
    std::vector<TUdpDatagram> batch;
    for (const TOut& o : out) {
        batch.push_back({o.ip, o.port, o.head, o.body});
    }
    EXPECT_EQ(a.SendBatch(batch), out.size() - 1);
    EXPECT_EQ(a.SentDatagrams(), out.size() - 1);
    for (size_t k = 0; k < out.size(); ++k) {
        if (out[k].ip == 0) {
            continue;
        }
        SCOPED_TRACE(k);
        std::vector<uint8_t> expected = out[k].head;
        expected.insert(expected.end(), out[k].body.begin(), out[k].body.end());
        EXPECT_EQ((out[k].port == p1.Port() ? p1 : p2).Next(), expected);
    }
}

TEST(UDP, ARunFromOnePeerIsHandedOverDatagramByDatagramThenTheBatchEnds) {
    TUDP a(InlineExecutor());
    TUDP b(InlineExecutor());
    std::mutex lock;
    std::vector<std::vector<uint8_t>> got;
    std::vector<std::pair<size_t, bool>> ends; // reads handled when each batch ended, more
    b.SetOnRead([&](uint32_t ip, uint16_t port, const uint8_t* data, size_t len) {
        EXPECT_EQ(ip, kLoopback);
        EXPECT_EQ(port, a.LocalPort());
        std::lock_guard guard(lock);
        got.emplace_back(data, data + len);
    });
    ASSERT_TRUE(b.SetOnBatchEnd([&](bool more) {
        std::lock_guard guard(lock);
        ends.emplace_back(got.size(), more);
    }));
    ASSERT_TRUE(a.Open(0));
    ASSERT_TRUE(b.Open(0));
    std::vector<std::vector<uint8_t>> sent;
    for (uint8_t k = 0; k < 40; ++k) {
        sent.push_back(Bytes(k == 39 ? 10 : 100, k));
    }
    std::vector<TUdpDatagram> batch;
    for (const auto& s : sent) {
        batch.push_back({kLoopback, b.LocalPort(), s, {}});
    }
    ASSERT_EQ(a.SendBatch(batch), sent.size());
    // Once the stream pauses, a batch end says that no more is coming.
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard guard(lock);
        return !ends.empty() && ends.back() == std::pair<size_t, bool>(sent.size(), false);
    }));
    std::lock_guard guard(lock);
    EXPECT_EQ(got, sent);
    EXPECT_EQ(b.ReceivedDatagrams(), sent.size());
    EXPECT_LE(b.KernelReceivedDatagrams(), sent.size());
    for (size_t k = 1; k < ends.size(); ++k) {
        // A batch end that promised more is followed by datagrams or by the pause.
        if (ends[k - 1].second) {
            EXPECT_TRUE(ends[k - 1].first < ends[k].first || !ends[k].second);
        } else {
            EXPECT_LT(ends[k - 1].first, ends[k].first);
        }
    }
}

TEST(UDP, ABatchThatFillsTheReceiveSaysMoreIsWaitingUntilTheListenerCatchesUp) {
    TManualExecutor ui;
    TUDP a(InlineExecutor());
    TUDP b(ui.Executor());
    size_t handled = 0;
    std::vector<std::pair<size_t, bool>> ends; // reads handled at each batch end, more
    b.SetOnRead([&](uint32_t, uint16_t, const uint8_t*, size_t) { ++handled; });
    ASSERT_TRUE(b.SetOnBatchEnd([&](bool more) { ends.emplace_back(handled, more); }));
    ASSERT_TRUE(a.Open(0));
    ASSERT_TRUE(b.Open(0));
    const auto one = Bytes(20, 1);
    ASSERT_TRUE(a.Send(kLoopback, b.LocalPort(), one.data(), one.size()));
    ASSERT_TRUE(WaitFor([&] { return ui.Pending() == 1; }));
    // The listener waits for its first hand-over: these queue up behind it.
    const size_t queued = kUdpReceiveBatch + 8;
    for (size_t k = 0; k < queued; ++k) {
        const auto d = Bytes(20 + k, static_cast<uint8_t>(k));
        ASSERT_TRUE(a.Send(kLoopback, b.LocalPort(), d.data(), d.size()));
    }
    ASSERT_TRUE(WaitFor([&] {
        ui.RunPending();
        return handled == queued + 1 && !ends.empty() && !ends.back().second;
    }));
    const std::vector<std::pair<size_t, bool>> expected{
        {1, false}, {kUdpReceiveBatch + 1, true}, {queued + 1, false}};
    EXPECT_EQ(ends, expected);
}

TEST(UDP, CloseFromAHandlerDropsTheRestOfTheBatch) {
    TManualExecutor ui;
    TUDP a(ui.Executor());
    TUDP b(InlineExecutor());
    int handled = 0;
    int batchEnds = 0;
    a.SetOnRead([&](uint32_t, uint16_t, const uint8_t* data, size_t) {
        ++handled;
        if (data[0] == 'x') {
            a.Close();
        }
    });
    ASSERT_TRUE(a.SetOnBatchEnd([&](bool) { ++batchEnds; }));
    ASSERT_TRUE(a.Open(0));
    ASSERT_TRUE(b.Open(0));
    b.Send(kLoopback, a.LocalPort(), reinterpret_cast<const uint8_t*>("1"), 1);
    ASSERT_TRUE(WaitFor([&] { return ui.Pending() == 1; }));
    // The listener waits for the first hand-over: these queue up and come as one batch.
    for (const char* d : {"x", "y", "z"}) {
        b.Send(kLoopback, a.LocalPort(), reinterpret_cast<const uint8_t*>(d), 1);
    }
    ASSERT_TRUE(WaitFor([&] {
        ui.RunPending();
        return !a.IsOpen();
    }));
    EXPECT_EQ(handled, 2);   // "x" closed it; "y" and "z" were dropped
    EXPECT_EQ(batchEnds, 1); // after the first batch only
}
