#pragma once

#include <QObject>
#include <QString>

#include <functional>

// Remembered passwords in the desktop keychain. Nothing is ever kept in plain text: where the
// desktop has no keychain every call answers NoKeychain and nothing is stored.
// User-interface thread; answers come later on the same thread (fakes may answer at once).
class IPasswordVault {
public:
    enum class TResult {
        Ok,
        NotFound,   // no password stored for the account
        NoKeychain, // the desktop has no keychain service
        Failed,     // the keychain refused or failed
    };
    using TDone = std::function<void(TResult result)>;
    using TReadDone = std::function<void(TResult result, const QString& password)>;

    virtual ~IPasswordVault() = default;
    virtual void ReadPassword(const QString& account, TReadDone done) = 0;
    virtual void WritePassword(const QString& account, const QString& password, TDone done) = 0;
    // An account that has no password counts as deleted (Ok).
    virtual void DeletePassword(const QString& account, TDone done) = 0;
};

// The desktop keychain, one service name for all accounts. Jobs run in the order they were
// asked for; answers of jobs still running when the vault goes away are dropped.
class TKeychainVault final : public QObject, public IPasswordVault {
    Q_OBJECT

public:
    explicit TKeychainVault(QString service, QObject* parent = nullptr);
    ~TKeychainVault() override;

    void ReadPassword(const QString& account, TReadDone done) override;
    void WritePassword(const QString& account, const QString& password, TDone done) override;
    void DeletePassword(const QString& account, TDone done) override;

private:
    const QString m_service;
};
