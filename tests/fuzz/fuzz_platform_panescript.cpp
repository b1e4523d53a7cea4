// Feeds random text to the web pane's reader of our two script forms. Checks: the HTML pieces
// are the input's text in order around the scripts, and a replace script built again from what
// was read reads back the same.
#include "common/uHtmlText.h"
#include "fuzz/uFuzzCheck.h"
#include "platform/uPaneScript.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A failed form is read up to its line end before the next try: keep inputs short.
    if (size > 16384) {
        return 0;
    }
    // An exactly sized heap copy so reads past the end are caught.
    const std::vector<char> copy(data, data + size);
    const QString html = QString::fromUtf8(copy.data(), static_cast<qsizetype>(copy.size()));
    const std::vector<TPaneSegment> pieces = SplitPaneSegments(html);
    qsizetype at = 0;
    for (const TPaneSegment& piece : pieces) {
        if (piece.kind == TPaneSegment::Kind::Html) {
            FuzzCheck(!piece.first.isEmpty());
            const qsizetype found = html.indexOf(piece.first, at);
            FuzzCheck(found >= at);
            at = found + piece.first.size();
            continue;
        }
        FuzzCheck(!piece.first.isEmpty());
        if (piece.kind == TPaneSegment::Kind::SetSrc) {
            FuzzCheck(piece.first.startsWith(QStringLiteral("Image_")));
            continue;
        }
        const QByteArray text = piece.second.toUtf8();
        if (QString::fromUtf8(text) != piece.second) {
            continue; // a lone surrogate from \u has no UTF-8 form
        }
        const std::string again =
            ReplaceElementScript(piece.first.toStdString(), std::string(text.data(), text.size()));
        FuzzCheck(!again.empty());
        const std::vector<TPaneSegment> back = SplitPaneSegments(QString::fromStdString(again));
        FuzzCheck(back.size() == 1 && back[0].kind == TPaneSegment::Kind::Replace &&
                  back[0].first == piece.first && back[0].second == piece.second);
    }
    return 0;
}
