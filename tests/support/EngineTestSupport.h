#pragma once

// Shared by the engine tests: opening a SoftHSM token of the "hsm" fixture through
// CertificateStorage. Running the verifiers is in TestTools.h.

#include "HsmFixture.h"
#include "TestTools.h"
#include "signing/engine/pkcs11/CertificateStorage.h"

#include <QString>

#include <memory>

namespace telvar::test {

inline std::string StorageUri(const HsmTokens& hsm)
{
    return "pkcs11:///" + hsm.module.toStdString() + "?slot=-1";
}

// Through the module that keeps the fixture's object order.
inline std::string OrderedStorageUri(const HsmTokens& hsm)
{
    return "pkcs11:///" + hsm.orderedModule.toStdString() + "?slot=-1";
}

// Opens `storage` on the token labelled `label` among the copied tokens and logs in. Returns "" or
// what failed.
inline QString OpenTokenByLabel(engine::CertificateStorage& storage, const HsmTokens& hsm, const QString& label,
                                const QString& pin)
{
    if (auto s = storage.Open(StorageUri(hsm)); !s)
        return QString::fromStdString(s.error().message);
    auto stores = storage.ListStores();
    if (!stores)
        return QString::fromStdString(stores.error().message);
    const int slotCount = QString::fromStdString(stores.value()).count(QLatin1Char('\n'));
    for (int n = 0; n < slotCount; ++n) {
        auto present = storage.Config("PKCS11SlotTokenPresent[" + std::to_string(n) + "]");
        if (!present || present.value() != "TRUE")
            continue;
        auto tokenLabel = storage.Config("PKCS11SlotTokenLabel[" + std::to_string(n) + "]");
        if (!tokenLabel || QString::fromStdString(tokenLabel.value()) != label)
            continue;
        if (auto s = storage.Config("PKCS11Slot=" + std::to_string(n)); !s)
            return QString::fromStdString(s.error().message);
        if (auto s = storage.Login(1, pin.toStdString(), true); !s)
            return QString::fromStdString(s.error().message);
        return {};
    }
    return QStringLiteral("no token labelled ") + label;
}

// Index of the certificate the system signs with, or -1.
inline int QualifiedIndex(const engine::CertificateStorage& storage)
{
    const auto index = storage.FirstSigningCertificate();
    return index ? static_cast<int>(*index) : -1;
}

// Opens the token labelled `label`, logs in and makes the device of its signing certificate.
// Returns "" or what failed.
inline QString OpenQualifiedDevice(engine::CertificateStorage& storage, const HsmTokens& hsm, const QString& label,
                                   std::unique_ptr<engine::SignatureDevice>& device)
{
    if (QString opened = OpenTokenByLabel(storage, hsm, label, hsm.pin); !opened.isEmpty())
        return opened;
    const int index = QualifiedIndex(storage);
    if (index < 0)
        return "no qualified certificate on " + label;
    auto made = storage.CreateSignatureDevice(static_cast<std::size_t>(index));
    if (!made)
        return QString::fromStdString(made.error().message);
    device = std::move(made.value());
    return {};
}

} // namespace telvar::test
