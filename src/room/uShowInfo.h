#pragma once

#include <QChar>
#include <QDialog>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <utility>

class QShowEvent;

namespace Ui {
class frmShowInfo;
}

// Icon kinds of the prompt: information, question, warning, error.
constexpr int kInfoIconInformation = 0;
constexpr int kInfoIconQuestion = 1;
constexpr int kInfoIconWarning = 2;
constexpr int kInfoIconError = 3;

// The prompt's picture: "Picture\HintInfo\System_Pop_<kind>.jpg" under the picture folder, or
// under the program folder when no folder is given; none for another kind.
[[nodiscard]] std::filesystem::path InfoPicturePath(const QString& pictureFolder, int iconKind);
// Left edges of buttons 1 and 2: centred at a third and two thirds of the bottom panel.
[[nodiscard]] std::pair<int, int> InfoButtonLefts(int panelWidth, int buttonWidth);

// The room's prompt: a picture, a text, an input line and two buttons. User-interface thread.
class TfrmShowInfo : public QDialog {
    Q_OBJECT

public:
    explicit TfrmShowInfo(QWidget* owner);
    ~TfrmShowInfo() override;

    void SetButtons(const QString& caption1, const QString& caption2);
    void SetContent(const QString& text, const QString& input, int iconKind,
                    const QString& pictureFolder);
    void SetPasswordChar(QChar passwordChar);
    // 0 until a button was pressed.
    [[nodiscard]] int Pressed() const { return m_pressed; }
    [[nodiscard]] const QString& Input() const { return m_input; }

    void button1Click() { Press(1); }
    void button2Click() { Press(2); }
    void button3Click() { Press(3); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Press(int button);

    std::unique_ptr<Ui::frmShowInfo> m_ui;
    int m_pressed = 0;
    QString m_input;
};

// What ShowInfoDialog is called with; `input` is in and out.
struct TInfoRequest {
    QWidget* owner = nullptr;
    QString caption;
    QString text;
    int iconKind = kInfoIconInformation;
    QString button1;
    QString button2;
    QString input;
    QString pictureFolder;
    QChar passwordChar; // null: plain
};

// Shows the prompt modally: the pressed button (1 or 2), or 0 when it was closed otherwise; the
// request's input then holds the input line's text (empty for 0).
int ShowInfoDialog(TInfoRequest& request);

// While set, every call goes to the hook instead of the screen.
using TInfoHook = std::function<int(TInfoRequest&)>;
void SetInfoHook(TInfoHook hook);
