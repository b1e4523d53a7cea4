#pragma once

#include "zephane/uImageList.h"
#include "zephane/uMessageCodec.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <vector>

// The media engine's device availability, shared by the capture form and the players. The media
// layer defines it and fills the slot of TPublicForm (SetAVSetting); until then the slot is
// empty.
class TAVSetting;

// One level picture of "Images\UserGroup\", kept whole so it can be played as an animation.
struct TLevelGif {
    int level = 0;
    QByteArray data;
};

constexpr int kLevelPictureCount = 31;
constexpr int kImageListCell = 20;

// The shared resources of the room and the messenger, never shown: the room's message codec,
// the TAVSetting slot, the image lists and the level pictures. Created and freed by the main
// window; one process-wide instance (PublicForm). User-interface thread.
class TPublicForm {
public:
    // Fills the TAVSetting slot at creation (the media layer's part); may be empty.
    using TAVSettingMaker = std::function<void(TPublicForm& form)>;

    // FormCreate: the program folder, the codec, the slot, then the pictures found under the
    // program folder (missing ones are skipped).
    explicit TPublicForm(const TAVSettingMaker& makeAVSetting = {});
    // FormDestroy: pictures first, then the codec, then the TAVSetting.
    ~TPublicForm();
    TPublicForm(const TPublicForm&) = delete;
    TPublicForm& operator=(const TPublicForm&) = delete;

    [[nodiscard]] const QString& ProgramFolder() const { return m_programFolder; }
    [[nodiscard]] TMessageCodec& Codec() { return *m_codec; }

    // The slot: owned from here on; `T` is TAVSetting or a class derived from it.
    template <class T> void SetAVSetting(std::unique_ptr<T> setting) {
        m_avSetting =
            TAVSettingOwner(setting.release(), [](TAVSetting* p) { delete static_cast<T*>(p); });
    }
    [[nodiscard]] TAVSetting* AVSetting() const { return m_avSetting.get(); }

    // A null picture for a level outside 0..30 or without a file.
    [[nodiscard]] QImage LevelPicture(int level) const;
    // The levels that exist, in ascending order.
    [[nodiscard]] const std::vector<TLevelGif>& GifList() const { return m_gifList; }

    QImage imgDiamond;
    QImage imgDiamond2;
    QImage ImgHeadRect;
    TImageList imglstAVSend{kImageListCell, kImageListCell};
    TImageList imglstAVRecv{kImageListCell, kImageListCell};
    TImageList imgPMic{kImageListCell, kImageListCell};
    TImageList imglstUserGroup{kImageListCell, kImageListCell};
    TImageList ilFace{kImageListCell, kImageListCell};

private:
    using TAVSettingOwner = std::unique_ptr<TAVSetting, void (*)(TAVSetting*)>;

    void LoadPictures();

    QString m_programFolder;
    TAVSettingOwner m_avSetting{nullptr, [](TAVSetting*) {}};
    std::unique_ptr<TMessageCodec> m_codec;
    std::vector<TLevelGif> m_gifList;
    std::array<QImage, kLevelPictureCount> m_levels;
};

// The one shared-resources form while the main window exists, else null.
extern TPublicForm* PublicForm;
