#pragma once

#include "platform/uServicePane.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <vector>

// A service pane without a browser: it records what was opened and hands out the HTML a test
// gives it as the page shown.
class TFakeServicePage final : public IServicePage {
public:
    void Open(const QUrl& url) override {
        m_opened.append(url);
        m_address = url;
    }
    QUrl Address() const override { return m_address; }
    void ReadHtml(std::function<void(const QString& html)> done) override {
        ++m_reads;
        if (m_holding) {
            m_held.push_back(std::move(done));
        } else {
            done(m_html);
        }
    }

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
    const QList<QUrl>& Opened() const { return m_opened; }
    int Reads() const { return m_reads; }

private:
    QList<QUrl> m_opened;
    QUrl m_address;
    QString m_html;
    int m_reads = 0;
    bool m_holding = false;
    std::vector<std::function<void(const QString&)>> m_held;
};
