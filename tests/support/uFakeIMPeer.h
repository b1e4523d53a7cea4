#pragma once

#include "support/uFakeIMServer.h"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// A messenger user played by a script on the fake chat server, for tests and for the local
// service's demo user: he is online without a client, answers every chat line with a line of his
// own, accepts every file offered to him (up to a size) and keeps it in memory, acknowledging
// each block as a receiving client does, and says so in a line when a file is whole. He takes
// every voice or video call he is invited to: while it runs he sends the media engine's test tone
// and, in a video call, its test camera's picture, and it ends when the caller ends it. He writes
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
        uint8_t flag = 0; // 1: a picture of a chat line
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

    // The video codec library ("Codec.dll" of a program folder) his calls code pictures with;
    // without it a video call carries his tone only. False when it cannot be loaded. Set before
    // the first call.
    bool SetVideoCodec(const std::filesystem::path& library);
    // What his calls did so far.
    struct TCalls {
        uint32_t accepted = 0;  // invitations taken
        uint32_t ended = 0;     // calls the caller ended
        bool running = false;   // a call runs now
        uint32_t caller = 0;    // of the last call
        uint8_t kind = 0;       // of the last call: 0 video, 1 voice
        uint32_t audioSent = 0; // packets of the last call
        uint32_t videoSent = 0;
        // Whole packets the callers' pieces made, by kind, over all calls.
        uint32_t audioReceived = 0;
        uint32_t videoReceived = 0;
    };
    TCalls Calls();
    // Waits until the condition on his calls holds; false after a generous bound.
    bool WaitForCalls(const std::function<bool(const TCalls&)>& condition);

private:
    struct TReceive {
        TFile file;
        std::set<uint32_t> offsets;
        uint32_t received = 0;
    };

    void OnPayload(const std::vector<uint8_t>& payload);
    void OnChat(const std::vector<uint8_t>& payload);
    void OnOffer(const std::vector<uint8_t>& payload);
    void OnOfferAnswer(const std::vector<uint8_t>& payload);
    void OnBlock(const std::vector<uint8_t>& payload);
    void OnCancel(const std::vector<uint8_t>& payload);
    void OnInvite(const std::vector<uint8_t>& payload);
    void OnEndAV(const std::vector<uint8_t>& payload);
    void OnPeerData(const std::vector<uint8_t>& payload);
    // Ends the call's sending thread and waits for it; false when none ran.
    bool StopCall();
    // The call's sending thread: tone and pictures at their pace until stopped.
    void RunCall(uint32_t caller, uint8_t kind);
    // One media packet to the caller as block-stream pieces of peer data; false when he is gone.
    bool SendBlock(uint32_t caller, const std::vector<uint8_t>& block);

    struct TCodec;

    TFakeIMServer& m_server;
    const uint32_t m_userId;
    TReply m_reply;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
    std::map<uint32_t, TReceive> m_receives; // by task id
    // Pictures he offered back and not yet sent, by task id.
    std::map<uint32_t, TFile> m_echoes;

    // The call: its thread and its stop flag (under m_lock); block numbers of his pieces; the
    // callers' partial blocks by number.
    std::unique_ptr<TCodec> m_codec;
    std::thread m_callThread;
    bool m_stopCall = false;
    std::condition_variable m_callWake;
    TCalls m_calls;
    uint16_t m_blockNumber = 0;
    struct TPartial {
        std::vector<uint8_t> bytes;
        std::set<uint16_t> offsets;
        size_t received = 0;
    };
    std::map<uint16_t, TPartial> m_partials; // the server's receive thread only
};
