#pragma once

#include "common/uByteStream.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// One field list per message, in wire order, serves the builder, the parser and the length
// table. A message is a plain struct and one function over a visitor, declared once in the
// program, in the struct's namespace (it is found by argument-dependent lookup):
//
//   struct TGreeting {
//       uint32_t ticket = 0;
//       uint8_t kind = 0;
//       std::string text;
//   };
//   template <class V> constexpr void Fields(V& v, TGreeting& m) {
//       v(m.ticket);
//       v(m.kind);
//       v.Pad(4);
//       v.Text32(m.text);
//   }
//
// BuildMessage(GREETING_ID, m) then gives the id and the fields, ParseMessage<TGreeting>(in)
// reads them back once the family has checked the id and its length rule, and
// MessageLength<T>() or MessageMinLength<T>() fill the family's length table.
//
// TFieldWriter writes the fields through a TByteWriter, TFieldReader reads them through a
// TByteReader (a short input fails once, checked at the end) and TFieldLength measures them at
// compile time (LayoutOf, FixedLength), which is why the function is constexpr. TFieldPutter
// writes a layout of integers, padding and arrays into a buffer of its fixed length without
// allocating (PutFields), for heads on a hot path.
//
// Field kinds, the same on every visitor:
//   v(x)                       an integer or enum (1, 2, 4 or 8 bytes, by its type), a double (its
//                              8 IEEE bytes), a std::array of fields (each in turn) or a record
//                              with a Fields of its own (a nested head)
//   v.Pad(n)                   n bytes: zero when written, skipped when read
//   v.Gbk(s, places)           a length byte, then `places` bytes of GBK text; `s` is UTF-8. Cut
//                              without splitting a character; the length byte clamped when read
//   v.GbkRaw(s, places)        the same, `s` holding the GBK bytes themselves
//   v.Flags({{b, mask}, ...})  one byte of bools, each under its mask
//   v.List8/16/32(items, cap)  a count of 8, 16 or 32 bits, then the items (a std::vector of
//                              fields of a fixed length)
//   c = v.Count8/16/32(items, cap); ...; v.Items(items, c)
//                              the same, with other fields between the count and the items
//   v.Text16/32(s, maxBytes)   a count of 16 or 32 bits, then GBK text; `s` is UTF-8, cut to
//                              maxBytes without splitting a character
//   v.Bytes16/32(b, maxBytes)  a count, then bytes (std::string or std::vector<uint8_t>)
//   v.Rest(b, minBytes, maxBytes)  every byte to the end of the message
//   v.End()                    the message ends here: bytes left over fail the parse
//
// Caps hold both ways: more items or bytes than the cap (or than the count can express) make the
// build give nothing and the parse fail, so whatever parses builds again. Only texts are cut. A
// count is checked against its cap and against the bytes left before anything is allocated.

// A count read or written before its items (the value is unused by TFieldLength).
struct TFieldCount {
    size_t value = 0;
};

// One bool of a Flags byte.
struct TFieldFlag {
    bool& on;
    uint8_t mask;
};

// What TFieldLength finds in a field list.
struct TFieldLayout {
    size_t bytes = 0;    // the fixed fields: the whole length, or the least a variable one has
    bool isFixed = true; // no counted part and no rest
    size_t variableParts = 0;
    // The last variable part: where its count sits (in fixed bytes before it, so its offset when
    // nothing variable comes first), how wide the count is (0 for a rest) and the bytes of one
    // of its items.
    size_t countAt = 0;
    size_t countBytes = 0;
    size_t unit = 0;
    bool endsWithVariable = false; // nothing follows the last variable part
};

template <class T> constexpr TFieldLayout LayoutOf();
template <class T> constexpr size_t FixedLength();

namespace field_list_detail {

template <class T> struct TIsStdArray : std::false_type {};
template <class E, size_t N> struct TIsStdArray<std::array<E, N>> : std::true_type {};

// The object the length visitor names fields of; never read or written.
template <class T> inline T probe{};

} // namespace field_list_detail

// Dispatches v(x) to the visitor's kinds and spells out the count widths.
template <class TVisitor> class TFieldKinds {
public:
    template <class T> constexpr void operator()(T& x) {
        if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
            static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
            Self().Int(x);
        } else if constexpr (std::is_same_v<T, double>) {
            Self().Real(x);
        } else if constexpr (field_list_detail::TIsStdArray<T>::value) {
            Self().Array(x);
        } else {
            Fields(Self(), x);
        }
    }

    template <class B> constexpr TFieldCount Count8(B& items, size_t cap = 0xFF) {
        return Self().template Count<uint8_t>(items, cap);
    }
    template <class B> constexpr TFieldCount Count16(B& items, size_t cap = 0xFFFF) {
        return Self().template Count<uint16_t>(items, cap);
    }
    template <class B> constexpr TFieldCount Count32(B& items, size_t cap = 0xFFFFFFFF) {
        return Self().template Count<uint32_t>(items, cap);
    }
    template <class E> constexpr void List8(std::vector<E>& items, size_t cap = 0xFF) {
        Self().Items(items, Count8(items, cap));
    }
    template <class E> constexpr void List16(std::vector<E>& items, size_t cap = 0xFFFF) {
        Self().Items(items, Count16(items, cap));
    }
    template <class E> constexpr void List32(std::vector<E>& items, size_t cap = 0xFFFFFFFF) {
        Self().Items(items, Count32(items, cap));
    }
    constexpr void Text16(std::string& s, size_t maxBytes = 0xFFFF) {
        Self().template Text<uint16_t>(s, maxBytes);
    }
    constexpr void Text32(std::string& s, size_t maxBytes = 0xFFFFFFFF) {
        Self().template Text<uint32_t>(s, maxBytes);
    }
    template <class B> constexpr void Bytes16(B& b, size_t maxBytes = 0xFFFF) {
        Self().template Bytes<uint16_t>(b, maxBytes);
    }
    template <class B> constexpr void Bytes32(B& b, size_t maxBytes = 0xFFFFFFFF) {
        Self().template Bytes<uint32_t>(b, maxBytes);
    }

private:
    constexpr TVisitor& Self() { return static_cast<TVisitor&>(*this); }
};

// Writes the fields. It takes the message by non-const reference, as every visitor does, but
// only reads it.
class TFieldWriter : public TFieldKinds<TFieldWriter> {
public:
    explicit TFieldWriter(TByteWriter& w)
        : m_w(w) {}

    // False once a field refused its content (above a cap); the bytes are then not to be sent.
    bool Ok() const { return m_ok; }

    template <class I> void Int(const I& x) {
        if constexpr (std::is_same_v<I, bool>) {
            m_w.U8(x ? 1 : 0);
        } else {
            WriteInt(static_cast<uint64_t>(x), sizeof(I));
        }
    }
    void Real(const double& x);
    template <class E, size_t N> void Array(const std::array<E, N>& a) {
        if constexpr (std::is_same_v<E, uint8_t>) {
            m_w.Bytes(std::span<const uint8_t>(a));
        } else {
            for (const E& e : a) {
                (*this)(const_cast<E&>(e));
            }
        }
    }
    void Pad(size_t n) { m_w.Zeros(n); }
    void Gbk(const std::string& s, size_t places) { m_w.GbkField(s, places); }
    void GbkRaw(const std::string& s, size_t places) { m_w.RawField(s, places); }
    void Flags(std::initializer_list<TFieldFlag> flags);
    template <class C, class B> TFieldCount Count(const B& items, size_t cap) {
        return WriteCount(items.size(), cap, sizeof(C));
    }
    template <class E> void Items(const std::vector<E>& items, TFieldCount) {
        for (const E& e : items) {
            (*this)(const_cast<E&>(e));
        }
    }
    template <class C> void Text(const std::string& s, size_t maxBytes) {
        WriteText(s, std::min<size_t>(maxBytes, std::numeric_limits<C>::max()), sizeof(C));
    }
    template <class C, class B> void Bytes(const B& b, size_t maxBytes) {
        WriteCount(b.size(), maxBytes, sizeof(C));
        m_w.Bytes(AsBytes(b));
    }
    template <class B> void Rest(const B& b, size_t minBytes = 0, size_t maxBytes = SIZE_MAX) {
        if (b.size() < minBytes || b.size() > maxBytes) {
            m_ok = false;
        }
        m_w.Bytes(AsBytes(b));
    }
    void End() {}

private:
    template <class B> static std::span<const uint8_t> AsBytes(const B& b) {
        return {reinterpret_cast<const uint8_t*>(b.data()), b.size()};
    }
    void WriteInt(uint64_t v, size_t width);
    TFieldCount WriteCount(size_t count, size_t cap, size_t width);
    void WriteText(const std::string& utf8, size_t maxBytes, size_t width);

    TByteWriter& m_w;
    bool m_ok = true;
};

// Reads the fields; a field that is not all there, or that breaks its cap, marks the reader bad.
class TFieldReader : public TFieldKinds<TFieldReader> {
public:
    explicit TFieldReader(TByteReader& r)
        : m_r(r) {}

    template <class I> void Int(I& x) {
        if constexpr (std::is_same_v<I, bool>) {
            x = m_r.U8() != 0;
        } else {
            x = static_cast<I>(ReadInt(sizeof(I)));
        }
    }
    void Real(double& x);
    template <class E, size_t N> void Array(std::array<E, N>& a) {
        if constexpr (std::is_same_v<E, uint8_t>) {
            const auto b = m_r.Bytes(N);
            if (b.size() == N) {
                std::copy(b.begin(), b.end(), a.begin());
            }
        } else {
            for (E& e : a) {
                (*this)(e);
            }
        }
    }
    void Pad(size_t n) { m_r.Skip(n); }
    void Gbk(std::string& s, size_t places) { s = m_r.GbkField(places); }
    void GbkRaw(std::string& s, size_t places) { s = m_r.RawField(places); }
    void Flags(std::initializer_list<TFieldFlag> flags);
    template <class C, class B> TFieldCount Count(B&, size_t cap) {
        return ReadCount(cap, sizeof(C));
    }
    template <class E> void Items(std::vector<E>& items, TFieldCount count) {
        constexpr size_t unit = FixedLength<E>();
        static_assert(unit > 0);
        if (!m_r.Ok() || count.value > m_r.Remaining() / unit) {
            m_r.Fail();
            return;
        }
        items.resize(count.value);
        for (E& e : items) {
            (*this)(e);
        }
    }
    template <class C> void Text(std::string& s, size_t maxBytes) {
        s = ReadText(maxBytes, sizeof(C));
    }
    template <class C, class B> void Bytes(B& b, size_t maxBytes) {
        const auto got = m_r.Bytes(ReadCount(maxBytes, sizeof(C)).value);
        b.assign(got.begin(), got.end());
    }
    template <class B> void Rest(B& b, size_t minBytes = 0, size_t maxBytes = SIZE_MAX) {
        const auto got = m_r.Rest();
        if (got.size() < minBytes || got.size() > maxBytes) {
            m_r.Fail();
            return;
        }
        b.assign(got.begin(), got.end());
    }
    void End();

private:
    uint64_t ReadInt(size_t width);
    TFieldCount ReadCount(size_t cap, size_t width);
    std::string ReadText(size_t maxBytes, size_t width);

    TByteReader& m_r;
};

// Writes the fields of a fixed layout into a buffer the caller has sized (see PutFields). Only
// integers, padding and arrays of them: any other kind has no member here and does not compile.
class TFieldPutter : public TFieldKinds<TFieldPutter> {
public:
    explicit TFieldPutter(uint8_t* out)
        : m_p(out) {}

    template <class I> void Int(const I& x) {
        const auto v = static_cast<uint64_t>(x);
        for (size_t i = 0; i < sizeof(I); ++i) {
            *m_p++ = static_cast<uint8_t>(v >> (8 * i));
        }
    }
    template <class E, size_t N> void Array(const std::array<E, N>& a) {
        for (const E& e : a) {
            (*this)(const_cast<E&>(e));
        }
    }
    void Pad(size_t n) {
        std::fill_n(m_p, n, uint8_t{0});
        m_p += n;
    }

private:
    uint8_t* m_p;
};

// Measures the fields at compile time.
class TFieldLength : public TFieldKinds<TFieldLength> {
public:
    constexpr TFieldLayout Layout() const { return m_layout; }

    template <class I> constexpr void Int(I&) { Fixed(sizeof(I)); }
    constexpr void Real(double&) { Fixed(8); }
    template <class E, size_t N> constexpr void Array(std::array<E, N>&) {
        Fixed(N * FixedLength<E>());
    }
    constexpr void Pad(size_t n) { Fixed(n); }
    constexpr void Gbk(std::string&, size_t places) { Fixed(1 + places); }
    constexpr void GbkRaw(std::string&, size_t places) { Fixed(1 + places); }
    constexpr void Flags(std::initializer_list<TFieldFlag>) { Fixed(1); }
    template <class C, class B> constexpr TFieldCount Count(B&, size_t) {
        m_countAt = m_layout.bytes;
        m_countBytes = sizeof(C);
        Fixed(sizeof(C));
        return {};
    }
    template <class E> constexpr void Items(std::vector<E>&, TFieldCount) {
        Variable(FixedLength<E>(), m_countBytes);
    }
    template <class C> constexpr void Text(std::string& s, size_t) {
        Count<C>(s, 0);
        Variable(1, sizeof(C));
    }
    template <class C, class B> constexpr void Bytes(B& b, size_t) {
        Count<C>(b, 0);
        Variable(1, sizeof(C));
    }
    template <class B> constexpr void Rest(B&, size_t minBytes = 0, size_t = SIZE_MAX) {
        m_countAt = m_layout.bytes;
        Fixed(minBytes);
        Variable(1, 0);
    }
    constexpr void End() {}

private:
    constexpr void Fixed(size_t n) {
        m_layout.bytes += n;
        if (n > 0) {
            m_layout.endsWithVariable = false;
        }
    }
    constexpr void Variable(size_t unit, size_t countBytes) {
        m_layout.isFixed = false;
        ++m_layout.variableParts;
        m_layout.countAt = m_countAt;
        m_layout.countBytes = countBytes;
        m_layout.unit = unit;
        m_layout.endsWithVariable = true;
    }

    TFieldLayout m_layout;
    size_t m_countAt = 0;
    size_t m_countBytes = 0;
};

template <class T> constexpr TFieldLayout LayoutOf() {
    TFieldLength v;
    v(field_list_detail::probe<T>);
    return v.Layout();
}

// The length of a layout that has no counted part and no rest.
template <class T> constexpr size_t FixedLength() {
    constexpr TFieldLayout layout = LayoutOf<T>();
    static_assert(layout.isFixed, "the layout has a variable part");
    return layout.bytes;
}

// Writes the fields of `m`; false when one refused its content.
template <class T> [[nodiscard]] bool WriteFields(TByteWriter& w, const T& m) {
    TFieldWriter v(w);
    v(const_cast<T&>(m));
    return v.Ok();
}

// Writes the fields of `m`, a layout of fixed length, into exactly that many bytes.
template <class T> void PutFields(std::span<uint8_t, FixedLength<T>()> out, const T& m) {
    TFieldPutter v(out.data());
    v(const_cast<T&>(m));
}

// Reads the fields of a T; `r` is bad afterwards when they were not all there.
template <class T> [[nodiscard]] T ReadFields(TByteReader& r) {
    T m{};
    TFieldReader v(r);
    v(m);
    return m;
}

// The 32-bit id in front of the messages of BuildMessage and ParseMessage.
constexpr size_t kMessageIdLen = 4;

// For a length table: the length of a message with a fixed layout, id included.
template <class T> constexpr uint16_t MessageLength() {
    constexpr size_t len = kMessageIdLen + FixedLength<T>();
    static_assert(len <= 0xFFFF);
    return static_cast<uint16_t>(len);
}

// For a length table: the least length of a message, id included (its fixed fields).
template <class T> constexpr uint16_t MessageMinLength() {
    constexpr size_t len = kMessageIdLen + LayoutOf<T>().bytes;
    static_assert(len <= 0xFFFF);
    return static_cast<uint16_t>(len);
}

// A message of the families that start with a 32-bit id: the id, then the fields of `m`; empty
// when a field refused its content.
template <class T> [[nodiscard]] std::vector<uint8_t> BuildMessage(uint32_t id, const T& m) {
    TByteWriter w;
    w.U32(id);
    if (!WriteFields(w, m)) {
        return {};
    }
    return w.Take();
}

// The fields after the 32-bit id of `in` (the caller has checked the id and the length rule);
// nothing when they are not all there or one breaks its cap.
template <class T> [[nodiscard]] std::optional<T> ParseMessage(std::span<const uint8_t> in) {
    TByteReader r(in);
    r.Skip(kMessageIdLen);
    T m = ReadFields<T>(r);
    if (!r.Ok()) {
        return std::nullopt;
    }
    return m;
}
