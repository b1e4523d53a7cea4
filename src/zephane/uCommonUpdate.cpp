/*
 * Runs the client's start-up update steps over HTTP and turns each request into one continuation
 * call. GetBytes and DownloadToFile start a self-owned THttpGet with Options() and fold its head,
 * data and end events into a single result. CheckVersionUpdate compares the program folder's
 * version file with a fresh download and starts an updater when the download is newer.
 * UpdateGiftImages refreshes the server list, then GiftArchive downloads the picture archive and
 * UnpackAside extracts it on a worker thread before the local gift version is recorded. m_unpacker
 * is shared with the destructor, which waits for an extraction still running.
 */
#include "zephane/uCommonUpdate.h"

#include "common/uFileOpt.h"
#include "common/uIniFile.h"
#include "common/uProgramFolder.h"
#include "common/uSettingFiles.h"
#include "zephane/OBRARCompress.h"
#include "zephane/uClientParts.h"

#include <QFile>
#include <QProcess>

#include <memory>

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kVersionFile = "Version.xml";
constexpr std::string_view kNewVersionFile = "newVersion.xml";
constexpr std::string_view kLocalSetFile = "LocalSet.ini";
// Tried in this order: the first name found as a regular file in the program folder is started,
// and later names are not looked at.
constexpr const char* kUpdaterNames[] = {"UpdateTamo", "Update"};
constexpr std::string_view kGiftArchive = "Temp\\GiftImage.zip";
constexpr std::string_view kGiftFolder = "GiftImage";

QString PathText(const fs::path& p) {
    return QString::fromStdString(p.string());
}

bool IsSuccess(int status) {
    // Only 2xx passes: 200 and 299 do, 199 and any 3xx status do not.
    return status >= 200 && status < 300;
}

// The text's lines, each ended by CR LF: how a list of lines is saved.
std::string AsLines(const QByteArray& text) {
    // Every line gets CR LF, the last one included. "a\nb" becomes "a\r\nb\r\n", and "a\n\n"
    // becomes "a\r\n\r\n": a final '\n' adds no extra empty line. Empty text gives an empty
    // string.
    std::string out;
    // The 64 bytes are headroom for the added CR characters; more lines simply grow the string.
    out.reserve(static_cast<size_t>(text.size()) + 64);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0) {
            end = text.size();
        }
        qsizetype lineEnd = end;
        // The lineEnd > start test keeps an empty line from reading before its own start. Only one
        // CR is removed, so "a\r\r\n" keeps one "\r" before the new "\r\n".
        if (lineEnd > start && text[lineEnd - 1] == '\r') {
            --lineEnd;
        }
        out.append(text.constData() + start, static_cast<size_t>(lineEnd - start));
        out += "\r\n";
        start = end + 1;
    }
    return out;
}

QString EndText(THttpEnd end, const QString& error) {
    switch (end) {
        case THttpEnd::TimedOut:
            return QStringLiteral("read time-out");
        case THttpEnd::ClosedEarly:
            return QStringLiteral("connection closed early");
        default:
            // Finished and any other end use the transport's own text, or a generic one when it is
            // empty.
            return error.isEmpty() ? QStringLiteral("request failed") : error;
    }
}

} // namespace

QStringList UpdateCommandLine(const fs::path& programFolder, const QString& clientPath) {
    return {QStringLiteral("UPDATE"), PathText(programFolder / std::string(kNewVersionFile)),
            PathText(programFolder / std::string(kVersionFile)), clientPath,
            PathText(programFolder / std::string(kLocalSetFile))};
}

TCommonUpdate::TCommonUpdate(TEnv env, QObject* parent)
    : QObject(parent)
    , m_env(std::move(env)) {
    // A supplied startDetached is kept. Only an empty one falls back to QProcess, so
    // CheckVersionUpdate can call it without a null check.
    if (!m_env.startDetached) {
        m_env.startDetached = [](const QString& program, const QStringList& arguments) {
            return QProcess::startDetached(program, arguments);
        };
    }
}

TCommonUpdate::~TCommonUpdate() {
    // m_unpacker is a QPointer, so it is null once the finished thread has deleted itself.
    // Destroying a QThread that is still running is fatal in Qt, which is why the destructor
    // blocks here.
    if (m_unpacker != nullptr) {
        m_unpacker->wait();
    }
}

THttpGetOptions TCommonUpdate::Options() const {
    THttpGetOptions o;
    o.readTimeoutMs = m_env.readTimeoutMs;
    o.clock = m_env.clock;
    // Options are built anew for each request from the environment's time-out and clock; a null
    // clock means the system clock.
    o.headers = {{"Cache-Control", "no-cache"}};
    return o;
}

void TCommonUpdate::GetBytes(const QString& url, int64_t limit,
                             std::function<void(const QByteArray&, const QString&)> done) {
    // body and refused are shared by the three event lambdas. A non-empty refused is the one flag
    // that stops further data and that onEnd reports ahead of the transport's end.
    auto body = std::make_shared<QByteArray>();
    auto refused = std::make_shared<QString>();
    THttpGet::TEvents events;
    events.onHead = [refused](const THttpHead& head) {
        if (!IsSuccess(head.status)) {
            *refused = QStringLiteral("HTTP status %1").arg(head.status);
        }
    };
    events.onData = [body, refused, limit](const QByteArray& bytes) {
        if (!refused->isEmpty()) {
            return false;
        }
        // The check comes before appending, so a refused chunk adds nothing. With a 4 MiB limit, a
        // body 10 bytes short of it and a 20-byte chunk, the answer is refused and the body stays
        // as it was.
        if (body->size() + bytes.size() > limit) {
            *refused = QStringLiteral("answer too large");
            return false;
        }
        body->append(bytes);
        return true;
    };
    // The order of precedence is refusal, then an end other than Finished, then the body. done is
    // moved in, so it runs once per end event.
    events.onEnd = [body, refused, done = std::move(done)](THttpEnd end, const QString& error) {
        if (!refused->isEmpty()) {
            done({}, *refused);
        } else if (end != THttpEnd::Finished) {
            done({}, EndText(end, error));
        } else {
            done(*body, {});
        }
    };
    THttpGet::StartOwned(m_nam, QUrl(url), Options(), std::move(events), this);
}

void TCommonUpdate::DownloadTextFile(const fs::path& file, const QString& url, TDownloadDone done) {
    GetBytes(url, kMaxTextDownload,
             [file, done = std::move(done)](const QByteArray& body, const QString& error) {
                 if (!error.isEmpty()) {
                     done(false, error);
                     return;
                 }
                 // An empty 2xx body gives saved false with an empty error and leaves the file as
                 // it was. "1\n2" is written as "1\r\n2\r\n".
                 done(!body.isEmpty() && WriteFileBytes(file, AsLines(body)), {});
             });
}

void TCommonUpdate::DownloadToFile(const fs::path& file, const QString& url, TDownloadDone done) {
    // Written beside the target and renamed over it once complete.
    fs::path part = file;
    // The suffix is added to the whole name: "GiftImage.zip" becomes "GiftImage.zip.part".
    part += ".part";
    std::error_code ec;
    // A failure here is ignored; a folder that cannot be made shows up as the open failure below.
    fs::create_directories(file.parent_path(), ec);
    auto out = std::make_shared<QFile>(PathText(part));
    if (!out->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        // The call is queued so that done runs after this method returns, as it does on every
        // network path, and never inside the caller's own call.
        QMetaObject::invokeMethod(
            this, [done, error = out->errorString()] { done(false, error); }, Qt::QueuedConnection);
        return;
    }
    auto refused = std::make_shared<QString>();
    THttpGet::TEvents events;
    events.onHead = [refused](const THttpHead& head) {
        if (!IsSuccess(head.status)) {
            *refused = QStringLiteral("HTTP status %1").arg(head.status);
        }
    };
    events.onData = [out, refused](const QByteArray& bytes) {
        if (!refused->isEmpty()) {
            return false;
        }
        // A short write becomes a refusal carrying QFile's error text, which also stops later
        // chunks.
        if (out->write(bytes) != bytes.size()) {
            *refused = out->errorString();
            return false;
        }
        return true;
    };
    events.onEnd = [out, refused, file, part, done = std::move(done)](THttpEnd end,
                                                                      const QString& error) {
        // The file is flushed before its size is read, so the size counts every byte written.
        const bool flushed = out->flush();
        const qint64 size = out->size();
        out->close();
        std::error_code ec;
        // Every failure removes the partial file, so the target keeps its earlier content.
        if (!refused->isEmpty() || end != THttpEnd::Finished || !flushed) {
            fs::remove(part, ec);
            done(false, !refused->isEmpty() ? *refused : EndText(end, error));
            return;
        }
        // A complete answer with zero bytes counts as not saved, with an empty error.
        if (size <= 0) {
            fs::remove(part, ec);
            done(false, {});
            return;
        }
        // The rename replaces the target only after everything has succeeded. The remove below
        // reuses ec, because the rename's error has already been acted on.
        fs::rename(part, file, ec);
        if (ec) {
            fs::remove(part, ec);
            done(false, {});
            return;
        }
        done(true, {});
    };
    THttpGet::StartOwned(m_nam, QUrl(url), Options(), std::move(events), this);
}

void TCommonUpdate::CheckVersionUpdate(const QString& programPath, const QString& versionUrl,
                                       std::function<void(bool)> done) {
    const fs::path folder = ProgramFolder();
    const fs::path localFile = folder / std::string(kVersionFile);
    std::error_code ec;
    // A failed status check counts the same as a missing file.
    if (!fs::is_regular_file(localFile, ec)) {
        // No version file: no request, the client starts.
        QMetaObject::invokeMethod(
            this, [done] { done(true); }, Qt::QueuedConnection);
        return;
    }
    const TIniFile local(localFile);
    QString url = versionUrl;
    const QString configured =
        QString::fromStdString(local.ReadString("Update", "VersionUrl")).trimmed();
    // A non-blank VersionUrl in the [Update] section overrides the argument; a value of only
    // spaces is trimmed to empty and ignored.
    if (!configured.isEmpty()) {
        url = configured;
    }
    // A missing key reads as 0.
    const int localVersion = local.ReadInteger("Version", "Version", 0);
    const fs::path newFile = folder / std::string(kNewVersionFile);
    DownloadTextFile(newFile, url,
                     [this, folder, newFile, localVersion, programPath,
                      done = std::move(done)](bool saved, const QString&) {
                         // Any failed download, or an empty one, lets the client carry on.
                         if (!saved) {
                             done(true);
                             return;
                         }
                         const int newVersion =
                             TIniFile(newFile).ReadInteger("Version", "Version", 0);
                         // A local version of 12 against a new version of 12 carries on, and 13
                         // starts the updater. A new file without a version reads 0, which is
                         // never newer than a local 0 or more.
                         if (localVersion >= newVersion) {
                             done(true);
                             return;
                         }
                         for (const char* name : kUpdaterNames) {
                             const fs::path updater = folder / name;
                             std::error_code e;
                             if (fs::is_regular_file(updater, e)) {
                                 // An updater that does not start leaves the client running:
                                 // ending it then would leave the user with nothing.
                                 done(!m_env.startDetached(PathText(updater),
                                                           UpdateCommandLine(folder, programPath)));
                                 return;
                             }
                         }
                         // With a newer version but no updater present, the client still carries
                         // on.
                         done(true);
                     });
}

void TCommonUpdate::UpdateGiftImages(const QString& url, std::function<void(bool)> done,
                                     std::function<void()> requested) {
    const fs::path listFile = ProgramPath(kServerListFile);
    // `requested` runs once, before `done` whichever way the refresh ends.
    auto pending = std::make_shared<std::function<void()>>(std::move(requested));
    const auto sent = [pending] {
        if (auto r = std::exchange(*pending, {})) {
            r();
        }
    };
    // finish always runs sent first, keeping `requested` ahead of `done`.
    auto finish = [sent, done = std::move(done)](bool ok) {
        sent();
        done(ok);
    };
    GetBytes(
        url, kMaxTextDownload,
        [this, listFile, sent, finish = std::move(finish)](const QByteArray& body,
                                                           const QString& error) {
            // Only an empty 2xx body gives false. A failed request falls through and uses the list
            // already on disk.
            if (error.isEmpty() && body.isEmpty()) {
                finish(false);
                return;
            }
            // A list that does not decipher is not taken: the one on disk stays, as after
            // a failed download.
            if (error.isEmpty() && ParseServerList(body.toStdString()).has_value()) {
                (void)WriteFileBytes(listFile, AsLines(body));
            }
            // This reads whatever is on disk now: the list just written, or the earlier one.
            const std::optional<TIniFile> list = LoadServerList(listFile);
            if (!list) {
                // Without any list there is nothing to compare, and the refresh counts as fine.
                finish(true);
                return;
            }
            const TGiftVersion announced = ReadServerListGiftVersion(*list);
            const TGiftVersion installed =
                ReadLocalGiftVersion(TIniFile(ProgramPath(kClientSettingFile)));
            // Installed 5 against announced 5 ends here; announced 6 fetches the archive.
            if (installed.version >= announced.version) {
                finish(true);
                return;
            }
            // Both finish and sent are passed on. sent runs inside GiftArchive once the archive's
            // request is started, and finish's later call to it does nothing.
            GiftArchive(QString::fromStdString(announced.url), announced.version, finish, sent);
        });
}

void TCommonUpdate::GiftArchive(const QString& archiveUrl, int version,
                                std::function<void(bool)> done, std::function<void()> requested) {
    std::error_code ec;
    // Both folders are created before the download, and their errors are ignored.
    fs::create_directories(ProgramPath("Temp"), ec);
    fs::create_directories(ProgramPath(kGiftFolder), ec);
    const fs::path archive = ProgramPath(kGiftArchive);
    DownloadToFile(
        archive, archiveUrl,
        [this, archive, archiveUrl, version, done = std::move(done)](bool saved, const QString&) {
            if (!saved) {
                done(true); // tried again at the next start
                return;
            }
            UnpackAside(
                archive, ProgramPath(kGiftFolder),
                [archiveUrl, version, done](bool ok, const std::vector<std::string>& errors) {
                    // The extractor's reports are shown here, on this object's thread, once
                    // extraction is over.
                    for (const std::string& text : errors) {
                        ShowUnpackReport(text);
                    }
                    // A failed unpack leaves the recorded gift version unchanged, so the next
                    // start tries again.
                    if (!ok) {
                        done(false);
                        return;
                    }
                    TIniFile setting(ProgramPath(kClientSettingFile));
                    // The new version and its archive URL are recorded only after a successful
                    // unpack; the result of Save is not checked.
                    WriteLocalGiftVersion(setting, {version, archiveUrl.toStdString()});
                    (void)setting.Save();
                    done(true);
                });
        });
    // The archive's request is on its way: the refresh sends nothing more.
    if (requested) {
        // This runs as soon as DownloadToFile returns, before any byte of the archive has arrived.
        requested();
    }
}

void TCommonUpdate::UnpackAside(const fs::path& archive, const fs::path& folder,
                                std::function<void(bool, const std::vector<std::string>&)> done) {
    struct TResult {
        bool ok = false;
        std::vector<std::string> errors;
    };
    // The worker fills the result and the finished slot reads it; finished is emitted only after
    // the worker function has returned.
    auto result = std::make_shared<TResult>();
    QThread* thread = QThread::create([archive, folder, result] {
        TOBRARCompress unpacker;
        unpacker.RARFileName = archive.string();
        unpacker.UnPath = folder.string();
        // No message box off the user-interface thread: the reports are shown afterwards.
        unpacker.ReportError = [result](const std::string& text) {
            result->errors.push_back(text);
        };
        result->ok = unpacker.Extract();
    });
    m_unpacker = thread;
    // The connection uses this object as its context, so done runs on this object's thread, and it
    // is dropped if this object is gone.
    connect(thread, &QThread::finished, this,
            [result, done = std::move(done)] { done(result->ok, result->errors); });
    // The thread deletes itself after it finishes, which also clears m_unpacker.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

void WireCommonUpdate(TClientParts& parts, TCommonUpdate& update) {
    // update is captured by reference and must outlive every call made through these members.
    parts.checkVersionUpdate = [&update](const QString& programPath, const QString& versionUrl,
                                         std::function<void(bool)> done) {
        update.CheckVersionUpdate(programPath, versionUrl, std::move(done));
    };
    parts.updateGiftImages = [&update](const QString& url, std::function<void()> requested,
                                       std::function<void()> done) {
        // The parts' order is (url, requested, done) while UpdateGiftImages takes (url, done,
        // requested). The ok flag is dropped.
        update.UpdateGiftImages(
            url, [done = std::move(done)](bool) { done(); }, std::move(requested));
    };
}
