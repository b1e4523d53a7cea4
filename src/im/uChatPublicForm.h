#pragma once

#include "zephane/uImageList.h"
#include "zephane/uMessageCodec.h"

#include <QImage>
#include <QString>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <vector>

class TAVSetting;

// The head pictures: every picture is scaled to the list's size as it is added; AddMasked makes
// one colour transparent first, as the small head pictures need.
class THeadImageList : public TImageList {
public:
    using TImageList::TImageList;

    void Add(const QImage& picture);
    void AddMasked(const QImage& picture, QRgb maskColor);
};

// The emoticon table and folder handed to every one-to-one chat editor; nothing in the
// messenger fills them.
struct TEmotionRes {
    TEmotions emotions;
    QString folder;
};

// Overlays of DrawHead: the online state drawn over a face.
constexpr int kHeadOverlayNone = 0;
constexpr int kHeadOverlayAway = 1;
// Size types of DrawHead.
constexpr int kHeadBig = 0;     // 40 x 40
constexpr int kHeadMiddle = 1;  // 20 x 20
constexpr int kHeadSmall = 2;   // 16 x 16
constexpr int kHeadStretch = 3; // the big face stretched over the target

// The small head pictures are masked with this colour, RGB(0, 128, 128).
constexpr QRgb kSmallHeadMask = 0xFF008080;

// The messenger's shared resources: head pictures in three sizes, the group header and away
// pictures, the decoration pictures, the face drawing with its online-state look, the emoticon
// holder and the media device object. One hidden instance, made and freed by the messenger main
// window (which owns it); ChatPublicForm() finds it. User-interface thread.
class TChatPublicForm : public QWidget {
    Q_OBJECT

public:
    explicit TChatPublicForm(QWidget* owner = nullptr);
    ~TChatPublicForm() override;

    THeadImageList MHeadImages{20, 20};
    THeadImageList BHeadImages{40, 40};
    THeadImageList SHeadImages{16, 16};
    QImage imgExpanding;   // 14 x 14, an open group
    QImage imgUnExpanding; // 14 x 14, a closed group
    QImage imgNA;          // 16 x 9, the away mark
    // The decoration pictures, from "IM\images": "IconList.bmp" and "SysIcon.bmp" (strips of
    // square cells), "TitleBG.bmp" and "ToolbarBG.bmp" (1 x 45), "Avatar.bmp" (149 x 113) and
    // "UserInfoTitle.bmp" (475 x 20).
    THeadImageList IconList;
    THeadImageList imglstSysIcon;
    QImage imgTitleBG;
    QImage imgToolbarBG;
    QImage imgAvatar;
    QImage imgUserInfoTitile;

    TEmotionRes& EmotionRes() { return m_emotionRes; }
    const QImage& DefaultAvatar() const { return m_defaultAvatar; }

    // The device object of the media layer, which hands it over right after this form is made
    // (the messenger main window's makeAVSetting); owned from then on. `T` is TAVSetting or a
    // class derived from it.
    template <class T> void SetAVSetting(std::unique_ptr<T> setting) {
        m_avSetting =
            TAVSettingHolder(setting.release(), [](TAVSetting* p) { delete static_cast<T*>(p); });
    }
    TAVSetting* AVSetting() const { return m_avSetting.get(); }

    // Draws the face into `target`: size types 0..2 make it that face, 3 stretches the big face
    // over it (keeping its size). Overlay 1 puts the away mark into its lower right corner, 2
    // and 3 turn it grey. Nothing for a face outside the middle list or an unknown size type.
    void DrawHead(int faceIndex, QImage& target, int overlay, int sizeType) const;

    // Fills the three head lists from "face\<n>.bmp" (with "<n>_r.bmp" and "<n>-1.bmp" for the
    // middle and small sizes, blank when missing) for n = 1.. until the first missing one, then
    // the first frames of "face\72.gif" to "face\81.gif" that exist. Face number 0 is
    // "face\1.bmp".
    void LoadHeadImages(const std::filesystem::path& programFolder);

private:
    using TAVSettingHolder = std::unique_ptr<TAVSetting, void (*)(TAVSetting*)>;

    TEmotionRes m_emotionRes;
    QImage m_defaultAvatar;
    TAVSettingHolder m_avSetting{nullptr, nullptr};
};

// The shared resources form while it exists, else null.
TChatPublicForm* ChatPublicForm();

// Turns the picture grey: (28 x blue + 151 x green + 77 x red) / 256 in each colour; the
// transparency stays.
void GrayBitmap(QImage& picture);
