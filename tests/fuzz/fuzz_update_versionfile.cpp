// Runs the version-file reader and the offer rules on random text.
// Input: the service's version file, optionally followed by a line "----" and the installed
// version file, and another "----" line and "zip.ini". Every offered target must stay inside
// the program folder.
#include "common/uIniFile.h"
#include "common/uProgramFolder.h"
#include "update/uVersionFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

std::vector<std::string_view> Parts(std::string_view text) {
    std::vector<std::string_view> parts;
    constexpr std::string_view kSeparator = "\n----\n";
    while (parts.size() < 2) {
        const size_t at = text.find(kSeparator);
        if (at == std::string_view::npos) {
            break;
        }
        parts.push_back(text.substr(0, at));
        text.remove_prefix(at + kSeparator.size());
    }
    parts.push_back(text);
    parts.resize(3);
    return parts;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) {
        return 0;
    }
    // An exactly sized heap copy so reads past the end are caught.
    const std::vector<char> copy(data, data + size);
    const std::vector<std::string_view> parts = Parts(std::string_view(copy.data(), copy.size()));
    const TIniFile newFile = TIniFile::FromGbk(parts[0]);
    const TIniFile localFile = TIniFile::FromGbk(parts[1]);
    const TIniFile zipIni = TIniFile::FromGbk(parts[2]);

    (void)ReadFileSetVersion(newFile);
    TFileListDesc offered = LoadFileList(newFile);
    const TFileListDesc installed = LoadFileList(localFile);
    Check(offered.size() <= static_cast<size_t>(kMaxFileCount));
    BuildFileList(offered, installed, zipIni);

    const std::filesystem::path folder = "/opt/zephane";
    for (const TFileDesc& d : offered) {
        Check(d.state >= -1 && d.state <= 2);
        (void)IsArchiveName(d.Name);
        Check(ZipKey(d.Name).find_first_of("/\\") == std::string::npos);
        if (const auto target = TargetPath(folder, d)) {
            Check(IsInsideFolder(folder, *target));
            Check(target->filename() == d.Name);
        }
    }
    return 0;
}
