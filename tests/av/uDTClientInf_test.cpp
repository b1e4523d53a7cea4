/*
 * Checks the wrapper around the transport library, which is loaded from a file at run time.
 * TDTLibrary takes a function that gives the library's path and loads the file only when a wrapper
 * is called. A missing file or a missing export makes a wrapper do nothing, and a failed load is
 * tried again on later calls. A failure status returned by an export is raised as EDTError. The
 * free functions such as CallCreateDTSender use the library in the program folder, and
 * DTResolveHost returns an IPv4 address in network order, or 0 when it cannot resolve the name.
 */
#include "av/uDTClientInf.h"
#include "support/uTempFolder.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

const uint32_t kRelay = htonl(0x7F000001);

} // namespace

TEST(DTClientInf, WithoutTheLibraryEveryWrapperDoesNothing) {
    TTempFolder folder("dt");
    // The path points into an empty temporary folder, so the load fails. Each wrapper must then
    // fall back to a zero handle, no exception, and kUnknownRttMs for the round trip.
    TDTLibrary dt([&] { return folder.Path() / "libMirolt.so"; });
    const uint8_t block[4] = {};
    EXPECT_EQ(dt.CreateDTSender(1), 0u);
    EXPECT_NO_THROW(dt.SenderConnect(0, kRelay, 7000, 1, 20, nullptr, 0, 5, nullptr, 0));
    EXPECT_NO_THROW(dt.SendData(0, block, sizeof block));
    EXPECT_NO_THROW(dt.SenderDisconnect(0));
    EXPECT_NO_THROW(dt.FreeDTSender(0));
    EXPECT_EQ(dt.CreateDTReceiver(1), 0u);
    EXPECT_NO_THROW(dt.RecvConnect(0, kRelay, 7000, 1, 20, 5, nullptr, nullptr, 0));
    EXPECT_NO_THROW(dt.DisableAVTrans(0, true, false));
    EXPECT_NO_THROW(dt.FreeDTReceiver(0));
    EXPECT_NO_THROW(dt.AddTranser(kRelay, 7000));
    EXPECT_EQ(dt.GetRTT(kRelay, 7000), kUnknownRttMs);
    EXPECT_FALSE(dt.Loaded());
}

TEST(DTClientInf, ALibraryAddedAfterAFailedLoadIsLoadedAtTheNextCall) {
    TTempFolder folder("dt");
    const fs::path file = folder.Path() / "libMirolt.so";
    TDTLibrary dt([&] { return file; });
    EXPECT_EQ(dt.CreateDTSender(1), 0u);
    EXPECT_FALSE(dt.Loaded());

    // Linking the real library in after a failed load shows that the failure is not kept: the next
    // call loads the file and returns a nonzero sender.
    fs::create_symlink(fs::absolute(Z_PROGRAM_DIR "/libMirolt.so"), file);
    const uint32_t sender = dt.CreateDTSender(1);
    EXPECT_TRUE(dt.Loaded());
    EXPECT_NE(sender, 0u);
    dt.FreeDTSender(sender);
}

TEST(DTClientInf, AFailureStatusRaisesAndAMissingExportDoesNothing) {
    TDTLibrary dt([] { return fs::path(TRANSPORT_PARTIAL); });
    try {
        // This export returns a failure status instead of a time, and the wrapper must raise it,
        // so reaching the next line means nothing was thrown.
        dt.GetRTT(kRelay, 7000);
        ADD_FAILURE() << "no error";
    } catch (const EDTError& e) {
        EXPECT_EQ(static_cast<uint32_t>(e.Status()), 0x8000FFFFu);
    }
    EXPECT_THROW(dt.DisableAVTrans(77, true, true), EDTError);
    // The partial library's CreateDTSender answers 77. Exports it has are called, and the ones it
    // lacks behave as if no library were loaded.
    EXPECT_EQ(dt.CreateDTSender(1), 77u);
    // The rest are missing: as without the library.
    const uint8_t block[4] = {};
    EXPECT_NO_THROW(dt.SendData(77, block, sizeof block));
    EXPECT_EQ(dt.CreateDTReceiver(1), 0u);
    EXPECT_NO_THROW(dt.FreeDTSender(77));
}

TEST(DTClientInf, TheProgramFoldersLibraryRefusesAFreedSender) {
    TProgramCopy program{Z_PROGRAM_DIR};
    const uint32_t sender = CallCreateDTSender(1);
    ASSERT_NE(sender, 0u);
    CallFreeDTSender(sender);
    // Data for a sender freed meanwhile (a capture thread late by one packet) is an error.
    const uint8_t block[4] = {};
    // Once FreeDTSender has run, the library no longer knows the handle, so sending on it raises,
    // while a second free is tolerated.
    EXPECT_THROW(CallSendData(sender, block, sizeof block), EDTError);
    EXPECT_NO_THROW(CallFreeDTSender(sender));
    EXPECT_EQ(CallGetRTT(kRelay, 1), kUnknownRttMs);
}

TEST(DTClientInf, ResolveHost) {
    struct Row {
        const char* host;
        uint32_t ip; // network order
    } rows[] = {
        {"127.0.0.1", htonl(0x7F000001)},
        {"10.1.2.3", htonl(0x0A010203)},
        {"localhost", htonl(0x7F000001)},
        {"", 0},
        {"a..b", 0}, // refused by the resolver without a query
    };
    // The empty and the malformed names must both give 0.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.host);
        EXPECT_EQ(DTResolveHost(r.host), r.ip);
    }
}
