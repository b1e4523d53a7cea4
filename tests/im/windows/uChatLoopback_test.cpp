/*
 * Drives two chat windows against each other end to end. The fixture registers two accounts that
 * are each other's friend, brings both online and opens a TChatForm on each side aimed at the
 * other. Pump is what moves everything forward: each pass runs queued UI hand-overs and Qt events,
 * then advances the shared timers by the real milliseconds that have passed. A test acts on one
 * window, then pumps until the other window's written HTML shows the effect. The file tests first
 * call OfferToB, which writes a patterned file, offers it and reads B's task id from the accept
 * link, and then accept, refuse or cancel from either side.
 */
#include "im/uChatForm.h"
#include "im/uChatHistoryForm.h"
#include "im/uClientLoopback.h"
#include "im/uIMHtmlCodec.h"
#include "im/uIMMsgEditor.h"
#include "im/windows/uWindowRig.h"
#include "platform/uRichTextEdit.h"

#include <QCoreApplication>
#include <QProgressBar>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

// Two users, each with his connection and a chat window for the other, through the fake chat
// server on 127.0.0.1: real sockets, reliable layers, paced packet queues and sending threads.
// The windows' and connections' timers follow the real time.

namespace {

constexpr uint32_t kA = 1001;
constexpr uint32_t kB = 1002;

class ChatLoopbackTest : public ::testing::Test, public TIMLoopback {
protected:
    ChatLoopbackTest() {
        server.AddAccount(Account(kA, "甲", "", {kB}));
        server.AddAccount(Account(kB, "乙", "", {kA}));
        // Both peers must be online before the windows are built, because each form is handed its
        // peer's client.
        a = &Online(kA);
        b = &Online(kB);
        TChatFormDeps deps;
        // Both forms share one timer set, so a single Advance in Pump drives the timed work of
        // both windows.
        deps.timers = &timers;
        windowA = std::make_unique<TChatForm>(nullptr, 0, kB, a->client.get(), deps);
        windowB = std::make_unique<TChatForm>(nullptr, 0, kA, b->client.get(), deps);
        windowA->show();
        windowB->show();
    }
    // Frees A's window before B's, which is the reverse of the order that member destruction would
    // use.
    ~ChatLoopbackTest() override {
        windowA.reset();
        windowB.reset();
    }

    // Runs the hand-overs, the event loop and the timers (at the pace of real time) until `done`.
    template <class F> bool Pump(F done, std::chrono::seconds limit = std::chrono::seconds(90)) {
        auto last = std::chrono::steady_clock::now();
        const auto until = last + limit;
        for (;;) {
            ui.RunPending();
            QCoreApplication::processEvents();
            const auto now = std::chrono::steady_clock::now();
            // A pass shorter than a millisecond advances nothing and leaves `last` alone, so short
            // passes add up instead of each rounding down to zero. For example, passes 0.6 ms and
            // 0.7 ms apart give 0 and then 1.
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
            if (ms > 0) {
                timers.Advance(static_cast<uint64_t>(ms));
                last = now;
            }
            // The condition is tested after the timers advance, so it sees this pass's effects.
            // The limit is tested after the condition, so a condition met right at the deadline
            // still succeeds.
            if (done()) {
                return true;
            }
            if (now > until) {
                return false;
            }
            // The 1 ms sleep leaves the CPU to the sending threads and the server between passes.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // This is a substring test on the HTML the form has written, where text is escaped; the
    // "&lt;b&gt;" check below depends on that.
    static bool Wrote(const TChatForm& w, const std::string& part) {
        return Contains(w.WrittenHtml(), part);
    }
    void Say(TChatForm& from, const char* text) {
        from.Editor().Input()->insertPlainText(QString::fromUtf8(text));
        from.SendChatMessage();
    }
    // Offers a new file of `size` bytes from A and waits until B has the offer; its task id.
    uint32_t OfferToB(const std::string& name, size_t size) {
        file = home.Path() / name;
        bytes.resize(size);
        for (size_t i = 0; i < size; ++i) {
            // Each byte is the low 8 bits of i*131 plus one for each whole 4096 bytes. For
            // example, i=2 gives 262, stored as 6, and i=4096 gives 536576 + 1, stored as 1.
            // Misplaced or repeated blocks would therefore change the contents.
            bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 12));
        }
        WriteBytes(file, bytes);
        windowA->OfferFile(QString::fromStdString(file.string()));
        uint32_t id = 0;
        EXPECT_TRUE(Pump([&] {
            const auto offer = Contains(windowB->WrittenHtml(), name);
            // rfind takes the last accept link, which belongs to the most recent offer when
            // several were made.
            const size_t at = windowB->WrittenHtml().rfind("acceptfile_");
            if (offer && at != std::string::npos) {
                // Adding 11 skips the 11 characters of "acceptfile_", and stoul stops at the first
                // non-digit, so "acceptfile_7/" gives 7. If the pump times out, id stays 0, which
                // the callers reject.
                id = static_cast<uint32_t>(std::stoul(windowB->WrittenHtml().substr(at + 11)));
                return true;
            }
            return false;
        }));
        return id;
    }
    // This is the folder where B's client saves the files it receives; the file tests look for
    // results there.
    std::filesystem::path RecvFilesOfB() { return b->Data().SysInfo().Path.recvFilesFolder; }

    TPeer* a = nullptr;
    TPeer* b = nullptr;
    std::unique_ptr<TChatForm> windowA;
    std::unique_ptr<TChatForm> windowB;
    std::filesystem::path file;
    std::vector<uint8_t> bytes;
};

std::vector<uint8_t> ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

} // namespace

TEST_F(ChatLoopbackTest, LinesBothWaysAndTheDayInHistoryAfterClose) {
    Say(*windowA, "乙，你好");
    ASSERT_TRUE(Pump([&] { return Wrote(*windowB, "乙，你好"); }));
    // The "<b>" is sent as text. A's written HTML shows it escaped, while the history's
    // textContent below shows it literally.
    Say(*windowB, "甲，你好 <b>");
    ASSERT_TRUE(Pump([&] { return Wrote(*windowA, "甲，你好 &lt;b&gt;"); }));
    EXPECT_TRUE(Wrote(*windowA, "乙，你好")); // its own line too

    windowB->close();
    // The history is built on B's client after B's window closes, so it reads what B stored. It
    // has no parent and is deleted by hand.
    auto* history = new TChatHistoryForm(nullptr, kA, b->client.get());
    history->show();
    // Every line was sent today, so exactly one day is listed, and it is today's date.
    ASSERT_EQ(history->Days().size(), 1u);
    EXPECT_EQ(history->Days()[0], DateOf(DateTimeNow()));
    // The pane loads asynchronously, so the test polls a script that reads the body text,
    // returning '' until a body exists.
    EXPECT_TRUE(WaitFor([&] {
        const QString text =
            Eval(history->Pane(), QStringLiteral("document.body ? document.body.textContent : ''"))
                .toString();
        return text.contains(QStringLiteral("乙，你好")) &&
               text.contains(QStringLiteral("甲，你好 <b>"));
    }));
    delete history;
}

TEST_F(ChatLoopbackTest, AcceptedFileArrivesWithItsProgressInRecvFiles) {
    const uint32_t id = OfferToB("big.bin", 3 * 1024 * 1024);
    ASSERT_NE(id, 0u);
    // Clicking a link with the same shape that OfferToB parsed is the user's way of accepting.
    windowB->LinkClicked(QString::fromStdString("http://acceptfile_" + std::to_string(id) + "/"));
    auto* bar = windowB->findChild<QProgressBar*>("ProgressBarFile");
    std::set<int> seen;
    ASSERT_TRUE(Pump(
        [&] {
            // Values are recorded only once the bar's maximum is this file's size. Collecting
            // distinct values into a set means that two or more show the bar moved through an
            // intermediate value.
            if (bar->maximum() == 3 * 1024 * 1024 && bar->value() > 0) {
                seen.insert(bar->value());
            }
            return Wrote(*windowB, "接收完成") && Wrote(*windowA, "发送完成");
        },
        std::chrono::seconds(120)));
    EXPECT_GE(seen.size(), 2u); // the bar moved while the file came
    // The received file must match the generated bytes exactly, which shows no block was lost or
    // reordered.
    EXPECT_EQ(ReadAll(RecvFilesOfB() / "big.bin"), bytes);
    EXPECT_EQ(windowB->SideFlags(), kSideNothing); // the tab went with the transfer
}

TEST_F(ChatLoopbackTest, RefusedFile) {
    const uint32_t id = OfferToB("no.txt", 100);
    windowB->RefuseFile(id);
    ASSERT_TRUE(Pump([&] { return Wrote(*windowA, "对方拒绝了接收文件“no.txt”"); }));
    // A refusal leaves nothing behind in B's receive folder.
    EXPECT_FALSE(std::filesystem::exists(RecvFilesOfB() / "no.txt"));
}

TEST_F(ChatLoopbackTest, CancelledByTheSenderAndByTheReceiver) {
    const uint32_t first = OfferToB("one.txt", 100);
    windowA->CancelSend(first);
    ASSERT_TRUE(Pump([&] { return Wrote(*windowB, "对方已取消发送文件“one.txt”"); }));
    // After the sender cancels, B's client has no read task left under that id.
    EXPECT_FALSE(b->client->FindReadTask(first).has_value());

    const uint32_t second = OfferToB("two.txt", 200000);
    windowB->AcceptFile(second);
    // The cancel comes straight after the accept with no pump in between, so the transfer has at
    // most just started.
    windowB->CancelRead(second);
    ASSERT_TRUE(Pump([&] { return Wrote(*windowA, "对方已取消接收文件“two.txt”"); }));
    // On the sending side, the cancel removes this task and leaves no send task at all.
    EXPECT_FALSE(a->client->FindSendTask(second).has_value());
    EXPECT_EQ(a->client->Transfer().SendTaskCount(), 0u);
    EXPECT_FALSE(std::filesystem::exists(RecvFilesOfB() / "two.txt"));
}

TEST_F(ChatLoopbackTest, APictureOfALineReplacesItsPlaceholder) {
    QImage picture(24, 16, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const auto chosen = home.Path() / "pic.bmp";
    ASSERT_TRUE(picture.save(QString::fromStdString(chosen.string()), "BMP"));
    ASSERT_TRUE(windowA->Editor().InsertPictureFile(QString::fromStdString(chosen.string())));
    Say(*windowA, "看图");
    // This is the id the codec gave the picture when the line was encoded; at(0) throws if no
    // picture was registered.
    const uint32_t id = windowA->Editor().Codec().UserEmotions().at(0).Id;
    const std::string placeholder = "<img id=Image_" + std::to_string(id) + " src=";
    const auto saved = RecvFilesOfB() / "pic.bmp";
    // B first writes a placeholder img, then a script that points it at the saved copy. Both must
    // appear, and the saved bytes must equal the chosen file.
    ASSERT_TRUE(Pump([&] { return Wrote(*windowB, SetImageScript(id, saved.string())); }));
    EXPECT_TRUE(Wrote(*windowB, placeholder));
    EXPECT_EQ(ReadAll(saved), ReadAll(chosen));
    const QString wanted = QString::fromStdString(PathToFileUrl(saved.string()));
    // The live DOM is checked as well, because the written script only counts once the page has
    // run it.
    EXPECT_TRUE(WaitFor([&] {
        return Eval(windowB->Pane(),
                    QStringLiteral("(function(){const e=document.getElementById('Image_%1');"
                                   "return e ? e.getAttribute('src') : '';})()")
                        .arg(id))
                   .toString() == wanted;
    }));
}
