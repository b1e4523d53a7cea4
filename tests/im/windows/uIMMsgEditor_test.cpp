/*
 * Exercises TIMMsgEditor on its own, with no connection. The fixture points its picture folder at
 * a temporary folder, reads the send mode through a lambda over `mode`, and counts sends through
 * the send callback. Tests change those fields and drive keys, buttons or the clipboard. The tests
 * cover the send key under both modes, fallback for unknown fonts and the style bit flags, and
 * picture entries from paste, file and screen capture along with their cleanup. They also cover
 * the font bar's effect on height and the GUID string format.
 */
#include "im/uCapScreen.h"
#include "im/uGUID.h"
#include "im/uIMMsgEditor.h"
#include "platform/uRichTextEdit.h"
#include "support/uTempFolder.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QMimeData>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

// The message editor of the chat window, on its own.

namespace {

class MsgEditorTest : public ::testing::Test {
protected:
    MsgEditorTest() {
        editor.SetPictureFolder(QString::fromStdString(folder.Path().string()));
        // The lambda is called at each key press, so a row can change `mode` without registering
        // again.
        editor.SetSendMode([this] { return mode; });
        editor.SetOnSend([this] { ++sends; });
        editor.show();
    }
    // The capture hook is set through a free function, so it would outlive the fixture unless
    // reset here.
    ~MsgEditorTest() override { SetScreenCaptureHook({}); }

    void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(editor.Input(), static_cast<Qt::Key>(key), modifiers);
        // Processing events lets queued reactions to the key run before the checks.
        QCoreApplication::processEvents();
    }
    // The block count is the paragraph count; 1 means the key added no new line.
    int Blocks() const { return editor.Input()->document()->blockCount(); }

    TTempFolder folder{"editor"};
    TIMMsgEditor editor;
    int mode = 0;
    int sends = 0;
};

QImage Picture(QColor color) {
    QImage image(6, 4, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

size_t FilesIn(const std::filesystem::path& folder) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) {
        ++n;
    }
    return n;
}

} // namespace

TEST_F(MsgEditorTest, TheSendKeyFollowsTheSendMode) {
    struct Row {
        int mode;
        Qt::KeyboardModifiers modifiers;
        bool sends;
    };
    const Row rows[] = {
        {0, Qt::NoModifier, true},
        {0, Qt::ControlModifier, false},
        {1, Qt::NoModifier, false},
        {1, Qt::ControlModifier, true},
    };
    for (const Row& row : rows) {
        // The trace label is mode*10 plus 1 when Ctrl is held; for example, mode 1 with Ctrl shows
        // 11.
        SCOPED_TRACE(row.mode * 10 + (row.modifiers == Qt::NoModifier ? 0 : 1));
        mode = row.mode;
        sends = 0;
        // Each row starts from an empty input holding one character, so the counts do not depend
        // on earlier rows.
        editor.Input()->Clear();
        editor.Input()->insertPlainText(QStringLiteral("一"));
        Key(Qt::Key_Return, row.modifiers);
        EXPECT_EQ(sends, row.sends ? 1 : 0);
        // When the key sends, the block count stays 1. The other combination splits the text into
        // 2 blocks.
        EXPECT_EQ(Blocks(), row.sends ? 1 : 2); // the other combination makes a new line
    }
}

TEST_F(MsgEditorTest, FontsThatTheBarDoesNotKnowFallBack) {
    TChatFont font;
    font.name = "No Such Font 12345";
    font.size = 13;
    font.style = 5;
    editor.SetFont(font);
    // An unknown name falls back to 宋体, and the size is reset to 10 along with it, even though 13
    // was asked for. The combo boxes show the same values.
    EXPECT_EQ(editor.Font().name, "宋体");
    EXPECT_EQ(editor.Font().size, 10);
    EXPECT_EQ(editor.findChild<QComboBox*>("cbFontName")->currentText(), QStringLiteral("宋体"));
    EXPECT_EQ(editor.findChild<QComboBox*>("cbFontSize")->currentText(), QStringLiteral("10"));
    // Style 5 sets the bold bit (1) and the underline bit (4), so those buttons are checked and
    // italic is not.
    EXPECT_TRUE(editor.findChild<QToolButton*>("bttnBold")->isChecked());
    EXPECT_FALSE(editor.findChild<QToolButton*>("bttnItalic")->isChecked());
    EXPECT_TRUE(editor.findChild<QToolButton*>("bttnUnderline")->isChecked());
    font.size = 14;
    font.name = "宋体";
    // With a known name, the given size of 14 is kept.
    editor.SetFont(font);
    EXPECT_EQ(editor.Font().size, 14);
    editor.findChild<QToolButton*>("bttnItalic")->click();
    // Clicking italic adds bit 2: 5 becomes 7.
    EXPECT_EQ(editor.Font().style, 7);
    editor.SetFontColor(QColor(0x11, 0x22, 0x33));
    // Colour components are packed with red in the lowest byte: (0x11, 0x22, 0x33) gives 0x332211.
    EXPECT_EQ(editor.Font().color, 0x332211u);
}

TEST_F(MsgEditorTest, EachPastedPictureIsKeptAsATemporaryFile) {
    // A second editor with its own folder shows that picture entries and their files belong to one
    // editor only.
    TTempFolder otherFolder("editor-other");
    TIMMsgEditor other;
    other.SetPictureFolder(QString::fromStdString(otherFolder.Path().string()));
    QApplication::clipboard()->setImage(Picture(Qt::blue));
    editor.Input()->setFocus();
    // Pasting the same image twice gives two entries, each with its own file.
    QTest::keyClick(editor.Input(), Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(editor.Input(), Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(editor.Pictures().size(), 2u);
    EXPECT_TRUE(other.Pictures().empty());
    EXPECT_EQ(FilesIn(otherFolder.Path()), 0u);
    // Temporary files are named as an uppercase GUID in 8-4-4-4-12 groups with a .bmp extension.
    const QRegularExpression name(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-"
                                                 "[0-9A-F]{12}\\.bmp$"));
    for (const TPicFileInfo& p : editor.Pictures()) {
        // Flag 1 marks entries made from the clipboard; the chosen file in the next test carries
        // 0.
        EXPECT_EQ(p.flag, 1);
        EXPECT_TRUE(QFileInfo::exists(p.fileName));
        EXPECT_TRUE(name.match(QFileInfo(p.fileName).fileName()).hasMatch());
        EXPECT_EQ(p.hash, TMessageCodec::PictureToHash(Picture(Qt::blue)));
    }
    EXPECT_NE(editor.Pictures()[0].fileName, editor.Pictures()[1].fileName);
    // The codec numbers both with the hash the entries carry.
    editor.EncodeMessage();
    ASSERT_EQ(editor.Codec().UserEmotions().size(), 2u);
    EXPECT_EQ(editor.Codec().UserEmotions()[0].Hash, editor.Pictures()[0].hash);
    // Plain text on the clipboard goes in as text, with no picture entry.
    QApplication::clipboard()->setText(QStringLiteral("字"));
    QTest::keyClick(editor.Input(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(editor.Pictures().size(), 2u);
}

TEST_F(MsgEditorTest, ChosenPicturesStayAndTemporaryOnesGoWhenCleared) {
    const QString chosen = QString::fromStdString((folder.Path() / "chosen.bmp").string());
    ASSERT_TRUE(Picture(Qt::green).save(chosen, "BMP"));
    ASSERT_TRUE(editor.InsertPictureFile(chosen));
    EXPECT_FALSE(
        editor.InsertPictureFile(QString::fromStdString((folder.Path() / "none.bmp").string())));
    ASSERT_EQ(editor.Pictures().size(), 1u);
    // InsertPictureFile returns false for a file that does not exist and adds no entry, so only
    // the chosen file is listed.
    EXPECT_EQ(editor.Pictures()[0].flag, 0);
    EXPECT_EQ(editor.Pictures()[0].hash, TMessageCodec::PictureToHash(Picture(Qt::green)));
    const QString encoded = editor.EncodeMessage();
    ASSERT_EQ(editor.Codec().UserEmotions().size(), 1u);
    // The encoded text is "[@", the codec id in uppercase hex, then "]"; for example, id 255 gives
    // "[@FF]".
    EXPECT_EQ(encoded,
              QStringLiteral("[@%1]").arg(editor.Codec().UserEmotions()[0].Id, 0, 16).toUpper());

    // A capture is pasted like a picture from the clipboard.
    SetScreenCaptureHook([] {
        QApplication::clipboard()->setImage(Picture(Qt::yellow));
        return true;
    });
    editor.bttnCapScreenClick();
    ASSERT_EQ(editor.Pictures().size(), 2u);
    const QString temporary = editor.Pictures()[1].fileName;
    EXPECT_TRUE(QFileInfo::exists(temporary));
    // Returning false stands for a cancelled capture, so no entry is added.
    SetScreenCaptureHook([] { return false; });
    editor.bttnCapScreenClick();
    EXPECT_EQ(editor.Pictures().size(), 2u);

    // Clearing deletes the temporary capture file but leaves the user's chosen file in place.
    editor.ClearAll();
    EXPECT_TRUE(editor.Pictures().empty());
    EXPECT_TRUE(editor.Input()->document()->isEmpty());
    EXPECT_FALSE(QFileInfo::exists(temporary));
    EXPECT_TRUE(QFileInfo::exists(chosen));
}

TEST_F(MsgEditorTest, FontBarGrowsAndShrinksTheEditor) {
    editor.setFixedHeight(kMsgEditorHeight);
    // Each click toggles the font bar, growing the editor by 26 pixels and then shrinking it back.
    editor.bttnFormClick();
    EXPECT_EQ(editor.height(), kMsgEditorHeight + 26);
    editor.bttnFormClick();
    EXPECT_EQ(editor.height(), kMsgEditorHeight);
}

TEST(NewGUIDString, ThirtySixDigitsInFiveGroups) {
    const QString a = NewGUIDString();
    ASSERT_EQ(a.size(), 36);
    // Dashes at 8, 13, 18 and 23 split the 36 characters into groups of 8, 4, 4, 4 and 12.
    for (const int at : {8, 13, 18, 23}) {
        EXPECT_EQ(a[at], u'-') << at;
    }
    EXPECT_NE(a, NewGUIDString());
}
