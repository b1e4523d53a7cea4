/*
 * Runs one transport receiver for a stream and plays what it delivers. A process-wide table maps
 * each core's user-data index back to the core, so the transport's callbacks can find it. The
 * callbacks only check that the receiver is still the core's handle, then queue the work to the
 * user-interface thread. That work checks the handle again before forwarding the block to OnBlock
 * and the players. Connecting publishes the new handle before RecvConnect, so early callbacks
 * already match it. Destruction leaves the table first, then frees the players and the receiver.
 */
#include "av/uRecvCore.h"

#include "av/uAVPacket.h"
#include "av/uDTClientInf.h"
#include "av/uMediaPanel.h"
#include "av/uUserDataTable.h"

#include <QMetaObject>

#include <limits>

namespace {

TUserDataTable<TRecvCore>& Cores() {
    // A single table for every core; Add hands out the index used as the receiver's user data.
    static TUserDataTable<TRecvCore> table;
    return table;
}

} // namespace

TRecvCore::TRecvCore(IDTClient& dt, QObject* parent)
    : QObject(parent)
    , m_dt(dt)
    , m_userData(Cores().Add(*this)) {
}

TRecvCore::~TRecvCore() {
    // First out of the table: no callback reaches this core from here on.
    Cores().Remove(m_userData);
    // The players go before the receiver; a transport error while freeing is only logged.
    FreePlayers();
    try {
        DisconnectReceiver();
    } catch (const std::exception& e) {
        LogTransportError("receive panel", e);
    }
}

void TRecvCore::ConnectReceiver() {
    if (Connected()) {
        return;
    }
    // A receiver that exists but is not connected is freed before a new one is made.
    if (const uint32_t old = m_handle.load(); old != 0) {
        m_dt.FreeDTReceiver(old);
        m_handle = 0;
    }
    // The handle is stored before RecvConnect, so callbacks fired during the connect already match
    // it.
    m_handle = m_dt.CreateDTReceiver(m_userData);
    m_dt.RecvConnect(m_handle, RecvParam.relayIp, RecvParam.relayPort, RecvParam.streamId,
                     RecvParam.rttMs, RecvParam.key, &RecvConnectCallback, &RecvDataCallback,
                     ConnectFlag);
}

void TRecvCore::DisconnectReceiver() {
    // Freeing waits for the receiver's callbacks, so none can run after this.
    if (const uint32_t handle = m_handle.load(); handle != 0) {
        m_dt.FreeDTReceiver(handle);
    }
    m_handle = 0;
    m_connected = false;
}

void TRecvCore::DisableAVTrans(bool audio, bool video) {
    if (const uint32_t handle = m_handle.load(); handle != 0) {
        m_dt.DisableAVTrans(handle, audio, video);
    }
}

void TRecvCore::ResetPlayback() {
    try {
        m_audio = std::make_unique<TAPlayback>();
        // The mute state survives the new player.
        m_audio->Muted = m_muted;
        m_audio->SetActive(true);
        NewVideoPlayer();
    } catch (...) {
    }
}

void TRecvCore::NewVideoPlayer() {
    m_video = std::make_unique<TVPlayback>();
    // Forwards through OnFrame at call time, so OnFrame may be set or changed after the player
    // exists.
    m_video->OnFrame = [this](const uint8_t* frame, uint32_t size,
                              const TBitmapInfoHeader& header) {
        if (OnFrame) {
            OnFrame(frame, size, header);
        }
    };
    m_video->WaitForKeyFrame() = true;
    m_video->SetActive(true);
}

void TRecvCore::FreePlayers() {
    try {
        m_video.reset();
        m_audio.reset();
    } catch (...) {
    }
}

void TRecvCore::SetMute(bool on) {
    m_muted = on;
    if (m_audio) {
        m_audio->Muted = on;
    }
}

void TRecvCore::HandlePacket(std::span<const uint8_t> block) {
    if (block.empty()) {
        return;
    }
    try {
        // The first byte tells the media: every kind other than the audio kind goes to video.
        if (block[0] != kAudioPacketKind) {
            if (m_playVideo && m_video) {
                try {
                    m_video->PlayPacket(block.data(), static_cast<uint32_t>(block.size()));
                } catch (...) {
                    // A video player that fails is replaced, and the new one waits again for a key
                    // frame.
                    NewVideoPlayer();
                }
            }
        } else if (m_playAudio && m_audio) {
            m_audio->PlayPacket(block.data(), static_cast<uint32_t>(block.size()));
        }
    } catch (...) {
    }
}

int TRecvCore::Level(int fullWidth) const {
    if (!m_audio || !m_audio->Active()) {
        return 0;
    }
    // No cap beyond int's range.
    return MeterWidth(m_audio->GetLevel(), fullWidth, std::numeric_limits<int>::max());
}

void TRecvCore::WMRecvConnected(uint32_t receiver) {
    // Handle 0 or a replaced receiver means the message is stale, so it is dropped.
    if (receiver == 0 || receiver != m_handle.load()) {
        return;
    }
    ResetPlayback();
    if (OnConnected) {
        OnConnected();
    }
}

void TRecvCore::WMRecvData(uint32_t receiver, const std::vector<uint8_t>& block) {
    if (receiver == 0 || receiver != m_handle.load()) {
        return;
    }
    if (OnBlock) {
        // OnBlock sees the block even when playback drops it.
        OnBlock(block);
    }
    HandlePacket(block);
}

int32_t RecvConnectCallback(uint32_t receiver, uint32_t ok, const void*, uint32_t,
                            uint32_t userData) {
    // Only the low byte of ok decides acceptance; a refusal posts nothing.
    if ((ok & 0xFF) == 0) {
        return 0;
    }
    Cores().With(userData, [receiver](TRecvCore& core) {
        if (core.m_handle.load() != receiver) {
            return;
        }
        // Set on the transport thread, so Connected() is true before the queued handler runs.
        core.m_connected = true;
        // With the core as context, Qt discards the queued call if the core is destroyed first.
        QMetaObject::invokeMethod(
            &core, [&core, receiver] { core.WMRecvConnected(receiver); }, Qt::QueuedConnection);
    });
    return 0;
}

int32_t RecvDataCallback(uint32_t receiver, const void* block, uint32_t length, uint32_t userData) {
    // Null, empty and oversize blocks are dropped before any lookup.
    if (block == nullptr || length == 0 || length > kReceiveBufferBytes) {
        return 0;
    }
    Cores().With(userData, [receiver, block, length](TRecvCore& core) {
        if (core.m_handle.load() != receiver) {
            return;
        }
        // Each message carries its own copy: the library reuses the block's memory.
        const auto* bytes = static_cast<const uint8_t*>(block);
        std::vector<uint8_t> copy(bytes, bytes + length);
        QMetaObject::invokeMethod(
            &core, [&core, receiver, copy = std::move(copy)] { core.WMRecvData(receiver, copy); },
            Qt::QueuedConnection);
    });
    return 0;
}
