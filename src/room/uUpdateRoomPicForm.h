#pragma once

#include "room/uRoomDialogs.h"

#include <QDialog>
#include <QString>

#include <memory>

class IServicePage;

namespace Ui {
class UpdateRoomPicForm;
}

// "房间图片修改": the service's upload page by address in a pane that may navigate and post on
// its own host. Right clicks, the menu key, F5 and Ctrl+N inside it are swallowed. The address
// carries the password digest and is never logged. Made per use. User-interface thread.
class TUpdateRoomPicForm : public QDialog {
    Q_OBJECT

public:
    // `makePage` makes the upload page.
    TUpdateRoomPicForm(QWidget* owner, const TServicePageFactory& makePage);
    ~TUpdateRoomPicForm() override;

    // The page opened at each activation.
    void SetAddress(const QString& address) { m_address = address; }
    // Whether an event for a window inside the pane is swallowed.
    [[nodiscard]] static bool Swallowed(const QEvent* event);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<Ui::UpdateRoomPicForm> m_ui;
    IServicePage* m_pane = nullptr; // child
    QString m_address;
};
