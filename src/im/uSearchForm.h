#pragma once

#include "im/uBaseClientForm.h"
#include "im/uCityList.h"
#include "im/uIMProtocol.h"

#include <QString>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace Ui {
class frmSearch;
}

// Entries of a result page.
constexpr int kSearchPage = 12;

// Looking for users: who is online (pages of 12 that the server hands out one after the other),
// one user by number, or by province, city, age and sex; the results listed with number, nick,
// sex and city, from where a user is added as a friend or his information opened. Answers count
// only while a search waits for them. Frees itself when closed. User-interface thread.
class TfrmSearch : public TBaseProcessorForm {
    Q_OBJECT

public:
    TfrmSearch(QWidget* owner, TClient* client);
    ~TfrmSearch() override;

    // "CityList.oskel" of the IM folder by default; lines of "|" separated fields, the third a
    // city and the fourth its province.
    void SetCityListFile(const std::filesystem::path& file);

    void OnFindUserResult(const TIMFindUserAns& answer) override;
    void OnOnlineUsersResult(const TIMUserPage& page) override;
    void OnSearchResult(const TIMUserPage& page) override;

    // Between the criteria and the results; going to the results starts the search.
    void acSearch();
    void acAll();
    void acPriorPage();
    void acNextPage();
    void acAddFriend();
    void acViewInfo();
    void LoadProvinces();
    void LoadCities(const QString& province);

    [[nodiscard]] bool Waiting() const { return m_waiting; }
    [[nodiscard]] const std::vector<TIMUserEntry>& Entries() const { return m_entries; }
    [[nodiscard]] int PageStart() const { return m_pageStart; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void StartSearch();
    void ShowResults(int first);
    void TakePage(const TIMUserPage& page);
    [[nodiscard]] bool OnlineSearch() const;

    std::unique_ptr<Ui::frmSearch> m_ui;
    TCityList m_cities;
    std::vector<TIMUserEntry> m_entries;
    bool m_waiting = false;
    bool m_showingResults = false;
    int m_pageStart = 0;
    int m_lastPageCount = 0;
};
