/*
 * Converts signature values between the forms a device returns and the form a CMS SignerInfo
 * carries, then checks them against a certificate. ToDerSignatureValue passes RSA PKCS#1 and DER
 * ECDSA bytes through unchanged and sends raw r||s through EcdsaRawToDer. VerifyDigestSignature
 * parses the certificate with ParseCertificate and verifies that result over a SHA-256 digest.
 * Sha256DigestInfo builds the block an RSA device signs raw, and EcdsaDerToRaw converts DER back
 * to r||s.
 */
#include "signing/engine/crypto/SignatureValue.h"

#include "signing/engine/crypto/X509Certificate.h"

#include <openssl/rsa.h>

#include <cstring>

namespace telvar::engine {

Bytes Sha256DigestInfo(std::span<const std::uint8_t> digest)
{
    // Fixed header placed before the digest. It is 19 bytes long, so a 32-byte SHA-256 digest
    // gives a 51-byte result.
    static constexpr std::uint8_t prefix[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                              0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    Bytes info(sizeof prefix + digest.size());
    std::memcpy(info.data(), prefix, sizeof prefix);
    // An empty span may carry a null pointer, which memcpy must not receive even with a zero size.
    if (!digest.empty())
        std::memcpy(info.data() + sizeof prefix, digest.data(), digest.size());
    return info;
}

Result<Bytes> EcdsaRawToDer(std::span<const std::uint8_t> raw)
{
    // r and s take equal halves. A 64-byte input gives a 32-byte r from the front and a 32-byte s
    // from the back.
    if (raw.empty() || raw.size() % 2 != 0)
        return Error{ErrorCode::InvalidInput, "raw ECDSA signature of odd length"};
    const int half = static_cast<int>(raw.size() / 2);
    EcdsaSigPtr sig(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(raw.data(), half, nullptr);
    BIGNUM* s = BN_bin2bn(raw.data() + half, half, nullptr);
    // On success ECDSA_SIG_set0 takes ownership of r and s, so they are freed here only on
    // failure. BN_free accepts null.
    if (!sig || r == nullptr || s == nullptr || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return OpenSslError("ECDSA signature");
    }
    unsigned char* der = nullptr;
    const int n = i2d_ECDSA_SIG(sig.get(), &der);
    if (n <= 0)
        return OpenSslError("ECDSA signature encoding");
    Bytes out(der, der + n);
    OPENSSL_free(der);
    return out;
}

Result<Bytes> EcdsaDerToRaw(std::span<const std::uint8_t> der, std::size_t halfSize)
{
    const unsigned char* p = der.data();
    EcdsaSigPtr sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())));
    // Bytes left over after the SEQUENCE are rejected, just as a failed parse is.
    if (!sig || p != der.data() + der.size())
        return Error{ErrorCode::InvalidInput, "not a DER ECDSA signature"};
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    ECDSA_SIG_get0(sig.get(), &r, &s);
    // Each value is left-padded with zeros to halfSize. BN_bn2binpad fails when a value needs more
    // bytes, for example a 33-byte r with halfSize 32.
    Bytes raw(halfSize * 2);
    if (BN_bn2binpad(r, raw.data(), static_cast<int>(halfSize)) < 0 ||
        BN_bn2binpad(s, raw.data() + halfSize, static_cast<int>(halfSize)) < 0)
        return Error{ErrorCode::InvalidInput, "ECDSA value longer than the curve order"};
    return raw;
}

Result<Bytes> ToDerSignatureValue(SignatureEncoding encoding, std::span<const std::uint8_t> signature)
{
    if (signature.empty())
        return Error{ErrorCode::Device, "the device returned an empty signature"};
    switch (encoding) {
    case SignatureEncoding::RsaPkcs1:
    case SignatureEncoding::EcdsaDer:
        return Bytes(signature.begin(), signature.end());
    case SignatureEncoding::EcdsaRaw:
        return EcdsaRawToDer(signature);
    }
    // Reached only for an enumerator value outside the listed cases.
    return Error{ErrorCode::NotSupported, "unknown signature encoding"};
}

Status VerifyDigestSignature(std::span<const std::uint8_t> certificateDer, std::span<const std::uint8_t> digest,
                             std::span<const std::uint8_t> derSignature)
{
    auto cert = ParseCertificate(certificateDer);
    if (!cert)
        return cert.error();
    EVP_PKEY* key = X509_get0_pubkey(cert->get());
    if (key == nullptr)
        return OpenSslError("certificate public key");
    std::unique_ptr<EVP_PKEY_CTX, OpenSslDeleter<EVP_PKEY_CTX_free>> ctx(EVP_PKEY_CTX_new(key, nullptr));
    // Fixing SHA-256 as the digest makes the RSA check expect a DigestInfo for it, which is what
    // the device signed.
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1)
        return OpenSslError("verify init");
    if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
        return OpenSslError("verify init");
    const int ok = EVP_PKEY_verify(ctx.get(), derSignature.data(), derSignature.size(), digest.data(), digest.size());
    // Drops whatever a failed verification left on the error queue, so it does not show up in a
    // later error message.
    TakeOpenSslErrors();
    if (ok != 1)
        return Error{ErrorCode::Device, "the signature returned by the device does not match the certificate's key"};
    return Ok{};
}

} // namespace telvar::engine
