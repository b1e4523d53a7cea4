/*
 * Tests the field-list serializer. Each message type declares its wire layout once, in a Fields
 * template that calls a visitor on its members in order. That one declaration drives the byte
 * writer, the byte reader and the compile-time layout measurement. The tests check the golden
 * little-endian bytes from BuildMessage, the parse back through ParseMessage, caps that refuse a
 * build or fail a parse, and in-place writing with PutFields. Build and Read run WriteFields and
 * ReadFields on bare field lists, without the 4-byte id that BuildMessage puts first.
 */
#include "common/uFieldList.h"
#include "support/uHex.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

// A fixed six-byte record: a 4-byte ticket, then a 2-byte port. It is nested in TAll, used as list
// items, and pinned at 6 bytes by FixedLength in LayoutsAreMeasuredAtCompileTime.
struct THead {
    uint32_t ticket = 0;
    uint16_t port = 0;

    // Defaulted equality lets parsed results be compared whole with EXPECT_EQ.
    friend bool operator==(const THead&, const THead&) = default;
};

// The visitor sees the fields in the order called here, and that call order, not member order,
// decides the bytes.
template <class V> constexpr void Fields(V& v, THead& m) {
    v(m.ticket);
    v(m.port);
}

// Every field kind once.
struct TAll {
    uint8_t small = 0;
    int16_t word = 0;
    int32_t signedValue = 0;
    uint64_t wide = 0;
    double real = 0;
    std::array<uint8_t, 3> raw{};
    std::array<uint16_t, 2> pair{};
    THead head;
    std::string name;    // UTF-8
    std::string gbkName; // GBK bytes
    bool loud = false;
    bool quiet = false;
    std::vector<THead> heads;
    std::string text;
    std::vector<uint8_t> blob;

    friend bool operator==(const TAll&, const TAll&) = default;
};

template <class V> constexpr void Fields(V& v, TAll& m) {
    v(m.small);
    v(m.word);
    v(m.signedValue);
    // Pad(2) writes two zero bytes, the "00 00" after signedValue in kAllHex.
    v.Pad(2);
    v(m.wide);
    v(m.real);
    v(m.raw);
    v(m.pair);
    v(m.head);
    // Gbk stores a length byte and then six fixed places of GBK bytes converted from the UTF-8
    // member, so "你好" gives 04 and four bytes plus two zero places. GbkRaw stores its bytes
    // unconverted in four places.
    v.Gbk(m.name, 6);
    v.GbkRaw(m.gbkName, 4);
    // Both bools share one byte: loud sets 0x80 and quiet 0x01, so loud alone gives 80.
    v.Flags({{m.loud, 0x80}, {m.quiet, 0x01}});
    // List8, Text16 and Bytes32 are variable parts led by counts of 1, 2 and 4 bytes, as the
    // heads, text and blob lines of kAllHex show.
    v.List8(m.heads);
    v.Text16(m.text);
    v.Bytes32(m.blob);
}

// clang-format off
const char* const kAllHex =
    "78 56 34 12"                      // the id
    "01  fe ff  fd ff ff ff  00 00"    // small, word, signedValue, pad
    "08 07 06 05 04 03 02 01"          // wide
    "00 00 00 00 00 00 f8 3f"          // real 1.5
    "aa bb cc  34 12 78 56"            // raw, pair
    "0d 0c 0b 0a  40 1f"               // head
    "04 c4 e3 ba c3 00 00"             // name: length, six places
    "02 d6 d0 00 00"                   // gbkName: length, four places
    "80"                               // flags
    "02  01 00 00 00 02 00  03 00 00 00 04 00"  // heads
    "02 00  d6 d0"                     // text
    "01 00 00 00  09";                 // blob
// clang-format on

TAll MakeAll() {
    // Each value maps to a line of kAllHex; for example word -2 is "fe ff" and head port 8000
    // (0x1F40) is "40 1f".
    TAll m;
    m.small = 1;
    m.word = -2;
    m.signedValue = -3;
    m.wide = 0x0102030405060708;
    m.real = 1.5;
    m.raw = {0xAA, 0xBB, 0xCC};
    m.pair = {0x1234, 0x5678};
    m.head = {0x0A0B0C0D, 8000};
    m.name = "你好";
    m.gbkName = "\xd6\xd0";
    m.loud = true;
    m.heads = {{1, 2}, {3, 4}};
    m.text = "中";
    m.blob = {9};
    return m;
}

// A count with another field between it and its items.
struct TSplit {
    std::vector<THead> heads;
    uint32_t between = 0;

    friend bool operator==(const TSplit&, const TSplit&) = default;
};

template <class V> constexpr void Fields(V& v, TSplit& m) {
    // Count8 writes the one-byte count where it stands and returns a handle. Items later writes
    // the items against that count, so another field can sit between them.
    const TFieldCount heads = v.Count8(m.heads);
    v(m.between);
    v.Items(m.heads, heads);
}

struct TCapped {
    std::vector<uint32_t> ids;
    std::vector<uint8_t> blob;
    std::vector<uint8_t> rest;
};

template <class V> constexpr void Fields(V& v, TCapped& m) {
    // At most two uint32 ids after a two-byte count, and at most three blob bytes. Rest takes the
    // remaining bytes without a count; the cases refuse zero and three of them and accept one.
    v.List16(m.ids, 2);
    v.Bytes16(m.blob, 3);
    v.Rest(m.rest, 1, 2);
}

struct TSmallList {
    std::vector<uint8_t> items;
};

template <class V> constexpr void Fields(V& v, TSmallList& m) {
    // A one-byte count: 255 items build to 256 bytes, and 256 items cannot be counted.
    v.List8(m.items);
}

struct TNote {
    std::string text;
};

template <class V> constexpr void Fields(V& v, TNote& m) {
    // A cap of 3 cuts the GBK text at a character boundary instead of refusing the build.
    v.Text16(m.text, 3);
}

struct TIds {
    std::vector<uint32_t> ids;
};

template <class V> constexpr void Fields(V& v, TIds& m) {
    // A four-byte count, checked against the bytes left before anything is sized.
    v.List32(m.ids);
}

struct TEnded {
    uint16_t value = 0;
};

template <class V> constexpr void Fields(V& v, TEnded& m) {
    v(m.value);
    // End fails the read when any bytes remain after the fields.
    v.End();
}

struct TPadded {
    std::vector<uint8_t> data;
};

template <class V> constexpr void Fields(V& v, TPadded& m) {
    v.Bytes16(m.data);
    // A pad after the variable part means the layout no longer ends with it; its fixed bytes are
    // the 2-byte count plus 1 pad, so 3.
    v.Pad(1);
}

// A fixed layout of every kind PutFields takes.
enum class TKind : uint16_t { First = 1, Second = 0x0302 };

struct TFixed {
    uint8_t small = 0;
    TKind kind = TKind::First;
    int32_t signedValue = 0;
    uint64_t wide = 0;
    std::array<uint16_t, 2> pair{};
    THead head;
    bool on = false;
};

// Only fixed-size kinds, so PutFields can fill an exact span: 1 + 2 + 4 + 3 + 8 + 4 + 6 + 1 = 29
// bytes. The enum is written as its uint16 value, so Second 0x0302 becomes "02 03".
template <class V> constexpr void Fields(V& v, TFixed& m) {
    v(m.small);
    v(m.kind);
    v(m.signedValue);
    v.Pad(3);
    v(m.wide);
    v(m.pair);
    v(m.head);
    v(m.on);
}

// A refused write yields an empty vector, which is why refused cases expect the hex "".
std::vector<uint8_t> Build(const auto& m) {
    TByteWriter w;
    if (!WriteFields(w, m)) {
        return {};
    }
    return w.Take();
}

// A reader left failed gives nullopt, so tests use the result's truth as pass or fail.
template <class T> std::optional<T> Read(std::string_view hex) {
    const auto bytes = Hex(hex);
    TByteReader r(bytes);
    T m = ReadFields<T>(r);
    if (!r.Ok()) {
        return std::nullopt;
    }
    return m;
}

} // namespace

TEST(FieldList, EveryKindHasItsGoldenBytes) {
    const auto bytes = BuildMessage(0x12345678, MakeAll());
    EXPECT_EQ(ToHex(bytes), ToHex(Hex(kAllHex)));

    const auto back = ParseMessage<TAll>(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, MakeAll());
}

TEST(FieldList, ReadsFieldsFromHandWrittenBytes) {
    // Counting the 4-byte id, byte 42 is the name's length byte (after 38 fixed field bytes) and
    // byte 54 is the flags byte (after the 7 name and 5 gbkName bytes).
    auto g = Hex(kAllHex);
    g[54] = 0x01; // flags: quiet only
    g[42] = 0xFF; // the name's length byte is clamped to its six places
    const auto m = ParseMessage<TAll>(g);
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->loud);
    EXPECT_TRUE(m->quiet);
    EXPECT_EQ(m->signedValue, -3);
    EXPECT_EQ(m->real, 1.5);
    // With its length clamped to 6, the name takes all six places, so its two zero padding bytes
    // come back with it.
    EXPECT_EQ(m->name, std::string("你好") + std::string(2, '\0'));
    EXPECT_EQ(m->heads, (std::vector<THead>{{1, 2}, {3, 4}}));
}

// Every prefix shorter than the golden bytes must fail. Skip(4) passes the id so ReadFields sees
// bare fields, and failure shows only through Ok after the whole walk.
TEST(FieldList, EveryShortInputFailsOnceAtTheEnd) {
    const auto g = Hex(kAllHex);
    for (size_t len = 0; len < g.size(); ++len) {
        SCOPED_TRACE(len);
        const std::vector<uint8_t> cut(g.begin(), g.begin() + static_cast<std::ptrdiff_t>(len));
        TByteReader r(cut);
        r.Skip(4);
        (void)ReadFields<TAll>(r);
        EXPECT_FALSE(r.Ok());
        EXPECT_FALSE(ParseMessage<TAll>(cut));
    }
}

TEST(FieldList, CountCanStandApartFromItsItems) {
    const TSplit m{{{1, 2}}, 0xDEADBEEF};
    EXPECT_EQ(ToHex(Build(m)), ToHex(Hex("01  ef be ad de  01 00 00 00 02 00")));
    EXPECT_EQ(Read<TSplit>("01  ef be ad de  01 00 00 00 02 00"), m);
    // A count of 2 with bytes for one head runs out and fails.
    EXPECT_FALSE(Read<TSplit>("02  ef be ad de  01 00 00 00 02 00"));
}

TEST(FieldList, CapsRefuseTheBuild) {
    struct TCase {
        const char* what;
        TCapped m;
        const char* hex; // empty: refused
    };
    const TCase cases[] = {
        {"inside every cap",
         {{1, 2}, {7, 8, 9}, {5}},
         "02 00 01 00 00 00 02 00 00 00 03 00 07 08 09 05"},
        {"one id too many", {{1, 2, 3}, {}, {5}}, ""},
        {"one byte too many", {{}, {1, 2, 3, 4}, {5}}, ""},
        {"rest too short", {{}, {}, {}}, ""},
        {"rest too long", {{}, {}, {1, 2, 3}}, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ToHex(Build(c.m)), ToHex(Hex(c.hex)));
    }
    EXPECT_EQ(Build(TSmallList{std::vector<uint8_t>(255, 1)}).size(), 256u);
    EXPECT_TRUE(Build(TSmallList{std::vector<uint8_t>(256, 1)}).empty()); // more than a count holds
    // BuildMessage refuses the same cap breach and returns an empty vector.
    EXPECT_TRUE(BuildMessage(1, TCapped{{1, 2, 3}, {}, {5}}).empty());
}

TEST(FieldList, CapsFailTheParse) {
    struct TCase {
        const char* what;
        const char* hex;
        bool ok;
    };
    const TCase cases[] = {
        {"inside every cap", "02 00 01 00 00 00 02 00 00 00 03 00 07 08 09 05", true},
        {"count above its cap", "03 00 01 00 00 00 02 00 00 00 03 00 00 00 00 00  00 00 05", false},
        {"bytes above their cap", "00 00  04 00 01 02 03 04  05", false},
        {"no rest", "00 00  00 00", false},
        {"rest too long", "00 00  00 00  05 06 07", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Read<TCapped>(c.hex).has_value(), c.ok);
    }
    // A count beyond the bytes left fails before anything is sized for it.
    EXPECT_FALSE(Read<TIds>("ff ff ff ff  01 00 00 00"));
    EXPECT_EQ(Read<TIds>("01 00 00 00  01 00 00 00")->ids, (std::vector<uint32_t>{1}));
}

TEST(FieldList, TextsAreCutNotRefused) {
    // "中文" is four GBK bytes; three places keep the first character whole.
    EXPECT_EQ(ToHex(Build(TNote{"中文"})), ToHex(Hex("02 00 d6 d0")));
    EXPECT_EQ(ToHex(Build(TNote{"abcd"})), ToHex(Hex("03 00 61 62 63")));
    EXPECT_EQ(Read<TNote>("02 00 d6 d0")->text, "中");
    // A stored length of 4 is above the cap of 3 and fails the parse.
    EXPECT_FALSE(Read<TNote>("04 00 61 62 63 64")); // longer than a build can make
}

TEST(FieldList, EndRefusesBytesLeftOver) {
    // The two bytes read little-endian: 01 02 gives 0x0201.
    EXPECT_EQ(Read<TEnded>("01 02")->value, 0x0201);
    EXPECT_FALSE(Read<TEnded>("01 02 03"));
}

TEST(FieldList, LayoutsAreMeasuredAtCompileTime) {
    static_assert(FixedLength<THead>() == 6);
    // MessageLength adds the 4-byte id to the 6 field bytes.
    static_assert(MessageLength<THead>() == 10);

    constexpr TFieldLayout all = LayoutOf<TAll>();
    static_assert(!all.isFixed && all.variableParts == 3);
    // The three variable parts are heads, text and blob. The 58 fixed bytes are 51 field bytes
    // plus the counts 1 + 2 + 4, and the id makes 62. The blob count starts at 51 + 1 + 2 = 54.
    static_assert(all.bytes == 58 && MessageMinLength<TAll>() == 62);
    // The last variable part is the blob: its count at 54, four bytes wide, one byte an item.
    static_assert(all.countAt == 54 && all.countBytes == 4 && all.unit == 1);
    static_assert(all.endsWithVariable);

    constexpr TFieldLayout split = LayoutOf<TSplit>();
    // One count byte plus the 4-byte between field gives 5; the unit is one 6-byte THead.
    static_assert(split.bytes == 5 && split.countAt == 0 && split.countBytes == 1);
    static_assert(split.unit == 6 && split.endsWithVariable);

    constexpr TFieldLayout capped = LayoutOf<TCapped>();
    // Two 2-byte counts plus the one byte Rest needs at least gives 5. Rest has no count, so
    // countBytes is 0.
    static_assert(capped.bytes == 5 && capped.variableParts == 3 && capped.countBytes == 0);

    static_assert(!LayoutOf<TPadded>().endsWithVariable && LayoutOf<TPadded>().bytes == 3);
    SUCCEED();
}

TEST(FieldList, PutFieldsWritesAFixedLayoutInPlace) {
    static_assert(FixedLength<TFixed>() == 29);
    const TFixed m{0x7F, TKind::Second, -2, 0x0102030405060708, {0x1234, 0xABCD}, {9, 80}, true};
    // One guard byte on each side: nothing is written outside the layout's 29 bytes.
    std::array<uint8_t, 31> out;
    out.fill(0xEE);
    // The static 29-byte subspan skips the first guard byte and matches FixedLength exactly.
    PutFields(std::span(out).subspan<1, 29>(), m);
    // clang-format off
    EXPECT_EQ(ToHex(out),
              "ee "
              "7f 02 03 fe ff ff ff 00 00 00 "   // small, kind, signedValue, pad
              "08 07 06 05 04 03 02 01 "         // wide
              "34 12 cd ab "                     // pair
              "09 00 00 00 50 00 "               // head
              "01 "                              // on
              "ee");
    // clang-format on
    // The same bytes as the vector writer gives, and they read back.
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 1, out.end() - 1), Build(m));
    // Read takes hex, so the written span is turned back into hex text first.
    const auto back = Read<TFixed>(ToHex(std::span(out).subspan(1, 29)));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->wide, m.wide);
    EXPECT_EQ(back->kind, TKind::Second);
    EXPECT_EQ(back->head, m.head);
}
