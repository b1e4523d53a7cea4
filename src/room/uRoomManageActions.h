#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

class IRoomFeatureHost;
class TVChatClient;

// Kinds of a kick (the value of the manage request).
constexpr int32_t kKickOnly = 0;
constexpr int32_t kKickBarEntry = 1;
constexpr int32_t kKickBarIp = 2;
constexpr int32_t kKickBarMachine = 3;

// What the management actions send through the connection. Requests refused by the
// connection's own checks answer false or the refusal's text.
class IRoomManageLink {
public:
    virtual ~IRoomManageLink() = default;
    [[nodiscard]] virtual bool KickUser(uint32_t user, int32_t kind) = 0;
    [[nodiscard]] virtual bool ForbidSpeaker(uint32_t user) = 0;
    [[nodiscard]] virtual bool SetTempManager(uint32_t user) = 0;
    [[nodiscard]] virtual bool UnsetTempManager(uint32_t user) = 0;
    [[nodiscard]] virtual bool CancelMic(uint32_t user) = 0;
    [[nodiscard]] virtual bool PrepareMic(uint32_t user) = 0;
    [[nodiscard]] virtual bool AddToMicOrder(uint32_t user) = 0;
    [[nodiscard]] virtual bool AddMicTime(uint32_t user) = 0;
    [[nodiscard]] virtual std::string SetUserFlags(uint32_t user,
                                                   const std::array<uint8_t, 10>& flags) = 0;
    [[nodiscard]] virtual bool RequestUserIP(uint32_t user) = 0;
    [[nodiscard]] virtual bool RequestLocation(uint32_t valueA, uint32_t ip) = 0;
    [[nodiscard]] virtual bool LockRoom(bool lock) = 0;
    [[nodiscard]] virtual bool RequestPopularity() = 0;
    [[nodiscard]] virtual std::string ClearDropList() = 0;
    [[nodiscard]] virtual std::string ClearDropIpList() = 0;
};

// The management link on the room window's connection of the moment (none between rooms: every
// request is refused).
class TVChatClientManageLink final : public IRoomManageLink {
public:
    explicit TVChatClientManageLink(std::function<TVChatClient*()> connection)
        : m_connection(std::move(connection)) {}

    bool KickUser(uint32_t user, int32_t kind) override;
    bool ForbidSpeaker(uint32_t user) override;
    bool SetTempManager(uint32_t user) override;
    bool UnsetTempManager(uint32_t user) override;
    bool CancelMic(uint32_t user) override;
    bool PrepareMic(uint32_t user) override;
    bool AddToMicOrder(uint32_t user) override;
    bool AddMicTime(uint32_t user) override;
    std::string SetUserFlags(uint32_t user, const std::array<uint8_t, 10>& flags) override;
    bool RequestUserIP(uint32_t user) override;
    bool RequestLocation(uint32_t valueA, uint32_t ip) override;
    bool LockRoom(bool lock) override;
    bool RequestPopularity() override;
    std::string ClearDropList() override;
    std::string ClearDropIpList() override;

private:
    std::function<TVChatClient*()> m_connection;
};

// The room's management actions on users and on the room: kicks (after a question), the
// loudspeaker ban, temporary managers, the mic entries, speech bans, the own hidden state, the
// user's address and place, lock, popularity and the two ban lists. Each acts on the selected
// user of the window unless it names its user. User-interface thread.
class TRoomManageActions {
public:
    TRoomManageActions(IRoomFeatureHost& host, IRoomManageLink& link);

    // acDropUser, acDropAndDisableEnter, acDropAndDisableIP, actDIsableMac: kinds 0 to 3.
    void Kick(int32_t kind);
    // actDisableSpeakerInfo.
    void ForbidSpeaker();
    // acSetTempMng, acUnSetTempMng.
    void SetTempManager(bool on);
    // acCancelMic, acPrepearMic, acAddMic, acAddMicTick; CancelMicOf for pmLeft's "取消主持".
    void CancelMic();
    void CancelMicOf(uint32_t user);
    void PrepareMic();
    void AddToMicOrder();
    void AddMicTime();
    // acDisableSpeak: the selected user's speech ban switched.
    void DisableSpeak();
    // acHide: the own hidden state switched.
    void Hide();
    // acViewIP.
    void ViewIP();
    // acLockRoom, acUnlockRoom.
    void LockRoom(bool lock);
    // acGetRoomTick.
    void GetRoomTick();
    // acClearDropList, acClearDropIpList.
    void ClearDropList();
    void ClearDropIpList();

    // ROOM_CMD_USER_IP: the address is kept and its place asked of the hall server.
    void OnUserIp(std::span<const uint8_t> msg);
    // ROOM_CMD_HALL_LOCATE_ANS: the user, his address and his place as a notice.
    void OnHallLocateAnswer(std::span<const uint8_t> msg);
    [[nodiscard]] const std::string& UserIpText() const { return m_userIpText; }

private:
    // The selected user when there is one, the connection is logged in and (unless `selfToo`)
    // he is not the own user; else 0.
    [[nodiscard]] uint32_t Target(bool selfToo) const;

    IRoomFeatureHost& m_host;
    IRoomManageLink& m_link;
    std::string m_userIpText;
};
