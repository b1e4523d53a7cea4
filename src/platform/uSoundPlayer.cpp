/*
 * Plays a file once through a QSoundEffect parented to the application; the effect deletes itself
 * when playback stops or loading fails.
 */
#include "platform/uSoundPlayer.h"

#include <QCoreApplication>
#include <QSoundEffect>
#include <QUrl>

void PlaySoundFile(const std::filesystem::path& file) {
    std::error_code ec;
    // The error_code form never throws, so an unreadable path counts as missing.
    if (!std::filesystem::is_regular_file(file, ec)) {
        return;
    }
    // The effect lives until it has played (or failed to load), then goes.
    auto* effect = new QSoundEffect(QCoreApplication::instance());
    QObject::connect(effect, &QSoundEffect::playingChanged, effect, [effect] {
        // playingChanged also fires when playback starts, and this check keeps the effect alive
        // until it ends.
        if (!effect->isPlaying()) {
            effect->deleteLater();
        }
    });
    QObject::connect(effect, &QSoundEffect::statusChanged, effect, [effect] {
        if (effect->status() == QSoundEffect::Error) {
            effect->deleteLater();
        }
    });
    effect->setSource(QUrl::fromLocalFile(QString::fromStdString(file.string())));
    effect->play();
}
