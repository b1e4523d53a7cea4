#pragma once

#include "common/uChatFont.h"
#include "room/uRoomChatText.h"

#include <QDialog>

#include <memory>
#include <string>

class TEmotionForm;
class TRichTextEdit;

namespace Ui {
class frmGongGao;
}

// The temporary announcement's editor "公告": at most 1000 characters, a font bar, emoticons
// and an edit menu. Its OK refuses the welcome texts' markup. Created once by the room window.
// User-interface thread.
class TfrmGongGao : public QDialog {
    Q_OBJECT

public:
    explicit TfrmGongGao(QWidget* owner);
    ~TfrmGongGao() override;

    // The codec's emoticon ranges and the own rights for the encoding.
    void SetRule(const TEmotionTagRule& rule, bool guest);
    [[nodiscard]] std::string EncodedText() const;
    [[nodiscard]] const TChatFont& Font() const { return m_font; }
    [[nodiscard]] TRichTextEdit& Editor();
    void Clear();

    // "确定": refuses markup with a box and stays open.
    void Button1Click();
    // FormShow: the default font.
    void InitFont();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FontControlsChanged();

    std::unique_ptr<Ui::frmGongGao> m_ui;
    TChatFont m_font;
    TEmotionTagRule m_rule;
    bool m_guest = false;
    TEmotionForm* m_emotions = nullptr; // child window
};
