#include "room/uRoomMessages.h"

#include "common/uByteStream.h"
#include "common/uGbk.h"
#include "room/uRoomWire.h"

#include <algorithm>

using namespace room_wire;

namespace {

// A parser's reader, placed after the command id, once the id and length rule held.
std::optional<TByteReader> Open(uint32_t id, TDir dir, std::span<const uint8_t> in) {
    if (!Fits(id, dir, in)) {
        return std::nullopt;
    }
    TByteReader r(in);
    r.Skip(4);
    return r;
}

std::vector<uint8_t> BuildHead16(uint32_t id, const TRoomHead& head) {
    TByteWriter w = Start(id);
    WriteHead(w, head);
    return w.Take();
}

std::optional<TRoomHead> ParseHead16(uint32_t id, std::span<const uint8_t> in) {
    auto r = Open(id, TDir::Out, in);
    if (!r) {
        return std::nullopt;
    }
    TRoomHead h = ReadHead(*r);
    return Done(*r, std::move(h));
}

// The GBK bytes of `utf8` cut to at most `maxBytes`, back as UTF-8.
std::string CutGbk(std::string_view utf8, size_t maxBytes) {
    const std::string gbk = Utf8ToGbk(utf8);
    return GbkToUtf8(std::string_view(gbk).substr(0, GbkCutLength(gbk, maxBytes)));
}

} // namespace

// ---- Chat and loudspeaker ----

std::vector<uint8_t> BuildRoomChat(const TRoomChat& m) {
    const bool announcement = m.kind == kChatAnnouncement;
    TByteWriter w = Start(ROOM_CMD_CHAT);
    w.U32(m.ticket);
    w.U8(m.kind);
    w.U8(m.fontSize);
    w.U32(m.colour);
    w.U8(m.style);
    w.U32(m.senderId);
    w.U32(m.loginKey);
    w.U32(announcement ? 0 : m.target);
    w.U8(announcement ? 1 : m.publicFlag);
    w.U8(m.extra);
    WriteText(w, m.text);
    return w.Take();
}

std::optional<TRoomChat> ParseRoomChat(std::span<const uint8_t> in) {
    auto r = Open(ROOM_CMD_CHAT, TDir::In, in);
    if (!r) {
        return std::nullopt;
    }
    TRoomChat m;
    m.ticket = r->U32();
    m.kind = r->U8();
    m.fontSize = r->U8();
    m.colour = r->U32();
    m.style = r->U8();
    m.senderId = r->U32();
    m.loginKey = r->U32();
    m.target = r->U32();
    m.publicFlag = r->U8();
    m.extra = r->U8();
    const uint32_t len = r->U32();
    // A length beyond the bytes present drops the line (the reader fails), never reads past.
    m.text = ReadText(*r, len);
    return Done(*r, std::move(m));
}

std::string ComposeChatText(uint8_t kind, std::string_view fontName, std::string_view nick,
                            std::string_view message) {
    if (kind != kChatLine && kind != kChatSpeaker) {
        return std::string(message);
    }
    std::string font(fontName);
    font += '|';
    std::string out;
    if (kind == kChatSpeaker) {
        std::string who(nick);
        who += '*';
        out = CutGbk(who, 41);
    }
    out += CutGbk(font, 31);
    out += message;
    return out;
}

std::vector<uint8_t> BuildRoomSpeakerAns(const TRoomSpeakerAns& m) {
    TByteWriter w = Start(ROOM_CMD_SPEAKER_ANS);
    w.Zeros(8);
    w.U8(m.result);
    WriteI64(w, m.coins);
    return w.Take();
}

std::optional<TRoomSpeakerAns> ParseRoomSpeakerAns(std::span<const uint8_t> in) {
    auto r = Open(ROOM_CMD_SPEAKER_ANS, TDir::In, in);
    if (!r) {
        return std::nullopt;
    }
    r->Skip(8);
    TRoomSpeakerAns m;
    m.result = r->U8();
    m.coins = ReadI64(*r);
    return Done(*r, std::move(m));
}

// ---- Mics ----

std::vector<uint8_t> BuildRoomGrabMic(const TRoomGrabMic& m) {
    TByteWriter w = Start(ROOM_CMD_GRAB_MIC);
    WriteHead(w, m.head);
    w.U8(m.kind);
    return w.Take();
}

std::optional<TRoomGrabMic> ParseRoomGrabMic(std::span<const uint8_t> in) {
    auto r = Open(ROOM_CMD_GRAB_MIC, TDir::Out, in);
    if (!r) {
        return std::nullopt;
    }
    TRoomGrabMic m;
    m.head = ReadHead(*r);
    m.kind = r->U8();
    return Done(*r, std::move(m));
}

std::vector<uint8_t> BuildRoomGrabMicAns(const TRoomGrabMicAns& m) {
    TByteWriter w = Start(ROOM_CMD_GRAB_MIC_ANS);
    w.Zeros(5);
    w.U8(m.report);
    w.Zeros(7);
    return w.Take();
}

std::optional<TRoomGrabMicAns> ParseRoomGrabMicAns(std::span<const uint8_t> in) {
    auto r = Open(ROOM_CMD_GRAB_MIC_ANS, TDir::In, in);
    if (!r) {
        return std::nullopt;
    }
    r->Skip(5);
    TRoomGrabMicAns m;
    m.report = r->U8();
    return Done(*r, std::move(m));
}

std::vector<uint8_t> BuildRoomReleaseMic(const TRoomReleaseMic& m) {
    return BuildHead16(ROOM_CMD_RELEASE_MIC, m);
}
std::optional<TRoomReleaseMic> ParseRoomReleaseMic(std::span<const uint8_t> in) {
    return ParseHead16(ROOM_CMD_RELEASE_MIC, in);
}

std::vector<uint8_t> BuildRoomMicState(const TRoomMicState& m) {
    TByteWriter w = Start(ROOM_CMD_MIC_STATE);
    w.Zeros(4);
    w.U32(m.roomValue);
    w.U32(m.relayIp);
    w.U16(m.relayPort);
    w.U16(m.streamId);
    w.Zeros(4);
    w.U8(m.on);
    w.U32(m.key);
    w.U8(m.slotIndex);
    return w.Take();
}

std::optional<TRoomMicState> ParseRoomMicState(std::span<const uint8_t> in) {
    auto r = Open(ROOM_CMD_MIC_STATE, TDir::In, in);
    if (!r) {
        return std::nullopt;
    }
    r->Skip(4);
    TRoomMicState m;
    m.roomValue = r->U32();
    m.relayIp = r->U32();
    m.relayPort = r->U16();
    m.streamId = r->U16();
    r->Skip(4);
    m.on = r->U8();
    m.key = r->U32();
    m.slotIndex = r->U8();
    return Done(*r, std::move(m));
}

std::vector<uint8_t> BuildRoomMicOrder(const TRoomMicOrder& m) {
    TByteWriter w = Start(ROOM_CMD_MIC_ORDER);
    w.Zeros(4);
    const size_t count = std::min<size_t>(m.entries.size(), 0xFF);
    w.U8(static_cast<uint8_t>(count));
    WriteMicChannel(w, m.liveMic);
    w.U32(m.liveHolder);
    w.GbkField(m.liveHolderNick, 40);
    w.I32(m.livePanelValue);
    w.I32(m.liveHolderLevel);
    for (size_t i = 0; i < count; ++i) {
        w.U32(m.entries[i].userId);
        w.I32(m.entries[i].slotIndex);
    }
    return w.Take();
}

std::optional<TRoomMicOrder> ParseRoomMicOrder(std::span<const uint8_t> in) {
    auto r = Open(ROOM_CMD_MIC_ORDER, TDir::In, in);
    if (!r) {
        return std::nullopt;
    }
    r->Skip(4);
    const uint8_t count = r->U8();
    TRoomMicOrder m;
    m.liveMic = ReadMicChannel(*r);
    m.liveHolder = r->U32();
    m.liveHolderNick = r->GbkField(40);
    m.livePanelValue = r->I32();
    m.liveHolderLevel = r->I32();
    m.entries.reserve(count);
    for (uint8_t i = 0; i < count && r->Ok(); ++i) {
        TRoomMicOrderEntry e;
        e.userId = r->U32();
        e.slotIndex = r->I32();
        m.entries.push_back(e);
    }
    return Done(*r, std::move(m));
}

std::vector<uint8_t> BuildRoomRecvPrivateMicReq(const TRoomRecvPrivateMicReq& m) {
    TByteWriter w = Start(ROOM_CMD_RECV_PRIVATE_MIC);
    WriteHead(w, m.head);
    w.U32(m.owner);
    return w.Take();
}

std::optional<TRoomRecvPrivateMicReq> ParseRoomRecvPrivateMicReq(std::span<const uint8_t> in) {
    auto r = Open(ROOM_CMD_RECV_PRIVATE_MIC, TDir::Out, in);
    if (!r) {
        return std::nullopt;
    }
    TRoomRecvPrivateMicReq m;
    m.head = ReadHead(*r);
    m.owner = r->U32();
    return Done(*r, std::move(m));
}

std::vector<uint8_t> BuildRoomRecvPrivateMic(const TRoomRecvPrivateMic& m) {
    TByteWriter w = Start(ROOM_CMD_RECV_PRIVATE_MIC);
    w.Zeros(4);
    w.U32(m.asker);
    w.Zeros(4);
    w.U32(m.owner);
    return w.Take();
}

std::optional<TRoomRecvPrivateMic> ParseRoomRecvPrivateMic(std::span<const uint8_t> in) {
    auto r = Open(ROOM_CMD_RECV_PRIVATE_MIC, TDir::In, in);
    if (!r) {
        return std::nullopt;
    }
    r->Skip(4);
    TRoomRecvPrivateMic m;
    m.asker = r->U32();
    r->Skip(4);
    m.owner = r->U32();
    return Done(*r, std::move(m));
}

namespace {

// ROOM_CMD_PRIVATE_MIC_ANSWER and ROOM_CMD_VIDEO_CHAT_ANSWER as the client sends them.
std::vector<uint8_t> BuildAnswerReq(uint32_t id, const TRoomHead& head, uint32_t asker,
                                    uint8_t answer) {
    TByteWriter w = Start(id);
    WriteHead(w, head);
    w.U32(asker);
    w.U8(answer);
    w.Zeros(14);
    return w.Take();
}

std::vector<uint8_t> BuildMediaAnswer(uint32_t id, const TRoomMediaAnswer& m) {
    TByteWriter w = Start(id);
    w.Zeros(4);
    w.U32(m.from);
    w.Zeros(8);
    w.U8(m.answer);
    w.U32(m.relayIp);
    w.U16(m.relayPort);
    w.U32(m.streamId);
    w.U32(m.key);
    return w.Take();
}

std::optional<TRoomMediaAnswer> ParseMediaAnswer(uint32_t id, std::span<const uint8_t> in) {
    auto r = Open(id, TDir::In, in);
    if (!r) {
        return std::nullopt;
    }
    r->Skip(4);
    TRoomMediaAnswer m;
    m.from = r->U32();
    r->Skip(8);
    m.answer = r->U8();
    m.relayIp = r->U32();
    m.relayPort = r->U16();
    m.streamId = r->U32();
    m.key = r->U32();
    return Done(*r, std::move(m));
}

} // namespace

std::vector<uint8_t> BuildRoomPrivateMicAnswerReq(const TRoomPrivateMicAnswerReq& m) {
    return BuildAnswerReq(ROOM_CMD_PRIVATE_MIC_ANSWER, m.head, m.asker, m.allow);
}

std::optional<TRoomPrivateMicAnswerReq> ParseRoomPrivateMicAnswerReq(std::span<const uint8_t> in) {
    auto r = Open(ROOM_CMD_PRIVATE_MIC_ANSWER, TDir::Out, in);
    if (!r) {
        return std::nullopt;
    }
    TRoomPrivateMicAnswerReq m;
    m.head = ReadHead(*r);
    m.asker = r->U32();
    m.allow = r->U8();
    r->Skip(14);
    return Done(*r, std::move(m));
}

std::vector<uint8_t> BuildRoomPrivateMicAnswer(const TRoomPrivateMicAnswer& m) {
    return BuildMediaAnswer(ROOM_CMD_PRIVATE_MIC_ANSWER, m);
}
std::optional<TRoomPrivateMicAnswer> ParseRoomPrivateMicAnswer(std::span<const uint8_t> in) {
    return ParseMediaAnswer(ROOM_CMD_PRIVATE_MIC_ANSWER, in);
}

std::vector<uint8_t> BuildRoomDropPrivateMicReq(const TRoomDropPrivateMicReq& m) {
    TByteWriter w = Start(ROOM_CMD_DROP_PRIVATE_MIC);
    WriteHead(w, m.head);
    w.U32(m.other);
    w.U8(m.code);
    return w.Take();
}

std::optional<TRoomDropPrivateMicReq> ParseRoomDropPrivateMicReq(std::span<const uint8_t> in) {
    auto r = Open(ROOM_CMD_DROP_PRIVATE_MIC, TDir::Out, in);
    if (!r) {
        return std::nullopt;
    }
    TRoomDropPrivateMicReq m;
    m.head = ReadHead(*r);
    m.other = r->U32();
    m.code = r->U8();
    return Done(*r, std::move(m));
}

std::vector<uint8_t> BuildRoomDropPrivateMic(const TRoomDropPrivateMic& m) {
    TByteWriter w = Start(ROOM_CMD_DROP_PRIVATE_MIC);
    w.Zeros(4);
    w.U32(m.other);
    w.Zeros(4);
    w.U32(m.target);
    w.U8(m.code);
    return w.Take();
}

std::optional<TRoomDropPrivateMic> ParseRoomDropPrivateMic(std::span<const uint8_t> in) {
    auto r = Open(ROOM_CMD_DROP_PRIVATE_MIC, TDir::In, in);
    if (!r) {
        return std::nullopt;
    }
    r->Skip(4);
    TRoomDropPrivateMic m;
    m.other = r->U32();
    r->Skip(4);
    m.target = r->U32();
    m.code = r->U8();
    return Done(*r, std::move(m));
}

std::vector<uint8_t> BuildRoomVideoChatRequest(const TRoomVideoChatRequest& m) {
    TByteWriter w = Start(ROOM_CMD_VIDEO_CHAT_REQUEST);
    w.Zeros(4);
    w.U32(m.asker);
    w.Zeros(8);
    return w.Take();
}

std::optional<TRoomVideoChatRequest> ParseRoomVideoChatRequest(std::span<const uint8_t> in) {
    auto r = Open(ROOM_CMD_VIDEO_CHAT_REQUEST, TDir::In, in);
    if (!r) {
        return std::nullopt;
    }
    r->Skip(4);
    TRoomVideoChatRequest m;
    m.asker = r->U32();
    return Done(*r, std::move(m));
}

std::vector<uint8_t> BuildRoomVideoChatAnswerReq(const TRoomVideoChatAnswerReq& m) {
    return BuildAnswerReq(ROOM_CMD_VIDEO_CHAT_ANSWER, m.head, m.asker, m.answer);
}

std::optional<TRoomVideoChatAnswerReq> ParseRoomVideoChatAnswerReq(std::span<const uint8_t> in) {
    auto r = Open(ROOM_CMD_VIDEO_CHAT_ANSWER, TDir::Out, in);
    if (!r) {
        return std::nullopt;
    }
    TRoomVideoChatAnswerReq m;
    m.head = ReadHead(*r);
    m.asker = r->U32();
    m.answer = r->U8();
    r->Skip(14);
    return Done(*r, std::move(m));
}

std::vector<uint8_t> BuildRoomVideoChatAnswer(const TRoomVideoChatAnswer& m) {
    return BuildMediaAnswer(ROOM_CMD_VIDEO_CHAT_ANSWER, m);
}
std::optional<TRoomVideoChatAnswer> ParseRoomVideoChatAnswer(std::span<const uint8_t> in) {
    return ParseMediaAnswer(ROOM_CMD_VIDEO_CHAT_ANSWER, in);
}

// ---- Management ----

std::vector<uint8_t> BuildRoomManage(const TRoomManage& m) {
    TByteWriter w = Start(ROOM_CMD_MANAGE);
    w.U32(m.ticket);
    w.U8(m.sub);
    w.U32(m.actor);
    w.U32(m.loginKey);
    w.U32(m.target);
    w.I32(m.value);
    w.I32(0);
    return w.Take();
}

std::optional<TRoomManage> ParseRoomManage(std::span<const uint8_t> in) {
    auto r = Open(ROOM_CMD_MANAGE, TDir::Out, in);
    if (!r) {
        return std::nullopt;
    }
    TRoomManage m;
    m.ticket = r->U32();
    m.sub = r->U8();
    m.actor = r->U32();
    m.loginKey = r->U32();
    m.target = r->U32();
    m.value = r->I32();
    r->Skip(4);
    return Done(*r, std::move(m));
}

std::vector<uint8_t> BuildRoomManageNotice(const TRoomManageNotice& m) {
    TByteWriter w = Start(ROOM_CMD_MANAGE_NOTICE);
    w.Zeros(4);
    w.U8(m.sub);
    w.U32(m.actor);
    w.U32(m.target);
    w.I32(m.value);
    w.Zeros(5);
    return w.Take();
}

std::optional<TRoomManageNotice> ParseRoomManageNotice(std::span<const uint8_t> in) {
    auto r = Open(ROOM_CMD_MANAGE_NOTICE, TDir::In, in);
    if (!r) {
        return std::nullopt;
    }
    r->Skip(4);
    TRoomManageNotice m;
    m.sub = r->U8();
    m.actor = r->U32();
    m.target = r->U32();
    m.value = r->I32();
    return Done(*r, std::move(m));
}

std::vector<uint8_t> BuildRoomVolumeNotice(const TRoomVolumeNotice& m) {
    TByteWriter w = Start(ROOM_CMD_VOLUME_NOTICE);
    w.Zeros(4);
    w.U32(m.manager);
    w.U8(m.status);
    w.I32(m.change);
    w.Zeros(4);
    return w.Take();
}

std::optional<TRoomVolumeNotice> ParseRoomVolumeNotice(std::span<const uint8_t> in) {
    auto r = Open(ROOM_CMD_VOLUME_NOTICE, TDir::In, in);
    if (!r) {
        return std::nullopt;
    }
    r->Skip(4);
    TRoomVolumeNotice m;
    m.manager = r->U32();
    m.status = r->U8();
    m.change = r->I32();
    return Done(*r, std::move(m));
}

std::vector<uint8_t> BuildRoomSetUserFlags(const TRoomSetUserFlags& m) {
    TByteWriter w = Start(ROOM_CMD_SET_USER_FLAGS);
    WriteHead(w, m.head);
    w.U32(m.target);
    w.Bytes(std::span<const uint8_t>(m.flags));
    return w.Take();
}

std::optional<TRoomSetUserFlags> ParseRoomSetUserFlags(std::span<const uint8_t> in) {
    auto r = Open(ROOM_CMD_SET_USER_FLAGS, TDir::Out, in);
    if (!r) {
        return std::nullopt;
    }
    TRoomSetUserFlags m;
    m.head = ReadHead(*r);
    m.target = r->U32();
    const auto flags = r->Bytes(m.flags.size());
    std::copy(flags.begin(), flags.end(), m.flags.begin());
    return Done(*r, std::move(m));
}

namespace {

std::vector<uint8_t> BuildManagerChange(uint32_t id, const TRoomManagerChange& m) {
    TByteWriter w = Start(id);
    w.U32(m.ticket);
    w.U8(m.list);
    w.U32(m.ownId);
    w.U32(m.loginKey);
    w.U32(m.user);
    return w.Take();
}

std::optional<TRoomManagerChange> ParseManagerChange(uint32_t id, std::span<const uint8_t> in) {
    auto r = Open(id, TDir::Out, in);
    if (!r) {
        return std::nullopt;
    }
    TRoomManagerChange m;
    m.ticket = r->U32();
    m.list = r->U8();
    m.ownId = r->U32();
    m.loginKey = r->U32();
    m.user = r->U32();
    return Done(*r, std::move(m));
}

std::vector<uint8_t> BuildManagerChangeAns(uint32_t id, const TRoomManagerChangeAns& m) {
    TByteWriter w = Start(id);
    w.Zeros(4);
    w.U8(m.list);
    w.U32(m.user);
    return w.Take();
}

std::optional<TRoomManagerChangeAns> ParseManagerChangeAns(uint32_t id,
                                                           std::span<const uint8_t> in) {
    auto r = Open(id, TDir::In, in);
    if (!r) {
        return std::nullopt;
    }
    r->Skip(4);
    TRoomManagerChangeAns m;
    m.list = r->U8();
    m.user = r->U32();
    return Done(*r, std::move(m));
}

} // namespace

std::vector<uint8_t> BuildRoomAddManager(const TRoomAddManager& m) {
    return BuildManagerChange(ROOM_CMD_ADD_MANAGER, m);
}
std::optional<TRoomAddManager> ParseRoomAddManager(std::span<const uint8_t> in) {
    return ParseManagerChange(ROOM_CMD_ADD_MANAGER, in);
}
std::vector<uint8_t> BuildRoomRemoveManager(const TRoomRemoveManager& m) {
    return BuildManagerChange(ROOM_CMD_REMOVE_MANAGER, m);
}
std::optional<TRoomRemoveManager> ParseRoomRemoveManager(std::span<const uint8_t> in) {
    return ParseManagerChange(ROOM_CMD_REMOVE_MANAGER, in);
}
std::vector<uint8_t> BuildRoomAddManagerAns(const TRoomAddManagerAns& m) {
    return BuildManagerChangeAns(ROOM_CMD_ADD_MANAGER_ANS, m);
}
std::optional<TRoomAddManagerAns> ParseRoomAddManagerAns(std::span<const uint8_t> in) {
    return ParseManagerChangeAns(ROOM_CMD_ADD_MANAGER_ANS, in);
}
std::vector<uint8_t> BuildRoomRemoveManagerAns(const TRoomRemoveManagerAns& m) {
    return BuildManagerChangeAns(ROOM_CMD_REMOVE_MANAGER_ANS, m);
}
std::optional<TRoomRemoveManagerAns> ParseRoomRemoveManagerAns(std::span<const uint8_t> in) {
    return ParseManagerChangeAns(ROOM_CMD_REMOVE_MANAGER_ANS, in);
}

std::vector<uint8_t> BuildRoomGetManagers(const TRoomGetManagers& m) {
    TByteWriter w = Start(ROOM_CMD_GET_MANAGERS);
    w.U32(m.ticket);
    w.U8(m.list);
    w.U32(m.ownId);
    w.U32(m.loginKey);
    return w.Take();
}

std::optional<TRoomGetManagers> ParseRoomGetManagers(std::span<const uint8_t> in) {
    auto r = Open(ROOM_CMD_GET_MANAGERS, TDir::Out, in);
    if (!r) {
        return std::nullopt;
    }
    TRoomGetManagers m;
    m.ticket = r->U32();
    m.list = r->U8();
    m.ownId = r->U32();
    m.loginKey = r->U32();
    return Done(*r, std::move(m));
}

std::vector<uint8_t> BuildRoomManagers(const TRoomManagers& m) {
    TByteWriter w = Start(ROOM_CMD_MANAGERS);
    w.Zeros(4);
    w.U8(m.list);
    const size_t count = std::min<size_t>(m.entries.size(), 0xFF);
    w.U8(static_cast<uint8_t>(count));
    for (size_t i = 0; i < count; ++i) {
        w.U32(m.entries[i].userId);
        w.U8(0);
        w.GbkField(m.entries[i].nick, 40);
    }
    return w.Take();
}

std::optional<TRoomManagers> ParseRoomManagers(std::span<const uint8_t> in) {
    auto r = Open(ROOM_CMD_MANAGERS, TDir::In, in);
    if (!r) {
        return std::nullopt;
    }
    r->Skip(4);
    TRoomManagers m;
    m.list = r->U8();
    const uint8_t count = r->U8();
    m.entries.reserve(count);
    for (uint8_t i = 0; i < count && r->Ok(); ++i) {
        TRoomManagerEntry e;
        e.userId = r->U32();
        r->Skip(1);
        e.nick = r->GbkField(40);
        m.entries.push_back(std::move(e));
    }
    return Done(*r, std::move(m));
}

std::vector<uint8_t> BuildRoomGetPopularity(const TRoomGetPopularity& m) {
    return BuildHead16(ROOM_CMD_GET_POPULARITY, m);
}
std::optional<TRoomGetPopularity> ParseRoomGetPopularity(std::span<const uint8_t> in) {
    return ParseHead16(ROOM_CMD_GET_POPULARITY, in);
}

std::vector<uint8_t> BuildRoomPopularity(const TRoomPopularity& m) {
    TByteWriter w = Start(ROOM_CMD_POPULARITY);
    w.Zeros(4);
    const size_t count = std::min<size_t>(m.entries.size(), 0xFF);
    w.U8(static_cast<uint8_t>(count));
    for (size_t i = 0; i < count; ++i) {
        w.U32(m.entries[i].roomId);
        w.I32(m.entries[i].index);
    }
    return w.Take();
}

std::optional<TRoomPopularity> ParseRoomPopularity(std::span<const uint8_t> in) {
    auto r = Open(ROOM_CMD_POPULARITY, TDir::In, in);
    if (!r) {
        return std::nullopt;
    }
    r->Skip(4);
    const uint8_t count = r->U8();
    TRoomPopularity m;
    m.entries.reserve(count);
    for (uint8_t i = 0; i < count && r->Ok(); ++i) {
        TRoomPopularityEntry e;
        e.roomId = r->U32();
        e.index = r->I32();
        m.entries.push_back(e);
    }
    return Done(*r, std::move(m));
}

std::vector<uint8_t> BuildRoomLockRoom(const TRoomLockRoom& m) {
    TByteWriter w = Start(ROOM_CMD_LOCK_ROOM);
    WriteHead(w, m.head);
    w.U8(m.lock);
    return w.Take();
}

std::optional<TRoomLockRoom> ParseRoomLockRoom(std::span<const uint8_t> in) {
    auto r = Open(ROOM_CMD_LOCK_ROOM, TDir::Out, in);
    if (!r) {
        return std::nullopt;
    }
    TRoomLockRoom m;
    m.head = ReadHead(*r);
    m.lock = r->U8();
    return Done(*r, std::move(m));
}

std::vector<uint8_t> BuildRoomLockRoomAns(const TRoomLockRoomAns& m) {
    TByteWriter w = Start(ROOM_CMD_LOCK_ROOM_ANS);
    w.Zeros(8);
    w.U8(m.locked);
    return w.Take();
}

std::optional<TRoomLockRoomAns> ParseRoomLockRoomAns(std::span<const uint8_t> in) {
    auto r = Open(ROOM_CMD_LOCK_ROOM_ANS, TDir::In, in);
    if (!r) {
        return std::nullopt;
    }
    r->Skip(8);
    TRoomLockRoomAns m;
    m.locked = r->U8();
    return Done(*r, std::move(m));
}

std::vector<uint8_t> BuildRoomClearKicked(const TRoomClearKicked& m) {
    return BuildHead16(ROOM_CMD_CLEAR_KICKED, m);
}
std::optional<TRoomClearKicked> ParseRoomClearKicked(std::span<const uint8_t> in) {
    return ParseHead16(ROOM_CMD_CLEAR_KICKED, in);
}
std::vector<uint8_t> BuildRoomClearIpBans(const TRoomClearIpBans& m) {
    return BuildHead16(ROOM_CMD_CLEAR_IP_BANS, m);
}
std::optional<TRoomClearIpBans> ParseRoomClearIpBans(std::span<const uint8_t> in) {
    return ParseHead16(ROOM_CMD_CLEAR_IP_BANS, in);
}

// ---- Cheers and votes ----

std::vector<uint8_t> BuildRoomAcclaim(const TRoomAcclaim& m) {
    TByteWriter w = Start(ROOM_CMD_ACCLAIM);
    WriteHead(w, m.head);
    w.U32(m.target);
    return w.Take();
}

std::optional<TRoomAcclaim> ParseRoomAcclaim(std::span<const uint8_t> in) {
    auto r = Open(ROOM_CMD_ACCLAIM, TDir::Out, in);
    if (!r) {
        return std::nullopt;
    }
    TRoomAcclaim m;
    m.head = ReadHead(*r);
    m.target = r->U32();
    return Done(*r, std::move(m));
}

std::vector<uint8_t> BuildRoomAcclaimAns(const TRoomAcclaimAns& m) {
    TByteWriter w = Start(ROOM_CMD_ACCLAIM_ANS);
    w.Zeros(12);
    w.U8(m.result);
    WriteI64(w, m.coins);
    return w.Take();
}

std::optional<TRoomAcclaimAns> ParseRoomAcclaimAns(std::span<const uint8_t> in) {
    auto r = Open(ROOM_CMD_ACCLAIM_ANS, TDir::In, in);
    if (!r) {
        return std::nullopt;
    }
    r->Skip(12);
    TRoomAcclaimAns m;
    m.result = r->U8();
    m.coins = ReadI64(*r);
    return Done(*r, std::move(m));
}

std::vector<uint8_t> BuildRoomAcclaimNotice(const TRoomAcclaimNotice& m) {
    TByteWriter w = Start(ROOM_CMD_ACCLAIM_NOTICE);
    w.Zeros(4);
    w.U32(m.cheering);
    w.U32(m.cheered);
    return w.Take();
}

std::optional<TRoomAcclaimNotice> ParseRoomAcclaimNotice(std::span<const uint8_t> in) {
    auto r = Open(ROOM_CMD_ACCLAIM_NOTICE, TDir::In, in);
    if (!r) {
        return std::nullopt;
    }
    r->Skip(4);
    TRoomAcclaimNotice m;
    m.cheering = r->U32();
    m.cheered = r->U32();
    return Done(*r, std::move(m));
}

std::vector<uint8_t> BuildRoomVoteAns(const TRoomVoteAns& m) {
    TByteWriter w = Start(ROOM_CMD_VOTE_ANS);
    w.Zeros(8);
    w.U32(m.host);
    w.U32(m.votesLeft);
    w.U8(m.result);
    return w.Take();
}

std::optional<TRoomVoteAns> ParseRoomVoteAns(std::span<const uint8_t> in) {
    auto r = Open(ROOM_CMD_VOTE_ANS, TDir::In, in);
    if (!r) {
        return std::nullopt;
    }
    r->Skip(8);
    TRoomVoteAns m;
    m.host = r->U32();
    m.votesLeft = r->U32();
    m.result = r->U8();
    return Done(*r, std::move(m));
}

std::vector<uint8_t> BuildRoomVoteNotice(const TRoomVoteNotice& m) {
    TByteWriter w = Start(ROOM_CMD_VOTE_NOTICE);
    w.Zeros(4);
    w.U32(m.voter);
    w.U32(m.host);
    w.U32(m.total);
    return w.Take();
}

std::optional<TRoomVoteNotice> ParseRoomVoteNotice(std::span<const uint8_t> in) {
    auto r = Open(ROOM_CMD_VOTE_NOTICE, TDir::In, in);
    if (!r) {
        return std::nullopt;
    }
    r->Skip(4);
    TRoomVoteNotice m;
    m.voter = r->U32();
    m.host = r->U32();
    m.total = r->U32();
    return Done(*r, std::move(m));
}

// ---- Gifts and exchanges ----

std::vector<uint8_t> BuildRoomGiveGift(const TRoomGiveGift& m) {
    TByteWriter w = Start(ROOM_CMD_GIVE_GIFT);
    WriteHead(w, m.head);
    w.U32(m.receiver);
    w.U8(m.kind);
    w.U32(m.giftId);
    w.U32(m.count);
    w.GbkField(m.greeting, 40);
    return w.Take();
}

std::optional<TRoomGiveGift> ParseRoomGiveGift(std::span<const uint8_t> in) {
    auto r = Open(ROOM_CMD_GIVE_GIFT, TDir::Out, in);
    if (!r) {
        return std::nullopt;
    }
    TRoomGiveGift m;
    m.head = ReadHead(*r);
    m.receiver = r->U32();
    m.kind = r->U8();
    m.giftId = r->U32();
    m.count = r->U32();
    m.greeting = r->GbkField(40);
    return Done(*r, std::move(m));
}

std::vector<uint8_t> BuildRoomGiveGiftAns(const TRoomGiveGiftAns& m) {
    TByteWriter w = Start(ROOM_CMD_GIVE_GIFT_ANS);
    w.Zeros(4);
    w.U32(m.giver);
    w.U32(m.receiver);
    w.U32(m.giftId);
    w.U32(m.count);
    WriteI64(w, m.coins);
    w.U8(m.result);
    return w.Take();
}

std::optional<TRoomGiveGiftAns> ParseRoomGiveGiftAns(std::span<const uint8_t> in) {
    auto r = Open(ROOM_CMD_GIVE_GIFT_ANS, TDir::In, in);
    if (!r) {
        return std::nullopt;
    }
    r->Skip(4);
    TRoomGiveGiftAns m;
    m.giver = r->U32();
    m.receiver = r->U32();
    m.giftId = r->U32();
    m.count = r->U32();
    m.coins = ReadI64(*r);
    m.result = r->U8();
    return Done(*r, std::move(m));
}

std::vector<uint8_t> BuildRoomBigGiftNotice(const TRoomBigGiftNotice& m) {
    TByteWriter w = Start(ROOM_CMD_BIG_GIFT_NOTICE);
    w.Zeros(4);
    w.U32(m.giver);
    w.U32(m.receiver);
    w.U32(m.giftId);
    w.U32(m.count);
    return w.Take();
}

std::optional<TRoomBigGiftNotice> ParseRoomBigGiftNotice(std::span<const uint8_t> in) {
    auto r = Open(ROOM_CMD_BIG_GIFT_NOTICE, TDir::In, in);
    if (!r) {
        return std::nullopt;
    }
    r->Skip(4);
    TRoomBigGiftNotice m;
    m.giver = r->U32();
    m.receiver = r->U32();
    m.giftId = r->U32();
    m.count = r->U32();
    return Done(*r, std::move(m));
}

std::vector<uint8_t> BuildRoomGiftNotice(const TRoomGiftNotice& m) {
    TByteWriter w = Start(ROOM_CMD_GIFT_NOTICE);
    w.U32(m.giver);
    w.U32(m.receiver);
    w.U32(m.giftId);
    w.U32(m.count);
    w.Zeros(1);
    return w.Take();
}

std::optional<TRoomGiftNotice> ParseRoomGiftNotice(std::span<const uint8_t> in) {
    auto r = Open(ROOM_CMD_GIFT_NOTICE, TDir::In, in);
    if (!r) {
        return std::nullopt;
    }
    TRoomGiftNotice m;
    m.giver = r->U32();
    m.receiver = r->U32();
    m.giftId = r->U32();
    m.count = r->U32();
    return Done(*r, std::move(m));
}

std::vector<uint8_t> BuildRoomGiftReceived(const TRoomGiftReceived& m) {
    TByteWriter w = Start(ROOM_CMD_GIFT_RECEIVED);
    w.Zeros(39);
    w.U32(m.giver);
    w.Zeros(45);
    w.U32(m.giftId);
    w.U32(m.count);
    return w.Take();
}

std::optional<TRoomGiftReceived> ParseRoomGiftReceived(std::span<const uint8_t> in) {
    auto r = Open(ROOM_CMD_GIFT_RECEIVED, TDir::In, in);
    if (!r) {
        return std::nullopt;
    }
    r->Skip(39);
    TRoomGiftReceived m;
    m.giver = r->U32();
    r->Skip(45);
    m.giftId = r->U32();
    m.count = r->U32();
    return Done(*r, std::move(m));
}

std::vector<uint8_t> BuildRoomGiftStat(const TRoomGiftStat& m) {
    TByteWriter w = Start(ROOM_CMD_GIFT_STAT);
    w.Zeros(4);
    w.U32(m.giver);
    w.U32(m.giftId);
    w.U32(m.count);
    return w.Take();
}

std::optional<TRoomGiftStat> ParseRoomGiftStat(std::span<const uint8_t> in) {
    auto r = Open(ROOM_CMD_GIFT_STAT, TDir::In, in);
    if (!r) {
        return std::nullopt;
    }
    r->Skip(4);
    TRoomGiftStat m;
    m.giver = r->U32();
    m.giftId = r->U32();
    m.count = r->U32();
    return Done(*r, std::move(m));
}

std::vector<uint8_t> BuildRoomLuckyGift(const TRoomLuckyGift& m) {
    TByteWriter w = Start(ROOM_CMD_LUCKY_GIFT);
    w.Zeros(4);
    w.U32(m.winner);
    w.Zeros(4);
    w.U32(m.giftId);
    w.U32(m.multiple);
    return w.Take();
}

std::optional<TRoomLuckyGift> ParseRoomLuckyGift(std::span<const uint8_t> in) {
    auto r = Open(ROOM_CMD_LUCKY_GIFT, TDir::In, in);
    if (!r) {
        return std::nullopt;
    }
    r->Skip(4);
    TRoomLuckyGift m;
    m.winner = r->U32();
    r->Skip(4);
    m.giftId = r->U32();
    m.multiple = r->U32();
    return Done(*r, std::move(m));
}

std::vector<uint8_t> BuildRoomNoGiftMsg(const TRoomNoGiftMsg& m) {
    TByteWriter w = Start(ROOM_CMD_NO_GIFT_MSG);
    w.U32(m.ticket);
    w.U8(m.on);
    w.U32(m.ownId);
    return w.Take();
}

std::optional<TRoomNoGiftMsg> ParseRoomNoGiftMsg(std::span<const uint8_t> in) {
    auto r = Open(ROOM_CMD_NO_GIFT_MSG, TDir::Out, in);
    if (!r) {
        return std::nullopt;
    }
    TRoomNoGiftMsg m;
    m.ticket = r->U32();
    m.on = r->U8();
    m.ownId = r->U32();
    return Done(*r, std::move(m));
}

std::vector<uint8_t> BuildRoomGetGiftBox(const TRoomGetGiftBox& m) {
    return BuildHead16(ROOM_CMD_GET_GIFT_BOX, m);
}
std::optional<TRoomGetGiftBox> ParseRoomGetGiftBox(std::span<const uint8_t> in) {
    return ParseHead16(ROOM_CMD_GET_GIFT_BOX, in);
}
std::vector<uint8_t> BuildRoomExchangeGifts(const TRoomExchangeGifts& m) {
    return BuildHead16(ROOM_CMD_EXCHANGE_GIFTS, m);
}
std::optional<TRoomExchangeGifts> ParseRoomExchangeGifts(std::span<const uint8_t> in) {
    return ParseHead16(ROOM_CMD_EXCHANGE_GIFTS, in);
}

std::vector<uint8_t> BuildRoomExchangeGiftsAns(const TRoomExchangeGiftsAns& m) {
    TByteWriter w = Start(ROOM_CMD_EXCHANGE_GIFTS_ANS);
    w.Zeros(8);
    WriteI64(w, m.coinsGained);
    WriteI64(w, m.coinsNow);
    w.U8(m.done);
    return w.Take();
}

std::optional<TRoomExchangeGiftsAns> ParseRoomExchangeGiftsAns(std::span<const uint8_t> in) {
    auto r = Open(ROOM_CMD_EXCHANGE_GIFTS_ANS, TDir::In, in);
    if (!r) {
        return std::nullopt;
    }
    r->Skip(8);
    TRoomExchangeGiftsAns m;
    m.coinsGained = ReadI64(*r);
    m.coinsNow = ReadI64(*r);
    m.done = r->U8();
    return Done(*r, std::move(m));
}

std::vector<uint8_t> BuildRoomExchangePoints(const TRoomExchangePoints& m) {
    TByteWriter w = Start(ROOM_CMD_EXCHANGE_POINTS);
    WriteHead(w, m.head);
    WriteI64(w, m.points);
    return w.Take();
}

std::optional<TRoomExchangePoints> ParseRoomExchangePoints(std::span<const uint8_t> in) {
    auto r = Open(ROOM_CMD_EXCHANGE_POINTS, TDir::Out, in);
    if (!r) {
        return std::nullopt;
    }
    TRoomExchangePoints m;
    m.head = ReadHead(*r);
    m.points = ReadI64(*r);
    return Done(*r, std::move(m));
}

std::vector<uint8_t> BuildRoomExchangePointsAns(const TRoomExchangePointsAns& m) {
    TByteWriter w = Start(ROOM_CMD_EXCHANGE_POINTS_ANS);
    w.Zeros(8);
    WriteI64(w, m.pointsExchanged);
    WriteI64(w, m.coinsGained);
    WriteI64(w, m.coinsNow);
    WriteI64(w, m.pointsNow);
    w.U8(m.done);
    return w.Take();
}

std::optional<TRoomExchangePointsAns> ParseRoomExchangePointsAns(std::span<const uint8_t> in) {
    auto r = Open(ROOM_CMD_EXCHANGE_POINTS_ANS, TDir::In, in);
    if (!r) {
        return std::nullopt;
    }
    r->Skip(8);
    TRoomExchangePointsAns m;
    m.pointsExchanged = ReadI64(*r);
    m.coinsGained = ReadI64(*r);
    m.coinsNow = ReadI64(*r);
    m.pointsNow = ReadI64(*r);
    m.done = r->U8();
    return Done(*r, std::move(m));
}

// ---- Seals ----

namespace {

std::vector<uint8_t> BuildSealAction(uint32_t id, const TRoomSealAction& m) {
    TByteWriter w = Start(id);
    WriteHead(w, m.head);
    w.U32(m.target);
    w.U8(m.value);
    w.U32(m.sealId);
    return w.Take();
}

std::optional<TRoomSealAction> ParseSealAction(uint32_t id, std::span<const uint8_t> in) {
    auto r = Open(id, TDir::Out, in);
    if (!r) {
        return std::nullopt;
    }
    TRoomSealAction m;
    m.head = ReadHead(*r);
    m.target = r->U32();
    m.value = r->U8();
    m.sealId = r->U32();
    return Done(*r, std::move(m));
}

} // namespace

std::vector<uint8_t> BuildRoomGiveSeal(const TRoomGiveSeal& m) {
    return BuildSealAction(ROOM_CMD_GIVE_SEAL, m);
}
std::optional<TRoomGiveSeal> ParseRoomGiveSeal(std::span<const uint8_t> in) {
    return ParseSealAction(ROOM_CMD_GIVE_SEAL, in);
}
std::vector<uint8_t> BuildRoomCancelSeal(const TRoomCancelSeal& m) {
    return BuildSealAction(ROOM_CMD_CANCEL_SEAL, m);
}
std::optional<TRoomCancelSeal> ParseRoomCancelSeal(std::span<const uint8_t> in) {
    return ParseSealAction(ROOM_CMD_CANCEL_SEAL, in);
}

std::vector<uint8_t> BuildRoomGiveSealAns(const TRoomGiveSealAns& m) {
    TByteWriter w = Start(ROOM_CMD_GIVE_SEAL_ANS);
    w.Zeros(4);
    w.U32(m.giver);
    w.Zeros(12);
    WriteI64(w, m.coins);
    w.U8(m.result);
    return w.Take();
}

std::optional<TRoomGiveSealAns> ParseRoomGiveSealAns(std::span<const uint8_t> in) {
    auto r = Open(ROOM_CMD_GIVE_SEAL_ANS, TDir::In, in);
    if (!r) {
        return std::nullopt;
    }
    r->Skip(4);
    TRoomGiveSealAns m;
    m.giver = r->U32();
    r->Skip(12);
    m.coins = ReadI64(*r);
    m.result = r->U8();
    return Done(*r, std::move(m));
}

std::vector<uint8_t> BuildRoomCancelSealAns(const TRoomCancelSealAns& m) {
    TByteWriter w = Start(ROOM_CMD_CANCEL_SEAL_ANS);
    w.Zeros(4);
    w.U32(m.remover);
    w.Zeros(4);
    w.U32(m.sealId);
    w.Zeros(4);
    WriteI64(w, m.coins);
    w.U8(m.result);
    return w.Take();
}

std::optional<TRoomCancelSealAns> ParseRoomCancelSealAns(std::span<const uint8_t> in) {
    auto r = Open(ROOM_CMD_CANCEL_SEAL_ANS, TDir::In, in);
    if (!r) {
        return std::nullopt;
    }
    r->Skip(4);
    TRoomCancelSealAns m;
    m.remover = r->U32();
    r->Skip(4);
    m.sealId = r->U32();
    r->Skip(4);
    m.coins = ReadI64(*r);
    m.result = r->U8();
    return Done(*r, std::move(m));
}

std::vector<uint8_t> BuildRoomSealNotice(const TRoomSealNotice& m) {
    TByteWriter w = Start(ROOM_CMD_SEAL_NOTICE);
    w.U32(m.putter);
    w.U32(m.sealed);
    w.U32(m.sealId);
    return w.Take();
}

std::optional<TRoomSealNotice> ParseRoomSealNotice(std::span<const uint8_t> in) {
    auto r = Open(ROOM_CMD_SEAL_NOTICE, TDir::In, in);
    if (!r) {
        return std::nullopt;
    }
    TRoomSealNotice m;
    m.putter = r->U32();
    m.sealed = r->U32();
    m.sealId = r->U32();
    return Done(*r, std::move(m));
}

std::vector<uint8_t> BuildRoomSealMine(const TRoomSealMine& m) {
    TByteWriter w = Start(ROOM_CMD_SEAL_MINE);
    w.U32(m.putter);
    w.Zeros(4);
    w.U32(m.sealId);
    return w.Take();
}

std::optional<TRoomSealMine> ParseRoomSealMine(std::span<const uint8_t> in) {
    auto r = Open(ROOM_CMD_SEAL_MINE, TDir::In, in);
    if (!r) {
        return std::nullopt;
    }
    TRoomSealMine m;
    m.putter = r->U32();
    r->Skip(4);
    m.sealId = r->U32();
    return Done(*r, std::move(m));
}

// ---- Dice ----

std::vector<uint8_t> BuildRoomDice(const TRoomDice& m) {
    TByteWriter w = Start(ROOM_CMD_DICE);
    w.U32(m.ticket);
    w.U32(m.ownId);
    w.U32(m.die1);
    w.U32(m.die2);
    return w.Take();
}

std::optional<TRoomDice> ParseRoomDice(std::span<const uint8_t> in) {
    auto r = Open(ROOM_CMD_DICE, TDir::Out, in);
    if (!r) {
        return std::nullopt;
    }
    TRoomDice m;
    m.ticket = r->U32();
    m.ownId = r->U32();
    m.die1 = r->U32();
    m.die2 = r->U32();
    return Done(*r, std::move(m));
}

uint32_t DrawDie(IRoomRandom& random) {
    return std::clamp<uint32_t>(random.Next(1, 6), 1, 6);
}

std::vector<uint8_t> BuildRoomDiceResult(const TRoomDiceResult& m) {
    TByteWriter w = Start(ROOM_CMD_DICE_RESULT);
    w.Zeros(4);
    w.U32(m.userId);
    w.U32(m.die1);
    w.U32(m.die2);
    return w.Take();
}

std::optional<TRoomDiceResult> ParseRoomDiceResult(std::span<const uint8_t> in) {
    auto r = Open(ROOM_CMD_DICE_RESULT, TDir::In, in);
    if (!r) {
        return std::nullopt;
    }
    r->Skip(4);
    TRoomDiceResult m;
    m.userId = r->U32();
    m.die1 = r->U32();
    m.die2 = r->U32();
    return Done(*r, std::move(m));
}

// ---- Head pictures ----

std::vector<uint8_t> BuildRoomHeadUpload(const TRoomHeadUpload& m) {
    TByteWriter w = Start(ROOM_CMD_HEAD_UPLOAD);
    w.U32(m.entryTicket);
    w.Bytes(std::span<const uint8_t>(m.bytes));
    return w.Take();
}

std::optional<TRoomHeadUpload> ParseRoomHeadUpload(std::span<const uint8_t> in) {
    auto r = Open(ROOM_CMD_HEAD_UPLOAD, TDir::Out, in);
    if (!r) {
        return std::nullopt;
    }
    TRoomHeadUpload m;
    m.entryTicket = r->U32();
    const auto rest = r->Rest();
    m.bytes.assign(rest.begin(), rest.end());
    return Done(*r, std::move(m));
}

namespace {
constexpr size_t kHeadListHead = 12;
constexpr size_t kHeadListEntry = 12;
} // namespace

std::vector<uint8_t> BuildRoomHeadList(const TRoomHeadList& m) {
    TByteWriter w = Start(ROOM_CMD_HEAD_LIST);
    w.Zeros(4);
    w.U32(static_cast<uint32_t>(m.userIds.size()));
    for (uint32_t id : m.userIds) {
        w.U32(id);
        w.Zeros(8);
    }
    // The message has at least 24 bytes, even for an empty list.
    if (w.Size() < 24) {
        w.Zeros(24 - w.Size());
    }
    return w.Take();
}

std::optional<TRoomHeadList> ParseRoomHeadList(std::span<const uint8_t> in) {
    auto r = Open(ROOM_CMD_HEAD_LIST, TDir::In, in);
    if (!r) {
        return std::nullopt;
    }
    r->Skip(4);
    const uint32_t count = r->U32();
    // Entries past the end of the message are not read: the count is capped by what is there.
    const size_t present = (in.size() - kHeadListHead) / kHeadListEntry;
    const size_t n = std::min<size_t>(count, present);
    TRoomHeadList m;
    m.userIds.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        m.userIds.push_back(r->U32());
        r->Skip(8);
    }
    return Done(*r, std::move(m));
}

std::vector<uint8_t> BuildRoomGetHead(const TRoomGetHead& m) {
    TByteWriter w = Start(ROOM_CMD_GET_HEAD);
    w.U32(m.entryTicket);
    w.U32(m.userId);
    w.U32(m.ownId);
    return w.Take();
}

std::optional<TRoomGetHead> ParseRoomGetHead(std::span<const uint8_t> in) {
    auto r = Open(ROOM_CMD_GET_HEAD, TDir::Out, in);
    if (!r) {
        return std::nullopt;
    }
    TRoomGetHead m;
    m.entryTicket = r->U32();
    m.userId = r->U32();
    m.ownId = r->U32();
    return Done(*r, std::move(m));
}

std::vector<uint8_t> BuildRoomHeadBlock(const TRoomHeadBlock& m) {
    TByteWriter w = Start(ROOM_CMD_HEAD_BLOCK);
    w.Zeros(8);
    w.U32(m.headValue1);
    w.U32(m.headValue2);
    w.U8(m.headKind);
    w.Bytes(std::span<const uint8_t>(m.item));
    return w.Take();
}

std::optional<TRoomHeadBlock> ParseRoomHeadBlock(std::span<const uint8_t> in) {
    auto r = Open(ROOM_CMD_HEAD_BLOCK, TDir::In, in);
    if (!r) {
        return std::nullopt;
    }
    r->Skip(8);
    TRoomHeadBlock m;
    m.headValue1 = r->U32();
    m.headValue2 = r->U32();
    m.headKind = r->U8();
    const auto item = r->Rest();
    m.item.assign(item.begin(), item.end());
    if (item.size() >= 18) {
        TByteReader p(item);
        TRoomHeadPieceHead h;
        h.taskId = p.U32();
        h.userId = p.U32();
        h.totalLength = p.U32();
        h.offset = p.U32();
        h.pieceLength = p.U16();
        m.piece = h;
    }
    return Done(*r, std::move(m));
}
