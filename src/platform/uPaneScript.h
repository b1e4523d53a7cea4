#pragma once

#include <QString>

#include <vector>

// One piece of HTML written to a pane: plain HTML, or one of the two script forms of our HTML
// builders, which the pane carries out itself instead of running them:
//   <script language=javascript>if(document.all.ID != undefined){ID.outerHTML='TEXT';}</script>
//   <script language=javascript>Image_N.src="ADDRESS";</script>
struct TPaneSegment {
    enum class Kind { Html, Replace, SetSrc } kind;
    QString first;  // the HTML, or the element id ("Image_N" for a picture)
    QString second; // the new HTML of the element, or the picture address
};

// Cuts written HTML into its pieces in order. The script forms must match exactly, with an id
// of letters, digits, "_" and "$" (N of digits) and a string literal on one line, which may use
// the escapes \n \r \t \xHH \uHHHH and a backslash before any other character for that
// character. Any other script stays in the HTML, where the pane removes it.
std::vector<TPaneSegment> SplitPaneSegments(const QString& html);
