#include "im/uClientLoopback.h"
#include "support/uFakeIMPeer.h"

#include <gtest/gtest.h>

#include <fstream>

// The scripted peer of the fake chat server against a real connection on loopback: he answers
// lines and takes files.

namespace {

constexpr uint32_t kUser = 1001;
constexpr uint32_t kDemo = 1002;

class FakeIMPeerTest : public ::testing::Test, public TIMLoopback {
protected:
    FakeIMPeerTest() {
        server.AddAccount(Account(kUser, "甲", "", {kDemo}));
        server.AddAccount(Account(kDemo, "演示", "", {kUser}));
    }
};

} // namespace

TEST_F(FakeIMPeerTest, HeIsOnlineAndAnswersLines) {
    TFakeIMPeer demo(server, kDemo);
    TPeer& user = Online(kUser);
    ASSERT_TRUE(PumpUntil([&] { return user.Data().GetUserState(kDemo)[0] == kIMStateOnline; }));
    user.client->SendChat(kDemo, "你好", TChatFont{});
    ASSERT_TRUE(PumpUntil([&] { return !user.main.Events("chat 1002").empty(); }));
    EXPECT_EQ(user.main.Events("chat 1002"),
              (std::vector<std::string>{"chat 1002 宋体 你好，我是演示用户。你刚才说：你好"}));
    EXPECT_EQ(demo.Lines(), (std::vector<std::string>{"你好"}));
}

TEST_F(FakeIMPeerTest, HeTakesFilesAndSaysSo) {
    TFakeIMPeer demo(server, kDemo);
    TPeer& user = Online(kUser);
    TRecordingForm window(TFormKind::NormalChat, kDemo);
    user.client->FormMng().AddForm(&window);
    std::vector<uint8_t> bytes(5000);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(i * 7);
    }
    const auto file = home.Path() / "报告.bin";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    TSendFileTask task;
    ASSERT_TRUE(user.client->SendFile(&window, 4711, kDemo, file, 0, task));
    ASSERT_TRUE(PumpUntil([&] {
        timers.Advance(kTransferTickMs);
        return !window.Events("send done").empty();
    }));
    EXPECT_EQ(window.Events("send"),
              (std::vector<std::string>{"send accepted 4711", "send done 4711"}));
    ASSERT_TRUE(demo.WaitForFile("报告.bin"));
    const auto files = demo.Files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].bytes, bytes);
    EXPECT_EQ(files[0].from, kUser);
    ASSERT_TRUE(PumpUntil([&] { return !window.Events("chat 1002").empty(); }));
    EXPECT_EQ(window.Events("chat 1002"),
              (std::vector<std::string>{"chat 1002 宋体 文件“报告.bin”收到了，共 5000 字节。"}));
    user.client->FormMng().RemoveForm(&window);
}
