#pragma once

#include <QString>

#include <chrono>

namespace telvar {

// What a keyring call came to. Unavailable covers every way the keyring did not answer usefully
// (no session bus, no Secret Service, a locked or refused collection, no answer in time): the
// caller keeps the secret elsewhere. errorText is the keyring library's message, never the secret.
struct KeyringResult {
    enum class Status { Ok, NotFound, Unavailable };
    Status status = Status::Unavailable;
    QString value; // the secret read, for Ok answers of read()
    QString errorText;

    bool ok() const { return status == Status::Ok; }
};

// The system keyring (the Secret Service on a desktop session, through Qt Keychain) for the
// secrets of one application name. Each call runs to completion on the calling thread's event loop
// or gives up after the time-out, so a keyring that never answers cannot hold the program up.
// Only the thread of the application object can use it: elsewhere every call is Unavailable.
// The keyring's own plain-text fallback is never used: without a keyring the caller decides.
class SecretKeyring {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{5000};

    explicit SecretKeyring(QString service, std::chrono::milliseconds timeout = kDefaultTimeout);

    KeyringResult read(const QString& key) const;
    KeyringResult write(const QString& key, const QString& secret) const;
    // Ok also when there was nothing to remove.
    KeyringResult remove(const QString& key) const;

private:
    QString m_service;
    std::chrono::milliseconds m_timeout;
};

} // namespace telvar
