#pragma once

#include <string>
#include <string_view>

class TIniFile;

// The client's branding: chosen at start by [Skin] Skin of "Setting\ClientSetting.ini", it
// fixes the title, the skin folder and the web addresses. 0 = Lumora (pink skin), 1 = Taviq
// (blue skin), 2 = Lumora with the blue skin; any other value leaves every address empty.

// The three web servers of a branding plus its update server, as "http://" + host.
struct TBrandHosts {
    std::string webHost;
    std::string roomHost;
    std::string serverListHost;
    std::string updateHost;
};
// Empty hosts for a branding outside 0..2.
TBrandHosts BrandHosts(int brandIndex);
// [Hosts] Web, Room, ServerList and Update of "Setting\setup.xml" replace the hosts they name
// (a bare host name gets "http://", a trailing slash is dropped); missing or empty keys keep
// `builtIn`. Nothing is replaced for a branding without hosts (an empty `builtIn`).
TBrandHosts ReadHostsOverride(const TIniFile& setup, const TBrandHosts& builtIn);

// Everything LoadBrandingConfig sets besides the index.
struct TBrandingConfig {
    std::string skinPath; // below ProgramFolder, with a trailing backslash
    std::string webHomeUrl;
    std::string registrationUrl;
    std::string forgetKeyUrl;
    std::string webIndexUrl;
    std::string userHelpUrl;
    std::string rechargeUrl;
    std::string hallPageUrl;
    std::string roomsPageUrl; // callers append query keys
    std::string areaPageUrl;
    std::string areaListUrl;
    std::string roomPicUploadUrl;
    std::string serverConfigUrl;
    std::string adPageUrl; // Taviq only
};
TBrandingConfig MakeBrandingConfig(int brandIndex);
TBrandingConfig MakeBrandingConfig(int brandIndex, const TBrandHosts& hosts);

// "Lumora" for 0 and 2, "Taviq" for 1, empty otherwise (the title is then left as it is).
std::string BrandTitle(int brandIndex);
// The update server's "/Version.xml"; empty outside 0..2, and the update check is skipped.
std::string VersionFileUrl(int brandIndex);
std::string VersionFileUrl(int brandIndex, const TBrandHosts& hosts);

// Process-wide branding globals, used on the user-interface thread. They hold the values of
// the last LoadBrandingConfig; the program block sets BrandIndex to 1 before the first call.
extern int BrandIndex;
extern std::string SkinPath;
extern std::string WebHomeUrl;
extern std::string RegistrationUrl;
extern std::string ForgetKeyUrl;
extern std::string WebIndexUrl;
extern std::string UserHelpUrl;
extern std::string RechargeUrl;
extern std::string HallPageUrl;
extern std::string RoomsPageUrl;
extern std::string AreaPageUrl;
extern std::string AreaListUrl;
extern std::string RoomPicUploadUrl;
extern std::string ServerConfigUrl;
extern std::string AdPageUrl;
// The loudspeaker page template; the main window loads it at its creation.
extern std::string SpeakerTemplate;
// The hosts of the loaded branding after [Hosts] of "Setting\setup.xml".
extern TBrandHosts BrandingHosts;
// The Taviq branding's room host after [Hosts] of the last LoadBrandingConfig, whatever the
// branding: a few of its pages serve every branding (registration, exchange, messages).
std::string TaviqRoomHost();

// Mode -1: BrandIndex := [Skin] Skin of "Setting\ClientSetting.ini" under ProgramFolder (1 when
// the file or key is missing), then the table is filled, on the hosts of [Hosts] in
// "Setting\setup.xml". Any other mode keeps BrandIndex and only refills the table.
void LoadBrandingConfig(int mode);
// The same with the settings files already open (mode -1 reads the skin, others ignore it).
void LoadBrandingConfig(int mode, const TIniFile& clientSetting);
void LoadBrandingConfig(int mode, const TIniFile& clientSetting, const TIniFile& setup);
