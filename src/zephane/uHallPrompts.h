#pragma once

#include "zephane/uHall.h"

#include <QPointer>
#include <QWidget>

// The hall's prompts as modal Qt dialogs: message boxes with the caption "提示信息" and the room
// password input box. `owner` (may be null) owns every prompt except the price question, which
// has no owner.
class TQtHallPrompts final : public IHallPrompts {
public:
    explicit TQtHallPrompts(QWidget* owner);

    bool AskYesNo(const std::string& text) override;
    bool AskPrice(const std::string& text) override;
    std::optional<std::string> AskRoomPassword() override;
    void ShowMessage(const std::string& text) override;

private:
    QPointer<QWidget> m_owner;
};
