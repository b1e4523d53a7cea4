#pragma once

#include "common/uLogSink.h"
#include "zephane/uHallProtocol.h"
#include "zephane/uRoomParam.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

class QObject;
class TPackUdp;

// The room window as the hall sees it.
class IHallRoomWindow {
public:
    virtual ~IHallRoomWindow() = default;
    // Copies the record into the window for the next EnterRoom.
    virtual void SetRoomParam(const TRoomParam& param) = 0;
    // Starts the room login; the result comes back as WM_HALL_ROOM_RESULT.
    virtual void EnterRoom(bool roomLinkFlag) = 0;
    // Hides the window, frees its connection and posts WM_HALL_ROOM_RESULT with failure.
    virtual void LeaveRoom() = 0;
    virtual void RequestUsers() = 0;
    virtual void RequestGiftBanner() = 0;
    virtual void RequestMicOrder() = 0;
    virtual void Hide() = 0;
    // Brings the window to the front and shows it.
    virtual void ShowInFront() = 0;
    // Name and number of the room its connection is in.
    virtual std::string RoomName() const = 0;
    virtual uint32_t RoomNumber() const = 0;
};

// The main window that hosts the hall.
class IHallHost {
public:
    virtual ~IHallHost() = default;
    // Posts a window message to the main window, which hands it back to
    // THall::HandleWindowMessage on a later turn of the event loop.
    virtual void PostHallMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
    // The main window as the room window's target of window messages.
    virtual QObject* HallWindow() = 0;
    // The hint panel pnlLoginHint: centred, shown in front with the text.
    virtual void ShowHint(const std::string& text) = 0;
    virtual void SetHintText(const std::string& text) = 0;
    virtual void HideHint() = 0;
    // lblCurUserOnline.
    virtual void ShowOnlineCount(uint16_t count) = 0;
    // The title text ([Title] TitleName or the branding's title).
    virtual std::string TitleText() const = 0;
    // Sets the window title and the application title.
    virtual void SetTitle(const std::string& title) = 0;
    virtual void ShowFromTray() = 0;
    virtual bool Terminating() const = 0;
    // Creates the room window on the first call (hidden, with the main window's handle, the
    // title text and the money callback) and copies the account-expiry values into it on every
    // call.
    virtual IHallRoomWindow& PrepareRoomWindow() = 0;
    // The room window, or null before the first room entry.
    virtual IHallRoomWindow* RoomWindow() = 0;
    // Gives the label to the room's favourite and recent entries, where the room is listed.
    virtual void RelabelRoom(uint32_t roomId, const std::string& label) = 0;
};

// The hall's prompts. Texts are UTF-8; every one has the caption "提示信息" unless said otherwise.
class IHallPrompts {
public:
    virtual ~IHallPrompts() = default;
    // A question with Yes and No over the main window; true for Yes.
    virtual bool AskYesNo(const std::string& text) = 0;
    // The price question: Yes and No, question icon, no owner window; true for Yes.
    virtual bool AskPrice(const std::string& text) = 0;
    // The room password (caption "该房间需要密码", prompt "请输入房间密码"); nothing on cancel.
    virtual std::optional<std::string> AskRoomPassword() = 0;
    // A message box with OK.
    virtual void ShowMessage(const std::string& text) = 0;
};

// The messenger's account fields that the hall copies into a room entry.
class IHallAccount {
public:
    virtual ~IHallAccount() = default;
    virtual uint32_t UserID() const = 0;
    virtual std::string PasswordMD5() const = 0;
    virtual uint8_t DisableLoginRing() const = 0;
};

// The branding's page addresses that a room entry carries.
struct THallUrls {
    std::string AreaPageUrl;
    std::string RechargeUrl;
};

// The hall side of the main window: hall messages on the hall connection and the room entry.
// Thread: the user-interface thread only (the hall connection delivers its datagrams there).
// It sets the hall connection's OnRead and accept rule (the hall server and the room server
// asked for a ticket) for its lifetime: create it before the connection is activated.
class THall {
public:
    // Registers one relay with the transport library (CallAddTranser).
    using TAddTranser = std::function<void(uint32_t ip, uint16_t port)>;

    enum class TEntryState : uint8_t {
        Idle,        // in the hall or in a room, no entry under way
        WaitAddress, // HALL_ENTER_ROOM sent
        WaitTicket,  // HALL_ROOM_TICKET sent to the room server
        Ready,       // ticket kept, WM_HALL_ROOM_READY posted or its prompts open
        LoggingIn,   // handed to the room window
    };

    THall(TPackUdp& pack, IHallHost& host, IHallPrompts& prompts, const IHallAccount& account,
          THallUrls urls, TAddTranser addTranser);
    ~THall();
    THall(const THall&) = delete;
    THall& operator=(const THall&) = delete;

    // The hall server, set at the main window's first show.
    void SetHallServer(uint32_t ip, uint16_t port);
    uint32_t HallServerIP() const { return m_hallIp; }
    uint16_t HallServerPort() const { return m_hallPort; }
    // Set by the hall page's room links: 1 when the link carried the flag "1".
    void SetRoomLinkFlag(bool on) { m_roomLinkFlag = on; }

    // The hall connection's OnRead.
    void OnHallRead(uint32_t ip, uint16_t port, const uint8_t* data, size_t length);
    void SendHallRefresh();
    void SendGetRelays();
    void EnterRoom(uint32_t roomId);
    void SendRoomTicket(uint32_t ip, uint16_t port, uint32_t roomId);
    void BackToHall();

    // WM_HALL_ROOM_READY, WM_HALL_ROOM_CLOSED, WM_HALL_ROOM_RESULT, WM_HALL_ENTER_ROOM and
    // WM_ROOM_LEAVE; false for any other message.
    bool HandleWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);
    void OnRoomReady();
    void OnRoomClosed();
    void OnRoomResult(uint32_t roomId, bool entered);
    void OnEnterRoomMessage(uint32_t roomId);
    void OnRoomLeave(uint8_t reason);

    uint32_t RoomID() const { return m_roomId; }
    TEntryState EntryState() const { return m_state; }
    const THallRoomAddress& Target() const { return m_target; }
    uint32_t Ticket() const { return m_ticket; }
    const std::vector<THallRelay>& Relays() const { return m_relays; }

private:
    void HandleRoomAddress(const THallRoomAddress& m);
    void HandleTicket(const THallRoomTicketAns& m);
    void HandleRelayList(const THallRelayList& m);
    void RunRoomReady();
    bool StillReady(uint64_t serial) const;
    void AbandonEntry();
    void ShowHallTitle();
    bool FromHallServer(uint32_t ip, uint16_t port) const;
    bool FromTargetServer(uint32_t ip, uint16_t port) const;
    bool SenderOk(uint32_t id, uint32_t ip, uint16_t port) const;
    void Send(uint32_t ip, uint16_t port, const std::vector<uint8_t>& message);
    // A message whose entry, length, sender and moment passed: false when it was not taken
    // (its inner lengths are wrong), for the caller to log.
    bool Take(uint32_t id, std::span<const uint8_t> in);

    TPackUdp& m_pack;
    IHallHost& m_host;
    IHallPrompts& m_prompts;
    const IHallAccount& m_account;
    const THallUrls m_urls;
    const TAddTranser m_addTranser;

    uint32_t m_hallIp = 0;
    uint16_t m_hallPort = 0;
    uint32_t m_roomId = 0;
    THallRoomAddress m_target;
    uint32_t m_ticket = 0;
    std::vector<THallRelay> m_relays;
    bool m_roomLinkFlag = false;

    TEntryState m_state = TEntryState::Idle;
    uint64_t m_entrySerial = 0; // counts EnterRoom calls, so a prompt can tell it was overtaken
    uint32_t m_loggingInRoom = 0;
    bool m_readyGuard = false;
    bool m_readyDeferred = false;

    TDropLog m_drops{"Hall"};
};
