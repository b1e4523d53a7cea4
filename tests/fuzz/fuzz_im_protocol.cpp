// Every messenger parser on random bytes: the packets of the server and of peers, the user detail
// text, the user setting text and the stored memo columns.
//
// Input: one selector byte, then the bytes. The selector picks a message whose id is put in
// front of the bytes so that its parser gets past the id check; all parsers also see the bytes
// as they are. A packet that parses must parse again after it is rebuilt, and a setting text
// must come back unchanged from a second build and apply.

#include "im/uDB.h"
#include "im/uDataCenter.h"
#include "im/uIMProtocol.h"
#include "im/uUserDetail.h"

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace {

using TCheck = bool (*)(TIMBytes);

template <auto Parse, auto Build> bool RoundTrip(TIMBytes in) {
    const auto m = Parse(in);
    if (!m) {
        return false;
    }
    const auto again = Build(*m);
    if (!Parse(again)) {
        __builtin_trap();
    }
    return true;
}

struct TEntry {
    uint32_t id;
    TCheck check;
};

// clang-format off
const TEntry kEntries[] = {
    {IM_CMD_LOGIN, &RoundTrip<ParseIMLogin, BuildIMLogin>},
    {IM_CMD_LOGIN_ANS, &RoundTrip<ParseIMLoginAns, BuildIMLoginAns>},
    {IM_CMD_LOGOUT, &RoundTrip<ParseIMLogout, BuildIMLogout>},
    {IM_CMD_LOGIN_REPORT, &RoundTrip<ParseIMLoginReport, BuildIMLoginReport>},
    {IM_CMD_HANDSHAKE, &RoundTrip<ParseIMHandshake, BuildIMHandshake>},
    {IM_CMD_HANDSHAKE_ANS, &RoundTrip<ParseIMHandshakeAns, BuildIMHandshakeAns>},
    {IM_CMD_GET_USER_INFO, &RoundTrip<ParseIMGetUserInfo, BuildIMGetUserInfo>},
    {IM_CMD_GET_USER_INFO_ANS, &RoundTrip<ParseIMGetUserInfoAns, BuildIMGetUserInfoAns>},
    {IM_CMD_SET_USER_INFO, &RoundTrip<ParseIMSetUserInfo, BuildIMSetUserInfo>},
    {IM_CMD_SET_USER_INFO_ANS, &RoundTrip<ParseIMSetUserInfoAns, BuildIMSetUserInfoAns>},
    {IM_CMD_REG_STATE, &RoundTrip<ParseIMRegState, BuildIMRegState>},
    {IM_CMD_USER_STATE_NOTIFY, &RoundTrip<ParseIMUserStateNotify, BuildIMUserStateNotify>},
    {IM_CMD_SET_STATE, &RoundTrip<ParseIMSetState, BuildIMSetState>},
    {IM_CMD_FIND_USER, &RoundTrip<ParseIMFindUser, BuildIMFindUser>},
    {IM_CMD_FIND_USER_ANS, &RoundTrip<ParseIMFindUserAns, BuildIMFindUserAns>},
    {IM_CMD_GET_ONLINE_USERS, &RoundTrip<ParseIMGetOnlineUsers, BuildIMGetOnlineUsers>},
    {IM_CMD_GET_ONLINE_USERS_ANS, &RoundTrip<ParseIMGetOnlineUsersAns, BuildIMGetOnlineUsersAns>},
    {IM_CMD_SEARCH, &RoundTrip<ParseIMSearch, BuildIMSearch>},
    {IM_CMD_SEARCH_ANS, &RoundTrip<ParseIMSearchAns, BuildIMSearchAns>},
    {IM_CMD_GET_SETTING, &RoundTrip<ParseIMGetSetting, BuildIMGetSetting>},
    {IM_CMD_SETTING_NOTIFY, &RoundTrip<ParseIMSettingNotify, BuildIMSettingNotify>},
    {IM_CMD_SAVE_SETTING, &RoundTrip<ParseIMSaveSetting, BuildIMSaveSetting>},
    {IM_CMD_SAVE_SETTING_ANS, &RoundTrip<ParseIMSaveSettingAns, BuildIMSaveSettingAns>},
    {IM_CMD_GET_OFFLINE, &RoundTrip<ParseIMGetOffline, BuildIMGetOffline>},
    {IM_CMD_GET_FRIEND_LIST, &RoundTrip<ParseIMGetFriendList, BuildIMGetFriendList>},
    {IM_CMD_FRIEND_LIST, &RoundTrip<ParseIMFriendList, BuildIMFriendList>},
    {IM_CMD_ADD_FRIEND, &RoundTrip<ParseIMAddFriend, BuildIMAddFriend>},
    {IM_CMD_ADD_FRIEND_ANS, &RoundTrip<ParseIMAddFriendAns, BuildIMAddFriendAns>},
    {IM_CMD_DELETE_FRIEND, &RoundTrip<ParseIMDeleteFriend, BuildIMDeleteFriend>},
    {IM_CMD_RELAY, &RoundTrip<ParseIMRelay, BuildIMRelay>},
    {IM_CMD_CHAT, &RoundTrip<ParseIMChat, BuildIMChat>},
    {IM_CMD_FILE_OFFER, &RoundTrip<ParseIMFileOffer, BuildIMFileOffer>},
    {IM_CMD_FILE_OFFER_ANS, &RoundTrip<ParseIMFileOfferAns, BuildIMFileOfferAns>},
    {IM_CMD_CANCEL_SEND, &RoundTrip<ParseIMCancelSend, BuildIMCancelSend>},
    {IM_CMD_CANCEL_READ, &RoundTrip<ParseIMCancelRead, BuildIMCancelRead>},
    {IM_CMD_FILE_BLOCK, &RoundTrip<ParseIMFileBlock, BuildIMFileBlock>},
    {IM_CMD_INVITE, &RoundTrip<ParseIMInvite, BuildIMInvite>},
    {IM_CMD_INVITE_ANS, &RoundTrip<ParseIMInviteAns, BuildIMInviteAns>},
    {IM_CMD_END_AV, &RoundTrip<ParseIMEndAV, BuildIMEndAV>},
    {IM_CMD_PEER_DATA, &RoundTrip<ParseIMPeerData, BuildIMPeerData>},
    {IM_CMD_SERVER_NOTICE, &RoundTrip<ParseIMServerNotice, BuildIMServerNotice>},
};
// clang-format on
constexpr size_t kEntryCount = sizeof kEntries / sizeof kEntries[0];

// An exactly sized heap copy, so that a read past the end is an overflow ASan sees.
std::unique_ptr<uint8_t[]> Copy(const uint8_t* data, size_t size) {
    auto buf = std::make_unique<uint8_t[]>(size == 0 ? 1 : size);
    if (size > 0) {
        std::memcpy(buf.get(), data, size);
    }
    return buf;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // No settings files: the data store reads nothing and resolves no host.
    setenv("ZEPHANE_HOME", "/nonexistent-zephane-fuzz-home", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const uint8_t selector = data[0];
    ++data;
    --size;

    {
        const auto raw = Copy(data, size);
        for (const auto& entry : kEntries) {
            (void)entry.check(TIMBytes(raw.get(), size));
        }
    }
    {
        const TEntry& entry = kEntries[selector % kEntryCount];
        const size_t len = size + 4;
        auto packet = std::make_unique<uint8_t[]>(len);
        for (int i = 0; i < 4; ++i) {
            packet[i] = static_cast<uint8_t>(entry.id >> (8 * i));
        }
        if (size > 0) {
            std::memcpy(packet.get() + 4, data, size);
        }
        (void)entry.check(TIMBytes(packet.get(), len));
    }

    const std::string text(reinterpret_cast<const char*>(data), size);
    {
        const TUserDetail detail(text);
        if (detail.Lines().Has(kDetailUserPass)) {
            __builtin_trap();
        }
        (void)detail.NickName(1);
        (void)detail.FaceIndex();
        (void)detail.ValidateType();
        (void)detail.Disable1v1();
    }
    {
        TDataCenter dc;
        dc.ApplySettingText(text);
        const std::string first = dc.BuildSettingText();
        dc.ApplySettingText(first);
        if (dc.BuildSettingText() != first) {
            __builtin_trap();
        }
    }
    {
        const auto raw = Copy(data, size);
        std::string out;
        (void)InflateMemo(raw.get(), size, out, 1u << 20);
    }
    return 0;
}
