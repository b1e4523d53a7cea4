/*
 * Tests for the find-friend dialog, run against a logged-in client whose sent datagrams are
 * captured. The fixture writes a four-row city list, then builds and shows the form. It then drops
 * everything sent so far, so the tests count only their own requests. Each test calls the form's
 * action methods directly and hands it answers through its result handlers, as the connection
 * would. It then checks the commands sent, the result list, labels, message boxes and which
 * buttons are enabled.
 */
#include "common/uSettingFiles.h"
#include "im/uAddFriendForm.h"
#include "im/uSearchForm.h"
#include "im/windows/uWindowRig.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTreeWidget>

#include <gtest/gtest.h>

// The find-friend dialog on a connection of fakes; answers are handed to it as the connection
// would.

namespace {

class SearchFormTest : public ::testing::Test, public TClientRig {
protected:
    SearchFormTest() {
        LoginOnline();
        // The fourth row repeats the first. This lets the advanced search test check that a
        // province appears once in its box while the city box keeps the repeated city.
        const auto cities = home.Path() / "IM" / "CityList.oskel";
        EXPECT_TRUE(WriteTextLines(cities, {"1|0571|杭州|浙江", "2|0574|宁波|浙江",
                                            "3|025|南京|江苏", "4|0571|杭州|浙江"}));
        form = new TfrmSearch(nullptr, client.get());
        form->SetCityListFile(cities);
        form->show();
        udp.TakeSent();
    }
    // The QPointer reads null once the form has been destroyed elsewhere, and deleting null does
    // nothing.
    ~SearchFormTest() override { delete form.data(); }

    // Looks a child up by object name. A missing name gives null, which the helpers below
    // dereference without a check.
    template <class T> T* Find(const char* name) { return form->findChild<T*>(name); }
    bool Enabled(const char* button) { return Find<QPushButton>(button)->isEnabled(); }
    QStringList Lines() {
        QStringList out;
        auto* list = Find<QTreeWidget>("lvResult");
        // Only the first column of each top-level row is read: the user number, in the form
        // Numbers produces for comparison.
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            out << list->topLevelItem(i)->text(0);
        }
        return out;
    }
    // A page of `users` entries from `first` on, the rest empty.
    static TIMUserPage Page(uint32_t first, int users, uint8_t validate = 0) {
        TIMUserPage page;
        for (int i = 0; i < users; ++i) {
            TIMUserEntry& e = page.entries[static_cast<size_t>(i)];
            // Numbers run on from first. Page(5012, 12) fills users 5012 to 5023, the same strings
            // Numbers(5012, 12) gives.
            e.userId = first + static_cast<uint32_t>(i);
            e.nickName = "用户" + std::to_string(e.userId);
            e.sex = "男";
            e.city = "杭州";
            e.validateType = validate;
        }
        return page;
    }
    static QStringList Numbers(uint32_t first, int count) {
        QStringList out;
        for (int i = 0; i < count; ++i) {
            out << QString::number(first + static_cast<uint32_t>(i));
        }
        return out;
    }

    // Catches the form's message boxes as "caption|text" strings, which the tests compare and
    // clear.
    TMessageBoxRecorder boxes;
    QPointer<TfrmSearch> form;
};

} // namespace

TEST_F(SearchFormTest, OnlineUsersPageByPage) {
    form->acSearch();
    // Sent gives only what went out since its previous call, so each step of this test expects
    // exactly one request.
    EXPECT_EQ(Sent(IM_CMD_GET_ONLINE_USERS).size(), 1u);
    EXPECT_EQ(Find<QLabel>("lblSearchState")->text(), QStringLiteral("正在查找......"));
    EXPECT_EQ(Find<QPushButton>("btnSearch")->text(), QStringLiteral("继续查找"));
    // Three full pages of twelve: 5000 to 5011, 5012 to 5023 and 5024 to 5035.
    for (uint32_t first : {5000u, 5012u, 5024u}) {
        form->OnOnlineUsersResult(Page(first, 12));
        if (first != 5024) {
            form->acNextPage(); // the collected ones end here: the server's next page
            EXPECT_EQ(Sent(IM_CMD_GET_ONLINE_USERS).size(), 1u);
        }
    }
    EXPECT_EQ(Find<QLabel>("lblSearchState")->text(), QStringLiteral("以下是为您找到的用户："));
    EXPECT_EQ(form->Entries().size(), 36u);
    // After the third page the view starts at entry 24, the last twelve of the 36 collected.
    EXPECT_EQ(form->PageStart(), 24);
    EXPECT_EQ(Lines(), Numbers(5024, 12));
    form->acPriorPage();
    EXPECT_EQ(form->PageStart(), 12);
    // Going back one page lists from the page start to the end of what was collected: 5012 to
    // 5035, twenty-four rows.
    EXPECT_EQ(Lines(), Numbers(5012, 24));
    form->acPriorPage();
    EXPECT_EQ(form->PageStart(), 0);
    EXPECT_FALSE(Enabled("btnPriorPage"));
    form->acNextPage();
    form->acNextPage();
    EXPECT_EQ(form->PageStart(), 24);
    EXPECT_TRUE(Enabled("btnNextPage")); // the server may have more
    // Steps within collected entries send nothing. Only this step past the last collected page
    // asks the server again.
    form->acNextPage();
    EXPECT_EQ(Sent(IM_CMD_GET_ONLINE_USERS).size(), 1u);
    // acAll lists every collected entry at once, 5000 to 5035.
    form->acAll();
    EXPECT_EQ(Lines(), Numbers(5000, 36));
}

TEST_F(SearchFormTest, AShortPageEndsThePaging) {
    form->acSearch();
    TIMUserPage page = Page(6000, 12);
    // Zeroing seven numbers leaves users at indexes 0, 2, 4, 6 and 8. Entries with user number 0
    // are not listed, and with fewer than twelve real users the test expects no next page.
    for (size_t i : {1u, 3u, 5u, 7u, 9u, 10u, 11u}) {
        page.entries[i].userId = 0;
    }
    form->OnOnlineUsersResult(page);
    EXPECT_EQ(Lines(), (QStringList{"6000", "6002", "6004", "6006", "6008"}));
    EXPECT_FALSE(Enabled("btnNextPage"));
    EXPECT_FALSE(Enabled("btnPriorPage"));
    // The first listed user becomes the current row.
    EXPECT_EQ(Find<QTreeWidget>("lvResult")->currentItem()->text(0), QStringLiteral("6000"));
}

TEST_F(SearchFormTest, NumberSearch) {
    Find<QRadioButton>("cbSM1")->setChecked(true);
    // A number containing a letter is refused with a box before anything is sent, and the criteria
    // panel stays shown.
    Find<QLineEdit>("edtID")->setText(QStringLiteral("12x"));
    form->acSearch();
    EXPECT_EQ(boxes.boxes, (std::vector<std::string>{"提示信息|输入的号码无效"}));
    EXPECT_EQ(Find<QStackedWidget>("stkSearch")->currentWidget(), Find<QWidget>("pnlCriteria"));
    EXPECT_TRUE(Sent(IM_CMD_FIND_USER).empty());

    Find<QLineEdit>("edtID")->setText(QStringLiteral("7001"));
    form->acSearch();
    const auto asked = Sent(IM_CMD_FIND_USER);
    ASSERT_EQ(asked.size(), 1u);
    // The request carries the typed number as the wanted user.
    EXPECT_EQ(ParseIMFindUser(asked[0].data)->wanted, 7001u);
    // A default answer carries no user and lists nobody.
    TIMFindUserAns none;
    form->OnFindUserResult(none);
    EXPECT_TRUE(Lines().isEmpty());
    TIMFindUserAns found;
    found.entry = Page(7001, 1).entries[0];
    form->OnFindUserResult(found);
    EXPECT_EQ(Lines(), (QStringList{"7001"}));
    // Back to the criteria: later answers are not taken.
    form->acSearch();
    EXPECT_FALSE(form->Waiting());
    form->OnFindUserResult(found);
    form->OnOnlineUsersResult(Page(8000, 3));
    // Neither late answer is taken, so the single entry from before remains.
    EXPECT_EQ(form->Entries().size(), 1u);
}

TEST_F(SearchFormTest, AdvancedSearchByPlaceAgeAndSex) {
    auto* pages = Find<QTabWidget>("PageControlSearch");
    pages->setCurrentWidget(Find<QWidget>("tsAdvance"));
    auto* province = Find<QComboBox>("cbProvince");
    auto* city = Find<QComboBox>("cbCity");
    // Provinces come from the city list: 不限 first, then each province once, in order of first
    // appearance.
    ASSERT_EQ(province->count(), 3);
    EXPECT_EQ(province->itemText(0), QStringLiteral("不限"));
    EXPECT_EQ(province->itemText(1), QStringLiteral("浙江"));
    EXPECT_EQ(province->itemText(2), QStringLiteral("江苏"));
    EXPECT_EQ(city->count(), 1);
    // LoadCities gives 不限 and every city row of that province, repeats included.
    form->LoadCities(QStringLiteral("浙江"));
    EXPECT_EQ(city->count(), 4); // 不限, 杭州, 宁波, 杭州
    EXPECT_EQ(city->itemText(1), QStringLiteral("杭州"));
    province->setCurrentIndex(1);
    city->setCurrentIndex(2);
    Find<QComboBox>("cbAge")->setCurrentIndex(3);
    // The age and sex boxes' indexes go out as they are: 3 and 2.
    Find<QComboBox>("cbSex")->setCurrentIndex(2);
    form->acSearch();
    const auto asked = Sent(IM_CMD_SEARCH);
    ASSERT_EQ(asked.size(), 1u);
    const auto search = ParseIMSearch(asked[0].data);
    EXPECT_EQ(search->sex, 2);
    EXPECT_EQ(search->age, 3);
    EXPECT_EQ(search->province, "浙江");
    EXPECT_EQ(search->city, "宁波");
    form->OnSearchResult(Page(9000, 12));
    EXPECT_EQ(Lines().size(), 12);
    // Advanced search results fill one list with no paging and no show-all.
    EXPECT_FALSE(Enabled("btnAll"));
    EXPECT_FALSE(Enabled("btnPriorPage"));
    EXPECT_FALSE(Enabled("btnNextPage"));
}

TEST_F(SearchFormTest, AddingAFriendByHisValidation) {
    // One case of the add-friend table: the found user's validation type and number, and what
    // acAddFriend is expected to do.
    struct Row {
        uint8_t validate;
        uint32_t user;
        const char* box; // the message box, or null
        bool request;    // an IM_CMD_ADD_FRIEND goes out
        bool window;     // a request window opens
    };
    // Validation 0 sends the request at once, 1 opens a request window for that user, and 2 is
    // refused with a box. The own number is refused even with validation 0.
    const Row rows[] = {
        {0, 8101, nullptr, true, false},
        {1, 8102, nullptr, false, true},
        {2, 8103, "提示信息|该用户拒绝任何人添加为好友", false, false},
        {0, TClientRig::kOwn, "提示信息|不能添加自己为好友", false, false},
    };
    // The form takes answers only while it waits, as the number search test shows, so a search
    // comes first.
    form->acSearch();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.user);
        boxes.boxes.clear();
        TIMFindUserAns answer;
        answer.entry = Page(row.user, 1, row.validate).entries[0];
        // acAddFriend then acts on the user this answer listed.
        form->OnFindUserResult(answer);
        form->acAddFriend();
        EXPECT_EQ(boxes.boxes.size(), row.box != nullptr ? 1u : 0u);
        // The index is read only when a box came, so a missing box is reported by the size check
        // rather than by an out-of-range read.
        if (row.box != nullptr && !boxes.boxes.empty()) {
            EXPECT_EQ(boxes.boxes[0], row.box);
        }
        EXPECT_EQ(Sent(IM_CMD_ADD_FRIEND).size(), row.request ? 1u : 0u);
        // The request window is a child of the form. It is deleted so the next row cannot find it.
        TAddFriendForm* window = form->findChild<TAddFriendForm*>();
        EXPECT_EQ(window != nullptr && window->UserId() == row.user, row.window);
        delete window;
    }
}
