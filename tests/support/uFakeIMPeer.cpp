#include "support/uFakeIMPeer.h"

#include "common/uByteStream.h"
#include "common/uGbk.h"

#include <chrono>

namespace {

// Payload ids and lengths, from the protocol's table.
constexpr uint32_t kChat = 5000;
constexpr uint32_t kFileOffer = 5100;
constexpr uint32_t kCancelSend = 5104;
constexpr uint32_t kFileBlock = 5150;
constexpr size_t kChatHead = 28;
constexpr size_t kOfferLen = 122;
constexpr size_t kCancelLen = 16;
constexpr size_t kBlockHead = 4 + 14;
constexpr size_t kMaxData = 986;

} // namespace

TFakeIMPeer::TFakeIMPeer(TFakeIMServer& server, uint32_t userId, TReply reply)
    : m_server(server)
    , m_userId(userId)
    , m_reply(std::move(reply)) {
    if (!m_reply) {
        m_reply = [](uint32_t, const std::string& line) {
            return "你好，我是演示用户。你刚才说：" + line;
        };
    }
    m_server.AddScriptedUser(m_userId,
                             [this](const std::vector<uint8_t>& payload) { OnPayload(payload); });
}

TFakeIMPeer::~TFakeIMPeer() {
    m_server.RemoveScriptedUser(m_userId);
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
        case kFileBlock:
            OnBlock(payload);
            break;
        case kCancelSend:
            OnCancel(payload);
            break;
        default:
            break; // state notices and the rest mean nothing to him
    }
}

void TFakeIMPeer::OnChat(const std::vector<uint8_t>& payload) {
    if (payload.size() < kChatHead || payload.size() != kChatHead + GetU16(payload.data() + 26) ||
        GetU32(payload.data() + 8) != m_userId) {
        return;
    }
    const uint32_t from = GetU32(payload.data() + 4);
    const std::string text = GbkToUtf8(std::string(payload.begin() + kChatHead, payload.end()));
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
    const bool take = file.size <= kMaxFile;
    if (take) {
        std::lock_guard guard(m_lock);
        TReceive& receive = m_receives[file.taskId];
        receive = TReceive{};
        receive.file = file;
        receive.file.bytes.resize(file.size);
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
    if (n == 0 || n > kMaxData || n > payload.size() - kBlockHead) {
        return;
    }
    uint32_t from = 0;
    std::string finished; // the name of a file this block completed
    {
        std::lock_guard guard(m_lock);
        const auto it = m_receives.find(taskId);
        if (it == m_receives.end() || it->second.file.cancelled || it->second.file.size != size ||
            offset > size || n > size - offset) {
            return;
        }
        TReceive& receive = it->second;
        from = receive.file.from;
        if (receive.offsets.insert(offset).second) {
            std::copy_n(payload.begin() + kBlockHead, n,
                        receive.file.bytes.begin() + static_cast<ptrdiff_t>(offset));
            receive.received += n;
            receive.file.complete = receive.received == size;
            if (receive.file.complete) {
                finished = receive.file.name;
            }
        }
    }
    m_changed.notify_all();
    m_server.SendToUser(from, TFakeIMServer::FileAck(taskId, offset), false);
    if (!finished.empty()) {
        m_server.SendToUser(from, TFakeIMServer::Chat(m_userId, from, 0, 10, 0x800000, 0, "宋体",
                                                      "文件“" + finished + "”收到了，共 " +
                                                          std::to_string(size) + " 字节。"));
    }
}

void TFakeIMPeer::OnCancel(const std::vector<uint8_t>& payload) {
    if (payload.size() != kCancelLen || GetU32(payload.data() + 8) != m_userId) {
        return;
    }
    std::lock_guard guard(m_lock);
    const auto it = m_receives.find(GetU32(payload.data() + 12));
    if (it != m_receives.end() && it->second.file.from == GetU32(payload.data() + 4)) {
        it->second.file.cancelled = true;
    }
}
