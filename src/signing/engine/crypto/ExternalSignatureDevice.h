#pragma once

#include "signing/engine/SignatureDevice.h"

#include <functional>
#include <string>

namespace telvar::engine {

// One request to an external signer: the digest to sign as upper-case hexadecimal.
struct ExternalSignRequest {
    std::string operationId;   // distinct for every call of one device
    std::string hashAlgorithm; // "SHA256"
    std::string parameters;    // "" (no extra parameters for PKCS#1 v1.5 and ECDSA)
    std::string data;          // the digest, hexadecimal
};

// Returns the raw signature value as hexadecimal (two digits a byte), or an error.
using ExternalSignHandler = std::function<Result<std::string>(const ExternalSignRequest&)>;

// A device whose signatures come from a handler of the caller (a remote signing service).
class ExternalSignatureDevice final : public SignatureDevice {
public:
    ExternalSignatureDevice(Bytes certificate, SignatureEncoding encoding, ExternalSignHandler handler);

    const Bytes& certificate() const override { return m_certificate; }
    SignatureEncoding signatureEncoding() const override { return m_encoding; }
    Result<Bytes> signDigest(DigestAlgorithm algorithm, std::span<const std::uint8_t> digest) override;

private:
    Bytes m_certificate;
    SignatureEncoding m_encoding;
    ExternalSignHandler m_handler;
    unsigned m_calls = 0;
};

} // namespace telvar::engine
