#pragma once

#include "im/uBaseClientForm.h"

#include <memory>

namespace Ui {
class UserInfoForm;
}

// Any user's information, read-only, in controls named after the detail keys. When nothing is
// cached for the user it asks the server and fills itself when the answer comes. A new window
// per request, shown modally; it frees itself when closed. User-interface thread.
class TUserInfoForm : public TBaseUserInfoForm {
    Q_OBJECT

public:
    TUserInfoForm(QWidget* owner, uint32_t userId, TClient* client);
    ~TUserInfoForm() override;

    // The caller holds the data store's lock.
    void LoadUserInfo() override;
    // False when nothing usable is cached (no record, version 0 or no detail text).
    bool FillUserInfo();
    void OnUserChanged(uint32_t userId, int kind) override;
    void acUpdate();

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::UserInfoForm> m_ui;
};
