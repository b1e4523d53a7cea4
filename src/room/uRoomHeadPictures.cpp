/*
 * Fetches users' head pictures over the room link and keeps them as cache files and decoded
 * images. OnHeadList asks for each listed user without a cache file, and OnHeadBlock feeds every
 * received block to the block transfer. The transfer's sendBlock event goes back out through
 * SendHeadBlock, and its readComplete event lands in OnHeadPicture. OnHeadPicture writes the cache
 * file, drops the decoded image and applies the head kind kept on the user or in m_pending. The
 * timer drives the transfer's ticks, and ClearPending forgets pending records and decoded images
 * when the room is left.
 */
#include "room/uRoomHeadPictures.h"

#include "common/uBPTranser.h"
#include "common/uFileOpt.h"
#include "common/uIniFile.h"
#include "common/uProgramFolder.h"
#include "common/uSettingFiles.h"
#include "platform/uTimerSource.h"
#include "room/uRoomFeatureHost.h"
#include "room/uRoomMessages.h"
#include "room/uVChatClient.h"
#include "zephane/uDebug.h"
#include "zephane/uRoomParam.h"

#include <fstream>
#include <set>

namespace {

// Users whose picture finished while they were away are remembered up to this many.
constexpr size_t kMaxPendingHeads = 1024;

} // namespace

// Only the first two bytes are read, so a file that cannot be opened or has fewer than two bytes
// fails the read and gives 0. Any file that starts with "GI" counts as kind 2, and the decoder
// decides later.
int LoadHeadPicture(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    char magic[2] = {};
    if (!in.read(magic, 2)) {
        return 0;
    }
    if (magic[0] == 'B' && magic[1] == 'M') {
        return 1;
    }
    if (magic[0] == 'G' && magic[1] == 'I') {
        return 2;
    }
    return 0;
}

void TVChatClientHeadLink::SendPacket(const std::vector<uint8_t>& message, bool reliable) {
    // The connection is looked up on every send. Between rooms (null connection), and for an empty
    // message, nothing goes out and no error is reported.
    if (TVChatClient* c = m_connection(); c != nullptr && !message.empty()) {
        c->SendPacket(message.data(), message.size(), reliable);
    }
}

TRoomHeadPictures::TRoomHeadPictures(IRoomFeatureHost& host, IRoomHeadLink& link,
                                     ITimerSource& timers, const ITickClock& clock,
                                     TRoomHeadPicturesEnv env)
    : m_host(host)
    , m_link(link)
    , m_env(std::move(env)) {
    if (m_env.cacheFolder.empty()) {
        m_env.cacheFolder = ProgramPath("UH\\");
    }
    if (m_env.tempFolder.empty()) {
        m_env.tempFolder = ProgramPath("TempFiles\\");
    }
    // An explicit non-zero limit skips the settings file entirely; only 0 reads [Room]
    // HeadPictureMax.
    if (m_env.maxPictureBytes == 0) {
        m_env.maxPictureBytes =
            ReadHeadPictureMax(TIniFile(ProgramPath("Setting\\ClientSetting.ini")));
    }
    // The transfer's events route back into this object: acknowledgements leave as upload messages
    // and finished pictures reach OnHeadPicture. The captured this stays valid because the
    // transfer is owned by this object.
    TBPTranser::TEvents events;
    events.sendBlock = [this](uint32_t, uint32_t, const uint8_t* data, size_t length) {
        SendHeadBlock(data, length);
    };
    events.readComplete = [this](uint32_t, uint32_t user, const TTransferStream& stream) {
        OnHeadPicture(user, stream);
    };
    m_transfer = std::make_unique<TBPTranser>(std::move(events), &clock, false,
                                              UserTransferLayout(m_env.maxPictureBytes));
    // A failure to create the folder is swallowed through the error code, and the folder is handed
    // to the transfer anyway.
    std::error_code ec;
    std::filesystem::create_directories(m_env.tempFolder, ec);
    m_transfer->SetTempFolder(m_env.tempFolder);
    m_timer = timers.CreateTimer([this] { OnTimer(); });
}

TRoomHeadPictures::~TRoomHeadPictures() {
    // Stops the timer first, so that no tick reaches OnTimer or the transfer while members are
    // being destroyed.
    m_timer->Stop();
}

std::filesystem::path TRoomHeadPictures::CacheFile(uint32_t userId) const {
    // User 12345 maps to cacheFolder/"12345.oskel".
    return m_env.cacheFolder / (std::to_string(userId) + ".oskel");
}

void TRoomHeadPictures::RequestHead(uint32_t userId) {
    TRoomGetHead m;
    m.entryTicket = m_host.Param().Ticket;
    m.userId = userId;
    m.ownId = m_host.OwnId();
    m_link.SendPacket(BuildRoomGetHead(m), true);
}

void TRoomHeadPictures::OnHeadList(std::span<const uint8_t> msg) {
    const std::optional<TRoomHeadList> list = ParseRoomHeadList(msg);
    // Nothing is asked when the list does not parse or the room is not logged in.
    if (!list || !m_host.LoggedIn()) {
        return;
    }
    // The set makes a duplicated id ask only once, and id 0 is skipped. A failing exists() check
    // counts as "not cached". For example, the list {7, 0, 7, 9} with 9 cached sends one request,
    // for 7.
    std::set<uint32_t> asked;
    for (const uint32_t id : list->userIds) {
        std::error_code ec;
        if (id == 0 || !asked.insert(id).second || std::filesystem::exists(CacheFile(id), ec)) {
            continue;
        }
        RequestHead(id);
    }
}

void TRoomHeadPictures::acUpdateHeadExecute() {
    const uint32_t user = m_host.SelectedUser();
    // The cache file is not checked here, so this asks again even for an already cached picture,
    // but only while the user is still in the room.
    if (m_host.LoggedIn() && user != 0 && m_host.FindUser(user) != nullptr) {
        RequestHead(user);
    }
}

void TRoomHeadPictures::OnHeadBlock(std::span<const uint8_t> msg) {
    const std::optional<TRoomHeadBlock> block = ParseRoomHeadBlock(msg);
    if (!block) {
        return;
    }
    // Head bytes are taken only from the block that carries the last piece. Offset and length are
    // summed in 64 bits so that they cannot wrap. For example, offset 3000 + length 1000 == total
    // 4000 qualifies.
    if (const auto& piece = block->piece;
        piece && uint64_t{piece->offset} + piece->pieceLength == piece->totalLength) {
        if (TRoomUser* user = m_host.UserRecord(piece->userId)) {
            user->headKind = block->headKind;
            user->headValue1 = block->headValue1;
            user->headValue2 = block->headValue2;
        } else if (m_pending.size() < kMaxPendingHeads || m_pending.count(piece->userId) != 0) {
            m_pending[piece->userId] = {block->headKind, block->headValue1, block->headValue2};
        }
    }
    // Every block goes to the transfer, whether or not head bytes were taken from it, and the
    // timer is then re-paced.
    m_transfer->ReceiveData(block->item.data(), block->item.size());
    PaceTransferTimer(*m_transfer, *m_timer);
}

void TRoomHeadPictures::SendHeadBlock(const uint8_t* data, size_t length) {
    TRoomHeadUpload m;
    m.entryTicket = m_host.Param().Ticket;
    m.bytes.assign(data, data + length);
    m_link.SendPacket(BuildRoomHeadUpload(m), true);
}

void TRoomHeadPictures::OnHeadPicture(uint32_t userId, const TTransferStream& stream) {
    // On a stream that cannot be read or a failed write, nothing else changes: the old decoded
    // image and the pending record stay.
    const std::optional<std::vector<uint8_t>> bytes = stream.ReadAll();
    if (!bytes || !WriteFileBytes(CacheFile(userId),
                                  std::string_view(reinterpret_cast<const char*>(bytes->data()),
                                                   bytes->size()))) {
        DebugLog("room: a head picture could not be cached");
        return;
    }
    // Erasing the decoded image makes the next HeadImage decode the new file.
    m_images.erase(userId);
    TRoomUser* user = m_host.UserRecord(userId);
    if (user == nullptr) {
        return; // his pending record stays until the room is left
    }
    // The user's own head kind wins; only a 0 there falls back to the pending record, which is
    // erased either way. A kind of 0 leaves the face unchanged, but the row is still refreshed.
    uint8_t kind = user->headKind;
    if (const auto it = m_pending.find(userId); it != m_pending.end()) {
        if (kind == 0) {
            kind = it->second.kind;
        }
        m_pending.erase(it);
    }
    if (kind != 0) {
        user->entry.face = kind;
    }
    m_host.RefreshUser(userId);
}

void TRoomHeadPictures::ClearPending() {
    m_pending.clear();
    m_images.clear();
}

QImage TRoomHeadPictures::HeadImage(uint32_t userId) {
    // The result is stored even when it is a null image, so a missing or unreadable file is not
    // retried until OnHeadPicture or ClearPending erases its entry.
    if (const auto it = m_images.find(userId); it != m_images.end()) {
        return it->second;
    }
    const std::filesystem::path file = CacheFile(userId);
    QImage image;
    if (const int kind = LoadHeadPicture(file); kind != 0) {
        (void)image.load(QString::fromStdString(file.string()), kind == 1 ? "BMP" : "GIF");
    }
    m_images[userId] = image;
    return image;
}

void TRoomHeadPictures::OnTimer() {
    // Ticks the transfer, then re-paces the timer from the transfer's new state.
    m_transfer->OnTimer();
    PaceTransferTimer(*m_transfer, *m_timer);
}
