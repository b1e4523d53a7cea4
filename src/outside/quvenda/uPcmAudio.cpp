/*
 * Converts a PCM description into Qt's audio format and checks that a device accepts it.
 */
#include "outside/quvenda/uPcmAudio.h"

#include <QAudioDevice>
#include <QAudioFormat>

namespace quvenda {

// out is filled even when the result is false. The result is false when the device is null or does
// not support rate, channel count and Int16.
bool QtFormatFor(const QAudioDevice& device, const TWaveFormat& pcm, QAudioFormat& out) {
    out.setSampleRate(static_cast<int>(pcm.samplesPerSec));
    out.setChannelCount(pcm.channels);
    out.setSampleFormat(QAudioFormat::Int16);
    return !device.isNull() && device.isFormatSupported(out);
}

} // namespace quvenda
