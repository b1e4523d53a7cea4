/*
 * Tests three-value window messages sent between copies of the program over local sockets, and the
 * message box's plain text. TProcessMessageServer listens under a name derived from a process id
 * and calls its handler for each message. PostProcessMessage connects to that name, sends the
 * message and, when given a callback, reports whether it was delivered. Raw sockets show that a
 * server takes only payloads of exactly twelve bytes. The message-box test answers the box from a
 * timer that fires once the box's modal loop runs.
 */
#include "platform/uMessageBox.h"
#include "platform/uProcessMessage.h"

#include <QApplication>
#include <QLocalSocket>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <vector>

// Window messages between copies of the program over local sockets, and the message boxes'
// plain text.

namespace {

// A process id no copy of ours uses: well above this process's own.
qint64 SomeId(int n) {
    // Example: with pid 1234 and n = 1 this gives 4000012341. Each n and each test process gets
    // its own id, so servers from different tests never share a name.
    return 4000000000LL + ::getpid() * 10LL + n;
}

struct TSeen {
    uint32_t message;
    uint32_t wParam;
    uint32_t lParam;
    // Defaulted equality lets whole vectors of received messages be compared.
    bool operator==(const TSeen&) const = default;
};

} // namespace

TEST(ProcessMessage, AMessagePostedToACopyArrivesThere) {
    std::vector<TSeen> seen;
    TProcessMessageServer server([&](uint32_t m, uint32_t w, uint32_t l) {
        seen.push_back({m, w, l});
    });
    ASSERT_TRUE(server.Listen(SomeId(1)));
    std::optional<bool> delivered;
    PostProcessMessage(SomeId(1), 0x458, 7, 0x01020304, [&](bool ok) { delivered = ok; });
    // The handler runs from the event loop, so the test processes events until something arrives.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !seen.empty(); }, 10000));
    EXPECT_EQ(seen, (std::vector<TSeen>{{0x458, 7, 0x01020304}}));
    // The delivery callback is separate from the handler and can arrive after it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return delivered.has_value(); }, 10000));
    EXPECT_EQ(delivered, true);
}

TEST(ProcessMessage, NoCopyListeningGetsNothingAndSaysSo) {
    std::optional<bool> delivered;
    // No server listens under this id, so the callback reports false instead of never firing.
    PostProcessMessage(SomeId(2), 0x458, 0, 0, [&](bool ok) { delivered = ok; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return delivered.has_value(); }, 10000));
    EXPECT_EQ(delivered, false);
}

TEST(ProcessMessage, OnlyWholeTwelveByteMessagesCount) {
    std::vector<TSeen> seen;
    TProcessMessageServer server([&](uint32_t m, uint32_t w, uint32_t l) {
        seen.push_back({m, w, l});
    });
    ASSERT_TRUE(server.Listen(SomeId(3)));
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"short", QByteArray("\x58\x04\x00\x00\x00", 5)},
        {"long", QByteArray(13, '\x01')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QLocalSocket socket;
        socket.connectToServer(ProcessMessageName(SomeId(3)));
        ASSERT_TRUE(socket.waitForConnected(5000));
        socket.write(c.bytes);
        socket.flush();
        socket.disconnectFromServer();
        // A short wait lets the server read and drop each connection before the next case
        // connects.
        QTest::qWait(50);
    }
    EXPECT_TRUE(seen.empty());
    // The server still takes a proper one afterwards.
    PostProcessMessage(SomeId(3), 1, 2, 3);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !seen.empty(); }, 10000));
    EXPECT_EQ(seen, (std::vector<TSeen>{{1, 2, 3}}));
}

TEST(MessageBox, TextIsPlainAndNoCanBeTheDefault) {
    const struct {
        bool noByDefault;
        const char* wantDefault;
    } cases[] = {{false, "是"}, {true, "否"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wantDefault);
        Qt::TextFormat format = Qt::AutoText;
        QString defaultText;
        // A zero-delay timer fires only once ShowMessageBox's modal loop processes events, so the
        // box is the active modal widget by then. The lambda records the text format and the
        // default button's label, then clicks No to end the loop.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            format = box->textFormat();
            defaultText = box->defaultButton()->text();
            box->button(QMessageBox::No)->click();
        });
        // The text carries markup so the test can see that it is not rendered.
        TMessageBoxRequest request{nullptr, "警告", "<b>小明</b>", TMsgButtons::YesNo,
                                   TMsgIcon::Warning};
        request.noByDefault = c.noByDefault;
        EXPECT_EQ(ShowMessageBox(request), TMsgResult::No);
        // PlainText means the markup stays literal text.
        EXPECT_EQ(format, Qt::PlainText);
        EXPECT_EQ(defaultText, QString::fromUtf8(c.wantDefault));
    }
}
