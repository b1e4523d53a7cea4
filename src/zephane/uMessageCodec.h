#pragma once

#include <QByteArrayView>
#include <QImage>
#include <QString>

#include <cstdint>
#include <vector>

class QTextDocument;
class TRichTextEdit;

// One emoticon of the table "Emotion\emotion.ini".
struct TEmotion {
    int32_t Type = 0;
    QString File;
    // The emoticon's marker, such as "[5]"; anything from its first blank on is not part of it.
    QString key;
    // The picture hash (PictureToHash), 64 upper-case hexadecimal digits; empty when the
    // picture was missing.
    QString FlagStr;
};
using TEmotions = std::vector<TEmotion>;

// A custom picture numbered by an encoding: it travels as "[@X]", X = Id in hexadecimal.
struct TUserEmotion {
    uint32_t Id = 0;
    QString Hash;
};

// The system and VIP emoticon numbers of the picker's "EmConfig.Ini", both ranges inclusive.
struct TEmotionRanges {
    int32_t SysStartId = 0;
    int32_t SysEndId = 0;
    int32_t VipStartId = 0;
    int32_t VipEndId = 0;
};

// Turns what a user composed in a message editor into the plain text of chat packets:
// emoticons become "[n]", other pictures "[@X]" (or vanish), formatting is dropped. The
// opposite direction is done by the chat HTML builders. User-interface thread only.
class TMessageCodec {
public:
    void SetEmotions(TEmotions table) { m_emotions = std::move(table); }
    // The room copies the picker's ranges in before every EncodeFromRichEdit.
    void SetRanges(const TEmotionRanges& ranges) { m_ranges = ranges; }
    [[nodiscard]] const TEmotionRanges& Ranges() const { return m_ranges; }
    // Whether pictures that are not emoticons are numbered (the messenger) or dropped (the
    // room, the default).
    void SetAllowUserPictures(bool allow) { m_allowUserPictures = allow; }
    [[nodiscard]] bool AllowUserPictures() const { return m_allowUserPictures; }

    // The messenger's send path: the document's text, paragraphs ended by CR LF, each picture
    // replaced by the marker of the emoticon table entry with its hash, else by a new "[@X]"
    // when user pictures are allowed, else by nothing. The result is also kept in Text().
    const QString& EncodeText(const QTextDocument& doc);
    const QString& EncodeEditor(const TRichTextEdit& editor);

    // The room's send path: the editor's text with "[n]" for each emoticon object, trimmed,
    // with the system emoticons blanked when denySystem and the VIP emoticons unless allowVip
    // (CollectEmotions). Without objects the line ends are LF, with objects CR LF.
    [[nodiscard]] QString EncodeFromRichEdit(const TRichTextEdit& editor, bool denySystem,
                                             bool allowVip) const;

    // Every "[n]" whose number the sender may not use becomes "[-1]".
    [[nodiscard]] QString CollectEmotions(const QString& text, bool denySystem,
                                          bool allowVip) const;

    // The result of the last EncodeText or EncodeEditor.
    [[nodiscard]] const QString& Text() const { return m_text; }
    // Every picture numbered since the codec was made, in order; never emptied.
    [[nodiscard]] const std::vector<TUserEmotion>& UserEmotions() const { return m_userEmotions; }

    // The marker of the first table entry with this hash, up to its first blank; empty when
    // none (an empty hash matches nothing).
    [[nodiscard]] QString FindEmotionKey(const QString& hash) const;
    [[nodiscard]] const TUserEmotion* FindUserEmotion(uint32_t id) const;

    // RIPEMD-256 as 64 upper-case hexadecimal digits.
    [[nodiscard]] static QString HashText(QByteArrayView text);
    // The picture hash: HashText of the picture's text, which is its width and height as
    // 32-bit little-endian numbers followed by its pixels, row by row from the top, each as
    // blue, green, red and alpha bytes; written as lower-case hexadecimal, 128 digits a line,
    // each line ended by CR LF. The first frame stands for an animation. Empty for no picture.
    [[nodiscard]] static QString PictureToHash(const QImage& picture);

private:
    TEmotions m_emotions;
    TEmotionRanges m_ranges;
    bool m_allowUserPictures = false;
    QString m_text;
    std::vector<TUserEmotion> m_userEmotions;
};
