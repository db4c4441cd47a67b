#pragma once

#include "signing/engine/Result.h"

#include <cstddef>
#include <optional>
#include <string>

namespace telvar {

namespace engine {
class CertificateStorage;
}

// What a token session is opened with: the PKCS#11 driver, and optionally the slot and the
// certificate (indexes in the driver's slot list and in the token's certificate list).
struct TokenSessionRequest {
    std::string driver;
    std::optional<std::size_t> slot;        // default: the first slot holding an initialised token
    std::optional<std::size_t> certificate; // default: the first with a private key and nonRepudiation
    // The certificate saved in the device configuration, by its subject as the window listed it, and
    // the slot text saved beside it. Without an explicit slot, the session looks for that certificate
    // (in the named slot first, then in every slot holding a token) before it logs in, so the key
    // that signs is the one the user chose even when several tokens are present. When no token holds
    // it any more (another card was inserted), the defaults apply.
    std::string savedCertificateSubject;
    std::string savedSlotDescription;
};

// The step at which opening a token session stopped; the window and the command line word each
// step their own way.
enum class TokenSessionStep {
    OpenDriver,        // the driver did not load or list its slots
    FindToken,         // no (or not the asked) slot holds a token
    Login,             // the slot could not be chosen or the PIN was refused
    ChooseCertificate, // no (or not the asked) usable certificate
};

// What the token reports of the user PIN's remaining tries after it refused a PIN; tokens that do
// not count tries report nothing.
enum class PinTries {
    NotReported,
    CountLow, // some tries were wrong
    FinalTry, // one more wrong PIN locks it
    Locked,
};

struct TokenSessionFailure {
    TokenSessionStep step;
    engine::Error error;
};

// Opens `storage` on the driver, logs in to the slot with `pin` and chooses the signing certificate.
// The PIN is wiped as soon as the token has it (and on every failure). Returns the certificate's index
// in storage.Certificates(); on failure the storage may be left open for the caller to close. When the
// token refused the PIN, pinTries receives what it says of the tries left.
engine::Result<std::size_t> OpenTokenSession(engine::CertificateStorage& storage, const TokenSessionRequest& request,
                                             std::string& pin, TokenSessionStep* failedStep = nullptr,
                                             PinTries* pinTries = nullptr);

} // namespace telvar
