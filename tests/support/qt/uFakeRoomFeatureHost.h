/*
 * Implements the room host interface over public fields. A test sets the inputs before the run:
 * users, login state, own and selected id, masking and the answer to questions. It reads the
 * outputs after. Each output call (notices, public lines, boxes, questions, link infos, hall
 * posts, refreshes) is appended to its own vector in call order. Both lookups honour loggedIn, so
 * clearing it hides every user from the feature under test, and the name helpers then fall back to
 * ids.
 */
#pragma once

#include "room/uRoomFeatureHost.h"
#include "room/uRoomProtocol.h"
#include "zephane/uRoomParam.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

// The room window as a feature unit sees it: users in a map, the selected user, and every
// notice, box and window message kept as text. Question boxes answer `answer`.
class TFakeRoomFeatureHost final : public IRoomFeatureHost {
public:
    // Adds (or replaces) a user of the room.
    TRoomUser& AddUser(uint32_t id, uint8_t group = 7, uint32_t rights = 0) {
        // operator[] creates the record when the id is new. Otherwise it overwrites only these
        // four entry fields and keeps the rest. The nick comes from the id, so user 42 is named
        // "u42".
        TRoomUser& user = users[id];
        user.entry.userId = id;
        user.entry.group = group;
        user.entry.rights = rights;
        user.entry.nick = "u" + std::to_string(id);
        return user;
    }

    bool LoggedIn() const override { return loggedIn; }
    uint32_t OwnId() const override { return ownId; }
    const TRoomUser* FindUser(uint32_t id) const override {
        const auto it = users.find(id);
        // Returns null while loggedIn is false, even when the user is in the map; UserRecord below
        // follows the same rule.
        return loggedIn && it != users.end() ? &it->second : nullptr;
    }
    TRoomUser* UserRecord(uint32_t id) override {
        const auto it = users.find(id);
        return loggedIn && it != users.end() ? &it->second : nullptr;
    }
    std::string UserNameLinkHtml(uint32_t id, bool withId) const override {
        // An unknown user, or any user while logged out, yields the bare id with no link. withId
        // appends the id in parentheses, so user 42 gives "<a>u42(42)</a>".
        const TRoomUser* user = FindUser(id);
        if (user == nullptr) {
            return std::to_string(id);
        }
        return "<a>" + user->entry.nick + (withId ? "(" + std::to_string(id) + ")" : "") + "</a>";
    }
    std::string UserDisplayName(uint32_t id, bool withId) const override {
        const TRoomUser* user = FindUser(id);
        // Unlike the link form, withId still applies when the user is unknown, so an unknown 42
        // gives "42(42)".
        const std::string name = user != nullptr ? user->entry.nick : std::to_string(id);
        return withId ? name + "(" + std::to_string(id) + ")" : name;
    }
    void RefreshUser(uint32_t id) override { refreshed.push_back(id); }
    bool ExperienceAccount() const override { return experience; }
    bool Masked(uint32_t id) const override { return masked.count(id) != 0; }
    uint32_t SelectedUser() const override { return selected; }
    void SetSelectedUser(uint32_t id) override { selected = id; }
    bool MenuFromUserList() const override { return fromUserList; }
    void AddNoticeLine(const std::string& html) override { notices.push_back(html); }
    void AppendPublic(const std::string& html) override { publicLines.push_back(html); }
    void ShowMessageBox(const QString& caption, const QString& text) override {
        boxes.push_back(caption.toStdString() + ": " + text.toStdString());
    }
    bool AskOkCancel(const QString& caption, const QString& text) override {
        // The question is recorded before onQuestion runs, so the hook already sees it in
        // questions. answer is read after the hook, so a hook may change the reply.
        questions.push_back(caption.toStdString() + ": " + text.toStdString());
        if (onQuestion) {
            onQuestion();
        }
        return answer;
    }
    void ShowUrlInfo(const QString& caption, const QString& text, const QString& linkCaption,
                     const QString& linkAddress) override {
        urlInfos.push_back(caption.toStdString() + ": " + text.toStdString() + " | " +
                           linkCaption.toStdString() + " " + linkAddress.toStdString());
    }
    const TRoomParam& Param() const override { return param; }
    void PostToHall(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
        // Both parameters are widened to fixed 64-bit fields. TPost's defaulted equality lets a
        // test compare whole posts against expected ones.
        posts.push_back({message, static_cast<uint64_t>(wParam), static_cast<int64_t>(lParam)});
    }

    struct TPost {
        uint32_t message = 0;
        uint64_t wParam = 0;
        int64_t lParam = 0;
        friend bool operator==(const TPost&, const TPost&) = default;
    };

    // Defaults: logged in as user 100, no selected user, menus not from the user list, a normal
    // account, and questions answered true.
    bool loggedIn = true;
    uint32_t ownId = 100;
    std::map<uint32_t, TRoomUser> users;
    uint32_t selected = 0;
    bool fromUserList = false;
    bool experience = false;
    std::set<uint32_t> masked;
    TRoomParam param;
    bool answer = true;
    std::function<void()> onQuestion; // runs while a question box is open

    std::vector<std::string> notices;
    std::vector<std::string> publicLines;
    std::vector<std::string> boxes;
    std::vector<std::string> questions;
    std::vector<std::string> urlInfos;
    std::vector<TPost> posts;
    std::vector<uint32_t> refreshed;
};
