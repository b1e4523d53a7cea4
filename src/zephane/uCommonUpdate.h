#pragma once

#include "zephane/uHttpGet.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

struct TClientParts;

// The client's update check and gift-picture refresh at start-up, and two small downloads that
// other windows use. Every request asks for "no-cache" and gives up after 3000 ms without a
// byte. Everything answers through continuations on the user-interface thread (the thread of
// this object); nothing blocks while a request waits.

inline constexpr int kCommonReadTimeoutMs = 3000;
// A text download (version file, server list) larger than this is refused.
inline constexpr int64_t kMaxTextDownload = 4 << 20;

// The five arguments the updater is started with: "UPDATE", the program folder's
// "newVersion.xml" and "Version.xml", the client's full path, the program folder's
// "LocalSet.ini".
QStringList UpdateCommandLine(const std::filesystem::path& programFolder,
                              const QString& clientPath);

// What the update code needs from outside; tests replace it.
struct TCommonUpdateEnv {
    // Starts a program detached; false when it could not be started. Unset: QProcess.
    std::function<bool(const QString& program, const QStringList& arguments)> startDetached;
    const ITickClock* clock = nullptr; // null: the system clock
    int readTimeoutMs = kCommonReadTimeoutMs;
};

class TCommonUpdate : public QObject {
    Q_OBJECT
public:
    using TEnv = TCommonUpdateEnv;
    // saved: the file was written. error: not empty when the request itself failed (no answer,
    // a time-out, a status other than 2xx); then nothing was written.
    using TDownloadDone = std::function<void(bool saved, const QString& error)>;

    explicit TCommonUpdate(TEnv env = TEnv(), QObject* parent = nullptr);
    // Waits for an unpacking under way.
    ~TCommonUpdate() override;

    // Asks the service for its version file. When it is newer than "Version.xml" of the program
    // folder, the updater ("UpdateTamo", else "Update", in the program folder) is started with
    // UpdateCommandLine and `done(false)` tells the client to end; `done(true)` in every other
    // case, errors included.
    void CheckVersionUpdate(const QString& programPath, const QString& versionUrl,
                            std::function<void(bool carryOn)> done);
    // Refreshes "Setting\Server.xml" from `url` and, when it announces newer gift pictures than
    // [GiftVersion] of "Setting\ClientSetting.ini", downloads and unpacks them into "GiftImage".
    // false only when the server list was empty or the archive did not unpack. `requested` runs
    // once the server list is in place and every request of the refresh has been sent (before
    // the archive has arrived and been unpacked, on a thread of its own); `done` once the
    // pictures are in place. A refresh that ends early runs `requested` first.
    void UpdateGiftImages(const QString& url, std::function<void(bool ok)> done,
                          std::function<void()> requested = {});

    // GET into a file: saved when at least one byte came (written beside and renamed over).
    void DownloadToFile(const std::filesystem::path& file, const QString& url, TDownloadDone done);
    // GET a text into a file as lines ending in CR LF: saved when the text was not empty.
    void DownloadTextFile(const std::filesystem::path& file, const QString& url,
                          TDownloadDone done);

private:
    // The whole body of a 2xx answer, at most `limit` bytes; otherwise an error text.
    void GetBytes(const QString& url, int64_t limit,
                  std::function<void(const QByteArray& body, const QString& error)> done);
    THttpGetOptions Options() const;
    void GiftArchive(const QString& archiveUrl, int version, std::function<void(bool)> done,
                     std::function<void()> requested);
    // Unpacks on a thread of its own (the outside extractor runs for a while), then answers on
    // this object's thread with what the extractor reported.
    void UnpackAside(const std::filesystem::path& archive, const std::filesystem::path& folder,
                     std::function<void(bool ok, const std::vector<std::string>& errors)> done);

    TEnv m_env;
    QPointer<QThread> m_unpacker;
    QNetworkAccessManager m_nam;
};

// Fills the update steps of the client's parts with `update` (which must outlive the start-up).
void WireCommonUpdate(TClientParts& parts, TCommonUpdate& update);
