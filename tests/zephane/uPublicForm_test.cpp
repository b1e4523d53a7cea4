/*
 * Checks that the shared form loads level pictures and face bitmaps from the home folder and owns
 * the media settings object put in its slot. Level pictures are numbered files read into a list
 * that skips missing numbers, so list index and level differ after a gap. The form's optional
 * constructor callback fills the slot, and the object in it is destroyed with the form.
 */
#include "support/uTempHome.h"
#include "zephane/uPublicForm.h"

#include <QImage>

#include <gtest/gtest.h>

// A stand-in for the media layer's class, to see the slot own and free it.
class TAVSetting {
public:
    // Keeps a reference to the caller's flag and sets it when destroyed, which is how the test
    // sees the form free it.
    explicit TAVSetting(bool& freed)
        : m_freed(freed) {}
    ~TAVSetting() { m_freed = true; }

private:
    bool& m_freed;
};

namespace {

// On failure the ASSERT ends only this helper, not the calling test.
void SavePicture(const std::filesystem::path& file, const char* format) {
    std::filesystem::create_directories(file.parent_path());
    QImage p(20, 20, QImage::Format_RGB32);
    p.fill(Qt::green);
    ASSERT_TRUE(p.save(QString::fromStdString(file.string()), format));
}

} // namespace

TEST(PublicForm, LevelPicturesWithGapsAndFaces) {
    TTempHome home;
    // Levels 0 to 30 without 5 and 7 give 29 files, written as PNG data under .gif names.
    for (int n = 0; n <= 30; ++n) {
        if (n != 5 && n != 7) {
            SavePicture(home / ("Images/UserGroup/" + std::to_string(n) + ".gif"), "PNG");
        }
    }
    SavePicture(home / "face/1_r.bmp", "BMP");
    SavePicture(home / "face/3_r.bmp", "BMP");
    TPublicForm form;
    EXPECT_EQ(form.GifList().size(), 29u);
    EXPECT_TRUE(form.LevelPicture(5).isNull());
    EXPECT_TRUE(form.LevelPicture(7).isNull());
    EXPECT_FALSE(form.LevelPicture(6).isNull());
    EXPECT_TRUE(form.LevelPicture(31).isNull());
    // Indexes 0 to 4 hold levels 0 to 4, so after the gap at 5, index 5 holds level 6.
    EXPECT_EQ(form.GifList()[5].level, 6);
    EXPECT_EQ(form.ilFace.Count(), 2);
    EXPECT_EQ(form.ilFace.Width(), 20);
}

TEST(PublicForm, EmptyFolderLoadsNothing) {
    TTempHome home;
    TPublicForm form;
    EXPECT_TRUE(form.GifList().empty());
    EXPECT_EQ(form.ilFace.Count(), 0);
    EXPECT_EQ(form.imglstAVSend.Count(), 0);
    EXPECT_EQ(form.AVSetting(), nullptr);
}

TEST(PublicForm, TheSlotIsFilledAtCreationAndFreedWithTheForm) {
    TTempHome home;
    bool freed = false;
    {
        // The callback runs during construction and gives the slot an object tied to freed.
        TPublicForm form(
            [&freed](TPublicForm& f) { f.SetAVSetting(std::make_unique<TAVSetting>(freed)); });
        EXPECT_NE(form.AVSetting(), nullptr);
        EXPECT_FALSE(freed);
    }
    EXPECT_TRUE(freed);
}
