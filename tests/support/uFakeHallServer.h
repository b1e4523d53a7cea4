#pragma once

#include "support/uFakeServerLink.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

// A hall server, which is also a room server for the entry ticket, on 127.0.0.1 for tests. It
// speaks the reliable layer's framing on its own (fragment heads and acknowledgements written
// from the layout, not through the client's message layer) and answers the hall requests from
// the protocol's tables:
//   2009 (room id)  -> 2010: room id, room server IPv4 and port, price, password flag (19 bytes)
//   2010 (refresh)  -> 2011: the online count
//   2003 (room id)  -> 2004: text length, ticket, text, 4 bytes
//   3002            -> 3003: count, then IPv4 + port per relay
//   30003 (ticket, value A, address) -> 30004: value A as the user (the fake room servers hand
//                      out the user id as value A) and SetLocation's text, 93 bytes; it goes to
//                      the sender, which is a room connection's own endpoint
// Answers go back to the sender, as reliable messages unless SetReliableAnswers(false).
// Its own receive thread; every public operation may be called from any thread.
class TFakeHallServer {
public:
    struct TRoom {
        uint32_t serverIp = 0; // network byte order; 0: the room is not open
        uint16_t serverPort = 0;
        int32_t price = 0;
        uint8_t passwordFlag = 0;
    };
    struct TRelay {
        uint32_t ip = 0;
        uint16_t port = 0;
    };
    struct TMessage {
        uint32_t ip = 0;
        uint16_t port = 0;
        std::vector<uint8_t> data; // reassembled
        bool reliable = false;
    };

    // Any free port, or `port`.
    explicit TFakeHallServer(uint16_t port = 0);
    ~TFakeHallServer();
    TFakeHallServer(const TFakeHallServer&) = delete;
    TFakeHallServer& operator=(const TFakeHallServer&) = delete;

    // 127.0.0.1 in network byte order, and the bound port (0 when binding failed).
    static uint32_t Loopback();
    uint16_t Port() const { return m_link.Ok() ? m_link.Port(0) : 0; }

    // Rooms not set answer with server 0 (not open).
    void SetRoom(uint32_t roomId, const TRoom& room);
    void SetTicket(uint32_t ticket, const std::string& text);
    void SetRelays(const std::vector<TRelay>& relays);
    void SetOnlineCount(uint16_t count);
    // The place a location answer names.
    void SetLocation(const std::string& text);
    void SetReliableAnswers(bool on);
    // Turns the answer to one request id off (a lost answer) or on again.
    void SetAnswering(uint32_t requestId, bool on);

    // Sends any message to a client, framed as a reliable message or as a plain datagram.
    void SendTo(uint32_t ip, uint16_t port, const std::vector<uint8_t>& message, bool reliable);

    // The requests received so far, in order; and the acknowledgements of our reliable sends.
    std::vector<TMessage> Received();
    size_t AcksReceived();
    // Waits until at least `count` requests arrived; false after a generous bound.
    bool WaitForReceived(size_t count);

    // The answers as this server writes them (also for tests that inject them by hand).
    static std::vector<uint8_t> RoomAddress(uint32_t roomId, const TRoom& room);
    static std::vector<uint8_t> TicketAnswer(uint32_t ticket, const std::string& text);
    static std::vector<uint8_t> OnlineCount(uint16_t count);
    static std::vector<uint8_t> RelayList(const std::vector<TRelay>& relays);
    static std::vector<uint8_t> Notice(const std::string& text);
    static std::vector<uint8_t> Value(uint32_t value);
    // The location answer: the user at 8, the place as a string of 80 places at 12.
    static std::vector<uint8_t> LocateAnswer(uint32_t userId, const std::string& place);

private:
    void OnMessage(uint32_t ip, uint16_t port, std::vector<uint8_t> message, bool reliable);

    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::map<uint32_t, TRoom> m_rooms;
    uint32_t m_ticket = 0x5EED0001;
    std::string m_ticketText = "ok";
    std::vector<TRelay> m_relays;
    uint16_t m_onlineCount = 0;
    std::string m_location = "本机";
    bool m_reliableAnswers = true;
    std::set<uint32_t> m_silent;
    std::vector<TMessage> m_received;

    TFakeServerLink m_link;
};
