#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>

namespace Ui {
class frmShowUrlInfo;
}

// The link message of the room: a modal message with a text, one clickable link and "确定".
// User-interface thread.
class TfrmShowUrlInfo : public QDialog {
    Q_OBJECT

public:
    explicit TfrmShowUrlInfo(QWidget* owner);
    ~TfrmShowUrlInfo() override;

    // The link opens in the desktop browser (http and https only) when clicked.
    void SetContent(const QString& caption, const QString& text, const QString& linkCaption,
                    const QString& linkAddress);
    [[nodiscard]] bool Pressed() const { return m_pressed; }

    void button1Click();
    void LinkClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::frmShowUrlInfo> m_ui;
    QString m_address;
    bool m_pressed = false;
};

struct TUrlInfoRequest {
    QWidget* owner = nullptr;
    QString caption;
    QString text;
    QString linkCaption;
    QString linkAddress;
};

// Shows the message modally: 1 when "确定" was pressed, else 0.
int ShowUrlInfoDialog(const TUrlInfoRequest& request);

// While set, every call goes to the hook instead of the screen.
using TUrlInfoHook = std::function<int(const TUrlInfoRequest&)>;
void SetUrlInfoHook(TUrlInfoHook hook);
