/*
 * Tests the keychain-backed vault when no session bus exists. It removes the bus address and
 * points the config home at an empty temporary folder. It then writes, reads and deletes one
 * password, checking that each callback reports NoKeychain, that the read hands back an empty
 * string, and that the folder stays empty. Every vault call answers through a callback, so each
 * step waits until its optional is filled.
 */
#include "platform/uPasswordVault.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

namespace {

// Upper bound in milliseconds for each wait; it only turns a callback that never arrives into a
// failure instead of a hang.
constexpr int kGuardMs = 20000;

using TResult = IPasswordVault::TResult;

} // namespace

// With no session bus there is no keychain: every call says so and nothing lands anywhere,
// not even in a settings file.
TEST(KeychainVault, WithoutAKeychainNothingIsKept) {
    // Without a bus address the keychain cannot be reached, which is what makes every call answer
    // NoKeychain.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    // Redirecting the config home to the empty folder lets the final check see any settings file
    // the vault might write instead.
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());

    TKeychainVault vault(QStringLiteral("ZephaneTest"));
    std::optional<TResult> written;
    vault.WritePassword("10001", "secret7", [&](TResult r) { written = r; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return written.has_value(); }, kGuardMs));
    EXPECT_EQ(*written, TResult::NoKeychain);

    std::optional<TResult> read;
    // Starts non-empty so the test can tell that the callback really handed back an empty
    // password.
    QString password = QStringLiteral("untouched");
    vault.ReadPassword("10001", [&](TResult r, const QString& p) {
        read = r;
        password = p;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return read.has_value(); }, kGuardMs));
    EXPECT_EQ(*read, TResult::NoKeychain);
    EXPECT_TRUE(password.isEmpty());

    std::optional<TResult> deleted;
    vault.DeletePassword("10001", [&](TResult r) { deleted = r; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return deleted.has_value(); }, kGuardMs));
    EXPECT_EQ(*deleted, TResult::NoKeychain);

    // Lists everything but the dot entries, so any file or folder the vault created would fail the
    // test.
    EXPECT_TRUE(QDir(config.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}
