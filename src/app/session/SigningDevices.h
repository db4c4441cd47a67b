#pragma once

#include "signing/engine/Result.h"
#include "signing/engine/SignatureDevice.h"

#include <QString>
#include <QtGlobal>

#include <memory>

namespace telvar {

namespace engine {
class CertificateStorage;
}

class TFirmaCommonCode;

// One kind of signing device (TipoSSCD): how a batch opens it, what signs once it is open, and how
// the batch's session ends. The kinds live in one table (SigningDeviceFor), so the session and the
// format routines never switch on the device code themselves.
class SigningDeviceKind {
public:
    virtual ~SigningDeviceKind() = default;

    // Opens the device for a batch, asking the user what it needs; on success the signer description
    // is in DatiFirmatarioStr. Failures are logged; the caller tells the user that signing is off.
    virtual bool Activate(TFirmaCommonCode& session, engine::CertificateStorage& storage,
                          QString& DatiFirmatarioStr) = 0;
    // The device that signs once Activate has succeeded.
    virtual engine::Result<std::unique_ptr<engine::SignatureDevice>>
    CreateDevice(const TFirmaCommonCode& session, engine::CertificateStorage& storage) = 0;
    // Ends the batch's session with the device (the remote session is closed here).
    virtual void CloseSession() = 0;
};

// The kind for a TipoSSCD code; null for a code that names no device (0, or a value from an edited INI).
// Smart card (1) signs with the token key the session chose; remote (2) and automatic (3) answer
// "not available in this build" until their kinds are registered (RegistraDispositivoFirma).
SigningDeviceKind* SigningDeviceFor(quint8 TipoSSCD);

// Puts a kind in the table for a code (the remote kinds, registered by the program and the CLI at
// start-up); null puts back the build's own entry.
void RegistraDispositivoFirma(quint8 TipoSSCD, SigningDeviceKind* kind);

// The device that signs for kind TipoSSCD once the session is activated; an engine error for a
// code that names no device or a kind this build does not have.
engine::Result<std::unique_ptr<engine::SignatureDevice>> DispositivoFirma(quint8 TipoSSCD,
                                                                          engine::CertificateStorage& storage);

} // namespace telvar
