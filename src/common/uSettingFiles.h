#pragma once

#include "common/uEncrypt.h"
#include "common/uIniFile.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The layouts of the settings files below ProgramFolder. Every reader takes an open TIniFile
// (open it with TIniFile(ProgramPath(kClientSettingFile))) and gives the defaults for missing
// or unreadable entries; writers change the TIniFile, the caller saves it. Texts are UTF-8.
// Not thread-safe: settings are used on the user-interface thread.

inline constexpr std::string_view kClientSettingFile = "Setting\\ClientSetting.ini";
inline constexpr std::string_view kServerListFile = "Setting\\Server.xml";
inline constexpr std::string_view kSetupFile = "Setting\\setup.xml";
inline constexpr std::string_view kUserListFile = "Setting\\UserList.ini";

inline constexpr uint16_t kDefaultRegServerPort = 10000;
inline constexpr uint16_t kDefaultChatServerPort = 8190;
inline constexpr uint16_t kDefaultHallServerPort = 3000;

// The seven server keys: scrambled in [Server] of "Setting\ClientSetting.ini", plain in
// [Server1]..[Server10] of the deciphered server list. Ports are decimal texts.
struct TServerEntry {
    std::string name;
    std::string regServer;
    std::string regServerPort;
    std::string chatServer;
    std::string chatServerPort;
    std::string hallServerIP;
    std::string hallServerPort;
};

// A port text as a number; `def` when it is empty, not a decimal number or outside 1..65535.
uint16_t PortOrDefault(std::string_view text, uint16_t def);

// --- "Setting\ClientSetting.ini" ---

// [Server], scrambled: each field empty when missing or damaged (apply the port defaults with
// PortOrDefault).
TServerEntry ReadServerSetting(const TIniFile& clientSetting,
                               const TScramblerKey& key = StoredScramblerKey());
void WriteServerSetting(TIniFile& clientSetting, const TServerEntry& server,
                        const TScramblerKey& key = StoredScramblerKey());
// [Title] TitleName, scrambled; empty means the branding's title.
std::string ReadTitleName(const TIniFile& clientSetting,
                          const TScramblerKey& key = StoredScramblerKey());

// [Skin] Skin: the branding byte, default 1.
int ReadSkin(const TIniFile& clientSetting);
void WriteSkin(TIniFile& clientSetting, int skin);

// [GiftVersion] Version (default 3) and URL (default empty) of the local gift pictures.
struct TGiftVersion {
    int version = 0;
    std::string url;
};
TGiftVersion ReadLocalGiftVersion(const TIniFile& clientSetting);
void WriteLocalGiftVersion(TIniFile& clientSetting, const TGiftVersion& gift);

// [Net] Value: "0" for the network "电信", "1" for "网通"; read as an integer, default 0.
int ReadNetValue(const TIniFile& clientSetting);
void WriteNetValue(TIniFile& clientSetting, int value);

// [Device] Video: the caption of the chosen video capture device, default empty.
std::string ReadVideoDevice(const TIniFile& clientSetting);
void WriteVideoDevice(TIniFile& clientSetting, std::string_view caption);

// [Font]: the room's chat font. Colour is 0x00BBGGRR, style the font-style byte.
struct TFontSetting {
    std::string name;
    int size = 10;
    int color = 0;
    int style = 0;
};
TFontSetting ReadFontSetting(const TIniFile& clientSetting);
void WriteFontSetting(TIniFile& clientSetting, const TFontSetting& font);

// [Windows] top: top position of the room window, default 0.
int ReadWindowTop(const TIniFile& clientSetting);

// [Zephane]: list and text colours (0x00BBGGRR), nothing writes them.
struct TZephaneColors {
    int userListBackColor = 0xFFFFFF;
    int userListSelectColor = 0xE9FECE;
    int userListTopColor = 0x0000FF;
    int boyNameColor = 0x702428;
    int girlNameColor = 0x0F64E3;
    int defaultNameColor = 0x702428;
    int editBackColor = 0xFFFFFF;
    int defaultTextColor = 0;
    int htmlUrlColor = 0xAC4414;
    int imFriendBackColor = 0xFFFFFF;
    int imFriendFontColor = 0;
    int imFriendDescFontColor = 0x999999;
    int imItemSelectBrushColor = 0xE9FECE;
    int imItemSelectPenColor = 0xC6A88B;
};
TZephaneColors ReadZephaneColors(const TIniFile& clientSetting);

// [Messenger] AutoAcceptMax: the largest file a peer may send without asking (the pictures of
// his chat lines), in bytes; default 40 MiB. Larger offers of that kind are refused.
inline constexpr uint32_t kDefaultAutoAcceptMax = 40u << 20;
uint32_t ReadAutoAcceptMax(const TIniFile& clientSetting);

// [Room] HeadPictureMax: the largest head picture the room receives, in bytes; default 4 MiB.
// Larger pictures are dropped.
inline constexpr uint32_t kDefaultHeadPictureMax = 4u << 20;
uint32_t ReadHeadPictureMax(const TIniFile& clientSetting);

// --- "Setting\Server.xml": the downloaded server list, scrambled as a whole ---

// Deciphered and parsed in memory only (no plain copy is written anywhere). nullopt when the
// file is missing, unreadable or does not decipher.
std::optional<TIniFile> LoadServerList(const std::filesystem::path& file,
                                       const TScramblerKey& key = StoredScramblerKey());
std::optional<TIniFile> ParseServerList(std::string_view fileText,
                                        const TScramblerKey& key = StoredScramblerKey());
// The Name of each existing section [Server1]..[Server10] in order (default "主服务器"): the
// login dialog's server box.
std::vector<std::string> ServerListNames(const TIniFile& serverList);
// Section "Server" + (index + 1) with the defaults "主服务器", "127.0.0.1", "10000",
// "127.0.0.1", "8190", "127.0.0.1", "3000" for what is missing. `index` is the position in the
// server box, so a list with a gap in its numbering gives the defaults for the later names.
TServerEntry ReadServerListEntry(const TIniFile& serverList, int index);
// [GiftVersion] of the server list: Version default 0, URL default empty.
TGiftVersion ReadServerListGiftVersion(const TIniFile& serverList);
// The server choice: ReadServerListEntry(index) written scrambled to [Server] of
// "Setting\ClientSetting.ini".
void WriteServerChoice(const TIniFile& serverList, int index, TIniFile& clientSetting,
                       const TScramblerKey& key = StoredScramblerKey());

// --- "Setting\setup.xml" ---

// [Setup] CusID, default 0.
int ReadCusID(const TIniFile& setup);

// --- plain GBK text files of lines ---

// The lines of a text file (CR LF or LF), as UTF-8; a missing file gives none.
std::vector<std::string> ReadTextLines(const std::filesystem::path& file);
// Each line followed by CR LF, in GBK (creating the folder). False when it could not be written.
[[nodiscard]] bool WriteTextLines(const std::filesystem::path& file,
                                  const std::vector<std::string>& lines);

// --- "Setting\UserList.ini": one user number per line, most recent login first ---

// The lines of the file (a missing file gives none).
std::vector<std::string> ReadUserList(const std::filesystem::path& file);
// After a login with `userNumber`: first line already -> unchanged; found further down ->
// exchanged with the first line; absent -> inserted as the first line; no file -> created with
// that one line. False when the file could not be written.
[[nodiscard]] bool UpdateUserList(const std::filesystem::path& file, std::string_view userNumber);
