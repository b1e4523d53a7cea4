/*
 * Exercises the client's window registry: registering without duplicates, finding a peer's chat
 * window, closing every window but the main one, and broadcasting notifications. TRecordingForm
 * from the fakes records each call as a line of text or a flag, so each test compares those. The
 * Registry helper owns the manager together with the log that its logger writes into. Broadcasts
 * are checked against windows that register, unregister, free themselves or throw while the
 * notification is being delivered.
 */
#include "im/uChatFormMng.h"
#include "im/uClientFakes.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

// Declared after the windows: the registry goes first, as a window leaves it before it is freed.
struct Registry {
    // Declared before mng, so it is built first and destroyed last: the logger lambda still has a
    // live vector if the manager logs while it is torn down.
    std::vector<std::string> log;
    // Every line the manager logs, such as a window's exception message, lands in log.
    TChatFormMng mng{[this](std::string_view line) { log.emplace_back(line); }};
};

} // namespace

TEST(ChatFormMng, RegistersOnceAndFindsTheEarliestChatWindow) {
    TRecordingForm main(TFormKind::Main);
    TRecordingForm first(TFormKind::NormalChat, 2002);
    TRecordingForm second(TFormKind::NormalChat, 2002);
    TRecordingForm info(TFormKind::Processor, 2002);
    Registry r;
    // first goes in twice; the second call is ignored, so four windows count, not five.
    for (IClientForm* f : {static_cast<IClientForm*>(&main), static_cast<IClientForm*>(&info),
                           static_cast<IClientForm*>(&first), static_cast<IClientForm*>(&second),
                           static_cast<IClientForm*>(&first)}) {
        r.mng.AddForm(f);
    }
    EXPECT_EQ(r.mng.Count(), 4u);
    // info has the same peer but is a Processor window, and second came later, so the earliest
    // NormalChat window for 2002 wins.
    EXPECT_EQ(r.mng.FindChatForm(2002), &first);
    EXPECT_EQ(r.mng.FindChatForm(3003), nullptr);
    r.mng.RemoveForm(&first);
    // Once the earliest is gone, the lookup falls to the next chat window in registration order.
    EXPECT_EQ(r.mng.FindChatForm(2002), &second);
}

TEST(ChatFormMng, CloseAllFormsLetsEveryWindowButTheMainOneGoAtOnce) {
    TRecordingForm main(TFormKind::Main);
    TRecordingForm chat(TFormKind::NormalChat, 2002);
    TRecordingForm history(TFormKind::Plain, 2002);
    Registry r;
    std::vector<IClientForm*> dropped;
    // Called for each window the manager lets go, in registration order as the last check shows.
    r.mng.SetOnDropped([&](IClientForm& f) { dropped.push_back(&f); });
    r.mng.AddForm(&main);
    r.mng.CloseAllForms(); // only the main window: nothing to do
    EXPECT_FALSE(main.closed);
    EXPECT_EQ(r.mng.Count(), 1u);

    r.mng.AddForm(&chat);
    r.mng.AddForm(&history);
    // Both non-main windows are detached and closed in one call, leaving only the main window
    // registered.
    r.mng.CloseAllForms();
    EXPECT_EQ(r.mng.Count(), 1u);
    EXPECT_TRUE(r.mng.Contains(&main));
    EXPECT_FALSE(main.closed);
    for (const TRecordingForm* f : {&chat, &history}) {
        EXPECT_TRUE(f->closed);
        EXPECT_TRUE(f->detached);
    }
    EXPECT_EQ(dropped, (std::vector<IClientForm*>{&chat, &history}));
}

TEST(ChatFormMng, BroadcastReachesTheWindowsRegisteredWhenItBegan) {
    TRecordingForm main(TFormKind::Main);
    TRecordingForm history(TFormKind::Plain, 2002);
    std::unique_ptr<TRecordingForm> created;
    Registry r;
    // The main window opens a chat window for the sender inside the notification.
    main.onUserChanged = [&](uint32_t user, int) {
        created = std::make_unique<TRecordingForm>(TFormKind::NormalChat, user);
        r.mng.AddForm(created.get());
    };
    r.mng.AddForm(&main);
    r.mng.AddForm(&history);
    r.mng.NotifyUserChanged(2002, kUserChangedInfo);
    ASSERT_NE(created, nullptr);
    // It was not registered when the broadcast began, so it hears nothing: the broadcast covers
    // the windows present at its start.
    EXPECT_TRUE(created->events.empty());
    // kUserChangedInfo shows as 2 in the recorded line.
    EXPECT_EQ(main.events, (std::vector<std::string>{"changed 2002 2"}));
    EXPECT_TRUE(history.events.empty()); // a history window never receives notifications
}

TEST(ChatFormMng, AWindowFreedDuringABroadcastIsSkipped) {
    TRecordingForm first;
    auto second = std::make_unique<TRecordingForm>();
    Registry r;
    // first's handler removes and frees second before the manager reaches it; the manager must
    // notice the removal and skip second.
    first.onUserChanged = [&](uint32_t, int) {
        r.mng.RemoveForm(second.get());
        second.reset();
    };
    r.mng.AddForm(&first);
    r.mng.AddForm(second.get());
    r.mng.NotifyUserChanged(1, kUserChangedState); // would touch freed memory under ASan
    // Only first heard; second was skipped, not called.
    EXPECT_EQ(first.events.size(), 1u);
}

TEST(ChatFormMng, AThrowingWindowIsLoggedAndTheOthersStillHear) {
    TRecordingForm thrower;
    TRecordingForm after;
    Registry r;
    // The exception leaves OnUserChanged; the manager catches it, logs its what() text and goes on
    // to the next window.
    thrower.onUserChanged = [](uint32_t, int) { throw std::runtime_error("boom"); };
    r.mng.AddForm(&thrower);
    r.mng.AddForm(&after);
    r.mng.NotifyUserChanged(7, kUserChangedInfo);
    EXPECT_EQ(after.events, (std::vector<std::string>{"changed 7 2"}));
    // The logged line has the form "A window failed on <method>: <message>".
    EXPECT_EQ(r.log, (std::vector<std::string>{"A window failed on OnUserChanged: boom"}));
}

TEST(ChatFormMng, PeerDataReachesOnlyOneToOneChatWindows) {
    TRecordingForm main(TFormKind::Main);
    // A default TRecordingForm is a Processor window with peer 0.
    TRecordingForm search;
    TRecordingForm chat(TFormKind::NormalChat, 2002);
    Registry r;
    for (TRecordingForm* f : {&main, &search, &chat}) {
        r.mng.AddForm(f);
    }
    TIMPeerData data;
    data.fromId = 2002;
    data.data = {1, 2, 3};
    // Peer data reaches only the NormalChat window; main and the Processor window are passed over
    // even though both can take notifications.
    r.mng.NotifyPeerData(data);
    EXPECT_TRUE(main.events.empty());
    EXPECT_TRUE(search.events.empty());
    EXPECT_EQ(chat.events, (std::vector<std::string>{"peer data 2002 3"}));
}

TEST(ChatFormMng, DestroyingTheRegistryClosesEveryWindowButTheMainOne) {
    TRecordingForm main(TFormKind::Main);
    TRecordingForm chat(TFormKind::NormalChat, 2002);
    TRecordingForm info(TFormKind::Processor, 2002);
    TRecordingForm history(TFormKind::Plain, 2002);
    {
        // The registry's scope ends before the windows', so its destructor runs while all four
        // still exist.
        Registry r;
        for (IClientForm* f :
             {static_cast<IClientForm*>(&main), static_cast<IClientForm*>(&chat),
              static_cast<IClientForm*>(&info), static_cast<IClientForm*>(&history)}) {
            r.mng.AddForm(f);
        }
    }
    // On destruction every window is detached; main alone is left open.
    EXPECT_TRUE(main.detached);
    EXPECT_FALSE(main.closed);
    for (const TRecordingForm* f : {&chat, &info, &history}) {
        EXPECT_TRUE(f->detached);
        EXPECT_TRUE(f->closed);
    }
}
