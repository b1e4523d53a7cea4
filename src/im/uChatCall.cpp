#include "im/uChatCall.h"

#include "common/uHtmlText.h"
#include "im/uIMHtmlCodec.h"
#include "im/uIMProtocol.h"

namespace {

std::string KindText(uint32_t kind) {
    return kind == kCallVoice ? "音频会话" : "视频会话";
}

} // namespace

TChatCall::TChatCall(uint32_t peerId, ICallLink& link, ICallMedia& media, TNick nick)
    : m_peerId(peerId)
    , m_link(link)
    , m_media(media)
    , m_nick(std::move(nick)) {
    m_stream.OnPiece = [this](const uint8_t* piece, size_t length) {
        OnStreamPiece(piece, length);
    };
    m_stream.OnBlock = [this](const uint8_t* block, size_t length) {
        OnStreamBlock(block, length);
    };
    m_media.SetOnLocalPacket(
        [this](const uint8_t* packet, uint32_t length) { OnLocalPacket(packet, length); });
}

TChatCall::~TChatCall() {
    // The capture threads feed the stream until they have stopped.
    m_media.StopAudio();
    m_media.StopVideo(true);
    m_media.SetOnLocalPacket({});
}

void TChatCall::SetState(TCallState state) {
    if (state == m_state) {
        return;
    }
    m_state = state;
    emit stateChanged();
}

// ---- the user ----

void TChatCall::InviteAV(uint32_t kind) {
    if (kind > kCallVoice || m_state != TCallState::Idle) {
        return;
    }
    m_pendingKind = kind;
    SetState(TCallState::Inviting);
    // The eight parameter bytes mean nothing for a call; the receiving window does not read them.
    m_link.Invite(m_peerId, static_cast<uint8_t>(kind), {});
    emit html(InviteSentHtml(static_cast<int>(kind), m_nick ? m_nick() : std::string()));
}

void TChatCall::CancelInvite(uint32_t kind) {
    if (kind > kCallVoice) {
        return;
    }
    emit html(ReplaceElementScript("cancelinvite_" + std::to_string(kind), "取消"));
    if (m_state == TCallState::Inviting && m_pendingKind == kind) {
        SetState(TCallState::Idle);
    }
}

void TChatCall::AnswerInvite(uint32_t kind, bool accepted) {
    if (kind > kCallVoice) {
        return;
    }
    m_link.AnsInvite(m_peerId, static_cast<uint8_t>(kind), accepted);
    const std::string n = std::to_string(kind);
    emit html(ReplaceElementScript("acceptinvite_" + n, "接受"));
    emit html(ReplaceElementScript("refuseinvite_" + n, "谢绝"));
    if (accepted) {
        StartCall(kind);
    }
}

void TChatCall::StopAVChat() {
    if (InCall()) {
        m_link.EndAVChat(m_peerId);
    }
    // Both capture threads have left the stream once these return.
    m_media.StopAudio();
    m_media.StopVideo(true);
    m_media.SetPlayersActive(false);
    m_stream.Clear();
    SetState(TCallState::Idle);
}

void TChatCall::StartCapture(uint32_t kind) {
    if (m_audioDevice) {
        static_cast<void>(m_media.StartAudio(kCallAudioType, *m_audioDevice));
    }
    if (kind == kCallVideo && m_videoDevice) {
        static_cast<void>(m_media.StartVideo(kCallVideoSize, kCallBitRate, kCallFramesPerSecond,
                                             kCallEncoderValue, *m_videoDevice));
    } else if (kind == kCallVoice) {
        // A voice call sends no pictures, also when it follows a video call.
        m_media.StopVideo(true);
    }
}

void TChatCall::StartCall(uint32_t kind) {
    SetState(kind == kCallVoice ? TCallState::Voice : TCallState::Video);
    StartCapture(kind);
    m_media.SetPlayersActive(true);
}

// ---- the peer ----

void TChatCall::OnInvite(const TIMInvite& invite) {
    if (invite.fromId != m_peerId || invite.type > kCallVoice) {
        return;
    }
    emit html(InviteReceivedHtml(invite.type, m_nick ? m_nick() : std::string()));
}

void TChatCall::OnInviteAnswer(uint32_t kind, bool accepted) {
    if (kind > kCallVoice) {
        return;
    }
    if (m_state != TCallState::Inviting || m_pendingKind != kind) {
        // No such invitation waits (it was cancelled, or it is another kind): nothing starts,
        // and a peer who took it is told at once, so that he does not sit in a call alone. In a
        // call with him already, he is not alone.
        if (accepted && !InCall()) {
            m_link.EndAVChat(m_peerId);
        }
        return;
    }
    emit html(ReplaceElementScript("cancelinvite_" + std::to_string(kind), "取消"));
    if (!accepted) {
        SetState(TCallState::Idle);
        emit html(InfoLineHtml("对方拒绝了您的" + KindText(kind) + "邀请"));
        return;
    }
    emit html(InfoLineHtml("对方接受了您的" + KindText(kind) + "邀请，正在进行连接..."));
    StartCall(kind);
}

void TChatCall::OnAVChatEnd(const TIMEndAV& end) {
    if (end.fromId != m_peerId) {
        return;
    }
    emit html(InfoLineHtml("影音会话已结束。"));
    StopAVChat();
}

void TChatCall::OnPeerData(const TIMPeerData& data) {
    if (data.fromId != m_peerId || data.data.empty()) {
        return;
    }
    m_stream.ReceivePiece(data.data.data(), data.data.size());
}

// ---- the media road ----

void TChatCall::OnLocalPacket(const uint8_t* packet, uint32_t length) {
    // A packet too long for one block is dropped; the players see the gap.
    static_cast<void>(m_stream.SendBlock(packet, length));
}

void TChatCall::OnStreamPiece(const uint8_t* piece, size_t length) {
    m_link.SendPeerData(m_peerId, piece, length);
}

void TChatCall::OnStreamBlock(const uint8_t* block, size_t length) {
    m_media.PlayBlock(block, static_cast<uint32_t>(length));
}
