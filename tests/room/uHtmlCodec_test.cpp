/*
 * Checks the HTML builders for room chat lines, user links and the speaker page against exact
 * expected strings. A fixture points ZEPHANE_HOME and the images folder at fixed paths so that
 * picture addresses in the output can be predicted, and restores both afterwards. The tests cover
 * the fixed templates, how colours and font styles are written, how outside text is escaped, which
 * link ids and web addresses are accepted, and how placeholders in the speaker template are
 * filled.
 */
#include "room/uHtmlCodec.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The templates read the program folder; tests point it at a fixed place.
class HtmlCodec : public ::testing::Test {
protected:
    // The old value is kept only when it is set, so TearDown can tell a missing variable from an
    // empty one and put back exactly what was there.
    void SetUp() override {
        if (const char* old = std::getenv("ZEPHANE_HOME")) {
            m_oldHome = old;
            m_hadHome = true;
        }
        ::setenv("ZEPHANE_HOME", "/opt/zephane", 1);
        // The trailing backslash is kept as written, so image sources read
        // /opt/zephane/images\xitong.gif. Seal and group pictures are built from the home folder
        // instead, as in /opt/zephane/\seal\3_2.png.
        SetImagesFolder("/opt/zephane/images\\");
    }
    void TearDown() override {
        if (m_hadHome) {
            ::setenv("ZEPHANE_HOME", m_oldHome.c_str(), 1);
        } else {
            ::unsetenv("ZEPHANE_HOME");
        }
        // Clearing the folder keeps this path from reaching later tests.
        SetImagesFolder("");
    }

private:
    std::string m_oldHome;
    bool m_hadHome = false;
};

// Fills name, point size, colour and style bits, the four fields the builders read.
TChatFont Font(const char* name, uint8_t size, uint32_t color, uint8_t style) {
    TChatFont f;
    f.name = name;
    f.size = size;
    f.color = color;
    f.style = style;
    return f;
}

} // namespace

// Arguments have CR LF turned into <br>. Colours are integers whose low byte is red, so 0x6563B1
// is written #B16365 and 0 is written #000000.
TEST_F(HtmlCodec, LineTemplates) {
    struct Case {
        const char* what;
        std::string got;
        const char* want;
    } cases[] = {
        {"GiftLineHtml", GiftLineHtml("送花"), "<font class=\"Gift\">送花</br></br></font>"},
        {"SystemLineHtml kind 1", SystemLineHtml("abc:", 1),
         "<img border=\"0\" src=\"/opt/zephane/images\\xitong.gif\" /><font name=\"宋体\" "
         "color=\"#7982C1\" style=\"font-size:10pt\">&nbsp;abc:</font>"},
        {"SystemLineHtml kind 0", SystemLineHtml("abc:", 0),
         "<img border=\"0\" src=\"/opt/zephane/images\\guangbo.gif\" /><font name=\"宋体\" "
         "color=\"#7982C1\" style=\"font-size:10pt\">&nbsp;abc:</font>"},
        {"OliveLineHtml", OliveLineHtml("进入房间"),
         "<font name=\"宋体\" color=\"olive\" style=\"font-size:10pt\">&nbsp;进入房间</br></br>"
         "</font>"},
        {"ColorLineHtml red", ColorLineHtml("登录", false),
         "<font name=\"宋体\" color=\"red\" style=\"font-size:10pt\">登录</br></br></font>"},
        {"ColorLineHtml olive", ColorLineHtml("登录", true),
         "<font name=\"宋体\" color=\"olive\" style=\"font-size:10pt\">登录</br></br></font>"},
        {"NameHtml", NameHtml("甲对乙说：", false, 0),
         "<font face=\"宋体\" color=\"#000000\"  style=\"font-size:10pt\">甲对乙说：</font>"},
        {"NameHtml bold", NameHtml("〖临时公告〗:", true, 0x6563B1),
         "<b><font face=\"宋体\" color=\"#B16365\"  style=\"font-size:10pt\">〖临时公告〗:</font>"
         "</b>"},
        {"AnnouncementHtml", AnnouncementHtml("欢迎"),
         "<font face=\"宋体\" color=black  style=\"font-size:10pt\">【房间公告】:</font><font "
         "face=\"宋体\" color=red  style=\"font-size:10pt\">欢迎</font><br><br>"},
        {"CR LF of an argument", GiftLineHtml("a\r\nb"),
         "<font class=\"Gift\">a<br>b</br></br></font>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.got, c.want);
    }
}

// Style bit 1 adds <b>, bit 2 adds <i> and bit 4 adds <u>. With 7, bold is innermost and underline
// outermost, all inside the font tag, and SpeakerTextHtml gives the same string.
TEST_F(HtmlCodec, FontTextNestsStylesInsideTheFontTag) {
    struct Case {
        uint8_t style;
        const char* want;
    } cases[] = {
        {0, "<font face=\"宋体\" style=\"font-size:10pt\" color=\"#0000FF\">hi</font>"},
        {1, "<font face=\"宋体\" style=\"font-size:10pt\" color=\"#0000FF\"><b>hi</b></font>"},
        {2, "<font face=\"宋体\" style=\"font-size:10pt\" color=\"#0000FF\"><i>hi</i></font>"},
        {4, "<font face=\"宋体\" style=\"font-size:10pt\" color=\"#0000FF\"><u>hi</u></font>"},
        {7, "<font face=\"宋体\" style=\"font-size:10pt\" color=\"#0000FF\">"
            "<u><i><b>hi</b></i></u></font>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.style));
        EXPECT_EQ(FontTextHtml("hi", Font("宋体", 10, 0xFF0000, c.style)), c.want);
        EXPECT_EQ(SpeakerTextHtml("hi", Font("宋体", 10, 0xFF0000, c.style)), c.want);
    }
    // Name and size are copied into face and font-size, and 0x6563B1 again turns into #B16365.
    EXPECT_EQ(FontTextHtml("x", Font("Arial", 14, 0x6563B1, 0)),
              "<font face=\"Arial\" style=\"font-size:14pt\" color=\"#B16365\">x</font>");
}

// UserLinkHtml writes its colour unquoted, while the other builders quote it. SealUserLinkHtml
// takes a ready colour string and writes it with no #. A nonzero seal adds the picture
// <seal>_2.png before the link, and 0 leaves it out. SealUserLinkHtml3 always adds the group icon.
TEST_F(HtmlCodec, UserLinkTemplates) {
    struct Case {
        const char* what;
        std::string got;
        const char* want;
    } cases[] = {
        {"UserLinkHtml", UserLinkHtml("1234", "小明(1234)", 0xFF0000),
         "<a id=\"1234\" href=\"http://param/1234/\"><Font Color=#0000FF>小明(1234)</Font></a>"},
        {"UserLinkHtml answer link", UserLinkHtml("mryes55", "允许", 0xFF0000),
         "<a id=\"mryes55\" href=\"http://param/mryes55/\"><Font Color=#0000FF>允许</Font></a>"},
        {"SealUserLinkHtml seal", SealUserLinkHtml("77", "nick", "f787b9", 3),
         "&nbsp;<img src=\"/opt/zephane/\\seal\\3_2.png\" />&nbsp<a id=\"77\" "
         "href=\"http://param/77/\"><Font Color=\"f787b9\">nick</Font></a>"},
        {"SealUserLinkHtml no seal", SealUserLinkHtml("77", "nick", "f787b9", 0),
         "<a id=\"77\" href=\"http://param/77/\"><Font Color=\"f787b9\">nick</Font></a>"},
        {"SealUserLinkHtml2", SealUserLinkHtml2("77", "nick", 0xFF0000, 0),
         "<a id=\"77\" href=\"http://param/77/\"><Font Color=\"#0000FF\">nick</Font></a>"},
        {"SealUserLinkHtml2 seal", SealUserLinkHtml2("77", "nick", 0xFF0000, 12),
         "&nbsp;<img src=\"/opt/zephane/\\seal\\12_2.png\" />&nbsp<a id=\"77\" "
         "href=\"http://param/77/\"><Font Color=\"#0000FF\">nick</Font></a>"},
        {"SealUserLinkHtml3 seal", SealUserLinkHtml3("8", "n(8)", 0xFF, 2, "4"),
         "&nbsp;<img src=\"/opt/zephane/\\seal\\2_2.png\" />&nbsp;<img "
         "src=\"/opt/zephane/\\Images\\UserGroup\\4.gif\" />&nbsp;<a id=\"8\" "
         "href=\"http://param/8/\"><Font Color=\"#FF0000\">n(8)</Font></a>"},
        {"SealUserLinkHtml3 no seal", SealUserLinkHtml3("8", "n(8)", 0xFF, 0, "11"),
         "&nbsp;<img src=\"/opt/zephane/\\Images\\UserGroup\\11.gif\" />&nbsp;<a id=\"8\" "
         "href=\"http://param/8/\"><Font Color=\"#FF0000\">n(8)</Font></a>"},
        {"OutsideLinkHtml", OutsideLinkHtml("1", "http://www.example.com/", "【系统消息】"),
         "<a id=\"1\" href=\"http://www.example.com/\" target=\"_blank\"><font "
         "color=Red>【系统消息】</font></a>"},
        {"PrivateMicSureLinkHtml", PrivateMicSureLinkHtml("99", "允许", 0xFF0000, 1),
         "<a id=\"99\" href=\"http://param/99/MicPrivateSure/991\"><Font "
         "Color=\"#0000FF\">允许</Font></a>"},
        {"PrivateMicLinkHtml", PrivateMicLinkHtml("99", "点击接收", 0xFF0000),
         "<a id=\"99\" href=\"http://param/99/PrivateMic\"><Font "
         "Color=\"#0000FF\">点击接收</Font></a>"},
    };
    // PrivateMicSureLinkHtml appends the id and then the number, so id 99 with 1 gives
    // MicPrivateSure/991.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.got, c.want);
    }
}

// The characters < > ' " & become entities in names, captions, colour strings, group icon names
// and addresses. %s and %d pass through as written.
TEST_F(HtmlCodec, OutsideTextComesOutEscaped) {
    const char* evil = "<script>alert('x')</script>\"&%s%d";
    const std::string escaped = "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&quot;&amp;%s%d";
    EXPECT_EQ(UserLinkHtml("5", evil, 0),
              "<a id=\"5\" href=\"http://param/5/\"><Font Color=#000000>" + escaped +
                  "</Font></a>");
    EXPECT_EQ(SealUserLinkHtml2("5", evil, 0, 0),
              "<a id=\"5\" href=\"http://param/5/\"><Font Color=\"#000000\">" + escaped +
                  "</Font></a>");
    EXPECT_EQ(SealUserLinkHtml3("5", evil, 0, 0, "\"><script>"),
              "&nbsp;<img src=\"/opt/zephane/\\Images\\UserGroup\\&quot;&gt;&lt;script&gt;.gif\" "
              "/>&nbsp;<a id=\"5\" href=\"http://param/5/\"><Font Color=\"#000000\">" +
                  escaped + "</Font></a>");
    EXPECT_EQ(SealUserLinkHtml("5", "n", "\" onmouseover=\"x", 0),
              "<a id=\"5\" href=\"http://param/5/\"><Font Color=\"&quot; onmouseover=&quot;x\">n"
              "</Font></a>");
    EXPECT_EQ(PrivateMicLinkHtml("5", evil, 0),
              "<a id=\"5\" href=\"http://param/5/PrivateMic\"><Font Color=\"#000000\">" + escaped +
                  "</Font></a>");
    EXPECT_EQ(PrivateMicSureLinkHtml("5", evil, 0, 2),
              "<a id=\"5\" href=\"http://param/5/MicPrivateSure/52\"><Font Color=\"#000000\">" +
                  escaped + "</Font></a>");
    // Inside the address the quote becomes &quot;, so it cannot close the href.
    EXPECT_EQ(OutsideLinkHtml("1", "http://h/?a=\"y", evil),
              "<a id=\"1\" href=\"http://h/?a=&quot;y\" target=\"_blank\"><font color=Red>" +
                  escaped + "</font></a>");
    // A font name from a packet cannot leave its attribute.
    EXPECT_EQ(FontTextHtml("t", Font("x\" onclick=\"y'<%s", 9, 0, 0)),
              "<font face=\"x&quot; onclick=&quot;y&#39;&lt;%s\" style=\"font-size:9pt\" "
              "color=\"#000000\">t</font>");
}

// %Msg% and %msg% both take the message as raw HTML, and %BgLink% takes the escaped address.
// %FAGUANG% becomes faguang when the flag is set and empty otherwise, and %htmlbackcolor% is left
// empty.
TEST_F(HtmlCodec, SpeakerPage) {
    const char* tmpl = "<body background=\"%BgLink%\" class=\"%FAGUANG%\" "
                       "bgcolor=\"%htmlbackcolor%\">%Msg%|%msg%</body>";
    EXPECT_EQ(SpeakerHtml(tmpl, "<b>hi</b>", "file:///a/bg.gif", true),
              "<body background=\"file:///a/bg.gif\" class=\"faguang\" bgcolor=\"\"><b>hi</b>|"
              "<b>hi</b></body>");
    EXPECT_EQ(SpeakerHtml(tmpl, "m", "", false),
              "<body background=\"\" class=\"\" bgcolor=\"\">m|m</body>");
    // A template without a placeholder keeps that part; later steps see what earlier ones put in.
    EXPECT_EQ(SpeakerHtml("<p>%Msg%</p>", "%BgLink%", "bg", false), "<p>bg</p>");
    EXPECT_EQ(SpeakerHtml("plain", "m", "bg", true), "plain");
    // The address is escaped; CR LF is not turned into <br> here.
    EXPECT_EQ(SpeakerHtml("%BgLink%|%Msg%", "a\r\nb", "\"><script>", false),
              "&quot;&gt;&lt;script&gt;|a\r\nb");
}

// The numeric builders accept only plain decimal digits in the range 0 to 4294967295. A sign, a
// point, a blank, a quote, letters, a value above 32 bits or an empty id each give an empty string
// instead of a link.
TEST_F(HtmlCodec, IdsThatAreNoNumbersGiveNothing) {
    const char* bad[] = {"",           "x",   "1 onclick=y", "1\"",   "12a", "-1",          "+1",
                         "4294967296", "1.5", "99999999999", "mryes", "1x2", "\xEF\xBC\x91"};
    for (const char* id : bad) {
        SCOPED_TRACE(id);
        EXPECT_EQ(UserLinkHtml(id, "n", 0), "");
        EXPECT_EQ(SealUserLinkHtml(id, "n", "red", 3), "");
        EXPECT_EQ(SealUserLinkHtml2(id, "n", 0, 0), "");
        EXPECT_EQ(SealUserLinkHtml3(id, "n", 0, 0, "4"), "");
        EXPECT_EQ(OutsideLinkHtml(id, "http://h/", "t"), "");
        EXPECT_EQ(PrivateMicSureLinkHtml(id, "t", 0, 1), "");
        EXPECT_EQ(PrivateMicLinkHtml(id, "t", 0), "");
    }
    // Only the plain user link also takes our verb + number link ids; the others want numbers.
    for (const char* id : {"mryes55", "mrno4294967295", "A0"}) {
        // UserLinkHtml also takes ids made of letters followed by a number, such as mryes55 or A0,
        // but a bare word like mryes is refused.
        SCOPED_TRACE(id);
        EXPECT_NE(UserLinkHtml(id, "n", 0), "");
        EXPECT_EQ(SealUserLinkHtml2(id, "n", 0, 0), "");
        EXPECT_EQ(PrivateMicLinkHtml(id, "t", 0), "");
    }
    // 4294967295, the largest uint32, and 0 are both accepted.
    EXPECT_EQ(SealUserLinkHtml2("4294967295", "n", 0, 0),
              "<a id=\"4294967295\" href=\"http://param/4294967295/\"><Font "
              "Color=\"#000000\">n</Font></a>");
    EXPECT_EQ(
        PrivateMicLinkHtml("0", "t", 0),
        "<a id=\"0\" href=\"http://param/0/PrivateMic\"><Font Color=\"#000000\">t</Font></a>");
}

TEST_F(HtmlCodec, OnlyWebAddressesBecomeOutsideLinks) {
    struct Case {
        const char* address;
        bool link;
    } cases[] = {
        {"http://www.example.com/", true},
        {"https://example.org/a?b=c", true},
        {"HTTP://EXAMPLE.COM/", true},
        {"HtTpS://example.com", true},
        {"javascript:alert(1)", false},
        {"JavaScript:alert(1)", false},
        {" http://example.com/", false},
        {"data:text/html,<b>x</b>", false},
        {"vbscript:x", false},
        {"file:///etc/passwd", false},
        {"ftp://example.org/f", false},
        {"http:example.com", false},
        {"//example.com/", false},
        {"www.example.com", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const std::string got = OutsideLinkHtml("7", c.address, "【系统消息】");
        if (c.link) {
            EXPECT_EQ(got, std::string("<a id=\"7\" href=\"") + c.address +
                               "\" target=\"_blank\"><font color=Red>【系统消息】</font></a>");
        } else {
            EXPECT_EQ(got, "<font color=Red>【系统消息】</font>"); // the caption, no link
        }
    }
    // The caption still has CR LF turned into <br> and its text escaped.
    EXPECT_EQ(OutsideLinkHtml("7", "javascript:x", "a\r\n<b>"),
              "<font color=Red>a<br>&lt;b&gt;</font>");
}
