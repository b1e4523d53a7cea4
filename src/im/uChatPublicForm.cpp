/*
 * Holds the program's shared pictures for the messenger windows: header triangles, the away mark,
 * decoration pictures and three lists of face pictures in 40, 20 and 16 pixel sizes. The hidden
 * widget builds its own default pictures first and then replaces each one with a file from the
 * images folder, or from the skin folder, when such a file loads. The most recently constructed
 * instance is reachable through ChatPublicForm() until it is destroyed. LoadHeadImages fills the
 * face lists so that one index names the same face in all three sizes, and DrawHead reads them by
 * that index.
 */
#include "im/uChatPublicForm.h"

#include "common/uProgramFolder.h"
#include "im/uDataCenter.h"
#include "platform/uPictureCheck.h"
#include "zephane/uBranding.h"
#include "zephane/uImageList.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPolygon>

namespace {

TChatPublicForm* g_form = nullptr;

QString PathText(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

// Loads `relative` (below the program folder) into `picture` when the file exists.
void LoadIfExists(std::string_view relative, QImage& picture) {
    // A missing or undecodable file leaves `picture` as it was, so the drawn defaults stay in
    // place.
    const QString file = PathText(ProgramPath(relative));
    if (PictureExists(file)) {
        QImage loaded(file);
        if (!loaded.isNull()) {
            picture = loaded;
        }
    }
}

// Our own header pictures until the skin's are loaded: a triangle pointing down (open) or
// right (closed).
QImage HeaderPicture(bool open) {
    QImage picture(14, 14, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x55, 0x77, 0x99));
    const QPolygon triangle = open ? QPolygon({QPoint(3, 5), QPoint(11, 5), QPoint(7, 10)})
                                   : QPolygon({QPoint(5, 3), QPoint(10, 7), QPoint(5, 11)});
    painter.drawPolygon(triangle);
    return picture;
}

// The away mark: a small yellow moon on a 16 x 9 picture.
QImage AwayMark() {
    QImage picture(16, 9, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QColor(0x99, 0x77, 0x00));
    painter.setBrush(QColor(0xFF, 0xCC, 0x00));
    painter.drawEllipse(QRectF(7.5, 0.5, 8, 8));
    return picture;
}

QImage Blank(int width, int height) {
    QImage picture(width, height, QImage::Format_ARGB32);
    picture.fill(Qt::white);
    return picture;
}

} // namespace

// ---- THeadImageList ----

void THeadImageList::Add(const QImage& picture) {
    // A picture of any other size is stretched to the list's size, ignoring its aspect ratio.
    if (picture.size() == QSize(Width(), Height())) {
        TImageList::Add(picture);
    } else {
        TImageList::Add(
            picture.scaled(Width(), Height(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
}

void THeadImageList::AddMasked(const QImage& picture, QRgb maskColor) {
    // The mask is applied in a separate list of the same size, and the first picture of that list
    // is what gets added.
    TImageList masked(Width(), Height());
    masked.AddMasked(picture, maskColor);
    Add(masked.Item(0));
}

// ---- TChatPublicForm ----

TChatPublicForm::TChatPublicForm(QWidget* owner)
    : QWidget(owner) {
    setObjectName("ChatPublicForm");
    hide();
    imgExpanding = HeaderPicture(true);
    imgUnExpanding = HeaderPicture(false);
    imgNA = AwayMark();
    m_defaultAvatar = Blank(149, 113);
    const std::string images = std::string(kIMImagesFolder) + "\\";
    LoadIfExists(images + "avdefault.bmp", m_defaultAvatar);
    LoadIfExists(images + "Expanding.bmp", imgExpanding);
    LoadIfExists(images + "UnExpanding.bmp", imgUnExpanding);
    // The form's own decoration pictures, shipped as files of the same folder; those of the
    // branding's skin folder take their place.
    const std::pair<const char*, QImage*> decorations[] = {
        {"TitleBG.bmp", &imgTitleBG},
        {"ToolbarBG.bmp", &imgToolbarBG},
        {"Avatar.bmp", &imgAvatar},
        {"UserInfoTitle.bmp", &imgUserInfoTitile}};
    for (const auto& [name, picture] : decorations) {
        LoadIfExists(images + name, *picture);
        // The skin's file is tried only when SkinPath is set and the file exists; otherwise the
        // picture from the images folder, or the blank picture, stays.
        const std::string skinned = SkinPath + name;
        if (!SkinPath.empty() && QFileInfo::exists(PathText(ProgramPath(skinned)))) {
            LoadIfExists(skinned, *picture);
        }
    }
    LoadImageStrip(PathText(ProgramPath(images + "IconList.bmp")), IconList);
    LoadImageStrip(PathText(ProgramPath(images + "SysIcon.bmp")), imglstSysIcon);
    // The global points at the newest instance; the destructor clears it only if it still points
    // at that instance.
    g_form = this;
}

TChatPublicForm::~TChatPublicForm() {
    if (g_form == this) {
        g_form = nullptr;
    }
}

TChatPublicForm* ChatPublicForm() {
    return g_form;
}

void TChatPublicForm::DrawHead(int faceIndex, QImage& target, int overlay, int sizeType) const {
    // The index is checked against the middle-size list. LoadHeadImages adds to all three lists
    // together, so this bound covers the other two lists as well.
    if (faceIndex < 0 || faceIndex >= MHeadImages.Count()) {
        return;
    }
    switch (sizeType) {
        case kHeadBig:
            target = BHeadImages.Item(faceIndex);
            break;
        case kHeadMiddle:
            target = MHeadImages.Item(faceIndex);
            break;
        case kHeadSmall:
            target = SHeadImages.Item(faceIndex);
            break;
        case kHeadStretch: {
            // Stretch keeps the caller's size: the big face is scaled into the existing picture,
            // so a null target gets nothing.
            if (target.isNull()) {
                return;
            }
            target = target.convertToFormat(QImage::Format_ARGB32);
            target.fill(Qt::transparent);
            QPainter painter(&target);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(target.rect(), BHeadImages.Item(faceIndex));
            break;
        }
        default:
            // An unknown size type leaves the target untouched and adds no overlay.
            return;
    }
    if (target.isNull()) {
        return;
    }
    if (overlay == kHeadOverlayAway) {
        target = target.convertToFormat(QImage::Format_ARGB32);
        QPainter painter(&target);
        // The mark goes in the bottom-right corner; on a 40 x 40 face the 16 x 9 mark is drawn at
        // (24, 31).
        painter.drawImage(target.width() - imgNA.width(), target.height() - imgNA.height(), imgNA);
    } else if (overlay == 2 || overlay == 3) {
        // Overlay values 2 and 3 turn the face grey instead of adding a mark.
        GrayBitmap(target);
    }
}

void TChatPublicForm::LoadHeadImages(const std::filesystem::path& programFolder) {
    BHeadImages.SetSize(40, 40);
    MHeadImages.SetSize(20, 20);
    SHeadImages.SetSize(16, 16);
    const std::filesystem::path faces = programFolder / "face";
    // Faces are numbered from 1, and the first missing or unreadable n.bmp ends the list, so face
    // n sits at index n - 1.
    for (int n = 1;; ++n) {
        const QString big = PathText(faces / (std::to_string(n) + ".bmp"));
        QImage picture(big);
        if (!QFileInfo::exists(big) || picture.isNull()) {
            break;
        }
        BHeadImages.Add(picture);
        const QImage middle(PathText(faces / (std::to_string(n) + "_r.bmp")));
        // A missing middle or small picture is replaced by a blank one, so the three lists keep
        // the same length.
        MHeadImages.Add(middle.isNull() ? Blank(20, 20) : middle);
        const QImage small(PathText(faces / (std::to_string(n) + "-1.bmp")));
        if (small.isNull()) {
            SHeadImages.Add(Blank(16, 16));
        } else {
            SHeadImages.AddMasked(small, kSmallHeadMask);
        }
    }
    // Only the first frame of each GIF is used, and a missing number leaves no slot, so these
    // faces follow one another in number order after the bitmap faces.
    for (int n = 72; n <= 81; ++n) {
        QImageReader reader(PathText(faces / (std::to_string(n) + ".gif")));
        const QImage first = reader.read();
        if (first.isNull()) {
            continue;
        }
        BHeadImages.Add(first.scaled(40, 40, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        MHeadImages.Add(first.scaled(20, 20, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        SHeadImages.AddMasked(first.scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
                              kSmallHeadMask);
    }
}

void GrayBitmap(QImage& picture) {
    if (picture.isNull()) {
        return;
    }
    picture = picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < picture.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb p = line[x];
            // The weights add up to 256, so the shift divides by 256 and the result stays within
            // 0..255. For example, white gives (28 + 151 + 77) × 255 >> 8 = 255. Alpha is kept as
            // it was.
            const int grey = (28 * qBlue(p) + 151 * qGreen(p) + 77 * qRed(p)) >> 8;
            line[x] = qRgba(grey, grey, grey, qAlpha(p));
        }
    }
}
