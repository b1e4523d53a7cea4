#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

inline constexpr std::string_view kSavedLoginFile = "Users.oskel";

// The users who have logged in online on this machine: the text file "Users.oskel" in the IM
// folder, one line per user, the user number, "=" and a salted slow hash of his password
// digest. It decides whether the messenger may run offline for a user whose login could not
// reach the server; the digest itself is never stored. A line in any other form (such as a bare
// digest) counts as no saved login. Any thread; one writer at a time.
class TSavedLoginFile {
public:
    // Hash rounds of new lines; a line keeps the rounds it was written with.
    static constexpr uint32_t kRounds = 100000;

    explicit TSavedLoginFile(std::filesystem::path file);

    [[nodiscard]] const std::filesystem::path& File() const { return m_file; }
    // True when the file holds a line of the user whose hash was made from this digest.
    [[nodiscard]] bool Matches(uint32_t userId, std::string_view digest) const;
    // Sets the user's line (a new salt) and writes the file anew, through a temporary file that
    // replaces it, so a failure leaves the old file whole. Lines of other users stay, except
    // lines that are not hashes. False when the file could not be written.
    bool Save(uint32_t userId, std::string_view digest) const;

    // One line's value for the digest with this salt and these rounds.
    static std::string HashLine(std::string_view digest, std::string_view salt, uint32_t rounds);

private:
    std::filesystem::path m_file;
};
