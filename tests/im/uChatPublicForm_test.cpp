/*
 * Covers the shared chat resources object: drawing a face from its three face lists with
 * online-state overlays, greying pictures, loading numbered faces and decoration pictures from the
 * program folder, and finding the single live instance. Pictures are written into a temporary
 * TMessengerHome before the form is built, because the form reads them while it is constructed.
 * The skin test shows that a skin folder's pictures take the place of the shipped ones. One test
 * also checks the format of the machine's MAC address and local IP.
 */
#include "im/uChatPublicForm.h"
#include "im/uClientFakes.h"
#include "im/uCommonFunction.h"
#include "im/uDataCenter.h"
#include "support/uHex.h"
#include "zephane/uBranding.h"

#include <QImage>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

namespace {

// A w × h ARGB picture of one colour, used both as faces and as targets that show whether DrawHead
// wrote.
QImage Solid(QRgb color, int w, int h) {
    QImage p(w, h, QImage::Format_ARGB32);
    p.fill(color);
    return p;
}

// A form with `count` faces in each size, face i drawn in colour i.
struct Faces {
    explicit Faces(int count) {
        for (int i = 0; i < count; ++i) {
            // Face i has red 10 × (i + 1), so face 0 is (10, 0, 0) and face 1 is (20, 0, 0); the
            // colour tells which face was drawn.
            const QRgb c = qRgb(10 * (i + 1), 0, 0);
            form.BHeadImages.Add(Solid(c, 40, 40));
            form.MHeadImages.Add(Solid(c, 20, 20));
            form.SHeadImages.Add(Solid(c, 16, 16));
        }
    }
    TChatPublicForm form;
};

} // namespace

TEST(ChatPublicForm, DrawHeadBySizeType) {
    Faces f(3);
    struct Row {
        int sizeType;
        QSize start;
        QSize size;
    };
    // Fixed sizes replace the 5 × 5 target with the face list's size; kHeadStretch keeps the
    // target's own 60 × 60.
    const Row rows[] = {
        {kHeadBig, {5, 5}, {40, 40}},
        {kHeadMiddle, {5, 5}, {20, 20}},
        {kHeadSmall, {5, 5}, {16, 16}},
        {kHeadStretch, {60, 60}, {60, 60}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sizeType);
        QImage target = Solid(qRgb(1, 2, 3), row.start.width(), row.start.height());
        f.form.DrawHead(1, target, kHeadOverlayNone, row.sizeType);
        EXPECT_EQ(target.size(), row.size);
        // The centre pixel is (20, 0, 0), face 1's colour, for every size type.
        EXPECT_EQ(target.pixel(row.size.width() / 2, row.size.height() / 2), qRgb(20, 0, 0));
    }
    QImage untouched = Solid(qRgb(1, 2, 3), 8, 8);
    // A size type that none of the constants names leaves the target as it was.
    f.form.DrawHead(1, untouched, kHeadOverlayNone, 7);
    EXPECT_EQ(untouched.pixel(0, 0), qRgb(1, 2, 3));
}

TEST(ChatPublicForm, AFaceIndexOutsideTheMiddleListDrawsNothing) {
    Faces f(3);
    // Index 3 now exists in the big list but not in the middle one.
    f.form.BHeadImages.Add(Solid(qRgb(9, 9, 9), 40, 40)); // one more big face than middle ones
    for (const int index : {-1, 3}) {
        for (const int sizeType : {kHeadBig, kHeadStretch}) {
            SCOPED_TRACE(index);
            QImage target = Solid(qRgb(1, 2, 3), 8, 8);
            // Both -1 and 3 fail the bounds check against the middle list, even when a big face or
            // a stretch is asked for, so the target stays 8 × 8 and untouched.
            f.form.DrawHead(index, target, kHeadOverlayNone, sizeType);
            EXPECT_EQ(target.size(), QSize(8, 8));
            EXPECT_EQ(target.pixel(0, 0), qRgb(1, 2, 3));
        }
    }
}

TEST(ChatPublicForm, OverlaysShowTheOnlineState) {
    Faces f(1);
    f.form.imgNA = Solid(qRgb(0, 0, 255), 16, 9);
    QImage away;
    // An empty target takes the 40 × 40 big face, and the mark is then drawn onto it.
    f.form.DrawHead(0, away, kHeadOverlayAway, kHeadBig);
    // The 16 x 9 mark sits at (24, 31) of a 40 x 40 face.
    EXPECT_EQ(away.pixel(23, 39), qRgb(10, 0, 0));
    EXPECT_EQ(away.pixel(24, 31), qRgb(0, 0, 255));
    EXPECT_EQ(away.pixel(39, 39), qRgb(0, 0, 255));
    EXPECT_EQ(away.pixel(24, 30), qRgb(10, 0, 0));
    // Overlays 2 and 3 draw the face greyed instead of marked.
    for (const int overlay : {2, 3}) {
        QImage grey;
        f.form.DrawHead(0, grey, overlay, kHeadBig);
        // Face 0 is (10, 0, 0), so only the red weight counts: (77 × 10) >> 8 = 3.
        const int g = (77 * 10) >> 8;
        EXPECT_EQ(grey.pixel(0, 0), qRgb(g, g, g));
    }
}

TEST(ChatPublicForm, GrayBitmapWeighsTheColours) {
    QImage p(3, 1, QImage::Format_RGB32);
    p.setPixel(0, 0, qRgb(255, 0, 0));
    p.setPixel(1, 0, qRgb(255, 255, 255));
    p.setPixel(2, 0, qRgb(0, 0, 255));
    // GrayBitmap edits the picture in place; pure red and pure blue land on different greys, and
    // white stays white.
    GrayBitmap(p);
    EXPECT_EQ(p.pixel(0, 0), qRgb(76, 76, 76));
    EXPECT_EQ(p.pixel(1, 0), qRgb(255, 255, 255));
    EXPECT_EQ(p.pixel(2, 0), qRgb(27, 27, 27));
}

TEST(ChatPublicForm, HeadPicturesLoadUntilTheFirstMissingFace) {
    TMessengerHome home;
    const auto faces = home.Path() / "face";
    std::filesystem::create_directories(faces);
    auto save = [&](const std::string& name, const QImage& p) {
        ASSERT_TRUE(p.save(QString::fromStdString((faces / name).string())));
    };
    // Face 1 has all three sizes: big 1.bmp, middle 1_r.bmp and small 1-1.bmp.
    save("1.bmp", Solid(qRgb(200, 0, 0), 40, 40));
    save("1_r.bmp", Solid(qRgb(0, 200, 0), 20, 20));
    QImage small = Solid(qRgb(0, 128, 128), 16, 16); // the mask colour all round
    // One pixel off the mask colour, to show that the small face keeps its drawing while its
    // border turns transparent.
    small.setPixel(8, 8, qRgb(0, 0, 200));
    save("1-1.bmp", small);
    save("2.bmp", Solid(qRgb(1, 1, 1), 40, 40)); // no middle or small picture
    save("4.bmp", Solid(qRgb(4, 4, 4), 40, 40)); // after the gap: not loaded
    {
        // A 1 x 1 yellow picture, written by hand (pictures are read as GIF, never written).
        const std::vector<uint8_t> gif = Hex("47 49 46 38 39 61 01 00 01 00 80 00 00"
                                             "ff ff 00 00 00 00"
                                             "2c 00 00 00 00 01 00 01 00 00"
                                             "02 02 44 01 00 3b");
        // 75.gif is loaded apart from the numbered faces and ends up as the third entry.
        std::ofstream out(faces / "75.gif", std::ios::binary);
        out.write(reinterpret_cast<const char*>(gif.data()),
                  static_cast<std::streamsize>(gif.size()));
    }

    TChatPublicForm form;
    form.LoadHeadImages(home.Path());
    // Faces 1 and 2 load, face 3 is missing so 4.bmp is never read, and the GIF adds the third
    // entry to each list.
    EXPECT_EQ(form.BHeadImages.Count(), 3);
    EXPECT_EQ(form.MHeadImages.Count(), 3);
    EXPECT_EQ(form.SHeadImages.Count(), 3);
    EXPECT_EQ(form.MHeadImages.Item(0).pixel(0, 0), qRgb(0, 200, 0));
    // Face 2 has no middle picture, so a white blank holds its place and the lists stay the same
    // length.
    EXPECT_EQ(form.MHeadImages.Item(1).pixel(0, 0), qRgb(255, 255, 255)); // blank
    // The small face's mask-coloured pixels become fully transparent.
    EXPECT_EQ(qAlpha(form.SHeadImages.Item(0).pixel(0, 0)), 0);
    EXPECT_EQ(form.SHeadImages.Item(0).pixel(8, 8), qRgb(0, 0, 200));
    EXPECT_EQ(form.BHeadImages.Item(2).size(), QSize(40, 40));
    // The 1 × 1 GIF is scaled up to the 40 × 40 big size.
    EXPECT_EQ(form.BHeadImages.Item(2).pixel(20, 20), qRgb(255, 255, 0));
}

TEST(ChatPublicForm, IsFoundWhileItLives) {
    // No form lives yet, so the global lookup finds nothing.
    EXPECT_EQ(ChatPublicForm(), nullptr);
    {
        TChatPublicForm form;
        EXPECT_EQ(ChatPublicForm(), &form);
        // A new form has no AV settings yet, and its built-in state pictures have fixed sizes.
        EXPECT_EQ(form.AVSetting(), nullptr);
        EXPECT_EQ(form.imgNA.size(), QSize(16, 9));
        EXPECT_EQ(form.imgExpanding.size(), QSize(14, 14));
    }
    // Destroying the form clears the lookup again.
    EXPECT_EQ(ChatPublicForm(), nullptr);
}

// The folder ships as "IM/images"; the chat log's pictures are looked up in the data store's
// folder and the shared resources load theirs by name: on a case-sensitive file system both must
// spell it the same.
TEST(ChatPublicForm, TheDataStoreAndTheSharedResourcesUseTheShippedImagesFolder) {
    TMessengerHome home;
    const auto shipped = home.Path() / "IM" / "images";
    std::filesystem::create_directories(shipped);
    ASSERT_TRUE(Solid(qRgb(200, 10, 10), 149, 113)
                    .save(QString::fromStdString((shipped / "avdefault.bmp").string())));
    // Only the header is written; the file is only checked for existence.
    std::ofstream(shipped / "LoadingImg.gif") << "GIF89a";

    TDataCenter data;
    // The data store's images folder must be exactly the shipped IM/images path.
    EXPECT_EQ(data.SysInfo().Path.imImagesFolder, shipped);
    EXPECT_TRUE(std::filesystem::exists(data.SysInfo().Path.imImagesFolder / "LoadingImg.gif"));
    TChatPublicForm form;
    // The default avatar comes from avdefault.bmp in that folder; (70, 50) lies inside its 149 ×
    // 113 area.
    EXPECT_EQ(form.DefaultAvatar().pixel(70, 50), qRgb(200, 10, 10));
}

TEST(CommonFunction, MachineFactsAreWellFormedOrEmpty) {
    const std::string mac = TCommonFun::GetMacAddress();
    // Either empty or twelve upper-case hex digits with no separators.
    EXPECT_TRUE(mac.empty() || std::regex_match(mac, std::regex("[0-9A-F]{12}"))) << mac;
    const std::string ip = TNetInfo::GetLocalIP();
    EXPECT_TRUE(ip.empty() || std::regex_match(ip, std::regex("[0-9]+(\\.[0-9]+){3}"))) << ip;
    // The loopback address is never reported as the local IP.
    EXPECT_NE(ip, "127.0.0.1");
}

TEST(ChatPublicForm, TheDecorationPicturesLoadFromTheImagesFolder) {
    TMessengerHome home;
    const auto images = home.Path() / "IM" / "images";
    std::filesystem::create_directories(images);
    auto save = [&](const std::string& name, const QImage& p) {
        ASSERT_TRUE(p.save(QString::fromStdString((images / name).string()), "BMP"));
    };
    save("TitleBG.bmp", Solid(qRgb(1, 2, 3), 1, 45));
    save("ToolbarBG.bmp", Solid(qRgb(4, 5, 6), 1, 45));
    save("Avatar.bmp", Solid(qRgb(7, 8, 9), 149, 113));
    save("UserInfoTitle.bmp", Solid(qRgb(10, 11, 12), 475, 20));
    // A 48 × 16 strip splits into three 16 × 16 cells.
    QImage strip = Solid(qRgb(255, 0, 255), 48, 16); // three cells on the masked colour
    strip.setPixel(20, 8, qRgb(0, 200, 0));
    save("IconList.bmp", strip);
    save("SysIcon.bmp", Solid(qRgb(255, 0, 255), 32, 16));
    TChatPublicForm form;
    EXPECT_EQ(form.imgTitleBG.pixel(0, 44), qRgb(1, 2, 3));
    EXPECT_EQ(form.imgToolbarBG.size(), QSize(1, 45));
    EXPECT_EQ(form.imgAvatar.pixel(148, 112), qRgb(7, 8, 9));
    EXPECT_EQ(form.imgUserInfoTitile.size(), QSize(475, 20));
    ASSERT_EQ(form.IconList.Count(), 3);
    // Strip pixel (20, 8) falls in cell 1 at x = 20 − 16 = 4, and the magenta around it becomes
    // transparent.
    EXPECT_EQ(form.IconList.Item(1).pixel(4, 8), qRgb(0, 200, 0));
    EXPECT_EQ(qAlpha(form.IconList.Item(1).pixel(0, 0)), 0);
    // SysIcon.bmp is 32 × 16, so it gives two 16-pixel cells.
    EXPECT_EQ(form.imglstSysIcon.Count(), 2);
}

// The branding's skin folder has pictures of its own colour: they take the place of the shipped
// ones; a picture it does not have stays the shipped one.
TEST(ChatPublicForm, TheSkinsDecorationPicturesComeFirst) {
    TMessengerHome home;
    const auto images = home.Path() / "IM" / "images";
    const auto skin = home.Path() / "SkinImages" / "BlueImages";
    std::filesystem::create_directories(images);
    std::filesystem::create_directories(skin);
    auto save = [](const std::filesystem::path& file, const QImage& p) {
        ASSERT_TRUE(p.save(QString::fromStdString(file.string()), "BMP"));
    };
    save(images / "UserInfoTitle.bmp", Solid(qRgb(232, 96, 156), 475, 20));
    save(images / "TitleBG.bmp", Solid(qRgb(1, 2, 3), 1, 45));
    save(skin / "UserInfoTitle.bmp", Solid(qRgb(58, 123, 213), 475, 20));
    // SkinPath is global: the shipped value is kept so it can be put back.
    const std::string shipped = SkinPath;
    // Written with backslashes, yet the form still finds SkinImages/BlueImages on this file
    // system.
    SkinPath = "SkinImages\\BlueImages\\";
    TChatPublicForm form;
    // The pictures are read while the form is built, so the skin path can be restored before the
    // checks.
    SkinPath = shipped;
    // UserInfoTitle comes from the skin folder; TitleBG, which the skin lacks, comes from the
    // shipped folder.
    EXPECT_EQ(form.imgUserInfoTitile.pixel(10, 10), qRgb(58, 123, 213));
    EXPECT_EQ(form.imgTitleBG.pixel(0, 10), qRgb(1, 2, 3));
}
