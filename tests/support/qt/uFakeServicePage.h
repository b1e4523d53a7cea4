#pragma once

#include "platform/uServicePane.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>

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
        done(m_html);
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
};
