#pragma once

#include "room/uRoomSettings.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <vector>

class QListWidget;

namespace Ui {
class RoomSettingForm;
}

// The room settings dialog "房间设置": the pages of TRoomInfo's fields, the manager and
// vice-owner lists (edited on the server at once), the districts and the picture upload. Its
// rules are uRoomSettings'; this class moves values between them and the controls.
// Created once by the room window and kept. User-interface thread.
class TRoomSettingForm : public QDialog {
    Q_OBJECT

public:
    explicit TRoomSettingForm(QWidget* owner);
    ~TRoomSettingForm() override;

    // Each opening: the session (kept until Finish), first page, values, page visibility.
    void Open(TRoomSettingsSession& session);
    // The dialog has closed: its session is let go (a later list answer leaves it alone).
    void Finish() { m_session = nullptr; }
    // "上传房间图片" runs the room picture page at the session's address.
    void SetOnUploadPicture(std::function<void(const QString& address)> upload) {
        m_onUploadPicture = std::move(upload);
    }
    // The lists as the session's TManagerLists hold them.
    void ShowLists();

    [[nodiscard]] TRoomSettingsView View() const;
    void SetView(const TRoomSettingsView& view);
    [[nodiscard]] const std::vector<TDistrict>& Districts() const { return m_districts; }
    void SetDistricts(std::vector<TDistrict> districts, bool choose);

    void LoadRoomInfo();
    void btnOKClick();
    void cbPrivacyModeClick();
    void LoadDistricts();
    void btnUploadPicClick();

private:
    void ListButton(uint8_t list, int button);

    std::unique_ptr<Ui::RoomSettingForm> m_ui;
    TRoomSettingsSession* m_session = nullptr;
    std::function<void(const QString&)> m_onUploadPicture;
    std::vector<TDistrict> m_districts;
};
