/*
 * Extends QTextEdit with picture objects: each picture is an image character format that carries
 * an emoticon number, a source file and the URL of its still frame in custom properties, and is
 * drawn from images registered as document resources. SourceForFile and SourceForImage build and
 * register those resources, caching file sources by absolute path and driving animated files with
 * a QMovie that replaces the shown resource on every frame; InsertObject then places the object at
 * the caret. ReadParts walks the document back into text runs and pictures, which Pictures returns
 * and which copying serializes into a private MIME format that pasting reads back through
 * InsertParts. OnContentsChange trims any edit that takes the document past the length limit.
 */
#include "platform/uRichTextEdit.h"

#include <QDataStream>
#include <QDropEvent>
#include <QFileInfo>
#include <QImageReader>
#include <QMimeData>
#include <QMovie>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>

#include <algorithm>
#include <climits>

namespace {

// Property ids above QTextFormat::UserProperty, so they cannot collide with Qt's own format
// properties.
constexpr int kEmotionProperty = QTextFormat::UserProperty + 0x5A01;
constexpr int kFileProperty = QTextFormat::UserProperty + 0x5A02;
constexpr int kStillProperty = QTextFormat::UserProperty + 0x5A03;

// The editors' own objects between editors of this program (copy and paste inside the input).
constexpr char kPartsMime[] = "application/x-zephane-rich-parts";

// The contents between two character positions (from inclusive, to exclusive).
std::vector<TRichPart> ReadParts(const QTextDocument& doc, int from, int to) {
    std::vector<TRichPart> parts;
    QString text;
    const auto flush = [&] {
        if (!text.isEmpty()) {
            TRichPart part;
            part.text = text;
            parts.push_back(std::move(part));
            text.clear();
        }
    };
    const auto inside = [&](int pos) { return pos >= from && pos < to; };
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        // The separator before a block is not part of any fragment; it sits at the block's
        // position minus one, so a CR is added only when that position lies in the range. For
        // blocks "ab" and "cd" (positions 0–1, separator 2, then 3–4), the range [1, 4) gives "b",
        // CR, "c".
        if (block != doc.begin() && inside(block.position() - 1)) {
            text += QChar(u'\r');
        }
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid()) {
                continue;
            }
            const QString s = fragment.text();
            const QTextCharFormat format = fragment.charFormat();
            // Only images carrying the still property were inserted by this editor; any other
            // object character is left out of the result.
            const bool ours = format.isImageFormat() && format.hasProperty(kStillProperty);
            for (int i = 0; i < s.size(); ++i) {
                const int pos = fragment.position() + i;
                if (!inside(pos)) {
                    continue;
                }
                const QChar c = s[i];
                if (c == QChar::ObjectReplacementCharacter) {
                    if (!ours) {
                        continue; // not a picture of ours: nothing to read
                    }
                    // A picture closes the running text part so the parts keep document order.
                    flush();
                    TRichPart part;
                    part.isPicture = true;
                    part.picture.position = pos;
                    part.picture.emotion = format.intProperty(kEmotionProperty);
                    part.picture.file = format.stringProperty(kFileProperty);
                    // The still frame is read back by the URL the format carries, so an animated
                    // picture yields its first frame, not the frame currently shown.
                    part.picture.image = doc.resource(QTextDocument::ImageResource,
                                                      QUrl(format.stringProperty(kStillProperty)))
                                             .value<QImage>();
                    parts.push_back(std::move(part));
                } else if (c == QChar::LineSeparator || c == QChar::ParagraphSeparator) {
                    text += QChar(u'\r');
                } else {
                    text += c;
                }
            }
        }
    }
    flush();
    return parts;
}

// The character format that typing goes on with after an object.
QTextCharFormat TextFormatOf(QTextCharFormat format) {
    // Next to a picture the caret reports the picture's image format; dropping the object type and
    // the image and picture properties leaves only the text attributes for what is typed next.
    if (format.isImageFormat()) {
        format.setObjectType(QTextFormat::NoObject);
        for (const int p :
             {int(QTextFormat::ImageName), int(QTextFormat::ImageWidth),
              int(QTextFormat::ImageHeight), kEmotionProperty, kFileProperty, kStillProperty}) {
            format.clearProperty(p);
        }
    }
    return format;
}

QString WithoutObjects(QString text) {
    // Only this editor's own objects may occupy an object replacement character, so any that come
    // in plain text from outside are removed.
    text.remove(QChar::ObjectReplacementCharacter);
    return text;
}

} // namespace

std::vector<TRichPart> ReadRichParts(const QTextDocument& doc) {
    // INT_MAX as the end takes every position.
    return ReadParts(doc, 0, INT_MAX);
}

TRichTextEdit::TRichTextEdit(QWidget* parent)
    : QTextEdit(parent) {
    // Rich text from outside is refused; insertFromMimeData below decides what is accepted.
    setAcceptRichText(false);
    // Every edit, whether typed, pasted or made in code, passes this check against the length
    // limit.
    connect(document(), &QTextDocument::contentsChange, this, &TRichTextEdit::OnContentsChange);
}

TRichTextEdit::~TRichTextEdit() {
    // Stops the animations before the movies, children of this widget, are destroyed with it.
    for (auto& [file, source] : m_fileSources) {
        if (source.movie != nullptr) {
            source.movie->stop();
        }
    }
}

bool TRichTextEdit::InsertEmotion(int number, const QString& file) {
    const TSource* source = SourceForFile(file);
    if (source == nullptr) {
        return false;
    }
    InsertObject(number, file, *source);
    return true;
}

bool TRichTextEdit::InsertPictureFile(const QString& file) {
    const TSource* source = SourceForFile(file);
    if (source == nullptr) {
        return false;
    }
    // -1 marks a picture that is not an emoticon.
    InsertObject(-1, file, *source);
    return true;
}

bool TRichTextEdit::InsertPicture(const QImage& image) {
    if (image.isNull()) {
        return false;
    }
    // A picture from memory has no file; its file property stays empty.
    InsertObject(-1, QString(), SourceForImage(image));
    return true;
}

std::vector<TRichPicture> TRichTextEdit::Pictures() const {
    std::vector<TRichPicture> out;
    for (auto& part : ReadRichParts(*document())) {
        if (part.isPicture) {
            out.push_back(std::move(part.picture));
        }
    }
    return out;
}

void TRichTextEdit::SetMaxLength(int chars) {
    // Negative values count as 0, which means no limit.
    m_maxLength = std::max(chars, 0);
}

void TRichTextEdit::Clear() {
    // Clearing the document drops its resources as well, so the cached file sources are discarded
    // and their movies stopped and freed; later inserts read the files again under new names.
    clear();
    for (auto& [file, source] : m_fileSources) {
        if (source.movie != nullptr) {
            source.movie->stop();
            source.movie->deleteLater();
        }
    }
    m_fileSources.clear();
}

void TRichTextEdit::AddResources(const TSource& source) {
    QTextDocument* doc = document();
    doc->addResource(QTextDocument::ImageResource, source.still, source.image);
    if (source.name != source.still) {
        // For an animated file the shown resource is the movie's current frame; while no frame
        // exists yet, the still image stands in.
        const QImage shown = source.movie != nullptr ? source.movie->currentImage() : source.image;
        doc->addResource(QTextDocument::ImageResource, source.name,
                         shown.isNull() ? source.image : shown);
    }
}

const TRichTextEdit::TSource* TRichTextEdit::SourceForFile(const QString& file) {
    // Keyed by absolute path, so two spellings of the same file share one source and one movie.
    const QString key = QFileInfo(file).absoluteFilePath();
    for (const auto& [known, source] : m_fileSources) {
        if (known == key) {
            // The document may have been emptied since, and its resources with it.
            AddResources(source);
            return &source;
        }
    }
    QImageReader reader(file);
    // A format that can animate but holds a single frame is treated as a still picture.
    const bool animated = reader.supportsAnimation() && reader.imageCount() > 1;
    TSource source;
    source.image = reader.read();
    if (source.image.isNull()) {
        return nullptr;
    }
    // The still and shown URLs share one number, e.g. "zstill:3" and "zpic:3"; the counter only
    // grows, so no two sources share a URL.
    const QString n = QString::number(m_nextName++);
    source.still = QUrl(QStringLiteral("zstill:") + n);
    source.name = QUrl(QStringLiteral("zpic:") + n);
    if (animated) {
        auto* movie = new QMovie(file, QByteArray(), this);
        if (movie->isValid()) {
            movie->setCacheMode(QMovie::CacheAll);
            const QUrl name = source.name;
            // On every frame the shown resource is replaced and the viewport repainted; the still
            // resource stays the first frame.
            connect(movie, &QMovie::frameChanged, this, [this, movie, name] {
                document()->addResource(QTextDocument::ImageResource, name, movie->currentImage());
                viewport()->update();
            });
            source.movie = movie;
        } else {
            delete movie;
        }
    }
    AddResources(source);
    if (source.movie != nullptr) {
        source.movie->start();
    }
    // The returned pointer points into the vector, so a later insertion there may move it; callers
    // use it at once.
    m_fileSources.emplace_back(key, source);
    return &m_fileSources.back().second;
}

TRichTextEdit::TSource TRichTextEdit::SourceForImage(const QImage& image) {
    TSource source;
    source.image = image;
    source.name = QUrl(QStringLiteral("zpic:") + QString::number(m_nextName++));
    // The still and shown resources are one and the same, so AddResources registers a single
    // image.
    source.still = source.name;
    AddResources(source);
    return source;
}

void TRichTextEdit::InsertObject(int emotion, const QString& file, const TSource& source) {
    // Taken before the insertion while the caret still holds the text format, and restored
    // afterwards so typing continues as text.
    const QTextCharFormat textFormat = TextFormatOf(currentCharFormat());
    QTextImageFormat format;
    format.setName(source.name.toString());
    format.setProperty(kEmotionProperty, emotion);
    format.setProperty(kFileProperty, file);
    format.setProperty(kStillProperty, source.still.toString());
    QTextCursor cursor = textCursor();
    cursor.insertImage(format);
    // The cursor copy has moved past the inserted object; setting it back puts the caret after the
    // picture.
    setTextCursor(cursor);
    setCurrentCharFormat(textFormat);
}

void TRichTextEdit::OnContentsChange(int position, int /*removed*/, int added) {
    if (m_cutting || m_maxLength <= 0 || added <= 0) {
        return;
    }
    // characterCount includes the final paragraph separator, which cannot be removed, hence the
    // minus one.
    const int length = document()->characterCount() - 1;
    const int excess = length - m_maxLength;
    if (excess <= 0) {
        return;
    }
    // The excess is cut from the end of what was just inserted and never before its start. With a
    // limit of 10 and 8 characters present, pasting 5 at position 8 gives length 13, excess 3, end
    // 13 and start max(10, 8) = 10, so the last 3 pasted characters go.
    const int end = std::min(position + added, length);
    const int start = std::max(end - excess, std::max(position, 0));
    QTextCursor cut(document());
    cut.setPosition(start);
    cut.setPosition(end, QTextCursor::KeepAnchor);
    // The removal raises contentsChange again; the flag makes that nested call return at once.
    m_cutting = true;
    cut.removeSelectedText();
    m_cutting = false;
}

bool TRichTextEdit::canInsertFromMimeData(const QMimeData* source) const {
    return source->hasFormat(kPartsMime) || source->hasText() ||
           (m_picturesAllowed && source->hasImage());
}

void TRichTextEdit::insertFromMimeData(const QMimeData* source) {
    if (source->hasFormat(kPartsMime)) {
        // Each part is read as isPicture, text, emotion as qint32, file and image, the order
        // createMimeDataFromSelection writes; the two must change together.
        QDataStream in(source->data(kPartsMime));
        quint32 count = 0;
        in >> count;
        std::vector<TRichPart> parts;
        for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
            TRichPart part;
            qint32 emotion = -1;
            in >> part.isPicture >> part.text >> emotion >> part.picture.file >> part.picture.image;
            part.picture.emotion = emotion;
            parts.push_back(std::move(part));
        }
        // A stream that failed partway inserts nothing from the private format, and the plain text
        // of the same data is used below instead.
        if (in.status() == QDataStream::Ok) {
            InsertParts(parts);
            return;
        }
    }
    // Set only during dropEvent: dropped files insert nothing, a dropped image is ignored below,
    // and dropped text is inserted.
    if (m_dropping && source->hasUrls()) {
        return; // dropped files
    }
    if (source->hasText()) {
        insertPlainText(WithoutObjects(source->text()));
        return;
    }
    if (!m_dropping && m_picturesAllowed && source->hasImage()) {
        // A pasted image becomes a non-emoticon picture, which is why pictures must be allowed;
        // the signal fires only when the insert succeeded.
        const QImage image = qvariant_cast<QImage>(source->imageData());
        if (InsertPicture(image)) {
            emit PicturePasted(image);
        }
    }
}

void TRichTextEdit::dropEvent(QDropEvent* e) {
    // The base class calls insertFromMimeData from within dropEvent, so the flag tells that call
    // it is handling a drop.
    m_dropping = true;
    QTextEdit::dropEvent(e);
    m_dropping = false;
}

QMimeData* TRichTextEdit::createMimeDataFromSelection() const {
    const QTextCursor cursor = textCursor();
    const std::vector<TRichPart> parts =
        ReadParts(*document(), cursor.selectionStart(), cursor.selectionEnd());
    QByteArray bytes;
    QString plain;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        // Positions are not written; on paste the pictures are placed again in order at the caret.
        out << static_cast<quint32>(parts.size());
        for (const auto& part : parts) {
            out << part.isPicture << part.text << static_cast<qint32>(part.picture.emotion)
                << part.picture.file << part.picture.image;
            if (!part.isPicture) {
                // The plain-text copy leaves pictures out and turns the CR marks into line feeds.
                plain += part.text;
            }
        }
    }
    auto* mime = new QMimeData;
    mime->setData(kPartsMime, bytes);
    plain.replace(QChar(u'\r'), QChar(u'\n'));
    mime->setText(plain);
    return mime;
}

void TRichTextEdit::InsertParts(const std::vector<TRichPart>& parts) {
    for (const auto& part : parts) {
        if (!part.isPicture) {
            QString text = part.text;
            text.replace(QChar(u'\r'), QChar(u'\n'));
            insertPlainText(text);
            continue;
        }
        const TRichPicture& p = part.picture;
        // Emoticons are always pasted; other pictures only while pictures are allowed.
        if (p.emotion < 0 && !m_picturesAllowed) {
            continue;
        }
        // The file is read again when possible so an animated picture animates; if that fails the
        // carried still image is used, and a picture with neither is skipped.
        const TSource* fromFile = p.file.isEmpty() ? nullptr : SourceForFile(p.file);
        if (fromFile != nullptr) {
            InsertObject(p.emotion, p.file, *fromFile);
        } else if (!p.image.isNull()) {
            InsertObject(p.emotion, p.file, SourceForImage(p.image));
        }
    }
}
