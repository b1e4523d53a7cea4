#pragma once

#include "platform/uMessageBox.h"

#include <string>
#include <vector>

// Message boxes answer OK at once and are kept as "caption: text", in order, while this lives.
class TRecordedBoxes {
public:
    explicit TRecordedBoxes(std::vector<std::string>& into) {
        SetMessageBoxHook([&into](const TMessageBoxRequest& r) {
            into.push_back(r.caption.toStdString() + ": " + r.text.toStdString());
            return TMsgResult::Ok;
        });
    }
    ~TRecordedBoxes() { SetMessageBoxHook(nullptr); }
    TRecordedBoxes(const TRecordedBoxes&) = delete;
    TRecordedBoxes& operator=(const TRecordedBoxes&) = delete;
};
