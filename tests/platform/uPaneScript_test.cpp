/*
 * Checks SplitPaneSegments. Only two exact script forms are cut out of the HTML: one that replaces
 * an element's outer HTML, and one that sets an Image_ element's src. Every other script stays in
 * the HTML text. ReplaceElementScript's output is also checked to split back into the text it was
 * given.
 */
#include "common/uHtmlText.h"
#include "platform/uPaneScript.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using K = TPaneSegment::Kind;

struct TPiece {
    K kind;
    std::string first;
    std::string second;
    bool operator==(const TPiece&) const = default;
};

// The segments are turned into std::string pieces so whole lists can be compared with ==.
std::vector<TPiece> Split(const std::string& html) {
    std::vector<TPiece> out;
    for (const TPaneSegment& s : SplitPaneSegments(QString::fromStdString(html))) {
        out.push_back({s.kind, s.first.toStdString(), s.second.toStdString()});
    }
    return out;
}

// Only this exact lowercase opening counts; a bare script tag or an uppercase SCRIPT stays in the
// HTML.
const std::string kOpen = "<script language=javascript>";

} // namespace

TEST(PaneScript, OurTwoScriptFormsAreTakenOut) {
    struct Case {
        const char* name;
        std::string html;
        std::vector<TPiece> want;
    } cases[] = {
        {"plain HTML", "<b>hi</b>", {{K::Html, "<b>hi</b>", ""}}},
        {"nothing", "", {}},
        {"replace",
         "<p>a</p>" + kOpen + "if(document.all.mryes5 != undefined){mryes5.outerHTML='允许';}" +
             "</script><p>b</p>",
         {{K::Html, "<p>a</p>", ""}, {K::Replace, "mryes5", "允许"}, {K::Html, "<p>b</p>", ""}}},
        {"picture",
         kOpen + "Image_3000000000.src=\"file:///a/b.gif\";</script>",
         {{K::SetSrc, "Image_3000000000", "file:///a/b.gif"}}},
        {"escapes",
         kOpen +
             "if(document.all.$a_1 != undefined){$a_1.outerHTML='\\x41\\u4E2D\\q\\\\\\'\\r\\n';}" +
             "</script>",
         {{K::Replace, "$a_1", "A中q\\'\r\n"}}},
        {"two in a row",
         kOpen + "Image_1.src=\"x\";</script>" + kOpen + "Image_2.src=\"y\";</script>",
         {{K::SetSrc, "Image_1", "x"}, {K::SetSrc, "Image_2", "y"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Split(c.html), c.want);
    }
}

TEST(PaneScript, WhatTheBuilderEscapesComesBackWhole) {
    const std::string text = "x';alert(1);'</script><b>\\\r\n\"\x01 \xE2\x80\xA8 中";
    // The text holds a quote, a closing script tag, a backslash, line breaks, a control byte and
    // U+2028, all of which the script must carry intact.
    const std::string script = ReplaceElementScript("cancelsend_7", text);
    ASSERT_FALSE(script.empty());
    EXPECT_EQ(Split(script), (std::vector<TPiece>{{K::Replace, "cancelsend_7", text}}));
}

TEST(PaneScript, AnyOtherScriptStaysInTheHtml) {
    const std::string cases[] = {
        kOpen + "if(document.all.a != undefined){b.outerHTML='x';}</script>", // ids differ
        kOpen + "if(document.all.a != undefined){a.outerHTML='x';alert(1);}</script>",
        kOpen + "if(document.all.a != undefined){a.outerHTML='x", // literal never ends
        kOpen + "if(document.all.a != undefined){a.outerHTML='x\ny';}</script>", // line break
        kOpen + "if(document.all.a != undefined){a.outerHTML='\\x4';}</script>", // short escape
        kOpen + "if(document.all.a != undefined){a.outerHTML='\\u12G4';}</script>",
        kOpen + "if(document.all.a != undefined){a.outerHTML='x\\",
        kOpen + "if(document.all.1a != undefined){1a.outerHTML='x';}</script>",
        kOpen + "Image_.src=\"x\";</script>",
        kOpen + "Image_1a.src=\"x\";</script>",
        kOpen + "Image_1.src='x';</script>",
        kOpen + "Image_1.src=\"x\"; alert(1);</script>",
        "<script>Image_1.src=\"x\";</script>",
        "<SCRIPT language=javascript>Image_1.src=\"x\";</script>",
    };
    for (const auto& html : cases) {
        SCOPED_TRACE(html);
        EXPECT_EQ(Split(html), (std::vector<TPiece>{{K::Html, html, ""}}));
    }
    // A broken form before a good one leaves only the good one out of the HTML.
    const std::string broken = kOpen + "Image_1.src=\"x";
    // The broken form has no closing quote or tag, so it stays HTML up to the next opening, and
    // the good form after it is still cut out.
    EXPECT_EQ(Split(broken + kOpen + "Image_2.src=\"y\";</script>"),
              (std::vector<TPiece>{{K::Html, broken, ""}, {K::SetSrc, "Image_2", "y"}}));
}
