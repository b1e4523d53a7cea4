#pragma once

#include <QDialog>
#include <QString>

#include <memory>

namespace Ui {
class SysMessageForm;
}

// A short system text with a title (the answers to friend requests). Closing only hides it.
// User-interface thread.
class TSysMessageForm : public QDialog {
    Q_OBJECT

public:
    explicit TSysMessageForm(QWidget* owner = nullptr);
    ~TSysMessageForm() override;

    void SetMessage(const QString& title, const QString& text);
    void FormShow();
    // Shows it above the other windows and gives it the input, also over a modal window that
    // runs (the search window), which it then belongs to for the desktop.
    void ShowInFront();

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::SysMessageForm> m_ui;
    QString m_title;
    QString m_text;
};
