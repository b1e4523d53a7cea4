/*
 * Tests TWebPane, whose contents are built up by Write and Append calls rather than loaded from a
 * server. Writes queue until the empty page is ready, then reach the body in call order, and what
 * they carry is scrubbed. Written scripts, inline handlers, meta refreshes and base tags never run
 * or stay in the page. The program's own script forms, ReplaceElementScript and Image_N.src
 * assignments, are carried out by the pane. Further tests cover navigation hooks, swallowed keys,
 * file drops, pictures from the program folder, broken-picture reports, following the end of the
 * page while pictures load, and holding the engine until the first window is drawn.
 */
#include "common/uHtmlText.h"
#include "platform/uEngineSetup.h"
#include "platform/uPictureCheck.h"
#include "platform/uWebPane.h"
#include "uPaneTesting.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QDropEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineScript>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Short conversion for the std::string results of ReplaceElementScript and PathToFileUrl.
QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

class WebPane : public ::testing::Test {
protected:
    // Shows the pane at 500 by 400 and waits until it is exposed and IsReady, so the view exists
    // and the page can run the test's scripts.
    void Show(TWebPane& pane) {
        pane.resize(500, 400);
        pane.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
        ASSERT_TRUE(WaitFor([&] { return pane.IsReady(); }));
    }
};

} // namespace

TEST_F(WebPane, WritesArriveInOrderBeforeAndAfterThePageExists) {
    TWebPane pane;
    EXPECT_FALSE(pane.IsReady()); // the empty page is still loading: writes wait in order
    pane.Write("<p>gone</p>");
    pane.ClearBody();
    QString want;
    // Write and Append alternate here, and both add at the end. want is therefore the
    // concatenation in call order: for i = 0 and 1 it is <p>0</p><p>1</p>.
    for (int i = 0; i < 40; ++i) {
        const QString line = QStringLiteral("<p>%1</p>").arg(i);
        if (i % 2 == 0) {
            pane.Write(line);
        } else {
            pane.Append(line);
        }
        want += line;
    }
    Show(pane);
    // Twenty more writes after the page is ready must land after the forty that were queued.
    for (int i = 40; i < 60; ++i) {
        const QString line = QStringLiteral("<p>%1</p>").arg(i);
        pane.Write(line);
        want += line;
    }
    pane.Append("<p>%1%2 %s</p>"); // written text is never a format
    want += "<p>%1%2 %s</p>";
    // Sixty-one paragraphs in call order, the last with its percent signs literal.
    EXPECT_EQ(BodyOf(pane), want);
}

TEST_F(WebPane, PageWriteFillsHeadStyleAndBodyAttributes) {
    TWebPane pane;
    // One write carrying a <style> and a <body> tag. Per the checks below, the style goes to the
    // head and survives ClearBody. The body tag's style and scroll attributes are copied to the
    // real body, while onload is not.
    pane.Write("<style>.Gift{color:#7982C1;}</style><body style=\"border: 0pt;\" scroll=\"no\" "
               "onload=\"x()\"></body>");
    pane.Write("<font class=\"Gift\">a</font>");
    pane.ClearBody();
    pane.Write("<font class=\"Gift\">b</font>");
    Show(pane);
    EXPECT_EQ(BodyOf(pane), "<font class=\"Gift\">b</font>");
    // Exactly one style element in the head, kept through ClearBody.
    EXPECT_EQ(Eval(PageOf(pane), "document.head.querySelectorAll('style').length").toInt(), 1);
    EXPECT_EQ(Eval(PageOf(pane), "document.body.getAttribute('style')").toString(), "border: 0pt;");
    EXPECT_EQ(Eval(PageOf(pane), "document.body.getAttribute('scroll')").toString(), "no");
    // The inline handler of the written body tag is not carried over.
    EXPECT_FALSE(Eval(PageOf(pane), "document.body.hasAttribute('onload')").toBool());
    // #7982C1 computed as rgb(121, 130, 193): the head style still applies to text written after
    // the clear.
    EXPECT_EQ(
        Eval(PageOf(pane), "getComputedStyle(document.querySelector('font')).color").toString(),
        "rgb(121, 130, 193)");
}

TEST_F(WebPane, OurScriptFormsAreCarriedOut) {
    TWebPane pane;
    // Two anchors share the id mryes5; the replace script turns both into 允许.
    pane.Write("<a id=mryes5 href=\"http://param/mryes5/\">允许</a>|"
               "<a id=mryes5 href=\"http://param/mryes5/\">允许</a>|<img id=Image_500 src=\"\">");
    pane.Append(Q(ReplaceElementScript("mryes5", "允许")));
    pane.Write(Q(ReplaceElementScript("absent", "x"))); // no such element: nothing happens
    // The picture form sets Image_500's src. Its script tag is removed, so <b>1</b> and <b>2</b>
    // end up adjacent.
    pane.Write(QStringLiteral("<b>1</b><script language=javascript>Image_500.src="
                              "\"file:///opt/p/500.gif\";</script><b>2</b>"));
    Show(pane);
    EXPECT_EQ(BodyOf(pane), "允许|允许|<img id=\"Image_500\" src=\"file:///opt/p/500.gif\">"
                            "<b>1</b><b>2</b>");
}

TEST_F(WebPane, ReplaceAndPictureScriptsAreScrubbedLikeWrites) {
    TWebPane pane;
    pane.Write("<a id=r1 href=\"http://param/r1/\">a</a>|<img id=Image_1 src=\"\">|"
               "<img id=Image_2 src=\"\">|<span id=Image_3></span>|<img id=Image_4 src=\"\">");
    // Text put in by a replace script is scrubbed like a Write: the inner script, meta refresh and
    // base are dropped, and <b>ok</b> stays.
    pane.Write(Q(ReplaceElementScript(
        "r1", "<b>ok</b><script>document.title = 'ran1';</script>"
              "<meta http-equiv=\"refresh\" content=\"0;url=http://example.net/\">"
              "<base href=\"http://example.net/\">")));
    // Builds the program's picture-script form for Image_n with the given src.
    const auto setSrc = [](int n, const char* src) {
        return QStringLiteral("<script language=javascript>Image_%1.src=\"%2\";</script>")
            .arg(n)
            .arg(QString::fromUtf8(src));
    };
    // Of the four picture scripts, javascript: and data: addresses are ignored, a span is left
    // alone, and the relative face/1.gif is set as src.
    pane.Write(setSrc(1, "javascript:document.title='ran2'"));
    pane.Write(setSrc(2, "data:image/gif;base64,R0lGODlhAQABAAAAACw="));
    pane.Write(setSrc(3, "file:///opt/p/3.gif")); // not a picture
    pane.Write(setSrc(4, "face/1.gif"));
    Show(pane);
    EXPECT_EQ(BodyOf(pane), "<b>ok</b>|<img id=\"Image_1\" src=\"\">|<img id=\"Image_2\" src=\"\">|"
                            "<span id=\"Image_3\"></span>|<img id=\"Image_4\" src=\"face/1.gif\">");
    // Neither the replaced script nor the javascript: src ran.
    EXPECT_EQ(Eval(PageOf(pane), "document.title").toString(), "");
    // Meta elements named zpane are left out of the count. Any other script, meta or base would be
    // one left over from the writes.
    EXPECT_EQ(Eval(PageOf(pane),
                   "document.querySelectorAll('script, meta:not([name=zpane]), base').length")
                  .toInt(),
              0);
}

TEST_F(WebPane, ScriptsInWrittenTextNeverRun) {
    TWebPane pane;
    Show(pane);
    // Written after the page is ready: a plain script, an onerror handler, a javascript: link, a
    // script inside svg, and a script of the picture form whose body does something else. Each
    // would set the title if it ran.
    pane.Write("<script>document.title = 'ran1';</script>"
               "<img id=bad src=\"nowhere.png\" onerror=\"document.title = 'ran2'\">"
               "<a id=js href=\"javascript:document.title = 'ran3'\">js</a>"
               "<svg><script>document.title = 'ran4';</script></svg>"
               "<script language=javascript>if(document.all.js != undefined)"
               "{js.outerHTML='x';document.title='ran5';}</script>");
    // Appended text is scrubbed the same way, including a script inside a srcdoc frame that
    // reaches for the parent.
    pane.Append("<script>document.title = 'ran6';</script>"
                "<iframe srcdoc=\"<script>parent.document.title='ran7'</script>\"></iframe>");
    // The image has failed by the time it is complete, so its handler would have run.
    ASSERT_TRUE(WaitFor(
        [&] { return Eval(PageOf(pane), "document.getElementById('bad').complete").toBool(); }));
    // Clicking the javascript: link must not run it either.
    Click(ViewOf(pane), "js");
    // 200 ms for any of them to act before the title is read.
    QTest::qWait(200);
    EXPECT_EQ(Eval(PageOf(pane), "document.title").toString(), "");
    EXPECT_EQ(Eval(PageOf(pane), "document.querySelectorAll('script').length").toInt(), 0);
    // The ran5 script would have replaced the link, so its presence shows that script was not
    // carried out.
    EXPECT_EQ(Eval(PageOf(pane), "document.getElementById('js') !== null").toBool(), true);
}

TEST_F(WebPane, ParamLinkReachesTheHandlerAndIsCancelled) {
    TWebPane pane;
    std::vector<QString> seen;
    std::vector<QUrl> external;
    pane.SetOnBeforeNavigate([&](const QString& address) {
        seen.push_back(address);
        return address.startsWith("http://param/");
    });
    pane.SetOpenExternal([&](const QUrl& url) { external.push_back(url); });
    pane.Write("<a id=u href=\"http://param/1234/\">小明</a>");
    Show(pane);
    const QUrl before = PageOf(pane).url();
    Click(ViewOf(pane), "u");
    ASSERT_TRUE(WaitFor([&] { return !seen.empty(); }));
    EXPECT_EQ(seen, std::vector<QString>{"http://param/1234/"});
    // The pointer rests on the link: it is the hovered link (the status text).
    EXPECT_TRUE(WaitFor([&] { return pane.HoveredLink() == "http://param/1234/"; }));
    EXPECT_TRUE(external.empty());
    // Still the same page with the same contents.
    EXPECT_EQ(BodyOf(pane), "<a id=\"u\" href=\"http://param/1234/\">小明</a>");
    EXPECT_EQ(PageOf(pane).url(), before);
}

TEST_F(WebPane, OutsideLinksOpenOutsideOnlyOnAClick) {
    TWebPane pane;
    std::vector<QString> seen;
    std::vector<QUrl> external;
    // The hook claims nothing, so the pane's own rule decides. ftp is refused, the http link and
    // the _blank https link go to the external hook, and the meta refresh written with them never
    // moves the page.
    pane.SetOnBeforeNavigate([&](const QString& address) {
        seen.push_back(address);
        return false;
    });
    pane.SetOpenExternal([&](const QUrl& url) { external.push_back(url); });
    pane.Write("<p><a id=ftp href=\"ftp://example.org/f\">ftp</a></p>"
               "<p><a id=www href=\"http://www.example.com/x\">www</a></p>"
               "<p><a id=blank target=\"_blank\" href=\"https://example.org/y\">new</a></p>"
               "<meta http-equiv=\"refresh\" content=\"0;url=http://example.net/\">");
    Show(pane);
    const QUrl before = PageOf(pane).url();
    Click(ViewOf(pane), "ftp");
    Click(ViewOf(pane), "www");
    // One external open after both clicks shows that ftp went nowhere, although the seen list
    // shows it was still offered to the hook.
    ASSERT_TRUE(WaitFor([&] { return external.size() == 1; }));
    Click(ViewOf(pane), "blank");
    ASSERT_TRUE(WaitFor([&] { return external.size() == 2; }));
    EXPECT_EQ(seen, (std::vector<QString>{"ftp://example.org/f", "http://www.example.com/x",
                                          "https://example.org/y"}));
    // ftp was refused; the two web links went to the desktop browser, not into the pane.
    EXPECT_EQ(external,
              (std::vector<QUrl>{QUrl("http://www.example.com/x"), QUrl("https://example.org/y")}));
    EXPECT_EQ(PageOf(pane).url(), before);
    EXPECT_TRUE(BodyOf(pane).contains("id=\"blank\""));
}

TEST_F(WebPane, F5AndCtrlNAreSwallowed) {
    // The pane is a child of this recorder, so keys the page leaves unused come back to the
    // parent's keyPressEvent.
    struct TRecorder : QWidget {
        std::vector<int> keys;
        void keyPressEvent(QKeyEvent* e) override { keys.push_back(e->key()); }
    } parent;
    parent.resize(500, 400);
    auto* pane = new TWebPane(&parent);
    pane->resize(500, 400);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    ASSERT_TRUE(WaitFor([&] { return pane->IsReady(); }));
    pane->Write("<p>text</p>");
    // BodyOf returns only once the write is in the page, before any key is sent.
    BodyOf(*pane);
    ASSERT_NE(ViewOf(*pane).focusProxy(), nullptr);
    QTest::keyClick(ViewOf(*pane).focusProxy(), Qt::Key_F5);
    QTest::keyClick(ViewOf(*pane).focusProxy(), Qt::Key_N, Qt::ControlModifier);
    // The page does not use X, so it returns to the parent and marks that F5 and Ctrl+N, sent
    // before it, have been handled.
    QTest::keyClick(ViewOf(*pane).focusProxy(), Qt::Key_X);
    // Keys the page does not use come back to the parent in order, so once X is back an F5
    // or N that got through would be back too.
    ASSERT_TRUE(WaitFor([&] {
        return std::find(parent.keys.begin(), parent.keys.end(), Qt::Key_X) != parent.keys.end();
    }));
    EXPECT_EQ(std::count(parent.keys.begin(), parent.keys.end(), Qt::Key_F5), 0);
    EXPECT_EQ(std::count(parent.keys.begin(), parent.keys.end(), Qt::Key_N), 0);
    // F5 did not reload the page: the written text is still there.
    EXPECT_EQ(BodyOf(*pane), "<p>text</p>");
}

TEST_F(WebPane, PicturesOfTheProgramFolderLoadFromTemplatePaths) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ASSERT_TRUE(QDir(home.path()).mkpath("seal"));
    QImage seal(10, 7, QImage::Format_RGB32);
    seal.fill(Qt::red);
    ASSERT_TRUE(seal.save(home.path() + "/seal/3_2.png"));
    const QByteArray old = qgetenv("ZEPHANE_HOME");
    // ZEPHANE_HOME is set only around the constructor and restored right after, so the pane must
    // take the program folder when it is built.
    qputenv("ZEPHANE_HOME", home.path().toUtf8());
    TWebPane pane;
    qputenv("ZEPHANE_HOME", old);
    // The seal template writes the program folder and then "\seal\3_2.png".
    pane.Write(QStringLiteral("<img id=s src=\"%1/\\seal\\3_2.png\" />").arg(home.path()));
    // The same file again, as a file URL from PathToFileUrl.
    pane.Write(
        Q("<img id=f src='" + PathToFileUrl(home.path().toStdString() + "/seal/3_2.png") + "'>"));
    Show(pane);
    // naturalWidth 10 on both shows that both forms of the address loaded the 10 by 7 picture.
    EXPECT_TRUE(WaitFor([&] {
        return Eval(PageOf(pane), "document.getElementById('s').naturalWidth").toInt() == 10 &&
               Eval(PageOf(pane), "document.getElementById('f').naturalWidth").toInt() == 10;
    }));
}

TEST_F(WebPane, OpeningAgainDropsWhatWasNotWrittenYet) {
    TWebPane pane;
    Show(pane);
    pane.Write("<p>old</p>");
    EXPECT_EQ(BodyOf(pane), "<p>old</p>");
    // OpenBlank on a ready page: IsReady turns false at once, and only the write after it arrives
    // in the new body.
    pane.OpenBlank();
    pane.Write("<p>new</p>");
    EXPECT_FALSE(pane.IsReady());
    ASSERT_TRUE(WaitFor([&] { return pane.IsReady(); }));
    EXPECT_EQ(BodyOf(pane), "<p>new</p>");
}

TEST_F(WebPane, CopyTakesTheSelection) {
    TWebPane pane;
    pane.Write("<p id=t>copy me</p>");
    Show(pane);
    QApplication::clipboard()->clear();
    // RunScript selects the paragraph; BodyOf afterwards waits behind it, so the selection exists
    // before Copy.
    pane.RunScript("window.getSelection().selectAllChildren(document.getElementById('t'));");
    BodyOf(pane);                  // the script has run
    ASSERT_FALSE(pane.hasFocus()); // the menu that asks for the copy has taken it
    // Copy takes the page's selection although the pane does not have focus.
    pane.Copy();
    EXPECT_TRUE(WaitFor([] { return QApplication::clipboard()->text() == "copy me"; }));
}

TEST_F(WebPane, OpeningTwiceInARowEndsOnTheSecondPage) {
    // Each OpenBlank drops the writes queued before it, even while the previous empty page is
    // still loading, so only third remains.
    TWebPane pane; // opens the empty page once already
    pane.Write("<p>first</p>");
    pane.OpenBlank();
    pane.Write("<p>second</p>");
    pane.OpenBlank();
    pane.Write("<p>third</p>");
    Show(pane);
    EXPECT_EQ(BodyOf(pane), "<p>third</p>");
}

TEST_F(WebPane, DroppedFilesGoToTheOwnersHandler) {
    TWebPane pane;
    Show(pane);
    ASSERT_NE(ViewOf(pane).focusProxy(), nullptr);
    // Sends a drag-enter and then a drop straight to the focus proxy, and reports whether both
    // were accepted.
    const auto drop = [&](const QMimeData& data) {
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(ViewOf(pane).focusProxy(), &enter);
        QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(ViewOf(pane).focusProxy(), &dropped);
        return enter.isAccepted() && dropped.isAccepted();
    };
    QMimeData files;
    // Only local files reach the handler, as paths. The https URL is left out, and the space in b
    // c.txt stays unescaped.
    files.setUrls({QUrl::fromLocalFile("/tmp/a.txt"), QUrl("https://example.com/x"),
                   QUrl::fromLocalFile("/tmp/b c.txt")});
    QMimeData text;
    text.setText(QStringLiteral("words"));
    std::vector<QStringList> got;
    pane.SetOnDropFiles([&](const QStringList& list) { got.push_back(list); });
    EXPECT_TRUE(drop(files));
    // Plain text is not accepted and calls no handler.
    EXPECT_FALSE(drop(text));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (QStringList{QStringLiteral("/tmp/a.txt"), QStringLiteral("/tmp/b c.txt")}));
    // With the handler cleared, a drop calls nothing.
    pane.SetOnDropFiles({});
    drop(files);
    EXPECT_EQ(got.size(), 1u);
    // The drops changed nothing in the page's body.
    EXPECT_EQ(BodyOf(pane), ""); // nothing of a drop reached the page
}

TEST_F(WebPane, BrokenPicturesGoToThePictureCheck) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QImage picture(6, 4, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    ASSERT_TRUE(picture.save(home.path() + "/ok.png"));
    QStringList reports;
    SetPictureHook([&](const QString& line) { reports << line; });
    QWidget window;
    window.setObjectName("FormTest");
    TWebPane* pane = new TWebPane(&window);
    pane->setObjectName("wbTest");
    // File URLs of a present and a missing picture. The third img below has no src at all.
    const QString ok = Q(PathToFileUrl(home.path().toStdString() + "/ok.png"));
    const QString missing = Q(PathToFileUrl(home.path().toStdString() + "/missing.gif"));
    pane->Write("<img id=ok src='" + ok + "'><img id=gone src='" + missing + "'><img id=none>");
    window.resize(500, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The report names the window and then the pane, by object names joined with /.
    const QString want = "broken " + missing + " in FormTest/wbTest";
    EXPECT_TRUE(WaitFor([&] { return reports.contains(want); }))
        << reports.join('\n').toStdString();
    // The picture that loaded and the one without an address are never reported, the broken one
    // once however often the pane looks.
    ASSERT_TRUE(WaitFor([&] {
        // The good picture has decoded, so CheckPictures below finds nothing new to report.
        return Eval(PageOf(*pane), "document.getElementById('ok').naturalWidth").toInt() == 6;
    }));
    pane->CheckPictures();
    QTest::qWait(300);
    EXPECT_EQ(reports, QStringList{want});
    SetPictureHook({});
}

// A picture that loads after the pane went to its end pushes the end down: the pane follows it
// while the reader has not scrolled away from the end, and leaves him where he is after.
TEST_F(WebPane, ScrolledToTheEndStaysThereWhilePicturesLoad) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QImage tall(40, 600, QImage::Format_RGB32);
    tall.fill(Qt::darkGreen);
    ASSERT_TRUE(tall.save(home.path() + "/tall.png"));
    const QString tallUrl = Q(PathToFileUrl(home.path().toStdString() + "/tall.png"));
    TWebPane pane;
    Show(pane);
    // At the end means the bottom within 2 pixels and scrolled at all, so a page too short to
    // scroll does not count.
    const auto atEnd = [&] {
        return Eval(pane, "(function(){const e = document.scrollingElement;"
                          "return e.scrollTop + e.clientHeight >= e.scrollHeight - 2 &&"
                          " e.scrollTop > 0;})()")
            .toBool();
    };
    // Every picture's load and every scroll, counted after the pane's own handlers have run.
    Eval(pane, "window.__loads = 0; window.__scrolls = 0;"
               "document.addEventListener('load', function () { window.__loads++; }, true);"
               "window.addEventListener('scroll', function () { window.__scrolls++; });");
    // Reads the count of load events caught in the capture phase, since an img's load does not
    // bubble up to the document.
    const auto loads = [&] { return Eval(pane, "window.__loads").toInt(); };
    const struct {
        const char* name;
        bool scrolledAway;
    } cases[] = {{"at the end", false}, {"scrolled away", true}};
    // Two rounds on the same pane. The first stays at the end; the second scrolls to 10 before the
    // picture arrives. Each round adds 40 lines and an empty img, so the page keeps growing.
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        for (int line = 0; line < 40; ++line) {
            pane.Append(QStringLiteral("<p>line %1</p>").arg(line));
        }
        const QString id = QStringLiteral("Image_%1").arg(i);
        pane.Append("<img id=" + id + ">");
        pane.ScrollToEnd();
        ASSERT_TRUE(WaitFor(atEnd));
        if (cases[i].scrolledAway) {
            const int scrolls = Eval(pane, "window.__scrolls").toInt();
            // Scrolling away by script counts as the reader leaving the end. Waiting for a new
            // scroll event makes sure the pane has handled it before the picture loads.
            Eval(pane, "document.scrollingElement.scrollTop = 10;");
            ASSERT_TRUE(WaitFor([&] { return Eval(pane, "window.__scrolls").toInt() > scrolls; }));
        }
        const int before = loads();
        // The gift pictures' way: the address is set once the picture is there.
        pane.Append("<script language=javascript>" + id + ".src=\"" + tallUrl + "\";</script>");
        // A higher load count shows the 600-pixel picture has arrived and pushed the end down.
        ASSERT_TRUE(WaitFor([&] { return loads() > before; }));
        if (cases[i].scrolledAway) {
            // The reader who scrolled away stays at 10.
            EXPECT_EQ(Eval(pane, "document.scrollingElement.scrollTop").toInt(), 10);
        } else {
            // The pane must follow the moved end within 2 s.
            EXPECT_TRUE(WaitFor(atEnd, 2000));
        }
    }
}

// Two pages as local files. With the engine held, the pane keeps only the last Open and the write;
// once shown, it loads last.html and adds the write after it.
TEST(WebPaneHold, TheLastOpenAndTheWritesWaitUntilTheFirstWindowIsDrawn) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char* name : {"first", "last"}) {
        QFile page(dir.filePath(QStringLiteral("%1.html").arg(name)));
        ASSERT_TRUE(page.open(QIODevice::WriteOnly));
        page.write(QStringLiteral("<html><body>%1</body></html>").arg(name).toUtf8());
    }
    HoldEngineUntilFirstWindow();
    ASSERT_FALSE(EngineMayStart());
    TWebPane pane;
    pane.Open(QUrl::fromLocalFile(dir.filePath("first.html")));
    pane.Open(QUrl::fromLocalFile(dir.filePath("last.html")));
    pane.Write("<p>w</p>");
    QTest::qWait(100);
    // No engine view while the engine is held; the writes wait.
    EXPECT_EQ(pane.View(), nullptr);
    EXPECT_FALSE(pane.IsReady());
    EXPECT_FALSE(EngineMayStart());

    pane.resize(300, 200);
    pane.show();
    ASSERT_TRUE(WaitFor([&] { return pane.IsReady(); }));
    EXPECT_TRUE(EngineMayStart());
    // The body text of last.html followed by the write that was queued while the engine was held.
    EXPECT_EQ(BodyOf(pane), "last<p>w</p>");
}
