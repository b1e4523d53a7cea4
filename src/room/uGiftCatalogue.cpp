/*
 * Reads the gift and seal catalogues from XML with libxml2 and maps their numbers to captions and
 * picture paths. LoadCatalogue reads a file's bytes and ReadCatalogue parses them through
 * ParseDocument, which picks the encoding with ForcedEncoding. ReadCatalogue then reads each child
 * element of the root with a TItemReader through ReadGift or ReadSeal, stopping at the first bad
 * item. The table is cleared before parsing, so after a failed item it holds the items read before
 * that one. TItemTable keeps items in insertion order and keeps an id-to-position map beside them.
 */
#include "room/uGiftCatalogue.h"

#include "common/uProgramFolder.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <array>
#include <charconv>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <system_error>

namespace {

// Far above any real catalogue; the XML reader takes an int length.
constexpr std::uintmax_t kMaxCatalogueBytes = 64u << 20;

constexpr std::array<std::string_view, kGiftGroupCount> kGiftGroupCaptions = {
    "爱情", "友情", "趣味", "货币", "豪华", "幸运",
};
constexpr std::array<std::string_view, kSealClassCount> kSealClassCaptions = {
    "鉴定类", "称赞类", "整蛊类", "贵族类", "专家鉴定类",
};

// from_chars rejects a leading '+', so it is stripped first, but only when a sign does not follow
// it. So "+42" gives 42, while "+-3", "+", "12a", an empty string and any out-of-range value give
// nullopt.
std::optional<int32_t> ToInt(std::string_view s) {
    if (s.size() > 1 && s[0] == '+' && s[1] != '-') {
        s.remove_prefix(1);
    }
    int32_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) {
        return std::nullopt;
    }
    return v;
}

// Only ASCII letters are folded; other bytes must match exactly.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// "true"/"false" in any letter case, or an integer (non-zero is true).
std::optional<bool> ToBool(std::string_view s) {
    if (EqualsNoCase(s, "true")) {
        return true;
    }
    if (EqualsNoCase(s, "false")) {
        return false;
    }
    // Any nonzero integer is true, for example "2"; a word such as "yes" gives nullopt.
    if (const auto v = ToInt(s)) {
        return *v != 0;
    }
    return std::nullopt;
}

// Checks only that each lead byte lies in C2–F4 or below 80 and is followed by the right number of
// bytes of the form 10xxxxxx.
bool IsUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t more = 0;
        if (c < 0x80) {
            more = 0;
        } else if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
        } else {
            return false;
        }
        // The guard is written as a subtraction, which cannot underflow because i < size. A lead
        // byte E4 with one byte after it gives more=2 > 1, so the result is false.
        if (more > s.size() - i - 1) {
            return false;
        }
        for (size_t k = 1; k <= more; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += more + 1;
    }
    return true;
}

// The encoding label of the XML declaration at the start of the document; empty without one.
std::string DeclaredEncoding(std::string_view doc) {
    // The declaration is looked for only at offset 0.
    if (doc.substr(0, 5) != "<?xml") {
        return {};
    }
    // Without "?>", find gives npos and the whole document is searched.
    const std::string_view decl = doc.substr(0, doc.find("?>"));
    const size_t at = decl.find("encoding");
    if (at == std::string_view::npos) {
        return {};
    }
    // Either quote character is accepted; for encoding='gb2312' the result is "gb2312".
    size_t i = decl.find_first_of("\"'", at);
    if (i == std::string_view::npos) {
        return {};
    }
    const char quote = decl[i];
    const size_t end = decl.find(quote, i + 1);
    if (end == std::string_view::npos) {
        return {};
    }
    return std::string(decl.substr(i + 1, end - i - 1));
}

// The encoding the reader is told to use, or nullptr for the document's own. The catalogues are
// GBK files: a document labelled with a GB2312 name is read as GBK (its superset, as the
// platform does), and one without a label or byte-order mark that is not UTF-8 is read as GBK.
const char* ForcedEncoding(std::string_view doc) {
    // UTF-8, UTF-16LE and UTF-16BE byte-order marks leave the detection to libxml2.
    const bool bom = doc.starts_with("\xEF\xBB\xBF") || doc.starts_with("\xFF\xFE") ||
                     doc.starts_with("\xFE\xFF");
    if (bom) {
        return nullptr;
    }
    const std::string label = DeclaredEncoding(doc);
    if (label.empty()) {
        // Pure ASCII passes IsUtf8 and is left alone; unlabelled GBK bytes fail it and are read as
        // GBK.
        return IsUtf8(doc) ? nullptr : "GBK";
    }
    for (std::string_view gbk : {"gb2312", "gbk", "cp936", "ms936", "windows-936", "x-gbk",
                                 "gb_2312-80", "csgb2312", "euc-cn"}) {
        if (EqualsNoCase(label, gbk)) {
            return "GBK";
        }
    }
    // Any other label, such as "UTF-8", is left to the reader.
    return nullptr;
}

struct TDocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using TDoc = std::unique_ptr<xmlDoc, TDocFree>;

TDoc ParseDocument(std::string_view bytes) {
    // This limit also keeps the cast to int below from overflowing.
    if (bytes.size() > kMaxCatalogueBytes) {
        return nullptr;
    }
    const char* encoding = ForcedEncoding(bytes);
    // No network, no external entities (not substituted, no DTD loaded), no output on stderr.
    int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    if (encoding) {
        // The document's own label is ignored so that the forced GBK takes effect even over a
        // "gb2312" declaration.
        options |= XML_PARSE_IGNORE_ENC;
    }
    return TDoc(
        xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, encoding, options));
}

// A plain attribute's value (UTF-8); nullopt when the item lacks it.
std::optional<std::string> Attribute(xmlNode* node, const char* name) {
    // libxml2 returns a copy that the caller must free; it is copied into a string and freed here.
    xmlChar* v = xmlGetNoNsProp(node, reinterpret_cast<const xmlChar*>(name));
    if (!v) {
        return std::nullopt;
    }
    std::string out(reinterpret_cast<const char*>(v));
    xmlFree(v);
    return out;
}

// "attribute <name><what>", appended piece by piece.
std::string AttributeError(const char* name, const char* what) {
    std::string error = "attribute ";
    error += name;
    error += what;
    return error;
}

// Reads the attributes of one item; the error names the first that is missing or bad.
class TItemReader {
public:
    explicit TItemReader(xmlNode* node)
        : m_node(node) {}

    int32_t Int(const char* name) {
        const auto text = Text(name);
        if (!text) {
            return 0;
        }
        const auto v = ToInt(*text);
        if (!v) {
            Fail(AttributeError(name, " is not an integer"));
            return 0;
        }
        return *v;
    }
    // The fallback applies only to a value that is present but not an integer; for example,
    // ExchangePercent="abc" gives 100. A missing attribute still records an error through Text and
    // returns 0.
    int32_t IntOr(const char* name, int32_t fallback) {
        const auto text = Text(name);
        if (!text) {
            return 0;
        }
        return ToInt(*text).value_or(fallback);
    }
    bool Bool(const char* name) {
        const auto text = Text(name);
        if (!text) {
            return false;
        }
        const auto v = ToBool(*text);
        if (!v) {
            Fail(AttributeError(name, " is not a boolean"));
            return false;
        }
        return *v;
    }
    // Once an error is recorded, every later read returns nothing without looking, so the error
    // stays the first one and later fields get defaults.
    std::optional<std::string> Text(const char* name) {
        if (!m_error.empty()) {
            return std::nullopt;
        }
        auto v = Attribute(m_node, name);
        if (!v) {
            Fail(AttributeError(name, " is missing"));
        }
        return v;
    }
    const std::string& Error() const { return m_error; }

private:
    void Fail(std::string error) {
        if (m_error.empty()) {
            m_error = std::move(error);
        }
    }

    xmlNode* m_node;
    std::string m_error;
};

TGift ReadGift(TItemReader& r) {
    TGift g;
    g.giftId = r.Int("GiftID");
    g.price = r.Int("GiftPrice");
    g.name = r.Text("GiftName").value_or(std::string());
    g.group = r.Int("GroupID");
    g.noPoints = r.Bool("Notick");
    g.exchangePercent = r.IntOr("ExchangePercent", 100);
    return g;
}

TSeal ReadSeal(TItemReader& r) {
    TSeal s;
    s.sealId = r.Int("SealID");
    s.price = r.Int("SealPrice");
    s.name = r.Text("SealName").value_or(std::string());
    s.sealClass = r.Int("GroupID");
    s.validityMinutes = r.IntOr("ShowTime", 15);
    return s;
}

int32_t IdOf(const TGift& g) {
    return g.giftId;
}
int32_t IdOf(const TSeal& s) {
    return s.sealId;
}

template <class T, class ReadFn>
TCatalogueResult ReadCatalogue(TItemTable<T>& table, std::string_view bytes, ReadFn read) {
    table.Clear();
    TCatalogueResult result;
    const TDoc doc = ParseDocument(bytes);
    // A failed parse and a document without a root element are reported alike.
    xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (!root) {
        result.status = TCatalogueStatus::BadDocument;
        result.error = "not a readable XML document";
        return result;
    }
    // Every child element of the document element is one item; text between them and comments
    // are not items.
    size_t number = 0;
    for (xmlNode* node = root->children; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE) {
            continue;
        }
        // Only elements are counted, starting at 1, so "item 3" is the third element.
        ++number;
        TItemReader r(node);
        T item = read(r);
        if (!r.Error().empty()) {
            result.status = TCatalogueStatus::BadEntry;
            result.error = "item " + std::to_string(number) + ": " + r.Error();
            return result;
        }
        // A repeated id replaces the earlier item in its place, yet result.items still counts
        // both, so the count can exceed the table size.
        table.Add(IdOf(item), std::move(item));
        ++result.items;
    }
    return result;
}

template <class T, class ReadFn>
TCatalogueResult LoadCatalogue(TItemTable<T>& table, const std::filesystem::path& file,
                               ReadFn read) {
    std::error_code ec;
    // A missing file returns before ReadCatalogue, so the table keeps its previous contents.
    if (!std::filesystem::exists(file, ec)) {
        TCatalogueResult result;
        result.status = TCatalogueStatus::Missing;
        return result;
    }
    std::string bytes;
    std::ifstream in(file, std::ios::binary);
    const auto size = std::filesystem::file_size(file, ec);
    // An oversized file, or one whose size cannot be read, leaves the bytes empty, and that empty
    // buffer is what ReadCatalogue parses.
    if (in && !ec && size <= kMaxCatalogueBytes) {
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // A stream error before the end discards the partial bytes.
    if (!in.good() && !in.eof()) {
        bytes.clear();
    }
    TCatalogueResult result = ReadCatalogue(table, bytes, read);
    if (!result.error.empty()) {
        // The file name is prefixed, as in "GiftList.xml: item 2: attribute GiftPrice is not an
        // integer".
        result.error = file.filename().string() + ": " + result.error;
    }
    return result;
}

std::filesystem::path Existing(const std::filesystem::path& path) {
    std::error_code ec;
    // A path that is not a regular file, or that cannot be checked, gives an empty path.
    return std::filesystem::is_regular_file(path, ec) ? path : std::filesystem::path();
}

} // namespace

template <class T> void TItemTable<T>::Add(int32_t id, T item) {
    // The position is recorded only for a new id. A known id keeps its position and its item is
    // overwritten.
    const auto [it, added] = m_index.try_emplace(id, m_items.size());
    if (added) {
        m_items.push_back(std::move(item));
    } else {
        m_items[it->second] = std::move(item);
    }
}

template <class T> const T* TItemTable<T>::Find(int32_t id) const {
    const auto it = m_index.find(id);
    // The pointer points into the vector and becomes invalid after any Add or Clear.
    return it == m_index.end() ? nullptr : &m_items[it->second];
}

template <class T> void TItemTable<T>::Clear() {
    m_items.clear();
    m_index.clear();
}

// The member templates are defined only in this file, so the two item types are instantiated here.
template class TItemTable<TGift>;
template class TItemTable<TSeal>;

TCatalogueResult ReadGiftList(TGiftTable& table, std::string_view document) {
    return ReadCatalogue(table, document, ReadGift);
}

TCatalogueResult ReadSealList(TSealTable& table, std::string_view document) {
    return ReadCatalogue(table, document, ReadSeal);
}

TCatalogueResult LoadGiftList(TGiftTable& table, const std::filesystem::path& file) {
    return LoadCatalogue(table, file, ReadGift);
}

TCatalogueResult LoadSealList(TSealTable& table, const std::filesystem::path& file) {
    return LoadCatalogue(table, file, ReadSeal);
}

TCatalogueResult LoadGiftList(TGiftTable& table) {
    return LoadGiftList(table, ProgramPath("Setting\\GiftList.xml"));
}

TCatalogueResult LoadSealList(TSealTable& table) {
    return LoadSealList(table, ProgramPath("Setting\\SealList.xml"));
}

std::string_view GiftGroupCaption(int group) {
    // Groups are numbered from 1; for example, group 1 is "爱情". Zero and out-of-range values give
    // an empty view.
    if (group < 1 || group > kGiftGroupCount) {
        return {};
    }
    return kGiftGroupCaptions[static_cast<size_t>(group - 1)];
}

std::string_view SealClassCaption(int sealClass) {
    if (sealClass < 1 || sealClass > kSealClassCount) {
        return {};
    }
    return kSealClassCaptions[static_cast<size_t>(sealClass - 1)];
}

// A class outside 1..kSealClassCount opens page 1.
int SealPage(int sealClass) {
    return (sealClass >= 1 && sealClass <= kSealClassCount) ? sealClass : 1;
}

std::string GiftPageHint(const TGift& gift) {
    return "礼物:【" + gift.name + "】 价格：" + std::to_string(gift.price);
}

std::filesystem::path GiftPagePicture(int32_t giftId) {
    // The fallback is 101.bmp; if neither file exists, the result is an empty path.
    auto own = Existing(ProgramPath("GiftImage\\" + std::to_string(giftId) + ".bmp"));
    if (!own.empty()) {
        return own;
    }
    return Existing(ProgramPath("GiftImage\\101.bmp"));
}

std::filesystem::path GiftBatchPicture(int32_t giftId) {
    // There is no fallback here, so a missing picture gives an empty path.
    return Existing(ProgramPath("GiftImage\\" + std::to_string(giftId) + ".bmp"));
}

std::filesystem::path GiftChatPicture(int32_t giftId) {
    // The path is returned without checking that the file exists.
    return ProgramPath("GiftImage\\" + std::to_string(giftId) + ".gif");
}

std::filesystem::path SealFormPicture(int32_t sealId) {
    auto own = Existing(ProgramPath("seal\\" + std::to_string(sealId) + ".bmp"));
    // Unlike the gift page, the fallback path is returned without an existence check.
    return own.empty() ? ProgramPath("seal\\101.bmp") : own;
}

std::filesystem::path SealListPicture(int32_t sealId) {
    auto own = Existing(ProgramPath("seal\\" + std::to_string(sealId) + ".bmp"));
    // The fallback here is the .png of 101, not the .bmp.
    return own.empty() ? ProgramPath("seal\\101.png") : own;
}

std::filesystem::path SealChatPicture(int32_t sealId) {
    // The path is returned unchecked, with "_2" appended to the id.
    return ProgramPath("seal\\" + std::to_string(sealId) + "_2.png");
}
