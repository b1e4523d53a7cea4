#pragma once

#include "room/uRoomDialogs.h"

#include <QDialog>

#include <memory>

class IServicePage;

namespace Ui {
class FormChangeUserInfo;
}

// "修改用户资料": nick, sex, age and the password, with the service's pages on user groups and
// icons. Created once by the room window. User-interface thread.
class TFormChangeUserInfo : public QDialog {
    Q_OBJECT

public:
    // `makePage` makes the two pages of the service.
    TFormChangeUserInfo(QWidget* owner, const TServicePageFactory& makePage);
    ~TFormChangeUserInfo() override;

    void SetValues(const TUserInfoValues& values);
    [[nodiscard]] TUserInfoValues Values() const;
    // "确定": one box with every error line, else OK.
    void btnOKClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::FormChangeUserInfo> m_ui;
    IServicePage* m_authority = nullptr; // children
    IServicePage* m_icon = nullptr;
};
