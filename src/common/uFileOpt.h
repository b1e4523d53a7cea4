#pragma once

#include <cstdint>
#include <filesystem>

// The size in bytes of the file; 0 when there is no such file or it is not a regular file.
int64_t GetFileSizeByName(const std::filesystem::path& fileName);
