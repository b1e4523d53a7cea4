/*
 * Compiles the room's filter patterns once and masks texts with them. The patterns run in order,
 * each on the output of the one before.
 */
#include "room/uMessageFilter.h"

#include "room/uRoomChatText.h"

#include <algorithm>

namespace {

bool Blank(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

} // namespace

TMessageFilter::TMessageFilter(const std::vector<std::string>& patterns) {
    for (const std::string& pattern : patterns) {
        // Empty lines are skipped, and a pattern that does not compile is dropped without
        // affecting the others.
        if (pattern.empty()) {
            continue;
        }
        QRegularExpression re(QString::fromStdString(pattern),
                              QRegularExpression::DotMatchesEverythingOption |
                                  QRegularExpression::UseUnicodePropertiesOption);
        if (!re.isValid()) {
            continue;
        }
        re.optimize();
        m_patterns.push_back(std::move(re));
    }
}

TMessageFilter TMessageFilter::FromFile(const std::filesystem::path& file) {
    return TMessageFilter(ReadFilterPatterns(file));
}

std::string TMessageFilter::Filter(std::string_view text) const {
    // An empty text also counts as blank and gives the empty text.
    if (std::all_of(text.begin(), text.end(), Blank)) {
        return {};
    }
    QString result = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    for (const QRegularExpression& re : m_patterns) {
        // Matches come from a copy taken before this pattern's replacements. Each matched text is
        // then replaced everywhere in the result, not only where it matched.
        const QString input = result;
        QRegularExpressionMatchIterator it = re.globalMatch(input);
        while (it.hasNext()) {
            const QString matched = it.next().captured(0);
            // An empty match masks nothing.
            if (!matched.isEmpty()) {
                result.replace(matched, QStringLiteral("*"), Qt::CaseSensitive);
            }
        }
    }
    return result.toStdString();
}
