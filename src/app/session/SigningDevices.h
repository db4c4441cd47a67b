#pragma once

#include "app/session/SigningSession.h"

#include <QtGlobal>

namespace telvar {

class UserPrompts;

// One kind of signing device (TipoSSCD): how a batch opens it. The kinds live in one table
// (SigningDeviceFor), so the session and the format routines never switch on the device code
// themselves. To add a kind: implement Open, and put the kind in the table for its code.
class SigningDeviceKind {
public:
    virtual ~SigningDeviceKind() = default;

    // Opens the device for a batch, asking the user what it needs through prompts. The session it
    // returns holds the signing certificate, the signer's data and the device that signs, and ends
    // the device's session when it is destroyed. Failures are logged; the caller tells the user that
    // signing is off (with the reason the result gives, unless the user cancelled).
    virtual AperturaSessione Open(UserPrompts& prompts, const DeviceSettings& settings) = 0;
};

// The kind for a TipoSSCD code; null for a code that names no device (0, or a value from an edited INI).
// Smart card (1) signs with the token key chosen at opening; remote (2) and automatic (3) answer
// "not available in this build" until their kinds are registered (RegistraDispositivoFirma).
SigningDeviceKind* SigningDeviceFor(quint8 TipoSSCD);

// Puts a kind in the table for a code (the remote kinds, registered by the program and the CLI at
// start-up); null puts back the build's own entry.
void RegistraDispositivoFirma(quint8 TipoSSCD, SigningDeviceKind* kind);

} // namespace telvar
