/*
 * Checks the chat-log HTML builders against hand-written expected strings: info lines, message
 * blocks, headers, links, image scripts, file and invitation prompts, bracket-code conversion and
 * picture-file extraction. The fixture sets the pictures folder to a fixed path so the info icon's
 * src is predictable. It clears the folder afterwards because SetIMPicturesFolder keeps its
 * setting outside the fixture. The two plain TESTs at the end do not use the folder. Most rows
 * also show which embedded texts each builder escapes and which it refuses.
 */
#include "im/uIMHtmlCodec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The chat log's builders against their templates, written out by hand.

namespace {

class IMHtmlCodecTest : public ::testing::Test {
protected:
    IMHtmlCodecTest() { SetIMPicturesFolder("/home/z/IM/Images/"); }
    // Resets to an empty folder so neither this path nor the one InfoLine switches to carries into
    // tests that run later.
    ~IMHtmlCodecTest() override { SetIMPicturesFolder({}); }
};

// The prefix every info line starts with: the info icon from the fixture's pictures folder, then
// the font opened with a non-breaking-space entity that has no semicolon, exactly as the builders
// emit it.
const std::string kInfo = "<img border=\"0\" src=\"/home/z/IM/Images/InfoImg.gif\">"
                          "<font name=\"宋体\" color=\"#7982C1\" style=\"font-size:10pt\">&nbsp";
const std::string kInfoEnd = "</br></br></font>";

} // namespace

TEST_F(IMHtmlCodecTest, InfoLine) {
    EXPECT_EQ(InfoLineHtml("文件“a.txt”发送完成"), kInfo + "文件“a.txt”发送完成" + kInfoEnd);
    // A CR LF pair in the text becomes <br> inside the info line.
    EXPECT_EQ(InfoLineHtml("one\r\ntwo"), kInfo + "one<br>two" + kInfoEnd);
    SetIMPicturesFolder("/tmp/a\"b/");
    // Only the first 44 characters are compared. That is 21 for the img tag up to src=", 14 for
    // the folder with its quote escaped as &quot;, and 9 for the start of InfoImg.gif.
    EXPECT_EQ(InfoLineHtml("x").substr(0, 44), "<img border=\"0\" src=\"/tmp/a&quot;b/InfoImg.g");
}

TEST_F(IMHtmlCodecTest, MessageWrapsTheStylesInOrder) {
    struct Row {
        uint8_t style;
        const char* inner;
    };
    // Style bits: 1 adds <b>, 2 adds <i>, 4 adds <u>. When several are set the tags nest with <u>
    // outermost and <b> innermost, as rows 5 and 7 show.
    const Row rows[] = {
        {0, "abc"},
        {1, "<b>abc</b>"},
        {2, "<i>abc</i>"},
        {5, "<u><b>abc</b></u>"},
        {7, "<u><i><b>abc</b></i></u>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.style));
        TChatFont font;
        font.name = "黑体";
        font.size = 12;
        // The colour keeps red in its low byte, so 0x0000FF is written as #FF0000.
        font.color = 0x0000FF; // red
        font.style = row.style;
        EXPECT_EQ(MessageHtml("abc", font),
                  std::string("<table><tr><td width=\"10\"></td><td><font face=\"黑体\" "
                              "style=\"font-size:12pt\" color=\"#FF0000\">") +
                      row.inner + "</font></td></tr></table>");
    }
    // A default font gives colour #000000 and no style tags. The face name is HTML-escaped, so its
    // quote and angle brackets cannot close the attribute.
    TChatFont odd;
    odd.name = "A\"><script>";
    odd.size = 9;
    EXPECT_EQ(MessageHtml("x\r\ny", odd),
              "<table><tr><td width=\"10\"></td><td><font face=\"A&quot;&gt;&lt;script&gt;\" "
              "style=\"font-size:9pt\" color=\"#000000\">x<br>y</font></td></tr></table>");
}

TEST_F(IMHtmlCodecTest, Headers) {
    // The flag only picks the colour, #008000 for true and #0000FF for false. The double space
    // before style is part of the expected output.
    EXPECT_EQ(HeaderHtml("小明 12:30:05", true),
              "<font face=\"宋体\" color=\"#008000\"  style=\"font-size:10pt\">小明 "
              "12:30:05<br></font>");
    // The header text is escaped, so markup and & in it show as literal characters.
    EXPECT_EQ(HeaderHtml("<b>&你</b>12:30:05", false),
              "<font face=\"宋体\" color=\"#0000FF\"  style=\"font-size:10pt\">&lt;b&gt;&amp;你"
              "&lt;/b&gt;12:30:05<br></font>");
}

TEST_F(IMHtmlCodecTest, Links) {
    EXPECT_EQ(LinkHtml("acceptfile_12", "接收"),
              "<a id=acceptfile_12 href=\"http://acceptfile_12/\">接收</a>");
    EXPECT_EQ(LinkHtml("x", "<i>"), "<a id=x href=\"http://x/\">&lt;i&gt;</a>");
    EXPECT_EQ(LinkHtml("a b", "c"), "");
    EXPECT_EQ(LinkHtml("\" onclick=\"x", "c"), "");
}

TEST_F(IMHtmlCodecTest, SetImageScript) {
    EXPECT_EQ(SetImageScript(3000000000u, "/home/z/IM/1001/RecvFiles/pic.bmp"),
              "<script language=javascript>Image_3000000000.src=\"file:///home/z/IM/1001/"
              "RecvFiles/pic.bmp\";</script>");
    EXPECT_EQ(SetImageScript(5, "/tmp/a\"b c#.bmp"),
              "<script language=javascript>Image_5.src=\"file:///tmp/a%22b c%23.bmp\";</script>");
}

TEST_F(IMHtmlCodecTest, FileLines) {
    // The file name is escaped, and the task id becomes the suffix of the cancel link's id and
    // host.
    EXPECT_EQ(FileSendingHtml("a&b.txt", 4000000000u),
              kInfo +
                  "等待对方接收文件“a&amp;b.txt”。请等待回应或<a id=cancelsend_4000000000 "
                  "href=\"http://cancelsend_4000000000/\">取消</a>文件传输" +
                  kInfoEnd);
    // Both the sender name and the file name are escaped, ' included as &#39;. The accept and
    // refuse links share the task id.
    EXPECT_EQ(FileOfferHtml("<小明>", "x'.zip", 12),
              kInfo +
                  "&lt;小明&gt;要发送给您文件“x&#39;.zip”,您是要<a id=acceptfile_12 "
                  "href=\"http://acceptfile_12/\">接收</a>，还是<a id=refusefile_12 "
                  "href=\"http://refusefile_12/\">谢绝</a>该文件" +
                  kInfoEnd);
}

TEST_F(IMHtmlCodecTest, Invitations) {
    EXPECT_EQ(InviteSentHtml(0, "小明"),
              kInfo +
                  "您已经邀请 小明 进行视频对话，请等待回应或<a id=cancelinvite_0 "
                  "href=\"http://cancelinvite_0/\">取消</a>该邀请。" +
                  kInfoEnd);
    // Kind 2 has no wording, so nothing is produced.
    EXPECT_EQ(InviteSentHtml(2, "小明"), "");
    // For 0x81 the link ids end in _1, not _129, and the wording differs from kind 0's. The high
    // bit is dropped before the kind is used.
    EXPECT_EQ(InviteReceivedHtml(0x81, "A&B"),
              kInfo +
                  "A&amp;B邀请您进行语音对话，您是 <a id=acceptinvite_1 "
                  "href=\"http://acceptinvite_1/\">接受</a> 还是 <a id=refuseinvite_1 "
                  "href=\"http://refuseinvite_1/\">谢绝</a> 该邀请。" +
                  kInfoEnd);
    EXPECT_EQ(InviteReceivedHtml(2, "x"), "");
}

TEST(IMMessageCodes, ConvertedInOrderWithTheFirstReplacementForEveryOccurrence) {
    std::vector<std::string> asked;
    // Records every code it is asked about. Code 5 and codes starting with @ get HTML. Anything
    // else gets an empty string, which leaves the bracketed text as it was.
    const auto html = [&asked](std::string_view code) -> std::string {
        asked.emplace_back(code);
        if (code == "5") {
            return "<img src='five.gif'>";
        }
        if (code.starts_with("@")) {
            return "<img id=Image_" + std::string(code.substr(1)) + ">";
        }
        return {};
    };
    struct Row {
        const char* text;
        const char* expected;
    };
    // An unknown code stays bracketed, a stray [ before a code is kept, a bracket without its
    // partner is left alone, and empty text stays empty.
    const Row rows[] = {
        {"a[5]b[5]c", "a<img src='five.gif'>b<img src='five.gif'>c"},
        {"[abc] stays", "[abc] stays"},
        {"[[5]", "[<img src='five.gif'>"},
        {"[5", "[5"},
        {"5]", "5]"},
        {"x[@1F4]y", "x<img id=Image_1F4>y"},
        {"", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(ConvertMessageCodes(row.text, html), row.expected);
    }
    // Cleared so only the calls made for the next text are counted.
    asked.clear();
    EXPECT_EQ(ConvertMessageCodes("[5][5][5]", html),
              "<img src='five.gif'><img src='five.gif'><img src='five.gif'>");
    // Three occurrences of [5] ask the callback once, so the first replacement is reused for the
    // later ones.
    EXPECT_EQ(asked, (std::vector<std::string>{"5"}));
}

// The pictures a stored piece shows from the pictures folder: only plain paths right inside it.
TEST(IMPictureFiles, OnlyFilesRightInsideTheFolder) {
    struct Row {
        const char* html;
        std::vector<std::string> expected;
    };
    // Entities in src are decoded and repeated files are listed once, in first-seen order. Nothing
    // is returned for a file outside the folder, in a subfolder, reached through .., with no file
    // name, given by a relative path, inside a script, or in an unclosed attribute.
    const Row rows[] = {
        {R"(<img src="/u/IM/1/Pictures/a.bmp">)", {"a.bmp"}},
        {R"(<img src="/u/IM/1/Pictures/x&amp;y&#39;z.bmp">)", {"x&y'z.bmp"}},
        {R"(<img src="/u/IM/1/Pictures/a.bmp"><img src="/u/IM/1/Pictures/b.bmp">)"
         R"(<img src="/u/IM/1/Pictures/a.bmp">)",
         {"a.bmp", "b.bmp"}},
        {R"(<img src="/u/IM/1/RecvFiles/a.bmp">)", {}},
        {R"(<img src="/u/IM/1/Pictures/sub/a.bmp">)", {}},
        {R"(<img src="/u/IM/1/Pictures/../UserData.oskel">)", {}},
        {R"(<img src="/u/IM/1/Pictures/">)", {}},
        {R"(<img src="Pictures/a.bmp">)", {}},
        {R"(<script language=javascript>Image_5.src="file:///u/IM/1/Pictures/a.bmp";</script>)",
         {}},
        {R"(<img src="/u/IM/1/Pictures/a.bmp)", {}},
        {"", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.html);
        EXPECT_EQ(PictureFilesIn(row.html, "/u/IM/1/Pictures"), row.expected);
        // The folder is given with and without a trailing slash, and both forms must find the same
        // files.
        EXPECT_EQ(PictureFilesIn(row.html, "/u/IM/1/Pictures/"), row.expected);
    }
}
