#pragma once

#include "update/uVersionFile.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

class ITickClock;
class QFile;
class TOBRARCompress;

// The update pass: download what is offered, check it, then install it. Runs on the updater's
// worker thread; it reports to the window through ITUpdatePassView, whose calls the window
// hands over to its own thread.

inline constexpr int kUpdateReadTimeoutMs = 7000;
// Attempts in a row that bring no new byte before a download is given up.
inline constexpr int kMaxIdleAttempts = 3;

// "%.2n KB / %.2n MB": a value below 1048577 bytes in KB, from there on in MB, two decimals and
// thousands separated by commas.
QString ProgressText(int64_t done, int64_t total);

struct TResumableOptions {
    int readTimeoutMs = kUpdateReadTimeoutMs;
    const ITickClock* clock = nullptr; // null: the system clock
    int maxIdleAttempts = kMaxIdleAttempts;
    // The updater's request head.
    QList<QPair<QByteArray, QByteArray>> headers = {
        {"User-Agent", "Mozilla/3.0 (compatible; Indy Library)"},
        {"Accept", "text/html, */*"},
        {"Content-Type", "text/html"}};
    // Bytes of the whole file so far and its size (-1 when not known), as they arrive.
    std::function<void(int64_t done, int64_t total)> onWork;
    // Every round of the read time-out check.
    std::function<void()> onRound;
    // Checked every round; true stops the download.
    std::function<bool()> cancelled;
};

enum class TDownloadOutcome { Done, Failed, Cancelled };

struct TResumableResult {
    TDownloadOutcome outcome = TDownloadOutcome::Failed;
    QString error;
    int requests = 0;
};

// Downloads `url` into `target` (open for writing, emptied first). After a read time-out or a
// connection that ends early, the bytes kept so far stay and the rest is asked for with a range;
// a 200 answer to a range starts the file over; a range that does not start where we are, any
// other status and any other error fail. Blocks the calling thread, which runs its own event
// loop meanwhile (the worker, never the user-interface thread).
TResumableResult DownloadResumable(const QUrl& url, QFile& target,
                                   const TResumableOptions& options);

// The texts the pass puts in the status column.
inline constexpr const char* kStatusFailed = "下载失败";
inline constexpr const char* kStatusUnpackFailed = "解压缩失败";
inline constexpr const char* kStatusDone = "已完成";

// What the pass shows. Called on the worker thread.
class IUpdatePassView {
public:
    virtual ~IUpdatePassView() = default;
    virtual void ShowDownloading(const QString& name) = 0; // "" clears the line
    virtual void ShowProgress(const QString& text, int64_t position, int64_t maximum) = 0;
    virtual void SetItemStatus(size_t item, const QString& status) = 0;
    virtual void ShowError(const QString& text) = 0; // the extractor's error output
    virtual void PassSucceeded() = 0;
};

class TUpdatePass {
public:
    struct TItem {
        TFileDesc desc;
        bool checked = true;
    };
    struct TEnv {
        std::filesystem::path programFolder;
        std::filesystem::path newVersionFile;
        std::filesystem::path localVersionFile;
        TResumableOptions download; // its callbacks are set by the pass
    };

    TUpdatePass(TEnv env, std::vector<TItem> items, IUpdatePassView& view);

    // Every ticked item is downloaded into "temp\" and its MD5 digest checked before any target
    // is touched; then files replace their targets by rename and archives are unpacked (and
    // recorded in "zip.ini"); then the new version file replaces the local one. Any failed item
    // fails the pass and leaves the local version file as it was. True on success.
    bool RunUpdate();
    // Stops the pass at its next step, a running download or extraction included. Any thread.
    void Cancel();
    [[nodiscard]] bool Cancelled() const { return m_cancel; }

    // The new version file's text replaces the local one (written beside it and renamed over).
    [[nodiscard]] bool CopyVersionFile() const;

private:
    struct TStaged {
        size_t item;
        std::filesystem::path temp;
        std::filesystem::path target;
    };
    bool Download(size_t index, std::vector<TStaged>& staged);
    bool Install(const TStaged& staged);

    TEnv m_env;
    std::vector<TItem> m_items;
    IUpdatePassView& m_view;
    std::atomic<bool> m_cancel{false};
    std::mutex m_unpackerLock;
    TOBRARCompress* m_unpacker = nullptr; // the running extraction, under m_unpackerLock
};
