#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The city list file "CityList.oskel" of the IM folder: GBK lines of "|" separated fields, the
// third a city and the fourth its province. A missing file is an empty list.
class TCityList {
public:
    TCityList() = default;
    explicit TCityList(const std::filesystem::path& file);

    // Each province once, in the order of the lines.
    [[nodiscard]] std::vector<std::string> Provinces() const;
    // The city of every line that holds the province text anywhere, in line order (a city may
    // come twice).
    [[nodiscard]] std::vector<std::string> Cities(std::string_view province) const;
    [[nodiscard]] bool Empty() const { return m_lines.empty(); }

private:
    std::vector<std::string> m_lines;
};
