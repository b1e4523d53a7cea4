#pragma once

#include "platform/uServicePane.h"

#include <QList>
#include <QPoint>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <vector>

// A service pane without a browser: it records what was opened (OpenBlank as "about:blank") and
// scrolled, hands out the HTML a test gives it as the page shown, and passes addresses to the
// owner's before-navigate handler when a test navigates.
class TFakeServicePage final : public QWidget, public IServicePage {
public:
    explicit TFakeServicePage(QWidget* parent = nullptr)
        : QWidget(parent) {}

    QWidget* Widget() override { return this; }
    void Open(const QUrl& url) override {
        m_opened.append(url);
        m_address = url;
    }
    void OpenBlank() override { Open(QUrl(QStringLiteral("about:blank"))); }
    QUrl Address() const override { return m_address; }
    void ReadHtml(std::function<void(const QString& html)> done) override {
        ++m_reads;
        if (m_holding) {
            m_held.push_back(std::move(done));
        } else {
            done(m_html);
        }
    }
    void ScrollTo(int x, int y) override { m_scrolls.append(QPoint(x, y)); }
    void SetOnBeforeNavigate(TBeforeNavigate handler) override {
        m_onBeforeNavigate = std::move(handler);
    }
    void SetOpenExternal(TOpenExternal) override {}

    // Held: reads are answered only by AnswerHeld, as a slow or stuck page would.
    void SetHolding(bool on) { m_holding = on; }
    void AnswerHeld() {
        std::vector<std::function<void(const QString&)>> held;
        held.swap(m_held);
        for (auto& done : held) {
            done(m_html);
        }
    }

    // The page as if the user had moved on to it.
    void Show(const QUrl& address, const QString& html) {
        m_address = address;
        m_html = html;
    }
    // The page asks for the address: true when the owner's handler takes it.
    bool Navigate(const QString& address) {
        return m_onBeforeNavigate && m_onBeforeNavigate(address);
    }
    const QList<QUrl>& Opened() const { return m_opened; }
    void ClearOpened() { m_opened.clear(); }
    const QList<QPoint>& Scrolls() const { return m_scrolls; }
    int Reads() const { return m_reads; }

private:
    QList<QUrl> m_opened;
    QList<QPoint> m_scrolls;
    QUrl m_address;
    QString m_html;
    int m_reads = 0;
    bool m_holding = false;
    std::vector<std::function<void(const QString&)>> m_held;
    TBeforeNavigate m_onBeforeNavigate;
};
