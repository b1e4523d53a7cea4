/*
 * Tests TRichTextEdit, an editor that holds emoticons and plain pictures as one-character objects.
 * Emoticons are numbered pictures loaded from files. Pictures() lists each object with its
 * position, its emoticon number (-1 for a plain picture), its file and its image. ReadRichParts
 * splits a document into text runs and pictures, in order. Other tests cover animated GIFs sharing
 * one QMovie, the length limit, copy and paste rules governed by SetPicturesAllowed, and drops
 * that take text only.
 */
#include "platform/uRichTextEdit.h"

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QMovie>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>

#include <gtest/gtest.h>

namespace {

// 1 x 1 GIF pictures: palette red, blue; one frame showing red, or two frames (red, blue)
// looping every 100 ms.
QByteArray Gif(bool animated) {
    // clang-format off
    QByteArray g = QByteArray::fromHex(
        "474946383961" "01000100" "800000" "ff0000" "0000ff");
    // The extra block goes in only for the animated picture, ahead of the first frame.
    if (animated) {
        g += QByteArray::fromHex("21ff0b" "4e45545343415045322e30" "03010000" "00");
    }
    const QByteArray frame0 = QByteArray::fromHex(
        "21f904000a000000" "2c00000000010001" "0000" "0202440100");
    const QByteArray frame1 = QByteArray::fromHex(
        "21f904000a000000" "2c00000000010001" "0000" "02024c0100");
    // clang-format on
    g += frame0;
    // The second frame exists only in the animated picture.
    if (animated) {
        g += frame1;
    }
    g += QByteArray::fromHex("3b");
    return g;
}

class RichTextEdit : public ::testing::Test {
protected:
    // Before each test, writes one still and one animated GIF into the temporary folder.
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_still = Write("5.gif", Gif(false));
        m_animated = Write("7.gif", Gif(true));
    }

    QString Write(const QString& name, const QByteArray& bytes) {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        // EXPECT rather than ASSERT, because the helper returns a value; the path is returned even
        // if writing failed.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }

    static QImage Picture(int w, int h, Qt::GlobalColor color) {
        QImage image(w, h, QImage::Format_ARGB32);
        image.fill(color);
        return image;
    }

    // A cursor's character format is that of the character before it, so moving to position + 1
    // reads the object at position.
    static QTextImageFormat ObjectFormat(TRichTextEdit& edit, int position) {
        QTextCursor c(edit.document());
        c.setPosition(position + 1);
        return c.charFormat().toImageFormat();
    }

    QTemporaryDir m_dir;
    QString m_still;
    QString m_animated;
};

} // namespace

TEST_F(RichTextEdit, PicturesCarryTheirNumberFileAndPosition) {
    TRichTextEdit edit;
    // "abcd" takes positions 0 to 3, so the four objects land at 4, 5, 6 and 7.
    edit.insertPlainText("abcd");
    ASSERT_TRUE(edit.InsertEmotion(5, m_still));
    ASSERT_TRUE(edit.InsertEmotion(7, m_animated));
    ASSERT_TRUE(edit.InsertPicture(Picture(3, 2, Qt::green)));
    ASSERT_TRUE(edit.InsertPictureFile(m_still));
    edit.insertPlainText("x");
    const auto pictures = edit.Pictures();
    ASSERT_EQ(pictures.size(), 4u);
    struct Want {
        int position;
        int emotion;
        QString file;
        QSize size;
        QRgb pixel;
    } want[] = {
        {4, 5, m_still, {1, 1}, qRgb(255, 0, 0)},
        {5, 7, m_animated, {1, 1}, qRgb(255, 0, 0)}, // the first frame
        {6, -1, QString(), {3, 2}, qRgb(0, 255, 0)},
        {7, -1, m_still, {1, 1}, qRgb(255, 0, 0)},
    };
    for (size_t i = 0; i < pictures.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pictures[i].position, want[i].position);
        EXPECT_EQ(pictures[i].emotion, want[i].emotion);
        EXPECT_EQ(pictures[i].file, want[i].file);
        EXPECT_EQ(pictures[i].image.size(), want[i].size);
        // Setting the alpha byte makes the comparison ignore alpha, since qRgb gives opaque
        // values.
        EXPECT_EQ(pictures[i].image.pixel(0, 0) | 0xFF000000u, want[i].pixel);
    }
    // 4 letters + 4 objects + "x" = 9, because each object is a single character.
    EXPECT_EQ(edit.toPlainText().size(), 9);
}

TEST_F(RichTextEdit, PartsKeepTextPicturesAndParagraphsInOrder) {
    TRichTextEdit edit;
    // In "ab\ncd", a, b, break, c and d take positions 0 to 4, so the two emoticons land at 5 and
    // 6.
    edit.insertPlainText("ab\ncd");
    ASSERT_TRUE(edit.InsertEmotion(5, m_still));
    ASSERT_TRUE(edit.InsertEmotion(5, m_still));
    edit.insertPlainText("\n");
    const auto parts = ReadRichParts(*edit.document());
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_FALSE(parts[0].isPicture);
    // A paragraph break inside a text part reads as "\r".
    EXPECT_EQ(parts[0].text, "ab\rcd");
    EXPECT_TRUE(parts[1].isPicture);
    EXPECT_EQ(parts[1].picture.position, 5);
    EXPECT_TRUE(parts[2].isPicture); // two equal objects side by side stay two
    EXPECT_EQ(parts[2].picture.position, 6);
    EXPECT_FALSE(parts[3].isPicture);
    EXPECT_EQ(parts[3].text, "\r");
}

TEST_F(RichTextEdit, TypingAfterAnObjectIsText) {
    TRichTextEdit edit;
    ASSERT_TRUE(edit.InsertEmotion(5, m_still));
    edit.insertPlainText("z");
    // After an object, the typing format is not an image format, so "z" becomes text.
    EXPECT_FALSE(edit.currentCharFormat().isImageFormat());
    const auto parts = ReadRichParts(*edit.document());
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_TRUE(parts[0].isPicture);
    EXPECT_EQ(parts[1].text, "z");
}

TEST_F(RichTextEdit, UnreadablePictureInsertsNothing) {
    TRichTextEdit edit;
    // A missing file, a file that is no picture and a null image each return false and leave the
    // document empty.
    EXPECT_FALSE(edit.InsertEmotion(3, m_dir.filePath("missing.gif")));
    EXPECT_FALSE(edit.InsertPictureFile(Write("bad.gif", "not a picture")));
    EXPECT_FALSE(edit.InsertPicture(QImage()));
    EXPECT_TRUE(edit.document()->isEmpty());
}

TEST_F(RichTextEdit, GifObjectsAnimateWhileTheStillPictureStays) {
    TRichTextEdit edit;
    ASSERT_TRUE(edit.InsertEmotion(7, m_animated));
    ASSERT_TRUE(edit.InsertEmotion(7, m_animated)); // one animation serves both
    const auto movies = edit.findChildren<QMovie*>();
    ASSERT_EQ(movies.size(), 1);
    // Both objects name the same image resource, which the one animation updates.
    const QUrl shown(ObjectFormat(edit, 0).name());
    EXPECT_EQ(ObjectFormat(edit, 1).name(), shown.toString());
    // Reads the document's resource under that name, which holds the frame currently shown.
    const auto shownPixel = [&] {
        return edit.document()
                   ->resource(QTextDocument::ImageResource, shown)
                   .value<QImage>()
                   .pixel(0, 0) |
               0xFF000000u;
    };
    movies[0]->jumpToFrame(0);
    EXPECT_EQ(shownPixel(), qRgb(255, 0, 0));
    ASSERT_TRUE(movies[0]->jumpToNextFrame());
    EXPECT_EQ(shownPixel(), qRgb(0, 0, 255));
    // Pictures() still yields the first frame, whatever frame is on screen.
    EXPECT_EQ(edit.Pictures()[0].image.pixel(0, 0) | 0xFF000000u, qRgb(255, 0, 0));
    // A still GIF gets no animation.
    ASSERT_TRUE(edit.InsertEmotion(5, m_still));
    EXPECT_EQ(edit.findChildren<QMovie*>().size(), 1);
    edit.Clear();
    // Processing events lets any work queued by Clear run before the document is checked.
    QApplication::processEvents();
    EXPECT_TRUE(edit.document()->isEmpty());
    // Inserting again after the document was emptied shows the picture again.
    ASSERT_TRUE(edit.InsertEmotion(7, m_animated));
    // After the document was emptied, a new insert gets a real image and resource rather than an
    // empty one.
    EXPECT_FALSE(edit.Pictures()[0].image.isNull());
    EXPECT_FALSE(edit.document()
                     ->resource(QTextDocument::ImageResource, QUrl(ObjectFormat(edit, 0).name()))
                     .value<QImage>()
                     .isNull());
}

TEST_F(RichTextEdit, MaxLengthCutsTheEndOfWhatWasInserted) {
    TRichTextEdit edit;
    // The limit is six characters.
    edit.SetMaxLength(6);
    edit.insertPlainText("abcdefgh");
    EXPECT_EQ(edit.toPlainText(), "abcdef");
    QTextCursor c = edit.textCursor();
    c.setPosition(2);
    edit.setTextCursor(c);
    // With the text already at the limit, the insert in the middle adds nothing; what gets cut is
    // the end of the new text, not the old text.
    edit.insertPlainText("XY");
    EXPECT_EQ(edit.toPlainText(), "abcdef"); // nothing fits in the middle either
    edit.clear();
    edit.insertPlainText("abcd");
    ASSERT_TRUE(edit.InsertEmotion(5, m_still)); // an object counts as one
    edit.insertPlainText("xyz");
    // abcd plus the object make 5 characters, so of "xyz" only "x" fits, for 6.
    EXPECT_EQ(edit.toPlainText(), QStringLiteral("abcd\uFFFCx"));
    edit.SetMaxLength(0);
    edit.insertPlainText("more");
    // A limit of 0 removes the limit: 6 + 4 = 10 characters.
    EXPECT_EQ(edit.toPlainText().size(), 10);
}

TEST_F(RichTextEdit, PasteTakesPlainTextAndPicturesOnlyWhenAllowed) {
    TRichTextEdit edit;
    QSignalSpy pasted(&edit, &TRichTextEdit::PicturePasted);
    QClipboard* clipboard = QApplication::clipboard();

    // The clipboard takes ownership of each QMimeData set on it.
    auto* html = new QMimeData;
    html->setHtml("<b>bold</b><img src=\"http://example.com/x.png\">");
    html->setText("bold");
    clipboard->setMimeData(html);
    edit.paste();
    EXPECT_EQ(edit.toPlainText(), "bold");
    // The first fragment is not bold and no image came in, so the paste took plain text only.
    EXPECT_FALSE(edit.document()->begin().begin().fragment().charFormat().font().bold());

    const auto putPicture = [&] {
        auto* picture = new QMimeData;
        picture->setImageData(Picture(4, 4, Qt::blue));
        clipboard->setMimeData(picture);
    };
    putPicture();
    // With pictures not allowed, a clipboard holding only a picture cannot be pasted; paste does
    // nothing and emits no PicturePasted.
    EXPECT_FALSE(edit.canPaste());
    edit.paste();
    EXPECT_TRUE(edit.Pictures().empty());
    EXPECT_EQ(pasted.count(), 0);

    edit.SetPicturesAllowed(true);
    putPicture();
    EXPECT_TRUE(edit.canPaste());
    edit.paste();
    ASSERT_EQ(edit.Pictures().size(), 1u);
    // A pasted picture is a plain picture, so its emoticon number is -1.
    EXPECT_EQ(edit.Pictures()[0].emotion, -1);
    EXPECT_EQ(edit.Pictures()[0].image.size(), QSize(4, 4));
    EXPECT_EQ(pasted.count(), 1);

    // Text and a picture together (a rendering of copied text): the text wins.
    auto* both = new QMimeData;
    both->setText("t");
    both->setImageData(Picture(4, 4, Qt::blue));
    clipboard->setMimeData(both);
    edit.paste();
    // Still one picture, with the text appended after it.
    EXPECT_EQ(edit.Pictures().size(), 1u);
    EXPECT_TRUE(edit.toPlainText().endsWith("t"));
}

TEST_F(RichTextEdit, CopyAndPasteKeepTheEditorsOwnObjects) {
    TRichTextEdit from;
    from.SetPicturesAllowed(true);
    from.insertPlainText("a");
    ASSERT_TRUE(from.InsertEmotion(5, m_still));
    ASSERT_TRUE(from.InsertPicture(Picture(2, 2, Qt::green)));
    from.insertPlainText("b");
    from.selectAll();
    from.copy();
    EXPECT_EQ(QApplication::clipboard()->text(), "ab"); // outside, objects are left out

    TRichTextEdit room; // pictures not allowed: the emoticon comes, the picture does not
    room.paste();
    ASSERT_EQ(room.Pictures().size(), 1u);
    // The emoticon keeps its number and file across the clipboard.
    EXPECT_EQ(room.Pictures()[0].emotion, 5);
    EXPECT_EQ(room.Pictures()[0].file, m_still);
    EXPECT_EQ(room.toPlainText(), QStringLiteral("a\uFFFCb"));

    TRichTextEdit chat;
    chat.SetPicturesAllowed(true);
    chat.paste();
    ASSERT_EQ(chat.Pictures().size(), 2u);
    // The second object is the plain 2 x 2 picture, which this editor accepts.
    EXPECT_EQ(chat.Pictures()[1].emotion, -1);
    EXPECT_EQ(chat.Pictures()[1].image.size(), QSize(2, 2));
}

TEST_F(RichTextEdit, DropsInsertTextOnly) {
    // The subclass only makes the protected dropEvent callable.
    struct TDropEdit : TRichTextEdit {
        using TRichTextEdit::dropEvent;
    } edit;
    edit.SetPicturesAllowed(true);
    edit.resize(200, 100);
    const auto drop = [&](QMimeData& mime) {
        // The point (5, 5) lies inside the 200 x 100 editor.
        QDropEvent e(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        edit.dropEvent(&e);
    };
    QMimeData text;
    text.setText("t");
    text.setImageData(Picture(2, 2, Qt::red));
    // Text with a picture: only the text goes in.
    drop(text);
    EXPECT_EQ(edit.toPlainText(), "t");

    QMimeData picture;
    picture.setImageData(Picture(2, 2, Qt::red));
    // A picture alone inserts nothing, as the checks at the end show.
    drop(picture);

    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(m_still)});
    files.setText(m_still);
    // Even the text that comes with dropped files is not inserted; the editor still reads "t".
    drop(files);
    EXPECT_EQ(edit.toPlainText(), "t");
    EXPECT_TRUE(edit.Pictures().empty());
}
