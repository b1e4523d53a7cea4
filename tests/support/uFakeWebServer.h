#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// A web site on 127.0.0.1 for tests and the local service: HTTP/1.1 with keep-alive, GET, HEAD
// and POST, bodies by path, a log of every request. A route can also answer byte ranges (206,
// 416), ignore them, stop sending after some bytes until released (a stalled download) or close
// the connection early. One accept thread and one thread per connection; every public
// operation may be called from any thread.
class TFakeWebServer {
public:
    struct TRoute {
        int status = 200;
        std::string contentType = "text/html; charset=utf-8";
        std::string body;
        // Extra header lines ("Name", "value").
        std::vector<std::pair<std::string, std::string>> headers;
        // A "Range: bytes=..." request gets 206 with that part (416 when it lies outside).
        bool honourRanges = true;
        // After this many bytes of the body: wait until ReleaseStalls() or the server stops.
        std::optional<size_t> stallAfter;
        // After this many bytes of the body the connection is closed.
        std::optional<size_t> closeAfter;
    };
    struct TRequest {
        std::string method;
        std::string target; // as sent: path and query
        std::string path;
        std::string query;                          // without the "?"
        std::map<std::string, std::string> headers; // names in lower case
        std::string body;
    };
    // Answers what no route answers; nullopt gives 404.
    using THandler = std::function<std::optional<TRoute>(const TRequest&)>;

    // Any free port, or `port`.
    explicit TFakeWebServer(uint16_t port = 0);
    ~TFakeWebServer();
    TFakeWebServer(const TFakeWebServer&) = delete;
    TFakeWebServer& operator=(const TFakeWebServer&) = delete;

    // 0 when no port could be had.
    uint16_t Port() const { return m_port; }
    // "http://127.0.0.1:" + port.
    std::string BaseUrl() const;

    // Routes are found by path (without the query).
    void SetRoute(const std::string& path, TRoute route);
    void SetHandler(THandler handler);
    void ReleaseStalls();

    std::vector<TRequest> Requests();
    // Waits until a request matches; false after a generous bound.
    bool WaitForRequest(const std::function<bool(const TRequest&)>& match);

    // "a=1&b=%41" -> {a: "1", b: "A"} ("+" is a blank).
    static std::map<std::string, std::string> ParseQuery(const std::string& query);

private:
    void Accept();
    void Serve(int fd);
    // Appends what the connection has; false when it closed or the server stops.
    bool ReadMore(int fd, std::string& buffer);
    bool Answer(int fd, const TRequest& request);
    bool SendAll(int fd, const char* data, size_t length);
    std::optional<TRoute> Find(const TRequest& request);

    int m_listenFd = -1;
    int m_wake[2] = {-1, -1};
    uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<std::string, TRoute> m_routes;
    THandler m_handler;
    std::vector<TRequest> m_requests;
    uint64_t m_stallGeneration = 0;
    std::vector<std::thread> m_connections;
    std::vector<int> m_connectionFds;

    std::thread m_acceptor;
};
