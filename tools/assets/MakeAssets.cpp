// MakeAssets: draws the client's own pictures into a program folder (emoticons and their picker
// sheets, level pictures, faces, image strips, the skins' hall, login, room and video pictures and
// icons, the room notices' pictures, the messenger's decorations, the chat panes' line icons).
// Usage: MakeAssets <program folder>

#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kSysCount = 90;  // emoticons 0..89
constexpr int kVipStart = 200; // VIP emoticons 200..409 on two pages
// 210 VIP emoticons fill exactly two sheets of kColumns * kRows = 105 cells each.
constexpr int kVipCount = 210;
// Side of one sheet cell in pixels: a 24-pixel emoticon drawn 3 pixels in leaves 3 pixels to the
// next grid line (3 + 24 + 3 = 30).
constexpr int kCell = 30;
constexpr int kColumns = 15;
constexpr int kRows = 7;

// Program folder from the command line; Path resolves every output name against it, so main must
// set it before the first picture is saved.
QString g_root;

// Joins the relative name to g_root and creates each missing parent folder first, so callers can
// name nested files such as Emotion/image/SysEmotion.bmp directly; the mkpath result is not
// checked, and a failure shows up when the save fails.
QString Path(const QString& relative) {
    const QString full = QDir(g_root).filePath(relative);
    QDir().mkpath(QFileInfo(full).absolutePath());
    return full;
}

// Saves through QImage in the named format and ends the program with status 1 on the first picture
// it cannot write, leaving the pictures written before it in place.
void Save(const QImage& image, const QString& relative, const char* format) {
    if (!image.save(Path(relative), format)) {
        std::fprintf(stderr, "MakeAssets: cannot write %s\n", qPrintable(relative));
        std::exit(1);
    }
}

// --- a small GIF89a writer: one frame, up to 255 colours, index 255 transparent ---

class TBitWriter {
public:
    // Adds the low width bits of code above the bits still pending, least significant first, and
    // moves out each full byte. From empty, Put(256, 9) holds 9 bits, writes byte 0x00 and keeps
    // value 1 in 1 pending bit. With at most 7 bits pending, a 32-bit accumulator holds codes up
    // to 25 bits; Lzw uses at most 12.
    void Put(int code, int width) {
        m_acc |= static_cast<uint32_t>(code) << m_bits;
        m_bits += width;
        while (m_bits >= 8) {
            m_bytes.push_back(static_cast<char>(m_acc & 0xFF));
            m_acc >>= 8;
            m_bits -= 8;
        }
    }
    // Flushes the last partial byte with zero high bits; the pending bits are not cleared, so it
    // is called once, at the end.
    QByteArray Finish() {
        if (m_bits > 0) {
            m_bytes.push_back(static_cast<char>(m_acc & 0xFF));
        }
        return m_bytes;
    }

private:
    QByteArray m_bytes;
    // Bits not yet written, lowest first; m_bits counts them and is below 8 between calls.
    uint32_t m_acc = 0;
    int m_bits = 0;
};

// Compresses 8-bit palette indexes into variable-width LZW codes. Codes 0..255 are the indexes
// themselves, 256 clears and 257 ends, and table maps a pair (known code, next index) to a new
// code from 258 on. Each longest run already in the table goes out as one code. For pixels {5, 5,
// 5}: after the clear code, 5 is written and (5, 5) becomes 258; the run 5, 5 then matches 258, so
// the stream is 256, 5, 258, 257, all in 9 bits.
QByteArray Lzw(const std::vector<uint8_t>& pixels) {
    const int clear = 256;
    const int end = 257;
    TBitWriter out;
    std::map<std::pair<int, int>, int> table;
    int width = 9;
    int next = 258;
    out.Put(clear, width);
    // On empty input prefix stays -1, the loop does nothing, and only the clear and end codes are
    // written.
    int prefix = pixels.empty() ? -1 : pixels[0];
    for (size_t i = 1; i < pixels.size(); ++i) {
        const int c = pixels[i];
        const auto it = table.find({prefix, c});
        if (it != table.end()) {
            prefix = it->second;
            continue;
        }
        // The pair is new, so the code for the longest match so far goes out at the current width
        // before the table grows.
        out.Put(prefix, width);
        if (next < 4096) {
            table[{prefix, c}] = next++;
            // The width grows once next passes 1 << width: after code 512 is assigned next is 513,
            // and later codes use 10 bits. Growth stops at 12 bits, the GIF maximum.
            if (next > (1 << width) && width < 12) {
                ++width;
            }
        } else {
            // The table is full at 4096 codes: a clear code makes the reader restart from 9 bits
            // and code 258, and this pair is not added.
            out.Put(clear, width);
            table.clear();
            width = 9;
            next = 258;
        }
        // The unmatched index starts the next run.
        prefix = c;
    }
    // Writes the last pending run; this is skipped only when there were no pixels.
    if (prefix >= 0) {
        out.Put(prefix, width);
    }
    out.Put(end, width);
    return out.Finish();
}

// Writes the image as a one-frame GIF89a with a 256-entry global palette. A pixel less than half
// opaque becomes index 255. Every other pixel is treated as fully opaque and gets a palette slot
// in order of first appearance, so semi-transparent edges are either dropped or made solid. A
// failure is handled like Save: a message, then exit status 1.
void SaveGif(const QImage& source, const QString& relative) {
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    std::vector<QRgb> palette;
    std::map<QRgb, uint8_t> index;
    std::vector<uint8_t> pixels;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb px = image.pixel(x, y);
            // Index 255 is kept for transparency only, so the colour lookup below hands out at
            // most 255 slots, 0 to 254.
            if (qAlpha(px) < 128) {
                pixels.push_back(255);
                continue;
            }
            // Forcing alpha to 255 makes colours that differ only in alpha share one slot.
            const QRgb opaque = px | 0xFF000000u;
            auto it = index.find(opaque);
            if (it == index.end()) {
                uint8_t i = 0;
                if (palette.size() < 255) {
                    i = static_cast<uint8_t>(palette.size());
                    palette.push_back(opaque);
                } else { // the nearest colour already taken
                    // The distance is the sum of absolute red, green and blue differences. The
                    // first slot with the least sum wins, and the choice is cached in index, so
                    // the same colour is not searched again.
                    int best = INT32_MAX;
                    for (size_t k = 0; k < palette.size(); ++k) {
                        const int d = std::abs(qRed(palette[k]) - qRed(opaque)) +
                                      std::abs(qGreen(palette[k]) - qGreen(opaque)) +
                                      std::abs(qBlue(palette[k]) - qBlue(opaque));
                        if (d < best) {
                            best = d;
                            i = static_cast<uint8_t>(k);
                        }
                    }
                }
                it = index.emplace(opaque, i).first;
            }
            pixels.push_back(it->second);
        }
    }
    // Pads the palette to exactly the 256 entries the header announces, using white; slot 255 is
    // therefore always white.
    palette.resize(256, 0xFFFFFFFFu);
    QByteArray gif("GIF89a");
    // GIF numbers are 16-bit little-endian: 600 becomes the bytes 0x58, 0x02.
    auto put16 = [&gif](int v) {
        gif.append(static_cast<char>(v & 0xFF));
        gif.append(static_cast<char>((v >> 8) & 0xFF));
    };
    put16(image.width());
    put16(image.height());
    gif.append(static_cast<char>(0xF7)); // global table of 256 colours
    // The background colour index and the pixel aspect byte, both zero.
    gif.append('\0');
    gif.append('\0');
    for (QRgb c : palette) {
        gif.append(static_cast<char>(qRed(c)));
        gif.append(static_cast<char>(qGreen(c)));
        gif.append(static_cast<char>(qBlue(c)));
    }
    // Graphic control: index 255 is transparent.
    gif.append("\x21\xF9\x04\x01\x00\x00\xFF\x00", 8);
    // Image descriptor: ',' then position 0, 0, the full size, and a zero flags byte, so the frame
    // covers the whole image and uses the global palette.
    gif.append(',');
    put16(0);
    put16(0);
    put16(image.width());
    put16(image.height());
    gif.append('\0');
    // LZW minimum code size 8, which is why Lzw starts at 9-bit codes and uses 256 and 257 as its
    // clear and end codes.
    gif.append(static_cast<char>(8));
    const QByteArray data = Lzw(pixels);
    // The codes go out in sub-blocks of at most 255 bytes, each after its length byte: 600 bytes
    // become blocks of 255, 255 and 90.
    for (qsizetype at = 0; at < data.size(); at += 255) {
        const qsizetype n = std::min<qsizetype>(255, data.size() - at);
        gif.append(static_cast<char>(n));
        gif.append(data.mid(at, n));
    }
    // A zero-length block ends the image data, and ';' ends the file.
    gif.append('\0');
    gif.append(';');
    QFile file(Path(relative));
    // A short write counts as a failure, just as a failed open does.
    if (!file.open(QIODevice::WriteOnly) || file.write(gif) != gif.size()) {
        std::fprintf(stderr, "MakeAssets: cannot write %s\n", qPrintable(relative));
        std::exit(1);
    }
}

// A pixel-sized font that asks for text without antialiasing; the bold weight is optional.
QFont SmallFont(int pixels, bool bold = false) {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(pixels);
    f.setBold(bold);
    f.setStyleStrategy(QFont::NoAntialias);
    return f;
}

// --- emoticons ---

QImage Emoticon(int number, int size) {
    // Each face depends only on number and size, so the same number gives the same face at any
    // size. The hue steps 37 degrees per number (number 10 gives 370 % 360 = 10), and number % 3
    // picks the mouth.
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    const QColor face = QColor::fromHsv((number * 37) % 360, 140, 250);
    p.setPen(QPen(face.darker(160), 1));
    p.setBrush(face);
    // The circle starts at 1 and is size - 3 wide, so its one-pixel outline stays inside the
    // image.
    p.drawEllipse(1, 1, size - 3, size - 3);
    p.setBrush(QColor(40, 30, 30));
    // Each eye is a tenth of the size but at least 2 pixels: 2 for the 24-pixel emoticons and 3
    // for the 32-pixel icons.
    const int eye = std::max(2, size / 10);
    p.drawEllipse(size * 3 / 10, size * 3 / 10, eye, eye + 1);
    p.drawEllipse(size * 6 / 10, size * 3 / 10, eye, eye + 1);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(120, 30, 30), 1));
    const QRect mouth(size * 3 / 10, size * 5 / 10, size * 4 / 10, size * 3 / 10);
    // Angles are in sixteenths of a degree. Remainder 0 draws the lower part of the ellipse, 200
    // to 340 degrees; remainder 1 draws the upper part, moved down a sixth of the size; remainder
    // 2 draws an open mouth half as wide.
    switch (number % 3) {
        case 0:
            p.drawArc(mouth, 200 * 16, 140 * 16); // smile
            break;
        case 1:
            p.drawArc(mouth.translated(0, size / 6), 20 * 16, 140 * 16); // frown
            break;
        default:
            p.drawEllipse(mouth.adjusted(mouth.width() / 4, 0, -mouth.width() / 4, 0));
    }
    return image;
}

// Draws a 15 x 7 grid of 30-pixel cells on white and fills the cells row by row, starting from
// emoticon first. count is cut to the 105 cells, so the 90 system emoticons fill six rows exactly
// and leave the seventh empty.
void Sheet(int first, int count, const QString& relative) {
    // One pixel more than the cells: the grid's closing lines on the right and at the bottom.
    QImage sheet(kColumns * kCell + 1, kRows * kCell + 1, QImage::Format_RGB32);
    sheet.fill(Qt::white);
    QPainter p(&sheet);
    p.setPen(QColor(210, 210, 210));
    for (int c = 0; c <= kColumns; ++c) {
        p.drawLine(c * kCell, 0, c * kCell, kRows * kCell);
    }
    for (int r = 0; r <= kRows; ++r) {
        p.drawLine(0, r * kCell, kColumns * kCell, r * kCell);
    }
    for (int i = 0; i < count && i < kColumns * kRows; ++i) {
        // Cell i goes to column i % 15 and row i / 15: i = 17 lands in row 1, column 2, at pixel
        // (63, 33).
        p.drawImage((i % kColumns) * kCell + 3, (i / kColumns) * kCell + 3,
                    Emoticon(first + i, 24));
    }
    // The painter is ended before the save so that all of its drawing is in the image.
    p.end();
    Save(sheet, relative, "BMP");
}

void Emoticons() {
    // Each emoticon is written as its own GIF and again inside a picker sheet, so the sheets must
    // cover the same numbers: the second VIP sheet starts at 200 + 105 = 305 and ends at 409.
    for (int n = 0; n < kSysCount; ++n) {
        SaveGif(Emoticon(n, 24), QStringLiteral("Emotion/%1.gif").arg(n));
    }
    for (int n = kVipStart; n < kVipStart + kVipCount; ++n) {
        SaveGif(Emoticon(n, 24), QStringLiteral("Emotion/%1.gif").arg(n));
    }
    Sheet(0, kSysCount, QStringLiteral("Emotion/image/SysEmotion.bmp"));
    Sheet(kVipStart, 105, QStringLiteral("Emotion/image/VipEm1.bmp"));
    Sheet(kVipStart + 105, 105, QStringLiteral("Emotion/image/VipEm2.bmp"));
}

// --- levels, faces, strips ---

void Levels() {
    // Level pictures 0 to 30, 31 in all. Each is a five-pointed star whose ten vertices alternate
    // between radius 7.5 and 3.2 around the cell centre (8, 8), 36 degrees apart starting from the
    // top. The hue steps 23 degrees per level.
    for (int n = 0; n <= 30; ++n) {
        QImage image(16, 16, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter p(&image);
        QPainterPath star;
        for (int i = 0; i < 10; ++i) {
            const double r = i % 2 == 0 ? 7.5 : 3.2;
            const double a = -M_PI / 2 + i * M_PI / 5;
            const QPointF pt(8 + r * std::cos(a), 8 + r * std::sin(a));
            i == 0 ? star.moveTo(pt) : star.lineTo(pt);
        }
        star.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromHsv((n * 23) % 360, 200, 240));
        p.drawPath(star);
        p.end();
        SaveGif(image, QStringLiteral("Images/UserGroup/%1.gif").arg(n));
    }
}

// The room's faces beyond the ten of data/face (which the build copies into the same folder, so
// drawing those here too would leave whichever step ran last), in the room's 20 x 20 cells.
void Faces() {
    // Only numbers 11 to 20. Each face is a head circle and a rounded body on a pale field, both
    // in the same hue, stepping 53 degrees per number, saved as BMP without transparency.
    for (int n = 11; n <= 20; ++n) {
        QImage image(20, 20, QImage::Format_RGB32);
        image.fill(QColor::fromHsv((n * 53) % 360, 60, 245));
        QPainter p(&image);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromHsv((n * 53) % 360, 160, 170));
        p.drawEllipse(6, 3, 8, 8);
        p.drawRoundedRect(3, 12, 14, 10, 4, 4);
        p.end();
        Save(image, QStringLiteral("face/%1_r.bmp").arg(n), "BMP");
    }
}

// The chat log's pictures: the mark of an information line and the stand-in of a picture that
// is still on its way.
void ChatLogPictures() {
    QImage info(16, 16, QImage::Format_ARGB32);
    info.fill(Qt::transparent);
    {
        QPainter p(&info);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(121, 130, 193));
        p.drawEllipse(1, 1, 14, 14);
        p.setPen(Qt::white);
        p.setFont(SmallFont(9, true));
        p.drawText(info.rect(), Qt::AlignCenter, QStringLiteral("i"));
    }
    SaveGif(info, QStringLiteral("IM/images/InfoImg.gif"));
    QImage loading(48, 36, QImage::Format_ARGB32);
    loading.fill(QColor(236, 240, 246));
    {
        QPainter p(&loading);
        p.setPen(QColor(173, 196, 229));
        // A 48 x 36 picture's last pixels are 47 and 35, so this rectangle outlines the picture's
        // border.
        p.drawRect(0, 0, 47, 35);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(101, 166, 232));
        for (int i = 0; i < 3; ++i) {
            p.drawEllipse(12 + i * 10, 16, 5, 5);
        }
    }
    SaveGif(loading, QStringLiteral("IM/images/LoadingImg.gif"));
}

// Lays cells 20 pixels square side by side, one rounded square each, with the hue turning 30
// degrees per cell from the colour's own hue; 8 cells make a 160 x 20 strip.
void Strip(const QString& relative, int cells, const QColor& colour) {
    QImage image(20 * cells, 20, QImage::Format_RGB32);
    image.fill(QColor(255, 0, 255)); // the masked colour, taken from the top-left pixel
    QPainter p(&image);
    for (int i = 0; i < cells; ++i) {
        p.setPen(colour.darker(130));
        p.setBrush(QColor::fromHsv((colour.hue() + i * 30) % 360, 150, 230));
        p.drawRoundedRect(i * 20 + 3, 3, 13, 13, 3, 3);
    }
    p.end();
    Save(image, relative, "BMP");
}

// --- skins ---

struct TSkin {
    // Folder name under SkinImages that holds this skin's pictures.
    const char* folder;
    // Text drawn on the hall logo, read as Latin-1.
    const char* brand;
    // The colour from which every shade of the skin is derived.
    QColor base;
};

// A 64 x 56 hall button: a lighter disc centred at (32, 20), and the caption in text colour
// centred in the band from y 34 to 54.
QImage Button(const QString& caption, const QColor& colour, const QColor& text) {
    QImage image(64, 56, QImage::Format_RGB32);
    image.fill(colour);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour.lighter(125));
    p.drawEllipse(QPointF(32, 20), 11, 11);
    p.setPen(text);
    p.setFont(SmallFont(12, true));
    p.drawText(QRect(0, 34, 64, 20), Qt::AlignCenter, caption);
    return image;
}

// Writes one skin's hall pictures under SkinImages/<folder>/Hall, plus its login hint and window
// icon at the skin folder's top level.
void Skin(const TSkin& skin) {
    const QString hall = QStringLiteral("SkinImages/%1/Hall/").arg(skin.folder);
    const struct {
        const char* k;
        const char* caption;
    } buttons[] = {
        {"", "大厅首页"}, {"1", "查找"}, {"2", "网站首页"}, {"4", "退出"}, {"5", "帮助"}};
    // Each file name is the state word plus the button's key, so the first button gets bare names
    // such as onuse.bmp and the second gets onuse1.bmp.
    for (const auto& b : buttons) {
        const QString caption = QString::fromUtf8(b.caption);
        const QString k = QString::fromLatin1(b.k);
        Save(Button(caption, skin.base, Qt::white), hall + "onuse" + k + ".bmp", "BMP");
        Save(Button(caption, skin.base.lighter(120), Qt::white), hall + "onmouseover" + k + ".bmp",
             "BMP");
        Save(Button(caption, skin.base.darker(130), Qt::white), hall + "onmousedown" + k + ".bmp",
             "BMP");
        // The disabled picture ignores the skin colour and is the same grey in every skin.
        Save(Button(caption, QColor(190, 190, 190), QColor(240, 240, 240)),
             hall + "nouse" + k + ".bmp", "BMP");
    }
    // A horizontal gradient across 600 pixels, from the base colour to a lighter shade of it (Qt
    // factor 150).
    QImage banner(600, 64, QImage::Format_RGB32);
    {
        QPainter p(&banner);
        QLinearGradient g(0, 0, 600, 0);
        g.setColorAt(0, skin.base);
        g.setColorAt(1, skin.base.lighter(150));
        p.fillRect(banner.rect(), g);
    }
    Save(banner, hall + "imgkuang_03.jpg", "JPG");
    QImage logo(120, 64, QImage::Format_RGB32);
    logo.fill(skin.base);
    {
        QPainter p(&logo);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setPen(Qt::white);
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPixelSize(24);
        f.setBold(true);
        p.setFont(f);
        p.drawText(logo.rect(), Qt::AlignCenter, QString::fromLatin1(skin.brand));
    }
    Save(logo, hall + "topleft_03.jpg", "JPG");
    QImage right(16, 64, QImage::Format_RGB32);
    right.fill(skin.base.lighter(150));
    Save(right, hall + "hall_topbg.bmp", "BMP");
    const struct {
        const char* name;
        QColor colour;
    } arrows[] = {{"sanjiao_onuse", skin.base.lighter(140)},
                  {"sanjiao_mouse_over", skin.base.lighter(170)},
                  {"sanjiao_mouse_down", skin.base.darker(120)},
                  {"sanjiao_no_use", QColor(200, 200, 200)}};
    for (const auto& a : arrows) {
        QImage image(16, 16, QImage::Format_RGB32);
        image.fill(skin.base);
        QPainter p(&image);
        p.setPen(Qt::NoPen);
        p.setBrush(a.colour);
        // A downward triangle with its tip at (8, 11).
        p.drawPolygon(QPolygon({QPoint(3, 5), QPoint(13, 5), QPoint(8, 11)}));
        p.end();
        Save(image, hall + a.name + ".bmp", "BMP");
    }
    QImage hint(40, 40, QImage::Format_RGB32);
    hint.fill(Qt::white);
    {
        QPainter p(&hint);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(skin.base, 4));
        // Three quarters of a ring: 270 degrees, given in Qt's sixteenths of a degree.
        p.drawArc(6, 6, 28, 28, 0, 270 * 16);
    }
    Save(hint, QStringLiteral("SkinImages/%1/imgLoginHint.bmp").arg(skin.folder), "BMP");
    // The icon reuses an emoticon numbered by the base hue divided by 10: a hue near 215 for the
    // blue skin gives number 21.
    Save(Emoticon(skin.base.hue() / 10, 32),
         QStringLiteral("SkinImages/%1/pelq.ico").arg(skin.folder), "ICO");
}

// --- the skins' window pictures: login button, room buttons, video frames ---

enum class TState { Up, Down, Hot, Disabled };

// Down and Hot shade the base by Qt's factors 130 and 118, and Disabled is a fixed grey whatever
// the base. Up leaves the switch and falls through to the base itself.
QColor StateColour(const QColor& base, TState state) {
    switch (state) {
        case TState::Down:
            return base.darker(130);
        case TState::Hot:
            return base.lighter(118);
        case TState::Disabled:
            return QColor(196, 196, 196);
        case TState::Up:
            break;
    }
    return base;
}

// A button face of a skin in one of its states, with the caption when there is one (buttons
// whose caption the window clears show it only through the picture).
QImage FaceButton(QSize size, const QColor& base, TState state, const QString& caption,
                  const QColor& ink = Qt::white) {
    // fillRect below covers every pixel, so the uninitialised image needs no fill first.
    QImage image(size, QImage::Format_RGB32);
    const QColor colour = StateColour(base, state);
    QLinearGradient g(0, 0, 0, size.height());
    g.setColorAt(0, colour.lighter(125));
    g.setColorAt(1, colour);
    QPainter p(&image);
    p.fillRect(image.rect(), g);
    p.setPen(colour.darker(140));
    // Shrinking the rectangle by one keeps the one-pixel border on the last row and column.
    p.drawRect(image.rect().adjusted(0, 0, -1, -1));
    if (!caption.isEmpty()) {
        // Disabled text is always the light grey, whatever ink the caller passed.
        p.setPen(state == TState::Disabled ? QColor(240, 240, 240) : ink);
        QFont font(QStringLiteral("Noto Sans CJK SC"));
        // The text is 13 pixels high or the button height less 8, whichever is smaller: 13 for the
        // 22- and 24-pixel buttons, 12 for a 20-pixel one.
        font.setPixelSize(std::min(13, size.height() - 8));
        font.setBold(true);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setFont(font);
        p.drawText(
            image.rect().translated(state == TState::Down ? 1 : 0, state == TState::Down ? 1 : 0),
            Qt::AlignCenter, caption);
    }
    return image;
}

// The four state pictures of one button: <up>, <down>, <hot> and, when named, <disabled>.
void ButtonStates(const QString& folder, const QColor& base, QSize size, const char* caption,
                  const char* up, const char* down, const char* hot, const char* disabled,
                  const QColor& ink = Qt::white) {
    // Each non-null name gets one picture with the same size and caption, and a null name skips
    // that state: the chat tools pass nullptr for disabled and get three files.
    const QString text = QString::fromUtf8(caption);
    const std::pair<const char*, TState> states[] = {
        {up, TState::Up}, {down, TState::Down}, {hot, TState::Hot}, {disabled, TState::Disabled}};
    for (const auto& [name, state] : states) {
        if (name != nullptr) {
            Save(FaceButton(size, base, state, text, ink), folder + QString::fromLatin1(name),
                 "BMP");
        }
    }
}

// The face of a mute button, whose caption (放, 录) the window keeps: struck through while off.
QImage MuteFace(const QColor& base, bool off) {
    // A captionless Up face in a paler shade of the base. When off, a red 2-pixel stroke runs from
    // the bottom-left (3, 17) to the top-right (17, 3).
    QImage image = FaceButton({20, 20}, base.lighter(150), TState::Up, QString());
    if (off) {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(210, 40, 40), 2));
        p.drawLine(QPointF(3, 17), QPointF(17, 3));
    }
    return image;
}

// The frame of a video panel and its buttons: corners, edges, the zoom, shrink and close glyphs,
// the volume meter and the backgrounds of the live panel.
void VideoFrame(const QString& folder, const QColor& base) {
    // Top strips fade from a lighter shade to the base, and bottom strips fade from the base to a
    // darker shade. Corners are 4 pixels wide and middles 170, all saved as JPEG.
    const auto strip = [&](QSize size, const char* name, bool top) {
        QImage image(size, QImage::Format_RGB32);
        QLinearGradient g(0, 0, 0, size.height());
        g.setColorAt(0, top ? base.lighter(140) : base);
        g.setColorAt(1, top ? base : base.darker(115));
        QPainter p(&image);
        p.fillRect(image.rect(), g);
        p.end();
        Save(image, folder + QString::fromLatin1(name), "JPG");
    };
    strip({4, 24}, "vidio_top_left.jpg", true);
    strip({170, 24}, "vidio_top_mid.jpg", true);
    strip({4, 24}, "vidio_top_right.jpg", true);
    strip({4, 20}, "vidio_fot_left.jpg", false);
    strip({170, 20}, "vidio_fot_mid.jpg", false);
    strip({4, 20}, "vidio_fot_right.jpg", false);
    // Each glyph is a white rounded square with a 2-pixel mark in a dark shade of the base, in a
    // 16 x 16 cell.
    const auto glyph = [&](const char* name, int kind) {
        // On the title strip's own colour: a bitmap keeps no transparency.
        QImage image(16, 16, QImage::Format_RGB32);
        image.fill(base.lighter(120));
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255));
        p.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 3, 3);
        p.setPen(QPen(base.darker(140), 2));
        if (kind == 0) { // zoom: a plus
            p.drawLine(4, 8, 12, 8);
            p.drawLine(8, 4, 8, 12);
        } else if (kind == 1) { // shrink: a minus
            p.drawLine(4, 8, 12, 8);
        } else { // close: a cross
            p.drawLine(5, 5, 11, 11);
            p.drawLine(11, 5, 5, 11);
        }
        p.end();
        Save(image, folder + QString::fromLatin1(name), "BMP");
    };
    glyph("Addav.bmp", 0);
    glyph("Recav.bmp", 1);
    glyph("Close.bmp", 2);
    QImage meter(50, 8, QImage::Format_RGB32);
    {
        QLinearGradient g(0, 0, 50, 0);
        g.setColorAt(0, QColor(70, 190, 80));
        // The meter runs from green through yellow at 70 percent of its width to red at the end;
        // volume_bg is the dark track of the same size.
        g.setColorAt(0.7, QColor(230, 210, 50));
        g.setColorAt(1, QColor(220, 60, 50));
        QPainter p(&meter);
        p.fillRect(meter.rect(), g);
    }
    Save(meter, folder + "volume.bmp", "BMP");
    QImage meterBack(50, 8, QImage::Format_RGB32);
    meterBack.fill(base.darker(160));
    Save(meterBack, folder + "volume_bg.bmp", "BMP");
    // Both bands are 322 pixels wide, 29 and 27 high, and fade from a lighter shade down to the
    // base.
    const auto band = [&](QSize size, const char* name) {
        QImage image(size, QImage::Format_RGB32);
        QLinearGradient g(0, 0, 0, size.height());
        g.setColorAt(0, base.lighter(135));
        g.setColorAt(1, base);
        QPainter p(&image);
        p.fillRect(image.rect(), g);
        p.end();
        Save(image, folder + QString::fromLatin1(name), "BMP");
    };
    band({322, 29}, "AV_RecTop.bmp");
    band({322, 27}, "AV_RecBottom.bmp");
    // The picture behind a video that shows nothing yet: one plain colour, the panels write
    // their waiting notice over its middle.
    QImage back(176, 144, QImage::Format_RGB32);
    back.fill(QColor(24, 24, 28));
    Save(back, folder + "AV_RecBack.bmp", "BMP");
}

// Writes one skin's window pictures under SkinImages/<folder>: the login background and button,
// the room's control and chat tool buttons, the send and mute faces, the font bar background and
// the video frame.
void SkinWindows(const TSkin& skin) {
    const QString root = QStringLiteral("SkinImages/%1/").arg(skin.folder);
    const QColor base = skin.base;
    // The login dialog: its background (behind the boxes) and its login button.
    QImage login(414, 276, QImage::Format_RGB32);
    {
        QLinearGradient g(0, 0, 0, 276);
        g.setColorAt(0, base.lighter(160));
        g.setColorAt(1, QColor(255, 250, 252));
        QPainter p(&login);
        p.fillRect(login.rect(), g);
    }
    Save(login, root + "Login/Login.bmp", "BMP");
    // The login button is 100 x 34 and has all four states.
    ButtonStates(root + "Login/", base, {100, 34}, "登录", "login_on_use.bmp",
                 "login_onmouse_down.bmp", "login_onmouse_over.bmp", "login_no_use.bmp");

    // The room window: the control panel's buttons, the chat tools and the send button.
    const QString room = root + "ChatRoom/";
    const QString input = room + "ChatInput/";
    ButtonStates(room, base, {66, 24}, "排麦", "paimai_on.bmp", "paimai_click.bmp",
                 "paimai_hover.bmp", "paimai_unuse.bmp");
    ButtonStates(room, base, {66, 24}, "室长功能", "room_on.bmp", "room_click.bmp",
                 "room_hover.bmp", "room_unuse.bmp");
    ButtonStates(room, base, {118, 24}, "上麦调节", "chartbtn_on.bmp", "chartbtn_click.bmp",
                 "chartbtn_hover.bmp", "chartbtn_unuse.bmp");
    // The live video button has no disabled picture.
    ButtonStates(input, base, {118, 24}, "视频直播", "btnHallRecvForm.bmp",
                 "btnHallRecvFormDown.bmp", "btnHallRecvFormOver.bmp", nullptr);
    // A paler shade shared by the chat tools and the font bar background T-bg.jpg.
    const QColor tools = base.lighter(135);
    const struct {
        const char* caption;
        const char* name;
        int width;
    } toolButtons[] = {{"喝彩", "ChatInput/btnAcclaim", 40},
                       {"设置", "ChatInput/btnPersonSet", 40},
                       {"兑换", "ChatInput/btnExchangeTick", 40},
                       {"清屏", "ChatInput/btnClear", 40},
                       {"小喇叭", "ChatInput/btnSpeaker", 52},
                       {"礼物", "ChatInput/btnGiftDetails", 40},
                       {"公告", "btnLing", 40},
                       {"", "btnEmotion", 40},
                       {"", "btnFont", 40}};
    // The names are relative to the room folder, so those starting with ChatInput/ land in the
    // input subfolder, while btnLing, btnEmotion and btnFont stay in the room folder. The last two
    // have empty captions and are plain faces.
    for (const auto& b : toolButtons) {
        const std::string name = b.name;
        // The chat tools are pale: their captions in the skin's dark shade.
        ButtonStates(room, tools, {b.width, 22}, b.caption, (name + ".bmp").c_str(),
                     (name + "Down.bmp").c_str(), (name + "Over.bmp").c_str(), nullptr,
                     base.darker(190));
    }
    // The send button is 44 x 56 and captionless, with all four states.
    ButtonStates(room, base, {44, 56}, "", "send.bmp", "send_click.bmp", "send_hover.bmp",
                 "send_nouse.bmp");
    // The speaker and the microphone share the same two faces; only the file names differ.
    Save(MuteFace(base, false), room + "speaker.bmp", "BMP");
    Save(MuteFace(base, true), room + "speaker_none.bmp", "BMP");
    Save(MuteFace(base, false), room + "microphone.bmp", "BMP");
    Save(MuteFace(base, true), room + "microphone_none.bmp", "BMP");
    QImage fontBack(4, 24, QImage::Format_RGB32);
    fontBack.fill(tools);
    // A 4 x 24 strip in the tool shade.
    Save(fontBack, room + "T-bg.jpg", "JPG");
    VideoFrame(room + "ChatVideo/", base);
}

// The room window's logo, one for every branding (the room reads it from the blue skin).
void RoomLogo() {
    // The same blue as the BlueImages skin's base, with a fixed caption instead of a brand.
    QImage logo(120, 80, QImage::Format_RGB32);
    logo.fill(QColor(58, 123, 213));
    QPainter p(&logo);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(Qt::white);
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(20);
    f.setBold(true);
    p.setFont(f);
    p.drawText(logo.rect(), Qt::AlignCenter, QStringLiteral("聊天室"));
    p.end();
    Save(logo, QStringLiteral("SkinImages/BlueImages/ChatRoom/logo.bmp"), "BMP");
}

// The pictures of the room's notices: level pictures by number, the castle's lord and lady, the
// week stars.
void NoticePictures() {
    // Level pictures 0 to 31, 32 files, each a rounded square with its number. Numbers from 10 up
    // use an 8-pixel font instead of 10 so that two digits fit in 16 pixels.
    for (int n = 0; n <= 31; ++n) {
        QImage image(16, 16, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromHsv((n * 29) % 360, 190, 235));
        p.drawRoundedRect(QRectF(1, 1, 14, 14), 4, 4);
        p.setPen(Qt::white);
        p.setFont(SmallFont(n < 10 ? 10 : 8, true));
        p.drawText(image.rect(), Qt::AlignCenter, QString::number(n));
        p.end();
        SaveGif(image, QStringLiteral("Images/Level_%1.gif").arg(n));
    }
    // A crown of seven points on a 20 x 16 cell: a flat bottom at y 14 and three spikes at x 2, 10
    // and 18, filled with the colour and outlined in a darker shade.
    const auto crown = [](const QColor& colour, const char* name) {
        QImage image(20, 16, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(colour.darker(150));
        p.setBrush(colour);
        p.drawPolygon(QPolygonF({QPointF(2, 14), QPointF(2, 4), QPointF(6, 9), QPointF(10, 2),
                                 QPointF(14, 9), QPointF(18, 4), QPointF(18, 14)}));
        p.end();
        SaveGif(image, QString::fromLatin1(name));
    };
    crown(QColor(240, 190, 40), "Images/CastleKing.gif");
    crown(QColor(230, 120, 190), "Images/CastleQueue.gif");
    // Stars 1 to 10 share the level stars' shape. Saturation falls by 8 per number, from 212 for
    // star 1 to 140 for star 10, so later stars are paler.
    for (int n = 1; n <= 10; ++n) {
        QImage image(16, 16, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath star;
        for (int i = 0; i < 10; ++i) {
            const double r = i % 2 == 0 ? 7.5 : 3.2;
            const double a = -M_PI / 2 + i * M_PI / 5;
            const QPointF pt(8 + r * std::cos(a), 8 + r * std::sin(a));
            i == 0 ? star.moveTo(pt) : star.lineTo(pt);
        }
        star.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromHsv(45, 220 - n * 8, 250));
        p.drawPath(star);
        p.end();
        SaveGif(image, QStringLiteral("Images/WeekStar%1.gif").arg(n));
    }
}

// The online state's colour in the messenger's state pictures.
const QColor kOnlineColour(80, 190, 90);

// A state or notice picture of the messenger: a dot of the colour on a transparent 16 x 16 cell.
QImage Dot(const QColor& colour) {
    // The 11-pixel circle starts at 2.5, so it sits centred with 2.5 pixels on each side (2.5 + 11
    // + 2.5 = 16).
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(colour.darker(140));
    p.setBrush(colour);
    p.drawEllipse(QRectF(2.5, 2.5, 11, 11));
    return image;
}

// The user information window's title bar in a skin's colour, in the skin's folder, where the
// messenger looks before its own pink one.
void SkinUserInfoTitle(const TSkin& skin) {
    QImage title(475, 20, QImage::Format_RGB32);
    {
        QLinearGradient g(0, 0, 475, 0);
        g.setColorAt(0, skin.base);
        // The end colour moves each channel three quarters of the way to 255: for the pink base
        // (232, 96, 156) it is (249, 215, 230) after integer division.
        g.setColorAt(1, QColor((skin.base.red() + 3 * 255) / 4, (skin.base.green() + 3 * 255) / 4,
                               (skin.base.blue() + 3 * 255) / 4));
        QPainter p(&title);
        p.fillRect(title.rect(), g);
    }
    Save(title, QStringLiteral("SkinImages/%1/UserInfoTitle.bmp").arg(skin.folder), "BMP");
}

// The messenger's decoration pictures: the title and tool bar strips, the avatar frame, the
// user information title and the two icon lists (online states; system notices).
void MessengerPictures() {
    // One pixel wide and 45 high, so the gradient runs only down a single column.
    const auto strip = [](const QColor& top, const QColor& bottom, const char* name) {
        QImage image(1, 45, QImage::Format_RGB32);
        QLinearGradient g(0, 0, 0, 45);
        g.setColorAt(0, top);
        g.setColorAt(1, bottom);
        QPainter p(&image);
        p.fillRect(image.rect(), g);
        p.end();
        Save(image, QString::fromLatin1(name), "BMP");
    };
    strip(QColor(250, 226, 238), QColor(236, 176, 206), "IM/images/TitleBG.bmp");
    strip(QColor(255, 246, 250), QColor(246, 222, 234), "IM/images/ToolbarBG.bmp");
    // The avatar frame: a head circle and rounded shoulders on a pale grey field.
    QImage avatar(149, 113, QImage::Format_RGB32);
    avatar.fill(QColor(238, 240, 246));
    {
        QPainter p(&avatar);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(200, 205, 216));
        p.drawEllipse(QRectF(52, 14, 45, 45));
        p.drawRoundedRect(QRectF(34, 64, 81, 49), 18, 18);
    }
    Save(avatar, QStringLiteral("IM/images/Avatar.bmp"), "BMP");
    // The messenger's own pink title, a fixed gradient; SkinUserInfoTitle writes one per skin.
    QImage title(475, 20, QImage::Format_RGB32);
    {
        QLinearGradient g(0, 0, 475, 0);
        g.setColorAt(0, QColor(232, 96, 156));
        g.setColorAt(1, QColor(251, 211, 229));
        QPainter p(&title);
        p.fillRect(title.rect(), g);
    }
    Save(title, QStringLiteral("IM/images/UserInfoTitle.bmp"), "BMP");
    // Puts one Dot per colour side by side, 16 pixels per icon, so four colours give 64 x 16. The
    // transparent corners of each Dot let the magenta show through.
    const auto icons = [](const std::vector<QColor>& colours, const char* name) {
        QImage image(16 * static_cast<int>(colours.size()), 16, QImage::Format_RGB32);
        image.fill(QColor(255, 0, 255)); // the masked colour, taken from the top-left pixel
        QPainter p(&image);
        for (size_t i = 0; i < colours.size(); ++i) {
            p.drawImage(16 * static_cast<int>(i), 0, Dot(colours[i]));
        }
        p.end();
        Save(image, QString::fromLatin1(name), "BMP");
    };
    // The icons appear in the order of the colours, with the online colour first.
    icons({kOnlineColour, QColor(240, 190, 40), QColor(160, 160, 170), QColor(120, 120, 120)},
          "IM/images/IconList.bmp");
    icons({QColor(70, 120, 200), QColor(230, 120, 40), QColor(200, 80, 160), QColor(90, 170, 200)},
          "IM/images/SysIcon.bmp");
    // The tray shows the user's online state, as the messenger's list does.
    Save(Dot(kOnlineColour), QStringLiteral("dorsel.ico"), "ICO");
}

void ExitPictures() {
    // Each picture is 150 x 120 with its caption in a 20-pixel bold font; the _hot picture has the
    // same caption on a lighter colour.
    const struct {
        const char* name;
        const char* caption;
        QColor colour;
    } pictures[] = {{"changeuser", "切换用户", QColor(90, 140, 210)},
                    {"changeuser_hot", "切换用户", QColor(120, 170, 235)},
                    {"exit", "退出", QColor(210, 90, 120)},
                    {"exit_hot", "退出", QColor(235, 120, 150)}};
    for (const auto& pic : pictures) {
        QImage image(150, 120, QImage::Format_RGB32);
        image.fill(pic.colour);
        QPainter p(&image);
        p.setPen(Qt::white);
        p.setFont(SmallFont(20, true));
        p.drawText(image.rect(), Qt::AlignCenter, QString::fromUtf8(pic.caption));
        p.end();
        // Written under images/ in lower case, which is a different folder from Images/ on
        // case-sensitive file systems.
        Save(image, QStringLiteral("images/%1.bmp").arg(pic.name), "BMP");
    }
}

// The icons in front of the loudspeaker lines: the system's and a user's broadcast.
void PaneIcons() {
    // A blue disc with a white dot above a white bar.
    QImage system(16, 16, QImage::Format_ARGB32);
    system.fill(Qt::transparent);
    {
        QPainter p(&system);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(70, 120, 200));
        p.drawEllipse(1, 1, 14, 14);
        p.setBrush(Qt::white);
        p.drawRect(7, 4, 2, 2);
        p.drawRect(7, 7, 2, 6);
    }
    SaveGif(system, QStringLiteral("images/xitong.gif"));
    QImage broadcast(16, 16, QImage::Format_ARGB32);
    broadcast.fill(Qt::transparent);
    {
        QPainter p(&broadcast);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(230, 120, 40));
        // A loudspeaker: a six-point body opening to the right, with a short vertical line at x 13
        // beside it.
        p.drawPolygon(QPolygon({QPoint(2, 6), QPoint(6, 6), QPoint(11, 2), QPoint(11, 14),
                                QPoint(6, 10), QPoint(2, 10)}));
        p.setPen(QPen(QColor(230, 120, 40), 1));
        p.drawLine(13, 5, 13, 11);
    }
    SaveGif(broadcast, QStringLiteral("images/guangbo.gif"));
}

// The loudspeaker's background pictures, one colour band each (Images\SpeakerBg\<n>.gif).
void SpeakerBackgrounds() {
    const QColor colours[] = {QColor(255, 236, 200), QColor(220, 236, 255), QColor(236, 255, 220)};
    // The pre-increment below numbers the files 1, 2 and 3, not from 0.
    int n = 0;
    for (const QColor& colour : colours) {
        // The ARGB image starts uninitialised; the gradient fill covers every pixel opaquely
        // before the save.
        QImage image(578, 127, QImage::Format_ARGB32);
        QPainter p(&image);
        QLinearGradient gradient(0, 0, image.width(), 0);
        gradient.setColorAt(0, colour);
        gradient.setColorAt(1, Qt::white);
        p.fillRect(image.rect(), gradient);
        p.end();
        SaveGif(image, QStringLiteral("Images/SpeakerBg/%1.gif").arg(++n));
    }
}

// The prompt's pictures: information, question, warning and error
// (Picture\HintInfo\System_Pop_<kind>.jpg).
void PromptPictures() {
    // mark is UTF-8 text ('×' is not ASCII), so it is read with fromUtf8.
    const struct {
        const char* name;
        const char* mark;
        QColor colour;
    } pictures[] = {
        {"Info", "i", QColor(58, 123, 213)},
        {"Question", "?", QColor(60, 160, 90)},
        {"Warning", "!", QColor(230, 150, 30)},
        {"Error", "×", QColor(210, 50, 50)},
    };
    for (const auto& pic : pictures) {
        QImage image(100, 100, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(pic.colour);
        p.drawEllipse(14, 14, 72, 72);
        p.setPen(Qt::white);
        // A 48-pixel bold mark, centred over a 72-pixel disc that sits 14 pixels in from each
        // edge.
        p.setFont(SmallFont(48, true));
        p.drawText(image.rect(), Qt::AlignCenter, QString::fromUtf8(pic.mark));
        p.end();
        Save(image,
             QStringLiteral("Picture/HintInfo/System_Pop_%1.jpg").arg(QLatin1String(pic.name)),
             "JPG");
    }
}

} // namespace

int main(int argc, char** argv) {
    // Exactly one argument, the program folder; anything else prints the usage and exits with 2
    // before any file is written.
    if (argc != 2) {
        std::fprintf(stderr, "usage: MakeAssets <program folder>\n");
        return 2;
    }
    // The offscreen platform is set before QGuiApplication is built, so the tool runs without a
    // display; the application object itself is needed before fonts and text drawing can be used.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // g_root must be set before the first picture is saved, because Path reads it.
    g_root = QString::fromLocal8Bit(argv[1]);
    Emoticons();
    Levels();
    Faces();
    ChatLogPictures();
    Strip(QStringLiteral("Images/imglstAVSend.bmp"), 4, QColor(60, 160, 90));
    Strip(QStringLiteral("Images/imglstAVRecv.bmp"), 4, QColor(60, 110, 200));
    Strip(QStringLiteral("Images/imglstUserGroup.bmp"), 8, QColor(200, 120, 60));
    Strip(QStringLiteral("Images/imglstMicState.bmp"), 4, QColor(180, 60, 160));
    // Three skins, each drawn by all three steps in turn; BlueImagesc has the same brand as
    // FenseImages but its own blue.
    for (const TSkin& skin : {TSkin{"FenseImages", "Lumora", QColor(232, 96, 156)},
                              TSkin{"BlueImages", "Taviq", QColor(58, 123, 213)},
                              TSkin{"BlueImagesc", "Lumora", QColor(70, 130, 200)}}) {
        Skin(skin);
        SkinWindows(skin);
        SkinUserInfoTitle(skin);
    }
    RoomLogo();
    NoticePictures();
    MessengerPictures();
    PaneIcons();
    SpeakerBackgrounds();
    PromptPictures();
    ExitPictures();
    return 0;
}
