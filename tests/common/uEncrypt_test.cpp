#include "common/uEncrypt.h"
#include "common/uGbk.h"
#include "common/uIniFile.h"
#include "support/uHex.h"

#include <gtest/gtest.h>

namespace {

std::string Bytes(std::string_view hex) {
    const std::vector<uint8_t> b = Hex(hex);
    return std::string(b.begin(), b.end());
}

std::string HexOf(std::string_view s) {
    return ToHex(std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

const TScramblerKey kDefault{};

} // namespace

// Worked by hand from the stream rule: k = 7C3D, 'a' ^ 7C = 1D, k = (1D + 7C3D) * 77092 + 95376
// = C338 (mod 65536), 'q' ^ C3 = B2, ...
TEST(Encrypt, StreamKnownBytes) {
    EXPECT_EQ(HexOf(EncryptStream("aqometh", 0x7C3D)), ToHex(Hex("1d b2 4c 9d ed c3 f1")));
    EXPECT_EQ(DecryptStream(Bytes("1d b2 4c 9d ed c3 f1"), 0x7C3D), "aqometh");
    EXPECT_EQ(EncryptStream("", 0x7C3D), "");
}

TEST(Encrypt, Text6Groups) {
    struct Case {
        const char* hex;
        const char* text;
    } cases[] = {
        {"", ""},
        {"01 02 03", "BIwA"}, // v = 030201: 1, 8, 48, 0
        {"ff", "/D"},         // one byte: two characters
        {"ff ff", "//P"},     // two bytes: three characters
        {"00 00 00 ff", "AAAA/D"},
        {"1d b2 4c 9d ed c3 f1", "dILTd2+wxD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(EncodeText6(Bytes(c.hex)), c.text);
        EXPECT_EQ(HexOf(DecodeText6(c.text)), ToHex(Hex(c.hex)));
    }
    // Decoding: a single last character gives nothing, foreign characters count as 0.
    EXPECT_EQ(HexOf(DecodeText6("BIwAx")), ToHex(Hex("01 02 03")));
    EXPECT_EQ(HexOf(DecodeText6("B*wA")), ToHex(Hex("01 00 03")));
    std::string out;
    DecodeQuad("//", out);
    EncodeTriple(Bytes("01 02 03"), out);
    EXPECT_EQ(HexOf(out), HexOf("\xff"
                                "BIwA"));
}

TEST(Encrypt, KnownScrambledNames) {
    // Salted, enciphered and encoded by hand with the default key: these are the texts that
    // stand in "Setting\ClientSetting.ini" for [Server] HallServerPort=3000.
    struct Case {
        const char* plain;
        const char* scrambled;
    } cases[] = {
        {"a", "dILTd2+wxD"},
        {"Server", "vooM2lQ0wMWdAqNt"},
        {"HallServerIP", "0AbOAXlUo8rdxEEPOME1veq9"},
        {"3000", "PRKSNsbQSaS1KD"},
        {"主服务器", "qel3FPJPFqqReKU+BIO"}, // GBK D6 F7 B7 FE CE F1 C6 F7
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plain);
        EXPECT_EQ(EncryptString(c.plain, kDefault), c.scrambled);
        EXPECT_EQ(DecryptString(c.scrambled, kDefault), c.plain);
    }
}

TEST(Encrypt, RoundTripsAnyLength) {
    const std::string texts[] = {"x",         "xy",   "xyz",   "wxyz",    "10000",
                                 "127.0.0.1", "网通", "宋体a", "a=b;[c]", std::string(1000, 'q')};
    const TScramblerKey other{0x1234, "pepper!"};
    for (const auto& t : texts) {
        SCOPED_TRACE(t);
        EXPECT_EQ(DecryptString(EncryptString(t, kDefault), kDefault), t);
        EXPECT_EQ(DecryptString(EncryptString(t, other), other), t);
    }
    EXPECT_EQ(EncryptString("", kDefault), "");
    EXPECT_EQ(DecryptString("", kDefault), "");
}

TEST(Encrypt, UnsaltedTextKeepsWhatItDeciphersTo) {
    // Deciphered without the salt check: 6 bytes or fewer come back whole, longer results lose
    // their last 6 bytes. "dILTd2+wxD" is "aqometh" (see StreamKnownBytes), so its prefixes
    // decipher to prefixes of it.
    const auto scrambledRaw = [](std::string_view plain) {
        return EncodeText6(EncryptStream(plain, kScramblerDefaultKey));
    };
    const std::string good = EncryptString("127.0.0.1", kDefault); // 15 bytes, 20 characters
    std::string saltHit = good;
    saltHit[18] = saltHit[18] == 'A' ? 'B' : 'A'; // changes bytes 13 and 14, inside the salt
    struct Case {
        const char* name;
        std::string text;
        const char* plain;
    } cases[] = {
        {"empty", "", ""},
        {"4 bytes, whole", "dILTd2", "aqom"},
        {"6 bytes, whole", "dILTd2+w", "aqomet"},
        {"salted, salt removed", "dILTd2+wxD", "a"},
        {"the salt alone", scrambledRaw("qometh"), ""},
        {"6 bytes without salt, whole", scrambledRaw("abcdef"), "abcdef"},
        {"7 bytes without salt, last 6 cut", scrambledRaw("1234567"), "1"},
        {"12 bytes without salt, last 6 cut", scrambledRaw("127.0.0.1abc"), "127.0."},
        {"damaged salt, last 6 cut", saltHit, "127.0.0.1"},
        {"cut inside the salt", good.substr(0, 17), "127.0."}, // 12 bytes: "127.0.0.1qom"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecryptString(c.text, kDefault), c.plain);
    }
    // Only the byte level insists on the salt.
    EXPECT_FALSE(DecryptGbk(saltHit, kDefault).has_value());
    EXPECT_FALSE(DecryptGbk("dILTd2", kDefault).has_value());
    EXPECT_EQ(DecryptGbk("", kDefault), std::string());
}

TEST(Encrypt, EncryptedIniEntries) {
    TIniFile ini;
    WriteEncryptedIni(ini, "Server", "HallServerPort", "3000", kDefault);
    // The scrambled names are fixed texts.
    EXPECT_EQ(ini.ReadString("vooM2lQ0wMWdAqNt", "0AbOAXlUo8rdxEEPOME1veq9"), "");
    EXPECT_EQ(ReadEncryptedIni(ini, "Server", "HallServerPort", kDefault), "3000");
    EXPECT_EQ(ReadEncryptedIni(ini, "Server", "HallServerIP", kDefault), "");
    EXPECT_EQ(ReadEncryptedIni(ini, "Title", "TitleName", kDefault), "");
    // Plain entries of the same name are not scrambled ones.
    ini.WriteString("Server", "HallServerIP", "1.2.3.4");
    EXPECT_EQ(ReadEncryptedIni(ini, "Server", "HallServerIP", kDefault), "");
    // A stored value without the salt reads as what it deciphers to.
    ini.WriteString(EncryptString("Server", kDefault), EncryptString("Name", kDefault), "dILT");
    EXPECT_EQ(ReadEncryptedIni(ini, "Server", "Name", kDefault), "aqo");
}

TEST(Encrypt, EntryWrittenByHand) {
    const TIniFile ini = TIniFile::FromGbk("[vooM2lQ0wMWdAqNt]\r\n"
                                           "0AbOAXlUo8rdxEEPOME1veq9=PRKSNsbQSaS1KD\r\n");
    EXPECT_EQ(ReadEncryptedIni(ini, "Server", "HallServerIP", kDefault), "3000");
    // Scrambled names no longer ignore case: "server" scrambles to another text.
    EXPECT_EQ(ReadEncryptedIni(ini, "server", "HallServerIP", kDefault), "");
    // No scrambled HallServerPort: empty, and the caller applies its default 3000.
    EXPECT_EQ(ReadEncryptedIni(ini, "Server", "HallServerPort", kDefault), "");
}

TEST(Encrypt, WholeTextIgnoresLineBreaks) {
    const std::string ini = "[Server1]\r\nName=主服务器\r\n";
    const std::string scrambled = EncryptString(ini, kDefault);
    // As stored in a file: wrapped, with a final line break.
    std::string wrapped;
    for (size_t i = 0; i < scrambled.size(); i += 7) {
        wrapped += scrambled.substr(i, 7) + "\r\n";
    }
    EXPECT_EQ(DecryptText(wrapped, kDefault), ini);
    EXPECT_EQ(DecryptTextGbk(scrambled + "\n", kDefault), Utf8ToGbk(ini));
    EXPECT_EQ(DecryptText("not scrambled", kDefault), "");
}

TEST(Encrypt, KeyFromSetupFile) {
    struct Case {
        const char* text;
        uint16_t key;
        const char* salt;
    } cases[] = {
        {"", 0x7C3D, "qometh"},
        {"[Scrambler]\r\nKey=$1234\r\nSalt=abc\r\n", 0x1234, "abc"},
        {"[scrambler]\r\nkey=65535\r\n", 0xFFFF, "qometh"},
        {"[Scrambler]\r\nKey=65536\r\nSalt=\r\n", 0x7C3D, ""},
        {"[Scrambler]\r\nKey=-1\r\n", 0x7C3D, "qometh"},
        {"[Scrambler]\r\nKey=abc\r\n", 0x7C3D, "qometh"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const TScramblerKey k = ReadScramblerKey(TIniFile::FromGbk(c.text));
        EXPECT_EQ(k.key, c.key);
        EXPECT_EQ(k.salt, c.salt);
    }
}
