/*
 * Implements the password store interface over an account-to-password map. Every call is appended
 * to the call log before it is answered, even without a keychain, so tests can check what was
 * attempted as well as what was stored.
 */
#pragma once

#include "platform/uPasswordVault.h"

#include <QMap>
#include <QString>
#include <QStringList>

// A keychain in memory that answers at once. Without a keychain every call answers NoKeychain
// and nothing is kept.
class TFakePasswordVault final : public IPasswordVault {
public:
    explicit TFakePasswordVault(bool hasKeychain = true)
        : m_hasKeychain(hasKeychain) {}

    void ReadPassword(const QString& account, TReadDone done) override {
        m_calls << QStringLiteral("read ") + account;
        // NoKeychain takes precedence over a stored entry, then Ok with the value, and otherwise
        // NotFound with an empty password.
        if (!m_hasKeychain) {
            done(TResult::NoKeychain, {});
        } else if (m_passwords.contains(account)) {
            done(TResult::Ok, m_passwords.value(account));
        } else {
            done(TResult::NotFound, {});
        }
    }
    void WritePassword(const QString& account, const QString& password, TDone done) override {
        m_calls << QStringLiteral("write ") + account;
        if (!m_hasKeychain) {
            done(TResult::NoKeychain);
            return;
        }
        m_passwords.insert(account, password);
        done(TResult::Ok);
    }
    void DeletePassword(const QString& account, TDone done) override {
        m_calls << QStringLiteral("delete ") + account;
        if (!m_hasKeychain) {
            done(TResult::NoKeychain);
            return;
        }
        // Removing an account that was never stored still answers Ok.
        m_passwords.remove(account);
        done(TResult::Ok);
    }

    const QMap<QString, QString>& Passwords() const { return m_passwords; }
    // Seeds a password without logging a call, unlike WritePassword, and works even when the vault
    // was built without a keychain.
    void Put(const QString& account, const QString& password) {
        m_passwords.insert(account, password);
    }
    // Every call in order: "read 10001", "write 10001", "delete 10001".
    const QStringList& Calls() const { return m_calls; }

private:
    bool m_hasKeychain;
    QMap<QString, QString> m_passwords;
    QStringList m_calls;
};
