/*
 * Tests the client's file transfer signalling against a fake server on the TClientRig: making an
 * offer, answering peer offers, the flow of blocks and acknowledgements, cancels from either side,
 * where received files are saved, and packet files whose content is dispatched as payloads. Every
 * transfer message goes inside the relay command, and Relayed unpacks each envelope so tests can
 * compare target, flags and payload. Incoming traffic is injected as server datagrams. Tick drives
 * the transfer's timer rounds and clock together, so sends, resends and completions run without
 * threads. The fixture registers a chat window for kPeer that takes the offers it sees, then logs
 * in.
 */
#include "im/uClientRig.h"
#include "support/uHex.h"

#include <gtest/gtest.h>

#include <fstream>

// The file signalling of the connection on fakes: offers, answers, cancels and blocks with the
// transfer running without threads on the rig's clock.

namespace {

using TBytes = std::vector<uint8_t>;
using TServer = TFakeIMServer;

constexpr uint32_t kPeer = 2002;
constexpr uint32_t kOther = 3003;

// One relayed payload the connection sent: the envelope's fields and the payload.
struct TRelayed {
    uint32_t target = 0;
    uint8_t store = 0;
    uint8_t reliableFlag = 0;
    bool reliable = false; // how the envelope went
    TBytes payload;
    uint32_t Id() const { return payload.size() >= 4 ? GetU32(payload.data()) : 0; }
};

class ClientFilesTest : public ::testing::Test, public TClientRig {
protected:
    // takeOffers is set and the window is registered before login, so offers arriving in any test
    // bind to it.
    ClientFilesTest() {
        chat.takeOffers = true;
        client->FormMng().AddForm(&chat);
        LoginOnline();
    }
    // The client closes its windows as it goes, this fixture's chat window among them: it goes
    // while that window still lives.
    ~ClientFilesTest() override { client.reset(); }

    // Each relay message is a 12-byte envelope: command, target at 4, store byte at 8, reliable
    // byte at 9, payload length at 10, then the payload; the length must match what follows.
    std::vector<TRelayed> Relayed() {
        std::vector<TRelayed> out;
        for (const TSentMessage& m : Sent(IM_CMD_RELAY)) {
            EXPECT_GE(m.data.size(), 12u);
            TRelayed r;
            r.target = GetU32(m.data.data() + 4);
            r.store = m.data[8];
            r.reliableFlag = m.data[9];
            r.reliable = m.reliable;
            EXPECT_EQ(GetU16(m.data.data() + 10), m.data.size() - 12);
            r.payload.assign(m.data.begin() + 12, m.data.end());
            out.push_back(std::move(r));
        }
        return out;
    }
    std::vector<TRelayed> Relayed(uint32_t id) {
        auto all = Relayed();
        // Keeps only the relays whose payload command is id.
        std::erase_if(all, [id](const TRelayed& r) { return r.Id() != id; });
        return all;
    }

    // Files go into the temporary home, so they vanish with it.
    std::filesystem::path MakeFile(const std::string& name, const TBytes& bytes) {
        const auto path = home.Path() / name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    static TBytes ReadFile(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::filesystem::path RecvFiles() const {
        return client->DataCenter().SysInfo().Path.recvFilesFolder;
    }

    // Offers the file to the peer as the chat window would; the offer is taken off the wire.
    uint32_t Offer(const TBytes& bytes, uint32_t taskId = 500, uint8_t flag = 0) {
        TSendFileTask out;
        EXPECT_TRUE(client->SendFile(&chat, taskId, kPeer, MakeFile("out.bin", bytes), flag, out));
        EXPECT_EQ(out.taskId, taskId);
        // Drops the offer from the sent log, so later checks see only what follows it.
        udp.TakeSent();
        return taskId;
    }
    // An offer from the peer reaches the connection.
    void OfferFromPeer(uint32_t taskId, const std::string& name, uint32_t size, uint8_t flag = 0,
                       uint32_t from = kPeer) {
        Inject(TServer::FileOffer(from, kOwn, taskId, name, size, flag));
    }
    // The blocks of `bytes` for a receive, as the peer sends them.
    void BlocksFromPeer(uint32_t taskId, const TBytes& bytes) {
        // Pieces of kTransferMaxData bytes each carry the full size and their offset; 3000 bytes
        // arrive as four blocks, the last at offset 2958.
        for (size_t at = 0; at < bytes.size(); at += kTransferMaxData) {
            const size_t n = std::min(kTransferMaxData, bytes.size() - at);
            Inject(TServer::FileData(taskId, static_cast<uint32_t>(bytes.size()),
                                     static_cast<uint32_t>(at),
                                     TBytes(bytes.begin() + static_cast<ptrdiff_t>(at),
                                            bytes.begin() + static_cast<ptrdiff_t>(at + n))));
        }
    }
    void Tick(int count = 1) {
        for (int i = 0; i < count; ++i) {
            // Timers and clock move together, so a round fires and the transfer sees the time
            // pass.
            timers.Advance(kTransferTickMs);
            clock.Advance(kTransferTickMs);
        }
    }

    TRecordingForm chat{TFormKind::NormalChat, kPeer};
};

TBytes Pattern(size_t n) {
    TBytes out(n);
    for (size_t i = 0; i < n; ++i) {
        // i × 31 + 7 truncated to a byte gives varied bytes, so a block out of place changes the
        // result.
        out[i] = static_cast<uint8_t>(i * 31 + 7);
    }
    return out;
}

} // namespace

TEST_F(ClientFilesTest, OfferAnswerCancelAndBlockGoAsTheLayoutsSay) {
    TSendFileTask out;
    // The task id 0x0A0B0C0D shows the little-endian order: its bytes appear as 0d 0c 0b 0a.
    ASSERT_TRUE(client->SendFile(&chat, 0x0A0B0C0D, kPeer, MakeFile("a.txt", {1, 2, 3}), 0, out));
    EXPECT_EQ(out.window, &chat);
    EXPECT_EQ(out.peer, kPeer);
    EXPECT_EQ(out.fileSize, 3u);
    EXPECT_EQ(out.fileName, (home.Path() / "a.txt").string());
    // clang-format off
    TBytes offer = Hex(
        "f6 01 00 00"   // IM_CMD_RELAY 502
        "d2 07 00 00"   // target 2002
        "00 01"         // store 0, reliable 1
        "7a 00"         // payload length 122
        "ec 13 00 00"   // IM_CMD_FILE_OFFER 5100
        "e9 03 00 00"   // from 1001
        "d2 07 00 00"   // to 2002
        "0d 0c 0b 0a"   // task id
        "05 61 2e 74 78 74"); // text[100]: "a.txt"
    // The name field here is 101 bytes, the six written plus 95 zeros; with 16 bytes of head and 5
    // of size and flag, the payload comes to 122 = 0x7a.
    offer.resize(offer.size() + 95, 0);
    const TBytes offerTail = Hex(
        "03 00 00 00"   // file size
        "00");          // flag: ask
    // clang-format on
    offer.insert(offer.end(), offerTail.begin(), offerTail.end());
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    // The offer goes as a reliable message.
    EXPECT_TRUE(sent[0].reliable);
    EXPECT_EQ(ToHex(sent[0].data), ToHex(offer));

    OfferFromPeer(77, "b.txt", 4);
    // Accepting sends the answer at once: 17 bytes, four ids and the result byte.
    client->AnsSendFile(77, true);
    // clang-format off
    EXPECT_EQ(ToHex(Sent(IM_CMD_RELAY).at(0).data), ToHex(Hex(
        "f6 01 00 00 d2 07 00 00 00 01 11 00"
        "ee 13 00 00"   // IM_CMD_FILE_OFFER_ANS 5102
        "d2 07 00 00"   // the offering user
        "e9 03 00 00"   // the answering user
        "4d 00 00 00"   // task id 77
        "01")));        // accepted
    // clang-format on
    Inject(TServer::FileData(77, 4, 0, {9, 8}));
    // clang-format off
    const auto acks = Sent();
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_FALSE(acks[0].reliable); // a plain datagram
    EXPECT_EQ(ToHex(acks[0].data), ToHex(Hex(
        "f6 01 00 00 d2 07 00 00"
        "00 00"         // store 0, reliable 0
        "0c 00"
        "1e 14 00 00"   // IM_CMD_FILE_BLOCK 5150
        "4d 00 00 00"   // task id
        "00 00 00 00")));  // offset
    // clang-format on
    EXPECT_TRUE(client->CancelReadFile(77));
    EXPECT_TRUE(client->CancelSendFile(0x0A0B0C0D));
    // clang-format off
    const auto cancels = Sent(IM_CMD_RELAY);
    ASSERT_EQ(cancels.size(), 2u);
    EXPECT_EQ(ToHex(cancels[0].data), ToHex(Hex(
        "f6 01 00 00 d2 07 00 00 00 01 10 00"
        "f2 13 00 00"   // IM_CMD_CANCEL_READ 5106
        "d2 07 00 00"   // the sender of the file
        "e9 03 00 00"   // the receiver, who cancels
        "4d 00 00 00")));
    EXPECT_EQ(ToHex(cancels[1].data), ToHex(Hex(
        "f6 01 00 00 d2 07 00 00 00 01 10 00"
        "f0 13 00 00"   // IM_CMD_CANCEL_SEND 5104
        "e9 03 00 00"   // the sender, who cancels
        "d2 07 00 00"   // the receiver
        "0d 0c 0b 0a")));
    // clang-format on
    EXPECT_FALSE(client->CancelSendFile(0x0A0B0C0D));
    EXPECT_FALSE(client->CancelReadFile(77));
}

TEST_F(ClientFilesTest, AcceptedSendRunsToItsEnd) {
    const TBytes bytes = Pattern(2000);
    const uint32_t id = Offer(bytes);
    // The peer's answer: offerer kOwn, answerer kPeer, result 1 for accepted.
    Inject(TServer::FileOfferAnswer(kOwn, kPeer, id, 1));
    EXPECT_EQ(chat.Events("send"), (std::vector<std::string>{"send accepted 500"}));
    // One pass sends every block it may; here all three go at once.
    client->Transfer().RunSendPasses();
    const auto blocks = Relayed(IM_CMD_FILE_BLOCK);
    ASSERT_EQ(blocks.size(), 3u);
    TBytes carried;
    for (const TRelayed& b : blocks) {
        EXPECT_EQ(b.target, kPeer);
        EXPECT_EQ(b.store, 0);
        EXPECT_EQ(b.reliableFlag, 0);
        EXPECT_FALSE(b.reliable);
        // Each block payload starts with 18 bytes of head before its data; the data joined back
        // together must be the file.
        carried.insert(carried.end(), b.payload.begin() + 18, b.payload.end());
    }
    EXPECT_EQ(carried, bytes);
    // Acknowledging every block offset leaves nothing outstanding.
    for (const uint32_t offset : {0u, 986u, 1972u}) {
        Inject(TServer::FileAck(id, offset));
    }
    client->Transfer().RunSendPasses();
    // Completion is reported on the next timer round, not during the pass.
    Tick();
    EXPECT_EQ(chat.Events("send"),
              (std::vector<std::string>{"send accepted 500", "send done 500"}));
    EXPECT_FALSE(client->FindSendTask(id).has_value());
    // The log line records the task's end state.
    EXPECT_TRUE(Logged("DoSendComplete.  TaskID=500 AState=3"));
}

// The transfers' 100 ms rounds run while a send or a receive is under way, and stop after it.
TEST_F(ClientFilesTest, TransferRoundsRunOnlyWhileATransferIsUnderWay) {
    // The rig's own timers, counted before any transfer starts.
    const size_t idle = timers.ActiveCount();
    Tick(3);
    EXPECT_EQ(timers.ActiveCount(), idle);
    const TBytes bytes = Pattern(2000);
    const uint32_t id = Offer(bytes);
    Inject(TServer::FileOfferAnswer(kOwn, kPeer, id, 1));
    // Acceptance starts one transfer timer.
    EXPECT_EQ(timers.ActiveCount(), idle + 1);
    client->Transfer().RunSendPasses();
    for (const uint32_t offset : {0u, 986u, 1972u}) {
        Inject(TServer::FileAck(id, offset));
    }
    client->Transfer().RunSendPasses();
    Tick();
    EXPECT_EQ(chat.Events("send"),
              (std::vector<std::string>{"send accepted 500", "send done 500"}));
    // The finished transfer stops its timer.
    EXPECT_EQ(timers.ActiveCount(), idle);
}

TEST_F(ClientFilesTest, AnswersCountOnlyFromThePeerOfTheTransfer) {
    const uint32_t id = Offer(Pattern(10));
    struct Row {
        const char* name;
        TBytes answer;
    };
    // Each answer differs from a valid one in a single field: the answering user, the offering
    // user or the task id.
    const Row ignored[] = {
        {"another answering user", TServer::FileOfferAnswer(kOwn, kOther, id, 1)},
        {"offered by another user", TServer::FileOfferAnswer(kOther, kPeer, id, 1)},
        {"another task", TServer::FileOfferAnswer(kOwn, kPeer, id + 1, 1)},
    };
    for (const Row& row : ignored) {
        SCOPED_TRACE(row.name);
        Inject(row.answer);
        EXPECT_TRUE(chat.Events("send").empty());
        // None of these answers starts a transfer.
        EXPECT_EQ(client->Transfer().SendTaskCount(), 0u);
    }
    Inject(TServer::FileOfferAnswer(kOwn, kPeer, id, 0));
    EXPECT_EQ(chat.Events("send"), (std::vector<std::string>{"send refused 500"}));
    // A refusal leaves the task findable, but it never runs.
    EXPECT_TRUE(client->FindSendTask(id).has_value());    // a refused task stays
    Inject(TServer::FileOfferAnswer(kOwn, kPeer, id, 1)); // a second answer counts for nothing
    EXPECT_EQ(chat.Events("send").size(), 1u);
    EXPECT_EQ(client->Transfer().SendTaskCount(), 0u);
}

TEST_F(ClientFilesTest, FileGoneBeforeTheAnswerFailsTheSendOnBothSides) {
    const uint32_t id = Offer(Pattern(10));
    // The source file is gone when the acceptance comes.
    std::filesystem::remove(home.Path() / "out.bin");
    Inject(TServer::FileOfferAnswer(kOwn, kPeer, id, 1));
    EXPECT_EQ(chat.Events("send"), (std::vector<std::string>{"send failed 500"}));
    const auto cancels = Relayed(IM_CMD_CANCEL_SEND);
    ASSERT_EQ(cancels.size(), 1u);
    // The failure is told to the peer as a cancel send from kOwn to kPeer.
    EXPECT_EQ(cancels[0].payload, TServer::CancelSend(kOwn, kPeer, id));
    EXPECT_FALSE(client->FindSendTask(id).has_value());
}

TEST_F(ClientFilesTest, OffersThatAreNotMade) {
    TSendFileTask out;
    out.taskId = 9;
    EXPECT_FALSE(client->SendFile(&chat, 1, kPeer, home.Path() / "missing", 0, out));
    // A failed offer resets out.taskId to 0.
    EXPECT_EQ(out.taskId, 0u);
    EXPECT_FALSE(client->SendFile(&chat, 1, kPeer, home.Path(), 0, out)); // a folder
    const auto file = MakeFile("f", {1});
    EXPECT_TRUE(client->SendFile(&chat, 1, kPeer, file, 0, out));
    EXPECT_FALSE(client->SendFile(&chat, 1, kPeer, file, 0, out)); // the id offers already
    // 4 GiB cannot be told in the offer's 32 bits.
    const auto huge = home.Path() / "huge";
    { std::ofstream(huge, std::ios::binary); }
    // 2^32 bytes, one more than a 32-bit size can hold.
    std::filesystem::resize_file(huge, uint64_t(1) << 32);
    EXPECT_FALSE(client->SendFile(&chat, 2, kPeer, huge, 0, out));
    std::filesystem::remove(huge);
    client->Logout();
    // After logout no offer is made.
    EXPECT_FALSE(client->SendFile(&chat, 3, kPeer, file, 0, out));
    // Of all these calls, only the offer with task id 1 went out.
    EXPECT_EQ(Sent(IM_CMD_RELAY).size(), 1u);
}

TEST_F(ClientFilesTest, AcceptedOfferIsReceivedIntoRecvFiles) {
    const TBytes bytes = Pattern(3000);
    OfferFromPeer(600, "photo.jpg", 3000);
    EXPECT_EQ(chat.Events("offer"), (std::vector<std::string>{"offer 600 2002 photo.jpg 3000 0"}));
    // The offer is bound to the chat window, since it comes from kPeer and the window takes
    // offers.
    EXPECT_EQ(client->FindReadTask(600)->window, &chat);
    client->AnsSendFile(600, true);
    udp.TakeSent();
    BlocksFromPeer(600, bytes);
    const auto acks = Relayed(IM_CMD_FILE_BLOCK);
    ASSERT_EQ(acks.size(), 4u);
    // Each of the four blocks is acknowledged by its offset; the last is 2958 = 3 × 986.
    EXPECT_EQ(acks[3].payload, TServer::FileAck(600, 2958));
    EXPECT_EQ(chat.Events("read started"), (std::vector<std::string>{"read started 600"}));
    // Finishing, saving and reporting happen on the timer round.
    Tick();
    EXPECT_EQ(chat.Events("read done"), (std::vector<std::string>{"read done 600"}));
    ASSERT_EQ(chat.savedFiles.size(), 1u);
    EXPECT_EQ(chat.savedFiles[0], (RecvFiles() / "photo.jpg").string());
    EXPECT_EQ(ReadFile(RecvFiles() / "photo.jpg"), bytes);
    EXPECT_FALSE(client->FindReadTask(600).has_value());
}

TEST_F(ClientFilesTest, BlocksOfNoAcceptedReceiveAreDroppedUnacknowledged) {
    OfferFromPeer(601, "a", 100);
    struct Row {
        const char* name;
        TBytes block;
    };
    const Row rows[] = {
        {"not yet accepted", TServer::FileData(601, 100, 0, {1})},
        {"no offer", TServer::FileData(602, 100, 0, {1})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Inject(row.block);
        EXPECT_TRUE(Relayed().empty());
    }
    client->AnsSendFile(601, true);
    udp.TakeSent();
    // A block whose total differs from the offered size is dropped without an ack and leaves no
    // running receive.
    Inject(TServer::FileData(601, 200, 0, {1})); // not the size offered
    EXPECT_TRUE(Relayed().empty());
    EXPECT_EQ(client->Transfer().ReadTaskCount(), 0u);
    Inject(TServer::FileData(601, 100, 0, {1}));
    EXPECT_EQ(Relayed(IM_CMD_FILE_BLOCK).size(), 1u);
}

TEST_F(ClientFilesTest, PicturesAreTakenAtOnceUpToTheCap) {
    // With the cap at 1000, picture offers (flag 1) of up to 1000 bytes are accepted without
    // asking.
    client->SetAutoAcceptMax(1000);
    OfferFromPeer(700, "pic.bmp", 1000, 1);
    OfferFromPeer(701, "big.bmp", 1001, 1);
    const auto answers = Relayed(IM_CMD_FILE_OFFER_ANS);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].payload, TServer::FileOfferAnswer(kPeer, kOwn, 700, 1));
    // 1001 bytes is over the cap, so that offer is refused and no task is kept.
    EXPECT_EQ(answers[1].payload, TServer::FileOfferAnswer(kPeer, kOwn, 701, 0));
    EXPECT_TRUE(client->FindReadTask(700).has_value());
    EXPECT_FALSE(client->FindReadTask(701).has_value());
    // The same offer again: no second notification and no second answer.
    OfferFromPeer(700, "pic.bmp", 1000, 1);
    EXPECT_EQ(chat.Events("offer").size(), 2u);
    // The repeated offer 700 is neither notified nor answered.
    EXPECT_TRUE(Relayed().empty());
}

TEST_F(ClientFilesTest, AcceptedEmptyFileIsReceivedAtOnce) {
    OfferFromPeer(800, "empty.txt", 0);
    // An empty file needs no blocks, so it completes inside the accept call.
    client->AnsSendFile(800, true);
    EXPECT_EQ(chat.Events("read done"), (std::vector<std::string>{"read done 800"}));
    EXPECT_TRUE(std::filesystem::exists(RecvFiles() / "empty.txt"));
    EXPECT_EQ(std::filesystem::file_size(RecvFiles() / "empty.txt"), 0u);
    client->AnsSendFile(800, true); // answered and gone
    EXPECT_EQ(Relayed(IM_CMD_FILE_OFFER_ANS).size(), 1u);
}

TEST_F(ClientFilesTest, ReceivedFilesNeverLeaveRecvFilesNorOverwrite) {
    struct Row {
        const char* offered;
        TBytes bytes;
        const char* saved;
    };
    const Row rows[] = {
        {"../../evil.txt", {1, 2}, "evil.txt"},
        {"C:\\Windows\\evil.txt", {1, 2}, "evil.txt"}, // the same bytes: the file is reused
        {"evil.txt", {3}, "evil (1).txt"},
        {"dir/evil.txt", {4}, "evil (2).txt"},
        {"..", {5}, "file904"},
        {"tab\there.txt", {6}, "tab_here.txt"},
    };
    uint32_t id = 900;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.offered);
        OfferFromPeer(id, row.offered, static_cast<uint32_t>(row.bytes.size()));
        client->AnsSendFile(id, true);
        BlocksFromPeer(id, row.bytes);
        Tick();
        ASSERT_FALSE(chat.savedFiles.empty());
        EXPECT_EQ(chat.savedFiles.back(), (RecvFiles() / row.saved).string());
        EXPECT_EQ(ReadFile(RecvFiles() / row.saved), row.bytes);
        ++id;
    }
    EXPECT_EQ(ReadFile(RecvFiles() / "evil.txt"), (TBytes{1, 2}));
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(RecvFiles())) {
        ++files;
    }
    // evil.txt, evil (1).txt, evil (2).txt, file904 and tab_here.txt, and nothing written outside
    // the folder.
    EXPECT_EQ(files, 5u);
}

TEST_F(ClientFilesTest, CancelsOfThePeerCountOnlyFromHim) {
    const uint32_t sendId = Offer(Pattern(5000));
    Inject(TServer::FileOfferAnswer(kOwn, kPeer, sendId, 1));
    OfferFromPeer(601, "in.bin", 5000);
    client->AnsSendFile(601, true);
    struct Row {
        const char* name;
        TBytes cancel;
    };
    // CancelSend takes (from, to, task) and CancelRead takes (sender, receiver, task); each
    // ignored row has a wrong user on one side.
    const Row ignored[] = {
        {"cancel send by another user", TServer::CancelSend(kOther, kOwn, 601)},
        {"cancel send to another user", TServer::CancelSend(kPeer, kOther, 601)},
        {"cancel read by another user", TServer::CancelRead(kOwn, kOther, sendId)},
        {"cancel read of another sender", TServer::CancelRead(kOther, kPeer, sendId)},
    };
    for (const Row& row : ignored) {
        SCOPED_TRACE(row.name);
        Inject(row.cancel);
        EXPECT_TRUE(chat.Events("peer").empty());
    }
    // The running send survived all the ignored cancels.
    EXPECT_EQ(client->Transfer().SendTaskCount(), 1u);
    Inject(TServer::CancelSend(kPeer, kOwn, 601));
    Inject(TServer::CancelRead(kOwn, kPeer, sendId));
    EXPECT_EQ(chat.Events("peer"),
              (std::vector<std::string>{"peer cancel send 601", "peer cancel read 500"}));
    // Both valid cancels end their tasks and are reported to the window.
    EXPECT_EQ(client->Transfer().SendTaskCount(), 0u);
    EXPECT_FALSE(client->FindReadTask(601).has_value());
    EXPECT_FALSE(client->FindSendTask(sendId).has_value());
}

TEST_F(ClientFilesTest, UnansweredBlocksFailTheSend) {
    const uint32_t id = Offer(Pattern(10));
    Inject(TServer::FileOfferAnswer(kOwn, kPeer, id, 1));
    client->Transfer().RunSendPasses();
    // Each step goes past the resend interval, so each pass resends the unacknowledged block until
    // the resend limit is passed.
    for (uint32_t i = 0; i <= kTransferMaxResends; ++i) {
        clock.Advance(kTransferResendMs + 1);
        client->Transfer().RunSendPasses();
    }
    Tick();
    EXPECT_EQ(chat.Events("send"),
              (std::vector<std::string>{"send accepted 500", "send failed 500"}));
    // 10 bytes make one block; the first send and its resends come to 11.
    EXPECT_EQ(Relayed(IM_CMD_FILE_BLOCK).size(), 11u);
}

TEST_F(ClientFilesTest, OfferOpensAChatWindowForTheSenderWhenNoneIsOpen) {
    TRecordingForm opened{TFormKind::NormalChat, kOther};
    opened.takeOffers = true;
    std::vector<uint32_t> made;
    // Called when an offer comes from a peer with no chat window open; the factory registers the
    // window it returns.
    client->SetChatFormFactory([&](uint32_t peer) -> IClientForm* {
        made.push_back(peer);
        client->FormMng().AddForm(&opened);
        return &opened;
    });
    OfferFromPeer(40, "x", 1, 0, kOther);
    OfferFromPeer(41, "y", 1, 0, kPeer); // his window is open
    // The factory ran only for kOther, because kPeer already had a window.
    EXPECT_EQ(made, (std::vector<uint32_t>{kOther}));
    // The new window is shown non-modal.
    EXPECT_EQ(opened.Events("show"), (std::vector<std::string>{"show"}));
    EXPECT_EQ(client->FindReadTask(40)->window, &opened);
    EXPECT_EQ(client->FindReadTask(41)->window, &chat);
    // Unregistered before the local window goes out of scope, so the client does not keep a
    // pointer to it.
    client->FormMng().RemoveForm(&opened);
}

TEST_F(ClientFilesTest, OffersOfBlockedUsersAndOffersToOthersAreDropped) {
    {
        // The guard is held while the data store is edited.
        auto guard = client->DataCenter().Guard();
        client->DataCenter().MoveUserToGroup(kOther, kGroupBlocked);
    }
    OfferFromPeer(50, "x", 1, 0, kOther);
    // The offer names kOther as receiver, not this client.
    Inject(TServer::FileOffer(kPeer, kOther, 51, "y", 1, 0)); // addressed to another user
    EXPECT_TRUE(chat.Events("offer").empty());
    EXPECT_FALSE(client->FindReadTask(50).has_value());
    EXPECT_FALSE(client->FindReadTask(51).has_value());
}

TEST_F(ClientFilesTest, ClosingWindowAndLogoutDropTheirTasks) {
    TRecordingForm other{TFormKind::NormalChat, kOther};
    client->FormMng().AddForm(&other);
    const uint32_t id = Offer(Pattern(5000));
    Inject(TServer::FileOfferAnswer(kOwn, kPeer, id, 1));
    TSendFileTask out;
    ASSERT_TRUE(client->SendFile(&other, 501, kOther, home.Path() / "out.bin", 0, out));
    // Dropping the chat window's data ends its tasks silently: no more blocks go out, and no
    // cancel reaches the peer.
    client->ClearChatFormData(&chat);
    EXPECT_FALSE(client->FindSendTask(id).has_value());
    EXPECT_EQ(client->Transfer().SendTaskCount(), 0u);
    udp.TakeSent();
    client->Transfer().RunSendPasses();
    EXPECT_TRUE(Relayed(IM_CMD_FILE_BLOCK).empty()); // nothing more goes out, no word either
    EXPECT_TRUE(Relayed(IM_CMD_CANCEL_SEND).empty());
    // The other window's task is untouched.
    EXPECT_TRUE(client->FindSendTask(501).has_value());
    client->Logout();
    // Logout drops every remaining task.
    EXPECT_FALSE(client->FindSendTask(501).has_value());
}

TEST_F(ClientFilesTest, PacketFilesAreDispatchedOnlyAsRelayedPayloads) {
    const TBytes chatLine = TServer::Chat(kPeer, kOwn, 0, 10, 0, 0, "宋体", "藏在文件里");
    const TBytes serverNotice = TServer::Notice("不是转发的");
    uint32_t id = 70;
    for (const TBytes* packet : {&chatLine, &serverNotice}) {
        // Flag 5 marks a packet file: its content is dispatched as a relayed payload instead of
        // being saved.
        OfferFromPeer(id, "p", static_cast<uint32_t>(packet->size()), 5);
        client->AnsSendFile(id, true);
        BlocksFromPeer(id, *packet);
        Tick();
        ++id;
    }
    // The chat inside the file reaches the main window. The server notice is not a relayed payload
    // and is dropped. Neither file shows up as a finished read.
    EXPECT_EQ(mainForm.Events("chat"), (std::vector<std::string>{"chat 2002 宋体 藏在文件里"}));
    EXPECT_TRUE(mainForm.Events("notice").empty());
    EXPECT_TRUE(chat.Events("read done").empty());
}

// A packet file speaks only for the peer who sent it: a payload naming someone else, or nobody,
// is dropped.
TEST_F(ClientFilesTest, PacketFilesSpeakOnlyForTheirSender) {
    // Each packet with the lines the main window should hear: payloads naming kOther, and a block
    // of another transfer, are dropped; only kPeer's invite is heard.
    const struct {
        TBytes packet;
        std::vector<std::string> heard;
    } cases[] = {
        {TServer::Chat(kOther, kOwn, 0, 10, 0, 0, "宋体", "冒名"), {}},
        {TServer::Invite(kOther, kOwn, 0, {}), {}},
        {TServer::FileData(9, 4, 0, {1, 2, 3, 4}), {}},
        {TServer::Invite(kPeer, kOwn, 0, {}), {"invite 2002 0"}},
    };
    uint32_t id = 80;
    for (const auto& c : cases) {
        // Cleared for each case, so a case sees only its own lines.
        mainForm.events.clear();
        OfferFromPeer(id, "p", static_cast<uint32_t>(c.packet.size()), 5);
        client->AnsSendFile(id, true);
        BlocksFromPeer(id, c.packet);
        Tick();
        std::vector<std::string> heard;
        for (const std::string& e : mainForm.events) {
            // Only chat and invite lines count; the main window's other events are ignored.
            if (e.starts_with("chat") || e.starts_with("invite")) {
                heard.push_back(e);
            }
        }
        EXPECT_EQ(heard, c.heard) << "case " << id - 80;
        ++id;
    }
}
