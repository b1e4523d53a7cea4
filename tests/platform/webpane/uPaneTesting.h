#pragma once

#include "platform/uWebPane.h"

#include <QElapsedTimer>
#include <QPoint>
#include <QString>
#include <QTest>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

// What the browser-pane tests share. The engine works asynchronously: a test polls the event
// loop until what it waits for has happened, within a generous bound.
inline constexpr int kPaneWaitMs = 30000;

// Short rounds: QTest::qWaitFor hands the engine's steady stream of events its whole time
// budget before it looks again, which makes every wait last seconds.
inline bool WaitFor(const std::function<bool()>& done, int ms = kPaneWaitMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) {
            return false;
        }
        QTest::qWait(10);
    }
    return true;
}

// A script of the test, run against the document in our own world; its result.
inline QVariant Eval(QWebEnginePage& page, const QString& js) {
    bool got = false;
    QVariant value;
    page.runJavaScript(js, QWebEngineScript::ApplicationWorld, [&](const QVariant& v) {
        value = v;
        got = true;
    });
    EXPECT_TRUE(WaitFor([&] { return got; }));
    return value;
}

// The engine's view inside a pane (TWebPane, TServicePane), waited for: the panes make it once
// the event loop runs or at the first Open.
template <class TPane>
QWebEngineView& ViewOf(TPane& pane) {
    EXPECT_TRUE(WaitFor([&] { return pane.View() != nullptr; }));
    auto* view = qobject_cast<QWebEngineView*>(pane.View());
    if (view == nullptr) {
        // Nothing to look into: the test fails here rather than on a null view.
        throw std::runtime_error("the pane has no engine view");
    }
    return *view;
}

template <class TPane>
QWebEnginePage& PageOf(TPane& pane) {
    return *ViewOf(pane).page();
}

inline QVariant Eval(QWebEngineView& view, const QString& js) {
    return Eval(*view.page(), js);
}

inline QVariant Eval(TWebPane& pane, const QString& js) {
    return Eval(PageOf(pane), js);
}

// The body of the pane once the writes queued so far are done.
inline QString BodyOf(TWebPane& pane) {
    bool got = false;
    QString html;
    pane.ReadBodyHtml([&](const QString& h) {
        html = h;
        got = true;
    });
    EXPECT_TRUE(WaitFor([&] { return got; }));
    return html;
}

// A click in the middle of the first element with the id, as a user makes it: real mouse input
// into the view.
inline void Click(QWebEngineView& view, const QString& id,
                  Qt::MouseButton button = Qt::LeftButton) {
    const QVariantList r =
        Eval(*view.page(), QStringLiteral("(function(){const r = document.getElementById('%1')"
                                          ".getBoundingClientRect(); return [r.x + r.width / 2, "
                                          "r.y + r.height / 2];})()")
                               .arg(id))
            .toList();
    ASSERT_EQ(r.size(), 2);
    QWidget* target = view.focusProxy();
    ASSERT_NE(target, nullptr);
    const QPoint at(r[0].toInt(), r[1].toInt());
    QTest::mouseMove(target, at);
    QTest::mouseClick(target, button, {}, at);
}

inline void Click(TWebPane& pane, const QString& id, Qt::MouseButton button = Qt::LeftButton) {
    Click(ViewOf(pane), id, button);
}
