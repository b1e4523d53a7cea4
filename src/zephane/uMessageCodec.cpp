/*
 * Turns rich editor content into message text and finds emoticon markers in it. Each picture is
 * hashed with RIPEMD-256 over a hexadecimal text form of its pixels. EncodeText matches the hash
 * against the known emoticons, or, when user pictures are allowed, writes a numbered user marker
 * and records the picture. EncodeFromRichEdit builds room lines instead: it keeps only the
 * emoticon numbers of pictures and passes the text through CollectEmotions. CollectEmotions
 * rewrites every forbidden system or VIP marker as [-1].
 */
#include "zephane/uMessageCodec.h"

#include "common/uSessionID.h"
#include "platform/uRichTextEdit.h"

#include <QTextDocument>

#include <cryptopp/ripemd.h>

#include <algorithm>

namespace {

constexpr char kHexLower[] = "0123456789abcdef";
constexpr char kHexUpper[] = "0123456789ABCDEF";
constexpr int kPictureLineBytes = 64; // 128 hexadecimal digits a line

// Blanks and control characters off both ends.
QString TrimControls(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    // Every code unit up to and including the space counts as blank, so tabs, line breaks and NUL
    // are trimmed too.
    while (start < end && text[start].unicode() <= 0x20) {
        ++start;
    }
    while (end > start && text[end - 1].unicode() <= 0x20) {
        --end;
    }
    return text.mid(start, end - start);
}

// A whole decimal integer with an optional sign, within 32 bits.
bool ParseMarkerNumber(QStringView text, int32_t& out) {
    if (text.isEmpty()) {
        return false;
    }
    qsizetype i = 0;
    const bool negative = text[0] == u'-';
    if (text[0] == u'-' || text[0] == u'+') {
        i = 1;
    }
    if (i == text.size()) {
        return false;
    }
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') {
            return false;
        }
        value = value * 10 + (c - u'0');
        // Stops as soon as the magnitude passes 2^31, so the int64 cannot overflow however many
        // digits follow; 2^31 itself is allowed here for the negative case.
        if (value > int64_t{1} << 31) {
            return false;
        }
    }
    value = negative ? -value : value;
    // -2147483648 passes this check, while 2147483648 reaches this point and is refused.
    if (value < INT32_MIN || value > INT32_MAX) {
        return false;
    }
    out = static_cast<int32_t>(value);
    return true;
}

bool InRange(int32_t n, int32_t first, int32_t last) {
    return n >= first && n <= last;
}

QString DigestHex(CryptoPP::RIPEMD256& hash) {
    CryptoPP::byte digest[CryptoPP::RIPEMD256::DIGESTSIZE];
    hash.Final(digest);
    QString out;
    // 32 digest bytes become 64 uppercase hexadecimal digits.
    out.reserve(2 * sizeof digest);
    for (const CryptoPP::byte b : digest) {
        out += QChar(kHexUpper[b >> 4]);
        out += QChar(kHexUpper[b & 0x0F]);
    }
    return out;
}

QString CrLf(QString text) {
    text.replace(QChar(u'\r'), QStringLiteral("\r\n"));
    return text;
}

} // namespace

QString TMessageCodec::HashText(QByteArrayView text) {
    CryptoPP::RIPEMD256 hash;
    hash.Update(reinterpret_cast<const CryptoPP::byte*>(text.data()),
                static_cast<size_t>(text.size()));
    return DigestHex(hash);
}

QString TMessageCodec::PictureToHash(const QImage& picture) {
    if (picture.isNull()) {
        return {};
    }
    // The hashed text is width and height as four bytes each, least significant first, then each
    // pixel as blue, green, red, alpha, all in lowercase hex. It is cut into lines of 64 bytes,
    // each ending in CRLF, plus a shorter last line. A 1x1 image gives 12 bytes: one line of 24
    // digits and CRLF.
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    CryptoPP::RIPEMD256 hash;
    std::string line;
    int lineBytes = 0;
    const auto put = [&](uint8_t b) {
        line += kHexLower[b >> 4];
        line += kHexLower[b & 0x0F];
        if (++lineBytes == kPictureLineBytes) {
            line += "\r\n";
            hash.Update(reinterpret_cast<const CryptoPP::byte*>(line.data()), line.size());
            line.clear();
            lineBytes = 0;
        }
    };
    const auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            put(static_cast<uint8_t>(v >> (8 * i)));
        }
    };
    put32(static_cast<uint32_t>(image.width()));
    put32(static_cast<uint32_t>(image.height()));
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb px = row[x];
            put(static_cast<uint8_t>(qBlue(px)));
            put(static_cast<uint8_t>(qGreen(px)));
            put(static_cast<uint8_t>(qRed(px)));
            put(static_cast<uint8_t>(qAlpha(px)));
        }
    }
    if (lineBytes > 0) {
        line += "\r\n";
        hash.Update(reinterpret_cast<const CryptoPP::byte*>(line.data()), line.size());
    }
    return DigestHex(hash);
}

QString TMessageCodec::FindEmotionKey(const QString& hash) const {
    if (hash.isEmpty()) {
        return {};
    }
    for (const TEmotion& e : m_emotions) {
        if (e.FlagStr == hash) {
            const qsizetype blank = e.key.indexOf(u' ');
            // Only the key's first word is written, up to its first blank.
            return blank < 0 ? e.key : e.key.left(blank);
        }
    }
    return {};
}

const TUserEmotion* TMessageCodec::FindUserEmotion(uint32_t id) const {
    for (const TUserEmotion& u : m_userEmotions) {
        if (u.Id == id) {
            return &u;
        }
    }
    return nullptr;
}

const QString& TMessageCodec::EncodeText(const QTextDocument& doc) {
    QString text;
    uint32_t lastId = 0;
    for (const TRichPart& part : ReadRichParts(doc)) {
        if (!part.isPicture) {
            text += CrLf(part.text);
            continue;
        }
        const QString hash = PictureToHash(part.picture.image);
        const QString key = FindEmotionKey(hash);
        if (!key.isEmpty()) {
            text += key;
        } else if (m_allowUserPictures) {
            // Ids within one call are kept strictly increasing: if GetUniqueID returns 5 after 7,
            // the picture gets 8.
            uint32_t id = GetUniqueID();
            if (id <= lastId) {
                id = lastId + 1;
            }
            lastId = id;
            // The whole marker is uppercased, so id 255 is written as [@FF].
            text += QStringLiteral("[@%1]").arg(id, 0, 16).toUpper();
            if (FindUserEmotion(id) == nullptr) {
                m_userEmotions.push_back({id, hash});
            }
        }
    }
    m_text = text;
    return m_text;
}

const QString& TMessageCodec::EncodeEditor(const TRichTextEdit& editor) {
    try {
        // A throw leaves m_text holding the previous encoding.
        return EncodeText(*editor.document());
    } catch (...) {
        return m_text; // the caller sends what Text holds
    }
}

QString TMessageCodec::EncodeFromRichEdit(const TRichTextEdit& editor, bool denySystem,
                                          bool allowVip) const {
    const std::vector<TRichPart> parts = ReadRichParts(*editor.document());
    const bool hasObjects =
        std::any_of(parts.begin(), parts.end(), [](const TRichPart& p) { return p.isPicture; });
    QString text;
    if (!hasObjects) {
        for (const TRichPart& part : parts) {
            text += part.text;
        }
        // Here CRLF conversion happens before trimming and every CR is removed afterwards, so a
        // text without pictures goes out with bare line feeds.
        QString result = CollectEmotions(TrimControls(CrLf(text)), denySystem, allowVip);
        result.remove(QChar(u'\r'));
        return result;
    }
    for (const TRichPart& part : parts) {
        if (!part.isPicture) {
            text += part.text;
        } else if (part.picture.emotion >= 0) {
            // A picture with a negative emotion number adds nothing to the text.
            text += QStringLiteral("[%1]").arg(part.picture.emotion);
        }
        // A picture that is not an emoticon cannot travel in a room line: it is left out.
    }
    return CollectEmotions(CrLf(TrimControls(text)), denySystem, allowVip);
}

QString TMessageCodec::CollectEmotions(const QString& text, bool denySystem, bool allowVip) const {
    std::vector<int32_t> blanked;
    qsizetype pos = 0;
    while (pos < text.size()) {
        qsizetype open = text.indexOf(u'[', pos);
        if (open < 0) {
            break;
        }
        const qsizetype close = text.indexOf(u']', open + 1);
        if (close < 0) {
            break;
        }
        // The innermost pair: "[[3]" must not carry a forbidden [3] past the check.
        open = text.lastIndexOf(u'[', close);
        int32_t n = 0;
        // Marker -1 is never blanked. With denySystem set, system ids 1 to 50 and the text [[3],
        // the inner [3] is found and blanked, giving [[-1].
        if (ParseMarkerNumber(QStringView(text).mid(open + 1, close - open - 1), n) && n != -1) {
            const bool blank = (denySystem && InRange(n, m_ranges.SysStartId, m_ranges.SysEndId)) ||
                               (!allowVip && InRange(n, m_ranges.VipStartId, m_ranges.VipEndId));
            if (blank && std::find(blanked.begin(), blanked.end(), n) == blanked.end()) {
                blanked.push_back(n);
            }
        }
        // Scanning resumes after the closing bracket, so a bracket is never used by two markers.
        pos = close + 1;
    }
    QString result = text;
    for (const int32_t n : blanked) {
        // Each blanked number is replaced everywhere at once, so a number that repeats in the text
        // was stored in blanked only once.
        result.replace(QStringLiteral("[%1]").arg(n), QStringLiteral("[-1]"));
    }
    return result;
}
