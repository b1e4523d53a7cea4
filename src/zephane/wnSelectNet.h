#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class fmSelectNet;
}

// The network choice dialog of the main window: [Net] Value of "Setting\ClientSetting.ini",
// "0" for rbCT, "1" for rbCNC. Shown modally, centred on its parent.
class TfmSelectNet : public QDialog {
    Q_OBJECT

public:
    explicit TfmSelectNet(QWidget* parent = nullptr);
    ~TfmSelectNet() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OkClick();

    std::unique_ptr<Ui::fmSelectNet> m_ui;
};
