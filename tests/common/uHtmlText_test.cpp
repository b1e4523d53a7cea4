/*
 * Tests helpers that build HTML and script text: entity escaping, CR LF pairs to <br>, colour
 * values to #RRGGBB, paths to file URLs, and a script template that replaces an element by id.
 * Inputs that could end the markup or the script literal are escaped, and ids that are not
 * identifiers are refused.
 */
#include "common/uHtmlText.h"

#include <gtest/gtest.h>

TEST(HtmlText, EscapeTurnsTheFiveCharactersIntoEntities) {
    EXPECT_EQ(HtmlEscape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&#39;f");
    EXPECT_EQ(HtmlEscape("宋体 %s %d"), "宋体 %s %d");
    // Existing entities are escaped again; nothing is recognised as already escaped.
    EXPECT_EQ(HtmlEscape("&amp;"), "&amp;amp;"); // no double-escape shortcut
    EXPECT_EQ(HtmlEscape(""), "");
}

TEST(HtmlText, TextToHtmlReplacesOnlyCrLfPairs) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a\r\nb", "a<br>b"},
        {"\r\n\r\n", "<br><br>"},
        {"a\rb\nc", "a\rb\nc"},
        {"\n\r\n\r", "\n<br>\r"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(TextToHtml(c.in), c.out);
    }
}

TEST(HtmlText, ColorIsRedGreenBlueFromTheLowByteUp) {
    EXPECT_EQ(ColorToHtml(0xFF0000), "#0000FF");
    // The low byte is red: 0x6563B1 gives red B1, green 63 and blue 65.
    EXPECT_EQ(ColorToHtml(0x6563B1), "#B16365");
    EXPECT_EQ(ColorToHtml(0x000000), "#000000");
    EXPECT_EQ(ColorToHtml(0x8000), "#008000");
    EXPECT_EQ(ColorToHtml(0xFF0A0B0C), "#0C0B0A"); // the top byte is not a colour
}

TEST(HtmlText, PathToFileUrl) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"C:\\a\\b.gif", "file:///C:/a/b.gif"},
        {"/opt/z/Emotion/5.gif", "file:///opt/z/Emotion/5.gif"},
        {"/opt/z/images\\xitong.gif", "file:///opt/z/images/xitong.gif"},
        {"C:\\程序\\表情.gif", "file:///C:/程序/表情.gif"},
        {"/a b/c.gif", "file:///a b/c.gif"},
        // Characters that would end the address or its attribute.
        {"/x/#1?.gif", "file:///x/%231%3F.gif"},
        {"/x/'\"<>%.gif", "file:///x/%27%22%3C%3E%25.gif"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(PathToFileUrl(c.in), c.out);
    }
}

TEST(HtmlText, ReplaceElementScriptTemplate) {
    EXPECT_EQ(ReplaceElementScript("mryes12", "允许"),
              "<script language=javascript>if(document.all.mryes12 != undefined)"
              "{mryes12.outerHTML='允许';}</script>");
    EXPECT_EQ(ReplaceElementScript("cancelsend_7", "取消"),
              "<script language=javascript>if(document.all.cancelsend_7 != undefined)"
              "{cancelsend_7.outerHTML='取消';}</script>");
}

TEST(HtmlText, ReplaceElementScriptCannotBeBrokenOutOf) {
    // A text cannot end the literal or the script element.
    EXPECT_EQ(ReplaceElementScript("a1", "x';alert(1);'</script><b>\\\r\n"),
              "<script language=javascript>if(document.all.a1 != undefined)"
              "{a1.outerHTML='x\\';alert(1);\\'\\x3C/script>\\x3Cb>\\\\\\r\\n';}</script>");
    // An id that is not an identifier is refused as a whole.
    for (const char* id : {"", "12", "a b", "a;alert(1)", "a.b", "a-b", "x'"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(ReplaceElementScript(id, "t"), "");
    }
}

TEST(HtmlText, ScriptStringEscapeOfSeparatorsAndControls) {
    EXPECT_EQ(ScriptStringEscape("a\xE2\x80\xA8"
                                 "b\xE2\x80\xA9"
                                 "c"),
              "a\\u2028b\\u2029c");
    // Control characters and DEL become \x plus two uppercase hex digits.
    EXPECT_EQ(ScriptStringEscape(std::string("\x01\x7F\t", 3)), "\\x01\\x7F\\x09");
    EXPECT_EQ(ScriptStringEscape("\"q\""), "\\\"q\\\"");
    EXPECT_EQ(ScriptStringEscape("纯文本 plain"), "纯文本 plain");
}
