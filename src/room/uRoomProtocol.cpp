#include "room/uRoomProtocol.h"

#include "common/uByteStream.h"
#include "common/uGbk.h"
#include "room/uRoomBits.h"
#include "room/uRoomWire.h"

#include <algorithm>
#include <bit>

using namespace room_wire;

// ---- Length table ----

const TRoomCmdInfo* FindRoomCmd(uint32_t id) {
    const auto it = std::lower_bound(kRoomCommands.begin(), kRoomCommands.end(), id,
                                     [](const TRoomCmdInfo& e, uint32_t v) { return e.id < v; });
    if (it == kRoomCommands.end() || it->id != id) {
        return nullptr;
    }
    return &*it;
}

std::string_view RoomCmdName(uint32_t id) {
    const TRoomCmdInfo* info = FindRoomCmd(id);
    return info ? info->name : std::string_view("ROOM_CMD_?");
}

bool RoomLengthFits(const TRoomLenRule& rule, std::span<const uint8_t> msg) {
    const size_t size = msg.size();
    switch (rule.kind) {
        case TRoomLen::None:
            return false;
        case TRoomLen::Exact:
            return size == rule.len;
        case TRoomLen::AtLeast:
            return size >= rule.len;
        case TRoomLen::Counted: {
            // The head holds the count, so it is checked first.
            if (size < rule.len || rule.countAt + size_t{rule.countBytes} > rule.len) {
                return false;
            }
            const uint8_t* p = msg.data() + rule.countAt;
            uint64_t count = 0;
            switch (rule.countBytes) {
                case 1:
                    count = p[0];
                    break;
                case 2:
                    count = GetU16(p);
                    break;
                case 4:
                    count = GetU32(p);
                    break;
                default:
                    return false;
            }
            // 64-bit product of a count below 2^32 and a unit below 2^16: no overflow.
            return static_cast<uint64_t>(size - rule.len) == count * rule.unit;
        }
    }
    return false;
}

const TRoomCmdInfo* CheckRoomMessage(std::span<const uint8_t> msg) {
    if (msg.size() < 4) {
        return nullptr;
    }
    const TRoomCmdInfo* info = FindRoomCmd(GetU32(msg.data()));
    if (!info || !RoomLengthFits(info->in, msg)) {
        return nullptr;
    }
    return info;
}

namespace room_wire {

bool Fits(uint32_t id, TDir dir, std::span<const uint8_t> in) {
    if (in.size() < 4 || GetU32(in.data()) != id) {
        return false;
    }
    const TRoomCmdInfo* info = FindRoomCmd(id);
    return info && RoomLengthFits(dir == TDir::In ? info->in : info->out, in);
}

void WriteHead(TByteWriter& w, const TRoomHead& head) {
    w.U32(head.ticket);
    w.U32(head.userId);
    w.U32(head.loginKey);
}

TRoomHead ReadHead(TByteReader& r) {
    TRoomHead h;
    h.ticket = r.U32();
    h.userId = r.U32();
    h.loginKey = r.U32();
    return h;
}

void WriteText(TByteWriter& w, std::string_view utf8) {
    const std::string gbk = Utf8ToGbk(utf8);
    w.U32(static_cast<uint32_t>(gbk.size()));
    w.Bytes(gbk);
}

std::string ReadText(TByteReader& r, uint32_t length) {
    return GbkToUtf8(r.String(length));
}

} // namespace room_wire

// ---- Framing ----

TRoomRandom::TRoomRandom()
    : m_engine(std::random_device{}()) {
}

uint32_t TRoomRandom::Next(uint32_t lo, uint32_t hi) {
    if (hi < lo) {
        std::swap(lo, hi);
    }
    return std::uniform_int_distribution<uint32_t>(lo, hi)(m_engine);
}

uint32_t DrawRoomPrefix(IRoomRandom& random) {
    // Clamped as well, so a faulty source cannot make the message layer drop the datagram.
    return std::min(random.Next(0, kRoomPrefixMax), kRoomPrefixMax);
}

std::vector<uint8_t> FrameRoomPacket(uint32_t prefix, std::span<const uint8_t> payload) {
    TByteWriter w;
    w.U32(prefix);
    w.Bytes(payload);
    return w.Take();
}

// ---- Records ----

namespace {

// clang-format off
constexpr std::array<std::string_view, 22> kUserGroupNames = {
    "游客", "系统管理员", "巡管", "室主", "副室主", "代理", "普通注册用户", "一级主持",
    "二级主持", "三级主持", "MC主持", "四星主持", "五星主持", "超级主持", "VIP1", "VIP2",
    "VIP3", "VIP4", "大亨", "超级大亨", "财主", "超管",
};
// clang-format on

template <size_t N> void WriteArray(TByteWriter& w, const std::array<uint8_t, N>& a) {
    w.Bytes(std::span<const uint8_t>(a));
}

template <size_t N> void ReadArray(TByteReader& r, std::array<uint8_t, N>& a) {
    const auto b = r.Bytes(N);
    if (b.size() == N) {
        std::copy(b.begin(), b.end(), a.begin());
    }
}

std::string TrimBlanks(std::string_view s) {
    const size_t first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const size_t last = s.find_last_not_of(" \t");
    return std::string(s.substr(first, last - first + 1));
}

} // namespace

std::string_view UserGroupName(uint8_t group) {
    return group < kUserGroupNames.size() ? kUserGroupNames[group] : std::string_view();
}

void WriteRoomInfo(TByteWriter& w, const TRoomInfo& info) {
    w.U32(info.roomId);
    w.U32(info.ownerId);
    w.U8(info.unused8);
    w.U8(info.publicMicCount);
    w.U16(info.maxUsers);
    w.I32(info.msPerPoint);
    w.I32(info.ownerSharePercent);
    w.U8(info.advSwitches);
    w.U8(info.unused21);
    w.U8(info.districtId);
    WriteArray(w, info.unused23);
    w.GbkField(info.name, 30);
    w.GbkField(info.description, 100);
    w.I32(info.minLevel);
    w.I32(info.minPoints);
    w.GbkField(info.frontPicture, 100);
    w.U32(info.videoBufferDelay);
    w.U8(info.bitRateIndex);
    w.U8(info.videoSizeIndex);
    w.U8(info.frameRate);
    w.GbkField(info.password, 32);
    w.U32(info.kickBarMs);
    w.U32(info.grabIntervalMs);
    w.U32(info.giftIntervalMs);
    w.U32(info.autoMicMs);
    w.U32(info.chatIntervalMs);
    WriteArray(w, info.switches);
    WriteArray(w, info.unused328);
    for (uint32_t id : info.blackList) {
        w.U32(id);
    }
}

TRoomInfo ReadRoomInfo(TByteReader& r) {
    TRoomInfo info;
    info.roomId = r.U32();
    info.ownerId = r.U32();
    info.unused8 = r.U8();
    info.publicMicCount = r.U8();
    info.maxUsers = r.U16();
    info.msPerPoint = r.I32();
    info.ownerSharePercent = r.I32();
    info.advSwitches = r.U8();
    info.unused21 = r.U8();
    info.districtId = r.U8();
    ReadArray(r, info.unused23);
    info.name = r.GbkField(30);
    info.description = r.GbkField(100);
    info.minLevel = r.I32();
    info.minPoints = r.I32();
    info.frontPicture = r.GbkField(100);
    info.videoBufferDelay = r.U32();
    info.bitRateIndex = r.U8();
    info.videoSizeIndex = r.U8();
    info.frameRate = r.U8();
    info.password = r.GbkField(32);
    info.kickBarMs = r.U32();
    info.grabIntervalMs = r.U32();
    info.giftIntervalMs = r.U32();
    info.autoMicMs = r.U32();
    info.chatIntervalMs = r.U32();
    ReadArray(r, info.switches);
    ReadArray(r, info.unused328);
    for (uint32_t& id : info.blackList) {
        id = r.U32();
    }
    return info;
}

void WriteStateBlock(TByteWriter& w, const TRoomStateBlock& block) {
    w.U8(block.micState);
    w.U8(block.roomRole);
    w.U32(block.newRights);
    w.U32(block.rightsMarker);
    WriteArray(w, block.flags);
}

TRoomStateBlock ReadStateBlock(TByteReader& r) {
    TRoomStateBlock block;
    block.micState = r.U8();
    block.roomRole = r.U8();
    block.newRights = r.U32();
    block.rightsMarker = r.U32();
    ReadArray(r, block.flags);
    return block;
}

void WriteUserEntry(TByteWriter& w, const TRoomUserEntry& e) {
    w.U32(e.userId);
    w.U8(e.group);
    w.GbkField(e.label, 30);
    w.U32(e.rights);
    w.Zeros(4);
    w.I32(e.rank);
    w.GbkField(e.nick, 40);
    w.GbkField(e.sex, 4);
    w.GbkField(e.age, 4);
    w.U8(e.locationHidden);
    w.Zeros(3);
    WriteI64(w, e.coins);
    w.Zeros(4);
    WriteI64(w, e.points);
    w.I32(e.face);
    w.U8(e.weekStar);
    w.Zeros(46);
    WriteStateBlock(w, e.state);
    w.U32(e.sealId);
    w.Zeros(4);
}

TRoomUserEntry ReadUserEntry(TByteReader& r) {
    TRoomUserEntry e;
    e.userId = r.U32();
    e.group = r.U8();
    e.label = r.GbkField(30);
    e.rights = r.U32();
    r.Skip(4);
    e.rank = r.I32();
    e.nick = r.GbkField(40);
    e.sex = r.GbkField(4);
    e.age = r.GbkField(4);
    e.locationHidden = r.U8();
    r.Skip(3);
    e.coins = ReadI64(r);
    r.Skip(4);
    e.points = ReadI64(r);
    e.face = r.I32();
    e.weekStar = r.U8();
    r.Skip(46);
    e.state = ReadStateBlock(r);
    e.sealId = r.U32();
    r.Skip(4);
    return e;
}

void WriteMicChannel(TByteWriter& w, const TRoomMicChannel& c) {
    w.U32(c.relayIp);
    w.U16(c.relayPort);
    w.U32(c.streamId);
    w.U32(c.key);
}

TRoomMicChannel ReadMicChannel(TByteReader& r) {
    TRoomMicChannel c;
    c.relayIp = r.U32();
    c.relayPort = r.U16();
    c.streamId = r.U32();
    c.key = r.U32();
    return c;
}

// ---- Login and keep-alive ----

TRoomLogin RoomLoginFromParam(const TLoginParam& param, uint32_t entryTicket) {
    TRoomLogin m;
    m.ticket = entryTicket;
    m.userId = static_cast<uint32_t>(param.userId);
    m.textA = param.textA;
    m.passwordDigest = param.passwordDigest;
    m.roomPassword = param.roomPassword;
    m.textB = param.textB;
    m.word = param.word;
    m.entryValue = param.entryValue;
    m.serverIp = param.serverIp;
    return m;
}

std::vector<uint8_t> BuildRoomLogin(const TRoomLogin& m) {
    TByteWriter w = Start(ROOM_CMD_LOGIN);
    w.U32(m.ticket);
    w.U32(m.userId);
    w.GbkField(m.textA, 40);
    w.GbkField(m.passwordDigest, 32);
    w.GbkField(m.roomPassword, 32);
    w.GbkField(m.textB, 4);
    w.U16(static_cast<uint16_t>(m.word));
    w.U32(m.localIp);
    w.I32(m.entryValue);
    w.GbkField(m.macText, 12);
    w.GbkField(TrimBlanks(m.machineId), 32);
    w.Zeros(10);
    std::array<uint8_t, 1> devices{};
    SetBit(devices, kLoginAudioPresent, m.audioPresent);
    SetBit(devices, kLoginVideoPresent, m.videoPresent);
    SetBit(devices, kLoginLinkFlag, m.linkFlag);
    w.U8(devices[0]);
    w.Zeros(9);
    w.U32(m.serverIp);
    return w.Take();
}

std::optional<TRoomLogin> ParseRoomLogin(std::span<const uint8_t> in) {
    if (!Fits(ROOM_CMD_LOGIN, TDir::Out, in)) {
        return std::nullopt;
    }
    TByteReader r(in);
    r.Skip(4);
    TRoomLogin m;
    m.ticket = r.U32();
    m.userId = r.U32();
    m.textA = r.GbkField(40);
    m.passwordDigest = r.GbkField(32);
    m.roomPassword = r.GbkField(32);
    m.textB = r.GbkField(4);
    m.word = static_cast<int16_t>(r.U16());
    m.localIp = r.U32();
    m.entryValue = r.I32();
    m.macText = r.GbkField(12);
    m.machineId = r.GbkField(32);
    r.Skip(10);
    const std::array<uint8_t, 1> devices{r.U8()};
    m.audioPresent = TestBit(devices, kLoginAudioPresent);
    m.videoPresent = TestBit(devices, kLoginVideoPresent);
    m.linkFlag = TestBit(devices, kLoginLinkFlag);
    r.Skip(9);
    m.serverIp = r.U32();
    return Done(r, std::move(m));
}

std::vector<uint8_t> BuildRoomLoginAns(const TRoomLoginAns& m) {
    TByteWriter w = Start(ROOM_CMD_LOGIN_ANS);
    w.U32(m.unused4);
    w.U32(m.userId);
    w.U32(m.loginKey);
    w.U8(m.result);
    w.U64(std::bit_cast<uint64_t>(m.previousLoginTime));
    w.U32(m.previousLoginIp);
    w.U32(m.ticket);
    w.U32(m.unused33);
    WriteRoomInfo(w, m.info);
    WriteUserEntry(w, m.own);
    for (const TRoomMicChannel& c : m.publicSlots) {
        WriteMicChannel(w, c);
    }
    WriteMicChannel(w, m.liveMic);
    return w.Take();
}

std::optional<TRoomLoginAns> ParseRoomLoginAns(std::span<const uint8_t> in) {
    if (!Fits(ROOM_CMD_LOGIN_ANS, TDir::In, in)) {
        return std::nullopt;
    }
    TByteReader r(in);
    r.Skip(4);
    TRoomLoginAns m;
    m.unused4 = r.U32();
    m.userId = r.U32();
    m.loginKey = r.U32();
    m.result = r.U8();
    m.previousLoginTime = std::bit_cast<double>(r.U64());
    m.previousLoginIp = r.U32();
    m.ticket = r.U32();
    m.unused33 = r.U32();
    m.info = ReadRoomInfo(r);
    m.own = ReadUserEntry(r);
    for (TRoomMicChannel& c : m.publicSlots) {
        c = ReadMicChannel(r);
    }
    m.liveMic = ReadMicChannel(r);
    return Done(r, std::move(m));
}

std::span<const TRoomMicChannel> UsedPublicSlots(const TRoomLoginAns& m) {
    const size_t count = std::min<size_t>(m.info.publicMicCount, m.publicSlots.size());
    return std::span<const TRoomMicChannel>(m.publicSlots.data(), count);
}

namespace {

std::vector<uint8_t> BuildHead16(uint32_t id, const TRoomHead& head) {
    TByteWriter w = Start(id);
    WriteHead(w, head);
    return w.Take();
}

std::optional<TRoomHead> ParseHead16(uint32_t id, std::span<const uint8_t> in) {
    if (!Fits(id, TDir::Out, in)) {
        return std::nullopt;
    }
    TByteReader r(in);
    r.Skip(4);
    TRoomHead h = ReadHead(r);
    return Done(r, std::move(h));
}

std::vector<uint8_t> BuildH8(uint32_t id, const TRoomH8& m) {
    TByteWriter w = Start(id);
    w.U32(m.ticket);
    return w.Take();
}

std::optional<TRoomH8> ParseH8(uint32_t id, std::span<const uint8_t> in) {
    if (!Fits(id, TDir::Out, in)) {
        return std::nullopt;
    }
    TByteReader r(in);
    r.Skip(4);
    TRoomH8 m;
    m.ticket = r.U32();
    return Done(r, std::move(m));
}

} // namespace

std::vector<uint8_t> BuildRoomLogout(const TRoomLogout& m) {
    return BuildHead16(ROOM_CMD_LOGOUT, m);
}
std::optional<TRoomLogout> ParseRoomLogout(std::span<const uint8_t> in) {
    return ParseHead16(ROOM_CMD_LOGOUT, in);
}
std::vector<uint8_t> BuildRoomKeepAlive(const TRoomKeepAlive& m) {
    return BuildHead16(ROOM_CMD_KEEP_ALIVE, m);
}
std::optional<TRoomKeepAlive> ParseRoomKeepAlive(std::span<const uint8_t> in) {
    return ParseHead16(ROOM_CMD_KEEP_ALIVE, in);
}

std::vector<uint8_t> BuildRoomKeepAliveAns(const TRoomKeepAliveAns& m) {
    TByteWriter w = Start(ROOM_CMD_KEEP_ALIVE_ANS);
    w.Zeros(4);
    w.U32(m.userId);
    w.Zeros(4);
    return w.Take();
}

std::optional<TRoomKeepAliveAns> ParseRoomKeepAliveAns(std::span<const uint8_t> in) {
    if (!Fits(ROOM_CMD_KEEP_ALIVE_ANS, TDir::In, in)) {
        return std::nullopt;
    }
    TByteReader r(in);
    r.Skip(8);
    TRoomKeepAliveAns m;
    m.userId = r.U32();
    return Done(r, std::move(m));
}

std::vector<uint8_t> BuildRoomSecondServer(const TRoomSecondServer& m) {
    TByteWriter w = Start(ROOM_CMD_SECOND_SERVER);
    w.Zeros(4);
    w.U32(m.port);
    return w.Take();
}

std::optional<TRoomSecondServer> ParseRoomSecondServer(std::span<const uint8_t> in) {
    if (!Fits(ROOM_CMD_SECOND_SERVER, TDir::In, in)) {
        return std::nullopt;
    }
    TByteReader r(in);
    r.Skip(8);
    TRoomSecondServer m;
    m.port = r.U16();
    return Done(r, std::move(m));
}

// ---- H8 requests ----

std::vector<uint8_t> BuildRoomGetUsers(const TRoomGetUsers& m) {
    return BuildH8(ROOM_CMD_GET_USERS, m);
}
std::optional<TRoomGetUsers> ParseRoomGetUsers(std::span<const uint8_t> in) {
    return ParseH8(ROOM_CMD_GET_USERS, in);
}
std::vector<uint8_t> BuildRoomGetMicOrder(const TRoomGetMicOrder& m) {
    return BuildH8(ROOM_CMD_GET_MIC_ORDER, m);
}
std::optional<TRoomGetMicOrder> ParseRoomGetMicOrder(std::span<const uint8_t> in) {
    return ParseH8(ROOM_CMD_GET_MIC_ORDER, in);
}
std::vector<uint8_t> BuildRoomGetGiftBanner(const TRoomGetGiftBanner& m) {
    return BuildH8(ROOM_CMD_GET_GIFT_BANNER, m);
}
std::optional<TRoomGetGiftBanner> ParseRoomGetGiftBanner(std::span<const uint8_t> in) {
    return ParseH8(ROOM_CMD_GET_GIFT_BANNER, in);
}
std::vector<uint8_t> BuildRoomGetAnnouncement(const TRoomGetAnnouncement& m) {
    return BuildH8(ROOM_CMD_GET_ANNOUNCEMENT, m);
}
std::optional<TRoomGetAnnouncement> ParseRoomGetAnnouncement(std::span<const uint8_t> in) {
    return ParseH8(ROOM_CMD_GET_ANNOUNCEMENT, in);
}

// ---- Users ----

std::vector<uint8_t> BuildRoomUsersIn(const TRoomUsersIn& m) {
    TByteWriter w = Start(ROOM_CMD_USERS_IN);
    w.Zeros(4);
    // The count field holds at most 65535 entries; more are not written.
    const size_t count = std::min<size_t>(m.users.size(), 0xFFFF);
    w.U16(static_cast<uint16_t>(count));
    for (size_t i = 0; i < count; ++i) {
        WriteUserEntry(w, m.users[i]);
    }
    return w.Take();
}

std::optional<TRoomUsersIn> ParseRoomUsersIn(std::span<const uint8_t> in) {
    if (!Fits(ROOM_CMD_USERS_IN, TDir::In, in)) {
        return std::nullopt;
    }
    TByteReader r(in);
    r.Skip(8);
    const uint16_t count = r.U16();
    TRoomUsersIn m;
    m.users.reserve(count); // the length rule has checked 10 + 202 x count
    for (uint16_t i = 0; i < count && r.Ok(); ++i) {
        m.users.push_back(ReadUserEntry(r));
    }
    return Done(r, std::move(m));
}

std::vector<uint8_t> BuildRoomUserOut(const TRoomUserOut& m) {
    TByteWriter w = Start(ROOM_CMD_USER_OUT);
    w.Zeros(4);
    w.U32(m.userId);
    w.Zeros(1);
    return w.Take();
}

std::optional<TRoomUserOut> ParseRoomUserOut(std::span<const uint8_t> in) {
    if (!Fits(ROOM_CMD_USER_OUT, TDir::In, in)) {
        return std::nullopt;
    }
    TByteReader r(in);
    r.Skip(8);
    TRoomUserOut m;
    m.userId = r.U32();
    return Done(r, std::move(m));
}

std::vector<uint8_t> BuildRoomUserState(const TRoomUserState& m) {
    TByteWriter w = Start(ROOM_CMD_USER_STATE);
    w.Zeros(4);
    w.U32(m.userId);
    WriteStateBlock(w, m.state);
    return w.Take();
}

std::optional<TRoomUserState> ParseRoomUserState(std::span<const uint8_t> in) {
    if (!Fits(ROOM_CMD_USER_STATE, TDir::In, in)) {
        return std::nullopt;
    }
    TByteReader r(in);
    r.Skip(8);
    TRoomUserState m;
    m.userId = r.U32();
    m.state = ReadStateBlock(r);
    return Done(r, std::move(m));
}

std::vector<uint8_t> BuildRoomSealChange(const TRoomSealChange& m) {
    TByteWriter w = Start(ROOM_CMD_SEAL_CHANGE);
    w.Zeros(4);
    w.U32(m.userId);
    w.U32(m.sealId);
    return w.Take();
}

std::optional<TRoomSealChange> ParseRoomSealChange(std::span<const uint8_t> in) {
    if (!Fits(ROOM_CMD_SEAL_CHANGE, TDir::In, in)) {
        return std::nullopt;
    }
    TByteReader r(in);
    r.Skip(8);
    TRoomSealChange m;
    m.userId = r.U32();
    m.sealId = r.U32();
    return Done(r, std::move(m));
}

std::vector<uint8_t> BuildRoomEnterNotice(const TRoomEnterNotice& m) {
    TByteWriter w = Start(ROOM_CMD_ENTER_NOTICE);
    w.Zeros(4);
    w.U32(m.levelPicture);
    w.GbkField(m.label, 30);
    w.U32(m.userId);
    w.Zeros(4);
    w.GbkField(m.nick, 40);
    w.U32(m.roomId);
    w.GbkField(m.roomName, 34);
    return w.Take();
}

std::optional<TRoomEnterNotice> ParseRoomEnterNotice(std::span<const uint8_t> in) {
    if (!Fits(ROOM_CMD_ENTER_NOTICE, TDir::In, in)) {
        return std::nullopt;
    }
    TByteReader r(in);
    r.Skip(8);
    TRoomEnterNotice m;
    m.levelPicture = r.U32();
    m.label = r.GbkField(30);
    m.userId = r.U32();
    r.Skip(4);
    m.nick = r.GbkField(40);
    m.roomId = r.U32();
    m.roomName = r.GbkField(34);
    return Done(r, std::move(m));
}

std::vector<uint8_t> BuildRoomAccount(const TRoomAccount& m) {
    TByteWriter w = Start(ROOM_CMD_ACCOUNT);
    w.Zeros(4);
    w.U32(m.userId);
    WriteI64(w, m.coins);
    WriteI64(w, m.points);
    return w.Take();
}

std::optional<TRoomAccount> ParseRoomAccount(std::span<const uint8_t> in) {
    if (!Fits(ROOM_CMD_ACCOUNT, TDir::In, in)) {
        return std::nullopt;
    }
    TByteReader r(in);
    r.Skip(8);
    TRoomAccount m;
    m.userId = r.U32();
    m.coins = ReadI64(r);
    m.points = ReadI64(r);
    return Done(r, std::move(m));
}

std::vector<uint8_t> BuildRoomChangeUserInfo(const TRoomChangeUserInfo& m) {
    TByteWriter w = Start(ROOM_CMD_CHANGE_USER_INFO);
    WriteHead(w, m.head);
    w.GbkField(m.currentDigest, 32);
    w.GbkField(m.newDigest, 32);
    w.GbkField(m.nick, 40);
    w.GbkField(m.sex, 4);
    w.GbkField(m.age, 4);
    w.U8(m.locationVisible);
    w.U8(m.hidden);
    return w.Take();
}

std::optional<TRoomChangeUserInfo> ParseRoomChangeUserInfo(std::span<const uint8_t> in) {
    if (!Fits(ROOM_CMD_CHANGE_USER_INFO, TDir::Out, in)) {
        return std::nullopt;
    }
    TByteReader r(in);
    r.Skip(4);
    TRoomChangeUserInfo m;
    m.head = ReadHead(r);
    m.currentDigest = r.GbkField(32);
    m.newDigest = r.GbkField(32);
    m.nick = r.GbkField(40);
    m.sex = r.GbkField(4);
    m.age = r.GbkField(4);
    m.locationVisible = r.U8();
    m.hidden = r.U8();
    return Done(r, std::move(m));
}

std::vector<uint8_t> BuildRoomChangeUserInfoAns(const TRoomChangeUserInfoAns& m) {
    TByteWriter w = Start(ROOM_CMD_CHANGE_USER_INFO_ANS);
    w.Zeros(8);
    w.U8(m.result);
    return w.Take();
}

std::optional<TRoomChangeUserInfoAns> ParseRoomChangeUserInfoAns(std::span<const uint8_t> in) {
    if (!Fits(ROOM_CMD_CHANGE_USER_INFO_ANS, TDir::In, in)) {
        return std::nullopt;
    }
    TByteReader r(in);
    r.Skip(12);
    TRoomChangeUserInfoAns m;
    m.result = r.U8();
    return Done(r, std::move(m));
}

std::vector<uint8_t> BuildRoomRightsUpdate(const TRoomRightsUpdate& m) {
    TByteWriter w = Start(ROOM_CMD_RIGHTS_UPDATE);
    w.U32(m.loses25);
    w.U32(m.loses26);
    w.U32(m.gains25);
    w.U32(m.gains26);
    return w.Take();
}

std::optional<TRoomRightsUpdate> ParseRoomRightsUpdate(std::span<const uint8_t> in) {
    if (!Fits(ROOM_CMD_RIGHTS_UPDATE, TDir::In, in)) {
        return std::nullopt;
    }
    TByteReader r(in);
    r.Skip(4);
    TRoomRightsUpdate m;
    m.loses25 = r.U32();
    m.loses26 = r.U32();
    m.gains25 = r.U32();
    m.gains26 = r.U32();
    return Done(r, std::move(m));
}

// ---- Room state ----

std::vector<uint8_t> BuildRoomSetRoomInfo(const TRoomSetRoomInfo& m) {
    TByteWriter w = Start(ROOM_CMD_SET_ROOM_INFO);
    WriteHead(w, m.head);
    WriteRoomInfo(w, m.info);
    return w.Take();
}

std::optional<TRoomSetRoomInfo> ParseRoomSetRoomInfo(std::span<const uint8_t> in) {
    if (!Fits(ROOM_CMD_SET_ROOM_INFO, TDir::Out, in)) {
        return std::nullopt;
    }
    TByteReader r(in);
    r.Skip(4);
    TRoomSetRoomInfo m;
    m.head = ReadHead(r);
    m.info = ReadRoomInfo(r);
    return Done(r, std::move(m));
}

std::vector<uint8_t> BuildRoomSetRoomInfoAns(const TRoomSetRoomInfoAns& m) {
    TByteWriter w = Start(ROOM_CMD_SET_ROOM_INFO_ANS);
    w.Zeros(4);
    w.U8(m.result);
    return w.Take();
}

std::optional<TRoomSetRoomInfoAns> ParseRoomSetRoomInfoAns(std::span<const uint8_t> in) {
    if (!Fits(ROOM_CMD_SET_ROOM_INFO_ANS, TDir::In, in)) {
        return std::nullopt;
    }
    TByteReader r(in);
    r.Skip(8);
    TRoomSetRoomInfoAns m;
    m.result = r.U8();
    return Done(r, std::move(m));
}

std::vector<uint8_t> BuildRoomRoomInfo(const TRoomRoomInfo& m) {
    TByteWriter w = Start(ROOM_CMD_ROOM_INFO);
    w.Zeros(4);
    w.U32(m.changerId);
    WriteRoomInfo(w, m.info);
    return w.Take();
}

std::optional<TRoomRoomInfo> ParseRoomRoomInfo(std::span<const uint8_t> in) {
    if (!Fits(ROOM_CMD_ROOM_INFO, TDir::In, in)) {
        return std::nullopt;
    }
    TByteReader r(in);
    r.Skip(8);
    TRoomRoomInfo m;
    m.changerId = r.U32();
    m.info = ReadRoomInfo(r);
    return Done(r, std::move(m));
}

std::vector<uint8_t> BuildRoomPermissionTable(const TRoomPermissionTable& m) {
    TByteWriter w = Start(ROOM_CMD_PERMISSION_TABLE);
    w.Zeros(4);
    // The length field is 16 bits; a longer text is cut.
    const size_t len = std::min<size_t>(m.text.size(), 0xFFFF);
    w.U16(static_cast<uint16_t>(len));
    w.Bytes(std::string_view(m.text).substr(0, len));
    return w.Take();
}

std::optional<TRoomPermissionTable> ParseRoomPermissionTable(std::span<const uint8_t> in) {
    if (!Fits(ROOM_CMD_PERMISSION_TABLE, TDir::In, in)) {
        return std::nullopt;
    }
    TByteReader r(in);
    r.Skip(8);
    const uint16_t len = r.U16();
    TRoomPermissionTable m;
    m.text = r.String(len);
    return Done(r, std::move(m));
}

namespace {

// ROOM_CMD_GIFT_BANNER and ROOM_CMD_ANNOUNCEMENT: 4 uint32 length; 8 the text.
std::vector<uint8_t> BuildText4(uint32_t id, std::string_view text) {
    TByteWriter w = Start(id);
    WriteText(w, text);
    return w.Take();
}

std::optional<std::string> ParseText4(uint32_t id, std::span<const uint8_t> in) {
    if (!Fits(id, TDir::In, in)) {
        return std::nullopt;
    }
    TByteReader r(in);
    r.Skip(4);
    const uint32_t len = r.U32();
    std::string text = ReadText(r, len);
    return Done(r, std::move(text));
}

} // namespace

std::vector<uint8_t> BuildRoomGiftBanner(const TRoomGiftBanner& m) {
    return BuildText4(ROOM_CMD_GIFT_BANNER, m.text);
}

std::optional<TRoomGiftBanner> ParseRoomGiftBanner(std::span<const uint8_t> in) {
    auto text = ParseText4(ROOM_CMD_GIFT_BANNER, in);
    if (!text) {
        return std::nullopt;
    }
    return TRoomGiftBanner{std::move(*text)};
}

std::vector<uint8_t> BuildRoomAnnouncement(const TRoomAnnouncement& m) {
    return BuildText4(ROOM_CMD_ANNOUNCEMENT, m.text);
}

std::optional<TRoomAnnouncement> ParseRoomAnnouncement(std::span<const uint8_t> in) {
    auto text = ParseText4(ROOM_CMD_ANNOUNCEMENT, in);
    if (!text) {
        return std::nullopt;
    }
    return TRoomAnnouncement{std::move(*text)};
}

std::vector<uint8_t> BuildRoomSetSalutatory(const TRoomSetSalutatory& m) {
    TByteWriter w = Start(ROOM_CMD_SET_SALUTATORY);
    WriteHead(w, m.head);
    WriteText(w, m.text);
    return w.Take();
}

std::optional<TRoomSetSalutatory> ParseRoomSetSalutatory(std::span<const uint8_t> in) {
    if (!Fits(ROOM_CMD_SET_SALUTATORY, TDir::Out, in)) {
        return std::nullopt;
    }
    TByteReader r(in);
    r.Skip(4);
    TRoomSetSalutatory m;
    m.head = ReadHead(r);
    const uint32_t len = r.U32();
    m.text = ReadText(r, len);
    return Done(r, std::move(m));
}

// ---- User location ----

std::vector<uint8_t> BuildRoomGetUserIp(const TRoomGetUserIp& m) {
    TByteWriter w = Start(ROOM_CMD_GET_USER_IP);
    WriteHead(w, m.head);
    w.U32(m.userId);
    return w.Take();
}

std::optional<TRoomGetUserIp> ParseRoomGetUserIp(std::span<const uint8_t> in) {
    if (!Fits(ROOM_CMD_GET_USER_IP, TDir::Out, in)) {
        return std::nullopt;
    }
    TByteReader r(in);
    r.Skip(4);
    TRoomGetUserIp m;
    m.head = ReadHead(r);
    m.userId = r.U32();
    return Done(r, std::move(m));
}

std::vector<uint8_t> BuildRoomUserIp(const TRoomUserIp& m) {
    TByteWriter w = Start(ROOM_CMD_USER_IP);
    w.Zeros(4);
    w.U32(m.valueA);
    w.U32(m.ip);
    return w.Take();
}

std::optional<TRoomUserIp> ParseRoomUserIp(std::span<const uint8_t> in) {
    if (!Fits(ROOM_CMD_USER_IP, TDir::In, in)) {
        return std::nullopt;
    }
    TByteReader r(in);
    r.Skip(8);
    TRoomUserIp m;
    m.valueA = r.U32();
    m.ip = r.U32();
    return Done(r, std::move(m));
}

std::vector<uint8_t> BuildRoomHallLocate(const TRoomHallLocate& m) {
    TByteWriter w = Start(ROOM_CMD_HALL_LOCATE);
    w.U32(m.ticket);
    w.U32(m.valueA);
    w.U32(m.ip);
    return w.Take();
}

std::optional<TRoomHallLocate> ParseRoomHallLocate(std::span<const uint8_t> in) {
    if (!Fits(ROOM_CMD_HALL_LOCATE, TDir::Out, in)) {
        return std::nullopt;
    }
    TByteReader r(in);
    r.Skip(4);
    TRoomHallLocate m;
    m.ticket = r.U32();
    m.valueA = r.U32();
    m.ip = r.U32();
    return Done(r, std::move(m));
}

std::vector<uint8_t> BuildRoomHallLocateAns(const TRoomHallLocateAns& m) {
    TByteWriter w = Start(ROOM_CMD_HALL_LOCATE_ANS);
    w.Zeros(4);
    w.U32(m.userId);
    w.GbkField(m.location, 80);
    return w.Take();
}

std::optional<TRoomHallLocateAns> ParseRoomHallLocateAns(std::span<const uint8_t> in) {
    if (!Fits(ROOM_CMD_HALL_LOCATE_ANS, TDir::In, in)) {
        return std::nullopt;
    }
    TByteReader r(in);
    r.Skip(8);
    TRoomHallLocateAns m;
    m.userId = r.U32();
    m.location = r.GbkField(80);
    return Done(r, std::move(m));
}
