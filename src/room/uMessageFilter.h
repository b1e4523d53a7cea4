#pragma once

#include <QRegularExpression>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The room's message filter with its patterns compiled once: the same masking as FilterText
// (each pattern in file order on the output of the one before, every matched text replaced by
// one "*", a text of blanks giving nothing), without compiling every pattern for every line.
// Empty lines and patterns the engine rejects are skipped. User-interface thread.
class TMessageFilter {
public:
    TMessageFilter() = default;
    explicit TMessageFilter(const std::vector<std::string>& patterns);
    // The lines of "Setting\FilterMessage.txt" (or any such file).
    [[nodiscard]] static TMessageFilter FromFile(const std::filesystem::path& file);

    [[nodiscard]] std::string Filter(std::string_view text) const;
    [[nodiscard]] size_t Size() const { return m_patterns.size(); }

private:
    std::vector<QRegularExpression> m_patterns;
};
