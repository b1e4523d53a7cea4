/*
 * Builds and reads the emoticon table "emotion.ini". MakeEmotionIni hashes each numbered picture
 * of a folder and writes one section per number in a single pass. The hidden form behind
 * EmotionMaker() is made on first call and made again if it is ever deleted. ReadEmotionIni turns
 * a table back into TEmotion entries.
 */
#include "zephane/uEmotionMaker.h"

#include "common/uIniFile.h"
#include "platform/uMessageBox.h"
#include "ui_uEmotionMaker.h"
#include "zephane/uMessageCodec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPointer>
#include <QSaveFile>

TfrmMakeEmotion::TfrmMakeEmotion(QWidget* parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::frmMakeEmotion>()) {
    m_ui->setupUi(this);
    connect(m_ui->Button1, &QPushButton::clicked, this, &TfrmMakeEmotion::Button1Click);
}

TfrmMakeEmotion::~TfrmMakeEmotion() = default;

// A missing file gives an empty hash without decoding anything, so its section is still written,
// just with an empty FlagStr.
QString TfrmMakeEmotion::PictureHash(const QString& file) {
    if (!QFileInfo::exists(file)) {
        return {};
    }
    return TMessageCodec::PictureToHash(QImage(file));
}

QString TfrmMakeEmotion::HashText(const QString& text) {
    return TMessageCodec::HashText(text.toUtf8());
}

// For n = 3 the sections read "[3]", "Type=0", "File=3.gif", "key=[3]" and then the hash. The
// whole text is built in memory before anything is written.
bool TfrmMakeEmotion::MakeEmotionIni(const QString& folder) {
    QByteArray text;
    for (int n = 0; n < kEmotionTableCount; ++n) {
        const QByteArray number = QByteArray::number(n);
        const QString hash = PictureHash(folder + QString::number(n) + QStringLiteral(".gif"));
        text += "[" + number + "]\r\n";
        text += "Type=0\r\n";
        text += "File=" + number + ".gif\r\n";
        text += "key=[" + number + "]\r\n";
        text += "FlagStr=" + hash.toLatin1() + "\r\n";
    }
    // The folder is created first so that opening the file does not fail on a new folder.
    QDir().mkpath(folder);
    // QSaveFile writes to a temporary file and replaces emotion.ini only on commit, so a failed
    // write leaves any earlier table untouched.
    QSaveFile file(folder + QStringLiteral("emotion.ini"));
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    file.write(text);
    return file.commit();
}

void TfrmMakeEmotion::Button1Click() {
    MakeEmotionIni(m_ui->Edit1->text());
    ShowMessageBox({this, QString(), QStringLiteral("ok"), TMsgButtons::Ok, TMsgIcon::None});
}

TfrmMakeEmotion& EmotionMaker() {
    // QPointer turns null when the form is destroyed, so the next call builds a fresh instance
    // instead of returning a dangling one.
    static QPointer<TfrmMakeEmotion> maker;
    if (maker == nullptr) {
        maker = new TfrmMakeEmotion;
        // The form has no parent and is kept off screen; it lives until something deletes it.
        maker->setAttribute(Qt::WA_DontShowOnScreen);
    }
    return *maker;
}

TEmotions ReadEmotionIni(const QString& folder) {
    const QString file = folder + QStringLiteral("emotion.ini");
    if (!QFileInfo::exists(file)) {
        return {};
    }
    // Each section becomes one entry, whatever its name. Keys that are absent come back as Type 0
    // and whatever ReadString yields.
    const TIniFile ini(std::filesystem::path(file.toStdString()));
    TEmotions table;
    for (const std::string& section : ini.ReadSections()) {
        const auto text = [&](const char* key) {
            return QString::fromStdString(ini.ReadString(section, key));
        };
        TEmotion emotion;
        emotion.Type = ini.ReadInteger(section, "Type", 0);
        emotion.File = text("File");
        emotion.key = text("key");
        emotion.FlagStr = text("FlagStr");
        table.push_back(std::move(emotion));
    }
    return table;
}
