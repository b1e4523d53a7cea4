#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The size in bytes of the file; 0 when there is no such file or it is not a regular file.
int64_t GetFileSizeByName(const std::filesystem::path& fileName);

// The whole file as bytes; nullopt when it cannot be read.
std::optional<std::string> ReadFileBytes(const std::filesystem::path& file);

// Writes the bytes beside the target and renames them over it (creating the folder), so a
// failed write never leaves half a file and a reader sees the old or the new contents. False on
// failure, with the target unchanged.
[[nodiscard]] bool WriteFileBytes(const std::filesystem::path& file, std::string_view bytes);
