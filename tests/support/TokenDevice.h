/*
 * Opens a signature device on a private copy of a SoftHSM token. OpenTokenDevice copies the token
 * and opens the PKCS#11 module through CertificateStorage. It then logs in with the token's PIN
 * and wraps the first suitable certificate. Any step's failure is written to TokenDevice::error
 * rather than giving a null result, so callers check ok().
 */
#pragma once

// A signature device on a copy of one provisioned SoftHSM token: the first certificate with a private
// key and the nonRepudiation usage, as the signing session picks it.

#include "HsmFixture.h"
#include "signing/engine/pkcs11/CertificateStorage.h"

#include <QString>

#include <memory>

namespace telvar::test {

struct TokenDevice {
    HsmTokens tokens;
    std::unique_ptr<engine::CertificateStorage> storage;
    std::unique_ptr<engine::SignatureDevice> device;
    QString error;

    bool ok() const { return error.isEmpty() && device != nullptr; }
    // The device is dropped before Close is called. Member order alone would also destroy it
    // first, but then Close would never run.
    ~TokenDevice()
    {
        device.reset();
        if (storage)
            storage->Close();
    }
};

inline std::unique_ptr<TokenDevice> OpenTokenDevice(const QString& copyInto, const QString& label)
{
    auto result = std::make_unique<TokenDevice>();
    result->tokens = CopyHsmTokens(copyInto, label);
    if (!result->tokens.ok()) {
        result->error = result->tokens.error;
        return result;
    }
    result->storage = std::make_unique<engine::CertificateStorage>();
    auto& storage = *result->storage;
    // Moves the result out, carrying the engine's message; each use returns at once.
    auto fail = [&](const engine::Error& e) {
        result->error = QString::fromStdString(e.message);
        return std::move(result);
    };
    if (auto opened = storage.Open("pkcs11:///" + result->tokens.module.toStdString() + "?slot=-1"); !opened)
        return fail(opened.error());
    if (auto stores = storage.ListStores(); !stores)
        return fail(stores.error());
    if (auto slot = storage.Config("PKCS11Slot=0"); !slot)
        return fail(slot.error());
    if (auto login = storage.Login(1, result->tokens.pin.toStdString(), true); !login)
        return fail(login.error());
    const auto& certificates = storage.Certificates();
    // Certificates are tried in storage order; the first with both a private key and the
    // nonRepudiation bit wins.
    for (std::size_t i = 0; i < certificates.size(); ++i) {
        if (certificates[i].PrivateKeyExists && (certificates[i].KeyUsage & engine::KeyUsageNonRepudiation)) {
            auto device = storage.CreateSignatureDevice(i);
            if (!device)
                return fail(device.error());
            result->device = std::move(device).value();
            return result;
        }
    }
    result->error = "no certificate with nonRepudiation and a private key on " + label;
    return result;
}

} // namespace telvar::test
