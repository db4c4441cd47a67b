#pragma once

#include "signing/engine/Result.h"
#include "signing/engine/SignatureDevice.h"

#include <chrono>
#include <filesystem>
#include <span>
#include <string>

namespace telvar::engine::support {

enum class KeyKind {
    Rsa,
    EcP256,
};

// The facts about the signer's certificate that the XML and JOSE formats put into a signature.
struct SignerCertificate {
    Bytes der;
    KeyKind kind = KeyKind::Rsa;
    std::size_t signatureSize = 0; // RSA: modulus length; ECDSA: length of r || s
    Bytes sha256;                  // digest of the DER, for the signing-certificate references
    Bytes issuerSerialDer;         // DER IssuerSerial { GeneralNames { directoryName }, serial }
};

// Reads the certificate and refuses keys these formats cannot express with SHA-256: RSA of any size
// and ECDSA on P-256 only (ES256, ecdsa-sha256).
Result<SignerCertificate> ReadSignerCertificate(const Bytes& der);

// RFC 4648 section 5, without padding.
std::string Base64Url(std::span<const std::uint8_t> data);

// "YYYY-MM-DDThh:mm:ssZ".
std::string UtcTimestamp(std::chrono::system_clock::time_point time);

// Asks the device to sign a SHA-256 digest and returns the signature as XML-DSig and JWS embed it:
// PKCS#1 v1.5 bytes for RSA, raw r || s for ECDSA. The result is checked against the certificate's
// public key, so a device that signs with another key never produces a file that looks signed.
Result<Bytes> SignDigest(SignatureDevice& device, const SignerCertificate& cert, std::span<const std::uint8_t> digest);

} // namespace telvar::engine::support
