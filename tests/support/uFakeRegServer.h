#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A registration server on 127.0.0.1 for tests and the local service. It speaks the
// registration protocol from its layout tables on its own (not through the client's code):
// frames of a signed 32-bit little-endian length and the payload; the application REG_APPLY
// (120 bytes: id 100 at 0, IPv4 at 2, sex 1+2 at 6, nick name 1+16 at 9, password digest 1+32
// at 26, e-mail 1+60 at 59) is answered with REG_APPLY_ANS (7 bytes: id 101 at 0, user number
// at 2, result at 6). How it answers is set by the mode, so tests reach every path of the client.
// Its own thread; every public operation may be called from any thread.
class TFakeRegServer {
public:
    enum class TMode {
        Answer,      // one frame with the account book's answer
        Silent,      // reads the application and never answers
        Split,       // the answer in five pieces (head 2 + 2, payload 2 + 2 + 3), paced apart
        WrongLength, // an 8-byte answer: the answer and one byte more
        WrongId,     // a 7-byte answer whose id is 100
        Oversize,    // a head announcing 70000 bytes, then the first 1000 of them
    };
    struct TApplication {
        uint32_t localIp = 0; // as on the wire: network byte order
        std::string sex;      // UTF-8
        std::string nickName;
        std::string passwordMD5;
        std::string email;
        std::vector<uint8_t> payload; // the whole 120 bytes as received
    };
    struct TAnswer {
        uint32_t userId = 0;
        uint8_t result = 0;
    };
    // Decides the answer to an application (on the server's thread).
    using TAccountBook = std::function<TAnswer(const TApplication&)>;

    // Listens on 127.0.0.1:`port` (0: any free port). The default account book hands out
    // numbers from 10001 upwards with result 0.
    explicit TFakeRegServer(uint16_t port = 0);
    ~TFakeRegServer();
    TFakeRegServer(const TFakeRegServer&) = delete;
    TFakeRegServer& operator=(const TFakeRegServer&) = delete;

    // 127.0.0.1 in network byte order; the bound port, 0 when binding failed.
    static uint32_t Loopback();
    uint16_t Port() const { return m_port; }

    void SetMode(TMode mode);
    void SetAccountBook(TAccountBook book);
    // For the default account book: the next number to hand out, and the result it answers.
    void SetNextUserId(uint32_t userId);
    void SetResult(uint8_t result);

    // The applications received so far, in order.
    std::vector<TApplication> Applications();
    // Connections the client has closed (or that broke) so far.
    size_t ClosedConnections();
    // Wait until at least `count` applications arrived / connections closed; false after a
    // generous bound.
    bool WaitForApplications(size_t count);
    bool WaitForClosedConnections(size_t count);

    // The frames as this server writes them, for tests that need the bytes.
    static std::vector<uint8_t> AnswerFrame(uint32_t userId, uint8_t result);

private:
    struct TConnection {
        std::vector<uint8_t> in;
    };

    void Run();
    void OnBytes(int fd, TConnection& connection);
    void Answer(int fd, const TApplication& application);
    TAnswer DefaultBook(const TApplication& application);

    int m_listenFd = -1;
    int m_wakeFd = -1;
    uint16_t m_port = 0;

    std::mutex m_lock;
    std::condition_variable m_changed;
    TMode m_mode = TMode::Answer;
    TAccountBook m_book;
    uint32_t m_nextUserId = 10001;
    uint8_t m_result = 0;
    std::vector<TApplication> m_applications;
    size_t m_closed = 0;

    std::map<int, TConnection> m_connections; // server thread only
    std::thread m_thread;
};
