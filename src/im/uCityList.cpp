/*
 * Keeps the file's lines and answers each query by walking all of them and cutting out
 * "|"-separated fields.
 */
#include "im/uCityList.h"

#include "common/uNetTools.h"
#include "common/uSettingFiles.h"

#include <algorithm>

namespace {

// Field n of a line read as the city list's readers do: the line between two separators.
std::string Field(const std::string& line, int n) {
    // The added "|" at each end puts the first and last fields between two separators too.
    return GetField("|" + line + "|", '|', n);
}

} // namespace

TCityList::TCityList(const std::filesystem::path& file)
    : m_lines(ReadTextLines(file)) {
}

std::vector<std::string> TCityList::Provinces() const {
    std::vector<std::string> out;
    for (const std::string& line : m_lines) {
        std::string province = Field(line, 4);
        if (std::find(out.begin(), out.end(), province) == out.end()) {
            out.push_back(std::move(province));
        }
    }
    return out;
}

std::vector<std::string> TCityList::Cities(std::string_view province) const {
    std::vector<std::string> out;
    for (const std::string& line : m_lines) {
        // A substring test over the whole line, so an empty province matches every line and
        // returns every city.
        if (line.find(province) != std::string::npos) {
            out.push_back(Field(line, 3));
        }
    }
    return out;
}
