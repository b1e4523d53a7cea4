#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

// The user's own folders of a test program: HOME and the XDG folders inside a fresh temporary
// folder while the object lives (made first thing in main, before Qt reads them). Nothing the
// machine's user saved (settings, remembered logins, caches) reaches the test or the programs it
// starts, which inherit them, and nothing they save outlives the test.
class TTestUserFolders {
public:
    TTestUserFolders() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "zephane-test-user-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort(); // a test must never fall back to the machine's user
        }
        m_root = pattern;
        const std::filesystem::path home = m_root / "home";
        const std::pair<const char*, std::filesystem::path> folders[] = {
            {"HOME", home},
            {"XDG_CONFIG_HOME", home / ".config"},
            {"XDG_DATA_HOME", home / ".local/share"},
            {"XDG_STATE_HOME", home / ".local/state"},
            {"XDG_CACHE_HOME", home / ".cache"},
            {"XDG_RUNTIME_DIR", m_root / "runtime"},
        };
        for (const auto& [name, folder] : folders) {
            std::filesystem::create_directories(folder);
            ::setenv(name, folder.c_str(), 1);
        }
        ::chmod((m_root / "runtime").c_str(), 0700);
    }
    ~TTestUserFolders() {
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }
    TTestUserFolders(const TTestUserFolders&) = delete;
    TTestUserFolders& operator=(const TTestUserFolders&) = delete;

    const std::filesystem::path& Root() const { return m_root; }

private:
    std::filesystem::path m_root;
};
