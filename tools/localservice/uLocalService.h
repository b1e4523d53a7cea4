#pragma once

#include "support/uFakeHallServer.h"
#include "support/uFakeIMPeer.h"
#include "support/uFakeIMServer.h"
#include "support/uFakeRegServer.h"
#include "support/uFakeRelay.h"
#include "support/uFakeRoomServer.h"
#include "support/uFakeWebServer.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// The service on one machine, for running the client without the real service: the fake hall
// server, one fake room server per room, the fake relay that carries their mics (the hall lists
// it, every room's channels name it), the fake messenger server, the fake registration server
// and the fake web site, on one account book, and a home folder for the client (a copy of the
// program folder whose settings point at them). The demo users are friends of each other in
// groups; some of them are online as residents of the messenger server, the others offline. One
// more messenger user, played by the service, is online and a friend of every demo user: he
// answers chat lines and accepts files. New accounts come from the registration server and from
// the web site's registration page; the messenger and every room server know them at once, and
// so they know a user's new password or nick from the messenger's settings. The hall answers a
// room's location requests and tells whether a room asks for a password, as its owner set it
// in the room's settings. The web site's pages follow the home's branding (blue for the two blue
// ones, pink otherwise).
class TLocalService {
public:
    struct TUser {
        uint32_t userId = 0;
        std::string nick;
        std::string digest;   // of the password, as the servers keep it
        std::string password; // the demo users' and the registration page's; else empty
    };
    struct TRoom {
        uint32_t roomId = 0;
        std::string name;
        uint32_t areaId = 0;
    };
    struct TArea {
        uint32_t areaId = 0;
        std::string name;
    };
    // The messenger user played by the service: nobody logs in as him.
    static constexpr uint32_t kChatPeerId = 20002;
    static constexpr const char* kChatPeerNick = "演示用户";
    // A user in every room without a client of his own, who answers chat lines.
    struct TResident {
        uint32_t userId = 0;
        std::string nick;
        std::string reply; // "%s" stands for the room's name
    };

    // Who a client without a messenger login (user 0) enters the rooms as: the first of the
    // visitor ids, a member of group VIP1 so that he may chat at once.
    static constexpr uint32_t kFirstVisitorId = 144000001;
    static constexpr uint8_t kVisitorGroup = 14;
    struct TOptions {
        std::filesystem::path programFolder; // the assembled program folder to copy
        std::filesystem::path home;          // the client's home folder (ZEPHANE_HOME)
        // [Skin] Skin of the home's settings; none keeps the home's own (0 for a new home).
        std::optional<int> skin;
        // The version file announces the installed version plus one, with a file and an
        // archive to download, so the client hands over to the updater.
        bool newerVersion = false;
    };
    // The version a home gets when its program folder has no "Version.xml".
    static constexpr int kInstalledVersion = 1;
    // The gift pictures the server list announces (the client has 3 by default).
    static constexpr int kGiftVersion = 4;
    // What every account has to spend in the rooms, and its points.
    static constexpr int64_t kDemoCoins = 100000;
    static constexpr int64_t kDemoPoints = 5000;
    // What a loudspeaker line costs in the rooms.
    static constexpr int64_t kSpeakerCoins = 1000;
    // The place the hall names for a user's address.
    static constexpr const char* kLocation = "本机";
    // A gift worth this many coins or more goes into the room's banner.
    static constexpr int64_t kBigGiftCoins = 100;
    // The lucky gift of the demo catalogue and its prize, in multiples of its price.
    static constexpr uint32_t kLuckyGiftId = 601;
    static constexpr uint32_t kLuckyMultiple = 5;

    // Where the servers listen with a port base B: the hall at B, the web site at B + 1, the
    // registration server at B + 2, the messenger at B + 3 and B + 4, the relay at B + 5 (contact)
    // and B + 6 (data), room server i at B + 10 + 3i and the next two. Fixed ports let a client
    // that outlived the service find it again; tests take any free ports (base 0), so that
    // several can run side by side.
    static constexpr uint16_t kDefaultPortBase = 27100;
    static constexpr uint16_t kPortSpan = 19;

    // Any free ports with base 0.
    explicit TLocalService(uint16_t portBase = 0);
    ~TLocalService();
    TLocalService(const TLocalService&) = delete;
    TLocalService& operator=(const TLocalService&) = delete;

    // The servers are up once constructed; false when one of them has no port.
    [[nodiscard]] bool Ok() const;
    // Copies the program folder into the home folder and writes its settings; what the user set
    // in an existing home (its settings, favourites, saved numbers, history) stays. False on a
    // failure, with the reason in `error`. A home that a running program was started from is
    // left as it is (overwriting its files would pull them from under that program): the
    // service then serves it as it stands, and HomeInUse names those programs.
    [[nodiscard]] bool WriteHome(const TOptions& options, std::string& error);
    // The process ids of the programs that run from the folder (their program file lies in it).
    static std::vector<int> ProgramsRunningFrom(const std::filesystem::path& folder);
    // The programs that kept the last WriteHome from refreshing the home; empty when it did.
    std::vector<int> HomeInUse() const;
    void PrintSummary(std::ostream& out) const;

    // The account book now (the servers add to it from their own threads).
    std::vector<TUser> Users() const;
    // A new account with the next free number, known to the messenger and every room server.
    TUser AddUser(const std::string& nick, const std::string& digest, const std::string& password);
    // The account the demo is meant to be tried with.
    TUser DemoUser() const;
    const std::vector<TRoom>& Rooms() const { return m_rooms; }
    const std::vector<TArea>& Areas() const { return m_areas; }
    const std::vector<TResident>& Residents() const { return m_residents; }
    TFakeHallServer& Hall() { return m_hall; }
    TFakeWebServer& Web() { return m_web; }
    TFakeIMServer& Messenger() { return m_messenger; }
    TFakeRegServer& Reg() { return m_reg; }
    TFakeRoomServer& RoomServer(size_t index) { return *m_roomServers.at(index); }
    // The demo users' chat partner: what he was sent.
    TFakeIMPeer& ChatPeer() { return *m_chatPeer; }
    TFakeRelay& Relay() { return m_relay; }
    std::string HallPageForTests() const { return HallPage(false); }

private:
    void SetUpRooms();
    void SetUpSite();
    void SetUpMessenger();
    // The rooms price gifts and seals from the program folder's catalogues.
    void SetUpCatalogues(const std::filesystem::path& programFolder);
    // The room servers' account of a user: a member with the demo coins and points.
    static TFakeRoomServer::TAccount RoomAccount(const TUser& user);
    // The user's account on the messenger and every room server.
    void AddAccount(const TUser& user);
    // The user's messenger account, with these friends.
    void AddMessengerAccount(const TUser& user, std::vector<uint32_t> friends);
    // The user changed his information in the messenger: his password and nick hold everywhere.
    void OnMessengerAccountChanged(const TFakeIMServer::TAccount& account);
    // Whether the page asked for is drawn blue: a "/blue" page or a home of a blue branding.
    bool BluePage(const std::string& path) const;
    std::optional<TFakeWebServer::TRoute> RegistrationPage(const TFakeWebServer::TRequest& request,
                                                           bool blue);
    std::string HallPage(bool blue) const;
    std::string AreaPage(const std::string& prefix, bool blue) const;
    std::string RoomsPage(uint32_t areaId, bool blue) const;
    std::string ServerListText() const;
    std::string VersionFileText() const;
    std::optional<TFakeWebServer::TRoute> Download(const std::string& path) const;

    uint16_t m_portBase = 0;
    mutable std::mutex m_usersLock;
    std::vector<TUser> m_users; // under m_usersLock
    std::vector<TArea> m_areas;
    std::vector<TRoom> m_rooms;
    std::vector<TResident> m_residents;
    TFakeHallServer m_hall;
    TFakeRelay m_relay;
    std::vector<std::unique_ptr<TFakeRoomServer>> m_roomServers;
    TFakeIMServer m_messenger;
    // Goes before the messenger server he talks through.
    std::unique_ptr<TFakeIMPeer> m_chatPeer;
    TFakeWebServer m_web;
    // Set by WriteHome, read by the web site's threads.
    mutable std::mutex m_siteLock;
    TFakeRegServer m_reg;
    std::filesystem::path m_home;
    int m_installedVersion = kInstalledVersion;
    bool m_newerVersion = false;
    bool m_offerGifts = false;
    std::string m_giftArchive;    // under m_siteLock
    std::vector<int> m_homeInUse; // under m_siteLock
};
