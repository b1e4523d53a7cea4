#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The gift and seal catalogues: "Setting\GiftList.xml" and "Setting\SealList.xml", XML documents
// whose document element holds one child element per item, with the item's fields as plain
// attributes. The room window reads them when it is created and keeps them in two id-keyed
// tables; the room connection and the gift and seal forms only look items up.

// One gift of the catalogue.
struct TGift {
    int32_t giftId = 0;            // GiftID; names the picture files
    int32_t price = 0;             // GiftPrice: coins for one piece
    std::string name;              // GiftName
    int32_t group = 0;             // GroupID: gift page 1..6; other groups are on no page
    bool noPoints = false;         // Notick: a received gift counts as coins, not points
    int32_t exchangePercent = 100; // ExchangePercent; 100 when not an integer

    friend bool operator==(const TGift&, const TGift&) = default;
};

// One seal of the catalogue.
struct TSeal {
    int32_t sealId = 0;           // SealID; names the picture files
    std::string name;             // SealName
    int32_t price = 0;            // SealPrice
    int32_t sealClass = 0;        // GroupID: seal form page 1..5 (others on page 1)
    uint8_t reservedByte = 0;     // always 0
    int32_t reservedWord = 0;     // always 0
    int32_t validityMinutes = 15; // ShowTime; 15 when not an integer

    friend bool operator==(const TSeal&, const TSeal&) = default;
};

// Items by id in file order. An id added again keeps its first position and takes the values
// of the later record.
template <class T> class TItemTable {
public:
    void Add(int32_t id, T item);
    // nullptr when the table has no such id.
    const T* Find(int32_t id) const;
    const std::vector<T>& Items() const { return m_items; }
    size_t Size() const { return m_items.size(); }
    bool Empty() const { return m_items.empty(); }
    void Clear();

private:
    std::vector<T> m_items;
    std::unordered_map<int32_t, size_t> m_index;
};

// Instantiated for these two in the .cpp.
using TGiftTable = TItemTable<TGift>;
using TSealTable = TItemTable<TSeal>;

enum class TCatalogueStatus {
    Loaded,      // every item read
    Missing,     // no file: the table kept what it held
    BadDocument, // not a readable XML document: the table is empty
    BadEntry,    // an item lacks an attribute or holds a bad number: the items before it stay
};

struct TCatalogueResult {
    TCatalogueStatus status = TCatalogueStatus::Loaded;
    size_t items = 0;  // items read into the table
    std::string error; // what was wrong, for the report; empty when loaded or missing
};

// Loads the catalogue file into the table. A missing file leaves the table as it was; otherwise
// the table is emptied first and filled in file order until the end or the first bad item.
TCatalogueResult LoadGiftList(TGiftTable& table, const std::filesystem::path& file);
TCatalogueResult LoadSealList(TSealTable& table, const std::filesystem::path& file);
// The same for the files of the program folder.
TCatalogueResult LoadGiftList(TGiftTable& table);
TCatalogueResult LoadSealList(TSealTable& table);
// The same over the bytes of a document (the table is emptied first).
TCatalogueResult ReadGiftList(TGiftTable& table, std::string_view document);
TCatalogueResult ReadSealList(TSealTable& table, std::string_view document);

// Gift pages and the batch form's groups, in this order.
constexpr int kGiftGroupCount = 6;
// The caption of gift group 1..6; empty for another group (shown on no page).
std::string_view GiftGroupCaption(int group);

// The seal form's pages.
constexpr int kSealClassCount = 5;
// The caption of seal class 1..5; empty for another class.
std::string_view SealClassCaption(int sealClass);
// The seal form page (1..5) of a seal class; any other class is shown on page 1.
int SealPage(int sealClass);

// The hint of a gift on the gift pages: "礼物:【" name "】 价格：" price with its sign.
std::string GiftPageHint(const TGift& gift);

// Picture files (under the program folder).
// Gift pages, greeting form, quick gift popup: "GiftImage\<id>.bmp", else "GiftImage\101.bmp";
// an empty path when neither exists (the item then has no picture and cannot be chosen).
std::filesystem::path GiftPagePicture(int32_t giftId);
// Batch form: "GiftImage\<id>.bmp" when it exists, else empty (the previous picture stays).
std::filesystem::path GiftBatchPicture(int32_t giftId);
// Inside a chat line: "GiftImage\<id>.gif", whether it exists or not.
std::filesystem::path GiftChatPicture(int32_t giftId);
// Seal form: "seal\<id>.bmp", else "seal\101.bmp".
std::filesystem::path SealFormPicture(int32_t sealId);
// User-list row: "seal\<id>.bmp", else "seal\101.png".
std::filesystem::path SealListPicture(int32_t sealId);
// Inside a chat line: "seal\<id>_2.png", whether it exists or not.
std::filesystem::path SealChatPicture(int32_t sealId);
