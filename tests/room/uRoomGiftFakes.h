/*
 * Recording fakes for the gift, seal and exchange features: TFakeGiftLink writes each request it
 * gets as one line of text in `requests` and answers gift and seal calls with the refusal text the
 * test has set, and TFakeGiftHost writes each window call as a line in `privateHtml`, `top` or
 * `calls`. A test drives a feature and then compares these lines. A gift passed through GiftQueue
 * reaches `requests` only once the test runs `ui`'s pending work.
 */
#pragma once

#include "room/uRoomGiftLink.h"
#include "room/uRoomProtocol.h"
#include "support/qt/uFakeRoomFeatureHost.h"
#include "support/uManualExecutor.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

// Stand-ins for what the gift, seal and exchange features are given besides the feature host
// (TFakeRoomFeatureHost), each keeping what it was asked.

// The connection's slice: every request as a line of text. GiftQueue hands the gift to `ui` as
// the connection does (from any thread). The users are the feature host's
// (TFakeRoomFeatureHost).
class TFakeGiftLink final : public IRoomGiftLink {
public:
    bool PrivacyMode() const override { return privacy; }
    // The line reads "gift user giftId count kind", with " greeting" appended only when it is
    // non-empty; kind is written as a number.
    std::string GiveGift(uint32_t user, int32_t giftId, int32_t count, std::string_view greeting,
                         uint8_t kind) override {
        requests.push_back("gift " + std::to_string(user) + " " + std::to_string(giftId) + " " +
                           std::to_string(count) + " " + std::to_string(kind) +
                           (greeting.empty() ? "" : " " + std::string(greeting)));
        // Empty by default, the refusal text the test set otherwise.
        return giftRefusal;
    }
    // The returned callable posts the gift to `ui` and gives back what the executor returns; the
    // posted task records the request and passes the refusal text to `done` when one is given. It
    // captures `this`, so the fake must outlive the tasks still queued.
    TVChatClient::TGiftQueue GiftQueue() const override {
        return [this](uint32_t user, int32_t giftId, int32_t count, std::string greeting,
                      uint8_t kind, std::function<void(const std::string&)> done) {
            return ui.Executor()([this, user, giftId, count, greeting, kind, done] {
                // GiftQueue is const, so the task casts the const away to record the request.
                auto* self = const_cast<TFakeGiftLink*>(this);
                const std::string text = self->GiveGift(user, giftId, count, greeting, kind);
                if (done) {
                    done(text);
                }
            });
        };
    }
    std::string GiveSeal(uint32_t user, int32_t sealId, uint8_t value) override {
        requests.push_back("seal " + std::to_string(user) + " " + std::to_string(sealId) + " " +
                           std::to_string(value));
        return sealRefusal;
    }
    // Seals and their cancels both answer with `sealRefusal`.
    std::string CancelSeal(uint32_t user, int32_t sealId, uint8_t value) override {
        requests.push_back("cancel " + std::to_string(user) + " " + std::to_string(sealId) + " " +
                           std::to_string(value));
        return sealRefusal;
    }
    // Records "nogift id 1" or "nogift id 0" and always reports success.
    bool SetNoGiftMsg(uint32_t id, bool on) override {
        requests.push_back("nogift " + std::to_string(id) + " " + (on ? "1" : "0"));
        return true;
    }
    bool RequestGiftBox() override {
        requests.push_back("giftbox");
        return true;
    }
    bool ExchangeGifts() override {
        requests.push_back("exchange gifts");
        return true;
    }

    bool privacy = false;
    std::string giftRefusal;
    std::string sealRefusal;
    std::vector<std::string> requests;
    // Mutable so the const GiftQueue can post to it.
    mutable TManualExecutor ui;
};

// The window's side: every call as a line of text.
class TFakeGiftHost final : public IRoomGiftHost {
public:
    void AppendPrivateHtml(const std::string& html) override { privateHtml.push_back(html); }
    void SetTopBackground(const std::string& fileUrl) override {
        top.push_back("background " + fileUrl);
    }
    void ClearTopBody() override { top.push_back("clear"); }
    void WriteTop(const std::string& html) override { top.push_back("write " + html); }
    // An absent value is written as "-": coins 5000 with no points gives "money 5000 -".
    void ShowMoney(std::optional<int64_t> coins, std::optional<int64_t> points) override {
        calls.push_back("money " + (coins ? std::to_string(*coins) : std::string("-")) + " " +
                        (points ? std::to_string(*points) : std::string("-")));
    }
    void ReportMoney() override { calls.push_back("report"); }
    void OpenHorsePage() override { calls.push_back("horse"); }
    // Only the file name is recorded, not its folder.
    void PlaySound(const std::filesystem::path& file) override {
        calls.push_back("sound " + file.filename().string());
    }
    bool SoundsOff() const override { return soundsOff; }
    void ResetGiftCount() override { calls.push_back("reset count"); }
    // A fixed colour, so lines built with it can be compared exactly.
    uint32_t LinkColor() const override { return 0xAC4414; }
    const TSealTable& Seals() const override { return seals; }
    void EnsureGiftBox() override { calls.push_back("gift box"); }
    void ShowGiftBoxStatus(const QString& text) override {
        calls.push_back("status " + text.toStdString());
    }
    // One line for the whole call, each row as name=count: "rows a=1 b=2".
    void FillGiftBox(const std::vector<std::pair<QString, QString>>& rows) override {
        std::string line = "rows";
        for (const auto& [name, count] : rows) {
            line += " " + name.toStdString() + "=" + count.toStdString();
        }
        calls.push_back(line);
    }

    std::vector<std::string> privateHtml;
    std::vector<std::string> top;
    std::vector<std::string> calls;
    bool soundsOff = false;
    TSealTable seals;
};
