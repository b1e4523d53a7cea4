#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

// A program folder of the test's own: a fresh temporary folder named by ZEPHANE_HOME while the
// object lives; the previous value comes back and the folder goes at the end.
class TTempHome {
public:
    TTempHome() {
        static int counter = 0;
        m_path = std::filesystem::temp_directory_path() /
                 ("zephane_home_" + std::to_string(::getpid()) + "_" + std::to_string(++counter));
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
        std::filesystem::create_directories(m_path / "Setting");
        if (const char* old = std::getenv("ZEPHANE_HOME")) {
            m_old = old;
        }
        ::setenv("ZEPHANE_HOME", m_path.c_str(), 1);
    }
    ~TTempHome() {
        if (m_old) {
            ::setenv("ZEPHANE_HOME", m_old->c_str(), 1);
        } else {
            ::unsetenv("ZEPHANE_HOME");
        }
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TTempHome(const TTempHome&) = delete;
    TTempHome& operator=(const TTempHome&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    // A path below the folder, written with slashes.
    std::filesystem::path operator/(std::string_view relative) const { return m_path / relative; }

    // Writes the bytes to a file below the folder (creating its folder).
    void Write(std::string_view relative, std::string_view bytes) const {
        const std::filesystem::path file = m_path / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::string Read(std::string_view relative) const {
        std::ifstream in(m_path / relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::filesystem::path m_path;
    std::optional<std::string> m_old;
};
