/*
 * Tests TIniFile, which holds ini text decoded from GBK into UTF-8, reads with section and key
 * names that ignore case, edits lines in place while keeping the rest, and writes GBK back. The
 * cases cover the parse rules, integer and boolean reading, where writes land, line breaks in
 * written text, deletion, GBK round trips, and saving to disk. TempFolder gives each file test its
 * own folder and removes it afterwards.
 */
#include "common/uGbk.h"
#include "common/uIniFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

// Raw bytes, so tests compare exactly what Save wrote, CR LF and GBK included.
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class TempFolder {
public:
    // The process id and the object's address make the name unique across parallel runs and across
    // instances within one run.
    TempFolder() {
        m_path = fs::temp_directory_path() / ("ini_test_" + std::to_string(::getpid()) + "_" +
                                              std::to_string(reinterpret_cast<uintptr_t>(this)));
        fs::create_directories(m_path);
    }
    ~TempFolder() {
        // The error_code overload keeps the destructor from throwing when removal fails.
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    const fs::path& Path() const { return m_path; }

private:
    fs::path m_path;
};

} // namespace

TEST(IniFile, ReadRulesOfThePlatform) {
    // "[SKIN]" matches "Skin" ignoring case, but reads use only the first section of a name, so
    // its keys are unseen.
    const TIniFile ini = TIniFile::FromGbk("top=1\r\n"
                                           "[Skin]\r\n"
                                           "Skin=2\r\n"
                                           "skin=5\r\n"
                                           "; note=3\r\n"
                                           "no equals sign\r\n"
                                           "  Spaced  =  a b  \r\n"
                                           "Quoted=\"x y\"\r\n"
                                           "Half=\"x\r\n"
                                           "Empty=\r\n"
                                           "[ Net ] trailing\n"
                                           "Value=1\n"
                                           "[SKIN]\r\n"
                                           "Skin=9\r\n"
                                           "Other=8\r\n");
    struct Case {
        const char* section;
        const char* key;
        const char* want;
    } cases[] = {
        {"Skin", "Skin", "2"},     // first key wins
        {"sKIN", "SKIN", "2"},     // names ignore case
        {"Skin", "Other", "def"},  // only the first section of a name counts
        {"Skin", "; note", "def"}, // comment is no key
        {"Skin", "no equals sign", "def"},
        {"Skin", "Spaced", "a b"}, // trimmed around name and value
        {"Skin", "Quoted", "x y"}, // one pair of quotes dropped
        {"Skin", "Half", "\"x"},   // unmatched quote kept
        {"Skin", "Empty", ""},     // present but empty: not the default
        {"Net", "Value", "1"},     // LF only, blanks in the header, text after ']'
        {"", "top", "def"},        // lines before the first header belong to no section
        {"Missing", "Skin", "def"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(ini.ReadString(c.section, c.key, "def"), c.want);
    }
    // ValueExists ignores case in both names and is true for an empty value.
    EXPECT_TRUE(ini.ValueExists("skin", "EMPTY"));
    EXPECT_FALSE(ini.ValueExists("skin", "Other"));
    EXPECT_TRUE(ini.SectionExists("net"));
    // Each header is listed as written, so the later "SKIN" appears too.
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Skin", "Net", "SKIN"}));
    // The key list keeps both "Skin" and "skin" in file order, though reads only find the first.
    EXPECT_EQ(ini.ReadSection("skin"),
              (std::vector<std::string>{"Skin", "skin", "Spaced", "Quoted", "Half", "Empty"}));
    EXPECT_EQ(ini.ReadSectionValues("Net"), (std::vector<std::string>{"Value=1"}));
}

TEST(IniFile, IntegersAndBooleans) {
    // Values parse as 32 bits. Decimal may carry a sign, and hex may start with "$", "0x" or a
    // bare "x". $FFFFFFFF wraps to -1, but decimal above INT32_MAX, hex beyond 32 bits, and any
    // trailing or inner text give the default.
    const TIniFile ini = TIniFile::FromGbk("[N]\r\n"
                                           "dec=16777215\r\n"
                                           "neg=-12\r\n"
                                           "plus=+7\r\n"
                                           "dollar=$E9FECE\r\n"
                                           "cx=0x1F\r\n"
                                           "x=xff\r\n"
                                           "allbits=$FFFFFFFF\r\n"
                                           "max=2147483647\r\n"
                                           "min=-2147483648\r\n"
                                           "over=2147483648\r\n"
                                           "hexover=$100000000\r\n"
                                           "text=12a\r\n"
                                           "inner=1 2\r\n"
                                           "empty=\r\n"
                                           "sign=-\r\n"
                                           "yes=1\r\n"
                                           "no=0\r\n"
                                           "word=true\r\n");
    struct Case {
        const char* key;
        int want;
    } cases[] = {
        {"dec", 16777215},  {"neg", -12},   {"plus", 7},      {"dollar", 0xE9FECE},
        {"cx", 31},         {"x", 255},     {"allbits", -1},  {"max", 2147483647},
        {"min", INT32_MIN}, {"over", -99},  {"hexover", -99}, {"text", -99},
        {"inner", -99},     {"empty", -99}, {"sign", -99},    {"missing", -99},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(ini.ReadInteger("N", c.key, -99), c.want);
    }
    // "1" and "0" read as true and false; "true" is not a number, so the given default comes back.
    EXPECT_TRUE(ini.ReadBool("N", "yes"));
    EXPECT_FALSE(ini.ReadBool("N", "no", true));
    EXPECT_TRUE(ini.ReadBool("N", "missing", true));
    EXPECT_TRUE(ini.ReadBool("N", "word", true)); // not a number: the default
    EXPECT_FALSE(ini.ReadBool("N", "word", false));
}

TEST(IniFile, WritesKeepTheRestOfTheFile) {
    TIniFile ini = TIniFile::FromGbk("; shipped\r\n"
                                     "[Skin]\r\n"
                                     "Skin=1\r\n"
                                     "\r\n"
                                     "[Font]\r\n"
                                     "FontSize=10\r\n");
    // A replaced value keeps its stored key spelling. A new key goes after the section's last key
    // and before its blank line, a new section goes at the end, and WriteBool stores 1.
    ini.WriteInteger("skin", "SKIN", 2);   // replaced in place, stored name kept
    ini.WriteString("Skin", "Extra", "a"); // after the last key, before the blank line
    ini.WriteString("Net", "Value", "0");  // new section at the end
    ini.WriteBool("Font", "Bold", true);
    EXPECT_EQ(ini.ToGbk(), "; shipped\r\n"
                           "[Skin]\r\n"
                           "Skin=2\r\n"
                           "Extra=a\r\n"
                           "\r\n"
                           "[Font]\r\n"
                           "FontSize=10\r\n"
                           "Bold=1\r\n"
                           "[Net]\r\n"
                           "Value=0\r\n");
}

TEST(IniFile, LineBreaksInWrittenTextCannotAddKeys) {
    TIniFile ini;
    // Text is cut at its first CR or LF, so the value stops at "Camera", "Dev\nice" becomes
    // section "Dev" and "Key\r" becomes key "Key".
    ini.WriteString("Device", "Video", "Camera\r\n[Server]\r\nHallServerIP=6.6.6.6");
    ini.WriteString("Dev\nice", "Key\r", "v");
    EXPECT_EQ(ini.ToGbk(), "[Device]\r\n"
                           "Video=Camera\r\n"
                           "[Dev]\r\n"
                           "Key=v\r\n");
    EXPECT_FALSE(TIniFile::FromGbk(ini.ToGbk()).SectionExists("Server"));
}

TEST(IniFile, EraseAndDelete) {
    TIniFile ini = TIniFile::FromGbk("[A]\r\nk=1\r\nK=2\r\nj=3\r\n[B]\r\nk=4\r\n[a]\r\nk=5\r\n");
    // Only the first section named A is searched, and both "k" and "K" are removed there; the [a]
    // section keeps k=5.
    ini.DeleteKey("a", "k");
    EXPECT_FALSE(ini.ValueExists("A", "k")); // both spellings in the first section go
    EXPECT_EQ(ini.ReadString("A", "j"), "3");
    // Every section of that name goes, [A] and [a] alike, as the final text shows.
    ini.EraseSection("A");
    EXPECT_FALSE(ini.SectionExists("a"));
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"B"}));
    ini.DeleteKey("Missing", "k"); // nothing to do
    EXPECT_EQ(ini.ToGbk(), "[B]\r\nk=4\r\n");
}

TEST(IniFile, GbkOnDiskUtf8Inside) {
    // GBK 81 5D is one character whose tail byte is ']' in ASCII: a reader working on the raw
    // bytes would end the section name in the middle of it.
    const std::string gbkName = std::string("\x81\x5D", 2) + "x";
    const std::string gbk =
        "[" + gbkName + "]\r\n" + Utf8ToGbk("名字") + "=" + Utf8ToGbk("网通") + "\r\n";
    // The name is read whole after decoding, and ToGbk gives back the same bytes.
    const TIniFile ini = TIniFile::FromGbk(gbk);
    const std::string utf8Name = GbkToUtf8(gbkName);
    ASSERT_EQ(ini.ReadSections().size(), 1u);
    EXPECT_EQ(ini.ReadSections()[0], utf8Name);
    EXPECT_EQ(ini.ReadString(utf8Name, "名字"), "网通");
    EXPECT_EQ(ini.ToGbk(), gbk);
}

TEST(IniFile, FileRoundTripAndMissingFile) {
    TempFolder tmp;
    const fs::path file = tmp.Path() / "Setting" / "ClientSetting.ini";
    // A missing file reads as empty, so reads return their defaults.
    TIniFile missing(file);
    EXPECT_TRUE(missing.ReadSections().empty());
    EXPECT_EQ(missing.ReadInteger("Skin", "Skin", 1), 1);
    missing.WriteString("Font", "FontName", "宋体");
    // Saving writes GBK with CR LF, and no file with a ".tmp" suffix remains afterwards.
    ASSERT_TRUE(missing.Save()); // creates the folder
    EXPECT_EQ(ReadAll(file), "[Font]\r\nFontName=" + Utf8ToGbk("宋体") + "\r\n");
    EXPECT_FALSE(fs::exists(file.string() + ".tmp"));

    const TIniFile again(file);
    EXPECT_EQ(again.Path(), file);
    EXPECT_EQ(again.ReadString("font", "fontname"), "宋体");

    // A default-constructed TIniFile has no path, so Save returns false.
    EXPECT_FALSE(TIniFile().Save()); // no path
    // A folder where the file should be: the save fails and reports it.
    fs::create_directories(tmp.Path() / "dir.ini");
    // SaveAs works on a const object and reports failure when a directory occupies the target
    // name.
    EXPECT_FALSE(again.SaveAs(tmp.Path() / "dir.ini"));
}
