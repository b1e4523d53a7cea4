/*
 * Implements the update pass and its resumable download. DownloadResumable sends one THttpGet per
 * attempt and waits on its own QEventLoop. kept carries the valid byte count from one attempt to
 * the next and becomes the next range start. TUpdatePass::RunUpdate first downloads and MD5-checks
 * every ticked item into "temp", collecting TStaged records. Installing starts only after every
 * download has passed. m_cancel is atomic so Cancel can be called from another thread, and
 * m_unpacker, under m_unpackerLock, lets Cancel stop an extraction that is running.
 */
#include "update/uUpdatePass.h"

#include "common/uFileOpt.h"
#include "common/uIniFile.h"
#include "common/uMd5.h"
#include "zephane/OBRARCompress.h"
#include "zephane/uHttpGet.h"

#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>

#include <sys/stat.h>

#include <algorithm>
#include <optional>

namespace fs = std::filesystem;

namespace {

// Sizes below this are shown in KB, from it on in MB: 1048576 bytes gives "1,024.00KB", 1048577
// gives "1.00MB".
constexpr int64_t kKbLimit = 1048577;

// A number with two decimals and thousands separated by commas.
QString Number2(double value) {
    QString text = QString::number(value, 'f', 2);
    const qsizetype dot = text.indexOf('.');
    qsizetype digitsStart = text.startsWith('-') ? 1 : 0;
    // Commas go in every three digits left of the dot, but never before the first digit or the
    // minus sign: "1234567.89" gets commas at 4 and then 1, giving "1,234,567.89"; "123.00" gets
    // none.
    for (qsizetype i = dot - 3; i > digitsStart; i -= 3) {
        text.insert(i, ',');
    }
    return text;
}

QString WithUnit(int64_t bytes) {
    if (bytes < kKbLimit) {
        return Number2(static_cast<double>(bytes) / 1024.0) + QStringLiteral("KB");
    }
    return Number2(static_cast<double>(bytes) / 1048576.0) + QStringLiteral("MB");
}

QString PathText(const fs::path& p) {
    return QString::fromStdString(p.string());
}

// One request of a resumable download.
struct TAttempt {
    // Bytes written by this request only; earlier requests' bytes are counted in kept.
    int64_t received = 0;
    bool startOver = false;
    bool alreadyWhole = false;
    QString refused; // a head we cannot use
    std::optional<THttpEnd> end;
    QString error;
};

} // namespace

QString ProgressText(int64_t done, int64_t total) {
    return WithUnit(done) + QStringLiteral(" / ") + WithUnit(total);
}

TResumableResult DownloadResumable(const QUrl& url, QFile& target,
                                   const TResumableOptions& options) {
    TResumableResult result;
    QNetworkAccessManager nam;
    // The file starts empty, so kept (the bytes of it that are valid) starts at 0 and the first
    // request asks from byte 0.
    target.resize(0);
    target.seek(0);
    int64_t kept = 0;
    int idle = 0;
    for (;;) {
        if (options.cancelled && options.cancelled()) {
            result.outcome = TDownloadOutcome::Cancelled;
            return result;
        }
        ++result.requests;
        TAttempt attempt;
        // Stays -1 until a head gives a size; onWork then passes -1, and the pass's wrapper shows
        // no progress for it.
        int64_t total = -1;
        THttpGetOptions get;
        get.readTimeoutMs = options.readTimeoutMs;
        get.clock = options.clock;
        get.rangeStart = kept;
        get.headers = options.headers;
        THttpGet::TEvents events;
        events.onHead = [&](const THttpHead& head) {
            if (head.status == 200) {
                // The whole file again: a range was not honoured, or none was asked for.
                attempt.startOver = kept > 0;
                total = head.contentLength;
            } else if (head.status == 206 && head.rangeFirst == kept) {
                total = head.rangeTotal >= 0      ? head.rangeTotal
                        : head.contentLength >= 0 ? kept + head.contentLength
                                                  : -1;
            } else if (head.status == 416 && kept > 0 && head.rangeTotal == kept) {
                attempt.alreadyWhole = true; // the last attempt stopped after the last byte
            } else {
                // Any other status refuses the answer; onData then rejects every body chunk, and
                // after the request the text becomes the error.
                attempt.refused = QStringLiteral("HTTP status %1").arg(head.status);
            }
            if (attempt.startOver) {
                target.resize(0);
                target.seek(0);
                kept = 0;
            }
        };
        events.onData = [&](const QByteArray& bytes) {
            if (!attempt.refused.isEmpty() || attempt.alreadyWhole) {
                return false;
            }
            // A short write stops the request and fails the download with the file's error text.
            if (target.write(bytes) != bytes.size()) {
                attempt.refused = target.errorString();
                return false;
            }
            attempt.received += bytes.size();
            if (options.onWork) {
                options.onWork(kept + attempt.received, total);
            }
            return true;
        };
        QEventLoop loop;
        THttpGet* running = nullptr;
        events.onRound = [&] {
            if (options.onRound) {
                options.onRound();
            }
            // Cancellation is noticed during the read time-out rounds; running is null outside the
            // request's lifetime, so Abort is only called on the live request.
            if (options.cancelled && options.cancelled() && running != nullptr) {
                running->Abort();
            }
        };
        events.onEnd = [&](THttpEnd end, const QString& error) {
            attempt.end = end;
            attempt.error = error;
            loop.quit();
        };
        THttpGet request(nam, url, get, std::move(events));
        running = &request;
        request.Start();
        // The end can already have been reported during Start; the loop is entered only when it
        // has not, since a quit made before exec would not end it.
        if (!attempt.end) {
            loop.exec();
        }
        running = nullptr;
        // Cancellation wins over any end, even a finished download.
        if (options.cancelled && options.cancelled()) {
            result.outcome = TDownloadOutcome::Cancelled;
            return result;
        }
        if (attempt.alreadyWhole) {
            result.outcome = TDownloadOutcome::Done;
            return result;
        }
        if (!attempt.refused.isEmpty()) {
            result.error = attempt.refused;
            return result;
        }
        // end is set here, because the loop only stops through onEnd.
        switch (*attempt.end) {
            case THttpEnd::Finished:
                target.flush();
                result.outcome = TDownloadOutcome::Done;
                return result;
            case THttpEnd::TimedOut:
            case THttpEnd::ClosedEarly:
                // Every byte that arrived is kept; the next request asks for the rest.
                kept += attempt.received;
                // idle counts attempts in a row that brought no byte: with maxIdleAttempts 3,
                // three empty time-outs fail the download, while any byte resets the count to 0.
                idle = attempt.received > 0 ? 0 : idle + 1;
                if (idle >= options.maxIdleAttempts) {
                    result.error = QStringLiteral("no progress after %1 attempts").arg(idle);
                    return result;
                }
                continue;
            case THttpEnd::Failed:
            // An abort caused by cancellation has already returned Cancelled above, so here the
            // request's own error is reported.
            case THttpEnd::Aborted:
                result.error = attempt.error;
                return result;
        }
    }
}

TUpdatePass::TUpdatePass(TEnv env, std::vector<TItem> items, IUpdatePassView& view)
    : m_env(std::move(env))
    , m_items(std::move(items))
    , m_view(view) {
}

void TUpdatePass::Cancel() {
    // The flag is set before the lock so that Install, which checks m_cancel after publishing its
    // extractor, either sees the flag or is found in m_unpacker and stopped.
    m_cancel = true;
    std::lock_guard guard(m_unpackerLock);
    if (m_unpacker != nullptr) {
        m_unpacker->Stop();
    }
}

bool TUpdatePass::Download(size_t index, std::vector<TStaged>& staged) {
    const TFileDesc& d = m_items[index].desc;
    // Each item's download starts by clearing the progress and the name line, even when the item
    // has nothing to fetch.
    m_view.ShowProgress(QStringLiteral("0/0"), 0, 0);
    m_view.ShowDownloading({});
    if (d.Download.empty()) {
        return true; // nothing to fetch: the item is passed over
    }
    // The target is checked before any network traffic, so a bad Name or LocalPath fails the item
    // at once.
    const std::optional<fs::path> target = TargetPath(m_env.programFolder, d);
    if (!target) {
        m_view.SetItemStatus(index, QString::fromUtf8(kStatusFailed));
        return false;
    }
    m_view.ShowDownloading(QString::fromStdString(d.Name));
    const fs::path tempFolder = m_env.programFolder / "temp";
    // Items of one name for different folders must not share their staged file.
    fs::path temp = tempFolder / d.Name;
    // Adds a number prefix until the name is unused in this pass: two items named "a.dll" stage to
    // "temp/a.dll" and "temp/1.a.dll".
    for (int n = 1; std::any_of(staged.begin(), staged.end(),
                                [&](const TStaged& s) { return s.temp == temp; });
         ++n) {
        temp = tempFolder / (std::to_string(n) + "." + d.Name);
    }
    std::error_code ec;
    // An error here is not checked; a missing folder shows up as the open failure below.
    fs::create_directories(tempFolder, ec);
    QFile file(PathText(temp));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_view.SetItemStatus(index, QString::fromUtf8(kStatusFailed));
        return false;
    }
    TResumableOptions options = m_env.download;
    const auto outer = options.onWork;
    // The caller's onWork still receives every call; the progress bar is only updated when the
    // size is known.
    options.onWork = [this, outer](int64_t done, int64_t total) {
        if (total > 0) {
            m_view.ShowProgress(ProgressText(done, total), done, total);
        }
        if (outer) {
            outer(done, total);
        }
    };
    options.cancelled = [this] { return m_cancel.load(); };
    const TResumableResult result =
        DownloadResumable(QUrl(QString::fromStdString(d.Download)), file, options);
    file.close();
    // A cancelled item gets no status; the pass just stops.
    if (m_cancel || result.outcome == TDownloadOutcome::Cancelled) {
        return false;
    }
    const std::optional<TMD5Digest> digest = MD5File(temp);
    // The digest text must equal the version file's Md5 exactly; a download that did not finish
    // fails the same way.
    if (result.outcome != TDownloadOutcome::Done || !digest || MD5Print(*digest) != d.Md5) {
        m_view.SetItemStatus(index, QString::fromUtf8(kStatusFailed));
        return false;
    }
    // Nothing is installed yet; the target is touched only after every ticked item has been
    // staged.
    staged.push_back({index, temp, *target});
    return true;
}

bool TUpdatePass::Install(const TStaged& s) {
    const TFileDesc& d = m_items[s.item].desc;
    std::error_code ec;
    fs::create_directories(s.target.parent_path(), ec);
    // Archives are unpacked into the target's folder; other files replace the target itself.
    if (IsArchiveName(d.Name)) {
        TOBRARCompress unpacker;
        unpacker.RARFileName = s.temp.string();
        unpacker.UnPath = s.target.parent_path().string();
        unpacker.ReportError = [this](const std::string& text) {
            m_view.ShowError(QString::fromStdString(text));
        };
        {
            std::lock_guard guard(m_unpackerLock);
            m_unpacker = &unpacker;
        }
        // m_unpacker is published before m_cancel is checked, so a Cancel either stops the
        // extraction here or is seen by this check; the pointer is cleared before the extractor
        // leaves scope.
        const bool unpacked = !m_cancel && unpacker.Extract();
        {
            std::lock_guard guard(m_unpackerLock);
            m_unpacker = nullptr;
        }
        if (!unpacked) {
            m_view.SetItemStatus(s.item, QString::fromUtf8(kStatusUnpackFailed));
            return false;
        }
        // Recorded only now: an archive that failed is offered again next time.
        TIniFile zip(m_env.programFolder / std::string(kZipIniFile));
        zip.WriteString("zip", ZipKey(d.Name), d.Md5);
        if (!zip.Save()) {
            m_view.SetItemStatus(s.item, QString::fromUtf8(kStatusUnpackFailed));
            return false;
        }
    } else {
        // A program keeps its permissions (it must stay executable).
        struct stat old {};
        // Copies an existing target's permission bits to the staged file before the rename; a new
        // target keeps the staged file's own mode.
        if (::stat(s.target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
            ::chmod(s.temp.c_str(), old.st_mode & 07777);
        }
        fs::rename(s.temp, s.target, ec);
        if (ec) {
            m_view.SetItemStatus(s.item, QString::fromUtf8(kStatusFailed));
            return false;
        }
    }
    m_view.SetItemStatus(s.item, QString::fromUtf8(kStatusDone));
    return true;
}

bool TUpdatePass::RunUpdate() {
    std::vector<TStaged> staged;
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (m_cancel) {
            return false;
        }
        if (m_items[i].checked && !Download(i, staged)) {
            return false;
        }
    }
    for (const TStaged& s : staged) {
        // The first failed install stops the rest; files installed before it stay in place.
        if (m_cancel || !Install(s)) {
            return false;
        }
    }
    if (m_cancel) {
        return false;
    }
    // Success is reported before the version file is copied, and the pass returns true whatever
    // CopyVersionFile returns.
    m_view.PassSucceeded();
    (void)CopyVersionFile();
    return true;
}

bool TUpdatePass::CopyVersionFile() const {
    const std::optional<std::string> text = ReadFileBytes(m_env.newVersionFile);
    // False when the new file cannot be read or the local one cannot be written.
    return text && WriteFileBytes(m_env.localVersionFile, *text);
}
