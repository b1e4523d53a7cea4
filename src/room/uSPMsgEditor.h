#pragma once

#include "common/uChatFont.h"
#include "room/uRoomDialogs.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class IRoomPane;
class QComboBox;
class QToolButton;
class TEmotionForm;
class TRichTextEdit;

// The editors' "字体", "表情" and "会员表情" buttons take the skin's pictures
// ("ChatRoom\btnFont.bmp" and its Down and Over pictures, the same for btnEmotion and
// btnVipEmotion) when the skin folder has them. The pictures carry no caption: the buttons keep
// theirs.
void LoadEditorButtonPictures(QToolButton* font, QToolButton* emotion, QToolButton* vip);
// The font names a chat font may take: "宋体" first, then the desktop's families.
void FillFontNames(QComboBox& names);

namespace Ui {
class SPMsgEditor;
}

// The loudspeaker's rich-text editor: at most 34 or 70 characters, a font bar, emoticons, a live
// preview in the composer's preview pane, the room's message filter on every change, and no
// pasted pictures. User-interface thread.
class TSPMsgEditor : public QWidget {
    Q_OBJECT

public:
    explicit TSPMsgEditor(QWidget* parent = nullptr);
    ~TSPMsgEditor() override;

    // Each opening: the own user, the filter, the send button's call.
    void Setup(const TSpeakerSetup& setup);
    // The composer's preview pane (not owned) and the loudspeaker page template.
    void SetPreview(IRoomPane* pane, std::string speakerTemplate);
    void SetMaxLength(int chars);

    // The text as it goes out (codec of the program, emoticons kept).
    [[nodiscard]] std::string EncodedText() const;
    [[nodiscard]] const TChatFont& Font() const { return m_font; }
    [[nodiscard]] TRichTextEdit& Editor();
    [[nodiscard]] const std::string& Header() const { return m_header; }

    // FormShow: font, header, full preview, live preview on.
    void FormShow();
    void ApplyFont();
    void UpdatePreviewText();
    void ShowPreview();
    void bttnFontClick();
    void reMsgChange();
    void Clear();

private:
    void FontControlsChanged();
    void bttnEmotionClick();
    void OnEmotionSelect(int number, const QString& file);

    std::unique_ptr<Ui::SPMsgEditor> m_ui;
    TSpeakerSetup m_setup;
    TChatFont m_font;
    std::string m_header;
    std::string m_template;
    IRoomPane* m_preview = nullptr;
    TEmotionForm* m_emotions = nullptr; // child window
    bool m_livePreview = false;
    bool m_filtering = false;
};
