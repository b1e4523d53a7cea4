#pragma once

#include <filesystem>
#include <string>

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TTempFolder {
public:
    explicit TTempFolder(const std::string& tag);
    ~TTempFolder();
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// A temporary program folder: the built program folder's tree with a link for every file, and
// ZEPHANE_HOME naming it while this lives. Files may be removed or added in the copy freely.
class TProgramCopy {
public:
    explicit TProgramCopy(const std::filesystem::path& builtFolder);
    ~TProgramCopy();

    const std::filesystem::path& Path() const { return m_folder.Path(); }

private:
    TTempFolder m_folder;
};
