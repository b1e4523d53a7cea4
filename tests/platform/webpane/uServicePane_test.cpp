/*
 * Drives a TServicePane against a TFakeWebServer and checks which navigations of a service page it
 * lets through, hands to the owner, sends to the desktop browser or refuses. The fixture records
 * the owner's hook calls in m_seen and external opens in m_external. It also records the URL of
 * every PageLoaded in m_loaded, which its Open and WaitForLoad wait on. Requests turns the
 * server's log into "METHOD /path" strings. An outside host is opened externally only right after
 * the user's own input in the pane, which Decisions reproduces with a Shift key press. Free tests
 * cover NavigationAddress, broken-picture reports and the hold of the engine until the first
 * window is drawn.
 */
#include "platform/uEngineSetup.h"
#include "platform/uPictureCheck.h"
#include "platform/uServicePane.h"
#include "support/uFakeWebServer.h"
#include "uPaneTesting.h"

#include <QBuffer>
#include <QImage>
#include <QTest>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// A page of the service: its own script fills a span; links stay on the host, leave it, try
// another scheme, open a new window or are a room link of the service; a form posts to the
// host, by the user's click or by the page's own script.
const char* const kPage = R"html(<html><body style="margin:0">
<span id="UserID"></span>
<p><a id="same" href="/done">same host</a></p>
<p><a id="other" href="http://localhost:1/elsewhere">other host</a></p>
<p><a id="scheme" href="file:///etc/passwd">file</a></p>
<p><a id="room" href="http://1002&1/">room</a></p>
<p><a id="blank" target="_blank" href="/done">new window</a></p>
<form id="f" method="post" action="/post"><input name="n" value="v"><input id="go" type="submit"></form>
<button id="send" onclick="document.getElementById('f').submit()">send</button>
<script>document.getElementById('UserID').textContent = 'scripted';</script>
</body></html>)html";

// A route whose body is html. The other TRoute fields keep their defaults; only the picture test
// sets contentType.
TFakeWebServer::TRoute Page(std::string html) {
    TFakeWebServer::TRoute r;
    r.body = std::move(html);
    return r;
}

class ServicePane : public ::testing::Test {
protected:
    void SetUp() override {
        // All routes exist before any Open. /tall is a 5000-pixel page, so the scroll test has
        // room to move.
        m_server.SetRoute("/page", Page(kPage));
        m_server.SetRoute("/done", Page("<html><body><span id=\"pwd\">ok</span></body></html>"));
        m_server.SetRoute("/post", Page("<html><body>posted</body></html>"));
        m_server.SetRoute("/tall", Page("<html><body style=\"margin:0\">"
                                        "<div style=\"height:5000px\"></div></body></html>"));
        // Each external open is recorded in order, so tests can check both the count and the exact
        // URL.
        m_pane.SetOpenExternal([this](const QUrl& url) { m_external.push_back(url); });
        // The owner takes the service's room links.
        m_pane.SetOnBeforeNavigate([this](const QString& address) {
            m_seen.push_back(address);
            // True means taken: the pane is expected to cancel the navigation and stay where it
            // is.
            return address.startsWith(QStringLiteral("http://1002"));
        });
        // Each PageLoaded appends the view's URL at that moment, so m_loaded is the order in which
        // pages finished. ViewOf inside waits until the view exists.
        QObject::connect(&m_pane, &TServicePane::PageLoaded, &m_pane,
                         [this] { m_loaded.push_back(ViewOf(m_pane).url()); });
        m_pane.resize(500, 400);
        m_pane.show();
        // The pane must be exposed before clicks, since Click sends real mouse input to the view's
        // focus proxy.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_pane));
    }

    // Opens the page and waits until it, not one still loading before, has loaded.
    void Open(const QString& path) {
        const QUrl url(Url(path));
        // Only loads after this index count. A reopened page whose URL is already in m_loaded,
        // such as /page in LinksAndFormsStayOnTheOwnHost, therefore does not end the wait at once.
        const size_t before = m_loaded.size();
        m_pane.Open(url);
        ASSERT_TRUE(WaitFor([&] {
            return std::find(m_loaded.begin() + before, m_loaded.end(), url) != m_loaded.end();
        }));
    }
    bool WaitForLoad(const QString& path) {
        const QUrl url(Url(path));
        // Looks only at the latest load. Unlike Open it skips nothing, so it suits a navigation
        // whose target differs from the page loaded just before, as /post after reopening /page.
        return WaitFor([&] { return !m_loaded.empty() && m_loaded.back() == url; });
    }

    QString Html() {
        bool got = false;
        QString html;
        // The pane answers through the callback, possibly later; the wait below blocks until it
        // has. Before the first Open the answer is an empty string.
        m_pane.ReadHtml([&](const QString& h) {
            html = h;
            got = true;
        });
        EXPECT_TRUE(WaitFor([&] { return got; }));
        return html;
    }

    QString Url(const QString& path) const {
        // An absolute URL on the fake server. Url("") is the bare origin that Decisions uses as a
        // prefix.
        return QString::fromStdString(m_server.BaseUrl()) + path;
    }
    // The requests to the server as "METHOD /path".
    QStringList Requests() {
        QStringList out;
        for (const TFakeWebServer::TRequest& r : m_server.Requests()) {
            // Method and path joined by a single space, e.g. "POST /post", so tests can count with
            // QStringList::count.
            out << QString::fromStdString(r.method + " " + r.path);
        }
        return out;
    }

    // Qualified with ::, since this member hides the shared free Click of the same name.
    void Click(const QString& id) { ::Click(ViewOf(m_pane), id); }

    // Gives the engine time to act on something that must not happen.
    void Settle() { QTest::qWait(300); }

    TFakeWebServer m_server;
    TServicePane m_pane;
    // Every URL handed to the external hook, in order.
    std::vector<QUrl> m_external;
    // Every address the owner's hook was asked about, in order.
    std::vector<QString> m_seen;
    std::vector<QUrl> m_loaded; // the pages of the own host as they finished loading
};

} // namespace

TEST_F(ServicePane, NothingRunsBeforeTheFirstOpen) {
    // Before any Open the pane has no view, no address and empty HTML.
    EXPECT_EQ(m_pane.View(), nullptr);
    EXPECT_TRUE(m_pane.Address().isEmpty());
    EXPECT_TRUE(Html().isEmpty());
    // Opening file and javascript addresses, OpenBlank and ScrollTo still create no view, and Home
    // stays about:blank.
    m_pane.Open(QUrl("file:///etc/passwd"));
    m_pane.Open(QUrl("javascript:alert(1)"));
    m_pane.OpenBlank();
    m_pane.ScrollTo(0, 100);
    EXPECT_EQ(m_pane.View(), nullptr);
    EXPECT_EQ(m_pane.Home(), QUrl("about:blank"));
}

TEST_F(ServicePane, ThePageRunsItsScriptsAndIsReadInOurWorld) {
    Open("/page");
    const QString html = Html();
    // ReadHtml sees the DOM after the page's script filled the span, not the served source.
    EXPECT_TRUE(html.contains("<span id=\"UserID\">scripted</span>")) << html.toStdString();
    EXPECT_EQ(m_pane.Address(), QUrl(Url("/page")));
    // The owner's own Open is not the page's navigation.
    EXPECT_TRUE(m_seen.empty());
}

TEST_F(ServicePane, LinksAndFormsStayOnTheOwnHost) {
    Open("/page");
    // Four navigations follow: a same-host link, a submit click, a scripted submit and a _blank
    // link. Each must stay on the own host.
    Click("same");
    ASSERT_TRUE(WaitForLoad("/done"));
    EXPECT_EQ(m_pane.Address(), QUrl(Url("/done")));
    EXPECT_TRUE(Html().contains("<span id=\"pwd\">ok</span>"));

    Open("/page");
    Click("go");
    ASSERT_TRUE(WaitForLoad("/post"));
    // WaitForLoad only looks at the last load, so the POST count confirms the request really
    // reached the server.
    EXPECT_EQ(Requests().count("POST /post"), 1);
    // The page's own script posts within its host as well.
    Open("/page");
    // The button's onclick submits the form by script; this still posts within the host.
    Click("send");
    ASSERT_TRUE(WaitForLoad("/post"));
    EXPECT_EQ(Requests().count("POST /post"), 2);
    // A new window on the own host opens in the pane itself.
    Open("/page");
    // target=_blank would open a new window; the load of /done is awaited in the pane itself.
    Click("blank");
    ASSERT_TRUE(WaitForLoad("/done"));

    EXPECT_TRUE(m_external.empty());
    // The owner saw each navigation of the page before it happened.
    const QString done = Url("/done");
    const QString post = Url("/post");
    // The fixture's Open calls add nothing, so only the four page navigations appear, in click
    // order.
    EXPECT_EQ(m_seen, (std::vector<QString>{done, post, post, done}));
}

TEST_F(ServicePane, RoomLinkReachesTheOwnerAsWrittenAndIsCancelled) {
    Open("/page");
    Click("room");
    ASSERT_TRUE(WaitFor([&] { return !m_seen.empty(); }));
    // The hook gets the address with its & as the page wrote it.
    EXPECT_EQ(m_seen, std::vector<QString>{"http://1002&1/"});
    // Settle gives a navigation that was not cancelled time to change the address before it is
    // checked.
    Settle();
    EXPECT_EQ(m_pane.Address(), QUrl(Url("/page")));
    EXPECT_TRUE(m_external.empty());
}

TEST_F(ServicePane, OtherHostsGoToTheDesktopBrowserOnlyOnAClick) {
    Open("/page");
    // The page's own script cannot take it elsewhere, nor open anything outside.
    PageOf(m_pane).runJavaScript("location.href = 'http://localhost:1/by-script';");
    PageOf(m_pane).runJavaScript("window.open('http://localhost:1/popup');");
    Settle();
    EXPECT_TRUE(m_external.empty());
    EXPECT_EQ(m_pane.Address(), QUrl(Url("/page")));

    Click("other");
    // The click is real mouse input, so this time the outside link goes to the external hook.
    ASSERT_TRUE(WaitFor([&] { return !m_external.empty(); }));
    EXPECT_EQ(m_external[0], QUrl("http://localhost:1/elsewhere"));
    Click("scheme"); // never outside, never in the pane
    Settle();
    EXPECT_EQ(m_external.size(), 1u);
    EXPECT_EQ(m_pane.Address(), QUrl(Url("/page")));
    // The log holds only the first GET /page: none of the refused or external navigations made a
    // request to the own host.
    EXPECT_EQ(Requests(), QStringList{"GET /page"});
}

TEST_F(ServicePane, TheHostRuleComparesSchemeHostAndPort) {
    Open("/page");
    const uint16_t port = m_server.Port();
    struct TCase {
        QString url;
        bool own;
    };
    const TCase cases[] = {
        {QStringLiteral("http://127.0.0.1:%1/x").arg(port), true},
        {QStringLiteral("HTTP://127.0.0.1:%1/y?z").arg(port), true},
        {QStringLiteral("http://127.0.0.1:%1/x").arg(port + 1), false},
        {QStringLiteral("http://127.0.0.1/x"), false},
        {QStringLiteral("http://localhost:%1/x").arg(port), false},
        {QStringLiteral("https://127.0.0.1:%1/x").arg(port), false},
        {QStringLiteral("ftp://127.0.0.1:%1/x").arg(port), false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        EXPECT_EQ(m_pane.IsOwnHost(QUrl(c.url)), c.own);
    }
    // The empty page has no host of its own.
    m_pane.OpenBlank();
    for (const char* url : {"about:blank", "http:///x", "http://127.0.0.1/"}) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(m_pane.IsOwnHost(QUrl(url)));
    }
}

TEST_F(ServicePane, Decisions) {
    Open("/page");
    const QString own = Url("");
    using D = TServicePane::TDecision;
    const struct {
        QString url;
        bool clicked;
        bool mainFrame;
        bool afterInput; // right after the user's own input in the pane
        D want;
    } cases[] = {
        {own + "/a.aspx", false, true, false, D::Allow},
        {own + "/a.aspx", false, false, false, D::Allow},
        {"about:srcdoc", false, false, false, D::Allow},
        {"http://127.0.0.2:1/frame", false, false, false, D::Refused},
        {"http://127.0.0.2:1/page", false, true, false, D::Refused},
        // A script's navigation that the engine calls a click.
        {"http://127.0.0.2:1/page", true, true, false, D::Refused},
        {"http://1002&0/", false, true, false, D::Taken},
        {"https://" + own.mid(7) + "/a", false, true, false, D::Refused},
        {"http://127.0.0.2:1/page", true, true, true, D::OpenedExternally},
        {"http://127.0.0.2:1/page", false, true, true, D::Refused},
        {"ftp://127.0.0.1/file", true, true, true, D::Refused},
        {"http://1002&1/", true, true, true, D::Taken},
    };
    // The first pass decides the cases that expect no prior input. Then one Shift press into the
    // view's focus proxy counts as the user's own input, and the remaining cases are decided after
    // it. The no-input cases therefore have to run first.
    for (const bool input : {false, true}) {
        if (input) {
            QTest::keyClick(ViewOf(m_pane).focusProxy(), Qt::Key_Shift);
        }
        for (const auto& c : cases) {
            if (c.afterInput != input) {
                continue;
            }
            SCOPED_TRACE(c.url.toStdString());
            // A click with no input before it is refused, while the same click after input is
            // opened outside. A room link is taken in both passes. ftp is refused in both.
            EXPECT_EQ(m_pane.Decide(QUrl(c.url), c.clicked, c.mainFrame), c.want);
        }
    }
    // Only the single OpenedExternally case calls the external hook, possibly after Decide has
    // returned. Settle then lets any further call arrive before the exact comparison.
    ASSERT_TRUE(WaitFor([&] { return !m_external.empty(); }));
    Settle();
    EXPECT_EQ(m_external, std::vector<QUrl>{QUrl("http://127.0.0.2:1/page")});
}

TEST_F(ServicePane, ScrollToMovesThePage) {
    Open("/tall");
    m_pane.ScrollTo(0, 300);
    // ScrollTo acts asynchronously, so scrollY is polled until it reaches 300 on the 5000-pixel
    // page.
    EXPECT_TRUE(
        WaitFor([&] { return Eval(PageOf(m_pane), "window.scrollY").toInt() == 300; }));
}

TEST(ServicePaneAddress, RoomLinksComeBackAsThePageWroteThem) {
    const struct {
        const char* url;
        const char* want;
    } cases[] = {
        {"http://1002%261/", "http://1002&1/"},
        {"http://room.example/rooms.aspx?areaid=2", "http://room.example/rooms.aspx?areaid=2"},
        {"about:blank", "about:blank"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(NavigationAddress(QUrl(c.url)), c.want);
    }
}

TEST(ServicePanePictures, BrokenPicturesOfAPageGoToThePictureCheck) {
    QStringList reports;
    // The hook is global. It is set before the pane exists and cleared at the end, so later tests
    // get no reports from here.
    SetPictureHook([&](const QString& line) { reports << line; });
    TFakeWebServer server;
    // A 5 by 5 green PNG built in memory and served as image/png, so one picture on the page loads
    // and the other gets no route.
    QImage picture(5, 5, QImage::Format_RGB32);
    picture.fill(Qt::green);
    QByteArray png;
    QBuffer buffer(&png);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    ASSERT_TRUE(picture.save(&buffer, "PNG"));
    TFakeWebServer::TRoute ok;
    ok.contentType = "image/png";
    ok.body = png.toStdString();
    server.SetRoute("/ok.png", ok);
    server.SetRoute("/pics", Page("<html><body><img id=ok src=\"/ok.png\">"
                                  "<img id=gone src=\"/gone.png\"></body></html>"));
    TServicePane pane;
    // The object name is the last part of the report line built below.
    pane.setObjectName("wbCity");
    pane.resize(300, 200);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    pane.Open(QUrl(QString::fromStdString(server.BaseUrl()) + "/pics"));
    // A report has the form "broken <url> in <object name>".
    const QString want =
        "broken " + QString::fromStdString(server.BaseUrl()) + "/gone.png in wbCity";
    EXPECT_TRUE(WaitFor([&] { return reports.contains(want); }))
        << reports.join('\n').toStdString();
    // naturalWidth 5 shows that the good picture has decoded. The report list must still hold only
    // the one line after CheckPictures, so the loaded picture is never reported and the broken one
    // is not reported again.
    ASSERT_TRUE(WaitFor([&] {
        return Eval(ViewOf(pane), "document.getElementById('ok').naturalWidth").toInt() == 5;
    }));
    pane.CheckPictures();
    // Time for a report that should not come, before the list is compared.
    QTest::qWait(300);
    EXPECT_EQ(reports, QStringList{want});
    SetPictureHook({});
}

// The program holds the engine until its first window is drawn: a pane opened before then shows
// nothing and asks for nothing, and fills in afterwards with the address it was opened with last.
TEST(ServicePaneHold, AnOpenWaitsUntilTheFirstWindowIsDrawn) {
    TFakeWebServer server;
    server.SetRoute("/first", Page("<html><body>first</body></html>"));
    server.SetRoute("/last", Page("<html><body>last</body></html>"));
    const QUrl first(QString::fromStdString(server.BaseUrl()) + "/first");
    const QUrl last(QString::fromStdString(server.BaseUrl()) + "/last");
    // From here EngineMayStart stays false until a window is drawn, and a pane created now takes
    // Opens without making a view or a request.
    HoldEngineUntilFirstWindow();
    ASSERT_FALSE(EngineMayStart());
    TServicePane pane;
    bool loaded = false;
    // loaded takes PageLoaded's flag, so a failed load does not end the wait below.
    QObject::connect(&pane, &TServicePane::PageLoaded, &pane, [&](bool ok) { loaded = ok; });
    pane.Open(first);
    pane.Open(last);
    // 100 ms of event loop, long enough for a view or a request to show up if one were started.
    QTest::qWait(100);
    EXPECT_EQ(pane.View(), nullptr);
    // Address already reports the last Open, although nothing has loaded.
    EXPECT_EQ(pane.Address(), last);
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_FALSE(EngineMayStart());

    pane.resize(300, 200);
    // Showing the pane draws the first window, which lets the engine start. Only the address
    // opened last is then loaded, with a single request.
    pane.show();
    ASSERT_TRUE(WaitFor([&] { return loaded; }));
    EXPECT_TRUE(EngineMayStart());
    EXPECT_EQ(ViewOf(pane).url(), last);
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].path, "/last");
}
