#pragma once

#include "im/uClientRig.h"
#include "platform/uMessageBox.h"
#include "platform/uWebPane.h"
#include "platform/webpane/uPaneTesting.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

// Helpers of the window tests: message boxes answered and recorded, files written; the web
// engine's work is waited for with the pane tests' helpers.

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

inline void WriteBytes(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}
