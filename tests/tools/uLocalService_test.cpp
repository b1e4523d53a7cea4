#include "common/uByteStream.h"
#include "common/uEncrypt.h"
#include "common/uGbk.h"
#include "common/uIniFile.h"
#include "common/uMd5.h"
#include "common/uPackUdp.h"
#include "common/uSettingFiles.h"
#include "common/uUDP.h"
#include "support/uFakeRelay.h"
#include "support/uFakeRoomServer.h"
#include "support/uHex.h"
#include "support/uLoopbackClient.h"
#include "support/uTempHome.h"
#include "uLocalService.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

namespace fs = std::filesystem;

TEST(LocalService, HomeFolderPointsTheClientAtLoopback) {
    TTempHome program;
    program.Write("Setting/setup.xml", "[Setup]\r\nCusID=0\r\n");
    program.Write("Setting/ClientSetting.ini", "[Skin]\r\nSkin=1\r\n");
    program.Write("Zephane", "program");
    TTempHome home;
    TLocalService service;
    ASSERT_TRUE(service.Ok());
    std::string error;
    ASSERT_TRUE(service.WriteHome({program.Path(), home.Path(), 0}, error)) << error;

    EXPECT_EQ(home.Read("Zephane"), "program");
    const TIniFile setup(home / "Setting/setup.xml");
    const std::string web = "http://127.0.0.1:" + std::to_string(service.Web().Port());
    for (const char* key : {"Web", "Room", "ServerList", "Update"}) {
        EXPECT_EQ(setup.ReadString("Hosts", key), web) << key;
    }
    EXPECT_EQ(setup.ReadInteger("Setup", "CusID", -1), 0);

    const TIniFile setting(home / "Setting/ClientSetting.ini");
    EXPECT_EQ(ReadSkin(setting), 0);
    // The server entries are scrambled: no plain key names in the file.
    EXPECT_FALSE(setting.SectionExists("Server"));
    const TServerEntry server = ReadServerSetting(setting);
    EXPECT_EQ(server.hallServerIP, "127.0.0.1");
    EXPECT_EQ(server.hallServerPort, std::to_string(service.Hall().Port()));
    EXPECT_EQ(server.regServer, "127.0.0.1");
    EXPECT_EQ(server.regServerPort, std::to_string(service.Reg().Port()));

    const auto list = LoadServerList(home / "Setting/Server.xml");
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(ServerListNames(*list), (std::vector<std::string>{"本地服务"}));
    const TServerEntry listed = ReadServerListEntry(*list, 0);
    EXPECT_EQ(listed.hallServerPort, server.hallServerPort);
    EXPECT_EQ(listed.regServer, "127.0.0.1");
    EXPECT_EQ(listed.regServerPort, server.regServerPort);
}

namespace {

// A REG_APPLY frame, field by field: length 120, then id 100, the IPv4 127.0.0.1, sex "男",
// nick name "xiao", the digest and the e-mail address, each a length byte and its places.
std::string ApplicationFrame(const std::string& digest) {
    std::string p(120, '\0');
    const auto text = [&p](size_t at, const std::string& value) {
        p[at] = static_cast<char>(value.size());
        p.replace(at + 1, value.size(), value);
    };
    p.replace(0, 2, "\x64\x00", 2);
    p.replace(2, 4, "\x7F\x00\x00\x01", 4);
    text(6, "\xC4\xD0"); // 男 in code page 936
    text(9, "xiao");
    text(26, digest);
    text(59, "x@y.z");
    return std::string("\x78\x00\x00\x00", 4) + p;
}

std::string Post(const std::string& path, const std::string& body) {
    return "POST " + path +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

} // namespace

TEST(LocalService, ServerAndPageRegisterOnOneAccountBook) {
    TLocalService service;
    ASSERT_TRUE(service.Ok());
    const std::string digest = "E10ADC3949BA59ABBE56E057F20F883E";
    {
        TLoopbackClient reg(service.Reg().Port());
        ASSERT_TRUE(reg.Ok());
        reg.Send(ApplicationFrame(digest));
        // REG_APPLY_ANS: length 7, id 101, the next number of the book (10007), result 0.
        EXPECT_EQ(reg.Read(11), std::string("\x07\x00\x00\x00\x65\x00\x17\x27\x00\x00\x00", 11));
    }
    {
        // The page's form first; a post without a password gives the form again.
        TLoopbackClient get(service.Web().Port());
        get.Send("GET /Registration.aspx HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        const std::string form = get.ReadAll();
        EXPECT_NE(form.find("<form method=\"post\" action=\"/Registration.aspx\">"),
                  std::string::npos);
        EXPECT_EQ(form.find("id=\"UserID\""), std::string::npos);
        TLoopbackClient empty(service.Web().Port());
        empty.Send(Post("/Registration.aspx", "nick=a&pwd="));
        EXPECT_EQ(empty.ReadAll().find("id=\"UserID\""), std::string::npos);
    }
    TLoopbackClient page(service.Web().Port());
    page.Send(Post("/blue/Registration.aspx", "nick=%E5%B0%8F%E6%9D%8E&pwd=abc%26123"));
    const std::string shown = page.ReadAll();
    EXPECT_NE(shown.find("<span id=\"UserID\">10008</span>"), std::string::npos) << shown;
    EXPECT_NE(shown.find("<span id=\"pwd\">abc&amp;123</span>"), std::string::npos) << shown;

    const auto users = service.Users();
    ASSERT_EQ(users.size(), 8u);
    EXPECT_EQ(users[6].userId, 10007u);
    EXPECT_EQ(users[6].nick, "xiao");
    EXPECT_EQ(users[6].digest, digest);
    EXPECT_EQ(users[7].userId, 10008u);
    EXPECT_EQ(users[7].nick, "小李");
    EXPECT_EQ(users[7].digest, MD5String("abc&123"));
}

TEST(LocalService, MissingProgramFolderIsReported) {
    TTempHome home;
    TLocalService service;
    std::string error;
    EXPECT_FALSE(service.WriteHome({home / "none", home / "out", 0}, error));
    EXPECT_NE(error.find("no program folder"), std::string::npos);
}

// A second run refreshes the home: the program's files are the new build's, the servers the new
// service's, and what the user set in the client stays.
TEST(LocalService, ARefreshReplacesTheProgramAndKeepsWhatTheUserSet) {
    TTempHome program;
    program.Write("Setting/setup.xml", "[Setup]\r\nCusID=0\r\n");
    program.Write("Setting/ClientSetting.ini",
                  "[Skin]\r\nSkin=1\r\n[Room]\r\nVolumeControl=mixer\r\n");
    program.Write("Zephane", "build 1");
    TTempHome home;
    std::string error;
    {
        TLocalService first;
        ASSERT_TRUE(first.WriteHome({program.Path(), home.Path(), std::nullopt}, error)) << error;
    }
    // What the user did in the client: the blue skin, a font, a hand edit, the numbers he logged
    // in with, a favourite and a recent room, his messenger data; and the gift pictures fetched.
    {
        TIniFile setting(home / "Setting/ClientSetting.ini");
        WriteSkin(setting, 2);
        WriteFontSetting(setting, {"黑体", 14, 255, 1});
        setting.WriteString("Room", "VolumeControl", "my-mixer");
        WriteLocalGiftVersion(setting, {4, "http://127.0.0.1/gifts.zip"});
        ASSERT_TRUE(setting.Save());
    }
    const std::pair<const char*, const char*> userFiles[] = {
        {"Setting/UserList.ini", "10002\r\n10001\r\n"},
        {"Setting/Collection.oskel", "1002=音乐之声\r\n"},
        {"Setting/History.oskel", "1001=欢乐大厅\r\n"},
        {"IM/10001/UserData.oskel", "friends"},
    };
    for (const auto& [file, bytes] : userFiles) {
        home.Write(file, bytes);
    }
    // The next build: a new program and a new entry of its settings.
    program.Write("Zephane", "build 2");
    program.Write("Setting/ClientSetting.ini",
                  "[Skin]\r\nSkin=1\r\n[Room]\r\nVolumeControl=mixer\r\n"
                  "[Messenger]\r\nAutoAcceptMax=5\r\n");

    TLocalService second;
    ASSERT_TRUE(second.WriteHome({program.Path(), home.Path(), std::nullopt}, error)) << error;
    EXPECT_EQ(home.Read("Zephane"), "build 2");
    const TIniFile setting(home / "Setting/ClientSetting.ini");
    EXPECT_EQ(ReadSkin(setting), 2);
    const TFontSetting font = ReadFontSetting(setting);
    EXPECT_EQ(font.name, "黑体");
    EXPECT_EQ(font.size, 14);
    EXPECT_EQ(font.color, 255);
    EXPECT_EQ(font.style, 1);
    EXPECT_EQ(setting.ReadString("Room", "VolumeControl"), "my-mixer");
    EXPECT_EQ(setting.ReadInteger("Messenger", "AutoAcceptMax", -1), 5);
    // The gift pictures are the program folder's again: the client fetches the newer ones anew.
    EXPECT_FALSE(setting.SectionExists("GiftVersion"));
    EXPECT_EQ(ReadServerSetting(setting).hallServerPort, std::to_string(second.Hall().Port()));
    for (const auto& [file, bytes] : userFiles) {
        EXPECT_EQ(home.Read(file), bytes) << file;
    }
}

// The branding asked for at the start of the service wins; without one a home keeps its own.
TEST(LocalService, TheBrandingAskedForWinsOverTheHomesOwn) {
    struct Row {
        const char* name;
        std::optional<int> homeSkin; // none: a new home
        std::optional<int> asked;
        int expected;
    } rows[] = {
        {"new home", std::nullopt, std::nullopt, 0},
        {"new home, Taviq asked", std::nullopt, 1, 1},
        {"blue home", 2, std::nullopt, 2},
        {"blue home, Lumora asked", 2, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TTempHome program;
        program.Write("Setting/setup.xml", "");
        program.Write("Setting/ClientSetting.ini", "[Skin]\r\nSkin=1\r\n");
        TTempHome home;
        if (row.homeSkin) {
            home.Write("Setting/ClientSetting.ini",
                       "[Skin]\r\nSkin=" + std::to_string(*row.homeSkin) + "\r\n");
        } else {
            fs::remove_all(home.Path());
        }
        TLocalService service;
        std::string error;
        ASSERT_TRUE(service.WriteHome({program.Path(), home.Path(), row.asked}, error)) << error;
        EXPECT_EQ(ReadSkin(TIniFile(home / "Setting/ClientSetting.ini")), row.expected);
    }
}

// A client of the hall: the reliable layer on a loopback UDP port, messages collected.
class THallClient {
public:
    THallClient() {
        m_pack.OnRead = [this](TPackUdp&, uint32_t ip, uint16_t port, const uint8_t* data,
                               size_t length) {
            std::lock_guard guard(m_lock);
            m_got.push_back({ip, port, std::vector<uint8_t>(data, data + length)});
            m_arrived.notify_all();
        };
        EXPECT_TRUE(m_pack.SetActive(true));
    }
    void Send(uint16_t port, std::vector<uint8_t> message) {
        m_pack.SendTo(TFakeHallServer::Loopback(), port, message.data(), message.size(), true,
                      true);
    }
    // A room message: a random value in front, reliable or as a plain datagram.
    void SendRoom(uint16_t port, const std::vector<uint8_t>& payload, bool reliable) {
        std::vector<uint8_t> framed(4 + payload.size(), 0x11);
        std::copy(payload.begin(), payload.end(), framed.begin() + 4);
        if (reliable) {
            m_pack.SendTo(TFakeHallServer::Loopback(), port, framed.data(), framed.size(), true,
                          true);
        } else {
            ASSERT_TRUE(m_pack.SendPlain(TFakeHallServer::Loopback(), port, framed.data(),
                                         framed.size(), true));
        }
    }
    // The next message with this id; empty after a generous bound.
    std::vector<uint8_t> Next(uint32_t id, uint16_t& fromPort) {
        std::unique_lock guard(m_lock);
        std::vector<uint8_t> out;
        m_arrived.wait_for(guard, std::chrono::seconds(20), [&] {
            for (auto it = m_got.begin(); it != m_got.end(); ++it) {
                if (it->data.size() >= 4 && GetU32(it->data.data()) == id) {
                    out = it->data;
                    fromPort = it->port;
                    m_got.erase(it);
                    return true;
                }
            }
            return false;
        });
        return out;
    }

private:
    struct TGot {
        uint32_t ip;
        uint16_t port;
        std::vector<uint8_t> data;
    };
    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::vector<TGot> m_got;
    TUDP m_udp{InlineExecutor()};
    TPackUdp m_pack{m_udp, [](uint32_t ip, uint16_t) { return ip == TFakeHallServer::Loopback(); }};
};

std::vector<uint8_t> Request(uint32_t id, uint32_t roomId) {
    std::vector<uint8_t> m(8);
    PutU32(m.data(), id);
    PutU32(m.data() + 4, roomId);
    return m;
}

TEST(LocalService, RoomEntryGoesFromTheHallToTheRoomsServer) {
    TLocalService service;
    THallClient client;
    client.Send(service.Hall().Port(), Request(2009, 1002));
    uint16_t from = 0;
    const auto address = client.Next(2010, from);
    ASSERT_EQ(address.size(), 19u);
    EXPECT_EQ(from, service.Hall().Port());
    EXPECT_EQ(GetU32(address.data() + 4), 1002u);
    EXPECT_EQ(GetU32(address.data() + 8), TFakeHallServer::Loopback());
    EXPECT_EQ(GetU16(address.data() + 12), service.RoomServer(1).Port());

    client.Send(service.RoomServer(1).Port(), Request(2003, 1002));
    const auto ticket = client.Next(2004, from);
    ASSERT_EQ(ticket.size(), 18u); // 12 + "ok" + 4
    EXPECT_EQ(from, service.RoomServer(1).Port());
    EXPECT_EQ(GetU32(ticket.data() + 4), 2u);
}

// A room request as a client sends it: a random 32-bit value, then the message.
std::vector<uint8_t> RoomRequest(std::vector<uint8_t> message) {
    message.insert(message.begin(), {0x11, 0x22, 0x33, 0x44});
    return message;
}

// ROOM_CMD_LOGIN (204 bytes): the user id at 8, the password digest at 53 (a length byte and
// 32 places).
std::vector<uint8_t> RoomLogin(uint32_t userId) {
    std::vector<uint8_t> m(204);
    PutU32(m.data(), 1001);
    PutU32(m.data() + 8, userId);
    const std::string digest = MD5String("123456");
    m[53] = static_cast<uint8_t>(digest.size());
    std::copy(digest.begin(), digest.end(), m.begin() + 54);
    return RoomRequest(m);
}

// ROOM_CMD_GRAB_MIC (17 bytes): the mic kind at 16.
std::vector<uint8_t> GrabMic(uint8_t kind) {
    std::vector<uint8_t> m(17);
    PutU32(m.data(), 2031);
    m[16] = kind;
    return RoomRequest(m);
}

TEST(LocalService, TheRoomsMicsGoThroughTheServicesRelay) {
    TLocalService service;
    ASSERT_TRUE(service.Ok());
    const uint16_t relay = service.Relay().ContactPort();
    const uint32_t loopback = TFakeRelay::Loopback();
    THallClient hall;
    uint16_t from = 0;
    hall.Send(service.Hall().Port(), {0xBA, 0x0B, 0x00, 0x00}); // 3002: the relay list
    const auto list = hall.Next(3003, from);
    ASSERT_EQ(list.size(), 14u);
    EXPECT_EQ(GetU32(list.data() + 4), 1u);
    EXPECT_EQ(GetU32(list.data() + 8), loopback);
    EXPECT_EQ(GetU16(list.data() + 12), relay);

    // The second room: its slots and its live mic on the relay, streams numbered from 1000.
    TFakeRoomServer& room = service.RoomServer(1);
    THallClient first;
    first.Send(room.Port(), RoomLogin(10001));
    const auto login = first.Next(1002, from);
    ASSERT_EQ(login.size(), 671u);
    for (size_t at : {615u, 629u, 643u, 657u}) {
        SCOPED_TRACE(at);
        EXPECT_EQ(GetU32(login.data() + at), loopback);
        EXPECT_EQ(GetU16(login.data() + at + 4), relay);
    }
    EXPECT_EQ(GetU32(login.data() + 615 + 6), 1101u);
    EXPECT_EQ(GetU32(login.data() + 657 + 6), 1201u);

    // The live mic is granted: the channel, the holder's new state, the answer to report.
    first.Send(room.Port(), GrabMic(2));
    const auto state = first.Next(2035, from);
    ASSERT_EQ(state.size(), 30u);
    EXPECT_EQ(GetU32(state.data() + 12), loopback);
    EXPECT_EQ(GetU16(state.data() + 16), relay);
    EXPECT_EQ(GetU16(state.data() + 18), 1201u);
    EXPECT_EQ(state[24], 1);
    EXPECT_EQ(GetU32(state.data() + 25), 0x2001u);
    const auto user = first.Next(1015, from);
    ASSERT_EQ(user.size(), 32u);
    EXPECT_EQ(GetU32(user.data() + 8), 10001u);
    EXPECT_EQ(user[12], 2);
    const auto answer = first.Next(2032, from);
    ASSERT_EQ(answer.size(), 17u);
    EXPECT_EQ(answer[9], 1);
    const auto order = first.Next(1023, from);
    ASSERT_GE(order.size(), 76u);
    EXPECT_EQ(GetU32(order.data() + 23), 10001u) << "the live-mic holder";
    EXPECT_EQ(room.LiveHolder(), 10001u);

    // While he holds it, nobody else gets it.
    THallClient second;
    second.Send(room.Port(), RoomLogin(10002));
    ASSERT_EQ(second.Next(1002, from).size(), 671u);
    second.Send(room.Port(), GrabMic(2));
    EXPECT_EQ(second.Next(20002, from).size(), 8u);
    EXPECT_EQ(room.LiveHolder(), 10001u);
}

TEST(LocalService, HallPageLinksEveryRoom) {
    TLocalService service;
    const auto route = service.Web().Requests(); // nothing asked yet
    EXPECT_TRUE(route.empty());
    for (const auto& room : service.Rooms()) {
        SCOPED_TRACE(room.roomId);
        // The page is what the hall pane shows; the client takes these links as room entries.
        EXPECT_NE(service.HallPageForTests().find("href=\"http://" + std::to_string(room.roomId) +
                                                  "&1/\""),
                  std::string::npos);
    }
}

namespace {

// The body of a GET on the local web site ("" when there is none).
std::string Fetch(uint16_t port, const std::string& target) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const std::string request =
            "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        if (::send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
            char buf[4096];
            ssize_t n;
            while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) {
                answer.append(buf, static_cast<size_t>(n));
            }
        }
    }
    ::close(fd);
    const size_t body = answer.find("\r\n\r\n");
    return answer.rfind("HTTP/1.1 200", 0) == 0 && body != std::string::npos
               ? answer.substr(body + 4)
               : std::string();
}

// The path part of an address on the local site.
std::string PathOf(const std::string& url, uint16_t port) {
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    return url.rfind(base, 0) == 0 ? url.substr(base.size()) : std::string();
}

} // namespace

TEST(LocalService, VersionFileAnnouncesTheInstalledVersion) {
    const struct {
        const char* name;
        const char* shipped; // the program folder's "Version.xml"; nullptr: none
        bool newer;
        int announced;
        int files;
    } cases[] = {
        {"first version", nullptr, false, 1, 0},
        {"shipped version", "[Version]\r\nVersion=5\r\n", false, 5, 0},
        {"newer switch", "[Version]\r\nVersion=5\r\n", true, 6, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TTempHome program;
        program.Write("Setting/setup.xml", "");
        if (c.shipped != nullptr) {
            program.Write("Version.xml", c.shipped);
        }
        TTempHome home;
        TLocalService service;
        std::string error;
        TLocalService::TOptions options{program.Path(), home.Path(), 0};
        options.newerVersion = c.newer;
        ASSERT_TRUE(service.WriteHome(options, error)) << error;
        EXPECT_TRUE(TIniFile(home / "Version.xml").ValueExists("Version", "Version"));
        const TIniFile announced = TIniFile::FromGbk(Fetch(service.Web().Port(), "/Version.xml"));
        EXPECT_EQ(announced.ReadInteger("Version", "Version", -1), c.announced);
        EXPECT_EQ(announced.ReadInteger("Version", "FileCount", -1), c.files);
        // Every offered download is served and checks out against its digest.
        for (int i = 1; i <= c.files; ++i) {
            const std::string section = "File" + std::to_string(i);
            const std::string path =
                PathOf(announced.ReadString(section, "Download"), service.Web().Port());
            ASSERT_FALSE(path.empty());
            const std::string bytes = Fetch(service.Web().Port(), path);
            EXPECT_FALSE(bytes.empty()) << path;
            EXPECT_EQ(MD5Bytes(bytes), announced.ReadString(section, "Md5")) << path;
            EXPECT_EQ(std::to_string(bytes.size()), announced.ReadString(section, "FileSize"));
        }
    }
}

TEST(LocalService, GiftPicturesOnlyForAHomeThatCanUnpackThem) {
    for (const bool extractor : {false, true}) {
        SCOPED_TRACE(extractor);
        TTempHome program;
        program.Write("Setting/setup.xml", "");
        if (extractor) {
            program.Write("UnZLib.DLL", "program");
            program.Write("GiftImage/101.bmp", "BM the drawn rose");
        }
        TTempHome home;
        TLocalService service;
        std::string error;
        ASSERT_TRUE(service.WriteHome({program.Path(), home.Path(), 0}, error)) << error;
        const auto list = ParseServerList(Fetch(service.Web().Port(), "/room/Server.xml"));
        ASSERT_TRUE(list.has_value());
        const TGiftVersion gifts = ReadServerListGiftVersion(*list);
        if (!extractor) {
            EXPECT_EQ(gifts.version, 0);
            continue;
        }
        EXPECT_EQ(gifts.version, TLocalService::kGiftVersion);
        const std::string archive =
            Fetch(service.Web().Port(), PathOf(gifts.url, service.Web().Port()));
        EXPECT_EQ(archive.substr(0, 4), std::string("PK\x03\x04", 4));
        // The program folder's own picture: unpacked, it changes no gift's look.
        EXPECT_NE(archive.find("101.bmp"), std::string::npos);
        EXPECT_NE(archive.find("BM the drawn rose"), std::string::npos);
    }
}

TEST(LocalService, AVisitorEntersAndTheResidentAnswersHisLine) {
    TLocalService service;
    ASSERT_FALSE(service.Residents().empty());
    const TLocalService::TResident& resident = service.Residents().front();
    TFakeRoomServer& room = service.RoomServer(1); // 1002 音乐之声
    THallClient client;
    uint16_t from = 0;

    std::vector<uint8_t> login(204, 0); // ROOM_CMD_LOGIN as user 0
    PutU32(login.data(), 1001);
    client.SendRoom(room.Port(), login, true);
    const auto answer = client.Next(1002, from);
    ASSERT_EQ(answer.size(), 671u);
    EXPECT_EQ(answer[16], 0); // entered
    const uint32_t visitor = GetU32(answer.data() + 8);
    EXPECT_EQ(visitor, TLocalService::kFirstVisitorId);
    EXPECT_EQ(answer[413 + 4], TLocalService::kVisitorGroup);
    const uint32_t ticket = GetU32(answer.data() + 29);

    std::vector<uint8_t> getUsers(8, 0); // ROOM_CMD_GET_USERS
    PutU32(getUsers.data(), 1079);
    PutU32(getUsers.data() + 4, ticket);
    client.SendRoom(room.Port(), getUsers, true);
    const auto users = client.Next(1013, from);
    ASSERT_GE(users.size(), 10u);
    std::vector<uint32_t> ids;
    for (size_t i = 0; i < GetU16(users.data() + 8) && 10 + 202 * (i + 1) <= users.size(); ++i) {
        ids.push_back(GetU32(users.data() + 10 + 202 * i));
    }
    EXPECT_EQ(ids, (std::vector<uint32_t>{resident.userId, visitor}));

    const std::string text = "宋体|hi";
    std::vector<uint8_t> chat(33, 0); // ROOM_CMD_CHAT, public, to everybody
    PutU32(chat.data(), 1042);
    PutU32(chat.data() + 4, ticket);
    PutU32(chat.data() + 15, visitor);
    chat[27] = 1;
    PutU32(chat.data() + 29, static_cast<uint32_t>(Utf8ToGbk(text).size()));
    const std::string gbk = Utf8ToGbk(text);
    chat.insert(chat.end(), gbk.begin(), gbk.end());
    client.SendRoom(room.Port(), chat, false);
    const auto echo = client.Next(1042, from);
    ASSERT_GE(echo.size(), 33u);
    EXPECT_EQ(GetU32(echo.data() + 15), visitor);
    const auto reply = client.Next(1042, from);
    ASSERT_GE(reply.size(), 33u);
    EXPECT_EQ(GetU32(reply.data() + 15), resident.userId);
    EXPECT_EQ(GetU32(reply.data() + 23), visitor);
    EXPECT_EQ(reply[27], 1);
    EXPECT_EQ(GbkToUtf8(std::string(reply.begin() + 33, reply.end())),
              "宋体|你好！欢迎来到音乐之声，有什么想聊的吗？");
}

TEST(LocalService, TheDemoUserOwnsTheMiddleRoomAndManagesTheFirst) {
    TLocalService service;
    ASSERT_TRUE(service.Ok());
    // Room 1002: the owner (room role 1) with the owner's rights, named in the room's information.
    // Room 1001: a manager (room role 3). The login answer holds the room information at 37
    // (owner id at 4) and the own user entry at 413 (rights at 36, room role at 175).
    struct TCase {
        size_t server;
        uint8_t role;
        bool owner;
    };
    for (const TCase& c : {TCase{1, 1, true}, TCase{0, 3, false}}) {
        SCOPED_TRACE(c.server);
        THallClient client;
        uint16_t from = 0;
        client.Send(service.RoomServer(c.server).Port(), RoomLogin(10001));
        const auto answer = client.Next(1002, from);
        ASSERT_EQ(answer.size(), 671u);
        EXPECT_EQ(answer[16], 0);
        EXPECT_EQ(answer[413 + 175], c.role);
        EXPECT_EQ(GetU32(answer.data() + 37 + 4) == 10001, c.owner);
        const uint32_t rights = GetU32(answer.data() + 413 + 36);
        // Right n is bit 8 (n / 8) + 7 - n % 8: right 5 kicks, right 10 manages the room.
        EXPECT_NE(rights & (1u << 2), 0u);
        EXPECT_NE(rights & (1u << 13), 0u);
        // Rights 9, 11, 12 and 24 open the room's dialogs for the owner.
        if (c.owner) {
            EXPECT_EQ(rights & 0x80005800u, 0x80005800u);
        }
        // The permission table lets him act on members (level 7).
        const auto table = client.Next(10018, from);
        ASSERT_GT(table.size(), 10u);
        const std::string text(table.begin() + 10, table.end());
        EXPECT_NE(text.find(c.owner ? "3|7|" : "7|7|0|"), std::string::npos) << text;
        // The room's demo user has a head picture, listed at once.
        const auto heads = client.Next(13002, from);
        ASSERT_GE(heads.size(), 24u);
        EXPECT_EQ(GetU32(heads.data() + 8), 1u);
        EXPECT_EQ(GetU32(heads.data() + 12), service.Residents().front().userId);
    }
}

namespace {

std::vector<uint8_t> ImRequest(uint32_t id, uint32_t user, uint32_t session) {
    std::vector<uint8_t> m(12);
    PutU32(m.data(), id);
    PutU32(m.data() + 4, user);
    PutU32(m.data() + 8, session);
    return m;
}

// IM_CMD_LOGIN: id, user, digest length, 32 places of digest, one pad byte.
std::vector<uint8_t> ImLogin(uint32_t user, const std::string& password) {
    std::vector<uint8_t> m(42);
    PutU32(m.data(), 100);
    PutU32(m.data() + 4, user);
    m[8] = 32;
    const std::string digest = MD5String(password);
    std::copy(digest.begin(), digest.end(), m.begin() + 9);
    return m;
}

} // namespace

TEST(LocalService, TheDemoUserFindsHisFriendsInGroupsOnlineAndOffline) {
    TLocalService service;
    ASSERT_TRUE(service.Ok());
    const uint16_t port = service.Messenger().Port();
    const uint32_t demo = service.DemoUser().userId;
    EXPECT_EQ(service.DemoUser().password, "123456");
    THallClient client;
    uint16_t from = 0;

    client.Send(port, ImLogin(demo, "654321"));
    const auto refused = client.Next(101, from);
    ASSERT_EQ(refused.size(), 27u);
    EXPECT_EQ(refused[26], 1);

    client.Send(port, ImLogin(demo, "123456"));
    const auto accepted = client.Next(101, from);
    ASSERT_EQ(accepted.size(), 27u);
    EXPECT_EQ(accepted[26], 0);
    const uint32_t session = GetU32(accepted.data() + 8);

    client.Send(port, ImRequest(300, demo, session));
    const auto list = client.Next(301, from);
    ASSERT_EQ(list.size(), 6u + 6 * 4);
    EXPECT_EQ(GetU16(list.data() + 4), 6);
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(GetU32(list.data() + 6 + 4 * i), 10002 + i);
    }
    EXPECT_EQ(GetU32(list.data() + 6 + 4 * 5), TLocalService::kChatPeerId);
    // Where the online ones are: online, away, online, and the chat partner online.
    for (const auto& [user, state] : {std::pair<uint32_t, uint8_t>{10002, 0},
                                      {10004, 1},
                                      {10005, 0},
                                      {TLocalService::kChatPeerId, 0}}) {
        SCOPED_TRACE(user);
        std::vector<uint8_t> notice;
        for (int tries = 0; tries < 3 && (notice.size() < 9 || GetU32(notice.data() + 4) != user);
             ++tries) {
            notice = client.Next(213, from);
        }
        ASSERT_EQ(notice.size(), 29u);
        EXPECT_EQ(GetU32(notice.data() + 4), user);
        EXPECT_EQ(notice[8], state);
    }

    client.Send(port, ImRequest(230, demo, session));
    const auto setting = client.Next(231, from);
    ASSERT_GE(setting.size(), 10u);
    const std::string text(setting.begin() + 10, setting.end());
    EXPECT_NE(text.find("UG0=10002|10003|20002|"), std::string::npos) << text;
    EXPECT_NE(text.find("UG20=10004|10005|"), std::string::npos) << text;
    EXPECT_NE(text.find("UG21=10006|"), std::string::npos) << text;
}

TEST(LocalService, TheChatPartnerAnswersEveryDemoUserAndNobodyLogsInAsHim) {
    TLocalService service;
    ASSERT_TRUE(service.Ok());
    const uint16_t port = service.Messenger().Port();
    const uint32_t peer = TLocalService::kChatPeerId;
    THallClient client;
    uint16_t from = 0;
    client.Send(port, ImLogin(peer, "123456"));
    const auto refused = client.Next(101, from);
    ASSERT_EQ(refused.size(), 27u);
    EXPECT_NE(refused[26], 0);

    client.Send(port, ImLogin(10003, "123456"));
    const auto accepted = client.Next(101, from);
    ASSERT_EQ(accepted.size(), 27u);
    ASSERT_EQ(accepted[26], 0);
    client.Send(
        port, TFakeIMServer::Relay(peer, 0, 1,
                                   TFakeIMServer::Chat(10003, peer, 0, 10, 0, 0, "宋体", "hello")));
    const auto answer = client.Next(5000, from);
    ASSERT_GE(answer.size(), 28u);
    EXPECT_EQ(GetU32(answer.data() + 4), peer);
    EXPECT_EQ(GetU32(answer.data() + 8), 10003u);
    EXPECT_EQ(GbkToUtf8(std::string(answer.begin() + 28, answer.end())),
              "宋体?你好，我是演示用户。你刚才说：hello");
    EXPECT_EQ(service.ChatPeer().Lines(), (std::vector<std::string>{"hello"}));

    std::ostringstream summary;
    service.PrintSummary(summary);
    EXPECT_NE(summary.str().find("chat with     20002 (演示用户)"), std::string::npos)
        << summary.str();
}

TEST(LocalService, TheHomeAndTheServerListNameTheMessengerServer) {
    TTempHome program;
    program.Write("Setting/setup.xml", "[Setup]\r\nCusID=0\r\n");
    TTempHome home;
    TLocalService service;
    std::string error;
    ASSERT_TRUE(service.WriteHome({program.Path(), home.Path(), 0}, error)) << error;
    const std::string port = std::to_string(service.Messenger().Port());
    const TServerEntry server = ReadServerSetting(TIniFile(home / "Setting/ClientSetting.ini"));
    EXPECT_EQ(server.chatServer, "127.0.0.1");
    EXPECT_EQ(server.chatServerPort, port);
    const auto list = LoadServerList(home / "Setting/Server.xml");
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(ReadServerListEntry(*list, 0).chatServerPort, port);
    std::ostringstream summary;
    service.PrintSummary(summary);
    EXPECT_NE(summary.str().find("demo account  10001 password 123456"), std::string::npos)
        << summary.str();
}

TEST(LocalService, ANewAccountLogsInToTheMessengerAndEntersARoomAsHimself) {
    TLocalService service;
    ASSERT_TRUE(service.Ok());
    const struct {
        const char* name;
        bool page; // the web site's registration page, else the registration server
        const char* password;
    } cases[] = {
        {"registration server", false, "123456"},
        {"registration page", true, "abc&123"},
    };
    uint32_t expected = 10007;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.page) {
            TLoopbackClient page(service.Web().Port());
            page.Send(Post("/Registration.aspx", "nick=xiao&pwd=abc%26123"));
            EXPECT_NE(page.ReadAll().find("id=\"UserID\">" + std::to_string(expected) + "<"),
                      std::string::npos);
        } else {
            TLoopbackClient reg(service.Reg().Port());
            reg.Send(ApplicationFrame(MD5String(c.password)));
            EXPECT_EQ(reg.Read(11).size(), 11u);
        }
        THallClient client;
        uint16_t from = 0;
        client.Send(service.Messenger().Port(), ImLogin(expected, c.password));
        const auto accepted = client.Next(101, from);
        ASSERT_EQ(accepted.size(), 27u);
        EXPECT_EQ(accepted[26], 0);

        // ROOM_CMD_LOGIN: the user at 8, the digest's length at 53 and its places from 54.
        std::vector<uint8_t> login(204, 0);
        PutU32(login.data(), 1001);
        PutU32(login.data() + 8, expected);
        const std::string digest = MD5String(c.password);
        login[53] = static_cast<uint8_t>(digest.size());
        std::copy(digest.begin(), digest.end(), login.begin() + 54);
        client.SendRoom(service.RoomServer(0).Port(), login, true);
        const auto answer = client.Next(1002, from);
        ASSERT_EQ(answer.size(), 671u);
        EXPECT_EQ(answer[16], 0);
        EXPECT_EQ(GetU32(answer.data() + 8), expected);
        ++expected;
    }
}

namespace {

// ROOM_CMD_LOGIN as `user` with the digest (user 0: a visitor); the login answer.
std::vector<uint8_t> EnterRoom(THallClient& client, TFakeRoomServer& room, uint32_t user,
                               const std::string& digest) {
    std::vector<uint8_t> login(204, 0);
    PutU32(login.data(), 1001);
    PutU32(login.data() + 8, user);
    if (!digest.empty()) {
        login[53] = static_cast<uint8_t>(digest.size());
        std::copy(digest.begin(), digest.end(), login.begin() + 54);
    }
    client.SendRoom(room.Port(), login, true);
    uint16_t from = 0;
    return client.Next(1002, from);
}

// A program running from the folder: a copy of sleep, started with a HOME of the folder's own.
class TRunningProgram {
public:
    explicit TRunningProgram(const fs::path& folder) {
        const fs::path program = folder / "Zephane";
        fs::copy_file("/bin/sleep", program, fs::copy_options::overwrite_existing);
        fs::permissions(program, fs::perms::owner_all);
        const std::string home = "HOME=" + folder.string();
        std::string path = program.string();
        std::string seconds = "60";
        char* argv[] = {path.data(), seconds.data(), nullptr};
        char* envp[] = {const_cast<char*>(home.c_str()), nullptr};
        EXPECT_EQ(::posix_spawn(&m_pid, path.c_str(), nullptr, nullptr, argv, envp), 0);
    }
    ~TRunningProgram() {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    TRunningProgram(const TRunningProgram&) = delete;
    TRunningProgram& operator=(const TRunningProgram&) = delete;
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = 0;
};

// A service on fixed ports from a base where all of them are free.
std::unique_ptr<TLocalService> ServiceOnFreeFixedPorts(uint16_t& base) {
    for (uint16_t tried = static_cast<uint16_t>(20000 + ::getpid() % 20000 / 20 * 20);
         tried < 60000; tried = static_cast<uint16_t>(tried + 997)) {
        try {
            auto service = std::make_unique<TLocalService>(tried);
            if (service->Ok()) {
                base = tried;
                return service;
            }
        } catch (const std::exception&) {
            // the relay's port is taken: the next base
        }
    }
    return nullptr;
}

} // namespace

namespace {

uint64_t GetU64(const uint8_t* p) {
    return GetU32(p) | static_cast<uint64_t>(GetU32(p + 4)) << 32;
}

// ROOM_CMD_CHAT kind 3 from `sender`: repeat count 1 in the target field, the text (own nick "*"
// font "|" message) from 33 on.
std::vector<uint8_t> SpeakerLine(uint32_t ticket, uint32_t sender, const std::string& text) {
    const std::string gbk = Utf8ToGbk(text);
    std::vector<uint8_t> chat(33, 0);
    PutU32(chat.data(), 1042);
    PutU32(chat.data() + 4, ticket);
    chat[8] = 3;
    PutU32(chat.data() + 15, sender);
    PutU32(chat.data() + 23, 1);
    PutU32(chat.data() + 29, static_cast<uint32_t>(gbk.size()));
    chat.insert(chat.end(), gbk.begin(), gbk.end());
    return chat;
}

} // namespace

TEST(LocalService, ALoudspeakerLineCostsItsSenderAndReachesEveryRoom) {
    TLocalService service;
    TFakeRoomServer& room = service.RoomServer(0);
    THallClient poor;
    THallClient speaker;
    THallClient elsewhere;
    const TLocalService::TUser user = service.Users().at(1);
    const auto visitorIn = EnterRoom(poor, room, 0, "");
    const auto in = EnterRoom(speaker, room, user.userId, user.digest);
    ASSERT_EQ(visitorIn.size(), 671u);
    ASSERT_EQ(in.size(), 671u);
    ASSERT_EQ(EnterRoom(elsewhere, service.RoomServer(2), 0, "").size(), 671u);
    uint16_t from = 0;

    // ROOM_CMD_SPEAKER_ANS: the result at 12, the own coins at 13. A visitor has no coins: his
    // line is refused and goes nowhere.
    const uint32_t visitor = GetU32(visitorIn.data() + 8);
    poor.SendRoom(room.Port(), SpeakerLine(GetU32(visitorIn.data() + 29), visitor, "访客*宋体|喂"),
                  false);
    const auto refused = poor.Next(1094, from);
    ASSERT_EQ(refused.size(), 21u);
    EXPECT_EQ(refused[12], 1);
    EXPECT_EQ(GetU64(refused.data() + 13), 0u);

    speaker.SendRoom(room.Port(),
                     SpeakerLine(GetU32(in.data() + 29), user.userId, user.nick + "*宋体|大家好"),
                     false);
    const auto answer = speaker.Next(1094, from);
    ASSERT_EQ(answer.size(), 21u);
    EXPECT_EQ(answer[12], 0);
    const int64_t left = TLocalService::kDemoCoins - TLocalService::kSpeakerCoins;
    EXPECT_EQ(GetU64(answer.data() + 13), static_cast<uint64_t>(left));
    EXPECT_EQ(room.Money(user.userId)->first, left);
    const auto line = elsewhere.Next(1042, from);
    ASSERT_GT(line.size(), 33u);
    EXPECT_EQ(line[8], 3);
    EXPECT_EQ(from, service.RoomServer(2).Port());
    EXPECT_EQ(GbkToUtf8(std::string(line.begin() + 33, line.end())), user.nick + "*宋体|大家好");
}

TEST(LocalService, TheRoomSettingsFindTheirDistrictsAndPages) {
    TLocalService service;
    const std::string districts = Fetch(service.Web().Port(), "/room/area.xml");
    // "交友大厅" in GBK (BD BB D3 D1 B4 F3 CC FC) as Base64, under two levels of elements.
    EXPECT_NE(districts.find("<root><areas><area ai=\"1\" an=\"vbvT0bTzzPw=\"/>"),
              std::string::npos)
        << districts;
    EXPECT_NE(Fetch(service.Web().Port(), "/UserGroup.aspx?userid=10001").find("权限说明"),
              std::string::npos);
    EXPECT_NE(Fetch(service.Web().Port(), "/ImgExplain.aspx").find("图标说明"), std::string::npos);
    EXPECT_EQ(Fetch(service.Web().Port(), "/gongGaoPic/notice.gif").rfind("GIF89a", 0), 0u);
}

TEST(LocalService, AHomeThatAProgramRunsFromIsLeftAsItIs) {
    TTempHome program;
    program.Write("Setting/setup.xml", "[Setup]\r\nCusID=0\r\n");
    program.Write("Setting/ClientSetting.ini", "[Skin]\r\nSkin=1\r\n");
    program.Write("Update", "new updater");
    TTempHome home;
    home.Write("Setting/setup.xml", "[Setup]\r\nCusID=7\r\n");
    home.Write("Update", "running updater");
    std::string error;
    {
        const TRunningProgram running(home.Path());
        ASSERT_TRUE(::kill(running.Pid(), 0) == 0);
        EXPECT_TRUE(TLocalService::ProgramsRunningFrom(home.Path()) ==
                    std::vector<int>{running.Pid()});
        EXPECT_TRUE(TLocalService::ProgramsRunningFrom(program.Path()).empty());
        TLocalService service;
        ASSERT_TRUE(service.WriteHome({program.Path(), home.Path(), 0}, error)) << error;
        // Not a file of the home changed under the program.
        EXPECT_EQ(home.Read("Update"), "running updater");
        EXPECT_EQ(home.Read("Setting/setup.xml"), "[Setup]\r\nCusID=7\r\n");
        EXPECT_FALSE(fs::exists(home / "Setting/Server.xml"));
        EXPECT_TRUE(service.HomeInUse() == std::vector<int>{running.Pid()});
        std::ostringstream summary;
        service.PrintSummary(summary);
        EXPECT_NE(summary.str().find("home in use   by the running program " +
                                     std::to_string(running.Pid()) +
                                     ": its files and settings were left as they are"),
                  std::string::npos)
            << summary.str();
    }
    // Once it has ended, the home is refreshed.
    TLocalService service;
    ASSERT_TRUE(service.WriteHome({program.Path(), home.Path(), 0}, error)) << error;
    EXPECT_EQ(home.Read("Update"), "new updater");
    EXPECT_TRUE(service.HomeInUse().empty());
    EXPECT_TRUE(fs::exists(home / "Setting/Server.xml"));
}

TEST(LocalService, FixedPortsFromABaseComeBackAfterARestart) {
    uint16_t base = 0;
    auto service = ServiceOnFreeFixedPorts(base);
    ASSERT_NE(service, nullptr) << "no free ports";
    const auto at = [base](int offset) { return static_cast<uint16_t>(base + offset); };
    const auto check = [&](TLocalService& s) {
        EXPECT_EQ(s.Hall().Port(), at(0));
        EXPECT_EQ(s.Web().Port(), at(1));
        EXPECT_EQ(s.Reg().Port(), at(2));
        EXPECT_EQ(s.Messenger().Port(), at(3));
        EXPECT_EQ(s.Relay().ContactPort(), at(5));
        EXPECT_EQ(s.Relay().DataPort(), at(6));
        for (size_t i = 0; i < s.Rooms().size(); ++i) {
            EXPECT_EQ(s.RoomServer(i).Port(), at(10 + 3 * static_cast<int>(i))) << i;
            EXPECT_EQ(s.RoomServer(i).SecondPort(), at(11 + 3 * static_cast<int>(i))) << i;
        }
        EXPECT_LE(10 + 3 * s.Rooms().size(), TLocalService::kPortSpan);
    };
    check(*service);
    // A second service cannot have the same ports while the first holds them.
    bool second = false;
    try {
        second = TLocalService(base).Ok();
    } catch (const std::exception&) {
        second = false;
    }
    EXPECT_FALSE(second);
    // Restarted: the same ports again, at once.
    service.reset();
    service = std::make_unique<TLocalService>(base);
    ASSERT_TRUE(service->Ok());
    check(*service);
    // Tests take any free ports.
    TLocalService any;
    EXPECT_TRUE(any.Ok());
    EXPECT_NE(any.Hall().Port(), 0);
}

namespace {

// ROOM_CMD_GIVE_GIFT (70 bytes): H16, receiver at 16, kind at 20, gift at 21, count at 25, the
// greeting (a length byte and 40 places) at 29.
std::vector<uint8_t> GiveGift(uint32_t ticket, uint32_t giver, uint32_t receiver, uint32_t giftId,
                              uint32_t count) {
    std::vector<uint8_t> m(70, 0);
    PutU32(m.data(), 10002);
    PutU32(m.data() + 4, ticket);
    PutU32(m.data() + 8, giver);
    PutU32(m.data() + 16, receiver);
    m[20] = 1;
    PutU32(m.data() + 21, giftId);
    PutU32(m.data() + 25, count);
    return m;
}

} // namespace

TEST(LocalService, AGiftFromOneDemoUserReachesTheOtherWithItsBannerAndTheCoinsFall) {
    TTempHome program;
    program.Write("Setting/setup.xml", "");
    program.Write("Setting/GiftList.xml",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<GiftList>\n"
                  "  <Gift GiftID=\"101\" GiftPrice=\"100\" GiftName=\"玫瑰\" GroupID=\"1\"/>\n"
                  "</GiftList>\n");
    program.Write("Setting/SealList.xml", "<?xml version=\"1.0\"?>\n<SealList/>\n");
    TTempHome home;
    TLocalService service;
    std::string error;
    ASSERT_TRUE(service.WriteHome({program.Path(), home.Path(), 0}, error)) << error;
    TFakeRoomServer& room = service.RoomServer(1);
    const TLocalService::TUser giver = service.DemoUser(); // the room's owner
    const TLocalService::TUser taker = service.Users().at(1);
    THallClient giving;
    THallClient taking;
    const auto in = EnterRoom(giving, room, giver.userId, giver.digest);
    ASSERT_EQ(in.size(), 671u);
    ASSERT_EQ(EnterRoom(taking, room, taker.userId, taker.digest).size(), 671u);
    // Both have the demo coins (the own user entry at 413, its coins at 103).
    EXPECT_EQ(GetU64(in.data() + 413 + 103), static_cast<uint64_t>(TLocalService::kDemoCoins));

    const uint32_t ticket = GetU32(in.data() + 29);
    giving.SendRoom(room.Port(), GiveGift(ticket, giver.userId, taker.userId, 101, 1), true);
    uint16_t from = 0;
    const auto answer = giving.Next(10003, from);
    ASSERT_EQ(answer.size(), 33u);
    EXPECT_EQ(answer[32], 0);
    const int64_t left = TLocalService::kDemoCoins - 100;
    EXPECT_EQ(GetU64(answer.data() + 24), static_cast<uint64_t>(left));
    const auto account = giving.Next(1008, from);
    ASSERT_EQ(account.size(), 28u);
    EXPECT_EQ(GetU32(account.data() + 8), giver.userId);
    EXPECT_EQ(GetU64(account.data() + 12), static_cast<uint64_t>(left));

    // The other sees the notice, the big gift and the banner naming the giver.
    const auto notice = taking.Next(8001, from);
    ASSERT_EQ(notice.size(), 21u);
    EXPECT_EQ(GetU32(notice.data() + 4), giver.userId);
    EXPECT_EQ(GetU32(notice.data() + 8), taker.userId);
    const auto big = taking.Next(10004, from);
    ASSERT_EQ(big.size(), 24u);
    EXPECT_EQ(GetU32(big.data() + 16), 101u);
    const auto banner = taking.Next(40001, from);
    ASSERT_GT(banner.size(), 8u);
    ASSERT_EQ(GetU32(banner.data() + 4), banner.size() - 8);
    const std::string text = GbkToUtf8(std::string(banner.begin() + 8, banner.end()));
    EXPECT_NE(text.find("n=" + std::to_string(giver.userId)), std::string::npos) << text;
    EXPECT_NE(text.find("gn=玫瑰"), std::string::npos) << text;
    EXPECT_EQ(room.Money(giver.userId)->first, left);
}

TEST(LocalService, PagesShowTitlesNotTheirFileNames) {
    TLocalService service;
    ASSERT_TRUE(service.Ok());
    for (const char* path : {"/HorseGift.aspx", "/blue/HorseGift.aspx", "/userhelp.aspx",
                             "/recharge.aspx", "/forgetkey.aspx", "/uploadroompic.aspx"}) {
        SCOPED_TRACE(path);
        const std::string page = Fetch(service.Web().Port(), path);
        EXPECT_FALSE(page.empty());
        EXPECT_EQ(page.find(".aspx"), std::string::npos);
    }
    // The room's strip of horse gifts is one line without a heading.
    const std::string strip = Fetch(service.Web().Port(), "/HorseGift.aspx");
    EXPECT_EQ(strip.find("<h1>"), std::string::npos);
    EXPECT_NE(strip.find("骏马"), std::string::npos);
}

namespace {

// H16 of a room request after the login answer: id, the ticket (login answer at 29), the own id
// (at 8) and the login key (at 12).
std::vector<uint8_t> RoomHead(uint32_t id, const std::vector<uint8_t>& login, size_t size) {
    std::vector<uint8_t> m(size, 0);
    PutU32(m.data(), id);
    PutU32(m.data() + 4, GetU32(login.data() + 29));
    PutU32(m.data() + 8, GetU32(login.data() + 8));
    PutU32(m.data() + 12, GetU32(login.data() + 12));
    return m;
}

} // namespace

TEST(LocalService, TheHallNamesThePlaceOfAUserAManagerAsksFor) {
    TLocalService service;
    TFakeRoomServer& room = service.RoomServer(0); // 1001, which the demo user manages
    const TLocalService::TUser manager = service.DemoUser();
    const TLocalService::TUser member = service.Users().at(1);
    THallClient asking;
    THallClient asked;
    const auto in = EnterRoom(asking, room, manager.userId, manager.digest);
    ASSERT_EQ(in.size(), 671u);
    ASSERT_EQ(EnterRoom(asked, room, member.userId, member.digest).size(), 671u);
    uint16_t from = 0;

    // ROOM_CMD_GET_USER_IP (H16, the user at 16) to the room; ROOM_CMD_USER_IP back with value
    // A at 8 and the address at 12.
    std::vector<uint8_t> ask = RoomHead(1077, in, 20);
    PutU32(ask.data() + 16, member.userId);
    asking.SendRoom(room.Port(), ask, true);
    const auto address = asking.Next(1078, from);
    ASSERT_EQ(address.size(), 16u);
    EXPECT_EQ(GetU32(address.data() + 12), TFakeHallServer::Loopback());

    // ROOM_CMD_HALL_LOCATE from the same endpoint to the hall, without a random value in front:
    // the ticket, value A and the address. The hall answers the sender.
    std::vector<uint8_t> locate(16, 0);
    PutU32(locate.data(), 30003);
    PutU32(locate.data() + 4, GetU32(in.data() + 29));
    PutU32(locate.data() + 8, GetU32(address.data() + 8));
    PutU32(locate.data() + 12, GetU32(address.data() + 12));
    asking.Send(service.Hall().Port(), locate);
    const auto place = asking.Next(30004, from);
    EXPECT_EQ(from, service.Hall().Port());
    // ROOM_CMD_HALL_LOCATE_ANS, 93 bytes: the user (10002) at 8, the place "本机" in code page
    // 936 as a length byte and 80 places at 12.
    std::vector<uint8_t> expected = Hex("34 75 00 00  00 00 00 00  12 27 00 00  04 b1 be bb fa");
    expected.resize(93, 0);
    EXPECT_EQ(ToHex(place), ToHex(expected));
}

TEST(LocalService, APasswordChangedInTheMessengerHoldsForEveryLaterLogin) {
    TLocalService service;
    const TLocalService::TUser user = service.Users().at(1);
    const uint16_t port = service.Messenger().Port();
    THallClient client;
    uint16_t from = 0;
    client.Send(port, ImLogin(user.userId, "123456"));
    const auto accepted = client.Next(101, from);
    ASSERT_EQ(accepted.size(), 27u);
    ASSERT_EQ(accepted[26], 0);
    const uint32_t session = GetU32(accepted.data() + 8);

    // IM_CMD_SET_USER_INFO: id, own id, session, the text's length at 12, the settings window's
    // change text at 14.
    const std::string changes =
        Utf8ToGbk("NickName=新名\r\nSex=女\r\nUserPass=" + MD5String("654321") + "\r\n");
    std::vector<uint8_t> set = ImRequest(203, user.userId, session);
    set.resize(14);
    PutU16(set.data() + 12, static_cast<uint16_t>(changes.size()));
    set.insert(set.end(), changes.begin(), changes.end());
    client.Send(port, set);
    const auto version = client.Next(204, from);
    ASSERT_EQ(version.size(), 8u);
    EXPECT_NE(GetU32(version.data() + 4), 0u);

    // The messenger: the old password is refused, the new one logs in.
    for (const auto& [password, result] :
         {std::pair<const char*, uint8_t>{"123456", 1}, {"654321", 0}}) {
        SCOPED_TRACE(password);
        THallClient again;
        again.Send(port, ImLogin(user.userId, password));
        const auto answer = again.Next(101, from);
        ASSERT_EQ(answer.size(), 27u);
        EXPECT_EQ(answer[26], result);
    }
    // Every room: the old digest is refused (result 1), the new one enters with the new nick
    // and sex (own entry at 413: nick s[40] at 48, sex s[4] at 89).
    for (size_t i = 0; i < service.Rooms().size(); ++i) {
        SCOPED_TRACE(i);
        THallClient old;
        const auto refused = EnterRoom(old, service.RoomServer(i), user.userId, user.digest);
        ASSERT_EQ(refused.size(), 671u);
        EXPECT_EQ(refused[16], 1);
        THallClient now;
        const auto in = EnterRoom(now, service.RoomServer(i), user.userId, MD5String("654321"));
        ASSERT_EQ(in.size(), 671u);
        EXPECT_EQ(in[16], 0);
        EXPECT_EQ(GbkToUtf8(std::string(in.begin() + 413 + 49, in.begin() + 413 + 49 + in[461])),
                  "新名");
        EXPECT_EQ(GbkToUtf8(std::string(in.begin() + 413 + 90, in.begin() + 413 + 90 + in[502])),
                  "女");
    }
    const TLocalService::TUser changed = service.Users().at(1);
    EXPECT_EQ(changed.digest, MD5String("654321"));
    EXPECT_EQ(changed.nick, "新名");
    EXPECT_EQ(changed.password, "");
    // Nobody is shown the digest: the information the messenger gives out has no UserPass.
    const auto account = service.Messenger().Account(user.userId);
    ASSERT_TRUE(account.has_value());
    EXPECT_EQ(account->detail.find("UserPass"), std::string::npos) << account->detail;
    EXPECT_NE(account->detail.find("NickName=新名"), std::string::npos) << account->detail;
}

namespace {

// The room's 376-byte block as the owner's settings send it (ROOM_CMD_SET_ROOM_INFO: H16, then
// the block), with the room password (s[32] at 273) changed.
std::vector<uint8_t> SetRoomPassword(const std::vector<uint8_t>& login, const std::string& word) {
    std::vector<uint8_t> m = RoomHead(1061, login, 16);
    std::vector<uint8_t> info(login.begin() + 37, login.begin() + 37 + 376);
    std::fill(info.begin() + 273, info.begin() + 273 + 33, 0);
    info[273] = static_cast<uint8_t>(word.size());
    std::copy(word.begin(), word.end(), info.begin() + 274);
    m.insert(m.end(), info.begin(), info.end());
    return m;
}

// ROOM_CMD_LOGIN with the room password (s[32] at 86); the result byte of the answer.
int EnterWithPassword(TFakeRoomServer& room, const TLocalService::TUser& user,
                      const std::string& word) {
    std::vector<uint8_t> login(204, 0);
    PutU32(login.data(), 1001);
    PutU32(login.data() + 8, user.userId);
    login[53] = static_cast<uint8_t>(user.digest.size());
    std::copy(user.digest.begin(), user.digest.end(), login.begin() + 54);
    login[86] = static_cast<uint8_t>(word.size());
    std::copy(word.begin(), word.end(), login.begin() + 87);
    THallClient client;
    client.SendRoom(room.Port(), login, true);
    uint16_t from = 0;
    const auto answer = client.Next(1002, from);
    return answer.size() == 671 ? answer[16] : -1;
}

// The password flag (at 18) of the hall's HALL_ROOM_ADDRESS for the room.
int PasswordFlag(TLocalService& service, uint32_t roomId) {
    THallClient client;
    client.Send(service.Hall().Port(), Request(2009, roomId));
    uint16_t from = 0;
    const auto address = client.Next(2010, from);
    return address.size() == 19 ? address[18] : -1;
}

} // namespace

TEST(LocalService, ARoomPasswordTheOwnerSetsIsAskedForAtTheHallAndCheckedAtTheRoom) {
    TLocalService service;
    TFakeRoomServer& room = service.RoomServer(1); // 1002, which the demo user owns
    const uint32_t roomId = service.Rooms().at(1).roomId;
    const TLocalService::TUser owner = service.DemoUser();
    const TLocalService::TUser member = service.Users().at(1);
    EXPECT_EQ(PasswordFlag(service, roomId), 0);
    EXPECT_EQ(EnterWithPassword(room, member, ""), 0);

    THallClient owning;
    const auto in = EnterRoom(owning, room, owner.userId, owner.digest);
    ASSERT_EQ(in.size(), 671u);
    uint16_t from = 0;
    owning.SendRoom(room.Port(), SetRoomPassword(in, "888"), true);
    ASSERT_EQ(owning.Next(1062, from).size(), 9u);
    EXPECT_EQ(PasswordFlag(service, roomId), 1);
    EXPECT_EQ(PasswordFlag(service, service.Rooms().at(0).roomId), 0); // the other rooms ask none
    // Result 6: the room's password was wrong.
    const struct {
        const char* name;
        const char* password;
        int result;
    } cases[] = {
        {"none", "", 6},
        {"wrong", "889", 6},
        {"longer", "8888", 6},
        {"right", "888", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EnterWithPassword(room, member, c.password), c.result);
    }

    // Its owner enters without it, and clears it: the hall asks for none again.
    THallClient again;
    const auto back = EnterRoom(again, room, owner.userId, owner.digest);
    ASSERT_EQ(back.size(), 671u);
    EXPECT_EQ(back[16], 0);
    again.SendRoom(room.Port(), SetRoomPassword(back, ""), true);
    ASSERT_EQ(again.Next(1062, from).size(), 9u);
    EXPECT_EQ(PasswordFlag(service, roomId), 0);
    EXPECT_EQ(EnterWithPassword(room, member, ""), 0);
}

namespace {

// Whether a page of the site is drawn blue: the first background colour it names has more
// blue than red.
bool DrawnBlue(const std::string& page) {
    const size_t at = page.find("background:#");
    if (at == std::string::npos || at + 18 > page.size()) {
        ADD_FAILURE() << "no background in " << page;
        return false;
    }
    const auto part = [&](size_t i) { return std::stoi(page.substr(at + 12 + i, 2), nullptr, 16); };
    return part(4) > part(0);
}

} // namespace

TEST(LocalService, PagesFollowTheBrandingOfTheHome) {
    // Lumora (0) is pink; Taviq (1) and Lumora blue (2) are blue. Taviq's pages share their
    // paths with the pink ones; the registration page is the same for every branding.
    const struct {
        int skin;
        const char* path;
        bool blue;
    } cases[] = {
        {0, "/index.aspx", false},         {0, "/blue/index.aspx", true},
        {0, "/Registration.aspx", false},  {0, "/HorseGift.aspx", false},
        {1, "/index.aspx", true},          {1, "/area.aspx", true},
        {1, "/rooms.aspx?areaid=1", true}, {1, "/Registration.aspx", true},
        {1, "/HorseGift.aspx", true},      {1, "/recharge.aspx", true},
        {2, "/blue/index.aspx", true},     {2, "/blue/HorseGift.aspx", true},
        {2, "/Registration.aspx", true},
    };
    for (const int skin : {0, 1, 2}) {
        TTempHome program;
        program.Write("Setting/setup.xml", "");
        TTempHome home;
        TLocalService service;
        std::string error;
        ASSERT_TRUE(service.WriteHome({program.Path(), home.Path(), skin}, error)) << error;
        for (const auto& c : cases) {
            if (c.skin == skin) {
                SCOPED_TRACE(std::to_string(skin) + " " + c.path);
                EXPECT_EQ(DrawnBlue(Fetch(service.Web().Port(), c.path)), c.blue);
            }
        }
    }
}
