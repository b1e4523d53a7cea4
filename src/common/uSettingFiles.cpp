/*
 * Reads and writes the client's settings files through TIniFile, which the caller opens and saves.
 * The [Server] and [Title] entries of the client settings pass through ReadEncryptedIni and
 * WriteEncryptedIni with a scrambler key. The downloaded server list is deciphered as a whole in
 * memory and then parsed, and WriteServerChoice copies one of its entries, with defaults filled
 * in, into the client settings. Line files are read as GBK and handed out as UTF-8. UpdateUserList
 * reads them, reorders the lines and writes them back as GBK.
 */
#include "common/uSettingFiles.h"

#include "common/uFileOpt.h"
#include "common/uGbk.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace {

// Sections Server1..Server10 are scanned, so only indexes 0..9 reach an existing section.
constexpr int kServerListSections = 10;
constexpr std::string_view kDefaultServerName = "主服务器";
constexpr std::string_view kDefaultServerHost = "127.0.0.1";

// The keys in the order the server choice writes them.
struct TServerKey {
    const char* key;
    std::string TServerEntry::*field;
};
constexpr TServerKey kServerKeys[] = {
    {"Name", &TServerEntry::name},
    {"RegServer", &TServerEntry::regServer},
    {"RegServerPort", &TServerEntry::regServerPort},
    {"ChatServer", &TServerEntry::chatServer},
    {"ChatServerPort", &TServerEntry::chatServerPort},
    {"HallServerIP", &TServerEntry::hallServerIP},
    {"HallServerPort", &TServerEntry::hallServerPort},
};

std::string SectionOf(int index) {
    // The index is zero-based: 0 gives "Server1" and 9 gives "Server10".
    return "Server" + std::to_string(index + 1);
}

} // namespace

// Builds the value digit by digit and gives up early. "0080" gives 80, "+80" and "8 0" give def,
// and "70000" reaches 70000 after the last digit and gives def.
uint16_t PortOrDefault(std::string_view text, uint16_t def) {
    if (text.empty()) {
        return def;
    }
    unsigned v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return def;
        }
        v = v * 10 + static_cast<unsigned>(c - '0');
        // Checking at every step keeps v below 655360, so the unsigned sum can never overflow on
        // long texts.
        if (v > 65535) {
            return def;
        }
    }
    // After the loop only 0 can fall outside the range, so "0" and "000" give def.
    return (v >= 1 && v <= 65535) ? static_cast<uint16_t>(v) : def;
}

TServerEntry ReadServerSetting(const TIniFile& clientSetting, const TScramblerKey& key) {
    TServerEntry s;
    for (const TServerKey& k : kServerKeys) {
        // Each key is read on its own, so one damaged entry does not affect the other six.
        s.*k.field = ReadEncryptedIni(clientSetting, "Server", k.key, key);
    }
    return s;
}

void WriteServerSetting(TIniFile& clientSetting, const TServerEntry& server,
                        const TScramblerKey& key) {
    for (const TServerKey& k : kServerKeys) {
        WriteEncryptedIni(clientSetting, "Server", k.key, server.*k.field, key);
    }
}

std::string ReadTitleName(const TIniFile& clientSetting, const TScramblerKey& key) {
    return ReadEncryptedIni(clientSetting, "Title", "TitleName", key);
}

int ReadSkin(const TIniFile& clientSetting) {
    // A missing key gives 1.
    return clientSetting.ReadInteger("Skin", "Skin", 1);
}

void WriteSkin(TIniFile& clientSetting, int skin) {
    clientSetting.WriteInteger("Skin", "Skin", skin);
}

TGiftVersion ReadLocalGiftVersion(const TIniFile& clientSetting) {
    // The local default version is 3, while the server list's default is 0.
    return {clientSetting.ReadInteger("GiftVersion", "Version", 3),
            clientSetting.ReadString("GiftVersion", "URL")};
}

void WriteLocalGiftVersion(TIniFile& clientSetting, const TGiftVersion& gift) {
    clientSetting.WriteInteger("GiftVersion", "Version", gift.version);
    clientSetting.WriteString("GiftVersion", "URL", gift.url);
}

int ReadNetValue(const TIniFile& clientSetting) {
    return clientSetting.ReadInteger("Net", "Value", 0);
}

void WriteNetValue(TIniFile& clientSetting, int value) {
    clientSetting.WriteInteger("Net", "Value", value);
}

uint32_t ReadAutoAcceptMax(const TIniFile& clientSetting) {
    const int value = clientSetting.ReadInteger("Messenger", "AutoAcceptMax", -1);
    // A missing key reads as the -1 sentinel, and so does any stored negative number; both give 40
    // MiB. A stored 0 stays 0.
    return value < 0 ? kDefaultAutoAcceptMax : static_cast<uint32_t>(value);
}

uint32_t ReadHeadPictureMax(const TIniFile& clientSetting) {
    const int value = clientSetting.ReadInteger("Room", "HeadPictureMax", -1);
    return value < 0 ? kDefaultHeadPictureMax : static_cast<uint32_t>(value);
}

std::string ReadVideoDevice(const TIniFile& clientSetting) {
    return clientSetting.ReadString("Device", "Video");
}

void WriteVideoDevice(TIniFile& clientSetting, std::string_view caption) {
    clientSetting.WriteString("Device", "Video", caption);
}

TFontSetting ReadFontSetting(const TIniFile& clientSetting) {
    TFontSetting f;
    f.name = clientSetting.ReadString("Font", "FontName");
    // The struct's initializers act as the defaults, so a missing FontSize stays 10. FontName has
    // no default and uses whatever ReadString returns.
    f.size = clientSetting.ReadInteger("Font", "FontSize", f.size);
    f.color = clientSetting.ReadInteger("Font", "FontColor", f.color);
    f.style = clientSetting.ReadInteger("Font", "Style", f.style);
    return f;
}

void WriteFontSetting(TIniFile& clientSetting, const TFontSetting& font) {
    clientSetting.WriteString("Font", "FontName", font.name);
    clientSetting.WriteInteger("Font", "FontSize", font.size);
    clientSetting.WriteInteger("Font", "FontColor", font.color);
    clientSetting.WriteInteger("Font", "Style", font.style);
}

int ReadWindowTop(const TIniFile& clientSetting) {
    return clientSetting.ReadInteger("Windows", "top", 0);
}

TZephaneColors ReadZephaneColors(const TIniFile& clientSetting) {
    TZephaneColors c;
    const struct {
        const char* key;
        int TZephaneColors::*field;
    } keys[] = {
        {"userlistbackcolor", &TZephaneColors::userListBackColor},
        {"userlistselectcolor", &TZephaneColors::userListSelectColor},
        {"userlisttopcolor", &TZephaneColors::userListTopColor},
        {"boynamecolor", &TZephaneColors::boyNameColor},
        {"girlnamecolor", &TZephaneColors::girlNameColor},
        {"defaultnamecolor", &TZephaneColors::defaultNameColor},
        {"editbackcolor", &TZephaneColors::editBackColor},
        {"defaulttextcolor", &TZephaneColors::defaultTextColor},
        {"htmlurlcolor", &TZephaneColors::htmlUrlColor},
        {"imfriendbackcolor", &TZephaneColors::imFriendBackColor},
        {"imfriendfontcolor", &TZephaneColors::imFriendFontColor},
        {"imfrienddescfontcolor", &TZephaneColors::imFriendDescFontColor},
        {"imitemselectbrushcolor", &TZephaneColors::imItemSelectBrushColor},
        {"imitemselectpencolor", &TZephaneColors::imItemSelectPenColor},
    };
    for (const auto& k : keys) {
        // Each colour keeps its struct default when its key is missing.
        c.*k.field = clientSetting.ReadInteger("Zephane", k.key, c.*k.field);
    }
    return c;
}

std::optional<TIniFile> ParseServerList(std::string_view fileText, const TScramblerKey& key) {
    // Any std::exception from deciphering or parsing becomes nullopt, so a damaged download cannot
    // escape to the caller.
    try {
        std::optional<std::string> gbk = DecryptTextGbk(fileText, key);
        if (!gbk) {
            return std::nullopt;
        }
        // The deciphered GBK text exists only in this local and is parsed straight from memory.
        return TIniFile::FromGbk(*gbk);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<TIniFile> LoadServerList(const fs::path& file, const TScramblerKey& key) {
    // A missing or unreadable file gives nullopt before any deciphering is tried.
    const std::optional<std::string> bytes = ReadFileBytes(file);
    if (!bytes) {
        return std::nullopt;
    }
    return ParseServerList(*bytes, key);
}

std::vector<std::string> ServerListNames(const TIniFile& serverList) {
    std::vector<std::string> names;
    // Absent sections are skipped without leaving a gap. With only Server1 and Server3, the box
    // shows two names, and position 1 then reads Server2 through ReadServerListEntry, which gives
    // all defaults.
    for (int i = 0; i < kServerListSections; ++i) {
        const std::string section = SectionOf(i);
        if (serverList.SectionExists(section)) {
            names.push_back(serverList.ReadString(section, "Name", kDefaultServerName));
        }
    }
    return names;
}

TServerEntry ReadServerListEntry(const TIniFile& serverList, int index) {
    const std::string section = SectionOf(index);
    TServerEntry s;
    // The port default texts match kDefaultRegServerPort, kDefaultChatServerPort and
    // kDefaultHallServerPort.
    s.name = serverList.ReadString(section, "Name", kDefaultServerName);
    s.regServer = serverList.ReadString(section, "RegServer", kDefaultServerHost);
    s.regServerPort = serverList.ReadString(section, "RegServerPort", "10000");
    s.chatServer = serverList.ReadString(section, "ChatServer", kDefaultServerHost);
    s.chatServerPort = serverList.ReadString(section, "ChatServerPort", "8190");
    s.hallServerIP = serverList.ReadString(section, "HallServerIP", kDefaultServerHost);
    s.hallServerPort = serverList.ReadString(section, "HallServerPort", "3000");
    return s;
}

TGiftVersion ReadServerListGiftVersion(const TIniFile& serverList) {
    return {serverList.ReadInteger("GiftVersion", "Version", 0),
            serverList.ReadString("GiftVersion", "URL")};
}

void WriteServerChoice(const TIniFile& serverList, int index, TIniFile& clientSetting,
                       const TScramblerKey& key) {
    // All seven keys are always written, defaults included; the change is in memory until the
    // caller saves clientSetting.
    WriteServerSetting(clientSetting, ReadServerListEntry(serverList, index), key);
}

int ReadCusID(const TIniFile& setup) {
    return setup.ReadInteger("Setup", "CusID", 0);
}

std::vector<std::string> ReadUserList(const fs::path& file) {
    return ReadTextLines(file);
}

std::vector<std::string> ReadTextLines(const fs::path& file) {
    std::vector<std::string> lines;
    const std::optional<std::string> bytes = ReadFileBytes(file);
    if (!bytes) {
        return lines;
    }
    // The views point into *bytes, which outlives the loop; GbkToUtf8 copies each line out before
    // the loop goes on.
    std::string_view rest = *bytes;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // npos marks a last line without a newline; emptying rest ends the loop. A trailing "\n"
        // adds no empty line: "a\nb\n" gives "a", "b", while "a\n\nb" gives "a", "", "b".
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // Only one CR before the LF is dropped, which turns CR LF endings into plain lines.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(GbkToUtf8(line));
    }
    return lines;
}

bool UpdateUserList(const fs::path& file, std::string_view userNumber) {
    std::vector<std::string> lines = ReadUserList(file);
    const auto found = std::find(lines.begin(), lines.end(), userNumber);
    // For an empty list, begin equals end, so find also returns begin; the emptiness check sends
    // that case to the insert.
    if (found == lines.begin() && !lines.empty()) {
        return true;
    }
    if (found != lines.end()) {
        // The lines are swapped, not rotated, so the old first line takes the found line's place:
        // [A, B, C] with C gives [C, B, A].
        std::iter_swap(lines.begin(), found);
    } else {
        lines.insert(lines.begin(), std::string(userNumber));
    }
    // The whole file is rewritten; a missing file is created here holding the one new line.
    return WriteTextLines(file, lines);
}

bool WriteTextLines(const fs::path& file, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) {
        text += l;
        // Every line ends in CR LF, the last one included, and the whole text is converted to GBK
        // once.
        text += "\r\n";
    }
    return WriteFileBytes(file, Utf8ToGbk(text));
}
