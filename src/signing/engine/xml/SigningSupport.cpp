/*
 * Turns the signer's DER certificate into the facts that an XML or JOSE signature embeds, and runs
 * the device's signing step. ReadSignerCertificate parses the certificate, classifies its key,
 * hashes the DER and builds the IssuerSerial structure with the small DER helpers below.
 * SignDigest takes that result, checks the device's encoding and signature length, verifies the
 * signature against the certificate's key, and reduces ECDSA DER to raw r || s. Base64Url and
 * UtcTimestamp format values for those signatures.
 */
#include "signing/engine/xml/SigningSupport.h"

#include "signing/engine/crypto/Encoding.h"
#include "signing/engine/crypto/HashFunction.h"
#include "signing/engine/crypto/OpenSsl.h"
#include "signing/engine/crypto/SignatureValue.h"
#include "signing/engine/crypto/X509Certificate.h"

#include <openssl/core_names.h>
#include <openssl/obj_mac.h>

#include <ctime>

namespace telvar::engine::support {

namespace {

void AppendDerLength(Bytes& out, std::size_t length)
{
    // Short form: a length below 128 is one byte. Otherwise the long form is 0x80 | the count of
    // big-endian length bytes, followed by those bytes. For example, 300 becomes 0x82 0x01 0x2c.
    if (length < 0x80) {
        out.push_back(static_cast<std::uint8_t>(length));
        return;
    }
    Bytes digits;
    // Prepending each low byte builds the big-endian digits with no leading zero byte.
    for (std::size_t n = length; n != 0; n >>= 8)
        digits.insert(digits.begin(), static_cast<std::uint8_t>(n & 0xff));
    out.push_back(static_cast<std::uint8_t>(0x80 | digits.size()));
    out.insert(out.end(), digits.begin(), digits.end());
}

Bytes DerWrap(std::uint8_t tag, const Bytes& content)
{
    Bytes out{tag};
    AppendDerLength(out, content.size());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

template <class T, int (*Encode)(const T*, unsigned char**)> Bytes ToDer(const T* object)
{
    // An i2d call with a null output pointer only reports the encoded length. The second call
    // writes into the sized buffer and advances cursor.
    int length = Encode(object, nullptr);
    if (length <= 0)
        return {};
    Bytes out(static_cast<std::size_t>(length));
    unsigned char* cursor = out.data();
    Encode(object, &cursor);
    return out;
}

// IssuerSerial ::= SEQUENCE { issuer GeneralNames, serialNumber INTEGER }, with the issuer as one
// directoryName ([4], explicit because Name is a CHOICE).
Bytes IssuerSerialDer(X509* cert)
{
    Bytes name = ToDer<X509_NAME, i2d_X509_NAME>(X509_get_issuer_name(cert));
    Bytes serial = ToDer<ASN1_INTEGER, i2d_ASN1_INTEGER>(X509_get0_serialNumber(cert));
    if (name.empty() || serial.empty())
        return {};
    // The inner SEQUENCE is GeneralNames, holding the [4] directoryName. The serial INTEGER
    // follows it, and the outer SEQUENCE wraps both.
    Bytes content = DerWrap(0x30, DerWrap(0xa4, name));
    content.insert(content.end(), serial.begin(), serial.end());
    return DerWrap(0x30, content);
}

} // namespace

Result<SignerCertificate> ReadSignerCertificate(const Bytes& der)
{
    auto cert = ParseCertificate(der);
    if (!cert)
        return Error{ErrorCode::InvalidInput, "the signer's certificate is unreadable: " + cert.error().message};
    EVP_PKEY* key = X509_get0_pubkey(cert->get());
    if (key == nullptr)
        return OpenSslError("the signer's certificate has no readable public key");

    SignerCertificate info;
    info.der = der;
    // Only RSA keys and P-256 ECDSA keys pass. Each sets signatureSize, which SignDigest later
    // checks the device's output against.
    switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
        info.kind = KeyKind::Rsa;
        info.signatureSize = static_cast<std::size_t>(EVP_PKEY_get_size(key));
        break;
    case EVP_PKEY_EC: {
        char curve[64] = {};
        std::size_t length = 0;
        if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, curve, sizeof curve, &length) != 1)
            return OpenSslError("cannot read the curve of the signer's key");
        if (OBJ_sn2nid(curve) != NID_X9_62_prime256v1)
            return Error{ErrorCode::NotSupported,
                         std::string("ECDSA keys on curve ") + curve + " are not supported (P-256 only)"};
        info.kind = KeyKind::EcP256;
        // On P-256, r and s are 32 bytes each, so raw r || s is 64 bytes.
        info.signatureSize = 64;
        break;
    }
    default:
        return Error{ErrorCode::NotSupported, "the signer's key is neither RSA nor ECDSA"};
    }
    auto digest = Sha256(der);
    if (!digest)
        return digest.error();
    info.sha256 = std::move(digest).value();
    // An empty result means that the issuer name or the serial number failed to encode.
    info.issuerSerialDer = IssuerSerialDer(cert->get());
    if (info.issuerSerialDer.empty())
        return OpenSslError("cannot encode the signer's issuer and serial number");
    return info;
}

std::string Base64Url(std::span<const std::uint8_t> data)
{
    std::string out = ToBase64(data);
    // Padding is dropped, then '+' and '/' become '-' and '_'. For example, "+/8=" becomes "-_8".
    while (!out.empty() && out.back() == '=')
        out.pop_back();
    for (char& c : out) {
        if (c == '+')
            c = '-';
        else if (c == '/')
            c = '_';
    }
    return out;
}

std::string UtcTimestamp(std::chrono::system_clock::time_point time)
{
    std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm parts{};
    // gmtime_r yields UTC fields whatever the local time zone is. The 20-character result fits the
    // 32-byte buffer.
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

Result<Bytes> SignDigest(SignatureDevice& device, const SignerCertificate& cert, std::span<const std::uint8_t> digest)
{
    const SignatureEncoding encoding = device.signatureEncoding();
    // An RSA certificate needs a PKCS#1 device, and a P-256 certificate needs a non-PKCS#1 device.
    // A mismatch is refused before the device is asked to sign.
    if ((cert.kind == KeyKind::Rsa) != (encoding == SignatureEncoding::RsaPkcs1))
        return Error{ErrorCode::Device, "the device's signature type does not match the certificate's key"};

    auto signed_ = device.signDigest(DigestAlgorithm::Sha256, digest);
    if (!signed_)
        return signed_.error();
    const Bytes& signature = *signed_;
    // DER ECDSA signatures vary in length, so only fixed-size encodings are held to signatureSize.
    // For example, a 2048-bit RSA key must give 256 bytes.
    if (encoding != SignatureEncoding::EcdsaDer && signature.size() != cert.signatureSize)
        return Error{ErrorCode::Device, "the device returned a signature of the wrong length"};

    // Verification works on the DER form, so every encoding is converted first. No signature is
    // returned unless it verifies against the certificate's public key.
    auto derForm = ToDerSignatureValue(encoding, signature);
    if (!derForm)
        return Error{ErrorCode::Device, "the device returned a malformed signature: " + derForm.error().message};
    if (auto checked = VerifyDigestSignature(cert.der, digest, *derForm); !checked)
        return checked.error();
    if (encoding == SignatureEncoding::EcdsaDer) {
        // Half of 64 is passed as the 32-byte width of each of r and s.
        auto raw = EcdsaDerToRaw(signature, cert.signatureSize / 2);
        if (!raw)
            return Error{ErrorCode::Device, "the device returned a malformed signature: " + raw.error().message};
        return raw;
    }
    // Other encodings are returned exactly as the device gave them, already verified.
    return signature;
}

} // namespace telvar::engine::support
