#pragma once

#include "common/uChatFont.h"
#include "zephane/uMessageCodec.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QMenu;
class TRichTextEdit;
struct TEmotionRes;

namespace Ui {
class IMMsgEditor;
}

// What the file of a picture put into the input is.
// A file the user chose: offered again with every later line of the window.
constexpr uint8_t kPictureChosen = 0;
// A pasted or captured picture the editor saved: deleted when the editor is emptied unless a
// line shows it by then.
constexpr uint8_t kPicturePasted = 1;
// A pasted picture that a sent line shows: the log shows it from its file, which stays as long
// as the stored conversation does; it goes with that line only.
constexpr uint8_t kPictureInLog = 2;

// One picture put into the input, with its picture hash.
struct TPicFileInfo {
    uint8_t flag = kPictureChosen;
    QString fileName;
    QString hash;
};

constexpr int kMsgEditorMaxChars = 60000;
// The chat window's editor height; the font bar adds its own.
constexpr int kMsgEditorHeight = 100;

// The message editor of the one-to-one chat window: a rich-text input with a tool strip (font
// bar, screen capture, picture), the font that travels with each message, the pictures put
// into the input, its own message codec, and the send key (Enter or Ctrl+Enter by the send
// mode; the other one makes a new line). Dropped files insert nothing: the chat window offers
// them. User-interface thread.
class TIMMsgEditor : public QWidget {
    Q_OBJECT

public:
    explicit TIMMsgEditor(QWidget* parent = nullptr);
    ~TIMMsgEditor() override;

    // The folder the pasted pictures are saved in (before SetEmotions).
    void SetPictureFolder(const QString& folder);
    // The shared emoticon table for the codec; null leaves it empty.
    void SetEmotions(const TEmotionRes* emotions);
    // The send mode in force (0 Enter sends, 1 Ctrl+Enter sends), read at each key.
    void SetSendMode(std::function<int()> sendMode) { m_sendMode = std::move(sendMode); }
    // Called from the event loop when the send key was pressed.
    void SetOnSend(std::function<void()> onSend) { m_onSend = std::move(onSend); }
    void SetPicturesAllowed(bool allowed);

    // The input through the codec: its Text() and UserEmotions().
    const QString& EncodeMessage();
    // Empties the input and forgets the pictures (deleting the files of pasted ones that no line
    // shows).
    void ClearAll();

    TChatFont& Font() { return m_font; }
    void SetFont(const TChatFont& font);
    std::vector<TPicFileInfo>& Pictures() { return m_pictures; }
    TMessageCodec& Codec() { return m_codec; }
    TRichTextEdit* Input() const;

    // Shows the font record in the font bar and gives the input its font; a name the box does
    // not know becomes "宋体", a size the list does not have becomes 10.
    void ApplyFont();
    // After the picture dialog: the file into the input, recorded with flag 0. False (nothing
    // recorded) when it holds no picture.
    bool InsertPictureFile(const QString& file);
    // Pastes a picture of the clipboard (a capture): into the input, saved as a file.
    void PastePicture();
    // After the colour dialog.
    void SetFontColor(const QColor& color);

    // The tool strip's buttons.
    void bttnFormClick();
    void bttnCapScreenClick();
    void bttnSendPicClick();
    void bttnFontColorClick();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnPicturePasted(const QImage& image);
    void ApplyToInput();
    void StyleClicked();

    std::unique_ptr<Ui::IMMsgEditor> m_ui;
    TMessageCodec m_codec;
    QString m_pictureFolder;
    std::vector<TPicFileInfo> m_pictures;
    TChatFont m_font;
    std::function<int()> m_sendMode;
    std::function<void()> m_onSend;
    QMenu* m_menu = nullptr;
};
