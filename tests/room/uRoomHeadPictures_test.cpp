/*
 * Exercises the room's head-picture feature by feeding it hand-built room messages and checking
 * what it sends, caches and records. TBytes and the message builders lay out little-endian fields.
 * The fixture wires TRoomHeadPictures to a fake host, a recording link, fake timers and a fake
 * clock, with cache and temp folders under one temporary folder. Each test calls OnHeadList,
 * OnHeadBlock or acUpdateHeadExecute, then checks the link's sent messages, the cached files, the
 * host's user records and the transfer's task states. Advance moves clock and timers together so
 * timeouts and ticks agree.
 */
#include "common/uBPTranser.h"
#include "common/uFileOpt.h"
#include "room/uRoomHeadPictures.h"
#include "room/uRoomUserList.h"
#include "support/qt/uFakeRoomFeatureHost.h"
#include "support/qt/uFakeTimerSource.h"
#include "support/uFakeClock.h"
#include "support/uTempFolder.h"
#include "support/uTempHome.h"

#include <QBuffer>
#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

// kOwn is both the host's own id and the requester field of every expected request; kEntryTicket
// goes into host.param.Ticket and is expected back in every request and acknowledgement.
constexpr uint32_t kOwn = 5000;
constexpr uint32_t kEntryTicket = 0xAABBCCDD;

// Little-endian fields written by hand, in the order of the layout tables.
class TBytes {
public:
    // Every wider writer is built on this, low byte first: U16(0x1234) pushes 0x34 then 0x12, and
    // U32(13002) = 0x32CA pushes CA 32 00 00.
    TBytes& U8(uint8_t v) {
        bytes.push_back(v);
        return *this;
    }
    TBytes& U16(uint16_t v) { return U8(static_cast<uint8_t>(v)).U8(static_cast<uint8_t>(v >> 8)); }
    TBytes& U32(uint32_t v) {
        return U16(static_cast<uint16_t>(v)).U16(static_cast<uint16_t>(v >> 16));
    }
    TBytes& Raw(const std::vector<uint8_t>& more) {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }
    std::vector<uint8_t> bytes;
};

// ROOM_CMD_HEAD_LIST: 13002, 4 bytes not read, count, then 12-byte entries (user id, 8 bytes).
std::vector<uint8_t> HeadList(uint32_t count, const std::vector<uint32_t>& users) {
    // The count field is written apart from the entries, so a test can claim more entries than it
    // supplies. The header is 12 bytes, so four users give 12 + 48 = 60 bytes.
    TBytes b;
    b.U32(13002).U32(0).U32(count);
    for (const uint32_t id : users) {
        b.U32(id).U32(0x11111111).U32(0x22222222);
    }
    return b.bytes;
}

// The 18-byte piece head: task id, user id, total length, offset, piece length; then the data.
std::vector<uint8_t> Piece(uint32_t task, uint32_t user, uint32_t total, uint32_t offset,
                           const std::vector<uint8_t>& data) {
    // The head is 4 x 4 + 2 = 18 bytes. The length field has only 16 bits, which is why the
    // large-picture test sends at most 0xFFFF bytes per piece.
    TBytes b;
    b.U32(task).U32(user).U32(total).U32(offset).U16(static_cast<uint16_t>(data.size()));
    return b.Raw(data).bytes;
}

// ROOM_CMD_HEAD_BLOCK: 13000, 8 bytes not read, the two head values, the kind, then the item.
std::vector<uint8_t> HeadBlock(const std::vector<uint8_t>& item, uint8_t kind = 255,
                               uint32_t value1 = 7, uint32_t value2 = 9) {
    // The header before the item is 5 x 4 + 1 = 21 bytes. The defaults are kind 255 with values 7
    // and 9, which the piece test checks on the user record.
    TBytes b;
    b.U32(13000).U32(0).U32(0).U32(value1).U32(value2).U8(kind);
    return b.Raw(item).bytes;
}

// ROOM_CMD_HEAD_UPLOAD as the room sends it: 13001, the entry ticket, the acknowledgement.
std::vector<uint8_t> Upload(uint32_t task, uint32_t offset) {
    // A 16-byte message; expected acknowledgements are compared against it byte for byte.
    return TBytes().U32(13001).U32(kEntryTicket).U32(task).U32(offset).bytes;
}

// Each byte depends on its offset: 0 gives 3, 1 gives 10 and 37 gives 262 mod 256 = 6. A piece
// written at the wrong offset therefore changes the cached file.
std::vector<uint8_t> Pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    return bytes;
}

class RecordingHeadLink final : public IRoomHeadLink {
public:
    // Keeps every outgoing message in order and fails the test if any is sent unreliably.
    void SendPacket(const std::vector<uint8_t>& message, bool reliable) override {
        sent.push_back(message);
        EXPECT_TRUE(reliable);
    }
    std::vector<std::vector<uint8_t>> sent;
};

class HeadPicturesTest : public ::testing::Test {
protected:
    // Own user and 6000 are in the room. Both folders exist before Make, because the environment
    // points there. The cap is 4u << 20 = 4194304 bytes.
    void SetUp() override {
        host.ownId = kOwn;
        host.param.Ticket = kEntryTicket;
        host.AddUser(kOwn);
        host.AddUser(6000);
        std::filesystem::create_directories(cache());
        std::filesystem::create_directories(temp());
        Make(4u << 20);
    }

    // The previous instance is destroyed before the new one is built over the same host, link,
    // timers and folders.
    void Make(uint32_t maxBytes) {
        heads.reset();
        TRoomHeadPicturesEnv env;
        env.cacheFolder = cache();
        env.tempFolder = temp();
        env.maxPictureBytes = maxBytes;
        heads = std::make_unique<TRoomHeadPictures>(host, link, timers, clock, env);
    }

    std::filesystem::path cache() const { return folder.Path() / "UH"; }
    std::filesystem::path temp() const { return folder.Path() / "TempFiles"; }

    // Time passes for the transfer's clock and its timer alike.
    void Advance(uint32_t ms) {
        // The transfer measures timeouts by the clock while its ticks come from the timers, so
        // both must move the same amount.
        clock.Advance(ms);
        timers.Advance(ms);
    }

    // Empties the record, so each check sees only the messages sent since the previous call.
    std::vector<std::vector<uint8_t>> TakeSent() { return std::exchange(link.sent, {}); }

    TTempFolder folder{"heads"};
    TFakeRoomFeatureHost host;
    RecordingHeadLink link;
    TFakeTimerSource timers;
    TFakeClock clock;
    std::unique_ptr<TRoomHeadPictures> heads;
};

// 6001 is already cached and is skipped. 6000 appears twice but is asked once. The count says six,
// yet only the four entries present are read. Each request is 13003, the ticket, the user asked
// for, then the own id.
TEST_F(HeadPicturesTest, OnlyMissingPicturesAreAskedOnceEachAsFarAsTheListHoldsThem) {
    ASSERT_TRUE(WriteFileBytes(cache() / "6001.oskel", "BMxx"));
    // Six entries counted, four present (6000 twice).
    heads->OnHeadList(HeadList(6, {6000, 6001, 6002, 6000}));
    EXPECT_EQ(TakeSent(), (std::vector<std::vector<uint8_t>>{
                              TBytes().U32(13003).U32(kEntryTicket).U32(6000).U32(kOwn).bytes,
                              TBytes().U32(13003).U32(kEntryTicket).U32(6002).U32(kOwn).bytes}));
    // Shorter than 24 bytes, or not logged in: nothing.
    heads->OnHeadList(TBytes().U32(13002).U32(0).U32(1).U32(6003).bytes);
    // After this, even a well-formed list for 6004 sends nothing.
    host.loggedIn = false;
    heads->OnHeadList(HeadList(1, {6004, 0}));
    EXPECT_TRUE(TakeSent().empty());
}

// No selection and a selected user outside the room send nothing. A user in the room is asked
// again even though a cached picture exists, unlike the list path.
TEST_F(HeadPicturesTest, UpdateHeadAsksAgainForTheSelectedUserInTheRoom) {
    ASSERT_TRUE(WriteFileBytes(cache() / "6000.oskel", "BMxx"));
    heads->acUpdateHeadExecute();
    host.selected = 7000; // not in the room
    heads->acUpdateHeadExecute();
    host.selected = 6000;
    heads->acUpdateHeadExecute();
    EXPECT_EQ(TakeSent(), (std::vector<std::vector<uint8_t>>{
                              TBytes().U32(13003).U32(kEntryTicket).U32(6000).U32(kOwn).bytes}));
}

// Pieces arrive out of order: offset 6, length 4, then offset 0, length 6, for a total of 10. Each
// piece is acknowledged with its own offset. The face becomes 255, the kind from the first block,
// not the 0 of the later one. LoadHeadPicture gives 2 for a file that starts with "GI".
TEST_F(HeadPicturesTest, APictureInPiecesIsAcknowledgedCachedAndBecomesTheHead) {
    const std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 2, 3, 4};
    const std::vector<uint8_t> tail(gif.begin() + 6, gif.end());
    const std::vector<uint8_t> head(gif.begin(), gif.begin() + 6);
    // The last piece first: it carries the head data.
    heads->OnHeadBlock(HeadBlock(Piece(41, 6000, 10, 6, tail), 255, 7, 9));
    EXPECT_EQ(host.users[6000].headKind, 255);
    EXPECT_EQ(host.users[6000].headValue1, 7u);
    EXPECT_EQ(host.users[6000].headValue2, 9u);
    EXPECT_FALSE(std::filesystem::exists(cache() / "6000.oskel"));
    heads->OnHeadBlock(HeadBlock(Piece(41, 6000, 10, 0, head), 0));
    EXPECT_EQ(TakeSent(), (std::vector<std::vector<uint8_t>>{Upload(41, 6), Upload(41, 0)}));
    EXPECT_EQ(ReadFileBytes(cache() / "6000.oskel"), std::string(gif.begin(), gif.end()));
    EXPECT_EQ(host.users[6000].entry.face, 255);
    EXPECT_EQ(host.refreshed, (std::vector<uint32_t>{6000}));
    EXPECT_EQ(LoadHeadPicture(cache() / "6000.oskel"), 2);
}

// In order, the items are: 8 bytes, an acknowledgement with no waiting task; 17 bytes, one short
// of the 18-byte head; zero data; 8 + 3 = 11 > 10; offset 11 > 10; a stated length of 5 with 2
// bytes present; and a total of 4194305, above the cap. None is acknowledged and none opens a
// task.
TEST_F(HeadPicturesTest, StrayAndShortItemsAndPiecesOutsideThePictureAreDropped) {
    struct TCase {
        const char* name;
        std::vector<uint8_t> item;
    };
    const std::vector<TCase> cases = {
        {"an acknowledgement no send task waits for", TBytes().U32(41).U32(0).bytes},
        {"a 17-byte item", TBytes().U32(41).U32(6000).U32(10).U32(0).U8(1).bytes},
        {"an empty piece", Piece(41, 6000, 10, 0, {})},
        {"a piece past the end of the picture", Piece(41, 6000, 10, 8, {1, 2, 3})},
        {"a piece at an offset beyond the picture", Piece(41, 6000, 10, 11, {1})},
        {"a piece longer than the item holds",
         TBytes().U32(41).U32(6000).U32(10).U32(0).U16(5).U8(1).U8(2).bytes},
        {"a picture above the size cap", Piece(42, 6000, (4u << 20) + 1, 0, {1})},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        heads->OnHeadBlock(HeadBlock(c.item));
        EXPECT_TRUE(TakeSent().empty());
        EXPECT_EQ(heads->Transfer().ReadTaskCount(), 0u);
    }
}

// Two copies of the same 2 bytes still leave the picture at 2 of 4, so completion follows the
// bytes received, not the number of pieces. The piece at offset 2 completes it as "BMxy".
TEST_F(HeadPicturesTest, ADuplicatePieceIsAcknowledgedAgainAndWrittenOnce) {
    heads->OnHeadBlock(HeadBlock(Piece(41, 6000, 4, 0, {'B', 'M'})));
    heads->OnHeadBlock(HeadBlock(Piece(41, 6000, 4, 0, {'B', 'M'})));
    EXPECT_EQ(heads->Transfer().ReadState(41), TReadTaskState::Receiving)
        << "the picture completes by the bytes that arrived";
    heads->OnHeadBlock(HeadBlock(Piece(41, 6000, 4, 2, {'x', 'y'})));
    EXPECT_EQ(TakeSent(),
              (std::vector<std::vector<uint8_t>>{Upload(41, 0), Upload(41, 0), Upload(41, 2)}));
    EXPECT_EQ(ReadFileBytes(cache() / "6000.oskel"), "BMxy");
    // Pieces of a finished picture are acknowledged and change nothing.
    heads->OnHeadBlock(HeadBlock(Piece(41, 6000, 4, 2, {'z', 'z'})));
    EXPECT_EQ(TakeSent(), (std::vector<std::vector<uint8_t>>{Upload(41, 2)}));
    EXPECT_EQ(ReadFileBytes(cache() / "6000.oskel"), "BMxy");
}

// Task 41 belongs to 6000, so a piece naming 6001 gets no acknowledgement and leaves the task
// receiving.
TEST_F(HeadPicturesTest, AnotherUserInATaskOfAPictureIsDropped) {
    heads->OnHeadBlock(HeadBlock(Piece(41, 6000, 4, 0, {'B', 'M'})));
    heads->OnHeadBlock(HeadBlock(Piece(41, 6001, 4, 2, {'x', 'y'})));
    EXPECT_EQ(TakeSent(), (std::vector<std::vector<uint8_t>>{Upload(41, 0)}));
    EXPECT_EQ(heads->Transfer().ReadState(41), TReadTaskState::Receiving);
}

// 0xFFFFF = 1048575 bytes stays in memory; 0x100000 = 1048576 opens "~1048576.tmp" with the first
// piece. Using the total as the task id keeps the two runs apart. Both totals need ceil(total /
// 65535) = 17 pieces, so 17 acknowledgements each. Once complete, the task is reported after 100
// ms. It is still held 60100 ms after completion and gone by 60200 ms, along with its temporary
// file.
TEST_F(HeadPicturesTest, PicturesUpToTheMemoryLimitStayInMemoryLargerOnesUseATemporaryFile) {
    for (const uint32_t total : {0xFFFFFu, 0x100000u}) {
        SCOPED_TRACE(total);
        const uint32_t task = total;
        const std::vector<uint8_t> picture = Pattern(total);
        const std::filesystem::path tempFile = temp() / ("~" + std::to_string(task) + ".tmp");
        for (uint32_t offset = 0; offset < total; offset += 0xFFFF) {
            const uint32_t length = std::min<uint32_t>(0xFFFF, total - offset);
            heads->OnHeadBlock(
                HeadBlock(Piece(task, 6000, total, offset,
                                {picture.begin() + offset, picture.begin() + offset + length})));
            if (offset == 0) {
                EXPECT_EQ(std::filesystem::exists(tempFile), total > 0xFFFFF);
            }
        }
        EXPECT_EQ(TakeSent().size(), (total + 0xFFFE) / 0xFFFF);
        EXPECT_EQ(ReadFileBytes(cache() / "6000.oskel"),
                  std::string(picture.begin(), picture.end()));
        // Reported on the next tick, freed 60000 ms later with its temporary file.
        Advance(100);
        EXPECT_EQ(heads->Transfer().ReadState(task), TReadTaskState::Reported);
        Advance(60000);
        EXPECT_EQ(heads->Transfer().ReadTaskCount(), 1u) << "not yet";
        Advance(100);
        EXPECT_EQ(heads->Transfer().ReadTaskCount(), 0u);
        EXPECT_FALSE(std::filesystem::exists(tempFile));
        EXPECT_EQ(timers.ActiveCount(), 0u) << "no tick without a transfer";
    }
}

// With no piece for 31000 ms the picture is still receiving; by 31100 ms it is reported as timed
// out. After a further 60100 ms it is freed. Nothing was cached and the face stays 0.
TEST_F(HeadPicturesTest, APictureWithoutPiecesFor31SecondsTimesOutAndIsFreed) {
    heads->OnHeadBlock(HeadBlock(Piece(41, 6000, 4, 0, {'B', 'M'})));
    Advance(31000);
    EXPECT_EQ(heads->Transfer().ReadState(41), TReadTaskState::Receiving);
    Advance(100);
    EXPECT_EQ(heads->Transfer().ReadState(41), TReadTaskState::Reported) << "timed out";
    Advance(60100);
    EXPECT_EQ(heads->Transfer().ReadTaskCount(), 0u);
    EXPECT_FALSE(std::filesystem::exists(cache() / "6000.oskel"));
    EXPECT_EQ(host.users[6000].entry.face, 0);
}

// 7000 is not in the room. Its picture is still written to the cache, and its head is kept as
// pending rather than applied, so no row is refreshed. ClearPending drops it.
TEST_F(HeadPicturesTest, APictureOfAUserWhoIsAwayIsCachedAndRemembersItsHeadUntilTheRoomIsLeft) {
    heads->OnHeadBlock(HeadBlock(Piece(41, 7000, 2, 0, {'B', 'M'}), 254));
    EXPECT_EQ(ReadFileBytes(cache() / "7000.oskel"), "BM");
    EXPECT_EQ(heads->PendingCount(), 1u);
    EXPECT_TRUE(host.refreshed.empty());
    heads->ClearPending();
    EXPECT_EQ(heads->PendingCount(), 0u);
}

// The old cached bytes are overwritten whole by the new picture, and the face takes the block's
// kind, 254.
TEST_F(HeadPicturesTest, AnUpdatedPictureReplacesTheCachedOne) {
    ASSERT_TRUE(WriteFileBytes(cache() / "6000.oskel", "GIold"));
    heads->OnHeadBlock(HeadBlock(Piece(41, 6000, 3, 0, {'B', 'M', '!'}), 254));
    EXPECT_EQ(ReadFileBytes(cache() / "6000.oskel"), "BM!");
    EXPECT_EQ(host.users[6000].entry.face, 254);
}

// Built without an environment, the cap is 4 MiB and the temporary folder is "TempFiles" under the
// home folder. Exactly 4u << 20 is accepted and acknowledged. Being above 0x100000, it goes to
// "~2.tmp".
TEST(HeadPictureSettingTest, TheSizeCapIsASettingOfFourMebibytesByDefault) {
    TTempHome home;
    TFakeRoomFeatureHost host;
    RecordingHeadLink link;
    TFakeTimerSource timers;
    TFakeClock clock;
    TRoomHeadPictures heads(host, link, timers, clock);
    heads.OnHeadBlock(HeadBlock(Piece(1, 6000, (4u << 20) + 1, 0, {1})));
    EXPECT_TRUE(link.sent.empty());
    heads.OnHeadBlock(HeadBlock(Piece(2, 6000, 4u << 20, 0, {1})));
    EXPECT_EQ(link.sent.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(home.Path() / "TempFiles" / "~2.tmp"));
}

// "BM" gives 1 and "GI" gives 2, matched case by case, so "gi" gives 0. Files shorter than two
// bytes, other formats and missing files all give 0.
TEST(LoadHeadPictureTest, TheKindIsReadFromTheFirstTwoBytes) {
    TTempFolder folder("headkind");
    const std::vector<std::pair<std::string, int>> cases = {
        {"BM\x01\x02", 1}, {"GIF89a", 2}, {"BM", 1}, {"B", 0}, {"", 0}, {"PNG", 0}, {"gi", 0},
    };
    int n = 0;
    for (const auto& [bytes, kind] : cases) {
        SCOPED_TRACE(bytes);
        const std::filesystem::path file = folder.Path() / (std::to_string(++n) + ".oskel");
        ASSERT_TRUE(WriteFileBytes(file, bytes));
        EXPECT_EQ(LoadHeadPicture(file), kind);
    }
    EXPECT_EQ(LoadHeadPicture(folder.Path() / "missing.oskel"), 0);
}

} // namespace

namespace {

// A 2 x 2 picture of one colour as a BMP or GIF file's bytes.
std::string PictureBytes(const char* format, QColor colour) {
    // The picture is encoded by Qt's image writer into an in-memory buffer, with no file in
    // between.
    QImage image(2, 2, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes.toStdString();
}

// 6000 has no cached file, and 6003's bytes match no known format, so both give null images. After
// a green BMP arrives for 6000, its new picture is the one returned. The GIF's length of 38 is
// passed explicitly because its bytes contain zeros that would end a C string early.
TEST_F(HeadPicturesTest, CachedPicturesAreDecodedOnceAndAgainWhenANewOneArrives) {
    EXPECT_TRUE(heads->HeadImage(6000).isNull()) << "nothing cached";
    ASSERT_TRUE(WriteFileBytes(cache() / "6001.oskel", PictureBytes("BMP", Qt::red)));
    // A 1 x 1 GIF whose one colour is blue (Qt writes no GIF).
    ASSERT_TRUE(WriteFileBytes(cache() / "6002.oskel",
                               std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00"
                                           "\x00\x00\xff\xff\xff\xff"
                                           "\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00"
                                           "\x02\x02\x44\x01\x00\x3b",
                                           38)));
    ASSERT_TRUE(WriteFileBytes(cache() / "6003.oskel", "PNG but not a picture"));
    EXPECT_EQ(heads->HeadImage(6001).pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(heads->HeadImage(6002).pixelColor(0, 0), QColor(Qt::blue));
    EXPECT_TRUE(heads->HeadImage(6003).isNull());
    // A picture that arrives replaces the one decoded before.
    const std::string green = PictureBytes("BMP", Qt::green);
    heads->OnHeadBlock(HeadBlock(
        Piece(41, 6000, static_cast<uint32_t>(green.size()), 0, {green.begin(), green.end()}),
        254));
    EXPECT_EQ(heads->HeadImage(6000).pixelColor(0, 0), QColor(Qt::green));
}

// The list asks the ownHead callback only for 6000, whose face is 254; 6001 with face 3 is never
// asked. grab forces a paint so the rows are drawn. The source lookup returns nullptr for ids it
// does not hold.
TEST(HeadPictureRowsTest, RowsOfOwnPicturesDrawThemAndOthersTheirFace) {
    std::vector<uint32_t> asked;
    TRoomUserPictures pictures;
    pictures.ownHead = [&asked](uint32_t userId) {
        asked.push_back(userId);
        QImage image(20, 20, QImage::Format_RGB32);
        image.fill(Qt::red);
        return image;
    };
    std::map<uint32_t, TRoomUser> users;
    users[6000].entry.userId = 6000;
    users[6000].entry.face = 254;
    users[6001].entry.userId = 6001;
    users[6001].entry.face = 3;
    TRoomUserList list;
    list.SetSource(
        [&users](uint32_t id) -> const TRoomUser* {
            const auto it = users.find(id);
            return it != users.end() ? &it->second : nullptr;
        },
        &pictures, false);
    const TRoomUserEntry own = users[6000].entry;
    const TRoomUserEntry stock = users[6001].entry;
    list.AddRow(own, QStringLiteral("own"), 255);
    list.AddRow(stock, QStringLiteral("stock"), 4);
    list.resize(300, 100);
    (void)list.grab();
    ASSERT_FALSE(asked.empty());
    EXPECT_TRUE(std::all_of(asked.begin(), asked.end(), [](uint32_t id) { return id == 6000; }));
}

} // namespace
