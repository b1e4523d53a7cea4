#pragma once

#include "im/uClientRig.h"
#include "platform/uMessageBox.h"
#include "platform/uWebPane.h"

#include <QElapsedTimer>
#include <QTest>
#include <QWebEngineScript>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

// Helpers of the window tests: message boxes answered and recorded, the web engine's work waited
// for, files written.

// Records every message box ("caption|text") while it lives and answers it with OK.
class TMessageBoxRecorder {
public:
    TMessageBoxRecorder() {
        SetMessageBoxHook([this](const TMessageBoxRequest& r) {
            boxes.push_back((r.caption + u'|' + r.text).toStdString());
            return TMsgResult::Ok;
        });
    }
    ~TMessageBoxRecorder() { SetMessageBoxHook({}); }
    TMessageBoxRecorder(const TMessageBoxRecorder&) = delete;
    TMessageBoxRecorder& operator=(const TMessageBoxRecorder&) = delete;

    std::vector<std::string> boxes;
};

// Engine work is asynchronous: polls the event loop until it is done (bounded).
inline bool WaitFor(const std::function<bool()>& done, int ms = 30000) {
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

// A script's value in the pane's document.
inline QVariant Eval(TWebPane& pane, const QString& js) {
    bool got = false;
    QVariant value;
    pane.page()->runJavaScript(js, QWebEngineScript::ApplicationWorld, [&](const QVariant& v) {
        value = v;
        got = true;
    });
    EXPECT_TRUE(WaitFor([&] { return got; }));
    return value;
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

inline void WriteBytes(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}
