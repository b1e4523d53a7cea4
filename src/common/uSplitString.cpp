/*
 * Splits text at each separator found by find, keeping empty pieces between separators.
 */
#include "common/uSplitString.h"

std::vector<std::string> SplitString(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t sep = text.find(separator); sep != std::string_view::npos;
         sep = text.find(separator, start)) {
        pieces.emplace_back(text.substr(start, sep - start));
        start = sep + 1;
    }
    // A separator at the very end leaves no empty tail piece.
    if (start < text.size()) {
        pieces.emplace_back(text.substr(start));
    }
    return pieces;
}
