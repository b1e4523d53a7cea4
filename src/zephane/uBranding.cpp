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

namespace {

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

TBrandingConfig MakeBrandingConfig(int brandIndex) {
    TBrandingConfig c;
    if (brandIndex < 0 || brandIndex > 2) {
        return c;
    }
    const TBrandHosts h = BrandHosts(brandIndex);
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
    c.skinPath = kSkins[brandIndex];
    return c;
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
    const TBrandHosts h = BrandHosts(brandIndex);
    return h.updateHost.empty() ? std::string() : h.updateHost + "/Version.xml";
}

void LoadBrandingConfig(int mode, const TIniFile& clientSetting) {
    if (mode == -1) {
        BrandIndex = ReadSkin(clientSetting);
    }
    const TBrandingConfig c = MakeBrandingConfig(BrandIndex);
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

void LoadBrandingConfig(int mode) {
    if (mode == -1) {
        LoadBrandingConfig(mode, TIniFile(ProgramPath(kClientSettingFile)));
    } else {
        LoadBrandingConfig(mode, TIniFile());
    }
}
