#include "common/uByteStream.h"
#include "common/uEncrypt.h"
#include "common/uIniFile.h"
#include "common/uPackUdp.h"
#include "common/uSettingFiles.h"
#include "common/uUDP.h"
#include "support/uTempHome.h"
#include "uLocalService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>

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

    const auto list = LoadServerList(home / "Setting/Server.xml");
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(ServerListNames(*list), (std::vector<std::string>{"本地服务"}));
    EXPECT_EQ(ReadServerListEntry(*list, 0).hallServerPort, server.hallServerPort);
}

TEST(LocalService, MissingProgramFolderIsReported) {
    TTempHome home;
    TLocalService service;
    std::string error;
    EXPECT_FALSE(service.WriteHome({home / "none", home / "out", 0}, error));
    EXPECT_NE(error.find("no program folder"), std::string::npos);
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
