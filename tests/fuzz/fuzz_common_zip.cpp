// Feeds random bytes to the one-entry zip reader, and zips the first part of them to check that
// it unzips to the same bytes.
#include "common/uZipStream.h"
#include "fuzz/uFuzzCheck.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) {
        return 0;
    }
    // Exactly sized heap copies so reads past the end are caught.
    std::vector<uint8_t> archive(data, data + size);
    if (const auto out = UnzipStream(std::move(archive))) {
        FuzzCheck(out->size() <= kMaxUnzipBytes);
    }

    const std::vector<uint8_t> plain(data, data + (size < 4096 ? size : 4096));
    const auto zipped = ZipStream(plain);
    FuzzCheck(zipped.has_value());
    const std::vector<uint8_t> exact(zipped->begin(), zipped->end());
    const auto back = TryUnzipStream(exact);
    FuzzCheck(back.has_value() && *back == plain);
    return 0;
}
