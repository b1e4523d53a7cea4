// The shared library through dlopen, as the client binds it, against the fake relay on loopback.
#include "common/uByteStream.h"
#include "common/uTickClock.h"
#include "mirolt/Mirolt.h"
#include "support/uFakeRelay.h"

#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

namespace {

using TClock = std::chrono::steady_clock;

// The twelve exports, looked up by name in the loaded library.
struct TMirolt {
    // Handle from dlopen. It is null when the library failed to load; then the constructor binds
    // nothing, every pointer below stays null, and each test checks this member before calling
    // through them.
    void* module = nullptr;
    // Each pointer type comes from decltype of the header's declaration, so calls through it are
    // checked against the header at compile time. dlsym's result is cast to that type unchecked,
    // so the library's actual signature is not compared.
    decltype(&::AddTranser) AddTranser = nullptr;
    decltype(&::GetRTT) GetRTT = nullptr;
    decltype(&::CreateDTSender) CreateDTSender = nullptr;
    decltype(&::FreeDTSender) FreeDTSender = nullptr;
    decltype(&::SenderConnect) SenderConnect = nullptr;
    decltype(&::SenderDisconnect) SenderDisconnect = nullptr;
    decltype(&::SendData) SendData = nullptr;
    decltype(&::CreateDTReceiver) CreateDTReceiver = nullptr;
    decltype(&::FreeDTReceiver) FreeDTReceiver = nullptr;
    decltype(&::RecvConnect) RecvConnect = nullptr;
    decltype(&::RecvDisconnect) RecvDisconnect = nullptr;
    decltype(&::DisableAVTrans) DisableAVTrans = nullptr;

    // dlsym returns a void*, which is reinterpret_cast to the export's pointer type. If the name
    // is absent, dlsym returns null and the pointer stays null.
    template <class F> void Bind(F& f, const char* name) {
        f = reinterpret_cast<F>(dlsym(module, name));
    }
    // RTLD_NOW resolves every undefined symbol of the library during dlopen, so a missing
    // dependency fails here and not at a later call. RTLD_LOCAL keeps the library's symbols out of
    // the global scope, so a second copy loaded from another path stays separate.
    explicit TMirolt(const char* path = MIROLT_LIBRARY_PATH) {
        module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        // On failure the reason is left for dlerror, which the export test prints.
        if (module == nullptr) {
            return;
        }
        Bind(AddTranser, "AddTranser");
        Bind(GetRTT, "GetRTT");
        Bind(CreateDTSender, "CreateDTSender");
        Bind(FreeDTSender, "FreeDTSender");
        Bind(SenderConnect, "SenderConnect");
        Bind(SenderDisconnect, "SenderDisconnect");
        Bind(SendData, "SendData");
        Bind(CreateDTReceiver, "CreateDTReceiver");
        Bind(FreeDTReceiver, "FreeDTReceiver");
        Bind(RecvConnect, "RecvConnect");
        Bind(RecvDisconnect, "RecvDisconnect");
        Bind(DisableAVTrans, "DisableAVTrans");
    }
};

// Loaded once; the process end unloads it, as in the client.
TMirolt& Lib() {
    // The function-local static is built on the first call; C++ makes that initialisation
    // thread-safe. No test calls dlclose on this handle.
    static TMirolt lib;
    return lib;
}

// What the callbacks saw, by user data.
struct TBlock {
    // A copy of the played bytes, stamped at callback time. Tests compare the stamp with each
    // block's send time to check the play-out delay.
    std::vector<uint8_t> bytes;
    TClock::time_point at;
};
// Every map is keyed by the user data given to CreateDTSender or CreateDTReceiver. Library threads
// write to the maps under lock and then notify changed. Tests read the maps under the same lock or
// inside WaitFor.
struct TCallbackLog {
    std::mutex lock;
    std::condition_variable changed;
    std::map<uint32_t, std::vector<uint32_t>> senderOks;
    // Each entry pairs the ok flag with a copy of the extra bytes the connect callback received.
    std::map<uint32_t, std::vector<std::pair<uint32_t, std::vector<uint8_t>>>> receiverOks;
    std::map<uint32_t, std::vector<TBlock>> blocks;
    // Read with operator[], so a user that no test configured gets a new entry holding 0, and its
    // callbacks return 0.
    std::map<uint32_t, int32_t> results;                  // what a user's callbacks return
    std::map<uint32_t, std::vector<int32_t>> callResults; // of library calls made in callbacks

    // wait_for tests the predicate under lock, before any wait and after each notify. It returns
    // false when the deadline (15 s by default) passes without the predicate holding, and tests
    // wrap it in ASSERT so a hang turns into a failure. Predicates that index maps with operator[]
    // may insert empty entries, which nothing else reads.
    template <class P>
    bool WaitFor(P done, std::chrono::milliseconds deadline = std::chrono::seconds(15)) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, deadline, done);
    }
};
TCallbackLog& Log() {
    // One log for the whole process. Records from earlier tests stay in it, so each session needs
    // keys that no earlier test used.
    static TCallbackLog log;
    return log;
}

// Fresh user data for every session, so repeated runs never see each other's records.
uint32_t NewUser() {
    // Starts at 1000 and steps by 2, so the calls return 1002, 1004 and so on. A rig uses the
    // returned value for its receiver and value+1 for its sender: 1002 and 1003, then 1004 and
    // 1005. Keys therefore never overlap.
    static std::atomic<uint32_t> last{1000};
    return last += 2;
}

// The handle argument is ignored. The ok flag is appended in arrival order, and the user's
// configured result (normally 0) goes back to the library.
int32_t OnSenderConnect(uint32_t, uint32_t ok, uint32_t user) {
    std::lock_guard guard(Log().lock);
    Log().senderOks[user].push_back(ok);
    Log().changed.notify_all();
    return Log().results[user];
}

int32_t OnReceiverConnect(uint32_t, uint32_t ok, const void* extra, uint32_t length,
                          uint32_t user) {
    std::lock_guard guard(Log().lock);
    const auto* bytes = static_cast<const uint8_t*>(extra);
    // The bytes are copied out of extra while the callback runs. With length 0 the recorded vector
    // is empty, which is what the refusal test expects.
    Log().receiverOks[user].push_back({ok, std::vector<uint8_t>(bytes, bytes + length)});
    Log().changed.notify_all();
    return Log().results[user];
}

int32_t OnData(uint32_t, const void* block, uint32_t length, uint32_t user) {
    std::lock_guard guard(Log().lock);
    const auto* bytes = static_cast<const uint8_t*>(block);
    // The arrival time is taken under the lock, after any earlier callback has released it, so
    // stamps appear in play order. The callback always returns 0.
    Log().blocks[user].push_back({std::vector<uint8_t>(bytes, bytes + length), TClock::now()});
    Log().changed.notify_all();
    return 0;
}

// Plays the block, then calls back into the library: GetRTT, then RecvDisconnect of its own
// receiver.
int32_t OnDataCallingBack(uint32_t receiver, const void* block, uint32_t length, uint32_t user) {
    // The GetRTT query uses port 1, which no test registers with AddTranser, so a 200 reading is
    // expected.
    int32_t rtt = 0;
    const int32_t rttResult = Lib().GetRTT(TFakeRelay::Loopback(), 1, &rtt);
    // The disconnect comes before OnData records the block. A block is therefore logged only after
    // its receiver's disconnect has returned.
    const int32_t disconnectResult = Lib().RecvDisconnect(receiver);
    OnData(receiver, block, length, user);
    std::lock_guard guard(Log().lock);
    // Stored as {GetRTT result, rtt, RecvDisconnect result}. A later call overwrites the entry,
    // and the test expects exactly {0, 200, 0}.
    Log().callResults[user] = {rttResult, rtt, disconnectResult};
    Log().changed.notify_all();
    return 0;
}

// Bytes that depend on seed and position. Because 31 is odd, i*31 mod 256 has a period of 256;
// adding i>>8 breaks that repeat. For seed 0: i=0 gives 0, while i=256 gives 7936+1 mod 256 = 1.
std::vector<uint8_t> Pattern(size_t length, uint8_t seed) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<uint8_t>(seed + i * 31 + (i >> 8));
    }
    return bytes;
}

// The names of the defined, visible dynamic symbols of an ELF shared library.
std::set<std::string> ExportedNames(const char* path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<char> image((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    std::set<std::string> names;
    if (image.size() < sizeof(Elf64_Ehdr)) {
        return names;
    }
    Elf64_Ehdr head;
    std::memcpy(&head, image.data(), sizeof head);
    // A section index whose header would lie past the image yields a zeroed header. Its type is
    // not SHT_DYNSYM, and its offset 0 makes any string lookup read from the image start.
    auto section = [&](size_t i) {
        Elf64_Shdr s{};
        const size_t at = head.e_shoff + i * sizeof(Elf64_Shdr);
        if (at + sizeof s <= image.size()) {
            std::memcpy(&s, image.data() + at, sizeof s);
        }
        return s;
    };
    for (size_t i = 0; i < head.e_shnum; ++i) {
        const Elf64_Shdr symbols = section(i);
        if (symbols.sh_type != SHT_DYNSYM) {
            continue;
        }
        const Elf64_Shdr strings = section(symbols.sh_link);
        // Entries are walked in steps of sizeof(Elf64_Sym). The loop stops at whichever comes
        // first: the end of the section or the end of the image.
        for (size_t at = symbols.sh_offset;
             at + sizeof(Elf64_Sym) <= symbols.sh_offset + symbols.sh_size &&
             at + sizeof(Elf64_Sym) <= image.size();
             at += sizeof(Elf64_Sym)) {
            Elf64_Sym symbol;
            std::memcpy(&symbol, image.data() + at, sizeof symbol);
            const int bind = ELF64_ST_BIND(symbol.st_info);
            // Imports (SHN_UNDEF), local symbols and hidden or protected symbols are all skipped.
            // Only defined, global or weak, default-visibility names count as exports.
            if (symbol.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK) ||
                ELF64_ST_VISIBILITY(symbol.st_other) != STV_DEFAULT) {
                continue;
            }
            // st_name is an offset into the linked string table. The name is read as a
            // NUL-terminated string starting there, and only if that start lies inside the image.
            const size_t name = strings.sh_offset + symbol.st_name;
            if (name < image.size()) {
                names.insert(std::string(image.data() + name));
            }
        }
    }
    return names;
}

// True when any relay event carries the given message number.
bool HasMessage(const std::vector<TFakeRelay::TEvent>& events, uint32_t number) {
    return std::any_of(events.begin(), events.end(),
                       [&](const auto& e) { return e.number == number; });
}

// A relay with a connected receiver and sender of one stream.
struct TStreamRig {
    // Every rig drives the process-wide library; only the relay is new for each rig.
    TMirolt& lib = Lib();
    TFakeRelay relay;
    // Handles stay 0 until connected. Freeing 0 returns 0 and does nothing, so the destructor may
    // free both unconditionally. A test that frees a handle itself resets it to 0.
    uint32_t receiver = 0;
    uint32_t sender = 0;
    uint32_t recvUser;
    // Always recvUser+1, so the two callbacks of one rig log under adjacent keys.
    uint32_t sendUser;

    TStreamRig()
        : recvUser(NewUser())
        , sendUser(recvUser + 1) {}
    // Both sessions are freed in this body. Members are destroyed afterwards, so the relay is
    // still alive when the library lets go of them.
    ~TStreamRig() {
        lib.FreeDTSender(sender);
        lib.FreeDTReceiver(receiver);
    }
    // The 7 here is also passed to SenderConnect and to the relay's ReceiverCount and
    // SendReconnect. An ASSERT failure returns only from this helper, and the calling test carries
    // on with a handle that may be 0.
    void ConnectReceiver(TDTDataCallback onData = OnData) {
        ASSERT_EQ(lib.CreateDTReceiver(recvUser, &receiver), 0);
        ASSERT_EQ(lib.RecvConnect(receiver, TFakeRelay::Loopback(), relay.ContactPort(), 7, 0, 5,
                                  OnReceiverConnect, onData, 0),
                  0);
        // Both waits are needed. The connect callback alone does not prove the relay has
        // registered the receiver, and a block sent before that point would have no receiver.
        ASSERT_TRUE(Log().WaitFor([&] { return !Log().receiverOks[recvUser].empty(); }));
        // The relay learns of a receiver from its keep-alive.
        ASSERT_TRUE(relay.WaitFor([](const auto& e) { return HasMessage(e, 1001); }));
    }
    // Only the connect callback is awaited, because the sender has no relay message to wait for
    // here.
    void ConnectSender() {
        ASSERT_EQ(lib.CreateDTSender(sendUser, &sender), 0);
        ASSERT_EQ(lib.SenderConnect(sender, TFakeRelay::Loopback(), relay.ContactPort(), 7, 0,
                                    nullptr, 0, 5, OnSenderConnect, 0),
                  0);
        ASSERT_TRUE(Log().WaitFor([&] { return !Log().senderOks[sendUser].empty(); }));
    }
    size_t Played() {
        std::lock_guard guard(Log().lock);
        return Log().blocks[recvUser].size();
    }
    // The wait uses >= so extra blocks cannot stall it. Tests then check the exact count under the
    // lock.
    bool WaitPlayed(size_t count) {
        return Log().WaitFor([&] { return Log().blocks[recvUser].size() >= count; });
    }
};

// The minimum time from SendData to play-out. Tests accept blocks arriving up to 2 ms sooner than
// this.
constexpr auto kPlayOutDelay = std::chrono::milliseconds(1260); // round trip 0

} // namespace

// The ELF dynamic table is compared as a whole set. An extra default-visible export fails the test
// just as a missing one does, which binding by dlsym alone would not catch.
TEST(MiroltLibrary, ExportsExactlyTheTwelveFunctions) {
    ASSERT_NE(Lib().module, nullptr) << dlerror();
    const std::set<std::string> expected = {
        "AddTranser",     "GetRTT",           "CreateDTSender", "FreeDTSender",
        "SenderConnect",  "SenderDisconnect", "SendData",       "CreateDTReceiver",
        "FreeDTReceiver", "RecvConnect",      "RecvDisconnect", "DisableAVTrans",
    };
    EXPECT_EQ(ExportedNames(MIROLT_LIBRARY_PATH), expected);
}

// Every export that takes a handle returns 0 for handle 0, whatever the other arguments are,
// including null callbacks.
TEST(MiroltLibrary, Handle0DoesNothing) {
    TMirolt& lib = Lib();
    ASSERT_NE(lib.module, nullptr);
    const uint8_t byte = 1;
    EXPECT_EQ(lib.FreeDTSender(0), 0);
    EXPECT_EQ(lib.SenderConnect(0, 1, 2, 3, 0, nullptr, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(lib.SenderDisconnect(0), 0);
    EXPECT_EQ(lib.SendData(0, &byte, 1), 0);
    EXPECT_EQ(lib.FreeDTReceiver(0), 0);
    EXPECT_EQ(lib.RecvConnect(0, 1, 2, 3, 0, 0, nullptr, nullptr, 0), 0);
    EXPECT_EQ(lib.RecvDisconnect(0), 0);
    EXPECT_EQ(lib.DisableAVTrans(0, 1, 1), 0);
}

// Each failing case below returns E_UNEXPECTED: a null out-pointer, a null rtt pointer, a handle
// never issued, a handle of the other kind, and a freed handle.
TEST(MiroltLibrary, FailuresComeBackAsEUnexpected) {
    TMirolt& lib = Lib();
    ASSERT_NE(lib.module, nullptr);
    EXPECT_EQ(static_cast<uint32_t>(E_UNEXPECTED), 0x8000FFFFu);
    EXPECT_EQ(lib.CreateDTSender(1, nullptr), E_UNEXPECTED);
    EXPECT_EQ(lib.GetRTT(1, 2, nullptr), E_UNEXPECTED);
    EXPECT_EQ(lib.SenderDisconnect(0x7FFFFFF0), E_UNEXPECTED); // never handed out
    uint32_t h = 0;
    ASSERT_EQ(lib.CreateDTSender(1, &h), 0);
    EXPECT_NE(h, 0u);
    EXPECT_EQ(lib.RecvDisconnect(h), E_UNEXPECTED); // a sender's handle names no receiver
    EXPECT_EQ(lib.FreeDTSender(h), 0);
    EXPECT_EQ(lib.SenderDisconnect(h), E_UNEXPECTED); // freed handles stay unknown
    uint32_t next = 0;
    ASSERT_EQ(lib.CreateDTReceiver(1, &next), 0);
    EXPECT_GT(next, h); // never reused
    EXPECT_EQ(lib.FreeDTReceiver(next), 0);
}

// The rows run in order, so later rows see handles that earlier rows already freed. Every free
// returns 0, whether the handle is repeated, of the wrong kind or never issued.
TEST(MiroltLibrary, FreeingAStaleOrUnknownHandleReturns0) {
    TMirolt& lib = Lib();
    ASSERT_NE(lib.module, nullptr);
    uint32_t sender = 0;
    uint32_t receiver = 0;
    ASSERT_EQ(lib.CreateDTSender(1, &sender), 0);
    ASSERT_EQ(lib.CreateDTReceiver(1, &receiver), 0);
    struct TCase {
        const char* name;
        // Matches the signature of both free exports, so they can share one table column.
        int32_t (*free)(uint32_t);
        uint32_t handle;
    };
    const TCase cases[] = {
        {"sender", lib.FreeDTSender, sender},
        {"sender again", lib.FreeDTSender, sender},
        {"receiver", lib.FreeDTReceiver, receiver},
        {"receiver again", lib.FreeDTReceiver, receiver},
        {"a receiver's handle as a sender's", lib.FreeDTSender, receiver},
        {"never handed out, as a sender's", lib.FreeDTSender, 0x7FFFFFF0},
        {"never handed out, as a receiver's", lib.FreeDTReceiver, 0x7FFFFFF1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.free(c.handle), 0);
    }
    EXPECT_EQ(lib.RecvDisconnect(receiver), E_UNEXPECTED); // gone all the same
}

// 200 is what GetRTT reports for a relay address and port that have no counted echo.
TEST(MiroltLibrary, GetRTTOfAnUnknownRelayIs200) {
    int32_t rtt = 0;
    ASSERT_EQ(Lib().GetRTT(TFakeRelay::Loopback(), 1, &rtt), 0);
    EXPECT_EQ(rtt, 200);
}

// The relay holds every echo 40 ms. An echo that the library has counted answers a probe sent
// no earlier than the first probe the relay saw (the probe carries its tick) and arrived before
// GetRTT returned; the library's ticks are this process's monotonic milliseconds. So the value
// read lies between 40 ms and the time from that first probe to the reading: read as soon as
// the first echo counts, that is a few ms above 40 on a quiet machine, and it holds however
// loaded the machine is. Later passes keep the average in the same bounds.
TEST(MiroltLibrary, GetRTTAveragesTheRelaysEchoes) {
    TFakeRelay relay;
    relay.SetEchoDelay(40);
    // Registering the same relay twice returns 0 both times.
    ASSERT_EQ(Lib().AddTranser(TFakeRelay::Loopback(), relay.ContactPort()), 0);
    ASSERT_EQ(Lib().AddTranser(TFakeRelay::Loopback(), relay.ContactPort()), 0);
    // Each pass first sets rtt to 200, then polls once per millisecond, for up to 5000 polls,
    // until a reading differs from 200. readAt is the tick just after the last GetRTT call. In the
    // later pass the average is already known, so one call normally ends the loop.
    const auto read = [&](int32_t& rtt) {
        rtt = 200;
        uint32_t readAt = 0;
        for (int i = 0; i < 5000 && rtt == 200; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_EQ(Lib().GetRTT(TFakeRelay::Loopback(), relay.ContactPort(), &rtt), 0);
            readAt = GetTickCount();
        }
        return readAt;
    };
    // Returns the u32 at offset 4 of the first probe whose payload is 808 bytes long. If no such
    // probe exists it returns 0, which loosens the upper bound to the raw read tick; EXPECT_NE
    // then reports the missing probe.
    const auto firstProbeTick = [&] {
        const auto events = relay.Events();
        const auto probe = std::find_if(events.begin(), events.end(),
                                        [](const auto& e) { return e.number == 10009; });
        EXPECT_NE(probe, events.end());
        return probe == events.end() || probe->payload.size() != 808
                   ? 0u
                   : GetU32(probe->payload.data() + 4);
    };

    int32_t rtt = 0;
    const uint32_t firstReadAt = read(rtt);
    const uint32_t firstTick = firstProbeTick();
    EXPECT_GE(rtt, 40);
    // The subtraction is unsigned, so it still gives the elapsed milliseconds across a wrap of the
    // 32-bit tick. For example, a probe at tick 1000 and a read at 1043 put rtt between 40 and 43.
    EXPECT_LE(rtt, static_cast<int32_t>(firstReadAt - firstTick));

    // Waiting for three probes lets the later reading average more than one echo. Its bound still
    // starts at firstTick, because every counted probe was sent at or after it.
    ASSERT_TRUE(relay.WaitFor([](const auto& events) {
        return std::count_if(events.begin(), events.end(),
                             [](const auto& e) { return e.number == 10009; }) >= 3;
    }));
    const uint32_t laterReadAt = read(rtt);
    EXPECT_GE(rtt, 40);
    EXPECT_LE(rtt, static_cast<int32_t>(laterReadAt - firstTick));
}

TEST(MiroltLibrary, BlocksArriveOnceInOrderIntactAfterThePlayOutDelay) {
    TStreamRig rig;
    rig.ConnectReceiver();
    EXPECT_EQ(Log().receiverOks[rig.recvUser][0].first, 1u);
    rig.ConnectSender();
    EXPECT_EQ(Log().senderOks[rig.sendUser], std::vector<uint32_t>{1});

    // The blocks go out back to back with no pause. The lengths range from 1 byte to 65531 bytes.
    const size_t lengths[] = {1, 896, 1797, 65531, 5};
    std::vector<std::vector<uint8_t>> sent;
    std::vector<TClock::time_point> sentAt;
    for (size_t i = 0; i < std::size(lengths); ++i) {
        sent.push_back(Pattern(lengths[i], static_cast<uint8_t>(i)));
        sentAt.push_back(TClock::now());
        ASSERT_EQ(rig.lib.SendData(rig.sender, sent.back().data(),
                                   static_cast<uint32_t>(sent.back().size())),
                  0);
    }
    ASSERT_TRUE(rig.WaitPlayed(sent.size()));
    // Freeing the receiver first ensures no callback appends to played while the test reads it.
    // Setting the handle to 0 makes the rig's destructor skip the free.
    ASSERT_EQ(rig.lib.FreeDTReceiver(rig.receiver), 0); // nothing plays after this
    rig.receiver = 0;
    std::lock_guard guard(Log().lock);
    const auto& played = Log().blocks[rig.recvUser];
    ASSERT_EQ(played.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(lengths[i]);
        EXPECT_EQ(played[i].bytes, sent[i]);
        // Each block is checked against its own send time, not the first block's.
        EXPECT_GE(played[i].at - sentAt[i], kPlayOutDelay - std::chrono::milliseconds(2));
    }
    // Whether loopback itself dropped a piece under load (and a resend was asked) is not
    // this test's concern; the exact resend count is, with a drop made on purpose, below.
}

TEST(MiroltLibrary, OneDroppedMessageIsAskedForOnceAndStillPlays) {
    TStreamRig rig;
    // Set before connecting, so the relay's count of forwarded messages starts from this session's
    // first piece.
    rig.relay.DropFirstForward(2); // the first piece of the third block
    rig.ConnectReceiver();
    rig.ConnectSender();
    const size_t lengths[] = {1, 896, 1797, 10};
    std::vector<std::vector<uint8_t>> sent;
    for (size_t i = 0; i < std::size(lengths); ++i) {
        sent.push_back(Pattern(lengths[i], static_cast<uint8_t>(i + 50)));
        rig.lib.SendData(rig.sender, sent.back().data(), static_cast<uint32_t>(sent.back().size()));
    }
    ASSERT_TRUE(rig.WaitPlayed(sent.size()));
    std::lock_guard guard(Log().lock);
    const auto& played = Log().blocks[rig.recvUser];
    ASSERT_EQ(played.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(played[i].bytes, sent[i]);
    }
    // Exactly one 3001 shows that the one lost piece was requested once and not again after it
    // arrived.
    EXPECT_EQ(rig.relay.Count(3001), 1u);
}

TEST(MiroltLibrary, EveryBlockPlaysThroughFivePercentLoss) {
    TStreamRig rig;
    // The 7 seeds the relay's loss draws, so the same messages are lost from run to run.
    rig.relay.SetLoss(0.05, 7);
    rig.relay.SetDuplicate(0.02);
    rig.relay.SetReorder(0.05);
    rig.ConnectReceiver();
    rig.ConnectSender();
    std::vector<std::vector<uint8_t>> sent;
    for (int i = 0; i < 60; ++i) {
        // Every third block is 2500 bytes and the rest are 648, so multi-piece and single-piece
        // blocks are mixed.
        sent.push_back(Pattern(i % 3 == 0 ? 2500 : 648, static_cast<uint8_t>(i)));
        rig.lib.SendData(rig.sender, sent.back().data(), static_cast<uint32_t>(sent.back().size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the pace of an audio stream
    }
    ASSERT_TRUE(rig.WaitPlayed(sent.size()));
    std::lock_guard guard(Log().lock);
    const auto& played = Log().blocks[rig.recvUser];
    // Duplicates and reordering still must not change the count or the order of what plays.
    ASSERT_EQ(played.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(played[i].bytes, sent[i]);
    }
    // Only asserts that at least one 3001 happened, because loss is random.
    EXPECT_GT(rig.relay.Count(3001), 0u);
}

TEST(MiroltLibrary, TheSessionPathAndReliableAnswersWorkToo) {
    TStreamRig rig;
    rig.relay.SetReliableAnswers(true);
    rig.ConnectSender();
    // The relay cannot tell a receiver's connect from a sender's: the path is set in between.
    rig.relay.SetReceiverPath(TFakeRelay::TReceiverPath::SessionThenConnected);
    // These bytes must come back as the receiver callback's extra data.
    rig.relay.SetRecvSessionExtra({1, 2, 3});
    rig.ConnectReceiver();
    {
        std::lock_guard guard(Log().lock);
        // A single connect callback, even though the receiver passes through two stages on this
        // path.
        ASSERT_EQ(Log().receiverOks[rig.recvUser].size(), 1u);
        EXPECT_EQ(Log().receiverOks[rig.recvUser][0].first, 1u);
        EXPECT_EQ(Log().receiverOks[rig.recvUser][0].second, (std::vector<uint8_t>{1, 2, 3}));
    }
    const auto block = Pattern(3000, 9);
    rig.lib.SendData(rig.sender, block.data(), static_cast<uint32_t>(block.size()));
    ASSERT_TRUE(rig.WaitPlayed(1));
    std::lock_guard guard(Log().lock);
    EXPECT_EQ(Log().blocks[rig.recvUser][0].bytes, block);
}

// Refusal still makes both connect exports return 0. The failure shows only as ok 0 in the
// callbacks, and the receiver's extra data stays empty.
TEST(MiroltLibrary, ARefusalGivesOk0) {
    TFakeRelay relay;
    relay.SetRefuseConnect(true);
    TMirolt& lib = Lib();
    uint32_t receiver = 0;
    uint32_t sender = 0;
    const uint32_t recvUser = NewUser();
    const uint32_t sendUser = recvUser + 1;
    ASSERT_EQ(lib.CreateDTReceiver(recvUser, &receiver), 0);
    ASSERT_EQ(lib.CreateDTSender(sendUser, &sender), 0);
    EXPECT_EQ(lib.RecvConnect(receiver, TFakeRelay::Loopback(), relay.ContactPort(), 7, 0, 5,
                              OnReceiverConnect, OnData, 0),
              0);
    EXPECT_EQ(lib.SenderConnect(sender, TFakeRelay::Loopback(), relay.ContactPort(), 7, 0, nullptr,
                                0, 5, OnSenderConnect, 0),
              0);
    ASSERT_TRUE(Log().WaitFor([&] {
        return !Log().receiverOks[recvUser].empty() && !Log().senderOks[sendUser].empty();
    }));
    {
        std::lock_guard guard(Log().lock);
        EXPECT_EQ(Log().receiverOks[recvUser][0].first, 0u);
        EXPECT_TRUE(Log().receiverOks[recvUser][0].second.empty());
        EXPECT_EQ(Log().senderOks[sendUser], std::vector<uint32_t>{0});
    }
    // Sessions that were refused can still be freed with a 0 result.
    EXPECT_EQ(lib.FreeDTSender(sender), 0);
    EXPECT_EQ(lib.FreeDTReceiver(receiver), 0);
}

TEST(MiroltLibrary, AFailingCallbackNeverFailsAnExport) {
    TFakeRelay relay;
    relay.SetRefuseConnect(true);
    TMirolt& lib = Lib();
    const uint32_t user = NewUser();
    {
        std::lock_guard guard(Log().lock);
        // Set before connecting, so OnSenderConnect returns -1 to the library.
        Log().results[user] = -1;
    }
    uint32_t sender = 0;
    ASSERT_EQ(lib.CreateDTSender(user, &sender), 0);
    EXPECT_EQ(lib.SenderConnect(sender, TFakeRelay::Loopback(), relay.ContactPort(), 7, 0, nullptr,
                                0, 5, OnSenderConnect, 0),
              0);
    ASSERT_TRUE(Log().WaitFor([&] { return !Log().senderOks[user].empty(); }));
    // Still connecting: a further connect does nothing until a disconnect.
    EXPECT_EQ(lib.SenderConnect(sender, TFakeRelay::Loopback(), relay.ContactPort(), 7, 0, nullptr,
                                0, 5, OnSenderConnect, 0),
              0);
    EXPECT_EQ(lib.SenderDisconnect(sender), 0);
    EXPECT_EQ(lib.SenderConnect(sender, TFakeRelay::Loopback(), relay.ContactPort(), 7, 0, nullptr,
                                0, 5, OnSenderConnect, 0),
              0);
    ASSERT_TRUE(Log().WaitFor([&] { return Log().senderOks[user].size() >= 2; }));
    // Exactly two 10007 arrive: one for each connect that took effect. The connect made while
    // still connecting sent nothing.
    EXPECT_EQ(relay.Count(10007), 2u);
    EXPECT_EQ(lib.FreeDTSender(sender), 0);
}

TEST(MiroltLibrary, SendDataBeforeTheRelayAcceptsSendsNothing) {
    TFakeRelay relay;
    // The silent relay never answers, so the sender never leaves the connecting state.
    relay.SetSilent(true);
    TMirolt& lib = Lib();
    uint32_t sender = 0;
    ASSERT_EQ(lib.CreateDTSender(NewUser(), &sender), 0);
    ASSERT_EQ(lib.SenderConnect(sender, TFakeRelay::Loopback(), relay.ContactPort(), 7, 0, nullptr,
                                0, 5, OnSenderConnect, 0),
              0);
    // Waiting for this confirms that the connect really reached the relay before any data is
    // offered.
    ASSERT_TRUE(relay.WaitFor([](const auto& e) { return HasMessage(e, 10007); }));
    const uint8_t byte = 1;
    EXPECT_EQ(lib.SendData(sender, &byte, 1), 0);
    // A zero-length send also returns 0.
    EXPECT_EQ(lib.SendData(sender, &byte, 0), 0);
    EXPECT_EQ(lib.FreeDTSender(sender), 0);
    // Counted after the free, so no send can still be queued when the count is read.
    EXPECT_EQ(relay.Count(3000), 0u);
}

TEST(MiroltLibrary, FreeingAConnectedReceiverLeavesAndSelectionReachesTheRelay) {
    TStreamRig rig;
    rig.ConnectReceiver();
    // The receiver is still connected, so the selection change is sent on to the relay.
    EXPECT_EQ(rig.lib.DisableAVTrans(rig.receiver, 1, 0), 0);
    ASSERT_TRUE(rig.relay.WaitFor([](const auto& e) { return HasMessage(e, 10011); }));
    for (const auto& e : rig.relay.Events()) {
        if (e.number == 10011) {
            // The relay must see it on the data port, with exactly these payload bytes.
            EXPECT_TRUE(e.onDataPort);
            EXPECT_EQ(e.payload, (std::vector<uint8_t>{0x1b, 0x27, 0, 0, 1, 0}));
        }
    }
    EXPECT_EQ(rig.lib.FreeDTReceiver(rig.receiver), 0);
    rig.receiver = 0;
    ASSERT_TRUE(rig.relay.WaitFor([](const auto& e) { return HasMessage(e, 1002); }));
    // After the free, the relay lists no receiver for stream 7.
    EXPECT_EQ(rig.relay.ReceiverCount(7), 0u);
}

TEST(MiroltLibrary, AReconnectRequestLeavesReconnectsAndPlaysOn) {
    TStreamRig rig;
    rig.ConnectReceiver();
    rig.ConnectSender();
    rig.relay.SendReconnect(7);
    // The relay's request causes a second receiver connect callback without any new call from the
    // test.
    ASSERT_TRUE(Log().WaitFor([&] { return Log().receiverOks[rig.recvUser].size() >= 2; }));
    EXPECT_EQ(rig.relay.Count(1002), 1u);
    EXPECT_EQ(rig.relay.Count(10007), 3u); // receiver twice, sender once
    // A second 1001 means the relay has registered the rejoined receiver again. Sending before
    // that point could lose the block.
    ASSERT_TRUE(rig.relay.WaitFor([](const auto& events) {
        return std::count_if(events.begin(), events.end(),
                             [](const auto& e) { return e.number == 1001; }) >= 2;
    }));
    const auto block = Pattern(100, 3);
    rig.lib.SendData(rig.sender, block.data(), static_cast<uint32_t>(block.size()));
    ASSERT_TRUE(rig.WaitPlayed(1));
}

TEST(MiroltLibrary, ADataCallbackMayCallTheLibraryAndDisconnectItsReceiver) {
    TStreamRig rig;
    rig.ConnectReceiver(OnDataCallingBack);
    rig.ConnectSender();
    // Two blocks are sent. The callback disconnects on the first block, so the second has nowhere
    // to play.
    for (uint8_t seed : {1, 2}) {
        const auto block = Pattern(100, seed);
        ASSERT_EQ(rig.lib.SendData(rig.sender, block.data(), static_cast<uint32_t>(block.size())),
                  0);
    }
    ASSERT_TRUE(Log().WaitFor([&] { return !Log().callResults[rig.recvUser].empty(); }));
    {
        std::lock_guard guard(Log().lock);
        // GetRTT returns 0 with the default 200, and RecvDisconnect returns 0 even when called on
        // its own receiver from inside its data callback.
        EXPECT_EQ(Log().callResults[rig.recvUser], (std::vector<int32_t>{0, 200, 0}));
    }
    ASSERT_TRUE(rig.relay.WaitFor([](const auto& e) { return HasMessage(e, 1002); }));
    // The handle still needs freeing after the disconnect, and freeing returns 0.
    ASSERT_EQ(rig.lib.FreeDTReceiver(rig.receiver), 0);
    rig.receiver = 0;
    EXPECT_EQ(rig.Played(), 1u); // the second block went with the connection
}

namespace {

// A copy of the library that one test loads and unloads, with the relay that its receiver
// uses; reached from the data callback.
struct TUnloadRig {
    // A copy of the library under a separate path, loaded only by the unload test, so it has its
    // own reference count and state.
    std::filesystem::path path;
    std::unique_ptr<TMirolt> lib;
    TFakeRelay relay;
    std::mutex lock;
    std::condition_variable changed;
    // Set by the first data callback. The test waits for it so that dlclose starts while the
    // play-out thread is inside the callback.
    bool playing = false;
    std::vector<int32_t> results; // of the library calls made during the unload
    bool unloaded = false;
    // Set if a data callback starts after dlclose has returned.
    bool calledAfterUnload = false;
};
// A global, because the callback gets only a uint32 user value and cannot be handed the rig.
TUnloadRig* g_unload = nullptr;

// Waits inside the callback until the unload has begun (the receiver leaves the relay), then
// calls the library that is unloading.
int32_t OnDataDuringUnload(uint32_t receiver, const void*, uint32_t, uint32_t) {
    // Blocks after the first return at once. If the relay never sees 1002 before its wait times
    // out, nothing is recorded.
    TUnloadRig& rig = *g_unload;
    {
        std::lock_guard guard(rig.lock);
        if (rig.unloaded) {
            rig.calledAfterUnload = true;
            return 0;
        }
        if (rig.playing) {
            return 0;
        }
        rig.playing = true;
        rig.changed.notify_all();
    }
    // 1002 shows that the unload has begun tearing down the receiver, so the calls below run while
    // the library is unloading.
    if (!rig.relay.WaitFor([](const auto& e) { return HasMessage(e, 1002); })) {
        return 0;
    }
    int32_t rtt = 0;
    const int32_t rttResult = rig.lib->GetRTT(TFakeRelay::Loopback(), 1, &rtt);
    // During the unload the receiver's handle is already unknown, so this returns E_UNEXPECTED
    // while GetRTT still returns 0.
    const int32_t selectResult = rig.lib->DisableAVTrans(receiver, 1, 1);
    std::lock_guard guard(rig.lock);
    rig.results = {rttResult, selectResult};
    return 0;
}

} // namespace

TEST(MiroltLibrary, UnloadingStopsAndFreesTheSessionsLeftBeforeTheLibraryGoes) {
    TUnloadRig rig;
    // A copy of its own, so that unloading it leaves the other tests' library loaded.
    rig.path = std::filesystem::temp_directory_path() /
               ("mirolt-unload-" + std::to_string(getpid()) + ".so");
    std::filesystem::copy_file(MIROLT_LIBRARY_PATH, rig.path,
                               std::filesystem::copy_options::overwrite_existing);
    rig.lib = std::make_unique<TMirolt>(rig.path.c_str());
    ASSERT_NE(rig.lib->module, nullptr) << dlerror();
    g_unload = &rig;
    TMirolt& lib = *rig.lib;
    uint32_t receiver = 0;
    uint32_t sender = 0;
    ASSERT_EQ(lib.CreateDTReceiver(NewUser(), &receiver), 0);
    // No connect callback is given, so readiness is judged from the relay's 1001 rather than from
    // the log.
    ASSERT_EQ(lib.RecvConnect(receiver, TFakeRelay::Loopback(), rig.relay.ContactPort(), 7, 0, 5,
                              nullptr, OnDataDuringUnload, 0),
              0);
    ASSERT_TRUE(rig.relay.WaitFor([](const auto& e) { return HasMessage(e, 1001); }));
    const uint32_t sendUser = NewUser();
    ASSERT_EQ(lib.CreateDTSender(sendUser, &sender), 0);
    ASSERT_EQ(lib.SenderConnect(sender, TFakeRelay::Loopback(), rig.relay.ContactPort(), 7, 0,
                                nullptr, 0, 5, OnSenderConnect, 0),
              0);
    ASSERT_TRUE(Log().WaitFor([&] { return !Log().senderOks[sendUser].empty(); }));
    // Three blocks are sent so that at least one reaches the callback, which acts only on the
    // first.
    for (uint8_t seed : {1, 2, 3}) {
        const auto block = Pattern(100, seed);
        lib.SendData(sender, block.data(), static_cast<uint32_t>(block.size()));
    }
    {
        std::unique_lock guard(rig.lock);
        ASSERT_TRUE(
            rig.changed.wait_for(guard, std::chrono::seconds(15), [&] { return rig.playing; }));
    }

    // The play-out thread is inside the callback; both sessions are live.
    ASSERT_EQ(dlclose(lib.module), 0);
    {
        // Set only after dlclose has returned, so any callback that starts later records
        // calledAfterUnload.
        std::lock_guard guard(rig.lock);
        rig.unloaded = true;
    }
    // This copy was loaded once, from its own path, so RTLD_NOLOAD finding nothing means the
    // unload dropped the last reference.
    EXPECT_EQ(dlopen(rig.path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr); // really gone
    std::filesystem::remove(rig.path);
    // Reset before rig leaves scope, so the global never points at a destroyed rig.
    g_unload = nullptr;

    std::lock_guard guard(rig.lock);
    // During the unload the library still answered; the receiver's handle was gone already.
    EXPECT_EQ(rig.results, (std::vector<int32_t>{0, E_UNEXPECTED}));
    EXPECT_FALSE(rig.calledAfterUnload);
    EXPECT_EQ(rig.relay.Count(1002), 1u); // the receiver left, as when freed
}
