#include "platform/uHallPane.h"
#include "support/uFakeWebServer.h"

#include <QElapsedTimer>
#include <QTest>
#include <QWebEngineScript>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Upper bound in milliseconds for any single WaitUntil. Past it the wait returns false, so the
// ASSERT around it fails instead of the test hanging.
constexpr int kWaitMs = 30000;

// Checks done every 10 ms while QTest::qWait keeps the event loop running, so engine callbacks and
// server replies can arrive in between. A predicate that never turns true gives false after a
// little over kWaitMs.
bool WaitUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > kWaitMs) {
            return false;
        }
        QTest::qWait(10);
    }
    return true;
}

// Runs js in the application's isolated world, which shares the page's DOM but not its script
// globals, and blocks until the result callback has fired. The wait keeps this frame, and the
// locals the lambda captures by reference, alive until got is set. On timeout a failure is
// recorded and an invalid QVariant comes back.
QVariant Eval(THallPane& pane, const QString& js) {
    bool got = false;
    QVariant value;
    pane.page()->runJavaScript(js, QWebEngineScript::ApplicationWorld, [&](const QVariant& v) {
        value = v;
        got = true;
    });
    EXPECT_TRUE(WaitUntil([&] { return got; }));
    return value;
}

// A click in the middle of the element, as a user makes it.
void Click(THallPane& pane, const QString& id) {
    // The element's centre in viewport CSS pixels as [x, y], used below directly as widget
    // coordinates of the focus proxy. If no element has the id, the script throws, the result is
    // no list, and the size check stops the helper.
    const QVariantList r =
        Eval(pane, QStringLiteral("(function(){const r = document.getElementById('%1')"
                                  ".getBoundingClientRect(); return [r.x + r.width / 2, "
                                  "r.y + r.height / 2];})()")
                       .arg(id))
            .toList();
    ASSERT_EQ(r.size(), 2);
    const QPoint at(r[0].toInt(), r[1].toInt());
    // The move comes first, so the page sees the pointer over the element before the press and
    // release of the click.
    QTest::mouseMove(pane.focusProxy(), at);
    QTest::mouseClick(pane.focusProxy(), Qt::LeftButton, {}, at);
}

// Zero body margin puts the first 300×40 block at the top left, so every block's centre falls
// inside the 400×400 pane.
TFakeWebServer::TRoute Html(const std::string& body) {
    TFakeWebServer::TRoute r;
    r.body = "<!DOCTYPE html><html><body style=\"margin:0\">" + body + "</body></html>";
    return r;
}

// True once the log holds any request whose method and path both match exactly; a GET and a POST
// to the same path are told apart.
bool Requested(TFakeWebServer& web, const std::string& method, const std::string& path) {
    for (const auto& r : web.Requests()) {
        if (r.method == method && r.path == path) {
            return true;
        }
    }
    return false;
}

class HallPane : public ::testing::Test {
protected:
    void SetUp() override {
        // Blocks of 300 by 40 pixels stacked from the top, so each link and the button have a
        // clickable centre. The form has no visible size; only the button submits it.
        const std::string big = "style=\"display:block;width:300px;height:40px\"";
        // room is claimed by the hook, same stays on the server's host, away points at another
        // host, and send posts the form from its onclick script. The closing inline script sets
        // the title, to show that the page's own scripts run.
        web.SetRoute("/index.aspx",
                     Html("<a id=room " + big +
                          " href=\"http://1002&1/\">room</a>"
                          "<a id=same " +
                          big +
                          " href=\"/other.aspx\">same</a>"
                          "<a id=away " +
                          big +
                          " href=\"http://127.0.0.2:1/x\">away</a>"
                          "<form id=f method=post action=\"/post.aspx\"><input name=a value=1>"
                          "</form><button id=send " +
                          big +
                          " onclick=\"document.getElementById('f').submit()\">send</button>"
                          "<script>document.title = 'scripted';</script>"));
        web.SetRoute("/other.aspx", Html("<p id=other>other</p>"));
        web.SetRoute("/post.aspx", Html("<p>posted</p>"));
        // Returning true marks an address as taken; the tests then expect that navigation to be
        // cancelled.
        pane.SetOnBeforeNavigate([this](const QString& a) {
            seen.push_back(a.toStdString());
            return a.startsWith(QStringLiteral("http://1002"));
        });
        pane.SetOpenExternal(
            [this](const QUrl& u) { opened.push_back(u.toString().toStdString()); });
        pane.resize(400, 400);
        pane.show();
        // The pane must be exposed before the load, because the click tests send real mouse input
        // to it.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
        loaded = false;
        // Connected before Open, so the first loadFinished cannot be missed.
        QObject::connect(&pane, &QWebEngineView::loadFinished, &pane, [this] { loaded = true; });
        pane.Open(QUrl(QString::fromStdString(web.BaseUrl() + "/index.aspx")));
        ASSERT_TRUE(WaitUntil([this] { return loaded; }));
    }

    TFakeWebServer web;
    THallPane pane;
    bool loaded = false;
    std::vector<std::string> seen;
    std::vector<std::string> opened;
};

} // namespace

TEST_F(HallPane, ThePagesOwnScriptsRun) {
    // The title can only come from the inline script, since the page has no <title> element.
    EXPECT_EQ(pane.title(), "scripted");
}

TEST_F(HallPane, RoomLinkReachesTheHandlerAsWritten) {
    Click(pane, "room");
    ASSERT_TRUE(WaitUntil([this] { return !seen.empty(); }));
    // The hook gets the href as written, with the & as it stands in the markup.
    EXPECT_EQ(seen.back(), "http://1002&1/");
    // A short pause gives a navigation that was not cancelled time to change the URL before the
    // path is checked.
    QTest::qWait(50);
    EXPECT_EQ(pane.url().path(), "/index.aspx"); // taken, so cancelled
    EXPECT_TRUE(opened.empty());
}

TEST_F(HallPane, LinksAndPostsWithinItsHostGoAhead) {
    Click(pane, "same");
    ASSERT_TRUE(WaitUntil([this] { return Requested(web, "GET", "/other.aspx"); }));
    // Waiting for the pane's URL as well as for the request makes sure the load is finished before
    // the page is reopened.
    ASSERT_TRUE(WaitUntil([this] { return pane.url().path() == "/other.aspx"; }));
    // Reset before reopening, so the wait below sees this load and not the first.
    loaded = false;
    pane.Open(QUrl(QString::fromStdString(web.BaseUrl() + "/index.aspx")));
    ASSERT_TRUE(WaitUntil([this] { return loaded; }));
    Click(pane, "send");
    ASSERT_TRUE(WaitUntil([this] { return Requested(web, "POST", "/post.aspx"); }));
}

TEST_F(HallPane, LinkToAnotherHostOpensInTheDesktopBrowser) {
    Click(pane, "away");
    ASSERT_TRUE(WaitUntil([this] { return !opened.empty(); }));
    EXPECT_EQ(opened.back(), "http://127.0.0.2:1/x");
    // The external open leaves the pane on its page.
    EXPECT_EQ(pane.url().path(), "/index.aspx");
}

TEST_F(HallPane, Decisions) {
    const QString home = QString::fromStdString(web.BaseUrl());
    const struct {
        QString url;
        bool click;
        bool mainFrame;
        THallPane::TDecision want;
    } cases[] = {
        {home + "/a.aspx", false, true, THallPane::TDecision::Allow},
        {home + "/a.aspx", false, false, THallPane::TDecision::Allow},
        {"http://127.0.0.2:1/frame", false, false, THallPane::TDecision::Refused},
        {"http://127.0.0.2:1/page", false, true, THallPane::TDecision::Refused},
        {"http://127.0.0.2:1/page", true, true, THallPane::TDecision::OpenedExternally},
        {"ftp://127.0.0.1/file", true, true, THallPane::TDecision::Refused},
        {"http://1002&0/", true, true, THallPane::TDecision::Taken},
        {"https://" + home.mid(7) + "/a", false, true, THallPane::TDecision::Refused},
    };
    // Per the table, another host is opened outside only for a click in the main frame. The same
    // host is allowed in any frame. A non-web scheme is refused even on a click. The https twin of
    // the own host is refused.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        EXPECT_EQ(pane.Decide(QUrl(c.url), c.click, c.mainFrame), c.want);
    }
}
