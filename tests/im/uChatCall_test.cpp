/*
 * Drives one chat window's audio and video call through invitations, answers, cancels and ends,
 * and through reassembling the peer data that carries media blocks. TRig ties a TChatCall to a
 * link that records each message as a text line and each peer-data piece as bytes, and to media
 * that records each start, stop and played block. It also collects the html pieces the call emits
 * and counts its state changes. Forget clears all of these, so each expectation covers only the
 * steps after it.
 */
#include "common/uHtmlText.h"
#include "im/uChatCall.h"
#include "im/uIMHtmlCodec.h"
#include "im/uIMProtocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The call of one chat window against a recording connection and recording media, without
// widgets; two calls wired to each other through a queue stand for two users.

namespace {

// kPeer is the rig's default peer; messages from kOther, a third user, must change nothing.
constexpr uint32_t kPeer = 2002;
constexpr uint32_t kOther = 3003;

// Each line has the peer id as decimal digits followed by the kind. With four-digit ids the kind
// is always the character at index 12, which the two-user test relies on.
class TFakeLink final : public ICallLink {
public:
    void Invite(uint32_t peerId, uint8_t kind, const std::array<uint8_t, 8>& params) override {
        std::string line = "invite " + std::to_string(peerId) + " " + std::to_string(kind);
        for (uint8_t b : params) {
            line += " " + std::to_string(b);
        }
        Add(line);
    }
    void AnsInvite(uint32_t peerId, uint8_t kind, bool accepted) override {
        Add("answer " + std::to_string(peerId) + " " + std::to_string(kind) + " " +
            (accepted ? "1" : "0"));
    }
    void EndAVChat(uint32_t peerId) override { Add("end " + std::to_string(peerId)); }
    // Capture threads call this at the same time (see the two-thread test), so pieces are appended
    // under the lock; the peer id is not recorded.
    void SendPeerData(uint32_t peerId, const uint8_t* data, size_t length) override {
        std::lock_guard guard(lock);
        pieces.emplace_back(data, data + length);
        static_cast<void>(peerId);
    }

    // Takes the same lock as SendPeerData, so lines and pieces are never changed at once.
    void Add(const std::string& line) {
        std::lock_guard guard(lock);
        sent.push_back(line);
    }

    std::mutex lock;
    std::vector<std::string> sent;
    std::vector<std::vector<uint8_t>> pieces;
};

// Both starts report success, so a call always proceeds to its media; the calls are kept as text
// for comparing.
class TFakeMedia final : public ICallMedia {
public:
    void SetOnLocalPacket(TPacketEvent event) override { onPacket = std::move(event); }
    bool StartAudio(int audioType, int device) override {
        calls.push_back("audio " + std::to_string(audioType) + " " + std::to_string(device));
        return true;
    }
    bool StartVideo(int sizeType, int bitRate, int framesPerSecond, int value,
                    int deviceIndex) override {
        calls.push_back("video " + std::to_string(sizeType) + " " + std::to_string(bitRate) + " " +
                        std::to_string(framesPerSecond) + " " + std::to_string(value) + " " +
                        std::to_string(deviceIndex));
        return true;
    }
    void StopAudio() override { calls.push_back("stop audio"); }
    void StopVideo(bool closeDevice) override {
        calls.push_back(std::string("stop video ") + (closeDevice ? "1" : "0"));
    }
    void SetPlayersActive(bool on) override {
        calls.push_back(std::string("players ") + (on ? "1" : "0"));
    }
    void PlayBlock(const uint8_t* block, uint32_t length) override {
        blocks.emplace_back(block, block + length);
    }

    // The packet callback the call installs; tests invoke it to stand for the capture, and the
    // destruction test checks it is cleared.
    TPacketEvent onPacket;
    std::vector<std::string> calls;
    std::vector<std::vector<uint8_t>> blocks;
};

// Builds an invitation of the given kind from a sender to user 1001.
TIMInvite Invitation(uint32_t from, uint8_t kind) {
    TIMInvite invite;
    invite.fromId = from;
    invite.toId = 1001;
    invite.type = kind;
    return invite;
}

TIMPeerData Data(uint32_t from, std::vector<uint8_t> bytes) {
    TIMPeerData data;
    data.fromId = from;
    data.data = std::move(bytes);
    return data;
}

// One call with its fakes and what it emitted.
struct TRig {
    // The name callback supplies the peer's name used in the invitation html. Device 0 for both is
    // why starts read "audio 2 0" and end in device 0.
    explicit TRig(uint32_t peer = kPeer)
        : call(peer, link, media, [] { return std::string("小红"); }) {
        call.SetAudioDevice(0);
        call.SetVideoDevice(0);
        QObject::connect(&call, &TChatCall::html,
                         [this](const std::string& piece) { html.push_back(piece); });
        QObject::connect(&call, &TChatCall::stateChanged, [this] { ++changes; });
    }
    void Forget() {
        link.sent.clear();
        media.calls.clear();
        html.clear();
        changes = 0;
    }

    TFakeLink link;
    TFakeMedia media;
    TChatCall call;
    std::vector<std::string> html;
    int changes = 0;
};

const std::string kEnded = InfoLineHtml("影音会话已结束。");

using TLines = std::vector<std::string>;

} // namespace

// A video invitation sends kind 0 with eight zero parameter bytes. While inviting the actions are
// off, so a second invitation sends nothing. Cancelling only replaces the cancel link in the html,
// with one state change and no message or media call.
TEST(ChatCall, InvitingDisablesTheActionsAndCancellingSendsNothing) {
    TRig r;
    r.call.InviteAV(kCallVideo);
    EXPECT_EQ(r.call.State(), TCallState::Inviting);
    EXPECT_FALSE(r.call.ActionsEnabled());
    EXPECT_EQ(r.link.sent, TLines{"invite 2002 0 0 0 0 0 0 0 0 0"});
    EXPECT_EQ(r.html, TLines{InviteSentHtml(0, "小红")});

    r.call.InviteAV(kCallVoice); // the actions are off: nothing
    EXPECT_EQ(r.link.sent.size(), 1u);

    r.Forget();
    r.call.CancelInvite(kCallVideo);
    EXPECT_EQ(r.call.State(), TCallState::Idle);
    EXPECT_TRUE(r.call.ActionsEnabled());
    EXPECT_EQ(r.html, TLines{ReplaceElementScript("cancelinvite_0", "取消")});
    EXPECT_TRUE(r.link.sent.empty());
    EXPECT_TRUE(r.media.calls.empty());
    EXPECT_EQ(r.changes, 1);
}

// Each case starts from a fresh rig, optionally invites and cancels, then forgets those effects,
// so only what the answer does is compared.
TEST(ChatCall, ThePeersAnswerToAnOwnInvitation) {
    const std::string cancel0 = ReplaceElementScript("cancelinvite_0", "取消");
    const std::string cancel1 = ReplaceElementScript("cancelinvite_1", "取消");
    struct TCase {
        const char* name;
        int invite;  // the own invitation's kind; -1 none
        bool cancel; // cancelled before the answer
        uint32_t kind;
        bool accepted;
        TCallState state;
        TLines html;
        TLines sent;
        TLines media;
    };
    // clang-format off
    const TCase cases[] = {
        {"video accepted", 0, false, 0, true, TCallState::Video,
         {cancel0, InfoLineHtml("对方接受了您的视频会话邀请，正在进行连接...")},
         {},
         {"audio 2 0", "video 2 128000 5 10 0", "players 1"}},
        // A voice call does not start the camera.
        {"voice accepted", 1, false, 1, true, TCallState::Voice,
         {cancel1, InfoLineHtml("对方接受了您的音频会话邀请，正在进行连接...")},
         {},
         {"audio 2 0", "stop video 1", "players 1"}},
        {"video refused", 0, false, 0, false, TCallState::Idle,
         {cancel0, InfoLineHtml("对方拒绝了您的视频会话邀请")}, {}, {}},
        {"voice refused", 1, false, 1, false, TCallState::Idle,
         {cancel1, InfoLineHtml("对方拒绝了您的音频会话邀请")}, {}, {}},
        // Answers count only while an own invitation of their kind waits; a peer who took one
        // that does not is told at once.
        {"accepted after a cancel", 0, true, 0, true, TCallState::Idle, {}, {"end 2002"}, {}},
        {"refused after a cancel", 0, true, 0, false, TCallState::Idle, {}, {}, {}},
        {"accepted, another kind", 1, false, 0, true, TCallState::Inviting, {}, {"end 2002"}, {}},
        {"accepted, never invited", -1, false, 1, true, TCallState::Idle, {}, {"end 2002"}, {}},
        {"a room's kind", 0, false, 2, true, TCallState::Inviting, {}, {}, {}},
    };
    // clang-format on
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TRig r;
        if (c.invite >= 0) {
            r.call.InviteAV(static_cast<uint32_t>(c.invite));
        }
        if (c.cancel) {
            r.call.CancelInvite(static_cast<uint32_t>(c.invite));
        }
        r.Forget();
        r.call.OnInviteAnswer(c.kind, c.accepted);
        EXPECT_EQ(r.call.State(), c.state);
        // The actions are enabled exactly when the call ends up Idle.
        EXPECT_EQ(r.call.ActionsEnabled(), c.state == TCallState::Idle);
        EXPECT_EQ(r.html, c.html);
        EXPECT_EQ(r.link.sent, c.sent);
        EXPECT_EQ(r.media.calls, c.media);
    }
}

// Invitations from another user, of kind 2 and of kind 0x80 show nothing; a voice invitation from
// the peer shows the received line but leaves the call Idle. A refusal sends answer 0 and replaces
// both links with text. An acceptance sends answer 1 and starts the voice media, which also stops
// the camera. An answer of kind 2 does nothing.
TEST(ChatCall, ThePeersInvitationAndItsLinks) {
    TRig r;
    r.call.OnInvite(Invitation(kOther, 0));
    r.call.OnInvite(Invitation(kPeer, 2));
    r.call.OnInvite(Invitation(kPeer, 0x80));
    EXPECT_TRUE(r.html.empty());
    r.call.OnInvite(Invitation(kPeer, 1));
    EXPECT_EQ(r.html, TLines{InviteReceivedHtml(1, "小红")});
    EXPECT_EQ(r.call.State(), TCallState::Idle);

    r.Forget();
    r.call.AnswerInvite(1, false);
    EXPECT_EQ(r.link.sent, TLines{"answer 2002 1 0"});
    EXPECT_EQ(r.html, (TLines{ReplaceElementScript("acceptinvite_1", "接受"),
                              ReplaceElementScript("refuseinvite_1", "谢绝")}));
    EXPECT_EQ(r.call.State(), TCallState::Idle);
    EXPECT_TRUE(r.media.calls.empty());

    r.Forget();
    r.call.AnswerInvite(1, true);
    EXPECT_EQ(r.link.sent, TLines{"answer 2002 1 1"});
    EXPECT_EQ(r.call.State(), TCallState::Voice);
    EXPECT_FALSE(r.call.ActionsEnabled());
    EXPECT_EQ(r.media.calls, (TLines{"audio 2 0", "stop video 1", "players 1"}));

    r.Forget();
    r.call.AnswerInvite(2, true); // not a call's kind
    EXPECT_TRUE(r.link.sent.empty());
    EXPECT_TRUE(r.html.empty());
}

// With no device set the call starts no audio or video and stops no camera: it goes straight to
// Video and only turns the players on.
TEST(ChatCall, WithoutDevicesTheCallRunsAndOnlyPlays) {
    TRig r;
    r.call.SetAudioDevice(std::nullopt);
    r.call.SetVideoDevice(std::nullopt);
    r.call.AnswerInvite(0, true);
    EXPECT_EQ(r.call.State(), TCallState::Video);
    EXPECT_EQ(r.media.calls, TLines{"players 1"});
}

// An end from another user is ignored. An end from the peer during a call shows the line, sends
// one end back, stops audio, the camera and the players, and leaves the call Idle. A further end
// with no call shows the line again but sends nothing.
TEST(ChatCall, EndingACallAndTheEndOfAnInvitation) {
    TRig r;
    r.call.AnswerInvite(0, true);
    r.Forget();
    TIMEndAV end;
    end.fromId = kOther;
    r.call.OnAVChatEnd(end);
    EXPECT_TRUE(r.html.empty());
    EXPECT_EQ(r.call.State(), TCallState::Video);

    end.fromId = kPeer;
    r.call.OnAVChatEnd(end);
    EXPECT_EQ(r.html, TLines{kEnded});
    EXPECT_EQ(r.link.sent, TLines{"end 2002"}); // the end goes back once
    EXPECT_EQ(r.media.calls, (TLines{"stop audio", "stop video 1", "players 0"}));
    EXPECT_EQ(r.call.State(), TCallState::Idle);
    EXPECT_TRUE(r.call.ActionsEnabled());

    r.Forget();
    r.call.OnAVChatEnd(end); // no call: the line, nothing sent
    EXPECT_EQ(r.html, TLines{kEnded});
    EXPECT_TRUE(r.link.sent.empty());

    // Stopping while inviting forgets the invitation without a word to the peer.
    r.call.InviteAV(kCallVoice);
    r.Forget();
    r.call.StopAVChat();
    EXPECT_TRUE(r.link.sent.empty());
    EXPECT_TRUE(r.call.ActionsEnabled());
}

// Empty data from the peer and data from another user play nothing; the same piece from the peer
// plays its last three bytes as one block.
TEST(ChatCall, PeerDataCountsOnlyFromThePeerAndNotWhenEmpty) {
    TRig r;
    // One block of 3 bytes in one piece: number 7, total 3, offset 0, length 3.
    const std::vector<uint8_t> piece = {0x07, 0x00, 0x03, 0x00, 0x00, 0x00,
                                        0x03, 0x00, 0x00, 0x02, 0x09};
    r.call.OnPeerData(Data(kPeer, {}));
    r.call.OnPeerData(Data(kOther, piece));
    EXPECT_TRUE(r.media.blocks.empty());
    r.call.OnPeerData(Data(kPeer, piece));
    EXPECT_EQ(r.media.blocks, (std::vector<std::vector<uint8_t>>{{0x00, 0x02, 0x09}}));
}

// Pieces sent by a's link are handed to b as coming from 1001, b's peer. Byte 0 of each packet is
// its kind and byte 1 is the packet's index plus the kind. For example, kind 1, packet 5 gives
// byte 1 = 6, so i = 6 - 1 = 5 and seen[65] is counted. Every count being 1 shows no packet lost
// or repeated; the byte check shows no piece of one packet mixed into another.
TEST(ChatCall, PacketsOfBothCaptureThreadsArriveWholeAndOnce) {
    TRig a;
    TRig b(1001);
    // Audio packets of 648 bytes (one piece) and video frames of 2500 bytes (three pieces), from
    // two threads at once, as the capture form raises them.
    constexpr int kPackets = 60;
    const auto run = [&a](uint8_t kind, size_t size) {
        std::vector<uint8_t> packet(size);
        for (int i = 0; i < kPackets; ++i) {
            packet[0] = kind;
            for (size_t k = 1; k < size; ++k) {
                packet[k] = static_cast<uint8_t>(i + k * kind);
            }
            a.media.onPacket(packet.data(), static_cast<uint32_t>(packet.size()));
        }
    };
    std::thread audio(run, 0, 648);
    std::thread video(run, 1, 2500);
    audio.join();
    video.join();
    for (const auto& piece : a.link.pieces) {
        b.call.OnPeerData(Data(1001, piece));
    }
    ASSERT_EQ(b.media.blocks.size(), 2u * kPackets);
    std::vector<int> seen(2 * kPackets);
    for (const auto& block : b.media.blocks) {
        ASSERT_TRUE(block.size() == 648 || block.size() == 2500);
        const uint8_t kind = block[0];
        const int i = static_cast<uint8_t>(block[1] - kind);
        ++seen[static_cast<size_t>(kind * kPackets + i)];
        for (size_t k = 1; k < block.size(); ++k) {
            ASSERT_EQ(block[k], static_cast<uint8_t>(i + k * kind)) << "byte " << k;
        }
    }
    EXPECT_EQ(seen, std::vector<int>(2 * kPackets, 1));
}

// Destroying a call that is in Video stops audio and the camera, without turning the players off.
// It also clears the media's packet callback, so capture can no longer reach the freed call. No
// name callback is given here.
TEST(ChatCall, TheCaptureStopsBeforeTheCallGoes) {
    TFakeLink link;
    TFakeMedia media;
    {
        TChatCall call(kPeer, link, media, {});
        call.AnswerInvite(0, true);
        media.calls.clear();
    }
    EXPECT_EQ(media.calls, (TLines{"stop audio", "stop video 1"}));
    EXPECT_FALSE(media.onPacket);
}

// Two users' calls, each message handed to the other side as the connection would.
TEST(ChatCall, TwoUsersEndACallWithOneLineEachAndTwoEnds) {
    // Rig a is user 1001 with peer 2002 and rig b is user 2002 with peer 1001. Messages are handed
    // over by replaying each side's recorded lines on the other side's call.
    TRig a(kPeer); // user 1001 calling 2002
    TRig b(1001);  // user 2002
    // Each side's messages not handed over yet start at its index.
    size_t handed[2] = {0, 0};
    // Repeats until a full pass hands over nothing, because handling one message can make the
    // other side send another, as an end answered by an end.
    const auto deliver = [&] {
        for (bool more = true; more;) {
            more = false;
            for (int side = 0; side < 2; ++side) {
                TRig& from = side == 0 ? a : b;
                TRig& to = side == 0 ? b : a;
                const uint32_t fromId = side == 0 ? 1001 : kPeer;
                while (handed[side] < from.link.sent.size()) {
                    const std::string m = from.link.sent[handed[side]++];
                    more = true;
                    if (m.starts_with("invite ")) {
                        to.call.OnInvite(Invitation(fromId, static_cast<uint8_t>(m[12] - '0')));
                    } else if (m.starts_with("answer ")) {
                        // In "answer 1001 0 1" the kind is at index 12 and the accepted flag at
                        // index 14.
                        to.call.OnInviteAnswer(static_cast<uint32_t>(m[12] - '0'), m[14] == '1');
                    } else if (m.starts_with("end ")) {
                        TIMEndAV end;
                        end.fromId = fromId;
                        to.call.OnAVChatEnd(end);
                    }
                }
            }
        }
    };
    a.call.InviteAV(kCallVideo);
    deliver();
    b.call.AnswerInvite(0, true);
    deliver();
    EXPECT_EQ(a.call.State(), TCallState::Video);
    EXPECT_EQ(b.call.State(), TCallState::Video);
    a.html.clear();
    b.html.clear();
    // After a stops the call, each side shows exactly one ended line, and the two sides send two
    // ends between them.
    a.call.StopAVChat();
    deliver();
    EXPECT_EQ(a.html, TLines{kEnded});
    EXPECT_EQ(b.html, TLines{kEnded});
    const auto ends = [](const TLines& sent) {
        return std::count_if(sent.begin(), sent.end(),
                             [](const std::string& m) { return m.starts_with("end "); });
    };
    EXPECT_EQ(ends(a.link.sent) + ends(b.link.sent), 2);
    EXPECT_EQ(a.call.State(), TCallState::Idle);
    EXPECT_EQ(b.call.State(), TCallState::Idle);
}
