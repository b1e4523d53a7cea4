/*
 * Turns a branding index, plus optional host overrides, into the web addresses, skin folder and
 * title the client uses, and keeps them in process-wide globals. BrandHosts gives the built-in
 * hosts for an index. ReadHostsOverride replaces them from the [Hosts] section. MakeBrandingConfig
 * builds every address from the resulting hosts. LoadBrandingConfig chains these three steps and
 * copies the result into the globals. The room host of branding 1 is stored separately after the
 * same overrides, so TaviqRoomHost works whichever branding is loaded.
 */
#include "zephane/uBranding.h"

#include "common/uIniFile.h"
#include "common/uProgramFolder.h"
#include "common/uSettingFiles.h"

int BrandIndex = 1;
std::string SkinPath;
std::string WebHomeUrl;
std::string RegistrationUrl;
std::string ForgetKeyUrl;
std::string WebIndexUrl;
std::string UserHelpUrl;
std::string RechargeUrl;
std::string HallPageUrl;
std::string RoomsPageUrl;
std::string AreaPageUrl;
std::string AreaListUrl;
std::string RoomPicUploadUrl;
std::string ServerConfigUrl;
std::string AdPageUrl;
std::string SpeakerTemplate;
TBrandHosts BrandingHosts;

namespace {

std::string g_taviqRoomHost; // empty until the first LoadBrandingConfig

const TBrandHosts kLumoraHosts{"http://www.lumora.example", "http://room.lumora.example",
                               "http://list.lumora.example", "http://update.lumora.example"};
const TBrandHosts kTaviqHosts{"http://www.taviq.example", "http://room.taviq.example",
                              "http://list.taviq.example", "http://update.taviq.example"};

} // namespace

TBrandHosts BrandHosts(int brandIndex) {
    switch (brandIndex) {
        case 0:
        case 2: // the blue variant keeps the Lumora servers
            return kLumoraHosts;
        case 1:
            return kTaviqHosts;
        default:
            return {};
    }
}

namespace {

std::string HostValue(const TIniFile& setup, std::string_view key, const std::string& builtIn) {
    std::string value = setup.ReadString("Hosts", key);
    while (!value.empty() && value.back() == '/') {
        value.pop_back();
    }
    if (value.empty()) {
        return builtIn;
    }
    if (value.find("://") == std::string::npos) {
        value = "http://" + value;
    }
    return value;
}

} // namespace

TBrandHosts ReadHostsOverride(const TIniFile& setup, const TBrandHosts& builtIn) {
    if (builtIn.webHost.empty()) {
        return builtIn;
    }
    return {HostValue(setup, "Web", builtIn.webHost), HostValue(setup, "Room", builtIn.roomHost),
            HostValue(setup, "ServerList", builtIn.serverListHost),
            HostValue(setup, "Update", builtIn.updateHost)};
}

TBrandingConfig MakeBrandingConfig(int brandIndex) {
    return MakeBrandingConfig(brandIndex, BrandHosts(brandIndex));
}

TBrandingConfig MakeBrandingConfig(int brandIndex, const TBrandHosts& h) {
    TBrandingConfig c;
    // Outside 0..2 every field stays empty; the same check keeps the kSkins lookup below in range.
    if (brandIndex < 0 || brandIndex > 2) {
        return c;
    }
    const bool blue = brandIndex == 2;
    // The blue variant keeps its pages below "/blue", except the area list and server list.
    const std::string web = h.webHost + (blue ? "/blue" : "");
    const std::string room = h.roomHost + (blue ? "/blue" : "");
    c.webHomeUrl = web;
    c.registrationUrl = web + "/Registration.aspx";
    c.forgetKeyUrl = web + "/forgetkey.aspx";
    c.webIndexUrl = web + "/index.aspx";
    c.userHelpUrl = web + "/userhelp.aspx";
    c.rechargeUrl = web + "/recharge.aspx";
    c.roomPicUploadUrl = room + "/uploadroompic.aspx";
    // The area list always comes from the room host without "/blue". The server list comes from
    // the server-list host only for branding 1, and from the room host's "/room" path for the
    // others.
    c.areaListUrl = h.roomHost + "/room/area.xml";
    c.serverConfigUrl =
        brandIndex == 1 ? h.serverListHost + "/Server.xml" : h.roomHost + "/room/Server.xml";
    c.areaPageUrl = room + "/area.aspx";
    c.hallPageUrl = room + "/index.aspx";
    c.roomsPageUrl = room + "/rooms.aspx?";
    if (brandIndex == 1) {
        c.adPageUrl = h.roomHost + "/ad/test.html";
    }
    static const char* const kSkins[] = {"SkinImages\\FenseImages\\", "SkinImages\\BlueImages\\",
                                         "SkinImages\\BlueImagesc\\"};
    // The index has already been checked to be 0..2, so it selects one of the three skin folders.
    c.skinPath = kSkins[brandIndex];
    return c;
}

std::string TaviqRoomHost() {
    // Before the first LoadBrandingConfig, the built-in room host of branding 1 is returned.
    return g_taviqRoomHost.empty() ? BrandHosts(1).roomHost : g_taviqRoomHost;
}

std::string BrandTitle(int brandIndex) {
    switch (brandIndex) {
        case 0:
        case 2:
            return "Lumora";
        case 1:
            return "Taviq";
        default:
            return {};
    }
}

std::string VersionFileUrl(int brandIndex) {
    return VersionFileUrl(brandIndex, BrandHosts(brandIndex));
}

std::string VersionFileUrl(int brandIndex, const TBrandHosts& h) {
    if (brandIndex < 0 || brandIndex > 2) {
        return {};
    }
    return h.updateHost.empty() ? std::string() : h.updateHost + "/Version.xml";
}

void LoadBrandingConfig(int mode, const TIniFile& clientSetting, const TIniFile& setup) {
    if (mode == -1) {
        // Only mode -1 reads the index again; every other mode rebuilds the addresses from
        // whatever BrandIndex already holds.
        BrandIndex = ReadSkin(clientSetting);
    }
    BrandingHosts = ReadHostsOverride(setup, BrandHosts(BrandIndex));
    // The overrides are also applied to branding 1's hosts when another branding is loaded, so a
    // [Hosts] Room value moves this host as well.
    g_taviqRoomHost = ReadHostsOverride(setup, BrandHosts(1)).roomHost;
    const TBrandingConfig c = MakeBrandingConfig(BrandIndex, BrandingHosts);
    SkinPath = c.skinPath;
    WebHomeUrl = c.webHomeUrl;
    RegistrationUrl = c.registrationUrl;
    ForgetKeyUrl = c.forgetKeyUrl;
    WebIndexUrl = c.webIndexUrl;
    UserHelpUrl = c.userHelpUrl;
    RechargeUrl = c.rechargeUrl;
    HallPageUrl = c.hallPageUrl;
    RoomsPageUrl = c.roomsPageUrl;
    AreaPageUrl = c.areaPageUrl;
    AreaListUrl = c.areaListUrl;
    RoomPicUploadUrl = c.roomPicUploadUrl;
    ServerConfigUrl = c.serverConfigUrl;
    AdPageUrl = c.adPageUrl;
}

void LoadBrandingConfig(int mode, const TIniFile& clientSetting) {
    LoadBrandingConfig(mode, clientSetting, TIniFile());
}

void LoadBrandingConfig(int mode) {
    const TIniFile setup(ProgramPath(kSetupFile));
    if (mode == -1) {
        LoadBrandingConfig(mode, TIniFile(ProgramPath(kClientSettingFile)), setup);
    } else {
        // Modes other than -1 do not read the skin, so the client settings file is not opened for
        // them.
        LoadBrandingConfig(mode, TIniFile(), setup);
    }
}
