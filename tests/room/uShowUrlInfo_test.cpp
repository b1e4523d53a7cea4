/*
 * Checks the URL info dialog: SetContent fills the title, the text and a link label whose text is
 * HTML-escaped inside an anchor to "#". Clicking the link passes the address to the shell-open
 * hook only when it starts with "http", so the file address opens nothing. Pressed turns true only
 * once button1 is clicked.
 */
#include "platform/uShellOpen.h"
#include "room/uShowUrlInfo.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ShowUrlInfoTest, ShowsTheTextAndOpensOnlyItsLink) {
    std::vector<std::string> opened;
    // The hook records each address in place of opening it, and it is cleared at the end so later
    // tests open nothing.
    SetShellOpenHook([&](const QUrl& url) { opened.push_back(url.toString().toStdString()); });
    for (const char* address : {"http://pay.example/r.aspx", "file:///etc/passwd"}) {
        SCOPED_TRACE(address);
        opened.clear();
        TfrmShowUrlInfo form(nullptr);
        form.SetContent("登陆失败", "服务器应答超时。", "办理<VIP>会员", address);
        EXPECT_EQ(form.windowTitle().toStdString(), "登陆失败");
        EXPECT_EQ(form.findChild<QLabel*>("lblText")->text().toStdString(), "服务器应答超时。");
        EXPECT_EQ(form.findChild<QLabel*>("lblLink")->text().toStdString(),
                  "<a href=\"#\">办理&lt;VIP&gt;会员</a>");
        form.LinkClick();
        // An rfind starting at position 0 tests for a prefix.
        const bool web = std::string(address).rfind("http", 0) == 0;
        EXPECT_EQ(opened, web ? std::vector<std::string>{address} : std::vector<std::string>{});
        EXPECT_FALSE(form.Pressed());
        form.findChild<QPushButton*>("button1")->click();
        EXPECT_TRUE(form.Pressed());
    }
    SetShellOpenHook(nullptr);
}

} // namespace
