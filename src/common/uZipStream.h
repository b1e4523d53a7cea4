#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// One-entry zip archives in memory: the room's small data files ("Setting\HotSay.oskel") are
// zip archives whose only entry is named "DurOre".

inline constexpr std::string_view kZipEntryName = "DurOre";
// An entry that unpacks to more than this is refused (these files are a few kilobytes).
inline constexpr size_t kMaxUnzipBytes = 64u << 20;

// Compresses all of `input` into a new zip archive with the one entry "DurOre" (deflate, level
// 1). The input is consumed in every case. nullopt only when the archive cannot be built.
std::optional<std::vector<uint8_t>> ZipStream(std::vector<uint8_t> input);

// The contents of the entry "DurOre" (names compared ignoring ASCII case). The input is
// consumed in every case. On failure (not a zip, no such entry, damaged or too large data) the
// unzip-failure hook runs and the result is nullopt.
std::optional<std::vector<uint8_t>> UnzipStream(std::vector<uint8_t> input);

// The same without the hook, for callers that handle the failure themselves.
std::optional<std::vector<uint8_t>> TryUnzipStream(std::span<const uint8_t> zip);

// What UnzipStream does on failure: the program installs a hook that tells the user the data
// files are incomplete and ends the application. Without a hook the failure is only logged.
// The hook runs on the thread that called UnzipStream.
using TUnzipFailureHook = std::function<void()>;
void SetUnzipFailureHook(TUnzipFailureHook hook);
