/*
 * Builds and reads zip archives in memory through libarchive, each holding a single entry named
 * kZipEntryName. ZipStream has libarchive append the archive to a vector through a write callback.
 * TryUnzipStream scans the entries for that name, ignoring ASCII case, and reads it in chunks up
 * to kMaxUnzipBytes. UnzipStream wraps TryUnzipStream, logs any failure and then runs the failure
 * hook that SetUnzipFailureHook installed; the hook is shared between threads under a mutex.
 */
#include "common/uZipStream.h"

#include "common/uLogSink.h"

#include <archive.h>
#include <archive_entry.h>

#include <ctime>
#include <memory>
#include <mutex>

namespace {

// Deleters that let unique_ptr free the libarchive objects on every return path, including the
// early failure returns.
struct TArchiveWriteFree {
    void operator()(archive* a) const { archive_write_free(a); }
};
struct TArchiveReadFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct TEntryFree {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// libarchive's write callback. `ctx` is the vector handed to archive_write_open. Every block is
// appended, and the full length is returned so the library treats the write as complete.
la_ssize_t AppendToVector(archive*, void* ctx, const void* buf, size_t len) {
    auto* out = static_cast<std::vector<uint8_t>*>(ctx);
    const auto* p = static_cast<const uint8_t*>(buf);
    out->insert(out->end(), p, p + len);
    return static_cast<la_ssize_t>(len);
}

// Compares ASCII letters only, so other bytes must match exactly. A null name (an entry without a
// path) never matches.
bool SameNameIgnoringCase(const char* a, std::string_view b) {
    if (a == nullptr) {
        return false;
    }
    const std::string_view s(a);
    if (s.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < s.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(s[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// Function-local statics, so the lock and the hook exist before the first call from any thread.
std::mutex& HookLock() {
    static std::mutex lock;
    return lock;
}

TUnzipFailureHook& Hook() {
    static TUnzipFailureHook hook;
    return hook;
}

} // namespace

// The input is moved into a local, so the caller's vector is consumed whatever the outcome.
std::optional<std::vector<uint8_t>> ZipStream(std::vector<uint8_t> input) {
    const std::vector<uint8_t> data = std::move(input);
    std::vector<uint8_t> out;
    std::unique_ptr<archive, TArchiveWriteFree> a(archive_write_new());
    std::unique_ptr<archive_entry, TEntryFree> entry(archive_entry_new());
    if (!a || !entry) {
        return std::nullopt;
    }
    // A bytes-in-last-block value of 1 keeps libarchive from padding the final block, so `out`
    // ends exactly where the archive ends.
    if (archive_write_set_format_zip(a.get()) != ARCHIVE_OK ||
        archive_write_set_options(a.get(), "zip:compression=deflate,zip:compression-level=1") !=
            ARCHIVE_OK ||
        archive_write_set_bytes_in_last_block(a.get(), 1) != ARCHIVE_OK ||
        archive_write_open(a.get(), &out, nullptr, AppendToVector, nullptr) != ARCHIVE_OK) {
        ZLog("ZipStream: cannot start the archive");
        return std::nullopt;
    }
    // Copied into a std::string because the string_view carries no terminating null.
    archive_entry_set_pathname(entry.get(), std::string(kZipEntryName).c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(data.size()));
    archive_entry_set_mtime(entry.get(), std::time(nullptr), 0);
    if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK) {
        ZLog("ZipStream: cannot write the entry");
        return std::nullopt;
    }
    // Empty input writes no data, and the header alone makes an empty entry.
    if (!data.empty() && archive_write_data(a.get(), data.data(), data.size()) !=
                             static_cast<la_ssize_t>(data.size())) {
        ZLog("ZipStream: cannot compress the data");
        return std::nullopt;
    }
    // Only after the close does `out` hold a complete archive, since the close writes the
    // archive's closing records.
    if (archive_write_close(a.get()) != ARCHIVE_OK) {
        ZLog("ZipStream: cannot finish the archive");
        return std::nullopt;
    }
    return out;
}

std::optional<std::vector<uint8_t>> TryUnzipStream(std::span<const uint8_t> zip) {
    // Empty input fails at once and is not logged.
    if (zip.empty()) {
        return std::nullopt;
    }
    std::unique_ptr<archive, TArchiveReadFree> a(archive_read_new());
    if (!a || archive_read_support_format_zip(a.get()) != ARCHIVE_OK ||
        archive_read_open_memory(a.get(), zip.data(), zip.size()) != ARCHIVE_OK) {
        return std::nullopt;
    }
    archive_entry* entry = nullptr;
    // Skips entries until the name matches. ARCHIVE_EOF (no such entry) or any error other than a
    // warning ends with nullopt.
    for (;;) {
        const int r = archive_read_next_header(a.get(), &entry);
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
            return std::nullopt;
        }
        if (SameNameIgnoringCase(archive_entry_pathname(entry), kZipEntryName)) {
            break;
        }
    }
    std::vector<uint8_t> out;
    uint8_t buf[16384];
    for (;;) {
        const la_ssize_t n = archive_read_data(a.get(), buf, sizeof buf);
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        // Written as a subtraction because `out` never grows past kMaxUnzipBytes, so the sum
        // cannot overflow. Example: with 10 bytes of room left, a 16384-byte chunk is refused.
        if (static_cast<size_t>(n) > kMaxUnzipBytes - out.size()) {
            return std::nullopt;
        }
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

// The zip is owned here for the whole call, so the span TryUnzipStream reads stays valid.
std::optional<std::vector<uint8_t>> UnzipStream(std::vector<uint8_t> input) {
    const std::vector<uint8_t> zip = std::move(input);
    std::optional<std::vector<uint8_t>> out = TryUnzipStream(zip);
    if (out) {
        return out;
    }
    ZLog("UnzipStream: the archive cannot be unpacked");
    // The hook is copied under the lock and run after it is released. A hook that calls
    // SetUnzipFailureHook would otherwise deadlock on the non-recursive mutex.
    TUnzipFailureHook hook;
    {
        std::lock_guard guard(HookLock());
        hook = Hook();
    }
    if (hook) {
        hook();
    }
    return std::nullopt;
}

void SetUnzipFailureHook(TUnzipFailureHook hook) {
    std::lock_guard guard(HookLock());
    Hook() = std::move(hook);
}
