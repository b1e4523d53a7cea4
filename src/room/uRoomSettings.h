#pragma once

#include "room/uRoomProtocol.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

class IRoomDialogHost;
class IRoomDialogLink;
class IRoomDialogs;

// ---- The settings dialog's contents, without widgets ----

// One district of the district file.
struct TDistrict {
    QString name;
    int id = 0;

    friend bool operator==(const TDistrict&, const TDistrict&) = default;
};

// The districts read from the district file; `complete` is false when the reading stopped at an
// item it could not read (then none is chosen).
struct TDistrictList {
    std::vector<TDistrict> items;
    bool complete = true;
};

// What the settings dialog's controls hold. Number edits keep their text; list positions are
// -1 when nothing is chosen.
struct TRoomSettingsView {
    QString name, memo, backUrl, password;
    bool noPublicChat = false, noPrivateChat = false, noFlower = false, noReqMic = false;
    bool disableLogin = false, noSpeaker = false, vipRoom = false;
    bool privacyMode = false, disableP2P = false, onTop = false;
    // Seconds: kick bar, grab-mic interval, gift interval, automatic mic order, chat interval.
    std::array<QString, 5> times;
    QString blackUsers;
    int videoType = -1, videoRate = -1, frameRate = -1, channelCount = -1;
    QString bufferTick, owner, maxUser, minLevel, minMoney, ticksPerPoint, ownerPercent;
    int district = -1; // position in the district list

    friend bool operator==(const TRoomSettingsView&, const TRoomSettingsView&) = default;
};

constexpr int kFrameRateItems = 15;

// The controls from the block. A frame rate of 0 becomes 1 in the block.
[[nodiscard]] TRoomSettingsView LoadRoomInfo(TRoomInfo& info,
                                             const std::vector<TDistrict>& districts);
// The block from the controls (after the checks of OK).
void SaveRoomInfo(const TRoomSettingsView& view, const std::vector<TDistrict>& districts,
                  TRoomInfo& info);
// False when the text holds a CR, an LF, "'", "<" or ">".
[[nodiscard]] bool IsValidText(const QString& text);
// The refusal of OK, or none when the dialog may close.
[[nodiscard]] std::optional<QString> CheckRoomSettings(const TRoomSettingsView& view);
// Up to six ids from a black-list text; the rest 0.
[[nodiscard]] std::array<uint32_t, 6> ParseBlackList(const QString& text);
// The black list as the edit shows it: each non-zero id followed by ",".
[[nodiscard]] QString BlackListText(const std::array<uint32_t, 6>& ids);
// The position of the district carrying `id`; else the last, -1 for an empty list.
[[nodiscard]] int DistrictPosition(const std::vector<TDistrict>& districts, int id);
// The district file: two levels of elements under the document element; "an" the Base64 of the
// name in GBK, "ai" the id.
[[nodiscard]] TDistrictList ParseDistricts(const QByteArray& xml);

// ---- The two lists of the dialog ----

// The lists' kinds on the wire.
constexpr uint8_t kManagerList = 1;
constexpr uint8_t kViceOwnerList = 2;

// A box the list buttons show: caption, text and whether it has the error icon (else the
// information icon).
struct TListBox {
    QString caption;
    QString text;
    bool error = false;
};

// The manager list and the vice-owner list as the dialog shows them, their loaded flags and
// what their buttons do. The prompt of "添加" is ShowInfoDialog. User-interface thread.
class TManagerLists {
public:
    // The prompt: caption, text, in/out input; the pressed button (0, 1 or 2).
    using TPrompt = std::function<int(const QString& caption, const QString& text, QString& input)>;

    TManagerLists(IRoomDialogLink& link, TPrompt prompt,
                  std::function<void(const TListBox&)> showBox);

    [[nodiscard]] const QStringList& Entries(uint8_t list) const;
    [[nodiscard]] bool Loaded(uint8_t list) const;
    // Each opening of the dialog: both flags cleared, the manager list emptied.
    void Reset();
    // Called with the list that changed.
    void SetOnChanged(std::function<void(uint8_t list)> onChanged) {
        m_onChanged = std::move(onChanged);
    }

    // The buttons; `chosen` is the position of the chosen entry (-1 none).
    void Refresh(uint8_t list);
    void Add(uint8_t list);
    void Delete(uint8_t list, int chosen);
    void Clear(uint8_t list);

    // The answers 1066, 1068 and 1070.
    void Added(uint8_t list, uint32_t user);
    void Removed(uint8_t list, uint32_t user);
    void Filled(uint8_t list, const std::vector<std::pair<uint32_t, QString>>& entries);

private:
    [[nodiscard]] size_t Index(uint8_t list) const { return list == kManagerList ? 0 : 1; }
    void Changed(uint8_t list);

    IRoomDialogLink& m_link;
    TPrompt m_prompt;
    std::function<void(const TListBox&)> m_showBox;
    std::function<void(uint8_t)> m_onChanged;
    std::array<QStringList, 2> m_entries;
    std::array<bool, 2> m_loaded{};
};

// The user id of a list entry: the text before its first "(", or the whole text.
[[nodiscard]] std::optional<uint32_t> ListEntryUser(const QString& entry);

// What the settings dialog is opened with and hands back.
struct TRoomSettingsSession {
    TRoomInfo info;             // the copy being edited
    bool advancedShown = false; // "高级设定" and "默认音视频质量" (right 12)
    TManagerLists* lists = nullptr;
    // The district file: downloads it into "Temp\room.xml" and calls back with whether it came.
    std::function<void(std::function<void(bool saved)> done)> downloadDistricts;
    // "上传房间图片": the upload page's address.
    QString uploadPageAddress;
};

// The room settings feature: "修改房间设置" opens the dialog on a copy of the room's block and
// sends it on OK; the list answers fill the dialog's lists. User-interface thread.
class TRoomSettings {
public:
    TRoomSettings(IRoomDialogHost& host, IRoomDialogLink& link, IRoomDialogs& dialogs,
                  TManagerLists::TPrompt prompt);

    // acSetRoomInfo.
    void acSetRoomInfoExecute();
    // ROOM_CMD_ADD_MANAGER_ANS, ROOM_CMD_REMOVE_MANAGER_ANS, ROOM_CMD_MANAGERS.
    void OnManagerAdded(std::span<const uint8_t> msg);
    void OnManagerRemoved(std::span<const uint8_t> msg);
    void OnManagers(std::span<const uint8_t> msg);

    [[nodiscard]] TManagerLists& Lists() { return m_lists; }
    // The district download; default none (the box stays empty).
    void SetDownloadDistricts(std::function<void(std::function<void(bool)>)> download) {
        m_download = std::move(download);
    }

private:
    IRoomDialogHost& m_host;
    IRoomDialogLink& m_link;
    IRoomDialogs& m_dialogs;
    TManagerLists m_lists;
    std::function<void(std::function<void(bool)>)> m_download;
};
