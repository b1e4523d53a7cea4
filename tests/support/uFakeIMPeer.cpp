/*
 * A scripted IM user for tests, registered with a TFakeIMServer that delivers his payloads to
 * OnPayload. OnPayload dispatches each payload by its leading id. Chats get a reply line. Offered
 * files are reassembled block by block in m_receives and acknowledged; a finished file gets either
 * a chat receipt or, for flag 1, is offered back and streamed once accepted. An accepted call
 * starts RunCall on m_callThread, which sends tone audio and, with a codec loaded, coded test
 * frames, while OnPeerData counts the caller's reassembled blocks. Shared state sits under m_lock,
 * and m_changed wakes the Wait helpers. StopCall must join the old call thread before a new one is
 * started or the codec is replaced.
 */
#include "support/uFakeIMPeer.h"

#include "brev32/uBrevEncoder.h"
#include "common/uByteStream.h"
#include "common/uGbk.h"
#include "outside/quvenda/uTestPattern.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <optional>

namespace {

// Payload ids and lengths, from the protocol's table.
constexpr uint32_t kChat = 5000;
constexpr uint32_t kFileOffer = 5100;
constexpr uint32_t kFileOfferAns = 5102;
constexpr uint32_t kCancelSend = 5104;
constexpr uint32_t kFileBlock = 5150;
// Chat head: sender at 4, receiver at 8, text length at 26, then the text.
constexpr size_t kChatHead = 28;
constexpr size_t kOfferLen = 122;
constexpr size_t kOfferAnsLen = 17;
constexpr size_t kCancelLen = 16;
// The id, then task id, file size and offset of 4 bytes each, and a 2-byte data length.
constexpr size_t kBlockHead = 4 + 14;
// The largest block data accepted, and also the chunk size used to stream a file back.
constexpr size_t kMaxData = 986;
constexpr uint32_t kInvite = 5200;
constexpr uint32_t kInviteAnswer = 5202;
constexpr uint32_t kEndAV = 5300;
constexpr uint32_t kPeerData = 5302;
constexpr size_t kInviteLen = 21;
constexpr size_t kEndLen = 8;
constexpr size_t kPeerDataHead = 10; // then the data and one pad byte

// A call's media as the capture form makes them: audio type 2 (16000 Hz, buffers of 2560
// samples, each Brev coded as 10 blocks of 64 bytes; its capture time 40 ms before it is ready),
// pictures of 176 x 144 (size type 2) five times a second at 128000 bit/s.
constexpr uint8_t kAudioType = 2;
constexpr uint32_t kRate = 16000;
// One buffer lasts 2560 * 1000 / 16000 = 160 ms, which is the audio send interval in RunCall.
constexpr size_t kBufferSamples = 2560;
constexpr uint32_t kCaptureDelayMs = 40;
constexpr uint8_t kSizeType = 2;
constexpr int kWidth = 176;
constexpr int kHeight = 144;
constexpr uint32_t kFrameMs = 200;
constexpr int kBitRate = 128000;
// The test microphone's tone.
constexpr double kToneHz = 1000;
constexpr double kToneAmplitude = 10000;
// Block-stream pieces: an 8-byte head and at most 900 bytes; numbers 0 to 65000.
constexpr size_t kPieceHead = 8;
constexpr size_t kPieceData = 900;
constexpr uint16_t kLastBlockNumber = 65000;
// Bounds m_partials; when it is full, a new block number evicts the container's first entry.
constexpr size_t kMaxPartials = 64;

// Steady-clock milliseconds cut to 32 bits, so the value wraps and only differences between ticks
// are meaningful.
uint32_t Tick() {
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Appends little-endian, low byte first.
void PutU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    PutU16(out, static_cast<uint16_t>(v));
    PutU16(out, static_cast<uint16_t>(v >> 16));
}

} // namespace

// The four encoder exports of the video codec library.
struct TFakeIMPeer::TCodec {
    // The dlopen handle, closed by the destructor; the four function pointers below come from it.
    void* library = nullptr;
    uint32_t (*create)() = nullptr;
    int32_t (*init)(uint32_t, int32_t, int32_t, int32_t, int32_t) = nullptr;
    int32_t (*encode)(uint32_t, const uint8_t*, int32_t, uint8_t*, int32_t) = nullptr;
    int32_t (*destroy)(uint32_t) = nullptr;

    // Closing the library invalidates the function pointers, so no call thread may still use them;
    // SetVideoCodec stops the call before replacing the codec.
    ~TCodec() {
        if (library != nullptr) {
            ::dlclose(library);
        }
    }
};

TFakeIMPeer::TFakeIMPeer(TFakeIMServer& server, uint32_t userId, TReply reply)
    : m_server(server)
    , m_userId(userId)
    , m_reply(std::move(reply)) {
    // Without a reply function, he answers every line with a fixed greeting followed by the line.
    if (!m_reply) {
        m_reply = [](uint32_t, const std::string& line) {
            return "你好，我是演示用户。你刚才说：" + line;
        };
    }
    // The callback captures this, so the destructor unregisters him before anything else.
    m_server.AddScriptedUser(m_userId,
                             [this](const std::vector<uint8_t>& payload) { OnPayload(payload); });
}

TFakeIMPeer::~TFakeIMPeer() {
    m_server.RemoveScriptedUser(m_userId);
    // Joins any running call thread, which uses this object.
    StopCall();
}

std::vector<std::string> TFakeIMPeer::Lines() {
    std::lock_guard guard(m_lock);
    return m_lines;
}

std::vector<TFakeIMPeer::TFile> TFakeIMPeer::Files() {
    std::lock_guard guard(m_lock);
    std::vector<TFile> out;
    for (const auto& [id, receive] : m_receives) {
        out.push_back(receive.file);
    }
    return out;
}

bool TFakeIMPeer::WaitForFile(const std::string& name) {
    std::unique_lock guard(m_lock);
    // Waits at most 60 seconds; a file counts once OnBlock has filled it or, for size 0, as soon
    // as it is offered.
    return m_changed.wait_for(guard, std::chrono::seconds(60), [&] {
        for (const auto& [id, receive] : m_receives) {
            if (receive.file.name == name && receive.file.complete) {
                return true;
            }
        }
        return false;
    });
}

void TFakeIMPeer::OnPayload(const std::vector<uint8_t>& payload) {
    if (payload.size() < 4) {
        return;
    }
    switch (GetU32(payload.data())) {
        case kChat:
            OnChat(payload);
            break;
        case kFileOffer:
            OnOffer(payload);
            break;
        case kFileOfferAns:
            OnOfferAnswer(payload);
            break;
        case kFileBlock:
            OnBlock(payload);
            break;
        case kCancelSend:
            OnCancel(payload);
            break;
        case kInvite:
            OnInvite(payload);
            break;
        case kEndAV:
            OnEndAV(payload);
            break;
        case kPeerData:
            OnPeerData(payload);
            break;
        default:
            break; // state notices and the rest mean nothing to him
    }
}

void TFakeIMPeer::OnChat(const std::vector<uint8_t>& payload) {
    // The length must equal the head plus the text length at 26, so a 5-byte text needs 33 bytes.
    // The chat must also be addressed to him at offset 8.
    if (payload.size() < kChatHead || payload.size() != kChatHead + GetU16(payload.data() + 26) ||
        GetU32(payload.data() + 8) != m_userId) {
        return;
    }
    const uint32_t from = GetU32(payload.data() + 4);
    const std::string text = GbkToUtf8(std::string(payload.begin() + kChatHead, payload.end()));
    // Only the text after the first '?' is kept: "abc?hi" becomes "hi"; text without one is kept
    // whole.
    const size_t mark = text.find('?');
    const std::string line = mark == std::string::npos ? text : text.substr(mark + 1);
    {
        std::lock_guard guard(m_lock);
        m_lines.push_back(line);
    }
    m_changed.notify_all();
    m_server.SendToUser(
        from, TFakeIMServer::Chat(m_userId, from, 0, 10, 0x800000, 0, "宋体", m_reply(from, line)));
}

void TFakeIMPeer::OnOffer(const std::vector<uint8_t>& payload) {
    // The offer is read in order: sender at 4, the receiver at 8 is skipped (it was checked
    // above), task at 12, a 100-byte name, size and flag. That is 121 bytes, so the last byte is
    // not read.
    if (payload.size() != kOfferLen || GetU32(payload.data() + 8) != m_userId) {
        return;
    }
    TByteReader r(payload);
    r.Skip(4);
    TFile file;
    file.from = r.U32();
    r.Skip(4);
    file.taskId = r.U32();
    file.name = r.GbkField(100);
    file.size = r.U32();
    file.flag = r.U8();
    // Files larger than kMaxFile are refused with answer 0 and leave no entry.
    const bool take = file.size <= kMaxFile;
    if (take) {
        std::lock_guard guard(m_lock);
        // An offer reusing a task id resets that entry, dropping any bytes received before.
        TReceive& receive = m_receives[file.taskId];
        receive = TReceive{};
        receive.file = file;
        receive.file.bytes.resize(file.size);
        // An empty file gets no blocks, so it is complete at once.
        receive.file.complete = file.size == 0;
    }
    m_changed.notify_all();
    m_server.SendToUser(
        file.from, TFakeIMServer::FileOfferAnswer(file.from, m_userId, file.taskId, take ? 1 : 0));
}

void TFakeIMPeer::OnBlock(const std::vector<uint8_t>& payload) {
    if (payload.size() < kBlockHead) {
        return; // an acknowledgement: he sends nothing
    }
    TByteReader r(payload);
    r.Skip(4);
    const uint32_t taskId = r.U32();
    const uint32_t size = r.U32();
    const uint32_t offset = r.U32();
    const uint16_t n = r.U16();
    // The payload is at least kBlockHead bytes here, so the subtraction cannot wrap.
    if (n == 0 || n > kMaxData || n > payload.size() - kBlockHead) {
        return;
    }
    uint32_t from = 0;
    std::optional<TFile> finished; // the file this block completed
    {
        std::lock_guard guard(m_lock);
        const auto it = m_receives.find(taskId);
        // Rejects unknown or cancelled tasks, a size that differs from the offer, and blocks past
        // the end. `n > size - offset` avoids overflowing `offset + n`: with size 1000 and offset
        // 986, n 14 passes and n 15 does not.
        if (it == m_receives.end() || it->second.file.cancelled || it->second.file.size != size ||
            offset > size || n > size - offset) {
            return;
        }
        TReceive& receive = it->second;
        from = receive.file.from;
        // A block at an offset already seen is not counted again, but it is still acknowledged
        // below.
        if (receive.offsets.insert(offset).second) {
            std::copy_n(payload.begin() + kBlockHead, n,
                        receive.file.bytes.begin() + static_cast<ptrdiff_t>(offset));
            receive.received += n;
            receive.file.complete = receive.received == size;
            if (receive.file.complete) {
                // Copied under the lock, so the sends after unlocking work on stable data; a
                // flag-1 file is also kept for OnOfferAnswer.
                finished = receive.file;
                if (finished->flag == 1) {
                    m_echoes[taskId] = *finished;
                }
            }
        }
    }
    m_changed.notify_all();
    // Every block that passes the checks above is acknowledged, including duplicates.
    m_server.SendToUser(from, TFakeIMServer::FileAck(taskId, offset), false);
    if (!finished) {
        return;
    }
    if (finished->flag == 1) {
        // The picture of his answer's code: the client takes it without asking.
        m_server.SendToUser(
            from, TFakeIMServer::FileOffer(m_userId, from, taskId, finished->name, size, 1));
        return;
    }
    // Any other finished file gets a chat naming the file and its byte count.
    m_server.SendToUser(from, TFakeIMServer::Chat(m_userId, from, 0, 10, 0x800000, 0, "宋体",
                                                  "文件“" + finished->name + "”收到了，共 " +
                                                      std::to_string(size) + " 字节。"));
}

// The answer to a picture he offered back: taken, it goes in blocks at once (the acknowledgements
// mean nothing to him).
void TFakeIMPeer::OnOfferAnswer(const std::vector<uint8_t>& payload) {
    // A 17-byte answer: him at 4, the answerer at 8, the task at 12, and the accept byte at 16.
    if (payload.size() != kOfferAnsLen || GetU32(payload.data() + 4) != m_userId) {
        return;
    }
    const uint32_t answerer = GetU32(payload.data() + 8);
    const uint32_t taskId = GetU32(payload.data() + 12);
    TFile file;
    {
        std::lock_guard guard(m_lock);
        const auto it = m_echoes.find(taskId);
        // Only the user who sent the file may answer; the entry is erased even when refused, so a
        // second answer finds nothing.
        if (it == m_echoes.end() || it->second.from != answerer) {
            return;
        }
        file = std::move(it->second);
        m_echoes.erase(it);
    }
    if (payload[16] != 1) {
        return;
    }
    // Sent in 986-byte chunks: a 2000-byte file goes as blocks at 0, 986 and 1972, of 986, 986 and
    // 28 bytes.
    for (size_t at = 0; at < file.bytes.size(); at += kMaxData) {
        const size_t n = std::min(kMaxData, file.bytes.size() - at);
        m_server.SendToUser(
            answerer,
            TFakeIMServer::FileData(
                taskId, file.size, static_cast<uint32_t>(at),
                std::vector<uint8_t>(file.bytes.begin() + static_cast<ptrdiff_t>(at),
                                     file.bytes.begin() + static_cast<ptrdiff_t>(at + n))));
    }
}

void TFakeIMPeer::OnCancel(const std::vector<uint8_t>& payload) {
    // A 16-byte cancel: the sender at 4, him at 8, the task at 12. Only the file's sender can
    // cancel it, and OnBlock then rejects further blocks.
    if (payload.size() != kCancelLen || GetU32(payload.data() + 8) != m_userId) {
        return;
    }
    std::lock_guard guard(m_lock);
    const auto it = m_receives.find(GetU32(payload.data() + 12));
    if (it != m_receives.end() && it->second.file.from == GetU32(payload.data() + 4)) {
        it->second.file.cancelled = true;
    }
}

// ---- calls ----

bool TFakeIMPeer::SetVideoCodec(const std::filesystem::path& library) {
    // Loaded from a private copy: the file given may be written over while he runs (a home
    // folder copied again, a program folder rebuilt), which would break a library mapped from it.
    std::string copy = (std::filesystem::temp_directory_path() / "fakepeer-codec-XXXXXX").string();
    // mkstemp replaces the XXXXXX in copy's buffer, so copy names the created file. The descriptor
    // is closed, and copy_file then overwrites the file.
    const int fd = ::mkstemp(copy.data());
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    std::error_code ec;
    std::filesystem::copy_file(library, copy, std::filesystem::copy_options::overwrite_existing,
                               ec);
    auto codec = std::make_unique<TCodec>();
    if (!ec) {
        codec->library = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    // The copy is removed whether or not loading worked; ec is reused only to ignore errors.
    std::filesystem::remove(copy, ec); // the mapping stays
    if (codec->library == nullptr) {
        return false;
    }
    codec->create =
        reinterpret_cast<decltype(codec->create)>(::dlsym(codec->library, "CreateVEncoder"));
    codec->init = reinterpret_cast<decltype(codec->init)>(::dlsym(codec->library, "InitVEncoder"));
    codec->encode = reinterpret_cast<decltype(codec->encode)>(::dlsym(codec->library, "VEncode"));
    codec->destroy =
        reinterpret_cast<decltype(codec->destroy)>(::dlsym(codec->library, "DestroyVEncoder"));
    // If any export is missing, the codec is dropped and its destructor closes the library.
    if (!codec->create || !codec->init || !codec->encode || !codec->destroy) {
        return false;
    }
    // RunCall holds a raw pointer taken from m_codec, so the call is joined before m_codec
    // changes.
    StopCall(); // a running call may use the one it replaces
    std::lock_guard guard(m_lock);
    m_codec = std::move(codec);
    return true;
}

TFakeIMPeer::TCalls TFakeIMPeer::Calls() {
    std::lock_guard guard(m_lock);
    return m_calls;
}

bool TFakeIMPeer::WaitForCalls(const std::function<bool(const TCalls&)>& condition) {
    std::unique_lock guard(m_lock);
    // The condition runs under m_lock on the live m_calls, and is re-checked on each notify.
    return m_changed.wait_for(guard, std::chrono::seconds(60), [&] { return condition(m_calls); });
}

void TFakeIMPeer::OnInvite(const std::vector<uint8_t>& payload) {
    if (payload.size() != kInviteLen || GetU32(payload.data() + 8) != m_userId) {
        return;
    }
    const uint32_t from = GetU32(payload.data() + 4);
    const uint8_t kind = payload[12];
    // Only kinds 0 and 1 are taken; RunCall sends video only for kind 0.
    if (kind > 1) {
        return; // a room: not his
    }
    {
        std::lock_guard guard(m_lock);
        // A call from someone else gets answer 0. The same caller inviting again restarts the call
        // below.
        if (m_calls.running && m_calls.caller != from) {
            // Busy with another caller.
            std::vector<uint8_t> no;
            PutU32(no, kInviteAnswer);
            PutU32(no, m_userId);
            PutU32(no, from);
            no.push_back(kind);
            no.push_back(0);
            m_server.SendToUser(from, no);
            return;
        }
    }
    // Joins the previous call thread first, since assigning a new thread to a joinable std::thread
    // would terminate the program.
    StopCall();
    std::vector<uint8_t> yes;
    PutU32(yes, kInviteAnswer);
    PutU32(yes, m_userId);
    PutU32(yes, from);
    yes.push_back(kind);
    yes.push_back(1);
    {
        std::lock_guard guard(m_lock);
        ++m_calls.accepted;
        m_calls.running = true;
        m_calls.caller = from;
        m_calls.kind = kind;
        m_calls.audioSent = 0;
        m_calls.videoSent = 0;
        // Cleared after StopCall set it, or the new thread would exit at its first wait.
        m_stopCall = false;
    }
    m_changed.notify_all();
    // The acceptance is sent before the thread starts, so it goes out before any media.
    m_server.SendToUser(from, yes);
    m_callThread = std::thread([this, from, kind] { RunCall(from, kind); });
}

void TFakeIMPeer::OnEndAV(const std::vector<uint8_t>& payload) {
    if (payload.size() != kEndLen) {
        return;
    }
    const uint32_t from = GetU32(payload.data() + 4);
    {
        std::lock_guard guard(m_lock);
        // An end from anyone but the current caller, or with no call running, is ignored and not
        // answered.
        if (!m_calls.running || m_calls.caller != from) {
            return;
        }
    }
    StopCall();
    {
        std::lock_guard guard(m_lock);
        // Counted only after the thread is joined, so a waiter seeing `ended` finds the media
        // counts final.
        ++m_calls.ended;
    }
    m_changed.notify_all();
    // As a client whose call was running: the end goes back once.
    std::vector<uint8_t> end;
    PutU32(end, kEndAV);
    PutU32(end, m_userId);
    m_server.SendToUser(from, end);
}

// Returns whether a thread was joined. It must not run on the call thread itself, which would then
// try to join itself.
bool TFakeIMPeer::StopCall() {
    {
        std::lock_guard guard(m_lock);
        m_stopCall = true;
        m_calls.running = false;
    }
    m_callWake.notify_all();
    if (!m_callThread.joinable()) {
        return false;
    }
    m_callThread.join();
    return true;
}

void TFakeIMPeer::OnPeerData(const std::vector<uint8_t>& payload) {
    // Layout: id, sender at 4, piece length at 8, the piece, then one pad byte; a 908-byte piece
    // makes 919 bytes.
    if (payload.size() < kPeerDataHead + 1 ||
        payload.size() != kPeerDataHead + GetU16(payload.data() + 8) + 1) {
        return;
    }
    const uint8_t* piece = payload.data() + kPeerDataHead;
    const size_t length = payload.size() - kPeerDataHead - 1;
    if (length < kPieceHead) {
        return;
    }
    const uint16_t number = GetU16(piece);
    const uint16_t total = GetU16(piece + 2);
    const uint16_t offset = GetU16(piece + 4);
    const uint16_t n = GetU16(piece + 6);
    // The piece head carries the block number, block total, offset and data length, and the data
    // must lie within the total.
    if (length != kPieceHead + n || n == 0 || offset > total || n > total - offset) {
        return;
    }
    std::vector<uint8_t> block;
    // A block that fits in one piece skips reassembly.
    if (n == total) {
        block.assign(piece + kPieceHead, piece + length);
    } else {
        // m_partials is used without m_lock, and only here.
        if (m_partials.size() >= kMaxPartials && !m_partials.contains(number)) {
            m_partials.erase(m_partials.begin());
        }
        TPartial& partial = m_partials[number];
        // A new number, or a reused one with a different total, starts over with empty storage.
        if (partial.bytes.size() != total) {
            partial = TPartial{};
            partial.bytes.resize(total);
        }
        // A piece at an offset already seen is ignored.
        if (!partial.offsets.insert(offset).second) {
            return;
        }
        std::copy_n(piece + kPieceHead, n, partial.bytes.begin() + offset);
        partial.received += n;
        if (partial.received != total) {
            return;
        }
        block = std::move(partial.bytes);
        m_partials.erase(number);
    }
    {
        std::lock_guard guard(m_lock);
        // The first byte of a block tells the media: 0 for audio, anything else for video,
        // matching the packets RunCall builds. A block is never empty, since n is at least 1 and
        // at most total.
        if (block[0] == 0) {
            ++m_calls.audioReceived;
        } else {
            ++m_calls.videoReceived;
        }
    }
    m_changed.notify_all();
}

// Each block gets the next number, wrapping from 65000 to 0, and is cut into pieces of up to 900
// bytes. A 1500-byte block goes as pieces at 0 and 900, of 900 and 600 bytes. The first failed
// send stops it and returns false.
bool TFakeIMPeer::SendBlock(uint32_t caller, const std::vector<uint8_t>& block) {
    const uint16_t number = m_blockNumber;
    m_blockNumber = m_blockNumber >= kLastBlockNumber ? 0 : m_blockNumber + 1;
    for (size_t offset = 0; offset < block.size(); offset += kPieceData) {
        const size_t n = std::min(kPieceData, block.size() - offset);
        std::vector<uint8_t> payload;
        PutU32(payload, kPeerData);
        PutU32(payload, m_userId);
        // The length field counts the piece head and its data but not the pad byte, as OnPeerData
        // expects.
        PutU16(payload, static_cast<uint16_t>(kPieceHead + n));
        PutU16(payload, number);
        PutU16(payload, static_cast<uint16_t>(block.size()));
        PutU16(payload, static_cast<uint16_t>(offset));
        PutU16(payload, static_cast<uint16_t>(n));
        payload.insert(payload.end(), block.begin() + static_cast<ptrdiff_t>(offset),
                       block.begin() + static_cast<ptrdiff_t>(offset + n));
        payload.push_back(0);
        if (!m_server.SendToUser(caller, payload)) {
            return false;
        }
    }
    return true;
}

void TFakeIMPeer::RunCall(uint32_t caller, uint8_t kind) {
    using Clock = std::chrono::steady_clock;
    auto encoder = std::make_unique<brev::TEncoderState>();
    // If the audio encoder cannot start, the thread returns before sending anything.
    if (brev::EncoderInit(*encoder, brev::kSamples, brev::kFrameBits, brev::kBands) != 0) {
        return;
    }
    TCodec* codec = nullptr;
    uint32_t video = 0;
    if (kind == 0) {
        std::lock_guard guard(m_lock);
        // The pointer stays valid for the whole call, because SetVideoCodec joins this thread
        // before replacing the codec.
        codec = m_codec.get();
    }
    if (codec != nullptr) {
        video = codec->create();
        // An init result of 0 is treated as failure; the encoder is destroyed and the call goes on
        // with audio only.
        if (video != 0 && codec->init(video, kWidth, kHeight, kBitRate, 10) == 0) {
            codec->destroy(video);
            video = 0;
        }
    }
    const auto bufferTime = std::chrono::milliseconds(kBufferSamples * 1000 / kRate);
    // The first audio goes one buffer (160 ms) after the start, and the first frame goes at once.
    auto nextAudio = Clock::now() + bufferTime;
    auto nextFrame = Clock::now();
    uint64_t sample = 0;
    uint32_t sequence = 1;
    std::vector<uint8_t> dib(static_cast<size_t>(kWidth) * kHeight * 3);
    std::vector<uint8_t> coded(dib.size());
    for (bool gone = false; !gone;) {
        // Without video, only the audio deadline wakes the loop.
        const auto due = video != 0 ? std::min(nextAudio, nextFrame) : nextAudio;
        {
            std::unique_lock guard(m_lock);
            // True means StopCall asked the thread to end.
            if (m_callWake.wait_until(guard, due, [this] { return m_stopCall; })) {
                break;
            }
        }
        std::vector<uint8_t> packet;
        if (Clock::now() >= nextAudio) {
            // One capture buffer of the tone, coded block by block.
            std::vector<uint8_t> data;
            // Each block gives 32 words, or 64 bytes, of coded data.
            for (size_t b = 0; b < kBufferSamples / brev::kSamples; ++b) {
                int16_t pcm[brev::kSamples];
                for (int16_t& v : pcm) {
                    // The sample counter keeps running across buffers, so the tone's phase is
                    // continuous.
                    const double t = double(sample++) / kRate;
                    v = static_cast<int16_t>(
                        std::lround(kToneAmplitude * std::sin(2 * M_PI * kToneHz * t)));
                }
                uint16_t words[32];
                static_cast<void>(brev::EncodeFrame(pcm, words, *encoder));
                for (uint16_t w : words) {
                    PutU16(data, w);
                }
            }
            packet.push_back(0);
            packet.push_back(kAudioType);
            // The audio packet is 0, the audio type, a capture time set back by 40 ms, a 2-byte
            // length, then the data.
            PutU32(packet, Tick() - kCaptureDelayMs);
            PutU16(packet, static_cast<uint16_t>(data.size()));
            packet.insert(packet.end(), data.begin(), data.end());
            gone = !SendBlock(caller, packet);
            // The schedule steps by a fixed amount from the previous due time, so a late wakeup is
            // made up by sending the next buffer sooner.
            nextAudio += bufferTime;
            {
                std::lock_guard guard(m_lock);
                ++m_calls.audioSent;
            }
            m_changed.notify_all();
        }
        if (!gone && video != 0 && Clock::now() >= nextFrame) {
            // The frame is painted from the sequence number, which starts at 1 and advances only
            // when a frame is sent.
            quvenda::PaintTestFrame(dib.data(), kWidth, kHeight, sequence);
            const int32_t n = codec->encode(video, dib.data(), static_cast<int32_t>(dib.size()),
                                            coded.data(), static_cast<int32_t>(coded.size()));
            // If the encoder returns no bytes, the frame is skipped, but its time slot is still
            // used up.
            if (n > 0) {
                packet.clear();
                // The video packet is 1, the size type, the sequence, the time, a 2-byte length,
                // then the coded data.
                packet.push_back(1);
                packet.push_back(kSizeType);
                PutU32(packet, sequence++);
                PutU32(packet, Tick());
                PutU16(packet, static_cast<uint16_t>(n));
                packet.insert(packet.end(), coded.begin(), coded.begin() + n);
                gone = !SendBlock(caller, packet);
                {
                    std::lock_guard guard(m_lock);
                    ++m_calls.videoSent;
                }
                m_changed.notify_all();
            }
            nextFrame += std::chrono::milliseconds(kFrameMs);
        }
    }
    if (video != 0) {
        codec->destroy(video);
    }
    {
        // The caller left without ending the call.
        std::lock_guard guard(m_lock);
        // Also reached when a send fails, so a call whose caller is gone is no longer shown as
        // running.
        m_calls.running = false;
    }
    m_changed.notify_all();
}
