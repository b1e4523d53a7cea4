/*
 * Makes scratch folders that last as long as their object, and a program folder rebuilt as a tree
 * of links to a built folder. TProgramCopy owns a TTempFolder and points ZEPHANE_HOME at it until
 * it is destroyed.
 */
#include "support/uTempFolder.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace fs = std::filesystem;

TTempFolder::TTempFolder(const std::string& tag) {
    // The process id and this atomic counter together keep names distinct across test processes
    // and across threads.
    static std::atomic<int> serial{0};
    m_path = fs::temp_directory_path() /
             (tag + "_" + std::to_string(::getpid()) + "_" + std::to_string(serial.fetch_add(1)));
    // Clears any folder left at this name by an earlier process with the same id.
    fs::remove_all(m_path);
    fs::create_directories(m_path);
}

TTempFolder::~TTempFolder() {
    std::error_code ec;
    // The error code form keeps the destructor from throwing.
    fs::remove_all(m_path, ec);
}

TProgramCopy::TProgramCopy(const fs::path& builtFolder)
    : m_folder("program") {
    // Absolute, so each link works whatever the current folder is.
    const fs::path from = fs::absolute(builtFolder);
    for (const auto& entry : fs::recursive_directory_iterator(from)) {
        const fs::path to = m_folder.Path() / fs::relative(entry.path(), from);
        if (entry.is_directory()) {
            fs::create_directories(to);
        } else {
            fs::create_symlink(entry.path(), to);
        }
    }
    ::setenv("ZEPHANE_HOME", m_folder.Path().c_str(), 1);
}

TProgramCopy::~TProgramCopy() {
    ::unsetenv("ZEPHANE_HOME");
}
