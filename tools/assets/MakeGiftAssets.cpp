// MakeGiftAssets: draws the pictures and the sound of the gift and seal catalogues into a program
// folder: for each gift "GiftImage/<id>.bmp" (its icon), "GiftImage/<id>.gif" (in chat lines and
// the banner) and "GiftImage/<id>_bg.gif" (the banner's background); for each seal
// "seal/<id>.bmp" (the seal window) and "seal/<id>_2.png" (in chat lines); "seal/101.png" (the
// user lists' fallback), "images/BoardCastGift_none.gif" (the empty banner) and
// "sound/plane.wav" (the big-gift sound).
// Usage: MakeGiftAssets <program folder> <folder of GiftList.xml and SealList.xml>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QXmlStreamReader>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// The program folder from the first argument; Path resolves every output against it, so main sets
// it before any picture is written.
QString g_root;

struct TItem {
    int id = 0;
    QString name;
    // Selects the colour in GroupColour; a missing or non-numeric GroupID reads as 0, which gives
    // grey.
    int group = 0;
};

// Joins the relative path onto g_root and creates its parent folders first, so "GiftImage/7.gif"
// makes "<root>/GiftImage" before the write.
QString Path(const QString& relative) {
    const QString full = QDir(g_root).filePath(relative);
    QDir().mkpath(QFileInfo(full).absolutePath());
    return full;
}

void Fail(const QString& what) {
    // Exits with status 1, so no later step runs; files written before the failure stay on disk.
    std::fprintf(stderr, "MakeGiftAssets: %s\n", qPrintable(what));
    std::exit(1);
}

// Qt encodes in the named format; the GIF files go through Gif and WriteFile instead.
void Save(const QImage& image, const QString& relative, const char* format) {
    if (!image.save(Path(relative), format)) {
        Fail(QStringLiteral("cannot write ") + relative);
    }
}

void WriteFile(const QString& relative, const QByteArray& bytes) {
    QFile file(Path(relative));
    // Truncate keeps no tail of an older, longer file; a short write counts as a failure.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size()) {
        Fail(QStringLiteral("cannot write ") + relative);
    }
}

// The items of a catalogue: every child element of the document element with its id, name and
// group attributes.
std::vector<TItem> ReadItems(const QString& file, const QString& idName, const QString& nameName) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        Fail(QStringLiteral("cannot read ") + file);
    }
    QXmlStreamReader xml(&in);
    std::vector<TItem> items;
    // depth 1 is the document element and 2 its children; only children make items, so <List><Gift
    // GiftID="5"/></List> gives one item with id 5 and deeper elements are ignored.
    int depth = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            ++depth;
            if (depth == 2) {
                const QXmlStreamAttributes a = xml.attributes();
                // Missing attributes read as empty: id and group become 0, the name empty.
                items.push_back({a.value(idName).toInt(), a.value(nameName).toString(),
                                 a.value(QStringLiteral("GroupID")).toInt()});
            }
        } else if (xml.isEndElement()) {
            --depth;
        }
    }
    // An error makes atEnd true, ending the loop, and fails the whole run even if items were read.
    if (xml.hasError()) {
        Fail(file + QStringLiteral(": ") + xml.errorString());
    }
    return items;
}

// ---- GIF: one frame, the 6 × 6 × 6 colour cube and a transparent index, codes of 9 bits ----

uint8_t CubeIndex(QRgb px) {
    // Rounds a channel 0..255 to a level 0..5: 200 gives (1000 + 127) / 255 = 4, 255 gives 5. The
    // index r × 36 + g × 6 + b runs 0..215, the cube entries Gif writes.
    const auto level = [](int v) { return (v * 5 + 127) / 255; };
    return static_cast<uint8_t>(level(qRed(px)) * 36 + level(qGreen(px)) * 6 + level(qBlue(px)));
}

// The pixels are written uncompressed, each as its own 9-bit literal code; the result is a valid
// but large single-frame GIF.
QByteArray Gif(const QImage& source) {
    // ARGB32 lets pixel() give the alpha for any source format.
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    // Index 255 lies past the 216 cube colours, so it never stands for a real colour; entries 216
    // to 255 are written black.
    constexpr uint8_t kTransparent = 255;
    QByteArray out("GIF89a");
    const auto put16 = [&out](int v) {
        out.append(static_cast<char>(v & 0xFF));
        out.append(static_cast<char>((v >> 8) & 0xFF));
    };
    put16(image.width());
    put16(image.height());
    // Packed field 0xF7: a global table, colour resolution 7 and size field 7, meaning 2^(7+1) =
    // 256 entries; the two zeros are the background index and aspect ratio.
    out.append(static_cast<char>(0xF7)); // a global table of 256 colours
    out.append('\0');
    out.append('\0');
    for (int i = 0; i < 256; ++i) {
        // 51 is 255 / 5, so level k comes back as k × 51: level 5 is 255, level 4 is 204.
        const int r = i < 216 ? (i / 36) * 51 : 0;
        const int g = i < 216 ? (i / 6 % 6) * 51 : 0;
        const int b = i < 216 ? (i % 6) * 51 : 0;
        out.append(static_cast<char>(r));
        out.append(static_cast<char>(g));
        out.append(static_cast<char>(b));
    }
    // Graphic control: transparent index 255.
    out.append(QByteArray("\x21\xF9\x04\x01\x00\x00", 6));
    // Follows the extension's flags (transparency on) and zero delay; the zero after it ends the
    // extension.
    out.append(static_cast<char>(kTransparent));
    out.append('\0');
    // The image descriptor: position 0,0, the full size and no local table, the zero below.
    out.append(',');
    put16(0);
    put16(0);
    put16(image.width());
    put16(image.height());
    out.append('\0');
    // Code size 8 makes the literals 0..255, clear 256, end 257, and the first code width 9.
    out.append(static_cast<char>(8)); // minimum code size
    // Every pixel as its own 9-bit code, with a clear code before the table would grow to 10 bits.
    QByteArray data;
    // Codes are packed least significant bit first; adding 9 bits to at most 7 left over keeps acc
    // within 16 bits.
    uint32_t acc = 0;
    int bits = 0;
    const auto code = [&](int c) {
        acc |= static_cast<uint32_t>(c) << bits;
        bits += 9;
        while (bits >= 8) {
            data.append(static_cast<char>(acc & 0xFF));
            acc >>= 8;
            bits -= 8;
        }
    };
    constexpr int kClear = 256;
    constexpr int kEnd = 257;
    int sinceClear = 0;
    code(kClear);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // After a clear the table holds 258 entries and each further code adds one; 250 codes
            // reach 508, below the 512 at which a decoder would switch to 10-bit codes.
            if (sinceClear == 250) {
                code(kClear);
                sinceClear = 0;
            }
            const QRgb px = image.pixel(x, y);
            // Pixels under half alpha become the transparent index; the rest take their nearest
            // cube colour, their alpha dropped.
            code(qAlpha(px) < 128 ? kTransparent : CubeIndex(px));
            ++sinceClear;
        }
    }
    code(kEnd);
    // The last under-8 bits go out in one byte padded with zeros.
    if (bits > 0) {
        data.append(static_cast<char>(acc & 0xFF));
    }
    // Sub-blocks of at most 255 bytes, each after its length: 600 bytes give 255, 255 and 90; the
    // zero block and ';' then end the file.
    for (qsizetype at = 0; at < data.size(); at += 255) {
        const QByteArray block = data.mid(at, 255);
        out.append(static_cast<char>(block.size()));
        out.append(block);
    }
    out.append('\0');
    out.append(';');
    return out;
}

// ---- Pictures ----

QFont CjkFont(int pixels) {
    // Qt substitutes another font when this family is missing, so the glyphs depend on the fonts
    // installed.
    QFont f(QStringLiteral("Noto Sans CJK SC"));
    f.setPixelSize(pixels);
    f.setBold(true);
    return f;
}

QColor GroupColour(int group) {
    static const QColor colours[] = {QColor(232, 84, 128), QColor(70, 150, 220),
                                     QColor(240, 150, 40), QColor(220, 180, 30),
                                     QColor(150, 80, 200), QColor(60, 170, 100)};
    // Groups 1 to 6 take their own colour; any other value, 0 included, gets grey.
    return group >= 1 && group <= 6 ? colours[group - 1] : QColor(120, 120, 120);
}

// A round badge with the item's first character.
QImage Badge(const QString& name, const QColor& colour, int side, bool transparent) {
    QImage image(side, side, QImage::Format_ARGB32);
    // Transparent for the GIF badge, whose clear pixels become the transparent index; white for
    // the opaque icon.
    image.fill(transparent ? QColor(Qt::transparent) : QColor(Qt::white));
    QPainter p(&image);
    // The pen is side / 16 wide but at least 1: 32 gives 2, 50 gives 3.
    p.setPen(QPen(colour.darker(140), std::max(1, side / 16)));
    p.setBrush(colour);
    p.drawEllipse(QRectF(1.5, 1.5, side - 3.0, side - 3.0));
    p.setBrush(colour.lighter(140));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(side * 0.22, side * 0.12, side * 0.3, side * 0.18));
    p.setPen(Qt::white);
    // The text is 11/20 of the side: 32 gives 17 pixels, 50 gives 27.
    p.setFont(CjkFont(side * 11 / 20));
    // An empty name gives an empty string, so the badge is drawn without a character.
    p.drawText(QRect(0, 0, side, side), Qt::AlignCenter, name.left(1));
    return image;
}

void GiftPictures(const TItem& gift) {
    const QColor colour = GroupColour(gift.group);
    const QString id = QString::number(gift.id);
    // The icon is a 32-pixel opaque BMP, the chat picture a 50-pixel transparent GIF.
    Save(Badge(gift.name, colour, 32, false), QStringLiteral("GiftImage/%1.bmp").arg(id), "BMP");
    WriteFile(QStringLiteral("GiftImage/%1.gif").arg(id), Gif(Badge(gift.name, colour, 50, true)));
    QImage back(600, 60, QImage::Format_ARGB32);
    {
        // The inner scope ends the painter before Gif reads the image, so all drawing is finished;
        // the gradient fill covers every pixel of the unfilled image.
        QPainter p(&back);
        QLinearGradient g(0, 0, 600, 0);
        g.setColorAt(0, colour.lighter(150));
        g.setColorAt(1, QColor(255, 255, 255));
        p.fillRect(back.rect(), g);
        p.setPen(Qt::NoPen);
        p.setBrush(colour.lighter(165));
        for (int i = 0; i < 12; ++i) {
            p.drawEllipse(QPointF(40 + i * 48, 30 + 14 * std::sin(i * 1.3)), 5, 5);
        }
    }
    // The gradient is opaque, so this GIF has no transparent pixels; its colours snap to the cube.
    WriteFile(QStringLiteral("GiftImage/%1_bg.gif").arg(id), Gif(back));
}

// A seal: a stamp's red square frame with the seal's name.
QImage Stamp(const QString& name, int side, bool transparent) {
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(transparent ? QColor(Qt::transparent) : QColor(Qt::white));
    QPainter p(&image);
    const QColor red(200, 30, 40);
    // The frame is side / 12 wide but at least 2: 40 gives 3, 24 gives 2.
    p.setPen(QPen(red, std::max(2, side / 12)));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(2, 2, side - 4, side - 4), side / 8.0, side / 8.0);
    p.setPen(red);
    const QString text = name.left(2);
    // Two characters take 2/5 of the side (40 gives 16 pixels), one takes 3/5 (40 gives 24).
    p.setFont(CjkFont(text.size() > 1 ? side * 2 / 5 : side * 3 / 5));
    p.drawText(QRect(0, 0, side, side), Qt::AlignCenter, text);
    return image;
}

void SealPictures(const TItem& seal) {
    const QString id = QString::number(seal.id);
    // The window seal is a 40-pixel opaque BMP, the chat seal a 24-pixel transparent PNG.
    Save(Stamp(seal.name, 40, false), QStringLiteral("seal/%1.bmp").arg(id), "BMP");
    Save(Stamp(seal.name, 24, true), QStringLiteral("seal/%1_2.png").arg(id), "PNG");
}

void EmptyBanner() {
    QImage image(160, 50, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    const QColor pink(247, 135, 185);
    QPainterPath heart;
    // The bottom point is at (25,42); the two curves meet at the notch (25,16), making a heart 50
    // pixels wide left of the text at x 52.
    heart.moveTo(25, 42);
    heart.cubicTo(2, 26, 6, 6, 25, 16);
    heart.cubicTo(44, 6, 48, 26, 25, 42);
    p.setPen(Qt::NoPen);
    p.setBrush(pink);
    p.drawPath(heart);
    p.setPen(pink.darker(130));
    p.setFont(CjkFont(16));
    p.drawText(QRect(52, 0, 108, 50), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("礼物广播"));
    // Ends painting before Gif reads the image, since the painter is still in scope.
    p.end();
    WriteFile(QStringLiteral("images/BoardCastGift_none.gif"), Gif(image));
}

// A short rising whistle: 16-bit mono PCM at 8000 Hz.
void PlaneSound() {
    constexpr int kRate = 8000;
    // 0.7 seconds: 5600 samples.
    constexpr int kSamples = kRate * 7 / 10;
    QByteArray pcm;
    double phase = 0;
    for (int i = 0; i < kSamples; ++i) {
        const double t = static_cast<double>(i) / kSamples;
        // The pitch rises linearly from 400 Hz to 1300 Hz; accumulating the phase changes it
        // without jumps.
        phase += 2 * M_PI * (400 + 900 * t) / kRate;
        // The volume rises over the first tenth and falls over the last sixth: t = 0.05 gives 0.5,
        // t = 0.5 gives 1.
        const double envelope = std::min(1.0, std::min(t * 10, (1 - t) * 6));
        const auto v = static_cast<int16_t>(std::sin(phase) * 9000 * envelope);
        pcm.append(static_cast<char>(v & 0xFF));
        pcm.append(static_cast<char>((v >> 8) & 0xFF));
    }
    QByteArray wav;
    const auto put32 = [&wav](uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            wav.append(static_cast<char>((v >> (8 * i)) & 0xFF));
        }
    };
    const auto put16 = [&wav](uint16_t v) {
        wav.append(static_cast<char>(v & 0xFF));
        wav.append(static_cast<char>(v >> 8));
    };
    wav.append("RIFF");
    // The RIFF size counts everything after this field: "WAVE" (4), the fmt chunk (8 + 16) and the
    // data header (8), 36 in all, plus the samples.
    put32(static_cast<uint32_t>(36 + pcm.size()));
    wav.append("WAVEfmt ");
    put32(16);
    put16(1); // PCM
    put16(1); // mono
    put32(kRate);
    // The byte rate is 8000 samples × 2 bytes; then block align 2 and 16 bits per sample.
    put32(kRate * 2);
    put16(2);
    put16(16);
    wav.append("data");
    put32(static_cast<uint32_t>(pcm.size()));
    wav.append(pcm);
    WriteFile(QStringLiteral("sound/plane.wav"), wav);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: MakeGiftAssets <program folder> <catalogue folder>\n");
        return 2;
    }
    // Set before the application is created, so it runs without a display; the application is
    // needed for fonts when text is painted.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    g_root = QString::fromLocal8Bit(argv[1]);
    const QDir catalogues(QString::fromLocal8Bit(argv[2]));
    for (const TItem& gift : ReadItems(catalogues.filePath(QStringLiteral("GiftList.xml")),
                                       QStringLiteral("GiftID"), QStringLiteral("GiftName"))) {
        GiftPictures(gift);
    }
    // Kept in a variable, since the fallback seal below takes the first seal's name.
    const std::vector<TItem> seals =
        ReadItems(catalogues.filePath(QStringLiteral("SealList.xml")), QStringLiteral("SealID"),
                  QStringLiteral("SealName"));
    for (const TItem& seal : seals) {
        SealPictures(seal);
    }
    // The fallback uses the first seal's name, or a fixed character when the catalogue has no
    // seals.
    Save(Stamp(seals.empty() ? QStringLiteral("印") : seals.front().name, 24, true),
         QStringLiteral("seal/101.png"), "PNG");
    EmptyBanner();
    PlaneSound();
    return 0;
}
