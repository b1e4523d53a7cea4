/*
 * Checks the debug window's log. DebugLog and ZLog only queue lines; TimerUpdateTimer, which the
 * window's 500 ms TimerUpdate normally drives, moves the queue into the mmLog text edit. The
 * fixture creates the form with CreateDebugForm in SetUp and frees it in TearDown. Some tests call
 * FreeDebugForm and SetUp themselves, to log with no window or to create the window with
 * ZEPHANE_DEBUG_LOG set, which copies every line to a file as soon as it is logged. Lines reads
 * the edit back, split on newlines.
 */
#include "common/uLogSink.h"
#include "zephane/uDebug.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

class DebugLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        CreateDebugForm();
        ASSERT_NE(DebugForm(), nullptr);
        m_log = DebugForm()->findChild<QPlainTextEdit*>(QStringLiteral("mmLog"));
        ASSERT_NE(m_log, nullptr);
    }
    void TearDown() override { FreeDebugForm(); }

    QStringList Lines() const {
        const QString text = m_log->toPlainText();
        // An empty document splits into one empty string, so it is mapped to an empty list
        // instead.
        return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    }

    QPlainTextEdit* m_log = nullptr;
};

} // namespace

TEST_F(DebugLogTest, LinesWaitForTheTimerAndArriveInCallOrder) {
    DebugLog("first");
    DebugLog(std::string("second"));
    DebugLog(QStringLiteral("第三"));
    // Nothing is shown before the tick, whichever string type was passed.
    EXPECT_TRUE(Lines().isEmpty());
    DebugForm()->TimerUpdateTimer();
    EXPECT_EQ(Lines(), (QStringList{"first", "second", QStringLiteral("第三")}));

    DebugLog("fourth");
    DebugForm()->TimerUpdateTimer();
    // A second tick with an empty queue must not add a blank line, so the count stays at 4.
    DebugForm()->TimerUpdateTimer(); // nothing pending: nothing added
    EXPECT_EQ(Lines().size(), 4);
    EXPECT_EQ(Lines().back(), "fourth");
}

TEST_F(DebugLogTest, LinesFromSeveralThreadsAppearTogetherAtTheNextTick) {
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int n = 0; n < kLines; ++n) {
                DebugLog("t" + std::to_string(t) + " " + std::to_string(n));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // The threads have joined, but their lines wait in the queue until the timer drains them.
    EXPECT_TRUE(Lines().isEmpty());
    DebugForm()->TimerUpdateTimer();
    const QStringList lines = Lines();
    ASSERT_EQ(lines.size(), kThreads * kLines);
    // Each thread's lines keep the order in which that thread logged them.
    std::map<QString, int> next;
    for (const QString& line : lines) {
        const QStringList parts = line.split(QLatin1Char(' '));
        ASSERT_EQ(parts.size(), 2);
        EXPECT_EQ(parts[1].toInt(), next[parts[0]]++) << line.toStdString();
    }
}

TEST_F(DebugLogTest, LinesOfTheQtFreeCodeArriveThroughTheLogSink) {
    // ZLog from the Qt-free code reaches the same queue through the log sink.
    ZLog("TPackBuffer: queue full");
    DebugForm()->TimerUpdateTimer();
    EXPECT_EQ(Lines(), QStringList{"TPackBuffer: queue full"});
}

TEST_F(DebugLogTest, WithoutTheWindowLinesAreDropped) {
    // With the form freed, both calls drop their lines instead of keeping them for a later window.
    // SetUp then builds a fresh form whose first tick shows nothing.
    FreeDebugForm();
    EXPECT_EQ(DebugForm(), nullptr);
    DebugLog("lost");
    ZLog("lost too");
    SetUp();
    DebugForm()->TimerUpdateTimer();
    EXPECT_TRUE(Lines().isEmpty());
}

TEST_F(DebugLogTest, WindowKeepsABoundedNumberOfLines) {
    for (int n = 0; n < kDebugLogMaxLines + 5; ++n) {
        DebugLog("line " + std::to_string(n));
    }
    DebugForm()->TimerUpdateTimer();
    DebugLog("last");
    DebugForm()->TimerUpdateTimer();
    EXPECT_EQ(m_log->blockCount(), kDebugLogMaxLines);
    EXPECT_EQ(m_log->document()->firstBlock().text(), "line 6");
    EXPECT_EQ(m_log->document()->lastBlock().text(), "last");
}

TEST_F(DebugLogTest, WindowIsHiddenWithItsTimerRunningAndStayOnTopToggles) {
    TDebugForm* form = DebugForm();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->windowTitle(), "DebugForm");
    auto* timer = form->findChild<QTimer*>(QStringLiteral("TimerUpdate"));
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 500);

    auto* stayOnTop = form->findChild<QAction*>(QStringLiteral("miStayOnTop"));
    ASSERT_NE(stayOnTop, nullptr);
    EXPECT_EQ(stayOnTop->text(), "stay ontop");
    // Each trigger flips the action's check mark and the window's WindowStaysOnTopHint together.
    stayOnTop->trigger();
    EXPECT_TRUE(stayOnTop->isChecked());
    EXPECT_TRUE(form->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    stayOnTop->trigger();
    EXPECT_FALSE(form->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

namespace {

// The file named by ZEPHANE_DEBUG_LOG while the window lives.
QString ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

// The variable is read when the form is created, so unsetting it right after SetUp does not stop
// the writing. The file is appended to rather than replaced, so earlier run stays at its start.
TEST_F(DebugLogTest, WithTheLogVariableEveryLineAlsoGoesToThatFile) {
    FreeDebugForm();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("debug.log"));
    {
        QFile earlier(path);
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("earlier run\n");
    }
    qputenv("ZEPHANE_DEBUG_LOG", path.toUtf8());
    SetUp();
    qunsetenv("ZEPHANE_DEBUG_LOG");
    DebugLog("first");
    ZLog("TPackBuffer: 队列已满");
    // On disk at once, before the window's timer; the window still gets them.
    EXPECT_EQ(ReadAll(path), QStringLiteral("earlier run\nfirst\nTPackBuffer: 队列已满\n"));
    DebugForm()->TimerUpdateTimer();
    EXPECT_EQ(Lines(), (QStringList{"first", QStringLiteral("TPackBuffer: 队列已满")}));

    // Without the variable nothing more is written anywhere on disk.
    FreeDebugForm();
    SetUp();
    DebugLog("window only");
    EXPECT_EQ(ReadAll(path), QStringLiteral("earlier run\nfirst\nTPackBuffer: 队列已满\n"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"debug.log"});
}
