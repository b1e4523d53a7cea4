#include "common/uFileOpt.h"

#include <system_error>

int64_t GetFileSizeByName(const std::filesystem::path& fileName) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(fileName, ec)) {
        return 0;
    }
    const auto size = std::filesystem::file_size(fileName, ec);
    return ec ? 0 : static_cast<int64_t>(size);
}
