#include "platform/uMessageBox.h"
#include "platform/uShellOpen.h"
#include "platform/uTrayIcon.h"

#include <gtest/gtest.h>

#include <vector>

TEST(ShellOpen, OnlyWebAddressesAreOpened) {
    std::vector<QString> opened;
    SetShellOpenHook([&](const QUrl& u) { opened.push_back(u.toString()); });
    const struct {
        const char* url;
        bool opens;
    } cases[] = {{"http://www.example/a", true}, {"https://www.example/b", true},
                 {"file:///etc/passwd", false},  {"javascript:alert(1)", false},
                 {"mailto:a@b", false},          {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(ShellOpen(QUrl(c.url)), c.opens);
    }
    SetShellOpenHook(nullptr);
    EXPECT_EQ(opened, (std::vector<QString>{"http://www.example/a", "https://www.example/b"}));
}

TEST(MessageBox, TheHookAnswersInsteadOfTheScreen) {
    std::vector<QString> seen;
    SetMessageBoxHook([&](const TMessageBoxRequest& r) {
        seen.push_back(r.caption + "|" + r.text);
        return r.buttons == TMsgButtons::YesNo ? TMsgResult::No : TMsgResult::Ok;
    });
    ShowInfoMessage(nullptr, "文本");
    EXPECT_EQ(ShowMessageBox({nullptr, "c", "q", TMsgButtons::YesNo, TMsgIcon::Question}),
              TMsgResult::No);
    SetMessageBoxHook(nullptr);
    EXPECT_EQ(seen, (std::vector<QString>{"提示信息|文本", "c|q"}));
}

TEST(TrayIcon, WithoutATrayNothingIsShown) {
    TCoolTrayIcon::SetAvailableForTests(false);
    TCoolTrayIcon tray;
    tray.SetHint("Lumora-1");
    tray.ShowIcon();
    EXPECT_FALSE(TCoolTrayIcon::Available());
    EXPECT_TRUE(tray.IconVisible()); // asked for, but there is nowhere to show it
    EXPECT_EQ(tray.Hint(), "Lumora-1");
    TCoolTrayIcon::SetAvailableForTests(std::nullopt);
}
