#pragma once

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <vector>

class IRoomFeatureHost;
class ITickClock;
class ITimer;
class ITimerSource;
class TBPTranser;
class TTransferStream;
class TVChatClient;

// Head bytes of a user whose own picture is cached ("UH\<id>.oskel"): BMP and GIF.
constexpr int32_t kHeadOwnBmp = 254;
constexpr int32_t kHeadOwnGif = 255;
// The transfer's tick.
constexpr uint32_t kHeadTransferTickMs = 100;

// What the head pictures send: room messages (command id first) to the room server.
class IRoomHeadLink {
public:
    virtual ~IRoomHeadLink() = default;
    virtual void SendPacket(const std::vector<uint8_t>& message, bool reliable) = 0;
};

// The head-picture link on the room window's connection of the moment (none: nothing is sent).
class TVChatClientHeadLink final : public IRoomHeadLink {
public:
    explicit TVChatClientHeadLink(std::function<TVChatClient*()> connection)
        : m_connection(std::move(connection)) {}
    void SendPacket(const std::vector<uint8_t>& message, bool reliable) override;

private:
    std::function<TVChatClient*()> m_connection;
};

// Where the pictures go and how large one may be.
struct TRoomHeadPicturesEnv {
    // The picture cache, "UH\" of the program folder when empty.
    std::filesystem::path cacheFolder;
    // Where pictures larger than the transfer keeps in memory are received, "TempFiles\" of the
    // program folder when empty.
    std::filesystem::path tempFolder;
    // Pictures larger than this are dropped; 0: [Room] HeadPictureMax of the settings file.
    uint32_t maxPictureBytes = 0;
};

// The kind of a cached picture by its first bytes: 1 "BM" (BMP), 2 "GI" (GIF), 0 otherwise, also
// for a missing or empty file.
[[nodiscard]] int LoadHeadPicture(const std::filesystem::path& file);

// Head pictures over the room link: the server lists the users who have a picture of their own,
// the room asks for those it has not cached, and the server streams each in pieces inside
// ROOM_CMD_HEAD_BLOCK, which the block transfer (with the user id in its piece head)
// acknowledges through ROOM_CMD_HEAD_UPLOAD and reassembles. A finished picture becomes the
// user's cache file and his head. The room never sends a picture of its own.
// User-interface thread; the transfer's tick is a timer of `timers`.
class TRoomHeadPictures {
public:
    TRoomHeadPictures(IRoomFeatureHost& host, IRoomHeadLink& link, ITimerSource& timers,
                      const ITickClock& clock, TRoomHeadPicturesEnv env = {});
    ~TRoomHeadPictures();
    TRoomHeadPictures(const TRoomHeadPictures&) = delete;
    TRoomHeadPictures& operator=(const TRoomHeadPictures&) = delete;

    // ROOM_CMD_HEAD_LIST: the listed users without a cache file are asked for.
    void OnHeadList(std::span<const uint8_t> msg);
    // ROOM_CMD_HEAD_BLOCK.
    void OnHeadBlock(std::span<const uint8_t> msg);
    // acUpdateHead: the selected user's picture asked again when he is in the room.
    void acUpdateHeadExecute();
    // Leaving the room: the pending head records go.
    void ClearPending();

    // The cache file of a user.
    [[nodiscard]] std::filesystem::path CacheFile(uint32_t userId) const;
    // The user's cached picture as the user rows draw it (BMP or GIF by its first bytes); a null
    // image when there is none. Decoded once per picture.
    [[nodiscard]] QImage HeadImage(uint32_t userId);
    [[nodiscard]] TBPTranser& Transfer() { return *m_transfer; }
    [[nodiscard]] size_t PendingCount() const { return m_pending.size(); }

private:
    struct TPendingHead {
        uint8_t kind = 0;
        uint32_t value1 = 0;
        uint32_t value2 = 0;
    };

    void RequestHead(uint32_t userId);
    // The transfer's send event: its acknowledgements as ROOM_CMD_HEAD_UPLOAD.
    void SendHeadBlock(const uint8_t* data, size_t length);
    // The transfer's stream event: a finished picture.
    void OnHeadPicture(uint32_t userId, const TTransferStream& stream);
    void OnTimer();

    IRoomFeatureHost& m_host;
    IRoomHeadLink& m_link;
    TRoomHeadPicturesEnv m_env;
    std::unique_ptr<TBPTranser> m_transfer;
    std::unique_ptr<ITimer> m_timer;
    // Pictures finished while their user was not in the room, by user id.
    std::map<uint32_t, TPendingHead> m_pending;
    // Decoded pictures by user id (a null image: none could be read); dropped with the room.
    std::map<uint32_t, QImage> m_images;
};
