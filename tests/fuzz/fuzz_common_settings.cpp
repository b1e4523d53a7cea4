// Runs every settings reader on random bytes read as an ini text: as "Setting\ClientSetting.ini",
// as "Setting\setup.xml" and as the deciphered server list, and the server list once more
// scrambled as it is downloaded. A server choice written from the list reads back the same.
#include "common/uEncrypt.h"
#include "common/uIniFile.h"
#include "common/uSettingFiles.h"
#include "fuzz/uFuzzCheck.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

const TScramblerKey kKey{};

bool SameEntry(const TServerEntry& a, const TServerEntry& b) {
    return a.name == b.name && a.regServer == b.regServer && a.regServerPort == b.regServerPort &&
           a.chatServer == b.chatServer && a.chatServerPort == b.chatServerPort &&
           a.hallServerIP == b.hallServerIP && a.hallServerPort == b.hallServerPort;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) {
        return 0;
    }
    // An exactly sized heap copy so reads past the end are caught.
    const std::vector<char> copy(data, data + size);
    const std::string_view bytes(copy.data(), copy.size());
    const TIniFile ini = TIniFile::FromGbk(bytes);

    // "Setting\ClientSetting.ini" and "Setting\setup.xml".
    const TServerEntry server = ReadServerSetting(ini, kKey);
    (void)PortOrDefault(server.regServerPort, kDefaultRegServerPort);
    (void)PortOrDefault(server.chatServerPort, kDefaultChatServerPort);
    (void)PortOrDefault(server.hallServerPort, kDefaultHallServerPort);
    (void)ReadTitleName(ini, kKey);
    (void)ReadSkin(ini);
    (void)ReadLocalGiftVersion(ini);
    (void)ReadNetValue(ini);
    (void)ReadVideoDevice(ini);
    (void)ReadFontSetting(ini);
    (void)ReadWindowTop(ini);
    (void)ReadZephaneColors(ini);
    (void)ReadCusID(ini);
    (void)ReadScramblerKey(ini);

    // The deciphered server list; the choice goes through the scrambler and comes back whole.
    const std::vector<std::string> names = ServerListNames(ini);
    FuzzCheck(names.size() <= 10);
    (void)ReadServerListGiftVersion(ini);
    for (const int index : {0, 1, 10}) {
        TIniFile client;
        WriteServerChoice(ini, index, client, kKey);
        FuzzCheck(SameEntry(ReadServerSetting(client, kKey), ReadServerListEntry(ini, index)));
    }

    // The same list as downloaded, scrambled as a whole, and the raw bytes taken as one.
    const std::optional<TIniFile> list = ParseServerList(EncryptGbk(bytes, kKey), kKey);
    FuzzCheck(list.has_value() && ServerListNames(*list) == names);
    if (const std::optional<TIniFile> raw = ParseServerList(bytes, kKey)) {
        (void)ServerListNames(*raw);
        (void)ReadServerListEntry(*raw, 0);
    }
    return 0;
}
