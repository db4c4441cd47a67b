#pragma once

#include "signing/engine/SignatureDevice.h"
#include "signing/engine/crypto/OpenSsl.h"

namespace telvar::engine {

// DigestInfo { sha256, digest }: what a raw RSA PKCS#1 v1.5 operation (CKM_RSA_PKCS) signs.
Bytes Sha256DigestInfo(std::span<const std::uint8_t> digest);

// ECDSA signature forms: r||s (each half as long as the order) and DER SEQUENCE { r, s }.
Result<Bytes> EcdsaRawToDer(std::span<const std::uint8_t> raw);
Result<Bytes> EcdsaDerToRaw(std::span<const std::uint8_t> der, std::size_t halfSize);

// The signature value in the form a CMS SignerInfo carries (PKCS#1 bytes, or DER for ECDSA).
Result<Bytes> ToDerSignatureValue(SignatureEncoding encoding, std::span<const std::uint8_t> signature);

// Checks a CMS-form signature value over a SHA-256 digest against the certificate's public key, so
// a device that answered with the wrong key or damaged bytes is caught before anything is written.
Status VerifyDigestSignature(std::span<const std::uint8_t> certificateDer, std::span<const std::uint8_t> digest,
                             std::span<const std::uint8_t> derSignature);

} // namespace telvar::engine
