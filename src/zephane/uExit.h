#pragma once

#include <QDialog>

#include <memory>

class QToolButton;

namespace Ui {
class frmExit;
}

// The main window's exit dialog: exit the program or change the user. Shown modally; the main
// window reads Choice() afterwards.
class TfrmExit : public QDialog {
    Q_OBJECT

public:
    enum TChoice { ChoiceNone = 0, ChoiceExit = 1, ChoiceChangeUser = 2 };

    explicit TfrmExit(QWidget* parent = nullptr);
    ~TfrmExit() override;

    int Choice() const { return m_choice; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void LoadButtonPictures(QToolButton* button, const char* upFile, const char* hotFile);

    std::unique_ptr<Ui::frmExit> m_ui;
    int m_choice = ChoiceNone;
};
