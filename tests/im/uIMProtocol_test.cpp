/*
 * Checks the IM packet builders and parsers. Hand-written byte rows fix each layout, round trips
 * show that parsers read back what builders write, and table rows pin the length rule of every
 * received message. Each packet starts with a little-endian 32-bit id, and numbers after it are
 * little-endian too. Texts carry a length before their bytes, sometimes inside fixed-size fields
 * padded with zeros. Z and Packet build the zero runs and zero-filled packets the rows need, and
 * comparing through ToHex makes mismatches print as hex. Later sections cover overrunning inner
 * lengths, text cutting and GBK, size limits, and the day-count date format.
 */
#include "im/uIMProtocol.h"
#include "support/uHex.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace {

// "00 00 ..." for `n` zero bytes inside hand-written golden rows.
std::string Z(size_t n) {
    // Each pair ends in a space, so a hex token appended after the run stays separate.
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += "00 ";
    }
    return s;
}

// A packet of `len` bytes: the id, then zeros.
std::vector<uint8_t> Packet(uint32_t id, size_t len) {
    // The id is written little-endian into the first four bytes, as far as len allows. A len under
    // 4 therefore gives a packet too short to hold its id.
    std::vector<uint8_t> p(len, 0);
    for (size_t i = 0; i < 4 && i < len; ++i) {
        p[i] = static_cast<uint8_t>(id >> (8 * i));
    }
    return p;
}

constexpr const char* kMd5 = "0123456789ABCDEF0123456789ABCDEF";
// The ASCII codes of kMd5's 32 characters, as they appear on the wire.
constexpr const char* kMd5Hex = "30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46 "
                                "30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46";

} // namespace

// ---- golden bytes, from the layout tables ----

TEST(IMProtocol, LoginIs42Bytes) {
    const auto bytes = BuildIMLogin({10001, kMd5});
    // userId 10001 is 0x2711, written as 11 27 00 00. 0x20 is the length byte for the 32 password
    // characters, and one zero byte ends the packet: 4 + 4 + 1 + 32 + 1 = 42.
    EXPECT_EQ(ToHex(bytes),
              ToHex(Hex(std::string("64 00 00 00  11 27 00 00  20 ") + kMd5Hex + " 00")));
    ASSERT_EQ(bytes.size(), 42u);
    const auto back = ParseIMLogin(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->userId, 10001u);
    EXPECT_EQ(back->passwordMd5, kMd5);
}

TEST(IMProtocol, HandshakeIsTheLoginWithItsIdAndTheFifthByte) {
    TIMHandshake h;
    h.userId = 10001;
    h.passwordMd5 = kMd5;
    h.fifth = 1;
    const auto bytes = BuildIMHandshake(h);
    // The login body under another id, with the fifth byte appended as the last byte.
    EXPECT_EQ(ToHex(bytes),
              ToHex(Hex(std::string("bc 02 00 00  11 27 00 00  20 ") + kMd5Hex + " 00 01")));
    const auto back = ParseIMHandshake(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->fifth, 1);
}

TEST(IMProtocol, LoginAnswerFieldsAtTheirOffsets) {
    // clang-format off
    const auto in = Hex("65 00 00 00  11 27 00 00  44 33 22 11  09  e8 03 00 00  01 "
                        "00 00 00 00 00 00 f8 3f  00");
    // clang-format on
    const auto m = ParseIMLoginAns(in);
    // Offsets: id 0, user 4, session 8, unread 12 as one byte, online count 13 (e8 03 is 1000),
    // experience 17, expiry 18 as an 8-byte double holding 1.5, result 26. That makes 27 bytes,
    // the smallest size the length rules accept.
    ASSERT_TRUE(m);
    EXPECT_EQ(m->userId, 10001u);
    EXPECT_EQ(m->session, 0x11223344u);
    EXPECT_EQ(m->unread, 9);
    EXPECT_EQ(m->onlineCount, 1000u);
    EXPECT_EQ(m->experience, 1);
    EXPECT_EQ(m->expiry, 1.5);
    EXPECT_EQ(m->result, 0);
    // Rebuilding the parsed value gives the same 27 bytes, so no field is dropped or moved.
    EXPECT_EQ(BuildIMLoginAns(*m), in);
}

TEST(IMProtocol, StateNotifyCarriesTheBlockUnchanged) {
    TIMUserStateNotify m;
    m.userId = 20002;
    for (size_t i = 0; i < m.state.size(); ++i) {
        m.state[i] = static_cast<uint8_t>(i == 0 ? kIMStateAway : 0xA0 + i);
    }
    // The 21-byte state block follows id and user unchanged, for 29 bytes in all, the only size
    // its length rule accepts.
    const auto bytes = BuildIMUserStateNotify(m);
    // clang-format off
    EXPECT_EQ(ToHex(bytes), ToHex(Hex("d5 00 00 00  22 4e 00 00 "
                                      "01 a1 a2 a3 a4 a5 a6 a7 a8 a9 aa ab ac ad ae af b0 b1 b2 b3 b4")));
    // clang-format on
    const auto back = ParseIMUserStateNotify(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->state, m.state);
}

TEST(IMProtocol, RelayEnvelopeWithAChatLine) {
    TIMChat chat;
    chat.fromId = 10001;
    chat.toId = 20002;
    chat.sendTime = 1.5;
    chat.fontSize = 10;
    chat.fontColor = 0xFF;
    chat.fontStyle = 1 | 4;
    chat.fontName = "Arial";
    chat.message = "hi";
    // The chat has 28 bytes of fields plus 8 text bytes, which is the 36 the envelope's 2-byte
    // length records. With the 12-byte envelope header the relay is 48 bytes.
    const auto relay = BuildIMRelay(MakeIMRelay(20002, BuildIMChat(chat)));
    // clang-format off
    EXPECT_EQ(ToHex(relay), ToHex(Hex(
        "f6 01 00 00  22 4e 00 00  01  01  24 00 "           // envelope: target, store, reliable, length 36
        "88 13 00 00  11 27 00 00  22 4e 00 00 "             // 5000, from, to
        "00 00 00 00 00 00 f8 3f  0a  ff 00 00 00  05 "      // time, size, colour, style
        "08 00  41 72 69 61 6c 3f 68 69")));                 // "Arial?hi"
    // clang-format on
    const auto env = ParseIMRelay(relay);
    ASSERT_TRUE(env);
    EXPECT_EQ(env->targetId, 20002u);
    // The envelope's payload is exactly the chat bytes, so it parses as a chat again.
    const auto back = ParseIMChat(env->payload);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->fontName, "Arial");
    EXPECT_EQ(back->message, "hi");
    // The style comes back as 1 | 4 = 5.
    EXPECT_EQ(back->fontStyle, 5);
}

TEST(IMProtocol, RelayFlagsFollowThePayload) {
    struct Row {
        std::vector<uint8_t> payload;
        uint8_t store;
        uint8_t reliable;
    };
    const Row rows[] = {
        {BuildIMChat({}), 1, 1},
        {BuildIMFileBlock({std::vector<uint8_t>(8, 0)}), 0, 0},
        {BuildIMEndAV({7}), 0, 1},
        {BuildIMPeerData({7, {1}}), 0, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(ToHex(row.payload));
        // MakeIMRelay picks the flags from the payload. A chat is stored and reliable, a file
        // block is neither, and end-AV and peer data are reliable but not stored.
        const auto env = MakeIMRelay(5, row.payload);
        EXPECT_EQ(env.store, row.store);
        EXPECT_EQ(env.reliable, row.reliable);
        const auto bytes = BuildIMRelay(env);
        // The size check keeps the reads of bytes 8 and 9 in range. Those bytes are the flags,
        // placed right after the id and the target.
        ASSERT_GE(bytes.size(), 10u);
        EXPECT_EQ(bytes[8], row.store);
        EXPECT_EQ(bytes[9], row.reliable);
    }
}

TEST(IMProtocol, PayloadSenderIsTheFieldOfTheOneWhoSends) {
    const struct {
        const char* hex;
        std::optional<uint32_t> sender;
    } rows[] = {
        // An answer and a receiver's cancel come from their second user.
        {"ee 13 00 00  01 00 00 00  02 00 00 00  03 00 00 00  01", 2},
        {"f2 13 00 00  01 00 00 00  02 00 00 00  03 00 00 00", 2},
        {"f0 13 00 00  01 00 00 00  02 00 00 00  03 00 00 00", 1},
        {"b4 14 00 00  07 00 00 00", 7},
        {"b4 14 00 00  07 00 00", std::nullopt},                 // cut short
        {"1e 14 00 00  03 00 00 00  00 00 00 00", std::nullopt}, // a file block
        {"10 27 00 00  00 00 00 00", std::nullopt},              // from the server
    };
    // The sender comes from whichever user field belongs to the sending side for that payload's
    // id. A payload cut short before that field, a file block and a server notice give no sender.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.hex);
        EXPECT_EQ(IMPayloadSender(Hex(row.hex)), row.sender);
    }
}

TEST(IMProtocol, FileOfferIs122Bytes) {
    TIMFileOffer m;
    m.fromId = 10001;
    m.toId = 20002;
    m.taskId = 0x01020304;
    m.fileName = "a.txt";
    m.fileSize = 987;
    m.flag = 1;
    // 4 bytes each for id, from, to and task, then a length byte and 100 places for the name (5
    // used, 95 zeros), a 4-byte size (987 is 0x3db) and the flag byte: 122 bytes.
    const auto bytes = BuildIMFileOffer(m);
    // clang-format off
    EXPECT_EQ(ToHex(bytes), ToHex(Hex("ec 13 00 00  11 27 00 00  22 4e 00 00  04 03 02 01 "
                                      "05 61 2e 74 78 74 " + Z(95) +
                                      "db 03 00 00  01")));
    // clang-format on
    const auto back = ParseIMFileOffer(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->fileName, "a.txt");
    EXPECT_EQ(back->fileSize, 987u);
}

TEST(IMProtocol, PeerDataHasItsLengthAndOnePadByte) {
    const auto bytes = BuildIMPeerData({10001, {1, 2, 3}});
    // After id and user come a 2-byte data length, the data and one pad byte, so n data bytes make
    // 11 + n.
    EXPECT_EQ(ToHex(bytes), ToHex(Hex("b6 14 00 00  11 27 00 00  03 00  01 02 03  00")));
    const auto back = ParseIMPeerData(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->data, (std::vector<uint8_t>{1, 2, 3}));
}

TEST(IMProtocol, SmallRequestsAtTheirOffsets) {
    struct Row {
        const char* name;
        std::vector<uint8_t> built;
        std::string hex;
    };
    // In the search row below, province and city are each a length byte followed by 10 places, and
    // the age byte comes last.
    TIMSearch search;
    search.session = 0x55;
    search.sex = 2;
    search.province = "ab";
    search.city = "c";
    search.age = 3;
    // clang-format off
    const Row rows[] = {
        {"logout", BuildIMLogout({1, 2}), "66 00 00 00 01 00 00 00 02 00 00 00"},
        {"get user info", BuildIMGetUserInfo({1, 9, 2, 7}),
         "c9 00 00 00 01 00 00 00 09 00 00 00 02 00 00 00 07 00 00 00"},
        {"delete friend: session after the friend", BuildIMDeleteFriend({1, 9, 2}),
         "30 01 00 00 01 00 00 00 09 00 00 00 02 00 00 00"},
        {"get setting", BuildIMGetSetting({1, 2}), "e6 00 00 00 01 00 00 00 02 00 00 00"},
        {"get offline", BuildIMGetOffline({1, 2}), "f0 00 00 00 01 00 00 00 02 00 00 00"},
        {"get friend list", BuildIMGetFriendList({1, 2}), "2c 01 00 00 01 00 00 00 02 00 00 00"},
        {"reg state", BuildIMRegState({1, {5, 6}}),
         "d2 00 00 00 01 00 00 00 02 00 05 00 00 00 06 00 00 00"},
        {"find user", BuildIMFindUser({1, 2, 3}), "dc 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00"},
        {"online users", BuildIMGetOnlineUsers({1}), "de 00 00 00 01 00 00 00"},
        {"search", BuildIMSearch(search),
         ("e0 00 00 00 55 00 00 00 00 00 00 00 00 02 02 61 62 " + Z(8) + "01 63 " + Z(9) + "03")},
        {"invite", BuildIMInvite({1, 2, 2, {0x10, 0x27, 0, 0, 0, 0, 0, 0}}),
         "50 14 00 00 01 00 00 00 02 00 00 00 02 10 27 00 00 00 00 00 00"},
        {"invite answer", BuildIMInviteAns({1, 2, 1, 1}), "52 14 00 00 01 00 00 00 02 00 00 00 01 01"},
        {"end av", BuildIMEndAV({1}), "b4 14 00 00 01 00 00 00"},
        {"offer answer", BuildIMFileOfferAns({1, 2, 3, 1}),
         "ee 13 00 00 01 00 00 00 02 00 00 00 03 00 00 00 01"},
        {"cancel send", BuildIMCancelSend({1, 2, 3}), "f0 13 00 00 01 00 00 00 02 00 00 00 03 00 00 00"},
        {"cancel read", BuildIMCancelRead({1, 2, 3}), "f2 13 00 00 01 00 00 00 02 00 00 00 03 00 00 00"},
        {"file block", BuildIMFileBlock({{1, 0, 0, 0, 0, 0, 0, 0}}), "1e 14 00 00 01 00 00 00 00 00 00 00"},
        {"set info", BuildIMSetUserInfo({1, 2, "A=b"}), "cb 00 00 00 01 00 00 00 02 00 00 00 03 00 41 3d 62"},
        {"save setting", BuildIMSaveSetting({1, 2, "LM=1"}),
         "e8 00 00 00 01 00 00 00 02 00 00 00 04 00 4c 4d 3d 31"},
        {"set state", BuildIMSetState({1, 2, {kIMStateHidden}}),
         ("d8 00 00 00 01 00 00 00 02 00 00 00 02 " + Z(20))},
        {"server notice", BuildIMServerNotice({"hi"}), "10 27 00 00 02 00 00 00 68 69"},
    };
    // clang-format on
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ToHex(row.built), ToHex(Hex(row.hex)));
        // IMPacketId is dereferenced because every built row holds at least four bytes. Each built
        // request must also pass its own table entry's length rule, so builders and table agree.
        const auto* info = FindIMCmd(*IMPacketId(row.built));
        ASSERT_NE(info, nullptr);
        EXPECT_TRUE(IMLengthOk(*info, row.built.size()));
    }
}

TEST(IMProtocol, LoginReportAndAddFriendLayouts) {
    // Each address text takes a length byte and 16 places: 12 bytes then 4 zeros, and 8 bytes then
    // 8 zeros.
    TIMLoginReport rep{0x11, 10001, 7, "00E04C6812AB", "10.1.2.3"};
    // clang-format off
    EXPECT_EQ(ToHex(BuildIMLoginReport(rep)), ToHex(Hex(
        "67 00 00 00  11 00 00 00  11 27 00 00  07 00 00 00 "
        "0c 30 30 45 30 34 43 36 38 31 32 41 42 " + Z(4) +
        "08 31 30 2e 31 2e 32 2e 33 " + Z(8))));
    // clang-format on
    const auto add = BuildIMAddFriend({10001, 0x22, 20002, "hello"});
    // The request has a fixed 117 bytes whatever the greeting's length. Only the bytes up to the
    // 5-byte greeting are compared.
    ASSERT_EQ(add.size(), 117u);
    EXPECT_EQ(ToHex(std::span(add).first(22)),
              "2e 01 00 00 11 27 00 00 22 00 00 00 22 4e 00 00 05 68 65 6c 6c 6f");
    const auto ans = BuildIMAddFriendAns({20002, 0x22, 10001, 1, "ok"});
    // The answer holds one result byte more than the request, so it is 118 bytes.
    ASSERT_EQ(ans.size(), 118u);
    EXPECT_EQ(ToHex(std::span(ans).first(20)),
              "2f 01 00 00 22 4e 00 00 22 00 00 00 11 27 00 00 01 02 6f 6b");
}

TEST(IMProtocol, UserEntryAndPages) {
    TIMUserEntry e;
    e.userId = 10001;
    e.nickName = "你好";
    e.sex = "男";
    e.city = "x";
    e.validateType = 1;
    e.faceIndex = 12;
    TIMFindUserAns ans{e};
    // An entry is 49 bytes: id 4, a nickname length byte and 16 places, a sex length byte and 2
    // places, a city length byte and 10 places, validate type 1, face index 4 (12 is 0c), and 9
    // zero bytes. Nickname and sex are written as GBK.
    const auto bytes = BuildIMFindUserAns(ans);
    // clang-format off
    EXPECT_EQ(ToHex(bytes), ToHex(Hex("dd 00 00 00  11 27 00 00 "
                                      "04 c4 e3 ba c3 " + Z(12) +
                                      "02 c4 d0 "
                                      "01 78 " + Z(9) +
                                      "01  0c 00 00 00 " + Z(9))));
    // clang-format on
    const auto back = ParseIMFindUserAns(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->entry.nickName, "你好");
    EXPECT_EQ(back->entry.sex, "男");

    TIMUserPage page;
    page.entries[0] = e;
    page.entries[11].userId = 5;
    const auto pageBytes = BuildIMSearchAns(page);
    // A page is the id plus 12 entries: 4 + 12 * 49 = 592. The last entry's id therefore starts at
    // 4 + 11 * 49 = 543.
    ASSERT_EQ(pageBytes.size(), 592u);
    EXPECT_EQ(ToHex(std::span(pageBytes).subspan(4 + 11 * 49, 4)), "05 00 00 00");
    const auto parsed = ParseIMSearchAns(pageBytes);
    ASSERT_TRUE(parsed);
    // Entries never set are zero-filled and read back with id 0.
    EXPECT_EQ(parsed->entries[1].userId, 0u); // an empty place of the page
    EXPECT_EQ(parsed->entries[11].userId, 5u);
    // The size is right for an online-users answer, but that parser checks the id first.
    EXPECT_FALSE(ParseIMGetOnlineUsersAns(pageBytes)); // other id
}

// ---- length rules ----

TEST(IMProtocol, LengthRulesOfReceivedMessages) {
    using TParse = std::function<bool(TIMBytes)>;
    // Keyed by id; parse.at throws if a row names an id that is missing here.
    const std::map<uint32_t, TParse> parse = {
        {IM_CMD_LOGIN_ANS, [](TIMBytes b) { return ParseIMLoginAns(b).has_value(); }},
        {IM_CMD_GET_USER_INFO_ANS, [](TIMBytes b) { return ParseIMGetUserInfoAns(b).has_value(); }},
        {IM_CMD_SET_USER_INFO_ANS, [](TIMBytes b) { return ParseIMSetUserInfoAns(b).has_value(); }},
        {IM_CMD_USER_STATE_NOTIFY,
         [](TIMBytes b) { return ParseIMUserStateNotify(b).has_value(); }},
        {IM_CMD_FIND_USER_ANS, [](TIMBytes b) { return ParseIMFindUserAns(b).has_value(); }},
        {IM_CMD_GET_ONLINE_USERS_ANS,
         [](TIMBytes b) { return ParseIMGetOnlineUsersAns(b).has_value(); }},
        {IM_CMD_SEARCH_ANS, [](TIMBytes b) { return ParseIMSearchAns(b).has_value(); }},
        {IM_CMD_SETTING_NOTIFY, [](TIMBytes b) { return ParseIMSettingNotify(b).has_value(); }},
        {IM_CMD_SAVE_SETTING_ANS, [](TIMBytes b) { return ParseIMSaveSettingAns(b).has_value(); }},
        {IM_CMD_FRIEND_LIST, [](TIMBytes b) { return ParseIMFriendList(b).has_value(); }},
        {IM_CMD_ADD_FRIEND, [](TIMBytes b) { return ParseIMAddFriend(b).has_value(); }},
        {IM_CMD_ADD_FRIEND_ANS, [](TIMBytes b) { return ParseIMAddFriendAns(b).has_value(); }},
        {IM_CMD_HANDSHAKE_ANS, [](TIMBytes b) { return ParseIMHandshakeAns(b).has_value(); }},
        {IM_CMD_CHAT, [](TIMBytes b) { return ParseIMChat(b).has_value(); }},
        {IM_CMD_FILE_OFFER, [](TIMBytes b) { return ParseIMFileOffer(b).has_value(); }},
        {IM_CMD_FILE_OFFER_ANS, [](TIMBytes b) { return ParseIMFileOfferAns(b).has_value(); }},
        {IM_CMD_CANCEL_SEND, [](TIMBytes b) { return ParseIMCancelSend(b).has_value(); }},
        {IM_CMD_CANCEL_READ, [](TIMBytes b) { return ParseIMCancelRead(b).has_value(); }},
        {IM_CMD_FILE_BLOCK, [](TIMBytes b) { return ParseIMFileBlock(b).has_value(); }},
        {IM_CMD_INVITE, [](TIMBytes b) { return ParseIMInvite(b).has_value(); }},
        {IM_CMD_INVITE_ANS, [](TIMBytes b) { return ParseIMInviteAns(b).has_value(); }},
        {IM_CMD_END_AV, [](TIMBytes b) { return ParseIMEndAV(b).has_value(); }},
        {IM_CMD_PEER_DATA, [](TIMBytes b) { return ParseIMPeerData(b).has_value(); }},
        {IM_CMD_SERVER_NOTICE, [](TIMBytes b) { return ParseIMServerNotice(b).has_value(); }},
    };
    struct Row {
        uint32_t id;
        size_t len; // id, then zeros: every inner length or count is 0
        bool accepted;
    };
    // clang-format off
    const Row rows[] = {
        {IM_CMD_LOGIN_ANS, 26, false}, {IM_CMD_LOGIN_ANS, 27, true}, {IM_CMD_LOGIN_ANS, 40, true},
        {IM_CMD_GET_USER_INFO_ANS, 18, false}, {IM_CMD_GET_USER_INFO_ANS, 19, true},
        {IM_CMD_GET_USER_INFO_ANS, 25, true},
        {IM_CMD_SET_USER_INFO_ANS, 7, false}, {IM_CMD_SET_USER_INFO_ANS, 8, true},
        {IM_CMD_SET_USER_INFO_ANS, 9, false},
        {IM_CMD_USER_STATE_NOTIFY, 28, false}, {IM_CMD_USER_STATE_NOTIFY, 29, true},
        {IM_CMD_USER_STATE_NOTIFY, 30, false},
        {IM_CMD_FIND_USER_ANS, 52, false}, {IM_CMD_FIND_USER_ANS, 53, true},
        {IM_CMD_FIND_USER_ANS, 54, false},
        {IM_CMD_GET_ONLINE_USERS_ANS, 591, false}, {IM_CMD_GET_ONLINE_USERS_ANS, 592, true},
        {IM_CMD_GET_ONLINE_USERS_ANS, 593, false},
        {IM_CMD_SEARCH_ANS, 591, false}, {IM_CMD_SEARCH_ANS, 592, true}, {IM_CMD_SEARCH_ANS, 593, false},
        {IM_CMD_SETTING_NOTIFY, 9, false}, {IM_CMD_SETTING_NOTIFY, 10, true},
        {IM_CMD_SETTING_NOTIFY, 11, false},
        {IM_CMD_SAVE_SETTING_ANS, 11, false}, {IM_CMD_SAVE_SETTING_ANS, 12, true},
        {IM_CMD_SAVE_SETTING_ANS, 13, false},
        {IM_CMD_FRIEND_LIST, 5, false}, {IM_CMD_FRIEND_LIST, 6, true}, {IM_CMD_FRIEND_LIST, 9, true},
        {IM_CMD_ADD_FRIEND, 116, false}, {IM_CMD_ADD_FRIEND, 117, true}, {IM_CMD_ADD_FRIEND, 120, true},
        {IM_CMD_ADD_FRIEND_ANS, 117, false}, {IM_CMD_ADD_FRIEND_ANS, 118, true},
        {IM_CMD_ADD_FRIEND_ANS, 119, false},
        {IM_CMD_HANDSHAKE_ANS, 11, false}, {IM_CMD_HANDSHAKE_ANS, 12, true},
        {IM_CMD_HANDSHAKE_ANS, 16, true},
        {IM_CMD_CHAT, 27, false}, {IM_CMD_CHAT, 28, true}, {IM_CMD_CHAT, 30, true},
        {IM_CMD_FILE_OFFER, 121, false}, {IM_CMD_FILE_OFFER, 122, true}, {IM_CMD_FILE_OFFER, 123, false},
        {IM_CMD_FILE_OFFER_ANS, 16, false}, {IM_CMD_FILE_OFFER_ANS, 17, true},
        {IM_CMD_FILE_OFFER_ANS, 18, false},
        {IM_CMD_CANCEL_SEND, 15, false}, {IM_CMD_CANCEL_SEND, 16, true}, {IM_CMD_CANCEL_SEND, 17, false},
        {IM_CMD_CANCEL_READ, 15, false}, {IM_CMD_CANCEL_READ, 16, true}, {IM_CMD_CANCEL_READ, 17, false},
        {IM_CMD_FILE_BLOCK, 11, false}, {IM_CMD_FILE_BLOCK, 12, true}, {IM_CMD_FILE_BLOCK, 1004, true},
        {IM_CMD_INVITE, 20, false}, {IM_CMD_INVITE, 21, true}, {IM_CMD_INVITE, 22, false},
        {IM_CMD_INVITE_ANS, 13, false}, {IM_CMD_INVITE_ANS, 14, true}, {IM_CMD_INVITE_ANS, 15, false},
        {IM_CMD_END_AV, 7, false}, {IM_CMD_END_AV, 8, true}, {IM_CMD_END_AV, 9, false},
        {IM_CMD_PEER_DATA, 10, false}, {IM_CMD_PEER_DATA, 11, true}, {IM_CMD_PEER_DATA, 12, false},
        {IM_CMD_SERVER_NOTICE, 7, false}, {IM_CMD_SERVER_NOTICE, 8, true},
        {IM_CMD_SERVER_NOTICE, 9, false},
    };
    // clang-format on
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(FindIMCmd(row.id)->name) + " of " + std::to_string(row.len));
        // Each zero-filled packet is at a message's smallest accepted size, one byte under it, or
        // larger. Fixed layouts refuse any other size. Messages with a variable tail accept extra
        // bytes, since every inner length here is 0.
        EXPECT_EQ(parse.at(row.id)(Packet(row.id, row.len)), row.accepted);
    }
    // Every parser refuses another id and a packet too short to hold one.
    for (const auto& [id, fn] : parse) {
        SCOPED_TRACE(id);
        // id + 1 gives an id the parser does not handle, and 600 bytes are enough for every layout
        // here. Three bytes cannot even hold the id.
        auto other = Packet(id + 1, 600);
        EXPECT_FALSE(fn(other));
        EXPECT_FALSE(fn(Packet(id, 3)));
    }
}

TEST(IMProtocol, TableKnowsEveryIdOnce) {
    for (const auto& info : kIMCmds) {
        // FindIMCmd must return the table entry itself. A repeated id would resolve to its first
        // entry and fail here for the second one.
        EXPECT_EQ(FindIMCmd(info.id), &info) << info.name;
    }
    // Unknown ids give nullptr, and fewer than four bytes give no id at all.
    EXPECT_EQ(FindIMCmd(5001), nullptr);
    EXPECT_EQ(FindIMCmd(0), nullptr);
    EXPECT_FALSE(IMPacketId(Hex("01 02 03")));
}

TEST(IMProtocol, InnerLengthsPastTheReceivedBytesAreDropped) {
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        std::function<bool(TIMBytes)> parse;
    };
    // clang-format off
    const Row rows[] = {
        {"user info text of 5, 3 there",
         Hex("ca 00 00 00 00 00 00 00 01 00 00 00 02 00 00 00 05 00 03 41 42 43"),
         [](TIMBytes b) { return ParseIMGetUserInfoAns(b).has_value(); }},
        {"friend list of 3, 2 there", Hex("2d 01 00 00 03 00 01 00 00 00 02 00 00 00"),
         [](TIMBytes b) { return ParseIMFriendList(b).has_value(); }},
        {"friend list count 65535", Hex("2d 01 00 00 ff ff 01 00 00 00"),
         [](TIMBytes b) { return ParseIMFriendList(b).has_value(); }},
        {"chat text of 9, 8 there",
         Hex("88 13 00 00 " + Z(8) + Z(8) + "0a ff 00 00 00 00 09 00 41 72 69 61 6c 3f 68 69"),
         [](TIMBytes b) { return ParseIMChat(b).has_value(); }},
        {"relay payload of 5, 4 there", Hex("f6 01 00 00 01 00 00 00 00 01 05 00 b4 14 00 00"),
         [](TIMBytes b) { return ParseIMRelay(b).has_value(); }},
        {"setting text of 2, 3 there", Hex("e7 00 00 00 00 00 00 00 02 00 41 42 43"),
         [](TIMBytes b) { return ParseIMSettingNotify(b).has_value(); }},
        {"peer data of n + 10 bytes", Hex("b6 14 00 00 01 00 00 00 02 00 aa bb"),
         [](TIMBytes b) { return ParseIMPeerData(b).has_value(); }},
        {"notice of 0xFFFFFFFF", Hex("10 27 00 00 ff ff ff ff 41"),
         [](TIMBytes b) { return ParseIMServerNotice(b).has_value(); }},
    };
    // clang-format on
    for (const auto& row : rows) {
        // Each row declares more inner data than follows, a friend count of 65535 included. The
        // setting row has one byte too many, since its text must fill the packet exactly. The
        // peer-data row lacks its pad byte, and a notice length of 0xFFFFFFFF is refused as well.
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(row.parse(row.bytes));
    }
}

TEST(IMProtocol, UserInfoAnswerReadsLevelAndText) {
    // After the id and 4 zero bytes come user 10001, version 7, a 2-byte text length of 5, the
    // level byte 3, then the 5 text bytes with their CR LF kept. 4 + 4 + 4 + 4 + 2 + 1 = 19 is
    // this message's minimum size.
    const auto in = Hex("ca 00 00 00 00 00 00 00 11 27 00 00 07 00 00 00 05 00 03 41 3d 62 0d 0a");
    const auto m = ParseIMGetUserInfoAns(in);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->userId, 10001u);
    EXPECT_EQ(m->version, 7u);
    EXPECT_EQ(m->userLevel, 3);
    EXPECT_EQ(m->detail, "A=b\r\n");
    // Rebuilding the parsed answer reproduces the input bytes.
    EXPECT_EQ(BuildIMGetUserInfoAns(*m), in);
}

// ---- texts ----

TEST(IMProtocol, ChatTextSplitsAtTheFirstQuestionMark) {
    struct Row {
        const char* text; // GBK bytes on the wire (ASCII here)
        const char* font;
        const char* message;
    };
    // Without a '?' the whole text is the message, and a leading '?' gives an empty font. Only the
    // first '?' splits. A name longer than 30 bytes is read as its first 30.
    const Row rows[] = {
        {"no mark", "", "no mark"},
        {"Arial?a?b", "Arial", "a?b"},
        {"?only message", "", "only message"},
        {"Arial?", "Arial", ""},
        {"0123456789012345678901234567890123?m", "012345678901234567890123456789", "m"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const std::string text = row.text;
        // Z(22) covers from, to, time, size, colour and style. The 2-byte length follows with a
        // high byte of 0, since every text here is under 256 bytes.
        auto in = Hex("88 13 00 00 " + Z(22)); // from, to, time, size, colour, style
        in.push_back(static_cast<uint8_t>(text.size()));
        in.push_back(0);
        in.insert(in.end(), text.begin(), text.end());
        const auto m = ParseIMChat(in);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->fontName, row.font);
        EXPECT_EQ(m->message, row.message);
    }
}

TEST(IMProtocol, ChatFontNameIsCutSoTheMarkStays) {
    TIMChat chat;
    chat.fontName = std::string(40, 'F');
    chat.message = "m";
    // The 40-byte name is cut to 30 so the '?' still separates it. The length at byte 26 is 32,
    // and after the 28 header bytes the '?' sits at 58.
    const auto bytes = BuildIMChat(chat);
    // 30 name bytes, "?", "m"
    ASSERT_EQ(bytes.size(), 28u + 32u);
    EXPECT_EQ(bytes[26], 32);
    EXPECT_EQ(bytes[28 + 30], '?');
    const auto back = ParseIMChat(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->fontName, std::string(30, 'F'));
    EXPECT_EQ(back->message, "m");
}

TEST(IMProtocol, ChatTextsTravelAsGbk) {
    TIMChat chat;
    chat.fontName = "宋体";
    chat.message = "你好";
    const auto bytes = BuildIMChat(chat);
    // Length 9 is four GBK bytes of font name, the '?', and four GBK bytes of message.
    EXPECT_EQ(ToHex(std::span(bytes).subspan(26)), "09 00 cb ce cc e5 3f c4 e3 ba c3");
    const auto back = ParseIMChat(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->fontName, "宋体");
    EXPECT_EQ(back->message, "你好");
}

TEST(IMProtocol, TextFieldsAreCutAndClamped) {
    TIMUserEntry e;
    e.nickName = "0123456789abcdef"; // 16 characters fill the field exactly
    auto bytes = BuildIMFindUserAns({e});
    // Byte 8 is the nickname's length byte, right after id and user.
    EXPECT_EQ(bytes[8], 16);
    EXPECT_EQ(ParseIMFindUserAns(bytes)->entry.nickName, "0123456789abcdef");

    e.nickName = "0123456789abcdefXYZ";
    bytes = BuildIMFindUserAns({e});
    EXPECT_EQ(bytes[8], 16);
    EXPECT_EQ(ParseIMFindUserAns(bytes)->entry.nickName, "0123456789abcdef");

    // A length byte above the places reads the places only.
    bytes[8] = 0xFF;
    EXPECT_EQ(ParseIMFindUserAns(bytes)->entry.nickName, "0123456789abcdef");

    TIMFileOffer offer;
    offer.fileName = std::string(120, 'n');
    auto offerBytes = BuildIMFileOffer(offer);
    ASSERT_EQ(offerBytes.size(), 122u);
    // The file name field has 100 places, so 120 bytes are cut to 100, and a length byte of 200
    // still reads only 100.
    EXPECT_EQ(offerBytes[16], 100);
    offerBytes[16] = 0xC8;
    EXPECT_EQ(ParseIMFileOffer(offerBytes)->fileName, std::string(100, 'n'));
}

TEST(IMProtocol, EmptySettingNoticeIsAccepted) {
    // Id, 4 zero bytes and a zero 2-byte length make 10 bytes, the only accepted size when the
    // text is empty.
    const auto m = ParseIMSettingNotify(Hex("e7 00 00 00 00 00 00 00 00 00"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->setting, "");
}

TEST(IMProtocol, ContentsThatCannotFitAreRefused) {
    // A full relay payload makes a packet of exactly kIMMaxPacket. One byte more and BuildIMRelay
    // returns empty.
    EXPECT_TRUE(BuildIMRelay({1, 0, 1, std::vector<uint8_t>(kIMMaxRelayPayload, 0)}).size() ==
                kIMMaxPacket);
    EXPECT_TRUE(BuildIMRelay({1, 0, 1, std::vector<uint8_t>(kIMMaxRelayPayload + 1, 0)}).empty());
    // Peer data adds 11 bytes around its data. kIMMaxRelayPayload - 11 data bytes fill a relay
    // payload exactly, and - 10 is one byte too many.
    EXPECT_TRUE(BuildIMPeerData({1, std::vector<uint8_t>(kIMMaxRelayPayload - 10, 0)}).empty());
    EXPECT_EQ(BuildIMPeerData({1, std::vector<uint8_t>(kIMMaxRelayPayload - 11, 0)}).size(),
              kIMMaxRelayPayload);
    // A file block shorter than 8 bytes is refused, which matches the 12-byte minimum of its
    // length rule.
    EXPECT_TRUE(BuildIMFileBlock({std::vector<uint8_t>(7, 0)}).empty());
    // One id over kIMRegStateMaxUsers refuses the whole request.
    EXPECT_TRUE(BuildIMRegState({1, std::vector<uint32_t>(kIMRegStateMaxUsers + 1, 1)}).empty());

    // Texts are cut to what the message carries; a chat line still fits its envelope.
    TIMChat chat;
    chat.message = std::string(70000, 'x');
    // 70000 text bytes are cut so the whole chat is exactly kIMMaxRelayPayload, which still fits a
    // relay envelope.
    const auto bytes = BuildIMChat(chat);
    EXPECT_EQ(bytes.size(), kIMMaxRelayPayload);
    EXPECT_FALSE(BuildIMRelay(MakeIMRelay(1, bytes)).empty());
}

TEST(IMProtocol, DateTimeIsDaysSince1899) {
    // Dates count days as a double from the first row's day 0. Two days later is the start of the
    // next year, and 12 o'clock adds half a day.
    EXPECT_EQ(EncodeDateTime(1899, 12, 30), 0.0);
    EXPECT_EQ(EncodeDateTime(1900, 1, 1), 2.0);
    EXPECT_EQ(EncodeDateTime(2024, 1, 1, 12), 45292.5);
    // DateOf drops the time of day and keeps the whole day number.
    EXPECT_EQ(DateOf(EncodeDateTime(2024, 1, 1, 23, 59)), 45292.0);
    // DateTimeBits gives the raw IEEE 754 bits. 1.5 is 0x3FF8000000000000, which appears
    // little-endian as 00 00 00 00 00 00 f8 3f in the login answer and chat rows.
    EXPECT_EQ(DateTimeBits(1.5), 0x3FF8000000000000u);
}
