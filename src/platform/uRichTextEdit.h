#pragma once

#include <QImage>
#include <QString>
#include <QTextEdit>
#include <QUrl>

#include <cstdint>
#include <vector>

class QDropEvent;
class QMimeData;
class QMovie;
class QTextDocument;

// One picture object of a rich-text document. An object takes one character position.
struct TRichPicture {
    int position = 0;
    // The emoticon number the object carries, or -1 for a picture that is not an emoticon.
    int emotion = -1;
    // The file it was inserted from; empty for a pasted or captured picture.
    QString file;
    // The still picture: the first frame of an animation.
    QImage image;
};

// A document's contents in order: text runs and pictures. Paragraphs are separated by one CR
// (the control's own paragraph mark); there is none after the last paragraph.
struct TRichPart {
    bool isPicture = false;
    QString text;
    TRichPicture picture;
};

[[nodiscard]] std::vector<TRichPart> ReadRichParts(const QTextDocument& doc);

// The message editors' rich-text input: text with picture objects that carry their emoticon
// number or their file; GIF files animate. Pasting takes plain text, the editor's own objects,
// and pictures when they are allowed; formatting from outside is dropped. A drop from outside
// inserts its text only (dropped files insert nothing). User-interface thread only.
class TRichTextEdit : public QTextEdit {
    Q_OBJECT

public:
    explicit TRichTextEdit(QWidget* parent = nullptr);
    ~TRichTextEdit() override;

    // Inserts at the caret; false when the file holds no readable picture.
    [[nodiscard]] bool InsertEmotion(int number, const QString& file);
    [[nodiscard]] bool InsertPictureFile(const QString& file);
    [[nodiscard]] bool InsertPicture(const QImage& image);

    [[nodiscard]] std::vector<TRichPicture> Pictures() const;

    // Characters at most, an object counting as one; 0 = no limit. Longer input is cut at the
    // end of what was inserted.
    void SetMaxLength(int chars);
    [[nodiscard]] int MaxLength() const { return m_maxLength; }

    // Whether pictures that are not emoticons may be pasted; off at creation.
    void SetPicturesAllowed(bool allowed) { m_picturesAllowed = allowed; }
    [[nodiscard]] bool PicturesAllowed() const { return m_picturesAllowed; }

    // Empties the document and stops its animations.
    void Clear();

signals:
    // A picture from outside was pasted into the input (the owner may keep it as a file).
    void PicturePasted(const QImage& image);

protected:
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
    QMimeData* createMimeDataFromSelection() const override;
    void dropEvent(QDropEvent* e) override;

private:
    struct TSource {
        QUrl name;  // the resource shown: the still picture or the current frame
        QUrl still; // the resource of the still picture
        QImage image;
        QMovie* movie = nullptr; // a child of this widget; null for a still picture
    };

    void InsertObject(int emotion, const QString& file, const TSource& source);
    const TSource* SourceForFile(const QString& file);
    TSource SourceForImage(const QImage& image);
    void OnContentsChange(int position, int removed, int added);
    void InsertParts(const std::vector<TRichPart>& parts);
    void AddResources(const TSource& source);

    int m_maxLength = 0;
    bool m_picturesAllowed = false;
    bool m_cutting = false;
    bool m_dropping = false;
    uint32_t m_nextName = 1;
    std::vector<std::pair<QString, TSource>> m_fileSources;
};
