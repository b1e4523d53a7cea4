#pragma once

#include "zephane/uMessageCodec.h"

#include <QString>
#include <QWidget>

#include <memory>

namespace Ui {
class frmMakeEmotion;
}

constexpr int kEmotionTableCount = 90;

// Writes the emoticon table "emotion.ini" that ties each emoticon number to the hash of its
// picture. A hidden work form: the main window and the messenger use one instance, created on
// first need (EmotionMaker()) and never shown; Edit1 and Button1 make a table for a folder by
// hand.
class TfrmMakeEmotion : public QWidget {
    Q_OBJECT

public:
    explicit TfrmMakeEmotion(QWidget* parent = nullptr);
    ~TfrmMakeEmotion() override;

    // folder + "emotion.ini" for the pictures folder + n + ".gif", n = 0..89: five CR LF lines
    // per number ("[n]", "Type=0", "File=n.gif", "key=[n]", "FlagStr=" + hash). `folder` ends
    // with a separator. False when the file could not be written.
    bool MakeEmotionIni(const QString& folder);
    // The picture hash of the message codec; empty when the file is missing or no picture.
    [[nodiscard]] static QString PictureHash(const QString& file);
    // RIPEMD-256 as 64 upper-case hexadecimal digits.
    [[nodiscard]] static QString HashText(const QString& text);

    void Button1Click();

private:
    std::unique_ptr<Ui::frmMakeEmotion> m_ui;
};

// The one instance of the program, created on first use. User-interface thread.
TfrmMakeEmotion& EmotionMaker();

// The table folder + "emotion.ini" (`folder` ends with a separator): one entry per section, in
// file order, with Type, File, key and FlagStr as they stand. Empty when the file is missing.
[[nodiscard]] TEmotions ReadEmotionIni(const QString& folder);
