/*
 * Keeps the list of open messenger windows and hands each protocol event to them. AddForm gives
 * every window a fresh serial, so an entry is known by its address and its serial together. Every
 * Notify method goes through Broadcast, which walks a copy of the list, skips windows removed
 * since the copy was taken, and logs and swallows anything a window throws. CloseAllForms and
 * ReleaseAll take windows out of the list before calling into them, so callbacks made while a
 * window closes never meet a half-processed list.
 */
#include "im/uChatFormMng.h"

#include <algorithm>
#include <exception>
#include <utility>

TChatFormMng::TChatFormMng(TLog log)
    : m_log(std::move(log)) {
}

TChatFormMng::~TChatFormMng() {
    ReleaseAll();
}

void TChatFormMng::AddForm(IClientForm* form) {
    // A null window is ignored, and adding a window twice keeps only its first entry and serial.
    if (form == nullptr || Contains(form)) {
        return;
    }
    // The serial goes up only when a window is really added, so no two entries ever share one.
    m_forms.push_back({form, m_nextSerial++});
}

void TChatFormMng::RemoveForm(IClientForm* form) {
    // Removes every entry at that address; a window that is not registered leaves the list
    // unchanged.
    std::erase_if(m_forms, [form](const TEntry& e) { return e.form == form; });
}

bool TChatFormMng::Contains(const IClientForm* form) const {
    return std::any_of(m_forms.begin(), m_forms.end(),
                       [form](const TEntry& e) { return e.form == form; });
}

IClientForm* TChatFormMng::FindChatForm(uint32_t userId) const {
    // Goes in registration order, so the earliest matching chat window wins when several share a
    // peer.
    for (const TEntry& e : m_forms) {
        if (e.form->FormKind() == TFormKind::NormalChat && e.form->PeerId() == userId) {
            return e.form;
        }
    }
    return nullptr;
}

void TChatFormMng::CloseAllForms() {
    std::vector<IClientForm*> leaving;
    // The main window keeps its place; every other entry is collected and removed in one pass.
    std::erase_if(m_forms, [&leaving](const TEntry& e) {
        if (e.form->FormKind() == TFormKind::Main) {
            return false;
        }
        leaving.push_back(e.form);
        return true;
    });
    // Out of the registry first, so that nothing a closing window does reaches the others.
    for (IClientForm* form : leaving) {
        // The dropped hook runs before the window is detached, while it can still reach the
        // client.
        if (m_onDropped) {
            m_onDropped(*form);
        }
        form->DetachClient();
        form->CloseAndFree();
    }
}

void TChatFormMng::ReleaseAll() {
    // The exchange empties the registry first, so a window that calls back while it detaches or
    // closes finds no entries left.
    const std::vector<TEntry> forms = std::exchange(m_forms, {});
    for (const TEntry& e : forms) {
        // The main window is detached too, but it stays open.
        e.form->DetachClient();
        // No window of this client may outlive it; the main window belongs to the program.
        if (e.form->FormKind() != TFormKind::Main) {
            e.form->CloseAndFree();
        }
    }
}

bool TChatFormMng::Registered(const TEntry& entry) const {
    return std::any_of(m_forms.begin(), m_forms.end(), [&entry](const TEntry& e) {
        // The address alone is not enough: a window freed during a broadcast and a new one created
        // at the same address get different serials, so the new one fails this test.
        return e.form == entry.form && e.serial == entry.serial;
    });
}

void TChatFormMng::Broadcast(std::string_view what,
                             const std::function<bool(const IClientForm&)>& wanted,
                             const std::function<void(IProcessorForm&)>& call) {
    // A copy, so windows added or removed by a callback neither move the loop nor are reached by
    // this broadcast.
    const std::vector<TEntry> snapshot = m_forms;
    for (const TEntry& entry : snapshot) {
        if (!Registered(entry) || !wanted(*entry.form)) {
            continue;
        }
        IProcessorForm* processor = entry.form->Processor();
        // Plain windows have no processor and are passed over without a log line.
        if (processor == nullptr) {
            continue;
        }
        try {
            call(*processor);
        } catch (const std::exception& e) {
            if (m_log) {
                m_log(std::string("A window failed on ") + std::string(what) + ": " + e.what());
            }
        } catch (...) {
            if (m_log) {
                m_log(std::string("A window failed on ") + std::string(what) + ".");
            }
        }
    }
}

namespace {

// The filter for broadcasts that reach every window with a processor.
bool AnyForm(const IClientForm&) {
    return true;
}

} // namespace

void TChatFormMng::NotifyInvite(const TIMInvite& invite) {
    Broadcast("OnInvite", AnyForm, [&](IProcessorForm& f) { f.OnInvite(invite); });
}

void TChatFormMng::NotifyInviteAnswer(const TIMInviteAns& answer) {
    Broadcast("OnInviteAnswer", AnyForm, [&](IProcessorForm& f) { f.OnInviteAnswer(answer); });
}

void TChatFormMng::NotifyAVChatEnd(const TIMEndAV& end) {
    Broadcast("OnAVChatEnd", AnyForm, [&](IProcessorForm& f) { f.OnAVChatEnd(end); });
}

void TChatFormMng::NotifyPeerData(const TIMPeerData& data) {
    Broadcast(
        "OnPeerData",
        [](const IClientForm& form) { return form.FormKind() == TFormKind::NormalChat; },
        [&](IProcessorForm& f) { f.OnPeerData(data); });
}

void TChatFormMng::NotifyChatMessage(uint32_t senderId, const std::string& message,
                                     const TChatFont& font, TDateTime time) {
    Broadcast("OnChatMessage", AnyForm,
              [&](IProcessorForm& f) { f.OnChatMessage(senderId, message, font, time); });
}

void TChatFormMng::NotifyUserChanged(uint32_t userId, int kind) {
    Broadcast("OnUserChanged", AnyForm, [&](IProcessorForm& f) { f.OnUserChanged(userId, kind); });
}

void TChatFormMng::NotifyFileOffer(TReadFileTask& task) {
    Broadcast("OnFileOffer", AnyForm, [&](IProcessorForm& f) { f.OnFileOffer(task); });
}

void TChatFormMng::NotifyFindUserResult(const TIMFindUserAns& answer) {
    Broadcast("OnFindUserResult", AnyForm, [&](IProcessorForm& f) { f.OnFindUserResult(answer); });
}

void TChatFormMng::NotifyOnlineUsersResult(const TIMUserPage& page) {
    Broadcast("OnOnlineUsersResult", AnyForm,
              [&](IProcessorForm& f) { f.OnOnlineUsersResult(page); });
}

void TChatFormMng::NotifySearchResult(const TIMUserPage& page) {
    Broadcast("OnSearchResult", AnyForm, [&](IProcessorForm& f) { f.OnSearchResult(page); });
}

void TChatFormMng::NotifyAddFriendRequest(const TIMAddFriend& request) {
    Broadcast("OnAddFriendRequest", AnyForm,
              [&](IProcessorForm& f) { f.OnAddFriendRequest(request); });
}

void TChatFormMng::NotifyAddFriendAnswer(const TIMAddFriendAns& answer) {
    Broadcast("OnAddFriendAnswer", AnyForm,
              [&](IProcessorForm& f) { f.OnAddFriendAnswer(answer); });
}

void TChatFormMng::NotifySetUserInfoResult(uint32_t version) {
    Broadcast("OnSetUserInfoResult", AnyForm,
              [&](IProcessorForm& f) { f.OnSetUserInfoResult(version); });
}

void TChatFormMng::NotifyUserSettingChanged() {
    Broadcast("OnUserSettingChanged", AnyForm, [](IProcessorForm& f) { f.OnUserSettingChanged(); });
}

void TChatFormMng::NotifyServerNotice(const TIMServerNotice& notice) {
    Broadcast("OnServerNotice", AnyForm, [&](IProcessorForm& f) { f.OnServerNotice(notice); });
}
