/*
 * Exercises TUDPSocket, the TUDP endpoint and TPackUdp with real datagrams on loopback. TInbox
 * gathers what a read callback delivers on the socket's own receive thread and lets the test wait
 * for a count, with a 10 s limit. TRawSocket sends from a plain BSD socket, so the socket under
 * test is only the receiver in those tests. The tests cover defaults and the chosen port, which
 * datagrams are dropped, the error paths with and without an error handler, concurrent senders,
 * reopening, timeouts, a throwing read handler and acknowledged reliable messages.
 */
#include "common/uLogSink.h"
#include "common/uPackUdp.h"
#include "mirolt/UDPSocket.h"
#include "mirolt/uUdp_0319.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>

using namespace mirolt;

namespace {

// inet_addr returns network byte order, which goes straight into sin_addr.s_addr and into the
// socket calls.
const uint32_t kLoopback = inet_addr("127.0.0.1");

// Datagrams received by a read event, with a wait for the count (real time, loopback).
struct TInbox {
    // Guards both vectors. They grow together, so the same index in each refers to the same
    // datagram.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::vector<uint8_t>> datagrams;
    std::vector<std::thread::id> threads;

    // The lambda captures this. Each test declares the inbox before its socket, so the socket is
    // destroyed first and stops calling it.
    TUDPReadEvent Event() {
        return [this](uint32_t, uint16_t, const uint8_t* buf, size_t size) {
            std::lock_guard guard(lock);
            datagrams.emplace_back(buf, buf + size);
            threads.push_back(std::this_thread::get_id());
            changed.notify_all();
        };
    }
    // Waits until at least count datagrams have arrived, or returns false after 10 s.
    bool WaitFor(size_t count) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(10),
                                [&] { return datagrams.size() >= count; });
    }
};

// A plain socket of the test, to send from.
struct TRawSocket {
    // The socket is never bound; the kernel gives it an ephemeral port on the first sendto.
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ~TRawSocket() { ::close(fd); }
    void SendTo(uint16_t port, const std::vector<uint8_t>& bytes) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = kLoopback;
        // An ASSERT failure returns only from this helper, not from the test.
        ASSERT_EQ(::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                           sizeof to),
                  static_cast<ssize_t>(bytes.size()));
    }
};

} // namespace

TEST(UDPSocket, OpensOnAPortTheSystemChooses) {
    TUDPSocket socket;
    // The default buffer sizes of 8192 and an infinite wait are checked before activation.
    EXPECT_EQ(socket.SendBufSize(), 8192);
    EXPECT_EQ(socket.RecvBufSize(), 8192);
    EXPECT_EQ(socket.WaitForTime(), kWaitInfinite);
    socket.SetActive(true);
    EXPECT_TRUE(socket.Active());
    // Activated without an explicit port, the socket reports a nonzero port that the system chose.
    EXPECT_NE(socket.Port(), 0);
    socket.SetActive(false);
    EXPECT_FALSE(socket.Active());
}

TEST(UDPSocket, HandsDatagramsToItsReceiveThreadAndDropsEmptyAndOversizedOnes) {
    TInbox inbox;
    TUDPSocket socket;
    socket.OnDataRead = inbox.Event();
    socket.SetActive(true);
    TRawSocket raw;
    // An empty datagram and a 2049-byte one are dropped while the 2048-byte one is delivered, so
    // 2048 bytes is the largest size accepted. The two survivors keep their sending order.
    raw.SendTo(socket.Port(), {});
    raw.SendTo(socket.Port(), std::vector<uint8_t>(2049, 1));
    raw.SendTo(socket.Port(), std::vector<uint8_t>(2048, 2));
    raw.SendTo(socket.Port(), {3, 3, 3});
    ASSERT_TRUE(inbox.WaitFor(2));
    socket.SetActive(false);
    ASSERT_EQ(inbox.datagrams.size(), 2u);
    EXPECT_EQ(inbox.datagrams[0], std::vector<uint8_t>(2048, 2));
    EXPECT_EQ(inbox.datagrams[1], (std::vector<uint8_t>{3, 3, 3}));
    // The read event runs on the socket's own thread, not on the thread that activated it.
    EXPECT_NE(inbox.threads[0], std::this_thread::get_id());
}

TEST(UDPSocket, RefusesTheBroadcastAddressOnSend) {
    TUDPSocket socket;
    socket.SetActive(true);
    try {
        // 0xFFFFFFFF is refused before anything is sent; TUDPSocket throws with this fixed
        // message.
        socket.SendTo(reinterpret_cast<const uint8_t*>("x"), 1, 9, 0xFFFFFFFFu);
        FAIL() << "no exception";
    } catch (const TUDPException& e) {
        EXPECT_STREQ(e.what(), "无效的远程IP地址...");
    }
    TUDP endpoint;
    ASSERT_TRUE(endpoint.Open(0));
    // TUDP refuses the same address by returning false instead of throwing.
    EXPECT_FALSE(endpoint.Send(0xFFFFFFFFu, 9, reinterpret_cast<const uint8_t*>("x"), 1));
}

TEST(UDPSocket, AnErrorHandlerThatClearsTheCodeSilencesTheFailure) {
    TUDPSocket failing;
    failing.SetIP(inet_addr("192.0.2.1")); // not an address of this machine
    try {
        failing.SetActive(true);
        FAIL() << "no exception";
    } catch (const TUDPException& e) {
        // The exception text ends with the errno in decimal, here EADDRNOTAVAIL from the failed
        // bind.
        EXPECT_EQ(std::string(e.what()),
                  "初始化套接字发生错误，错误代码是" + std::to_string(EADDRNOTAVAIL));
    }
    std::vector<TUDPErrorClass> seen;
    failing.OnSocketError = [&](TUDPSocket&, TUDPErrorClass errorClass, int& code) {
        seen.push_back(errorClass);
        // Clearing code inside the handler keeps SetActive from throwing, and the socket stays
        // inactive.
        code = 0;
    };
    failing.SetActive(true);
    EXPECT_FALSE(failing.Active());

    TUDPSocket socket;
    socket.SetActive(true);
    const uint8_t byte = 1;
    try {
        socket.SendTo(&byte, 1, 0, kLoopback); // port 0 cannot be sent to
        FAIL() << "no exception";
    } catch (const TUDPException& e) {
        EXPECT_EQ(std::string(e.what()), "发送数据发生错误，错误代码是" + std::to_string(EINVAL));
    }
    // The handler is copied, so both sockets append to the same seen vector, in call order.
    socket.OnSocketError = failing.OnSocketError;
    EXPECT_FALSE(socket.SendTo(&byte, 1, 0, kLoopback));
    EXPECT_EQ(seen, (std::vector<TUDPErrorClass>{TUDPErrorClass::usInit, TUDPErrorClass::usSend}));
}

TEST(UDPSocket, SendsFromSeveralThreadsAtOnce) {
    TInbox inbox;
    TUDPSocket receiver;
    // The receive buffer is raised to 1 MiB so the burst of 400 datagrams fits. With only 8192
    // bytes the kernel could drop some and the count would fall short.
    receiver.SetRecvBufSize(1 << 20);
    receiver.OnDataRead = inbox.Event();
    receiver.SetActive(true);
    TUDPSocket sender;
    sender.SetActive(true);
    std::vector<std::thread> threads;
    for (uint8_t t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                const uint8_t bytes[2] = {t, static_cast<uint8_t>(i)};
                // Four threads each send 100 two-byte datagrams through one sender, with no
                // locking in the test.
                sender.SendTo(bytes, 2, receiver.Port(), kLoopback);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_TRUE(inbox.WaitFor(400));
}

TEST(UDPSocket, ClosingWakesTheReceiveThreadAndReopens) {
    TInbox inbox;
    TUDPSocket socket;
    socket.OnDataRead = inbox.Event();
    for (int round = 0; round < 3; ++round) {
        socket.SetActive(true);
        TRawSocket raw;
        // The inbox keeps counting across rounds, so round r waits for r+1 datagrams. Port() is
        // read again after each activation.
        raw.SendTo(socket.Port(), {static_cast<uint8_t>(round)});
        ASSERT_TRUE(inbox.WaitFor(static_cast<size_t>(round) + 1));
        socket.SetActive(false);
    }
}

TEST(UDPSocket, CallsOnTimeOutWhenAWaitEndsEmpty) {
    TUDPSocket socket;
    socket.SetWaitForTime(5);
    std::mutex lock;
    std::condition_variable changed;
    int timeouts = 0;
    socket.OnTimeOut = [&] {
        std::lock_guard guard(lock);
        ++timeouts;
        changed.notify_all();
    };
    socket.SetActive(true);
    std::unique_lock guard(lock);
    EXPECT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] { return timeouts >= 2; }));
    // The lock is released before SetActive(false), so a timeout callback still in progress can
    // take it and finish while the socket stops.
    guard.unlock();
    socket.SetActive(false);
}

TEST(MiroltUdp, ReportsAFailingReadHandlerAndGoesOn) {
    std::vector<std::string> lines;
    std::mutex lock;
    SetLogSink([&](std::string_view line) {
        std::lock_guard guard(lock);
        lines.emplace_back(line);
    });
    TUDP endpoint;
    TInbox inbox;
    endpoint.SetOnRead([&](uint32_t ip, uint16_t port, const uint8_t* data, size_t length) {
        // The one-byte datagram makes the handler throw. The two-byte datagram that follows must
        // still be delivered.
        if (length == 1) {
            throw std::runtime_error("bad");
        }
        inbox.Event()(ip, port, data, length);
    });
    ASSERT_TRUE(endpoint.Open(0));
    EXPECT_TRUE(endpoint.IsOpen());
    const uint16_t port = endpoint.LocalPort();
    EXPECT_NE(port, 0);
    TRawSocket raw;
    raw.SendTo(port, {1});
    raw.SendTo(port, {2, 2});
    ASSERT_TRUE(inbox.WaitFor(1));
    endpoint.Close();
    EXPECT_EQ(endpoint.LocalPort(), 0);
    // The sink is removed before lines is read, so nothing writes to it after that point.
    SetLogSink(nullptr);
    ASSERT_EQ(lines.size(), 1u);
    // Exactly one line, carrying the exception's text.
    EXPECT_EQ(lines[0], "Mirolt: base udp DoReadPack:bad");
}

TEST(MiroltUdp, CarriesReliableMessages) {
    TUDP udpA;
    TUDP udpB;
    TPackUdp packA(udpA, nullptr);
    // packB's filter accepts only datagrams from the loopback address.
    TPackUdp packB(udpB, [](uint32_t ip, uint16_t) { return ip == kLoopback; });
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::vector<uint8_t>> got;
    packB.OnRead = [&](TPackUdp&, uint32_t, uint16_t, const uint8_t* data, size_t length) {
        std::lock_guard guard(lock);
        got.emplace_back(data, data + length);
        changed.notify_all();
    };
    ASSERT_TRUE(packA.SetActive(true));
    ASSERT_TRUE(packB.SetActive(true));
    std::vector<uint8_t> message(3000);
    for (size_t i = 0; i < message.size(); ++i) {
        message[i] = static_cast<uint8_t>(i * 13);
    }
    EXPECT_NE(
        packA.SendTo(kLoopback, packB.LocalPort(), message.data(), message.size(), true, true), 0);
    std::unique_lock guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] { return !got.empty(); }));
    EXPECT_EQ(got[0], message);
    guard.unlock();
    // Acknowledged: nothing stays pending for resending.
    for (int i = 0; i < 1000 && packA.PendingCount() != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(packA.PendingCount(), 0u);
}
