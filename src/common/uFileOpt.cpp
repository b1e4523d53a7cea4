/*
 * Wraps whole-file operations. A size lookup gives 0 on any problem, and a binary read fills a
 * string. A write goes to a ".tmp" sibling first, which is renamed over the target only after it
 * closed without error.
 */
#include "common/uFileOpt.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace fs = std::filesystem;

int64_t GetFileSizeByName(const fs::path& fileName) {
    std::error_code ec;
    if (!fs::is_regular_file(fileName, ec)) {
        return 0;
    }
    const auto size = fs::file_size(fileName, ec);
    return ec ? 0 : static_cast<int64_t>(size);
}

std::optional<std::string> ReadFileBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // bad() signals a read error; reaching end of file only sets eof and failbit, which is
    // expected here.
    if (in.bad()) {
        return std::nullopt;
    }
    return bytes;
}

bool WriteFileBytes(const fs::path& file, std::string_view bytes) {
    if (file.empty()) {
        return false;
    }
    std::error_code ec;
    if (file.has_parent_path()) {
        // A failure here is ignored; opening the temp file then fails and the function returns
        // false.
        fs::create_directories(file.parent_path(), ec);
    }
    fs::path temp = file;
    temp += ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) {
            return false;
        }
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        // Closing flushes, so a write error may first show here; the partial temp file is then
        // removed.
        if (!out) {
            fs::remove(temp, ec);
            return false;
        }
    }
    fs::rename(temp, file, ec);
    if (ec) {
        fs::remove(temp, ec);
        return false;
    }
    return true;
}
