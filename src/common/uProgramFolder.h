#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// The folder of the running program, or the one named by ZEPHANE_HOME when it is set.
std::filesystem::path ProgramFolder();

// Makes a relative ZEPHANE_HOME absolute, against the current folder, in the environment: the
// pages' base addresses and the programs started from here need the whole path. Call once at
// start, before any thread runs.
void MakeProgramFolderAbsolute();

// A program-relative path written with backslashes ("Setting\ClientSetting.ini") as a path
// under ProgramFolder().
std::filesystem::path ProgramPath(std::string_view relative);

// The shared library that stands for a platform library named "X.dll" (any case of the
// extension): "libX.so" in the program folder. A name with a folder part gives an empty path.
std::filesystem::path LibraryPath(std::string_view dllName);

// A backslash or slash separated relative path turned into a platform path.
std::filesystem::path RelativePath(std::string_view relative);

// A name from outside reduced to a plain file name: everything up to the last slash or
// backslash is dropped; "", "." and ".." give "".
std::string PlainFileName(std::string_view name);

// True when `path` lies inside `folder` after both are made absolute and normalised.
bool IsInsideFolder(const std::filesystem::path& folder, const std::filesystem::path& path);
