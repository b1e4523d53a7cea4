#pragma once

#include "support/uFakeIMServer.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// A messenger user played by a script on the fake chat server, for tests and for the local
// service's demo user: he is online without a client, answers every chat line with a line of his
// own, accepts every file offered to him (up to a size) and keeps it in memory, acknowledging
// each block as a receiving client does, and says so in a line when a file is whole. He writes
// and reads the relayed payloads from the protocol's layouts on his own. Texts are UTF-8.
class TFakeIMPeer {
public:
    // The answer to a line; the default greets and repeats it.
    using TReply = std::function<std::string(uint32_t from, const std::string& line)>;
    struct TFile {
        uint32_t from = 0;
        uint32_t taskId = 0;
        std::string name;
        uint32_t size = 0;
        std::vector<uint8_t> bytes;
        bool complete = false;
        bool cancelled = false;
    };
    // Offers above this size are refused.
    static constexpr uint32_t kMaxFile = 64u << 20;

    TFakeIMPeer(TFakeIMServer& server, uint32_t userId, TReply reply = {});
    ~TFakeIMPeer();
    TFakeIMPeer(const TFakeIMPeer&) = delete;
    TFakeIMPeer& operator=(const TFakeIMPeer&) = delete;

    uint32_t UserId() const { return m_userId; }
    // The lines he was sent, in order.
    std::vector<std::string> Lines();
    std::vector<TFile> Files();
    // Waits until a file of that name arrived whole; false after a generous bound.
    bool WaitForFile(const std::string& name);

private:
    struct TReceive {
        TFile file;
        std::set<uint32_t> offsets;
        uint32_t received = 0;
    };

    void OnPayload(const std::vector<uint8_t>& payload);
    void OnChat(const std::vector<uint8_t>& payload);
    void OnOffer(const std::vector<uint8_t>& payload);
    void OnBlock(const std::vector<uint8_t>& payload);
    void OnCancel(const std::vector<uint8_t>& payload);

    TFakeIMServer& m_server;
    const uint32_t m_userId;
    TReply m_reply;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
    std::map<uint32_t, TReceive> m_receives; // by task id
};
