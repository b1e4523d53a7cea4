/*
 * Wraps QtKeychain jobs behind IPasswordVault. Each call creates a job with the vault as its
 * parent, prepares it, and connects its finished signal to a lambda. The lambda turns the job's
 * error into a TResult and hands it to the caller's callback, then the job is started. The vault
 * is the connection's context, so no callback runs once the vault is gone.
 */
#include "platform/uPasswordVault.h"

#include <qt6keychain/keychain.h>

namespace {

using TResult = IPasswordVault::TResult;

// Any error code not listed here, such as a refusal by the keychain, becomes Failed.
TResult ResultOf(const QKeychain::Job& job) {
    switch (job.error()) {
        case QKeychain::NoError:
            return TResult::Ok;
        case QKeychain::EntryNotFound:
            return TResult::NotFound;
        case QKeychain::NoBackendAvailable:
        case QKeychain::NotImplemented:
        case QKeychain::OtherError: // what a desktop without a keychain service answers
            return TResult::NoKeychain;
        default:
            return TResult::Failed;
    }
}

// Every job: never the plain-text fallback, freed after its answer.
void Prepare(QKeychain::Job& job, const QString& account) {
    job.setInsecureFallback(false);
    job.setAutoDelete(true);
    // Entries are keyed by service name and account together; the service comes from the
    // constructor.
    job.setKey(account);
}

} // namespace

TKeychainVault::TKeychainVault(QString service, QObject* parent)
    : QObject(parent)
    , m_service(std::move(service)) {
}

TKeychainVault::~TKeychainVault() = default;

void TKeychainVault::ReadPassword(const QString& account, TReadDone done) {
    auto* job = new QKeychain::ReadPasswordJob(m_service, this);
    Prepare(*job, account);
    connect(job, &QKeychain::Job::finished, this, [done = std::move(done)](QKeychain::Job* j) {
        const TResult result = ResultOf(*j);
        // The stored text is read only on Ok; every other result hands over an empty string.
        done(result, result == TResult::Ok ? static_cast<QKeychain::ReadPasswordJob*>(j)->textData()
                                           : QString());
    });
    job->start();
}

void TKeychainVault::WritePassword(const QString& account, const QString& password, TDone done) {
    auto* job = new QKeychain::WritePasswordJob(m_service, this);
    Prepare(*job, account);
    job->setTextData(password);
    connect(job, &QKeychain::Job::finished, this,
            [done = std::move(done)](QKeychain::Job* j) { done(ResultOf(*j)); });
    job->start();
}

void TKeychainVault::DeletePassword(const QString& account, TDone done) {
    auto* job = new QKeychain::DeletePasswordJob(m_service, this);
    Prepare(*job, account);
    connect(job, &QKeychain::Job::finished, this, [done = std::move(done)](QKeychain::Job* j) {
        const TResult result = ResultOf(*j);
        // NotFound is reported as Ok, so deleting the same account twice gives Ok both times.
        done(result == TResult::NotFound ? TResult::Ok : result);
    });
    job->start();
}
