#pragma once

#include "im/uBaseClientForm.h"
#include "im/uDB.h"

#include <QString>

#include <memory>

class QMenu;
class TWebPane;

namespace Ui {
class ChatHistoryForm;
}

// The stored conversation with one peer: the days that hold pieces of it, newest first, and the
// pieces of the chosen day in a pane where no link does anything. Days can be deleted one by
// one or all at once; the pasted pictures they show go with them. A new window per request; it
// frees itself when closed. It receives no notifications. User-interface thread.
class TChatHistoryForm : public TBaseChatHistoryForm {
    Q_OBJECT

public:
    TChatHistoryForm(QWidget* owner, uint32_t userId, TClient* client);
    ~TChatHistoryForm() override;

    // Reads the days anew and shows the newest.
    void LoadDays();
    // A day chosen in the list (its row).
    void lbHistoryListClick(int row);
    void acClear();
    void acClearAll();
    void acViewInfo();

    [[nodiscard]] const TDBChatHistoryList& Days() const { return m_days; }
    // The row of the day shown, -1 when none.
    [[nodiscard]] int ShownDay() const { return m_shown; }
    TWebPane& Pane();
    // The day's text in the list: "2024年03月05日".
    static QString DayText(TDateTime day);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ClearView();
    void WriteHistory(const std::string& html);
    // Deletes the days, and the pasted pictures that no day left shows.
    void DeleteDays(const TDBChatHistoryList& days);
    TDB* DB() const;

    std::unique_ptr<Ui::ChatHistoryForm> m_ui;
    TDBChatHistoryList m_days;
    int m_shown = -1;
    QMenu* m_webMenu = nullptr;
};
