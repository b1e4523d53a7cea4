/*
 * Builds the process-wide shared resources and frees them in a set order. The constructor sets up
 * the program folder and the codec, lets the optional maker fill the TAVSetting slot, then loads
 * the picture files. An exception thrown during loading is logged, and whatever was loaded before
 * it stays. LevelPicture and GifList only read what LoadPictures filled.
 */
#include "zephane/uPublicForm.h"

#include "common/uProgramFolder.h"
#include "zephane/uDebug.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

TPublicForm* PublicForm = nullptr;

namespace {

QString Under(const QString& folder, const QString& relative) {
    return QDir(folder).filePath(relative);
}

} // namespace

TPublicForm::TPublicForm(const TAVSettingMaker& makeAVSetting)
    : m_programFolder(QString::fromStdString(::ProgramFolder().string()))
    , m_codec(std::make_unique<TMessageCodec>()) {
    // The maker runs with the codec already made and before any picture is loaded.
    if (makeAVSetting) {
        makeAVSetting(*this);
    }
    // A failure ends the loading quietly and keeps what was loaded.
    try {
        LoadPictures();
    } catch (...) {
        DebugLog("PublicForm: loading the pictures stopped early");
    }
}

// Pictures and image lists are cleared by hand. Left to member order, the public image lists would
// be destroyed only after the codec and the TAVSetting.
TPublicForm::~TPublicForm() {
    m_levels = {};
    m_gifList.clear();
    imgDiamond = imgDiamond2 = ImgHeadRect = QImage();
    for (TImageList* list : {&imglstAVSend, &imglstAVRecv, &imgPMic, &imglstUserGroup, &ilFace}) {
        list->Clear();
    }
    m_codec.reset();
    m_avSetting.reset();
}

QImage TPublicForm::LevelPicture(int level) const {
    // A level of 31 or -1 gives a null picture. A level inside the range whose file was missing
    // also gives null, because its array slot was never set.
    if (level < 0 || level >= kLevelPictureCount) {
        return {};
    }
    return m_levels[static_cast<size_t>(level)];
}

void TPublicForm::LoadPictures() {
    const QString images = Under(m_programFolder, QStringLiteral("Images"));
    LoadImageStrip(Under(images, QStringLiteral("imglstAVSend.bmp")), imglstAVSend);
    LoadImageStrip(Under(images, QStringLiteral("imglstAVRecv.bmp")), imglstAVRecv);
    LoadImageStrip(Under(images, QStringLiteral("imglstUserGroup.bmp")), imglstUserGroup);
    LoadImageStrip(Under(images, QStringLiteral("imglstMicState.bmp")), imgPMic);

    const QString levels = Under(images, QStringLiteral("UserGroup"));
    // A file that cannot be opened or decoded leaves its slot null and adds no GifList entry.
    // Since n only grows, GifList stays in ascending level order. The raw bytes are kept for
    // animation, while QImage holds the decoded frame.
    for (int n = 0; n < kLevelPictureCount; ++n) {
        QFile file(Under(levels, QString::number(n) + QStringLiteral(".gif")));
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QByteArray data = file.readAll();
        QImage picture = QImage::fromData(data);
        if (picture.isNull()) {
            continue;
        }
        m_levels[static_cast<size_t>(n)] = std::move(picture);
        m_gifList.push_back({n, data});
    }

    const QString faces = Under(m_programFolder, QStringLiteral("face"));
    // Faces 1 to 80 are appended in order, skipping gaps, so a face's index in ilFace equals n - 1
    // only when no earlier file was missing.
    for (int n = 1; n <= 80; ++n) {
        const QString file = Under(faces, QString::number(n) + QStringLiteral("_r.bmp"));
        if (!QFileInfo::exists(file)) {
            continue;
        }
        const QImage face(file);
        if (!face.isNull()) {
            ilFace.Add(face);
        }
    }
}
