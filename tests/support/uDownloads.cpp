/*
 * Builds test download fixtures: a binary route with a given body and status, and a zip archive
 * written into memory with libarchive.
 */
#include "support/uDownloads.h"

#include <archive.h>
#include <archive_entry.h>

#include <ctime>

TFakeWebServer::TRoute DownloadRoute(std::string body, int status) {
    TFakeWebServer::TRoute r;
    r.status = status;
    r.contentType = "application/octet-stream";
    r.body = std::move(body);
    return r;
}

std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& files) {
    size_t room = 1024;
    for (const auto& [name, data] : files) {
        // Room for each entry is its name twice (local and central headers), its bytes, and 256
        // for header fields; one 10-byte file named a.txt needs 1024 + 10 + 10 + 256 = 1300.
        room += 2 * name.size() + data.size() + 256;
    }
    std::string out(room, '\0');
    size_t used = 0;
    struct archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_zip_set_compression_store(a); // never larger than the room reserved
    archive_write_open_memory(a, out.data(), out.size(), &used);
    for (const auto& [name, data] : files) {
        struct archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_mtime(e, std::time(nullptr), 0);
        archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
        archive_write_header(a, e);
        archive_write_data(a, data.data(), data.size());
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
    // used holds the number of bytes libarchive wrote, so this cuts the string down to the archive
    // itself.
    out.resize(used);
    return out;
}
