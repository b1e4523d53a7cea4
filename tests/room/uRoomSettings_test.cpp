/*
 * Tests the room settings feature, from its plain conversions up to its dialog. LoadRoomInfo and
 * SaveRoomInfo move a TRoomInfo to and from the editable TRoomSettingsView: whole seconds against
 * milliseconds, a frame-rate list position, switch bits and black-list text. CheckRoomSettings
 * decides the OK refusals and ParseDistricts reads the district XML. TManagerLists is driven
 * through a prompt callback and a box callback that the fixture records, and TRoomSettings runs
 * against a fake host, link and dialogs whose recorded calls and sent strings are compared. The
 * last test opens the real TRoomSettingForm with the message-box hook recording every box.
 */
#include "platform/uMessageBox.h"
#include "room/uRoomSettingForm.h"
#include "room/uRoomSettings.h"
#include "support/qt/uRoomDialogFakes.h"
#include "support/uHex.h"
#include "zephane/uBranding.h"

#include <gtest/gtest.h>

namespace {

// Right n is bit 8 (n / 8) + 7 - n % 8 of the 32-bit set.
constexpr uint32_t kRight11 = 0x1000;
// By that rule right 11 is bit 8 + 7 - 3 = 12, which is 0x1000, and right 12 is bit 8 + 7 - 4 =
// 11, which is 0x0800.
constexpr uint32_t kRight12 = 0x0800;

TEST(RoomSettingsView, TimesShowWholeSecondsAndSaveBackTimesAThousand) {
    TRoomInfo info;
    info.kickBarMs = 90000;
    info.grabIntervalMs = 1999;
    info.frameRate = 0;
    // LoadRoomInfo takes info by reference and may correct it, so the frame-rate check below reads
    // the corrected value from info itself.
    TRoomSettingsView v = LoadRoomInfo(info, {});
    EXPECT_EQ(v.times[0], QStringLiteral("90"));
    // 1999 ms shows as 1, so the seconds are cut down, not rounded.
    EXPECT_EQ(v.times[1], QStringLiteral("1"));
    // A frame rate of 0 shows "1" and the copy holds 1.
    EXPECT_EQ(v.frameRate, 0);
    EXPECT_EQ(info.frameRate, 1);
    // The third time is typed as 2.9 seconds and saves as 2000 ms, with the fraction dropped.
    v.times[2] = QStringLiteral("2.9");
    SaveRoomInfo(v, {}, info);
    EXPECT_EQ(info.kickBarMs, 90000u);
    // The second time went out as 1 and comes back as 1000, so a load and a save with no edits
    // still lose the 999 ms.
    EXPECT_EQ(info.grabIntervalMs, 1000u);
    EXPECT_EQ(info.giftIntervalMs, 2000u);
    EXPECT_EQ(info.frameRate, 1);
}

TEST(RoomSettingsView, FrameRateAboveTheListChoosesTheLast) {
    TRoomInfo info;
    info.frameRate = 40;
    // 40 is above every rate on the list, so the view takes the last position, 14.
    EXPECT_EQ(LoadRoomInfo(info, {}).frameRate, 14);
}

TEST(RoomSettingsView, BlackList) {
    // Runs of digits are read in order and any other character separates them, so "12, 34;56a"
    // gives three ids. Slots left over stay 0, and a seventh number is not taken.
    const struct {
        const char* text;
        std::array<uint32_t, 6> ids;
    } cases[] = {
        {"12, 34;56a", {12, 34, 56, 0, 0, 0}},
        {"", {}},
        {"1,2,3,4,5,6,7", {1, 2, 3, 4, 5, 6}},
        // A run that does not fit 64 bits stops the taking.
        {"5,99999999999999999999,6", {5, 0, 0, 0, 0, 0}},
        // The low 32 bits of a larger number.
        {"4294967297", {1, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // 4294967297 is 2^32 + 1, and its low 32 bits are 1.
        EXPECT_EQ(ParseBlackList(QString::fromUtf8(c.text)), c.ids);
    }
    // Zero slots are skipped, and every id written is followed by a comma, the last one included.
    EXPECT_EQ(BlackListText({12, 0, 34, 0, 0, 0}), QStringLiteral("12,34,"));
}

TEST(RoomSettingsView, SwitchesAndAdvancedBitsRoundTrip) {
    TRoomInfo info;
    // Bits count from the high bit: no public chat (0), no cheers (2); VIP room (9).
    info.switches = {0xA0, 0x40};
    info.advSwitches = 0x40; // privacy (1)
    info.publicMicCount = 2;
    info.name = "房间";
    // 0xA0 sets the first and third bits of the first byte. 0x40 in the next byte sets its second
    // bit, which is bit 8 + 1 = 9.
    TRoomSettingsView v = LoadRoomInfo(info, {});
    EXPECT_TRUE(v.noPublicChat);
    EXPECT_TRUE(v.noFlower);
    EXPECT_FALSE(v.noPrivateChat);
    EXPECT_TRUE(v.vipRoom);
    EXPECT_FALSE(v.noSpeaker);
    EXPECT_TRUE(v.privacyMode);
    // The copy has its bit fields cleared so that only SaveRoomInfo can rebuild them. Equality
    // with info then shows that load and save use the same bit positions.
    TRoomInfo back = info;
    back.switches = {};
    back.advSwitches = 0;
    SaveRoomInfo(v, {}, back);
    EXPECT_EQ(back, info);
}

TEST(RoomSettingsView, OkChecks) {
    // ok is the smallest view that passes, with a name and a non-zero channel count. Each case
    // copies it and changes one field.
    TRoomSettingsView ok;
    ok.name = QStringLiteral("好房间");
    ok.channelCount = 2;
    const struct {
        const char* what;
        std::function<void(TRoomSettingsView&)> change;
        std::optional<QString> refusal;
    } cases[] = {
        {"valid", [](TRoomSettingsView&) {}, std::nullopt},
        {"no mics", [](TRoomSettingsView& v) { v.channelCount = 0; },
         QStringLiteral("不能设置房间视频数为0")},
        {"memo quote", [](TRoomSettingsView& v) { v.memo = QStringLiteral("a'b"); },
         QStringLiteral("您的房间说明中含有非法字符，无法设置说明.")},
        {"memo line break", [](TRoomSettingsView& v) { v.memo = QStringLiteral("a\nb"); },
         QStringLiteral("您的房间说明中含有非法字符，无法设置说明.")},
        {"empty name", [](TRoomSettingsView& v) { v.name.clear(); },
         QStringLiteral("请输入改房间的名称.")},
        {"bar", [](TRoomSettingsView& v) { v.name = QStringLiteral("a|b"); },
         QString::fromUtf8("房间名不能含有字符\"|\"")},
        {"name quote", [](TRoomSettingsView& v) { v.name = QStringLiteral("a'b"); },
         QStringLiteral("您的房间说明中含有非法字符, 无法设置房间名称.")},
        {"name tag", [](TRoomSettingsView& v) { v.name = QStringLiteral("<b>"); },
         QStringLiteral("您的房间说明中含有非法字符, 无法设置房间名称.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TRoomSettingsView v = ok;
        c.change(v);
        // std::nullopt means the settings are accepted; otherwise the exact refusal text is
        // compared. Several checks share one text, such as the quote and the line break in the
        // memo.
        EXPECT_EQ(CheckRoomSettings(v), c.refusal);
    }
}

TEST(RoomSettingsView, Districts) {
    // "交友" in GBK is BD BB D3 D1: "vbvT0Q==".
    const QByteArray xml = "<root><a><d an=\"vbvT0Q==\" ai=\"3\"/><d an=\"\" ai=\"4\"/>"
                           "<d ai=\"5\"/><d an=\"vbvT0Q==\" ai=\"7\"/></a></root>";
    const TDistrictList list = ParseDistricts(xml);
    // Entries with an empty or missing name are skipped without ending the reading, which leaves
    // only ids 3 and 7.
    ASSERT_EQ(list.items.size(), 2u);
    EXPECT_EQ(list.items[0], (TDistrict{QStringLiteral("交友"), 3}));
    EXPECT_EQ(list.items[1].id, 7);
    EXPECT_TRUE(list.complete);
    EXPECT_EQ(DistrictPosition(list.items, 7), 1);
    EXPECT_EQ(DistrictPosition(list.items, 9), 1); // none: the last
    // An empty list has no last position to fall back to, so the result is -1.
    EXPECT_EQ(DistrictPosition({}, 9), -1);
    // An item whose id cannot be read stops the reading.
    const TDistrictList broken =
        ParseDistricts("<r><a><d an=\"vbvT0Q==\" ai=\"1\"/><d an=\"vbvT0Q==\" ai=\"\"/>"
                       "<d an=\"vbvT0Q==\" ai=\"2\"/></a></r>");
    // The first district is kept and the third is never read; complete records that the reading
    // stopped early.
    EXPECT_EQ(broken.items.size(), 1u);
    EXPECT_FALSE(broken.complete);
}

// The prompt callback counts its calls, expects the proposed input "1", replaces it with answer
// and returns button. The box callback records "caption: text", ending in " !" for error boxes.
class ManagerListsTest : public ::testing::Test {
protected:
    TFakeDialogLink link;
    std::vector<std::string> boxes;
    int prompts = 0;
    int button = 1;
    QString answer = QStringLiteral("77");
    TManagerLists lists{link,
                        [this](const QString&, const QString&, QString& input) {
                            ++prompts;
                            EXPECT_EQ(input, QStringLiteral("1"));
                            input = answer;
                            return button;
                        },
                        [this](const TListBox& box) {
                            boxes.push_back(box.caption.toStdString() + ": " +
                                            box.text.toStdString() + (box.error ? " !" : ""));
                        }};

    // Fill gives the list n entries with ids counting up from 100, the way a list answer would.
    void Fill(uint8_t list, size_t n) {
        std::vector<std::pair<uint32_t, QString>> entries;
        for (size_t i = 0; i < n; ++i) {
            entries.emplace_back(static_cast<uint32_t>(100 + i), QStringLiteral("n"));
        }
        lists.Filled(list, entries);
    }
};

TEST_F(ManagerListsTest, AddNeedsTheLoadedListAndKeepsTheLimits) {
    // The first Add comes before any list is loaded, the second finds 100 managers and the third
    // finds 5 vice owners. Each ends in a box before any prompt.
    lists.Add(kManagerList);
    Fill(kManagerList, 100);
    lists.Add(kManagerList);
    Fill(kViceOwnerList, 5);
    lists.Add(kViceOwnerList);
    EXPECT_EQ(prompts, 0);
    EXPECT_EQ(boxes, (std::vector<std::string>{"提示信息: 请先读取管理员名单。",
                                               "提示信息: 最多只允许添加100名管理员。",
                                               "提示信息: 最多只允许添加5名副室主。"}));
    // The vice-owner limit does not depend on the manager list.
    Fill(kManagerList, 3);
    Fill(kViceOwnerList, 5);
    lists.Add(kViceOwnerList);
    EXPECT_EQ(prompts, 0);
}

TEST_F(ManagerListsTest, AddChecksTheInput) {
    Fill(kManagerList, 1); // 100(n)
    const struct {
        int button;
        const char* input;
        const char* box;
        const char* sent;
    } cases[] = {
        {1, "77", nullptr, "add 77 1"},
        {2, "77", nullptr, nullptr},
        {0, "", "输入错误: 请输入正确的用户号码（为半角数字）。 !", nullptr},
        {1, "-3", "输入错误: 请输入正确的用户号码（为半角数字）。 !", nullptr},
        {1, "abc", "输入错误: 请输入正确的用户号码（为半角数字）。 !", nullptr},
        {1, "100", "输入错误: 此用户已经是房间管理员。 !", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        boxes.clear();
        link.sent.clear();
        button = c.button;
        answer = QString::fromUtf8(c.input);
        lists.Add(kManagerList);
        // Only the first box and the first sent command are compared, with an empty string
        // standing for none. Button 2 ends with neither, while with button 0 the empty input is
        // still checked.
        EXPECT_EQ(boxes.empty() ? "" : boxes[0], c.box ? c.box : "");
        EXPECT_EQ(link.sent.empty() ? "" : link.sent[0], c.sent ? c.sent : "");
    }
}

TEST_F(ManagerListsTest, DeleteTakesTheNumberBeforeTheBracket) {
    lists.Delete(kManagerList, 0);
    EXPECT_EQ(boxes, (std::vector<std::string>{"提示信息: 请先读取管理员名单。"}));
    // Entries shows each member as id(nick), and Delete reads the number before the bracket to get
    // the id it sends.
    lists.Filled(kManagerList, {{123, QStringLiteral("某人")}});
    EXPECT_EQ(lists.Entries(kManagerList), QStringList{QStringLiteral("123(某人)")});
    lists.Delete(kManagerList, 0);
    // Index -1 sends nothing. Clear sends id 0 for the whole vice-owner list even though that list
    // was never loaded.
    lists.Delete(kManagerList, -1);
    lists.Clear(kViceOwnerList);
    EXPECT_EQ(link.sent, (std::vector<std::string>{"remove 123 1", "remove 0 2"}));
    lists.Removed(kManagerList, 123);
    // The entry goes only when the Removed answer names its id.
    EXPECT_TRUE(lists.Entries(kManagerList).isEmpty());
}

TEST_F(ManagerListsTest, AnswersFillTheLists) {
    lists.Added(kViceOwnerList, 9);
    // An id already present is not added twice, and an entry without a nick shows the bare id.
    lists.Added(kViceOwnerList, 9);
    lists.Added(kViceOwnerList, 8);
    EXPECT_EQ(lists.Entries(kViceOwnerList), (QStringList{"9", "8"}));
    lists.Removed(kViceOwnerList, 0);
    EXPECT_TRUE(lists.Entries(kViceOwnerList).isEmpty());
    // Removing id 0 empties the list, and Added answers alone do not mark a list loaded.
    EXPECT_FALSE(lists.Loaded(kViceOwnerList));
}

class RoomSettingsFeature : public ::testing::Test {
protected:
    TFakeDialogHost host;
    TFakeDialogLink link;
    TFakeDialogs dialogs;
    // The prompt always answers 2, which ends an Add without sending anything.
    TRoomSettings settings{host, link, dialogs,
                           [](const QString&, const QString&, QString&) { return 2; }};
};

TEST_F(RoomSettingsFeature, OpensOnACopyWithTheRightsAndSendsOnOk) {
    host.AddUser(host.ownId, "own");
    settings.acSetRoomInfoExecute();
    // The user has no rights yet, so the dialog is not opened.
    EXPECT_TRUE(dialogs.calls.empty()); // neither right 11 nor 12

    host.users[host.ownId].entry.rights = kRight11;
    host.roomInfo.name = "旧";
    dialogs.settingsOk = true;
    dialogs.editSettings = [](TRoomSettingsSession& s) { s.info.name = "新"; };
    settings.acSetRoomInfoExecute();
    EXPECT_EQ(dialogs.calls.back(), "settings advanced=0");
    // The dialog edits a session copy: the link gets the edited name, while the host's room info
    // keeps the old one.
    EXPECT_EQ(link.lastInfo.name, "新");
    EXPECT_EQ(host.roomInfo.name, "旧");

    host.users[host.ownId].entry.rights = kRight12;
    dialogs.settingsOk = false;
    link.sent.clear();
    settings.acSetRoomInfoExecute();
    // Right 12 opens the advanced form. A dialog that is not confirmed sends nothing.
    EXPECT_EQ(dialogs.calls.back(), "settings advanced=1");
    EXPECT_TRUE(link.sent.empty()); // cancelled
}

TEST_F(RoomSettingsFeature, TheRoomPicturePageIsTheRoomsOwn) {
    const std::string oldUrl = RoomPicUploadUrl;
    // RoomPicUploadUrl is a global, so its old value is kept and put back at the end.
    RoomPicUploadUrl = "http://room.test/UpdateRoomPic.aspx";
    host.AddUser(host.ownId, "own").entry.rights = kRight11;
    host.param.UserID = 5000;
    host.param.PasswordMD5 = "0123ABCD";
    host.param.RoomID = 1000;
    QString address;
    dialogs.editSettings = [&address](TRoomSettingsSession& s) { address = s.uploadPageAddress; };
    settings.acSetRoomInfoExecute();
    // The upload page gets the user id, PasswordMD5 and the room id as query fields.
    EXPECT_EQ(address, QStringLiteral(
                           "http://room.test/UpdateRoomPic.aspx?id=5000&pw=0123ABCD&roomid=1000"));
    RoomPicUploadUrl = oldUrl;
}

TEST_F(RoomSettingsFeature, ListAnswersFromTheWire) {
    // 1070: list 1, two entries of 46 bytes (id, a byte not read, s[40] nick "ab" / "");
    std::vector<uint8_t> managers = Hex("2e 04 00 00 00 00 00 00 01 02");
    const std::vector<uint8_t> first = Hex("7b 00 00 00 ff 02 61 62");
    managers.insert(managers.end(), first.begin(), first.end());
    // The head is 10 bytes: the answer number, six zero bytes, the list and the count. Each entry
    // is padded with zeros to 46 bytes, so the packet grows to 10 + 46 and then to 10 + 92.
    managers.resize(10 + 46, 0);
    const std::vector<uint8_t> second = Hex("c8 01 00 00 00 00");
    managers.insert(managers.end(), second.begin(), second.end());
    managers.resize(10 + 92, 0);
    settings.OnManagers(managers);
    // 7b 00 00 00 and c8 01 00 00 read little-endian as 123 and 456, and the second entry has an
    // empty nick.
    EXPECT_EQ(settings.Lists().Entries(kManagerList), (QStringList{"123(ab)", "456()"}));
    EXPECT_TRUE(settings.Lists().Loaded(kManagerList));
    // A length that does not match its count is dropped.
    managers.push_back(0);
    settings.OnManagers(managers);
    // 1066 list 2 user 9; 1068 list 1 user 123.
    settings.OnManagerAdded(Hex("2a 04 00 00 00 00 00 00 02 09 00 00 00"));
    settings.OnManagerRemoved(Hex("2c 04 00 00 00 00 00 00 01 7b 00 00 00"));
    EXPECT_EQ(settings.Lists().Entries(kViceOwnerList), QStringList{"9"});
    // Only 456 is left. The packet one byte too long changed nothing, and the removal of 123 took
    // effect.
    EXPECT_EQ(settings.Lists().Entries(kManagerList), QStringList{"456()"});
    EXPECT_FALSE(dialogs.calls.empty()); // the dialog was told each time
}

} // namespace

namespace {

TEST(RoomSettingForm, OkRefusesWithABoxAndSavesTheCopy) {
    std::vector<std::string> boxes;
    // The hook records every box as "caption: text" and answers Ok, so no real box appears; the
    // hook is removed at the end.
    SetMessageBoxHook([&boxes](const TMessageBoxRequest& r) {
        boxes.push_back(r.caption.toStdString() + ": " + r.text.toStdString());
        return TMsgResult::Ok;
    });
    TFakeDialogLink link;
    TManagerLists lists(
        link, [](const QString&, const QString&, QString&) { return 2; }, [](const TListBox&) {});
    TRoomSettingsSession session;
    session.info.name = "房间";
    session.info.kickBarMs = 1999;
    session.info.publicMicCount = 0;
    session.lists = &lists;
    TRoomSettingForm form(nullptr);
    form.Open(session);
    form.btnOKClick();
    EXPECT_EQ(boxes, std::vector<std::string>{"提示信息: 不能设置房间视频数为0"});
    // A refused OK leaves the dialog open, so result stays 0.
    EXPECT_EQ(form.result(), 0);
    TRoomSettingsView v = form.View();
    // The view is read back, changed and set again, as if the user had edited the widgets.
    v.channelCount = 3;
    v.privacyMode = true;
    form.SetView(v);
    form.cbPrivacyModeClick(); // "禁止公聊消息" follows "隐私保护"
    form.btnOKClick();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(session.info.publicMicCount, 3);
    EXPECT_EQ(session.info.kickBarMs, 1000u);
    // Saving wrote the view into the session's info: 3 mics, 1999 ms cut down to 1000, and the top
    // bit of the first switch byte set for no public chat.
    EXPECT_EQ(session.info.switches[0] & 0x80, 0x80);
    SetMessageBoxHook(nullptr);
}

} // namespace
