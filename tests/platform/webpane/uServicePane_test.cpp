#include "platform/uServicePane.h"
#include "support/qt/uFakePageServer.h"

#include <QTest>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

constexpr int kWaitMs = 30000;

// The registration page: its own script fills a span; links stay on the host, leave it, or try
// another scheme; a form posts to the host; a button makes the page leave by script.
const QByteArray kPage = R"(<html><body>
<span id="UserID"></span>
<p><a id="same" href="/done">same host</a></p>
<p><a id="other" href="http://localhost:1/elsewhere">other host</a></p>
<p><a id="scheme" href="file:///etc/passwd">file</a></p>
<form id="f" method="post" action="/post"><input name="n" value="v"><input id="go" type="submit"></form>
<script>document.getElementById('UserID').textContent = 'scripted';</script>
</body></html>)";

class ServicePane : public ::testing::Test {
protected:
    void SetUp() override {
        m_server.SetPage("/reg", kPage);
        m_server.SetPage("/done", "<html><body><span id=\"pwd\">ok</span></body></html>");
        m_server.SetPage("/post", "<html><body>posted</body></html>");
        m_pane.SetOpenExternal([this](const QUrl& url) { m_external.push_back(url); });
        QObject::connect(&m_pane, &TServicePane::PageLoaded, &m_pane, [this] { ++m_loads; });
        m_pane.resize(500, 400);
        m_pane.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_pane));
    }

    void OpenReg() {
        m_pane.Open(QUrl(m_server.Url("/reg")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_loads >= 1; }, kWaitMs));
    }

    QString Html() {
        bool got = false;
        QString html;
        m_pane.ReadHtml([&](const QString& h) {
            html = h;
            got = true;
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return got; }, kWaitMs));
        return html;
    }

    QVariant Eval(const QString& js) {
        bool got = false;
        QVariant value;
        m_pane.View()->page()->runJavaScript(js, QWebEngineScript::ApplicationWorld,
                                             [&](const QVariant& v) {
                                                 value = v;
                                                 got = true;
                                             });
        EXPECT_TRUE(QTest::qWaitFor([&] { return got; }, kWaitMs));
        return value;
    }

    void Click(const QString& id) {
        const QVariantList r =
            Eval(QStringLiteral("(function(){const r = document.getElementById('%1')"
                                ".getBoundingClientRect(); return [r.x + r.width / 2, "
                                "r.y + r.height / 2];})()")
                     .arg(id))
                .toList();
        ASSERT_EQ(r.size(), 2);
        QWidget* target = m_pane.View()->focusProxy();
        ASSERT_NE(target, nullptr);
        const QPoint at(r[0].toInt(), r[1].toInt());
        QTest::mouseMove(target, at);
        QTest::mouseClick(target, Qt::LeftButton, {}, at);
    }

    // Gives the engine time to act on something that must not happen.
    void Settle() { QTest::qWait(300); }

    TFakePageServer m_server;
    TServicePane m_pane;
    std::vector<QUrl> m_external;
    int m_loads = 0;
};

} // namespace

TEST_F(ServicePane, NothingRunsBeforeTheFirstOpen) {
    EXPECT_EQ(m_pane.View(), nullptr);
    EXPECT_TRUE(m_pane.Address().isEmpty());
    EXPECT_TRUE(Html().isEmpty());
    m_pane.Open(QUrl("file:///etc/passwd"));
    m_pane.Open(QUrl("javascript:alert(1)"));
    EXPECT_EQ(m_pane.View(), nullptr);
}

TEST_F(ServicePane, ThePageRunsItsScriptsAndIsReadInOurWorld) {
    OpenReg();
    const QString html = Html();
    EXPECT_TRUE(html.contains("<span id=\"UserID\">scripted</span>")) << html.toStdString();
    EXPECT_EQ(m_pane.Address(), QUrl(m_server.Url("/reg")));
}

TEST_F(ServicePane, LinksAndFormsStayOnTheOwnHost) {
    OpenReg();
    Click("same");
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_loads >= 2; }, kWaitMs));
    EXPECT_EQ(m_pane.Address(), QUrl(m_server.Url("/done")));
    EXPECT_TRUE(Html().contains("<span id=\"pwd\">ok</span>"));

    m_pane.Open(QUrl(m_server.Url("/reg")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_loads >= 3; }, kWaitMs));
    Click("go");
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_loads >= 4; }, kWaitMs));
    EXPECT_TRUE(m_server.Requests().contains("POST /post"));
    EXPECT_TRUE(m_external.empty());
}

TEST_F(ServicePane, OtherHostsGoToTheDesktopBrowserOnlyOnAClick) {
    OpenReg();
    // The page's own script cannot take it elsewhere, nor open anything outside.
    m_pane.View()->page()->runJavaScript("location.href = 'http://localhost:1/by-script';");
    m_pane.View()->page()->runJavaScript("window.open('http://localhost:1/popup');");
    Settle();
    EXPECT_TRUE(m_external.empty());
    EXPECT_EQ(m_pane.Address(), QUrl(m_server.Url("/reg")));

    Click("other");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_external.empty(); }, kWaitMs));
    EXPECT_EQ(m_external[0], QUrl("http://localhost:1/elsewhere"));
    Click("scheme"); // never outside, never in the pane
    Settle();
    EXPECT_EQ(m_external.size(), 1u);
    EXPECT_EQ(m_pane.Address(), QUrl(m_server.Url("/reg")));
    EXPECT_EQ(m_server.Requests(), QStringList{"GET /reg"});
}

TEST_F(ServicePane, TheHostRuleComparesHostAndPort) {
    OpenReg();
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
        {QStringLiteral("ftp://127.0.0.1:%1/x").arg(port), false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        EXPECT_EQ(m_pane.IsOwnHost(QUrl(c.url)), c.own);
    }
}
