/*
 * Shared fakes for the messenger client tests: a temporary program folder reached through
 * ZEPHANE_HOME, a window that records each notification as a line of text, and helpers that turn a
 * client's sent datagrams back into whole messages. TMessengerHome must outlive anything that
 * reads program paths, since its destructor unsets the variable and deletes the folder.
 * TRecordingForm implements both the window and the processor interface, so the form manager and
 * the transfer code can drive it while tests read its events, flags and hooks. Unframe and Ids let
 * tests compare sent traffic by message id.
 */
#pragma once

#include "common/uByteStream.h"
#include "common/uIniFile.h"
#include "common/uProgramFolder.h"
#include "common/uSettingFiles.h"
#include "im/uChatFormMng.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

// A program folder of its own for one messenger test (ZEPHANE_HOME), with the chat server
// entry.
class TMessengerHome {
public:
    TMessengerHome() {
        // mkdtemp replaces the XXXXXX in place and creates the folder; m_path is set only when
        // that worked.
        std::string tmpl = (std::filesystem::temp_directory_path() / "imclient-XXXXXX").string();
        if (mkdtemp(tmpl.data()) != nullptr) {
            m_path = tmpl;
        }
        // Overwrites any earlier value, so the code under test resolves program paths inside this
        // folder.
        setenv("ZEPHANE_HOME", m_path.c_str(), 1);
    }
    ~TMessengerHome() {
        // Cleared before the folder goes; remove_all takes an error_code so the destructor never
        // throws.
        unsetenv("ZEPHANE_HOME");
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TMessengerHome(const TMessengerHome&) = delete;
    TMessengerHome& operator=(const TMessengerHome&) = delete;

    const std::filesystem::path& Path() const { return m_path; }

    void SetChatServer(const std::string& host, uint16_t port) {
        // Writes the server entry into the client settings file under the program folder, where
        // the client reads its chat server and port.
        TIniFile ini(ProgramPath(kClientSettingFile));
        TServerEntry server;
        server.chatServer = host;
        // The port is stored as text.
        server.chatServerPort = std::to_string(port);
        WriteServerSetting(ini, server);
        EXPECT_TRUE(ini.Save());
    }

private:
    std::filesystem::path m_path;
};

// A messenger window stand-in that records every notification as a line of text.
class TRecordingForm : public IClientForm, public IProcessorForm {
public:
    // Defaults to a Processor window with no peer.
    explicit TRecordingForm(TFormKind kind = TFormKind::Processor, uint32_t peer = 0)
        : m_kind(kind)
        , m_peer(peer) {}

    TFormKind FormKind() const override { return m_kind; }
    uint32_t PeerId() const override { return m_peer; }
    // A Plain window has no processor, which is how the manager's broadcasts come to skip it.
    IProcessorForm* Processor() override {
        return m_kind == TFormKind::Plain ? nullptr : static_cast<IProcessorForm*>(this);
    }
    void ShowForm(bool modal) override { events.push_back(modal ? "show modal" : "show"); }
    void LoadUserInfo() override { events.push_back("load"); }
    void DetachClient() override { detached = true; }
    void CloseAndFree() override { closed = true; }

    void OnChatMessage(uint32_t sender, const std::string& message, const TChatFont& font,
                       TDateTime) override {
        // The line holds the sender, the font name and the text, as "chat <sender> <font>
        // <message>"; the time is not recorded.
        events.push_back("chat " + std::to_string(sender) + " " + font.name + " " + message);
    }
    void OnUserChanged(uint32_t user, int kind) override {
        events.push_back("changed " + std::to_string(user) + " " + std::to_string(kind));
        // The hook runs after the event is recorded, so a test can register, remove or free
        // windows in the middle of a broadcast.
        if (onUserChanged) {
            onUserChanged(user, kind);
        }
    }
    void OnFindUserResult(const TIMFindUserAns& a) override {
        events.push_back("find " + std::to_string(a.entry.userId));
    }
    void OnOnlineUsersResult(const TIMUserPage&) override { events.push_back("online users"); }
    void OnSearchResult(const TIMUserPage& page) override {
        events.push_back("search " + std::to_string(page.entries[0].userId));
    }
    void OnAddFriendRequest(const TIMAddFriend& r) override {
        events.push_back("add request " + std::to_string(r.userId) + " " + r.message);
    }
    void OnAddFriendAnswer(const TIMAddFriendAns& a) override {
        events.push_back("add answer " + std::to_string(a.userId) + " " + std::to_string(a.result));
    }
    void OnSetUserInfoResult(uint32_t version) override {
        events.push_back("set info " + std::to_string(version));
    }
    void OnUserSettingChanged() override {
        events.push_back("setting");
        if (onSettingChanged) {
            onSettingChanged();
        }
    }
    void OnInvite(const TIMInvite& i) override {
        events.push_back("invite " + std::to_string(i.fromId) + " " + std::to_string(i.type));
    }
    void OnInviteAnswer(const TIMInviteAns& a) override {
        events.push_back("invite answer " + std::to_string(a.fromId));
    }
    void OnAVChatEnd(const TIMEndAV& e) override {
        events.push_back("av end " + std::to_string(e.fromId));
    }
    void OnPeerData(const TIMPeerData& d) override {
        events.push_back("peer data " + std::to_string(d.fromId) + " " +
                         std::to_string(d.data.size()));
    }
    void OnServerNotice(const TIMServerNotice& n) override { events.push_back("notice " + n.text); }

    // File notifications: "<what> <task id>"; an offer also names peer, file, size and flag, and
    // is taken (the window binds itself) when `takeOffers` is set and the peer is this window's.
    void OnFileOffer(TReadFileTask& t) override {
        events.push_back("offer " + std::to_string(t.taskId) + " " + std::to_string(t.peer) + " " +
                         t.fileName + " " + std::to_string(t.fileSize) + " " +
                         std::to_string(t.flag));
        // Binding sets the task's window to this form; an offer from another peer is recorded but
        // left unbound.
        if (takeOffers && t.peer == m_peer) {
            t.window = this;
        }
    }
    void OnSendFileFailed(const TSendFileTask& t) override { File("send failed", t); }
    void OnSendFileRefused(const TSendFileTask& t) override { File("send refused", t); }
    void OnSendFileAccepted(const TSendFileTask& t) override { File("send accepted", t); }
    void OnSendFileDone(const TSendFileTask& t) override { File("send done", t); }
    void OnSendFileProgress(const TSendFileTask& t, uint32_t) override { File("send progress", t); }
    void OnPeerCancelRead(const TSendFileTask& t) override { File("peer cancel read", t); }
    void OnReadFileStarted(const TReadFileTask& t) override { File("read started", t); }
    void OnReadFileFailed(const TReadFileTask& t) override { File("read failed", t); }
    void OnReadFileDone(const TReadFileTask& t) override {
        File("read done", t);
        // fileName here is the path where the received file was saved.
        savedFiles.push_back(t.fileName);
    }
    void OnReadFileProgress(const TReadFileTask& t, uint32_t) override { File("read progress", t); }
    void OnPeerCancelSend(const TReadFileTask& t) override { File("peer cancel send", t); }

    // Events starting with `prefix`.
    std::vector<std::string> Events(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& e : events) {
            // rfind from position 0 can only match at the start, so this is a starts-with test.
            if (e.rfind(prefix, 0) == 0) {
                out.push_back(e);
            }
        }
        return out;
    }

    std::vector<std::string> events;
    std::vector<std::string> savedFiles; // the paths of read-done notifications
    // When set, OnFileOffer binds offers from this window's peer.
    bool takeOffers = false;
    std::function<void(uint32_t, int)> onUserChanged;
    std::function<void()> onSettingChanged;
    bool detached = false;
    bool closed = false;

private:
    // Every file notification except the offer records only its name and the task id, as in "send
    // done 500".
    void File(const std::string& what, const TFileTask& t) {
        events.push_back(what + " " + std::to_string(t.taskId));
    }

    TFormKind m_kind;
    uint32_t m_peer;
};

// Whole messages from the datagrams a client sent: plain datagrams as they are, fragments of
// reliable messages reassembled from their 16-byte heads {0xFFFFFA00, packet id, message number,
// message length, offset, fragment length}. Acknowledgements are left out.
struct TSentMessage {
    std::vector<uint8_t> data;
    bool reliable = false;
    // The first four bytes read by GetU32, which are the message's command, or 0 when the message
    // is shorter.
    uint32_t Id() const { return data.size() >= 4 ? GetU32(data.data()) : 0; }
};

// Works on any datagram type that has a data byte vector.
template <class TDatagram>
std::vector<TSentMessage> Unframe(const std::vector<TDatagram>& datagrams) {
    std::vector<TSentMessage> out;
    // Fragments are gathered per message number: the buffer being filled, and the bytes received
    // so far.
    std::map<uint16_t, std::vector<uint8_t>> partial;
    std::map<uint16_t, size_t> got;
    for (const auto& d : datagrams) {
        const auto& b = d.data;
        const uint32_t tag = b.size() >= 4 ? GetU32(b.data()) : 0;
        // Acknowledgement datagrams carry this tag and are dropped.
        if (tag == 0xFFFFFB00u) {
            continue;
        }
        // Anything else, or a fragment head too short to read, counts as a plain whole message.
        if (tag != 0xFFFFFA00u || b.size() < 16) {
            out.push_back({b, false});
            continue;
        }
        // Fields follow the tag and packet id: message number at 8, total length at 10, offset at
        // 12, fragment length at 14; the packet id at 4 is not used.
        const uint16_t no = GetU16(b.data() + 8);
        const uint16_t total = GetU16(b.data() + 10);
        const uint16_t offset = GetU16(b.data() + 12);
        const uint16_t len = GetU16(b.data() + 14);
        auto& buf = partial[no];
        // Resizing to the same total each time keeps the bytes already copied.
        buf.resize(total);
        std::copy(b.begin() + 16, b.begin() + 16 + len, buf.begin() + offset);
        // Completion goes by byte count: fragments of 1000 and 500 at offsets 0 and 1000 finish a
        // 1500-byte message. A repeated fragment would push the count past total, and that message
        // would never be emitted.
        got[no] += len;
        if (got[no] == total) {
            out.push_back({buf, true});
            // Erasing lets a later message reuse the same number.
            partial.erase(no);
            got.erase(no);
        }
    }
    return out;
}

// The command ids of the messages, in the order they were sent.
inline std::vector<uint32_t> Ids(const std::vector<TSentMessage>& messages) {
    std::vector<uint32_t> ids;
    for (const auto& m : messages) {
        ids.push_back(m.Id());
    }
    return ids;
}
