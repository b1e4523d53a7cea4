/*
 * Runs a set of fake servers on loopback and serves the web pages, server list, version file and
 * downloads that a client home reads. The constructor creates the hall, relay, messenger, web and
 * registration servers on ports taken from one base, fills the demo users, areas, rooms and
 * residents, then wires them in a fixed order: SetUpRooms, SetUpMessenger, SetUpSite. Users come
 * from the constructor and later from AddUser, which both registration paths call; AddUser puts
 * each new user into every room server and the messenger, and messenger changes flow back through
 * OnMessengerAccountChanged. WriteHome copies the program folder into the home, writes its
 * settings and stores home state under m_siteLock, which the web handler reads on every request;
 * m_usersLock guards the user list.
 */
#include "uLocalService.h"

#include "common/uEncrypt.h"
#include "common/uGbk.h"
#include "common/uHtmlText.h"
#include "common/uIniFile.h"
#include "common/uMd5.h"
#include "common/uSettingFiles.h"
#include "support/uDownloads.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace {

// The colours of the site's pages: pink as the pink skin, blue as the blue ones.
struct TPalette {
    // Every field is a CSS colour string spliced unescaped into Page's style sheet or HorseBand's
    // inline style.
    const char* background;
    const char* text;
    const char* tile;
    const char* tileText;
    const char* link;
    const char* band; // the horse-gift strip's background
};
// kPink is the palette whenever blue is false, which is Page's default.
constexpr TPalette kPink = {"#fff7fb", "#602040", "#f7b3d2", "#501030", "#702050", "#fff5f9"};
constexpr TPalette kBlue = {"#f5f9ff", "#203c60", "#b3d2f7", "#103050", "#205070", "#f3f8ff"};

const TPalette& PaletteOf(bool blue) {
    return blue ? kBlue : kPink;
}

// Page builds one whole HTML document: a fixed style sheet carrying the palette's colours, the
// escaped title as the heading, then body inserted as it is, so callers escape their own text. The
// grid has three columns and fills the window height less 60 pixels.
std::string Page(const std::string& title, const std::string& body, bool blue = false) {
    const TPalette& c = PaletteOf(blue);
    return std::string("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>"
                       "body{margin:0;font-family:sans-serif;background:") +
           c.background + ";color:" + c.text +
           "}"
           "h1{font-size:18px;margin:8px 12px}"
           ".grid{display:grid;grid-template-columns:repeat(3,1fr);gap:10px;padding:10px;"
           "height:calc(100vh - 60px);box-sizing:border-box}"
           ".room{display:flex;align-items:center;justify-content:center;flex-direction:column;"
           "border-radius:10px;background:" +
           c.tile + ";color:" + c.tileText +
           ";text-decoration:none;font-size:20px}"
           ".room small{font-size:13px;margin-top:6px}"
           "ul{list-style:none;padding:0 8px}li a{display:block;padding:6px;color:" +
           c.link + "}</style></head><body><h1>" + HtmlEscape(title) + "</h1>" + body +
           "</body></html>";
}

// The room's 60-pixel strip of horse gifts: one line, no heading.
std::string HorseBand(bool blue) {
    // HorseBand builds a fixed one-line document with no title, styled inline; it is served at
    // "/HorseGift.aspx" under both prefixes.
    const TPalette& c = PaletteOf(blue);
    return std::string("<html><head><meta charset=\"utf-8\"></head><body style=\"margin:0;"
                       "padding:4px 6px;font:12px sans-serif;color:") +
           c.link + ";background:" + c.band + "\">骏马榜：还没有人送出百匹骏马</body></html>";
}

// The pages that every branding has, under "/" and under "/blue"; titled pages without a form.
const std::pair<const char*, const char*> kPlainPages[] = {{"/userhelp.aspx", "帮助"},
                                                           {"/recharge.aspx", "充值"},
                                                           {"/forgetkey.aspx", "找回密码"},
                                                           {"/uploadroompic.aspx", "上传房间图片"}};
// A path beginning with "/blue/" is served as the same page without the prefix, drawn in blue:
// "/blue/area.aspx" is handled as "/area.aspx". "/blue" alone does not count, since the check
// needs the trailing slash.
constexpr std::string_view kBluePrefix = "/blue";
// [Skin] Skin of the blue brandings.
constexpr int kBlueSkins[] = {1, 2};

// Html sets only the body, so the content type stays whatever TRoute defaults to.
TFakeWebServer::TRoute Html(std::string body) {
    TFakeWebServer::TRoute r;
    r.body = std::move(body);
    return r;
}

// Writes the value low byte first, the order the BMP header needs.
void Put32(std::string& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
}

// A square of one colour as a 24-bit picture file (bottom-up rows of blue, green, red, each
// row padded to four bytes).
std::string SquareBmp(uint32_t side, uint8_t red, uint8_t green, uint8_t blue) {
    // Rows are rounded up to a multiple of four bytes: side 24 gives 72 bytes (already a
    // multiple), side 5 gives 15 rounded up to 16.
    const uint32_t row = (side * 3 + 3) / 4 * 4;
    const uint32_t pixels = row * side;
    std::string b = "BM";
    // The file size is 54 header bytes plus the pixel data; side 32 gives 54 + 96 × 32 = 3126.
    Put32(b, 54 + pixels);
    Put32(b, 0);
    // The pixel data starts at 54: the 14-byte file header plus the 40-byte info header written
    // next.
    Put32(b, 54);
    Put32(b, 40);
    // A positive height marks bottom-up rows; with one colour everywhere the row order makes no
    // difference to the picture.
    Put32(b, side);
    Put32(b, side);
    b += std::string("\x01\x00\x18\x00", 4); // one plane, 24 bits
    // Compression 0 (none), then the pixel data size, then 2835 pixels per metre each way, then 0
    // for the palette counts.
    Put32(b, 0);
    Put32(b, pixels);
    Put32(b, 2835);
    Put32(b, 2835);
    Put32(b, 0);
    Put32(b, 0);
    for (uint32_t y = 0; y < side; ++y) {
        for (uint32_t x = 0; x < side; ++x) {
            b += static_cast<char>(blue);
            b += static_cast<char>(green);
            b += static_cast<char>(red);
        }
        // Pads each row with zeros up to its rounded length, row - side × 3 bytes.
        b.append(row - side * 3, '\0');
    }
    return b;
}

// Built once and returned by reference, so the Md5 and size that VersionFileText announces always
// match the bytes that Download serves.
const std::string& UpdateNote() {
    static const std::string note = "本地服务提供的新版本。\r\n";
    return note;
}

const std::string& ExtrasArchive() {
    // The archive is built once, so every request gets the same bytes and the Md5 announced in
    // Version.xml holds.
    static const std::string zip = MakeZip({{"readme.txt", "本地服务的附加文件。\r\n"}});
    return zip;
}

// Where the hall finds a room: on its server, asking for a password or not.
TFakeHallServer::TRoom HallRoom(uint16_t port, bool password) {
    // The fields are the loopback address, the room server's port, a zero and the password flag as
    // 1 or 0.
    return {TFakeHallServer::Loopback(), port, 0, static_cast<uint8_t>(password ? 1 : 0)};
}

// A room's block asks for a password: its password field (s[32] at 273) is not empty.
bool AsksPassword(const std::vector<uint8_t>& roomInfo) {
    // Only the first byte of the password field is checked; a block of 273 bytes or fewer counts
    // as asking for no password.
    constexpr size_t kPassword = 273;
    return roomInfo.size() > kPassword && roomInfo[kPassword] != 0;
}

// The rooms (by index) the demo account owns and manages.
constexpr size_t kOwnedRoom = 1;
// With three rooms, index 0 is the first room (managed) and index 1 the middle one (owned);
// SetUpRooms checks the room count before using either.
constexpr size_t kManagedRoom = 0;
// The head byte of a user whose own BMP picture the room streams.
constexpr uint8_t kHeadBmp = 254;

// Bit n of a rights or action set as it travels: bit 8 (n / 8) + 7 - n % 8.
uint32_t BitSet(std::initializer_list<int> numbers) {
    // Bit positions are reversed within each byte: n = 0 sets bit 7, n = 1 bit 6, n = 9 bit 8 + 7
    // - 1 = 14, n = 27 bit 24 + 7 - 3 = 28. Numbers above 31 would shift past 32 bits.
    uint32_t bits = 0;
    for (const int n : numbers) {
        bits |= 1u << (8 * (n / 8) + 7 - n % 8);
    }
    return bits;
}

// Who may do which of the nine room actions to whom: the owner (level 3) to members (group 7)
// and visitors (group 14), and managers (role 3, in the d field) to members and visitors.
std::string PermissionTableText() {
    // Numbers 1 to 7 land on bits 6 to 0 (127), 8 on bit 15 (32768) and 9 on bit 14 (16384), so
    // the set is 49279; it is positive, so the int32 cast leaves the decimal text the same.
    const std::string all =
        std::to_string(static_cast<int32_t>(BitSet({1, 2, 3, 4, 5, 6, 7, 8, 9})));
    std::string text;
    for (const char* target : {"7", "14"}) {
        // Four lines in all: for each target group, one line beginning "3|" carrying the full set
        // in both last fields, and one beginning "7|" with 0 in the third field and the full set
        // in the fourth.
        text += std::string("3|") + target + "|" + all + "|" + all + "\r\n";
        text += std::string("7|") + target + "|0|" + all + "\r\n";
    }
    return text;
}

// The gift pictures the update offers: the program folder's own picture of the first gift, so
// that unpacking them changes no gift's look; a plain square where the folder has none.
std::string GiftArchive(const fs::path& programFolder) {
    // A missing or unreadable file reads as an empty string, just as an empty file does, and all
    // three fall back to the square.
    std::ifstream in(programFolder / "GiftImage" / "101.bmp", std::ios::binary);
    std::string picture((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (picture.empty()) {
        picture = SquareBmp(32, 0xF7, 0xB3, 0xD2);
    }
    // The archive holds only "101.bmp", whichever picture was chosen.
    return MakeZip({{"101.bmp", picture}});
}

// How the demo users look in the messenger, and their online state while nobody logs in as them.
constexpr uint8_t kResidentOffline = 3;
struct TLook {
    uint32_t userId;
    int face;
    const char* signature;
    uint8_t state; // 0 online, 1 away, 3 offline
};
// Looked up by user id in AddMessengerAccount; a user not listed here, such as a newly registered
// one, gets face 0 and an empty signature.
constexpr TLook kLooks[] = {
    {10001, 0, "今天天气不错", kResidentOffline},
    {10002, 2, "在听歌", 0},
    {10003, 4, "", kResidentOffline},
    {10004, 5, "周末去爬山", 1},
    {10005, 8, "", 0},
    {10006, 9, "忙", kResidentOffline},
};

// The items of a catalogue file of the program folder ("Setting/GiftList.xml"): each element
// with the id, price and name attributes given.
std::vector<TFakeRoomServer::TPricedItem> ReadPricedItems(const fs::path& file, const char* idName,
                                                          const char* priceName,
                                                          const char* nameName) {
    // The file is matched with regular expressions, not parsed as XML: every tag with whitespace
    // after its name yields an item if it has the id attribute. A missing file gives empty text
    // and so no items; "<?xml" and attribute-less tags never match.
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string xml = text.str();
    // For example, <Gift GiftID="5" GiftPrice="100" GiftName="x"/> captures the attribute text,
    // from which the loop below takes id 5, price 100 and name "x".
    const std::regex element(R"re(<\w+\s([^>]*?)/?>)re");
    const std::regex attribute(R"re((\w+)\s*=\s*"([^"]*)")re");
    std::vector<TFakeRoomServer::TPricedItem> items;
    for (auto e = std::sregex_iterator(xml.begin(), xml.end(), element);
         e != std::sregex_iterator(); ++e) {
        const std::string attrs = (*e)[1];
        std::optional<uint32_t> id;
        TFakeRoomServer::TPricedItem item;
        for (auto a = std::sregex_iterator(attrs.begin(), attrs.end(), attribute);
             a != std::sregex_iterator(); ++a) {
            const std::string name = (*a)[1];
            const std::string value = (*a)[2];
            if (name == idName) {
                // Only the presence of the id attribute decides whether an item is kept; a
                // non-numeric value parses as 0 and is still kept.
                id = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
            } else if (name == priceName) {
                // A missing price leaves TPricedItem's default; a non-numeric price parses as 0.
                item.price = std::strtoll(value.c_str(), nullptr, 10);
            } else if (name == nameName) {
                item.name = value;
            }
        }
        if (id) {
            item.id = *id;
            items.push_back(std::move(item));
        }
    }
    return items;
}

// A one-pixel GIF.
constexpr uint8_t kDotGif[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80,
                               0x00, 0x00, 0xff, 0x66, 0x00, 0xff, 0xff, 0xff, 0x21, 0xf9, 0x04,
                               0x01, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x01,
                               0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};

// Standard Base64 alphabet with '=' padding; 4 input bytes give 8 characters, the last group
// having one byte and so two digits then "==".
std::string Base64(const std::string& bytes) {
    static const char* const kDigits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // Up to three bytes are packed big-endian into 24 bits; absent bytes stay zero and their
        // digits are replaced by '='.
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size()) {
            v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        }
        if (i + 2 < bytes.size()) {
            v |= uint8_t(bytes[i + 2]);
        }
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kDigits[v & 63] : '=';
    }
    return out;
}

// The district file: two levels under the document element; "an" the Base64 of the GBK name.
TFakeWebServer::TRoute DistrictFile(const std::vector<TLocalService::TArea>& areas) {
    // Names are converted to GBK before Base64, so the client decodes the attribute to GBK bytes;
    // the numeric ids and Base64 text need no XML escaping.
    std::string xml = "<?xml version=\"1.0\"?><root><areas>";
    for (const TLocalService::TArea& area : areas) {
        const std::string gbk = Utf8ToGbk(area.name);
        xml += "<area ai=\"" + std::to_string(area.areaId) + "\" an=\"" + Base64(gbk) + "\"/>";
    }
    xml += "</areas></root>";
    TFakeWebServer::TRoute route;
    route.contentType = "text/xml";
    route.body = xml;
    return route;
}

} // namespace

namespace {

// A base of 0 gives port 0 for every server, which main describes as taking any free ports;
// otherwise base + offset, e.g. 27100 + 3 = 27103 for the messenger.
uint16_t PortAt(uint16_t base, uint16_t offset) {
    return base == 0 ? 0 : static_cast<uint16_t>(base + offset);
}

constexpr uint16_t kHallOffset = 0;
constexpr uint16_t kWebOffset = 1;
constexpr uint16_t kRegOffset = 2;
constexpr uint16_t kMessengerOffset = 3;
constexpr uint16_t kRelayOffset = 5;
// Room servers start at offset 10, three ports apart: with base 27100 the three rooms get 27110,
// 27113 and 27116.
constexpr uint16_t kFirstRoomOffset = 10;
constexpr uint16_t kPortsPerRoom = 3;

} // namespace

// Each server is created with its port before the body runs; main treats an exception here, or a
// port of 0 found by Ok, as a server that could not get its port.
TLocalService::TLocalService(uint16_t portBase)
    : m_portBase(portBase)
    , m_hall(PortAt(portBase, kHallOffset))
    , m_relay(PortAt(portBase, kRelayOffset))
    , m_messenger(PortAt(portBase, kMessengerOffset))
    , m_web(PortAt(portBase, kWebOffset))
    , m_reg(PortAt(portBase, kRegOffset)) {
    // The first is the demo account; the others are his friends.
    uint32_t userId = 10001;
    // Ids run from 10001 in this order, so the first nick is the demo user that DemoUser returns;
    // all share one password, stored both plainly and as its MD5 digest.
    for (const char* nick : {"小明", "小红", "阿杰", "莉莉", "大伟", "小芳"}) {
        m_users.push_back({userId++, nick, MD5String("123456"), "123456"});
    }
    m_areas = {{1, "交友大厅"}, {2, "音乐频道"}};
    // Each room is its id, name and area id; rooms 1001 and 1003 belong to area 1, room 1002 to
    // area 2.
    m_rooms = {{1001, "欢乐大厅", 1}, {1002, "音乐之声", 2}, {1003, "夜猫子", 1}};
    m_residents = {{20001, "小美", "你好！欢迎来到%s，有什么想聊的吗？"}};
    // SetUpRooms needs the users, rooms and residents above; SetUpMessenger replaces the
    // friendless messenger accounts that SetUpRooms made through AddAccount; SetUpSite builds the
    // district file from m_areas.
    SetUpRooms();
    SetUpMessenger();
    SetUpSite();
    // Accounts from the registration server go through AddUser with an empty plain password, since
    // only the digest arrives; the answer carries the new id and 0.
    m_reg.SetAccountBook([this](const TFakeRegServer::TApplication& application) {
        const TUser user = AddUser(application.nickName, application.passwordMD5, "");
        return TFakeRegServer::TAnswer{user.userId, 0};
    });
}

TLocalService::~TLocalService() = default;

// A port of 0 from any server, including each room server, means it got none, and main stops.
bool TLocalService::Ok() const {
    if (m_hall.Port() == 0 || m_web.Port() == 0 || m_reg.Port() == 0 || m_messenger.Port() == 0 ||
        m_relay.ContactPort() == 0) {
        return false;
    }
    for (const auto& server : m_roomServers) {
        if (server->Port() == 0) {
            return false;
        }
    }
    return true;
}

void TLocalService::SetUpRooms() {
    for (const TRoom& room : m_rooms) {
        // The offset comes from the number of room servers already made, so the i-th room gets 10
        // + 3 × i; the push at the end of the loop keeps that count right.
        const auto offset =
            static_cast<uint16_t>(kFirstRoomOffset + kPortsPerRoom * m_roomServers.size());
        auto server = std::make_unique<TFakeRoomServer>(PortAt(m_portBase, offset));
        TFakeRoomServer::TRoom info;
        info.roomId = room.roomId;
        info.name = room.name;
        server->SetRoom(info);
        TFakeRoomServer::TAccount visitor;
        visitor.userId = kFirstVisitorId;
        visitor.group = kVisitorGroup;
        visitor.nick = "访客";
        server->SetVisitor(visitor);
        for (const TResident& resident : m_residents) {
            TFakeRoomServer::TAccount account;
            account.userId = resident.userId;
            // kHeadBmp marks the resident as streaming its own BMP head picture, which the second
            // loop below supplies.
            account.face = kHeadBmp;
            account.group = 7;
            account.nick = resident.nick;
            account.sex = "女";
            std::string reply = resident.reply;
            // Only the first "%s" is replaced with the room's name; a reply without one is used as
            // it is.
            if (const size_t at = reply.find("%s"); at != std::string::npos) {
                reply.replace(at, 2, room.name);
            }
            server->AddResident(account, reply);
        }
        // One relay for every room: each room's streams are numbered apart.
        server->SetRelay(TFakeRelay::Loopback(), m_relay.ContactPort(),
                         static_cast<uint32_t>(1000 * m_roomServers.size()));
        server->SetSpeakerCoins(kSpeakerCoins);
        // The hall tells the clients whether the room asks for a password as its settings say.
        m_hall.SetRoom(room.roomId, HallRoom(server->Port(), false));
        server->SetOnRoomInfo(
            [this, roomId = room.roomId, port = server->Port()](const std::vector<uint8_t>& info) {
                m_hall.SetRoom(roomId, HallRoom(port, AsksPassword(info)));
            });
        m_roomServers.push_back(std::move(server));
    }
    // Accounts are added after every room server exists, so each user reaches all rooms.
    for (const TUser& user : m_users) {
        AddAccount(user);
    }
    // The demo account owns the middle room (where the tours enter) and manages the first, so
    // that a new user can try the management menus and the room's settings, manager lists,
    // announcements and welcome texts; the resident of every room has a head picture of his own.
    for (size_t i = 0; i < m_roomServers.size(); ++i) {
        TFakeRoomServer& server = *m_roomServers[i];
        server.SetPermissionTable(PermissionTableText());
        for (const TResident& resident : m_residents) {
            server.SetHeadPicture(
                resident.userId,
                [] {
                    // The lambda runs at once: each resident in each room gets its own 24-pixel
                    // pink square as a byte vector.
                    const std::string bmp = SquareBmp(24, 0xE8, 0x6A, 0x9C);
                    return std::vector<uint8_t>(bmp.begin(), bmp.end());
                }(),
                kHeadBmp);
        }
    }
    const TUser demo = DemoUser();
    TFakeRoomServer::TAccount owner = RoomAccount(demo);
    if (m_roomServers.size() > kOwnedRoom) {
        TFakeRoomServer::TRoom info;
        info.roomId = m_rooms[kOwnedRoom].roomId;
        info.name = m_rooms[kOwnedRoom].name;
        info.ownerId = demo.userId;
        // The owned room's info is replaced with a fresh TRoom carrying the same id and name plus
        // the demo user as owner.
        m_roomServers[kOwnedRoom]->SetRoom(info);
        owner.role = 1;
        owner.rights = BitSet({5, 7, 9, 10, 11, 12, 22, 24, 27});
        m_roomServers[kOwnedRoom]->AddAccount(owner);
    }
    if (m_roomServers.size() > kManagedRoom) {
        // The same owner account is reused: role and rights are overwritten before it is added to
        // the managed room.
        owner.role = 3;
        owner.rights = BitSet({5, 9, 10, 22});
        m_roomServers[kManagedRoom]->AddAccount(owner);
    }
    // A loudspeaker line reaches every room of the service.
    for (size_t i = 0; i < m_roomServers.size(); ++i) {
        // The handler captures the room's index i and passes a loudspeaker line to every other
        // room, never back to the room it came from.
        m_roomServers[i]->SetOnSpeaker([this, i](const std::vector<uint8_t>& line) {
            for (size_t j = 0; j < m_roomServers.size(); ++j) {
                if (j != i) {
                    m_roomServers[j]->Broadcast(line, false);
                }
            }
        });
    }
    // The count is the number of starting users; users added later by AddUser do not change it.
    m_hall.SetOnlineCount(static_cast<uint16_t>(m_users.size()));
    m_hall.SetLocation(kLocation);
    m_hall.SetRelays({{TFakeRelay::Loopback(), m_relay.ContactPort()}});
}

// Every user gets the same coins and points in every room, whoever they are.
TFakeRoomServer::TAccount TLocalService::RoomAccount(const TUser& user) {
    TFakeRoomServer::TAccount account;
    account.userId = user.userId;
    account.digest = user.digest;
    account.nick = user.nick;
    account.group = 7; // members, who may chat from their first minute on
    account.coins = kDemoCoins;
    account.points = kDemoPoints;
    return account;
}

// The messenger account gets an empty friend list here; SetUpMessenger replaces it for the
// starting users, while users registered later keep none.
void TLocalService::AddAccount(const TUser& user) {
    const TFakeRoomServer::TAccount account = RoomAccount(user);
    for (const auto& server : m_roomServers) {
        server->AddAccount(account);
    }
    AddMessengerAccount(user, {});
}

std::vector<TLocalService::TUser> TLocalService::Users() const {
    // AddUser changes the list from the registration paths, so readers get a copy taken under the
    // lock.
    std::lock_guard guard(m_usersLock);
    return m_users;
}

TLocalService::TUser TLocalService::AddUser(const std::string& nick, const std::string& digest,
                                            const std::string& password) {
    TUser user;
    {
        std::lock_guard guard(m_usersLock);
        // The new id is one above the highest so far: with 10001 to 10006 present it is 10007. The
        // lock is released before AddAccount, so the room and messenger servers are never called
        // with it held.
        uint32_t last = 0;
        for (const TUser& u : m_users) {
            last = std::max(last, u.userId);
        }
        user = {last + 1, nick, digest, password};
        m_users.push_back(user);
    }
    AddAccount(user);
    return user;
}

TLocalService::TUser TLocalService::DemoUser() const {
    std::lock_guard guard(m_usersLock);
    // front() needs a non-empty list; the constructor adds six users before any caller can get
    // here.
    return m_users.front();
}

void TLocalService::AddMessengerAccount(const TUser& user, std::vector<uint32_t> friends) {
    const auto look = std::find_if(std::begin(kLooks), std::end(kLooks),
                                   [&](const TLook& l) { return l.userId == user.userId; });
    const bool known = look != std::end(kLooks);
    TFakeIMServer::TAccount account;
    account.userId = user.userId;
    account.digest = user.digest;
    // The detail is CRLF-separated key=value lines; a user without a look gets face 0 and an empty
    // signature, and the money and group values are the same for everyone.
    account.detail = "NickName=" + user.nick +
                     "\r\nFaceIndex=" + std::to_string(known ? look->face : 0) +
                     "\r\nIdiograph=" + (known ? look->signature : "") +
                     "\r\nValidateType=1\r\nUserTick=120\r\nUserMoney=500\r\nUserGroup=1\r\n";
    account.friends = std::move(friends);
    m_messenger.AddAccount(account);
}

void TLocalService::SetUpMessenger() {
    // Everybody is friends with everybody, and with the chat partner.
    const std::vector<TUser> users = Users();
    TFakeIMServer::TAccount peer;
    peer.userId = kChatPeerId;
    // Played by the service: a login as him is refused as a wrong password is.
    peer.refusal = 1;
    peer.detail = std::string("NickName=") + kChatPeerNick +
                  "\r\nFaceIndex=1\r\nIdiograph=给我发消息或文件试试\r\nValidateType=1\r\n";
    for (const TUser& user : users) {
        std::vector<uint32_t> friends;
        for (const TUser& other : users) {
            if (other.userId != user.userId) {
                friends.push_back(other.userId);
            }
        }
        // Every user's friends are all the other users, then the chat peer; 10001 gets 10002 to
        // 10006 and kChatPeerId.
        friends.push_back(kChatPeerId);
        AddMessengerAccount(user, std::move(friends));
        peer.friends.push_back(user.userId);
    }
    m_messenger.AddAccount(peer);
    // The demo account keeps his friends in groups of his own.
    TFakeIMServer::TAccount demo = *m_messenger.Account(DemoUser().userId);
    // The setting names groups 0, 20 and 21, then lists each group's members by fixed ids that
    // match kLooks.
    demo.setting = "UG=0|我的好友|20|同学|21|同事|\r\nUG0=10002|10003|" +
                   std::to_string(kChatPeerId) + "|\r\nUG20=10004|10005|\r\nUG21=10006|\r\n";
    m_messenger.AddAccount(demo);
    for (const TLook& look : kLooks) {
        // Looks marked offline are skipped; the others show as online or away although nobody logs
        // in as them.
        if (look.state != kResidentOffline) {
            m_messenger.SetResident(look.userId, look.state);
        }
    }
    m_chatPeer = std::make_unique<TFakeIMPeer>(m_messenger, kChatPeerId);
    m_messenger.SetOnAccountChanged(
        [this](const TFakeIMServer::TAccount& account) { OnMessengerAccountChanged(account); });
}

void TLocalService::OnMessengerAccountChanged(const TFakeIMServer::TAccount& account) {
    // DetailValue reads a key from the CRLF detail; an empty result is taken as absent, so the
    // stored nick or sex is kept.
    const std::string nick = TFakeIMServer::DetailValue(account.detail, "NickName");
    const std::string sex = TFakeIMServer::DetailValue(account.detail, "Sex");
    {
        std::lock_guard guard(m_usersLock);
        const auto user = std::find_if(m_users.begin(), m_users.end(),
                                       [&](const TUser& u) { return u.userId == account.userId; });
        if (user == m_users.end()) {
            return;
        }
        // A new digest means a new password; the plain one is cleared because it no longer
        // matches, and PrintSummary then shows it empty.
        if (user->digest != account.digest) {
            user->digest = account.digest;
            user->password.clear(); // only its digest is known now
        }
        if (!nick.empty()) {
            user->nick = nick;
        }
    }
    // The room servers are updated after the users lock is released; UpdateAccount's result is
    // discarded, e.g. for a room that does not know the user.
    for (const auto& server : m_roomServers) {
        (void)server->UpdateAccount(account.userId, [&](TFakeRoomServer::TAccount& a) {
            a.digest = account.digest;
            if (!nick.empty()) {
                a.nick = nick;
            }
            if (!sex.empty()) {
                a.sex = sex;
            }
        });
    }
}

// Lists every room whatever its area, with link flag 1; RoomsPage uses flag 0.
std::string TLocalService::HallPage(bool blue) const {
    std::string tiles;
    for (const TRoom& room : m_rooms) {
        // A room link: the room number, "&", the link flag and "/".
        tiles += "<a class=\"room\" href=\"http://" + std::to_string(room.roomId) + "&1/\">" +
                 HtmlEscape(room.name) + "<small>" + std::to_string(room.roomId) + "</small></a>";
    }
    return Page("大厅首页", "<div class=\"grid\">" + tiles + "</div>", blue);
}

std::string TLocalService::AreaPage(const std::string& prefix, bool blue) const {
    std::string items;
    for (const TArea& area : m_areas) {
        // The prefix is "/" or "/blue/", so the area links keep a blue page under "/blue".
        items += "<li><a href=\"" + prefix + "rooms.aspx?areaid=" + std::to_string(area.areaId) +
                 "\">" + HtmlEscape(area.name) + "</a></li>";
    }
    return Page("大厅列表", "<ul>" + items + "</ul>", blue);
}

std::string TLocalService::RoomsPage(uint32_t areaId, bool blue) const {
    std::string tiles;
    std::string title = "房间列表";
    // An unknown area id, including 0 from a missing query, keeps the default title and gives an
    // empty grid.
    for (const TArea& area : m_areas) {
        if (area.areaId == areaId) {
            title = area.name;
        }
    }
    for (const TRoom& room : m_rooms) {
        if (room.areaId == areaId) {
            tiles += "<a class=\"room\" href=\"http://" + std::to_string(room.roomId) + "&0/\">" +
                     HtmlEscape(room.name) + "<small>" + std::to_string(room.roomId) +
                     "</small></a>";
        }
    }
    return Page(title, "<div class=\"grid\">" + tiles + "</div>", blue);
}

std::string TLocalService::ServerListText() const {
    const std::string hallPort = std::to_string(m_hall.Port());
    // The default announces gift version 0 with an empty URL, offering no gift pictures.
    std::string gifts = "Version=0\r\nURL=\r\n";
    {
        std::lock_guard guard(m_siteLock);
        // Only a home that can unpack them is offered gift pictures.
        if (m_offerGifts) {
            gifts = "Version=" + std::to_string(kGiftVersion) + "\r\nURL=" + m_web.BaseUrl() +
                    "/GiftImage.zip\r\n";
        }
    }
    // Built from the servers' actual ports; the web route sends it encrypted without a key, while
    // WriteHome writes it with the setup's scrambler key.
    return "[Server1]\r\nName=本地服务\r\nRegServer=127.0.0.1\r\nRegServerPort=" +
           std::to_string(m_reg.Port()) +
           "\r\nChatServer=127.0.0.1\r\nChatServerPort=" + std::to_string(m_messenger.Port()) +
           "\r\nHallServerIP=127.0.0.1\r\nHallServerPort=" + hallPort + "\r\n[GiftVersion]\r\n" +
           gifts;
}

std::string TLocalService::VersionFileText() const {
    std::lock_guard guard(m_siteLock);
    // Without --newer, the installed version is announced with no files, so the client has nothing
    // to fetch.
    if (!m_newerVersion) {
        return "[Version]\r\nVersion=" + std::to_string(m_installedVersion) + "\r\nFileCount=0\r\n";
    }
    // With installed version 3, version 4 is announced; each file's Download is the base URL plus
    // its name, which Download answers.
    const std::string version = std::to_string(m_installedVersion + 1);
    const std::string base = m_web.BaseUrl() + "/download/";
    auto file = [&](int n, const std::string& name, const std::string& localPath,
                    const std::string& bytes) {
        return "[File" + std::to_string(n) + "]\r\nName=" + name + "\r\nLocalPath=" + localPath +
               "\r\nDownload=" + base + name + "\r\nMd5=" + MD5Bytes(bytes) +
               "\r\nFileSize=" + std::to_string(bytes.size()) + "\r\nVersion=" + version +
               "\r\nMinVersion=0\r\n";
    };
    return "[Version]\r\nVersion=" + version + "\r\nFileCount=2\r\n" +
           file(1, "UpdateNote.txt", ".", UpdateNote()) +
           file(2, "Extras.zip", "Extras", ExtrasArchive());
}

std::optional<TFakeWebServer::TRoute> TLocalService::Download(const std::string& path) const {
    if (path == "/download/UpdateNote.txt") {
        return DownloadRoute(UpdateNote());
    }
    if (path == "/download/Extras.zip") {
        return DownloadRoute(ExtrasArchive());
    }
    if (path == "/GiftImage.zip") {
        std::lock_guard guard(m_siteLock);
        // Before WriteHome the stored archive is empty, and GiftArchive({}) reads
        // "GiftImage/101.bmp" relative to the working folder, else the plain square.
        return DownloadRoute(m_giftArchive.empty() ? GiftArchive({}) : m_giftArchive);
    }
    return std::nullopt;
}

// The registration page: a form that posts to itself, and after a complete post the new
// account in the two spans the client reads.
std::optional<TFakeWebServer::TRoute>
TLocalService::RegistrationPage(const TFakeWebServer::TRequest& request, bool blue) {
    std::string notice;
    if (request.method == "POST") {
        const auto form = TFakeWebServer::ParseQuery(request.body);
        const auto field = [&form](const char* name) {
            const auto it = form.find(name);
            return it == form.end() ? std::string() : it->second;
        };
        const std::string nick = field("nick");
        const std::string password = field("pwd");
        // Both fields must be non-empty; a missing field reads as empty, which shows the notice
        // above the form again.
        if (!nick.empty() && !password.empty()) {
            // The password is kept in plain text as well as its digest, so the success page and
            // PrintSummary can show it.
            const TUser user = AddUser(nick, MD5String(password), password);
            return Html(Page("注册成功",
                             "<p>您的号码：<span id=\"UserID\">" + std::to_string(user.userId) +
                                 "</span></p><p>密码：<span id=\"pwd\">" + HtmlEscape(password) +
                                 "</span></p>",
                             blue));
        }
        notice = "<p>请填写昵称和密码。</p>";
    }
    // The form posts back to the path it was served from, so under "/blue" it stays in the blue
    // branding.
    return Html(Page("注册新帐号",
                     notice + "<form method=\"post\" action=\"" + HtmlEscape(request.path) +
                         "\"><p>昵称 <input name=\"nick\" maxlength=\"16\"></p>"
                         "<p>密码 <input name=\"pwd\" type=\"password\" maxlength=\"16\"></p>"
                         "<p><input type=\"submit\" value=\"注册\"></p></form>",
                     blue));
}

// A "/blue/" path is always blue; otherwise the skin in the home's settings decides, read on every
// request, so a branding chosen in the client shows on the next page. Before WriteHome the home is
// empty and pages are pink.
bool TLocalService::BluePage(const std::string& path) const {
    if (path.starts_with(std::string(kBluePrefix) + "/")) {
        return true;
    }
    fs::path home;
    {
        std::lock_guard guard(m_siteLock);
        home = m_home;
    }
    // The branding the home's client runs with (Taviq's pages share the pink ones' paths).
    if (home.empty()) {
        return false;
    }
    const int skin = ReadSkin(TIniFile(home / "Setting" / "ClientSetting.ini"));
    return std::find(std::begin(kBlueSkins), std::end(kBlueSkins), skin) != std::end(kBlueSkins);
}

void TLocalService::SetUpSite() {
    // The room settings' districts and the announcement pictures.
    m_web.SetRoute("/room/area.xml", DistrictFile(m_areas));
    TFakeWebServer::TRoute gif;
    gif.contentType = "image/gif";
    gif.body = std::string(reinterpret_cast<const char*>(kDotGif), sizeof(kDotGif));
    m_web.SetRoute("/gongGaoPic/notice.gif", gif);
    // Pages are drawn in the branding's colours when they are asked for.
    m_web.SetHandler(
        [this](const TFakeWebServer::TRequest& request) -> std::optional<TFakeWebServer::TRoute> {
            const bool blue = BluePage(request.path);
            // Pages of every branding: under "/" and under "/blue".
            const bool underBlue = request.path.starts_with(std::string(kBluePrefix) + "/");
            const std::string page =
                underBlue ? request.path.substr(kBluePrefix.size()) : request.path;
            if (page == "/index.aspx") {
                return Html(HallPage(blue));
            }
            if (page == "/area.aspx") {
                return Html(AreaPage(underBlue ? "/blue/" : "/", blue));
            }
            if (page == "/rooms.aspx") {
                const auto query = TFakeWebServer::ParseQuery(request.query);
                uint32_t area = 0;
                // A missing or non-numeric areaid gives 0, which matches no area.
                if (auto it = query.find("areaid"); it != query.end()) {
                    area = static_cast<uint32_t>(std::strtoul(it->second.c_str(), nullptr, 10));
                }
                return Html(RoomsPage(area, blue));
            }
            if (page == "/Registration.aspx") {
                return RegistrationPage(request, blue);
            }
            if (page == "/HorseGift.aspx") {
                return Html(HorseBand(blue));
            }
            for (const auto& [path, title] : kPlainPages) {
                if (page == path) {
                    return Html(Page(title, "<p>本地服务</p>", blue));
                }
            }
            // Under "/blue" only the pages shared by every branding exist; everything below is
            // served at "/" only.
            if (underBlue) {
                return std::nullopt;
            }
            // The own-information pages and the login dialog's strip above its boxes.
            if (page == "/UserGroup.aspx") {
                return Html(Page("权限说明", "<p>用户组权限说明</p>", blue));
            }
            if (page == "/ImgExplain.aspx") {
                return Html(Page("图标说明", "<p>图标说明</p>", blue));
            }
            if (page == "/ad/test.html") {
                return Html(Page("本地服务", "", blue));
            }
            if (page == "/room/Server.xml" || page == "/Server.xml") {
                TFakeWebServer::TRoute r;
                r.contentType = "text/plain";
                r.body = EncryptString(ServerListText());
                return r;
            }
            if (page == "/Version.xml") {
                TFakeWebServer::TRoute r;
                r.contentType = "text/plain";
                r.body = VersionFileText();
                return r;
            }
            // Anything else goes to Download, which answers only its fixed paths and gives nullopt
            // for the rest.
            return Download(page);
        });
}

// Lists, sorted, the ids of processes whose program file lies in the folder or below, by reading
// each numeric /proc entry's "exe" link.
std::vector<int> TLocalService::ProgramsRunningFrom(const fs::path& folder) {
    std::vector<int> found;
    std::error_code ec;
    // The folder is resolved through symbolic links so it compares with the resolved paths /proc
    // reports; a failure gives an empty list.
    const fs::path inside = fs::weakly_canonical(folder, ec);
    if (ec || inside.empty()) {
        return found;
    }
    // Processes come and go while the list is read: no step may throw.
    for (fs::directory_iterator it("/proc", ec), last; !ec && it != last; it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::error_code linkError;
        // Links that cannot be read, such as those of other users' processes, are skipped.
        std::string program = fs::read_symlink(entry.path() / "exe", linkError).string();
        if (linkError) {
            continue;
        }
        // A program file replaced while it runs reads " (deleted)".
        constexpr std::string_view kDeleted = " (deleted)";
        if (program.ends_with(kDeleted)) {
            program.resize(program.size() - kDeleted.size());
        }
        const fs::path parent = fs::path(program).parent_path();
        // Compares whole path components: folder /a/home matches a program in /a/home/bin but not
        // one in /a/homework, since "home" and "homework" differ as components.
        const auto differ =
            std::mismatch(inside.begin(), inside.end(), parent.begin(), parent.end());
        if (differ.first == inside.end()) {
            found.push_back(std::atoi(name.c_str()));
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<int> TLocalService::HomeInUse() const {
    std::lock_guard guard(m_siteLock);
    return m_homeInUse;
}

namespace {

// The program folder's settings file with what the user set in the home's laid over it: every
// value of the home's file (the skin, the network, the device, the font, anything edited by
// hand) stands, the program's new entries come in. Only [GiftVersion] is the program's: it
// tells which gift pictures the home holds, and the refresh has just replaced them.
void KeepUserSettings(const TIniFile& user, TIniFile& setting) {
    // Every value in the user's file is written over the program's, while keys found only in the
    // program's file stay; [GiftVersion] is skipped so the program's value wins.
    for (const std::string& section : user.ReadSections()) {
        if (section == "GiftVersion") {
            continue;
        }
        for (const std::string& key : user.ReadSection(section)) {
            setting.WriteString(section, key, user.ReadString(section, key));
        }
    }
}

} // namespace

bool TLocalService::WriteHome(const TOptions& options, std::string& error) {
    std::error_code ec;
    if (!fs::is_directory(options.programFolder / "Setting")) {
        error = "no program folder at " + options.programFolder.string();
        return false;
    }
    // When a program runs from the home, nothing is copied or written there; only the service's
    // own state is updated below.
    const std::vector<int> inUse = ProgramsRunningFrom(options.home);
    // The user's settings, read before the program folder's file replaces them.
    const fs::path settingFile = options.home / "Setting" / "ClientSetting.ini";
    std::optional<TIniFile> userSetting;
    // Read before the copy, because the copy overwrites ClientSetting.ini with the program
    // folder's file.
    if (inUse.empty() && fs::exists(settingFile)) {
        userSetting.emplace(settingFile);
    }
    if (inUse.empty()) {
        fs::create_directories(options.home, ec);
        // Every program file replaces its copy in the home; files found only in the home are left
        // in place.
        fs::copy(options.programFolder, options.home,
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
        if (ec) {
            error = "copying the program folder: " + ec.message();
            return false;
        }
    }
    const std::string web = m_web.BaseUrl();
    // The catalogues come from the program folder even when the home is in use.
    SetUpCatalogues(options.programFolder);
    // The installed version: the program folder's, else a first one.
    const fs::path versionFile = options.home / "Version.xml";
    // Written only when neither the home nor the copied program folder had a Version.xml.
    if (inUse.empty() && !fs::exists(versionFile)) {
        std::ofstream v(versionFile, std::ios::binary | std::ios::trunc);
        v << "[Version]\r\nVersion=" << kInstalledVersion << "\r\nFileCount=0\r\n";
    }
    {
        std::lock_guard guard(m_siteLock);
        m_home = options.home;
        // A missing version reads as 0; VersionFileText and PrintSummary report from this value.
        m_installedVersion = TIniFile(versionFile).ReadInteger("Version", "Version", 0);
        m_newerVersion = options.newerVersion;
        // Gift pictures are offered only to a home holding the unpacking library.
        m_offerGifts = fs::exists(options.home / "UnZLib.DLL");
        m_giftArchive = GiftArchive(options.programFolder);
        m_homeInUse = inUse;
    }
    if (!inUse.empty()) {
        // Its settings stay as they are: with the same ports they point here already.
        return true;
    }

    // All four hosts point at the web server's base URL.
    TIniFile setup(options.home / "Setting" / "setup.xml");
    for (const char* key : {"Web", "Room", "ServerList", "Update"}) {
        setup.WriteString("Hosts", key, web);
    }
    // The key is read from the same setup file after its hosts are written.
    const TScramblerKey key = ReadScramblerKey(setup);

    TIniFile setting(settingFile);
    if (userSetting) {
        KeepUserSettings(*userSetting, setting);
    }
    // The branding asked for, else the one the home had (chosen in the client), else the first.
    const bool homeHasSkin = userSetting && userSetting->ValueExists("Skin", "Skin");
    // --skin wins when given, even as 0; otherwise the home's skin, otherwise 0.
    WriteSkin(setting, options.skin ? *options.skin : homeHasSkin ? ReadSkin(*userSetting) : 0);
    TServerEntry server;
    server.name = "本地服务";
    server.regServer = "127.0.0.1";
    server.regServerPort = std::to_string(m_reg.Port());
    server.chatServer = "127.0.0.1";
    server.chatServerPort = std::to_string(m_messenger.Port());
    server.hallServerIP = "127.0.0.1";
    server.hallServerPort = std::to_string(m_hall.Port());
    WriteServerSetting(setting, server, key);

    // The same text the web route serves, encrypted with the home's scrambler key instead.
    std::ofstream list(options.home / "Setting" / "Server.xml", std::ios::binary | std::ios::trunc);
    list << EncryptString(ServerListText(), key);
    list.close();
    // All three results are checked together and reported as one message; files already written
    // stay in place.
    if (!setup.Save() || !setting.Save() || !list) {
        error = "writing the settings of " + options.home.string();
        return false;
    }
    // The chat partner codes the pictures of his video calls with the home's video codec.
    static_cast<void>(m_chatPeer->SetVideoCodec(options.home / "libCodec.so"));
    return true;
}

void TLocalService::SetUpCatalogues(const fs::path& programFolder) {
    // A missing catalogue file gives an empty list, and each room then gets an empty catalogue of
    // that kind.
    const auto gifts = ReadPricedItems(programFolder / "Setting" / "GiftList.xml", "GiftID",
                                       "GiftPrice", "GiftName");
    const auto seals = ReadPricedItems(programFolder / "Setting" / "SealList.xml", "SealID",
                                       "SealPrice", "SealName");
    for (const auto& server : m_roomServers) {
        server->SetGiftCatalogue(gifts, seals);
        server->SetBigGiftCoins(kBigGiftCoins);
        server->SetLuckyGift(kLuckyGiftId, kLuckyMultiple);
    }
}

void TLocalService::PrintSummary(std::ostream& out) const {
    out << "local service on 127.0.0.1\n";
    out << "  hall server   127.0.0.1:" << m_hall.Port() << " (UDP)\n";
    // Relies on SetUpRooms having made one room server per room in the same order.
    for (size_t i = 0; i < m_rooms.size(); ++i) {
        out << "  room " << m_rooms[i].roomId << " " << m_rooms[i].name
            << "  127.0.0.1:" << m_roomServers[i]->Port() << " (UDP)\n";
    }
    out << "  messenger     127.0.0.1:" << m_messenger.Port() << " (UDP)\n";
    out << "  relay         127.0.0.1:" << m_relay.ContactPort() << " (UDP, every room's mics)\n";
    out << "  registration  127.0.0.1:" << m_reg.Port() << " (TCP)\n";
    out << "  web site      " << m_web.BaseUrl()
        << "/ (hall, area, rooms, registration, server list)\n";
    {
        std::lock_guard guard(m_siteLock);
        out << "  version       " << m_installedVersion << " installed, "
            << (m_newerVersion ? m_installedVersion + 1 : m_installedVersion) << " announced"
            << (m_offerGifts ? ", gift pictures " + std::to_string(kGiftVersion) : "") << "\n";
    }
    out << "  users        ";
    for (const TUser& user : Users()) {
        out << " " << user.userId << " (" << user.nick << ")";
    }
    // The password text is fixed; a user who registered later or changed the password has a
    // different one.
    out << ", password 123456 each, " << kDemoCoins << " coins each in the rooms\n";
    out << "  demo account  " << DemoUser().userId << " password " << DemoUser().password
        << " (friends online and offline in groups); owner of room " << m_rooms[kOwnedRoom].roomId
        << " and manager in room " << m_rooms[kManagedRoom].roomId
        << ": the user menu's management, room settings, managers, announcements, welcome texts\n";
    out << "  chat with     " << kChatPeerId << " (" << kChatPeerNick
        << "), online, a friend of every demo user: double-click him in the friend list;"
           " he answers lines and accepts files\n";
    out << "  calls         " << kChatPeerNick
        << " takes voice and video calls (the call menu of his chat window):"
           " he sends the test tone and the test picture back\n";
    // Held to the end for m_home and m_homeInUse; Users and DemoUser above take the other lock and
    // have already returned.
    std::lock_guard guard(m_siteLock);
    out << "  visitors      user 0 enters a room as " << kFirstVisitorId << " and on\n";
    out << "  in every room";
    for (const TResident& resident : m_residents) {
        out << " " << resident.userId << " (" << resident.nick << ")";
    }
    out << ", who answers chat\n";
    if (!m_home.empty()) {
        out << "  home folder   " << m_home.string() << "\n";
    }
    if (!m_homeInUse.empty()) {
        out << "  home in use   by the running program";
        for (const int pid : m_homeInUse) {
            out << " " << pid;
        }
        out << ": its files and settings were left as they are\n";
    }
    out.flush();
}
