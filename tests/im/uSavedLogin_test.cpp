/*
 * Tests the saved-login file against a temporary home folder. Each test writes or reads
 * IM/Users.oskel through TTempHome and checks TSavedLoginFile's Matches and Save. Matches must
 * accept only a user's line in the $pbkdf2-sha256$rounds$salt$hash form whose derivation of the
 * given digest agrees. Save must rewrite the file so that lines not in that form are dropped. A
 * failed save must leave the old contents and no extra file behind.
 */
#include "im/uSavedLogin.h"
#include "support/uTempHome.h"

#include <gtest/gtest.h>

#include <filesystem>

// "Users.oskel": the saved logins that allow the messenger to run offline.

namespace {

// MD5 of "123456", as the login carries it.
constexpr const char* kDigest = "E10ADC3949BA59ABBE56E057F20F883E";
// A second well-formed digest; it must never match a line derived from kDigest.
constexpr const char* kOther = "0123456789ABCDEF0123456789ABCDEF";

// PBKDF2-HMAC-SHA256 of kDigest with the salt 00 01 .. 0F and 3 rounds, computed elsewhere.
constexpr const char* kGoldenLine =
    "10001=$pbkdf2-sha256$3$000102030405060708090a0b0c0d0e0f$"
    "d81eca551b09be471214edeb7ca32a3881d9aa8a7f9afc4ddf43abd03e742022\r\n";

} // namespace

// Ties HashLine to standard PBKDF2-HMAC-SHA256 output: the rounds appear in decimal, and the salt
// and hash appear as lowercase hex between dollar signs.
TEST(SavedLogin, TheHashIsTheStandardKeyDerivation) {
    // The published vector for "password", "salt", 2 rounds.
    EXPECT_EQ(TSavedLoginFile::HashLine("password", "salt", 2),
              "$pbkdf2-sha256$2$73616c74$"
              "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43");
}

// A match needs both the right user number and the right digest, and an empty digest never matches
// even when the user's line is valid.
TEST(SavedLogin, ALineWrittenElsewhereIsRead) {
    TTempHome home;
    home.Write("IM/Users.oskel", kGoldenLine);
    const TSavedLoginFile file(home / "IM/Users.oskel");
    EXPECT_TRUE(file.Matches(10001, kDigest));
    EXPECT_FALSE(file.Matches(10001, kOther));
    EXPECT_FALSE(file.Matches(10002, kDigest));
    EXPECT_FALSE(file.Matches(10001, ""));
}

// Each malformed line must read as no saved login rather than an error. The cases are a bare
// digest, zero or excessive rounds, a salt or hash shorter than expected, and a non-numeric user.
TEST(SavedLogin, LinesNotInTheHashFormCountAsNone) {
    const struct {
        const char* name;
        const char* line;
    } cases[] = {
        {"bare digest", "10001=E10ADC3949BA59ABBE56E057F20F883E\r\n"},
        {"no rounds", "10001=$pbkdf2-sha256$0$000102030405060708090a0b0c0d0e0f$"
                      "d81eca551b09be471214edeb7ca32a3881d9aa8a7f9afc4ddf43abd03e742022\r\n"},
        {"endless rounds", "10001=$pbkdf2-sha256$4000000000$000102030405060708090a0b0c0d0e0f$"
                           "d81eca551b09be471214edeb7ca32a3881d9aa8a7f9afc4ddf43abd03e742022\r\n"},
        {"short salt", "10001=$pbkdf2-sha256$3$0001$"
                       "d81eca551b09be471214edeb7ca32a3881d9aa8a7f9afc4ddf43abd03e742022\r\n"},
        {"short hash", "10001=$pbkdf2-sha256$3$000102030405060708090a0b0c0d0e0f$d81e\r\n"},
        {"no number", "abc=$pbkdf2-sha256$3$000102030405060708090a0b0c0d0e0f$"
                      "d81eca551b09be471214edeb7ca32a3881d9aa8a7f9afc4ddf43abd03e742022\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh home per case keeps one case's file from affecting the next.
        TTempHome home;
        home.Write("IM/Users.oskel", c.line);
        EXPECT_FALSE(TSavedLoginFile(home / "IM/Users.oskel").Matches(10001, kDigest));
    }
}

// Saving twice for the same user must leave one line for him, with the default 100000 rounds. The
// bare-digest line of 10002 is dropped rather than carried over.
TEST(SavedLogin, SavingSetsTheUsersLineAndKeepsTheOthersHashes) {
    TTempHome home;
    home.Write("IM/Users.oskel",
               std::string(kGoldenLine) + "10002=E10ADC3949BA59ABBE56E057F20F883E\r\n");
    const TSavedLoginFile file(home / "IM/Users.oskel");
    ASSERT_TRUE(file.Save(10003, kOther));
    ASSERT_TRUE(file.Save(10003, kDigest)); // replaces his line
    EXPECT_TRUE(file.Matches(10003, kDigest));
    EXPECT_FALSE(file.Matches(10003, kOther));
    EXPECT_TRUE(file.Matches(10001, kDigest));

    const std::string text = home.Read("IM/Users.oskel");
    // rfind at position 0 checks that the file starts with the golden line byte for byte, so kept
    // lines are not rehashed.
    EXPECT_EQ(text.rfind(kGoldenLine, 0), 0u) << text;
    // The bare digest of 10002 is gone, and no digest is written in the clear.
    EXPECT_EQ(text.find("10002="), std::string::npos);
    EXPECT_EQ(text.find(kDigest), std::string::npos);
    // The search includes the golden line's closing CR LF, so it must be found at the golden
    // line's length minus 2: 10003's line comes straight after it.
    EXPECT_EQ(text.find("\r\n10003=$pbkdf2-sha256$100000$"), std::string(kGoldenLine).size() - 2);
    // Two lines, each ending in CR LF.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

TEST(SavedLogin, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
    TTempHome home;
    // The file's place is taken by a folder: the new file cannot replace it.
    home.Write("IM/Users.oskel/keep", "x");
    const TSavedLoginFile file(home / "IM/Users.oskel");
    EXPECT_FALSE(file.Save(10001, kDigest));
    EXPECT_EQ(home.Read("IM/Users.oskel/keep"), "x");
    int entries = 0;
    // Only the Users.oskel folder may remain in IM; a temporary file left by the failed save would
    // make this count 2.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(home / "IM")) {
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

// Reading a missing file gives no match, and the first save creates both the IM folder and the
// file.
TEST(SavedLogin, AMissingFileAndFolderAreMadeOnTheFirstSave) {
    TTempHome home;
    const TSavedLoginFile file(home / "IM/Users.oskel");
    EXPECT_FALSE(file.Matches(10001, kDigest));
    ASSERT_TRUE(file.Save(10001, kDigest));
    EXPECT_TRUE(file.Matches(10001, kDigest));
}
