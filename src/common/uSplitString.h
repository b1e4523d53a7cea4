#pragma once

#include <string>
#include <string_view>
#include <vector>

// Each piece before an occurrence of `separator` (empty pieces between two separators count),
// then the rest after the last separator when it is not empty. An empty text gives no piece:
// "a||b|" gives "a", "", "b"; "|a" gives "", "a".
std::vector<std::string> SplitString(std::string_view text, char separator);
