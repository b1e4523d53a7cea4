// Feeds random bytes to the ini reader (as a settings file and as a deciphered server list)
// and to the scrambler's decoding side.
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) {
        return 0;
    }
    // An exactly sized heap copy so reads past the end are caught.
    const std::vector<char> copy(data, data + size);
    const std::string_view bytes(copy.data(), copy.size());

    TIniFile ini = TIniFile::FromGbk(bytes);
    const std::vector<std::string> sections = ini.ReadSections();
    size_t reads = 0;
    for (const std::string& s : sections) {
        for (const std::string& k : ini.ReadSection(s)) {
            if (++reads > 2000) {
                break;
            }
            (void)ini.ReadString(s, k, "d");
            (void)ini.ReadInteger(s, k, -1);
            FuzzCheck(ini.ValueExists(s, k));
        }
        (void)ini.ReadSectionValues(s);
    }
    (void)ReadServerSetting(ini, kKey);
    (void)ReadZephaneColors(ini);
    (void)ReadScramblerKey(ini);

    // Written entries read back; the file text parses again.
    ini.WriteString("Fuzz", "Key", bytes.substr(0, 64));
    FuzzCheck(ini.ValueExists("fuzz", "KEY"));
    const TIniFile again = TIniFile::FromGbk(ini.ToGbk());
    (void)again.ReadSections();

    // Decoding side of the scrambler on the raw text.
    (void)DecryptString(bytes, kKey);
    (void)DecryptText(bytes, kKey);
    (void)DecodeText6(bytes);
    if (const auto list = ParseServerList(bytes, kKey)) {
        (void)ServerListNames(*list);
        (void)ReadServerListEntry(*list, 0);
    }

    // At the byte level the scrambler is exact for any bytes.
    const std::string small(bytes.substr(0, 512));
    const auto back = DecryptGbk(EncryptGbk(small, kKey), kKey);
    FuzzCheck(back.has_value() && *back == small);
    return 0;
}
