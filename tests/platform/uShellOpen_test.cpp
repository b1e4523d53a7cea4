/*
 * Tests address opening and the message-box and tray hooks. ShellOpen hands only http and https
 * addresses to the hook set with SetShellOpenHook and returns whether it did so. OpenWebPage also
 * shows a box with the address when the hooked browser reports that it did not start.
 * SetMessageBoxHook replaces the on-screen box with a function whose result stands for the user's
 * answer. Each test clears its hooks at the end, so later tests see real behaviour.
 */
#include "platform/uMessageBox.h"
#include "platform/uShellOpen.h"
#include "platform/uTrayIcon.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

TEST(ShellOpen, OnlyWebAddressesAreOpened) {
    std::vector<QString> opened;
    // The hook records each address instead of starting a browser.
    SetShellOpenHook([&](const QUrl& u) { opened.push_back(u.toString()); });
    const struct {
        const char* url;
        bool opens;
    } cases[] = {{"http://www.example/a", true}, {"https://www.example/b", true},
                 {"file:///etc/passwd", false},  {"javascript:alert(1)", false},
                 {"mailto:a@b", false},          {"", false}};
    // The file, javascript, mailto and empty addresses must return false and never reach the hook.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(ShellOpen(QUrl(c.url)), c.opens);
    }
    SetShellOpenHook(nullptr);
    EXPECT_EQ(opened, (std::vector<QString>{"http://www.example/a", "https://www.example/b"}));
}

// A page the user asked for: when no browser starts, a box gives its address instead.
TEST(ShellOpen, APageThatCannotBeOpenedIsToldInABoxWithItsAddress) {
    std::vector<QString> boxes;
    SetMessageBoxHook([&](const TMessageBoxRequest& r) {
        boxes.push_back(r.caption + "|" + r.text);
        return TMsgResult::Ok;
    });
    const struct {
        const char* url;
        bool browserStarts;
        bool opened;
        std::vector<QString> boxes;
        std::vector<QString> handedOver;
    } cases[] = {
        {"http://www.example/help.aspx", true, true, {}, {"http://www.example/help.aspx"}},
        {"http://www.example/help.aspx",
         false,
         false,
         {"提示信息|无法打开网页，请复制以下地址到浏览器中打开：\nhttp://www.example/help.aspx"},
         {"http://www.example/help.aspx"}},
        {"file:///etc/passwd", false, false, {}, {}},
        {"", false, false, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        boxes.clear();
        std::vector<QString> handedOver;
        // The second argument says whether the hooked browser counts as started. When it does not,
        // the address is still handed over, and then the box follows.
        SetShellOpenHook([&](const QUrl& u) { handedOver.push_back(u.toString()); },
                         c.browserStarts);
        QWidget owner;
        // Non-web addresses are neither handed over nor told in a box.
        EXPECT_EQ(OpenWebPage(&owner, QUrl(c.url)), c.opened);
        EXPECT_EQ(boxes, c.boxes);
        EXPECT_EQ(handedOver, c.handedOver);
    }
    SetShellOpenHook(nullptr);
    SetMessageBoxHook(nullptr);
}

TEST(MessageBox, TheHookAnswersInsteadOfTheScreen) {
    std::vector<QString> seen;
    SetMessageBoxHook([&](const TMessageBoxRequest& r) {
        seen.push_back(r.caption + "|" + r.text);
        // The answer depends on the buttons asked for: No for a yes/no box, otherwise Ok.
        return r.buttons == TMsgButtons::YesNo ? TMsgResult::No : TMsgResult::Ok;
    });
    // Shows the given text under a fixed caption, the one seen in the expected list below.
    ShowInfoMessage(nullptr, "文本");
    EXPECT_EQ(ShowMessageBox({nullptr, "c", "q", TMsgButtons::YesNo, TMsgIcon::Question}),
              TMsgResult::No);
    SetMessageBoxHook(nullptr);
    EXPECT_EQ(seen, (std::vector<QString>{"提示信息|文本", "c|q"}));
}

TEST(TrayIcon, WithoutATrayNothingIsShown) {
    // Forces the tray to count as absent, whatever the desktop offers.
    TCoolTrayIcon::SetAvailableForTests(false);
    TCoolTrayIcon tray;
    tray.SetHint("Lumora-1");
    tray.ShowIcon();
    EXPECT_FALSE(TCoolTrayIcon::Available());
    EXPECT_TRUE(tray.IconVisible()); // asked for, but there is nowhere to show it
    EXPECT_EQ(tray.Hint(), "Lumora-1");
    // nullopt restores real detection for later tests.
    TCoolTrayIcon::SetAvailableForTests(std::nullopt);
}
