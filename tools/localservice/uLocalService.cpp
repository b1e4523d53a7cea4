#include "uLocalService.h"

#include "common/uEncrypt.h"
#include "common/uHtmlText.h"
#include "common/uIniFile.h"
#include "common/uMd5.h"
#include "common/uSettingFiles.h"

#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

const char* const kPageHead =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>"
    "body{margin:0;font-family:sans-serif;background:#fff7fb;color:#602040}"
    "h1{font-size:18px;margin:8px 12px}"
    ".grid{display:grid;grid-template-columns:repeat(3,1fr);gap:10px;padding:10px;"
    "height:calc(100vh - 60px);box-sizing:border-box}"
    ".room{display:flex;align-items:center;justify-content:center;flex-direction:column;"
    "border-radius:10px;background:#f7b3d2;color:#501030;text-decoration:none;font-size:20px}"
    ".room small{font-size:13px;margin-top:6px}"
    "ul{list-style:none;padding:0 8px}li a{display:block;padding:6px;color:#702050}"
    "</style></head><body>";

std::string Page(const std::string& title, const std::string& body) {
    return std::string(kPageHead) + "<h1>" + HtmlEscape(title) + "</h1>" + body + "</body></html>";
}

TFakeWebServer::TRoute Html(std::string body) {
    TFakeWebServer::TRoute r;
    r.body = std::move(body);
    return r;
}

} // namespace

TLocalService::TLocalService() {
    m_users = {{10001, "小明", "123456"}, {10002, "小红", "123456"}, {10003, "阿杰", "123456"}};
    m_areas = {{1, "交友大厅"}, {2, "音乐频道"}};
    m_rooms = {{1001, "欢乐大厅", 1}, {1002, "音乐之声", 2}, {1003, "夜猫子", 1}};
    m_residents = {{20001, "小美", "你好！欢迎来到%s，有什么想聊的吗？"}};
    SetUpRooms();
    SetUpSite();
}

TLocalService::~TLocalService() = default;

bool TLocalService::Ok() const {
    if (m_hall.Port() == 0 || m_web.Port() == 0) {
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
        auto server = std::make_unique<TFakeRoomServer>();
        TFakeRoomServer::TRoom info;
        info.roomId = room.roomId;
        info.name = room.name;
        server->SetRoom(info);
        for (const TUser& user : m_users) {
            TFakeRoomServer::TAccount account;
            account.userId = user.userId;
            account.digest = MD5String(user.password);
            account.nick = user.nick;
            account.group = 7; // members, who may chat from their first minute on
            server->AddAccount(account);
        }
        TFakeRoomServer::TAccount visitor;
        visitor.userId = kFirstVisitorId;
        visitor.group = kVisitorGroup;
        visitor.nick = "访客";
        server->SetVisitor(visitor);
        for (const TResident& resident : m_residents) {
            TFakeRoomServer::TAccount account;
            account.userId = resident.userId;
            account.group = 7;
            account.nick = resident.nick;
            account.sex = "女";
            std::string reply = resident.reply;
            if (const size_t at = reply.find("%s"); at != std::string::npos) {
                reply.replace(at, 2, room.name);
            }
            server->AddResident(account, reply);
        }
        m_hall.SetRoom(room.roomId, {TFakeHallServer::Loopback(), server->Port(), 0, 0});
        m_roomServers.push_back(std::move(server));
    }
    m_hall.SetOnlineCount(static_cast<uint16_t>(m_users.size()));
}

std::string TLocalService::HallPage() const {
    std::string tiles;
    for (const TRoom& room : m_rooms) {
        // A room link: the room number, "&", the link flag and "/".
        tiles += "<a class=\"room\" href=\"http://" + std::to_string(room.roomId) + "&1/\">" +
                 HtmlEscape(room.name) + "<small>" + std::to_string(room.roomId) + "</small></a>";
    }
    return Page("大厅首页", "<div class=\"grid\">" + tiles + "</div>");
}

std::string TLocalService::AreaPage(const std::string& prefix) const {
    std::string items;
    for (const TArea& area : m_areas) {
        items += "<li><a href=\"" + prefix + "rooms.aspx?areaid=" + std::to_string(area.areaId) +
                 "\">" + HtmlEscape(area.name) + "</a></li>";
    }
    return Page("大厅列表", "<ul>" + items + "</ul>");
}

std::string TLocalService::RoomsPage(uint32_t areaId) const {
    std::string tiles;
    std::string title = "房间列表";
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
    return Page(title, "<div class=\"grid\">" + tiles + "</div>");
}

std::string TLocalService::ServerListText() const {
    const std::string hallPort = std::to_string(m_hall.Port());
    return "[Server1]\r\nName=本地服务\r\nRegServer=127.0.0.1\r\nRegServerPort=10000\r\n"
           "ChatServer=127.0.0.1\r\nChatServerPort=8190\r\nHallServerIP=127.0.0.1\r\n"
           "HallServerPort=" +
           hallPort + "\r\n[GiftVersion]\r\nVersion=0\r\nURL=\r\n";
}

void TLocalService::SetUpSite() {
    for (const std::string prefix : {"", "/blue"}) {
        m_web.SetRoute(prefix + "/index.aspx", Html(HallPage()));
        m_web.SetRoute(prefix + "/area.aspx", Html(AreaPage(prefix.empty() ? "/" : "/blue/")));
        for (const char* page : {"/userhelp.aspx", "/recharge.aspx", "/Registration.aspx",
                                 "/forgetkey.aspx", "/uploadroompic.aspx", "/HorseGift.aspx"}) {
            m_web.SetRoute(prefix + page, Html(Page(page + 1, "<p>本地服务</p>")));
        }
    }
    m_web.SetHandler(
        [this](const TFakeWebServer::TRequest& request) -> std::optional<TFakeWebServer::TRoute> {
            if (request.path == "/rooms.aspx" || request.path == "/blue/rooms.aspx") {
                const auto query = TFakeWebServer::ParseQuery(request.query);
                uint32_t area = 0;
                if (auto it = query.find("areaid"); it != query.end()) {
                    area = static_cast<uint32_t>(std::strtoul(it->second.c_str(), nullptr, 10));
                }
                return Html(RoomsPage(area));
            }
            if (request.path == "/room/Server.xml" || request.path == "/Server.xml") {
                TFakeWebServer::TRoute r;
                r.contentType = "text/plain";
                r.body = EncryptString(ServerListText());
                return r;
            }
            return std::nullopt;
        });
}

bool TLocalService::WriteHome(const TOptions& options, std::string& error) {
    std::error_code ec;
    if (!fs::is_directory(options.programFolder / "Setting")) {
        error = "no program folder at " + options.programFolder.string();
        return false;
    }
    fs::create_directories(options.home, ec);
    fs::copy(options.programFolder, options.home,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    if (ec) {
        error = "copying the program folder: " + ec.message();
        return false;
    }
    m_home = options.home;
    const std::string web = m_web.BaseUrl();

    TIniFile setup(options.home / "Setting" / "setup.xml");
    for (const char* key : {"Web", "Room", "ServerList", "Update"}) {
        setup.WriteString("Hosts", key, web);
    }
    const TScramblerKey key = ReadScramblerKey(setup);

    TIniFile setting(options.home / "Setting" / "ClientSetting.ini");
    WriteSkin(setting, options.skin);
    TServerEntry server;
    server.name = "本地服务";
    server.regServer = "127.0.0.1";
    server.regServerPort = "10000";
    server.chatServer = "127.0.0.1";
    server.chatServerPort = "8190";
    server.hallServerIP = "127.0.0.1";
    server.hallServerPort = std::to_string(m_hall.Port());
    WriteServerSetting(setting, server, key);

    std::ofstream list(options.home / "Setting" / "Server.xml", std::ios::binary | std::ios::trunc);
    list << EncryptString(ServerListText(), key);
    list.close();
    if (!setup.Save() || !setting.Save() || !list) {
        error = "writing the settings of " + options.home.string();
        return false;
    }
    return true;
}

void TLocalService::PrintSummary(std::ostream& out) const {
    out << "local service on 127.0.0.1\n";
    out << "  hall server   127.0.0.1:" << m_hall.Port() << " (UDP)\n";
    for (size_t i = 0; i < m_rooms.size(); ++i) {
        out << "  room " << m_rooms[i].roomId << " " << m_rooms[i].name
            << "  127.0.0.1:" << m_roomServers[i]->Port() << " (UDP)\n";
    }
    out << "  web site      " << m_web.BaseUrl() << "/ (hall, area, rooms, server list)\n";
    out << "  users        ";
    for (const TUser& user : m_users) {
        out << " " << user.userId << " (" << user.nick << ")";
    }
    out << ", password 123456 each\n";
    out << "  visitors      user 0 enters a room as " << kFirstVisitorId << " and on\n";
    out << "  in every room";
    for (const TResident& resident : m_residents) {
        out << " " << resident.userId << " (" << resident.nick << ")";
    }
    out << ", who answers chat\n";
    if (!m_home.empty()) {
        out << "  home folder   " << m_home.string() << "\n";
    }
    out.flush();
}
