#pragma once

#include "common/uChatFont.h"
#include "im/uDateTime.h"
#include "im/uIMProtocol.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class IClientForm;

// Kinds of OnUserChanged.
constexpr int kUserChangedInfo = 2;  // information or group changed
constexpr int kUserChangedState = 3; // online state changed

// One file this user offers or sends (a send task), or one offered to him (a read task). The
// window follows the transfer; a read task has none until the offering user's chat window takes
// the offer.
struct TFileTask {
    IClientForm* window = nullptr;
    uint32_t peer = 0;
    uint32_t taskId = 0;
    std::string fileName; // send: the full path; read: as offered, then the saved file's path
    uint32_t fileSize = 0;
    uint8_t flag = 0; // 0 ordinary file, 1 accepted at once, 5 the bytes are a messenger packet
    uint32_t bytesDone = 0;
};
using TSendFileTask = TFileTask;
using TReadFileTask = TFileTask;

// The protocol events a messenger window may care about; every one is empty here, a window
// overrides what concerns it (its peer, its search, its own user). Packets and task records are
// borrowed for the call. User-interface thread.
class IProcessorForm {
public:
    virtual ~IProcessorForm() = default;

    virtual void OnChatMessage(uint32_t /*senderId*/, const std::string& /*message*/,
                               const TChatFont& /*font*/, TDateTime /*time*/) {}
    virtual void OnUserChanged(uint32_t /*userId*/, int /*kind*/) {}
    virtual void OnFindUserResult(const TIMFindUserAns& /*answer*/) {}
    virtual void OnOnlineUsersResult(const TIMUserPage& /*page*/) {}
    virtual void OnSearchResult(const TIMUserPage& /*page*/) {}
    virtual void OnAddFriendRequest(const TIMAddFriend& /*request*/) {}
    virtual void OnAddFriendAnswer(const TIMAddFriendAns& /*answer*/) {}
    virtual void OnSetUserInfoResult(uint32_t /*version*/) {}
    virtual void OnUserSettingChanged() {}
    virtual void OnInvite(const TIMInvite& /*invite*/) {}
    virtual void OnInviteAnswer(const TIMInviteAns& /*answer*/) {}
    virtual void OnAVChatEnd(const TIMEndAV& /*end*/) {}
    virtual void OnPeerData(const TIMPeerData& /*data*/) {}
    virtual void OnSendFileFailed(const TSendFileTask& /*task*/) {}
    virtual void OnSendFileRefused(const TSendFileTask& /*task*/) {}
    virtual void OnSendFileAccepted(const TSendFileTask& /*task*/) {}
    virtual void OnSendFileDone(const TSendFileTask& /*task*/) {}
    virtual void OnSendFileProgress(const TSendFileTask& /*task*/, uint32_t /*bytesPerSecond*/) {}
    virtual void OnPeerCancelRead(const TSendFileTask& /*task*/) {}
    virtual void OnReadFileStarted(const TReadFileTask& /*task*/) {}
    virtual void OnReadFileFailed(const TReadFileTask& /*task*/) {}
    // The record in the client's table: the window that takes the offer stores itself in it.
    virtual void OnFileOffer(TReadFileTask& /*task*/) {}
    virtual void OnReadFileDone(const TReadFileTask& /*task*/) {}
    virtual void OnReadFileProgress(const TReadFileTask& /*task*/, uint32_t /*bytesPerSecond*/) {}
    virtual void OnPeerCancelSend(const TReadFileTask& /*task*/) {}
    virtual void OnServerNotice(const TIMServerNotice& /*notice*/) {}
};

enum class TFormKind : uint8_t {
    Main,       // the messenger main window: never closed by the registry
    NormalChat, // a one-to-one chat window: has a peer, receives peer data
    Processor,  // any other window that receives notifications
    Plain,      // registered, but receives no notifications (the chat history window)
};

// What the registry and the connection know of a messenger window. The Qt windows implement it
// (TBaseClientForm and its descendants); tests implement it with plain objects.
class IClientForm {
public:
    virtual ~IClientForm() = default;

    [[nodiscard]] virtual TFormKind FormKind() const = 0;
    // A one-to-one chat window's peer, or the user an information or history window shows.
    [[nodiscard]] virtual uint32_t PeerId() const { return 0; }
    // The notification side; null for a Plain window.
    virtual IProcessorForm* Processor() { return nullptr; }
    // Shows the window and brings it to the front; modal runs until it is closed.
    virtual void ShowForm(bool modal) = 0;
    // An information window fills itself from the data store (the caller holds its lock).
    virtual void LoadUserInfo() {}
    // The connection is going away or has let the window go: forget it, and do not call back
    // from the destructor.
    virtual void DetachClient() = 0;
    // Closes the window and frees it as soon as it is off the call stack.
    virtual void CloseAndFree() = 0;
};

// The registry of the open messenger windows: every protocol event the connection raises is
// passed to each registered window in registration order. User-interface thread only.
class TChatFormMng {
public:
    using TLog = std::function<void(std::string_view line)>;
    // Runs for every window that CloseAllForms lets go, before it is closed.
    using TOnDropped = std::function<void(IClientForm& form)>;

    explicit TChatFormMng(TLog log);
    ~TChatFormMng();
    TChatFormMng(const TChatFormMng&) = delete;
    TChatFormMng& operator=(const TChatFormMng&) = delete;

    void SetOnDropped(TOnDropped onDropped) { m_onDropped = std::move(onDropped); }

    // A window already registered is not added again.
    void AddForm(IClientForm* form);
    void RemoveForm(IClientForm* form);
    [[nodiscard]] bool Contains(const IClientForm* form) const;
    [[nodiscard]] size_t Count() const { return m_forms.size(); }
    // The earliest registered one-to-one chat window with that peer, or null.
    [[nodiscard]] IClientForm* FindChatForm(uint32_t userId) const;
    // Every window but the main one leaves the registry, forgets the client and is closed and
    // freed, all at once: none is left over for the next user.
    void CloseAllForms();
    // Every window forgets the client (the main window too) and leaves the registry; every one
    // but the main window is closed and freed. The registry does this when it is destroyed.
    void ReleaseAll();

    // Broadcasts. Each reaches the windows registered when it began (a window registered
    // meanwhile is not called, one unregistered meanwhile is skipped); a window that throws is
    // logged and the broadcast goes on.
    void NotifyInvite(const TIMInvite& invite);
    void NotifyInviteAnswer(const TIMInviteAns& answer);
    void NotifyAVChatEnd(const TIMEndAV& end);
    // One-to-one chat windows only.
    void NotifyPeerData(const TIMPeerData& data);
    void NotifyChatMessage(uint32_t senderId, const std::string& message, const TChatFont& font,
                           TDateTime time);
    void NotifyUserChanged(uint32_t userId, int kind);
    void NotifyFileOffer(TReadFileTask& task);
    void NotifyFindUserResult(const TIMFindUserAns& answer);
    void NotifyOnlineUsersResult(const TIMUserPage& page);
    void NotifySearchResult(const TIMUserPage& page);
    void NotifyAddFriendRequest(const TIMAddFriend& request);
    void NotifyAddFriendAnswer(const TIMAddFriendAns& answer);
    void NotifySetUserInfoResult(uint32_t version);
    void NotifyUserSettingChanged();
    void NotifyServerNotice(const TIMServerNotice& notice);

private:
    struct TEntry {
        IClientForm* form;
        uint64_t serial; // tells a window apart from a later one at the same address
    };

    // Calls `call` on the processor of every window registered now that passes `wanted`.
    void Broadcast(std::string_view what, const std::function<bool(const IClientForm&)>& wanted,
                   const std::function<void(IProcessorForm&)>& call);
    bool Registered(const TEntry& entry) const;

    TLog m_log;
    TOnDropped m_onDropped;
    std::vector<TEntry> m_forms;
    uint64_t m_nextSerial = 1;
};
