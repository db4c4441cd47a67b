#pragma once

#include "signing/engine/Result.h"

#include <cstdint>
#include <span>
#include <vector>

namespace telvar::engine {

using Bytes = std::vector<std::uint8_t>;

enum class DigestAlgorithm { Sha256 };

// How a device returns its signature. Declared by the device; never guessed from the bytes.
enum class SignatureEncoding {
    RsaPkcs1, // RSASSA-PKCS1-v1_5 over the DigestInfo of the digest
    EcdsaRaw, // r || s, each as long as the curve order (PKCS#11 CKM_ECDSA)
    EcdsaDer, // DER SEQUENCE { r INTEGER, s INTEGER }
};

// Something that signs a digest with the signer's private key: a PKCS#11 token, a remote signing
// service, or a handler given by the caller. Every signer of the engine computes the digest of what
// it signs itself, asks the device for the raw signature, and embeds it (external signing).
class SignatureDevice {
public:
    virtual ~SignatureDevice() = default;

    // DER of the signer's certificate.
    virtual const Bytes& certificate() const = 0;
    virtual SignatureEncoding signatureEncoding() const = 0;
    // Signs the digest (already computed with the given algorithm).
    virtual Result<Bytes> signDigest(DigestAlgorithm algorithm, std::span<const std::uint8_t> digest) = 0;
};

} // namespace telvar::engine
