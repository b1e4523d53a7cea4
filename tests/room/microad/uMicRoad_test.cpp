// The "take a mic" step of the road, in a room of the local service: two room windows on real
// sockets, the program folder's engine with its test microphone and camera, its transport
// library and the service's relay. The first user takes a public mic; the second one's slot
// window plays the tone into the test sink and shows the test pattern's frames in order.
#include "av/uAVInterface.h"
#include "av/uAVSend.h"
#include "av/uAVSetting.h"
#include "room/uAVRecv.h"
#include "room/uFormBigRoom.h"
#include "room/uRoomMics.h"
#include "support/av/uAVTestEnv.h"
#include "support/av/uPanelTestKit.h"
#include "support/qt/uFakeServicePage.h"
#include "support/qt/uRoomWindowFakes.h"
#include "support/uFakeMixer.h"
#include "support/uMediaMeasure.h"
#include "support/uTestUserFolders.h"
#include "uLocalService.h"

#include <QAction>
#include <QApplication>
#include <QDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// One user's room window with its real mics, entering the service's first room.
class TClient {
public:
    TClient(const TLocalService::TUser& user, TLocalService& service, TAVSetting& setting) {
        TFormBigRoomEnv env;
        env.host = &m_host;
        env.makePane = [](QWidget* parent) -> IRoomPane* { return new TRecordingPane(parent); };
        env.makeServicePage = [this](QWidget*) -> IServicePage* { return &m_city; };
        env.showSysMessage = [](const QString&) {};
        env.popupMenu = [](QMenu*, const QPoint&) {};
        env.makeMedia = [this, &setting](TFormBigRoom& w) {
            TRoomMicsEnv mics;
            mics.panels.avSetting = &setting;
            // The machine's own volumes stay as they are.
            mics.makeEndpoints = [] { return std::make_unique<TFakeAudioEndpoints>(); };
            mics.speakerMuted = [] { return false; };
            auto made = std::make_unique<TRoomMics>(w, mics);
            m_mics = made.get();
            return made;
        };
        window = std::make_unique<TFormBigRoom>(std::move(env));
        TRoomParam p;
        p.UserID = user.userId;
        p.PasswordMD5 = user.digest;
        p.RoomID = service.Rooms().front().roomId;
        p.ServerIP = TFakeRoomServer::Loopback();
        p.ServerPort = service.RoomServer(0).Port();
        p.HallWnd = &m_hall;
        window->SetRoomParam(p);
        window->EnterRoom(false);
    }
    bool InRoom() const {
        return window->Connection() != nullptr && window->Connection()->LoggedIn() &&
               !m_mics->SlotPanels().empty();
    }
    TRoomMics& Mics() { return *m_mics; }
    TRecvForm& Slot(size_t i) { return *m_mics->SlotPanels().at(i); }
    void Trigger(const char* action) {
        window->findChild<QAction*>(QString::fromLatin1(action))->trigger();
    }

    std::unique_ptr<TFormBigRoom> window;

private:
    TFakeRoomHost m_host;
    TFakeServicePage m_city;
    TMessageSink m_hall;
    TRoomMics* m_mics = nullptr;
};

class MicRoad : public AVTest {
protected:
    TLocalService service;
};

} // namespace

TEST_F(MicRoad, APublicMicReachesTheOtherUsersSlotWindow) {
    ASSERT_TRUE(service.Ok());
    TAVSetting setting;
    const std::vector<TLocalService::TUser> users = service.Users();
    TClient speaker(users.at(0), service, setting);
    TClient listener(users.at(1), service, setting);
    ASSERT_TRUE(RunUntil([&] { return speaker.InRoom() && listener.InRoom(); }));
    // What the main window asks once the room reports the entry.
    for (TClient* client : {&speaker, &listener}) {
        client->window->RequestUsers();
        client->window->RequestGiftBanner();
        client->window->RequestMicOrder();
    }
    ASSERT_TRUE(RunUntil(
        [&] { return listener.window->Connection()->FindUser(users.at(0).userId) != nullptr; }));

    // What the listener's first slot window shows and plays.
    std::vector<uint32_t> shown;
    size_t audioBlocks = 0;
    TRecvForm& slot = listener.Slot(0);
    QObject::connect(&slot, &TRecvForm::FrameShown,
                     [&] { shown.push_back(ShownFrameNumber(slot.FrameBitmap())); });
    slot.Core().OnBlock = [&](std::span<const uint8_t> block) {
        audioBlocks += block[0] == 0 ? 1 : 0;
    };

    // 排麦 → 抢麦: the speaker asks the public mic and the server grants slot 0.
    speaker.Trigger("acPublicMic");
    ASSERT_TRUE(RunUntil([&] {
        return speaker.Mics().MicMode() == 1 && speaker.Mics().SendForm().Connected() &&
               slot.UserId() == users.at(0).userId && slot.Core().Connected();
    })) << int(speaker.Mics().MicMode())
        << " " << speaker.Mics().SendForm().Connected() << " " << slot.UserId() << " "
        << slot.Core().Connected();
    EXPECT_FALSE(speaker.Slot(0).IsOpen()) << "his own send panel covers his slot";
    EXPECT_EQ(speaker.Mics().SendForm().pos(), QPoint(5, 4));
    // Video starts at a key frame (one every 2 s), so this is a few seconds of media.
    ASSERT_TRUE(RunUntil([&] { return shown.size() >= 15 && audioBlocks >= 25; }))
        << shown.size() << " frames, " << audioBlocks << " audio blocks";

    const QString shots = qEnvironmentVariable("ZEPHANE_SCREENSHOTS");
    if (!shots.isEmpty()) {
        QDir().mkpath(shots);
        EXPECT_TRUE(slot.grab().save(QDir(shots).filePath(QStringLiteral("room-mic-slot.png"))));
    }

    // 下麦: the slot is free again for the listener.
    speaker.Trigger("acFreeMic");
    ASSERT_TRUE(RunUntil([&] { return slot.UserId() == -1 && !slot.IsOpen(); }));
    EXPECT_FALSE(speaker.Mics().SendForm().IsOpen());

    for (size_t i = 1; i < shown.size(); ++i) {
        EXPECT_GT(shown[i], shown[i - 1]) << "frame " << i;
    }
    EXPECT_GT(shown.front(), 0u);
    std::vector<TWave> played;
    for (TWave& wave : SinkFiles()) {
        if (!wave.data.empty()) {
            played.push_back(std::move(wave));
        }
    }
    ASSERT_EQ(played.size(), 1u) << "the listener's slot window alone played";
    EXPECT_EQ(played[0].rate, 16000u);
    const size_t samples = played[0].data.size() / 2;
    ASSERT_GE(samples, 25u * 2560); // 160 ms a block
    const double snr = ToneSnrDb(played[0].data);
    RecordProperty("tone_snr_db", std::to_string(snr));
    std::printf("tone SNR at the listener's sink: %.1f dB over %zu samples\n", snr, samples);
    EXPECT_GT(snr, 20.0);
}

int main(int argc, char** argv) {
    // Before Qt reads them: no saved state of the machine's user reaches the test.
    const TTestUserFolders userFolders;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
