/*
 * Produces a CAdES SignedData whose signature value comes from an external SignatureDevice.
 * BuildDetached has OpenSSL assemble the SignerInfo and signed attributes with only the public
 * key, hashes the DER of those attributes, has the device sign that digest, verifies the result
 * and embeds it, then encodes a ContentInfo without content. AttachedAround parses that DER and
 * computes the bytes that go before and after an enclosed content of a given size. WriteAttached
 * streams a file between those bytes and hashes it again, so the enclosed content matches the
 * digest that was signed.
 */
#include "signing/engine/cms/SignedDataBuilder.h"

#include "signing/engine/cms/Der.h"
#include "signing/engine/crypto/HashFunction.h"
#include "signing/engine/crypto/OpenSsl.h"
#include "signing/engine/crypto/SignatureValue.h"
#include "signing/engine/crypto/X509Certificate.h"

#include <openssl/pkcs7.h>

#include <algorithm>

namespace telvar::engine {

namespace {

// Frees the list only: the attributes belong to the SignerInfo.
struct AttributeListFree {
    // sk_X509_ATTRIBUTE_free releases only the stack. The pushed pointers are borrowed from the
    // SignerInfo and must not be freed here.
    void operator()(STACK_OF(X509_ATTRIBUTE) * list) const { sk_X509_ATTRIBUTE_free(list); }
};
using AttributeStackPtr = std::unique_ptr<STACK_OF(X509_ATTRIBUTE), AttributeListFree>;

// DER of the signed attributes as the universal SET OF that the signature covers.
Result<Bytes> SignedAttributesDer(CMS_SignerInfo* si)
{
    AttributeStackPtr attributes(sk_X509_ATTRIBUTE_new_null());
    if (!attributes)
        return OpenSslError("attribute list");
    for (int i = 0; i < CMS_signed_get_attr_count(si); ++i)
        sk_X509_ATTRIBUTE_push(attributes.get(), CMS_signed_get_attr(si, i));
    unsigned char* der = nullptr;
    // The PKCS7_ATTR_SIGN item encodes the list as a SET OF in DER order, independent of the [0]
    // IMPLICIT tag the attributes carry inside the SignerInfo.
    const int n = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(attributes.get()), &der, ASN1_ITEM_rptr(PKCS7_ATTR_SIGN));
    if (n <= 0)
        return OpenSslError("signed attributes encoding");
    Bytes bytes(der, der + n);
    OPENSSL_free(der);
    return bytes;
}

} // namespace

Result<Bytes> SignedDataBuilder::BuildDetached(std::span<const std::uint8_t> contentDigest, SignatureDevice& device,
                                               const SignedDataOptions& options)
{
    // The message-digest attribute and the SHA-256 digest algorithm both assume a 32-byte digest.
    if (contentDigest.size() != 32)
        return Error{ErrorCode::InvalidInput, "a SHA-256 content digest is 32 bytes"};
    auto cert = ParseCertificate(device.certificate());
    if (!cert)
        return cert.error();
    EVP_PKEY* publicKey = X509_get0_pubkey(cert->get());
    if (publicKey == nullptr)
        return OpenSslError("signer public key");

    // CMS_PARTIAL keeps the structure open so that a signer and attributes can be added.
    // CMS_DETACHED leaves eContent out, which AttachedAround relies on when it expects only
    // eContentType in encapContentInfo.
    const unsigned int flags = CMS_BINARY | CMS_PARTIAL | CMS_DETACHED;
    CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
    if (!cms)
        return OpenSslError("CMS SignedData");
    // The public key stands in for the private one: OpenSSL only checks that it matches the
    // certificate, and the signature value is set below from the device.
    CMS_SignerInfo* si = CMS_add1_signer(cms.get(), cert->get(), publicKey, EVP_sha256(),
                                         CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP | CMS_CADES);
    if (si == nullptr)
        return OpenSslError("CMS signer");
    for (const Bytes& extra : options.additionalCertificates) {
        auto extraCert = ParseCertificate(extra);
        if (!extraCert)
            return extraCert.error();
        if (CMS_add1_cert(cms.get(), extraCert->get()) != 1)
            return OpenSslError("CMS certificate");
    }

    // Only RSA keys get sha256WithRSAEncryption with a NULL parameter as the SignerInfo signature
    // algorithm; other key types keep what CMS_add1_signer set.
    if (EVP_PKEY_get_base_id(publicKey) == EVP_PKEY_RSA) {
        X509_ALGOR* signatureAlgorithm = nullptr;
        CMS_SignerInfo_get0_algs(si, nullptr, nullptr, nullptr, &signatureAlgorithm);
        if (signatureAlgorithm == nullptr ||
            X509_ALGOR_set0(signatureAlgorithm, OBJ_nid2obj(NID_sha256WithRSAEncryption), V_ASN1_NULL, nullptr) != 1)
            return OpenSslError("signature algorithm");
    }

    // Added only when absent, so the attribute never appears twice.
    if (CMS_signed_get_attr_by_NID(si, NID_pkcs9_contentType, -1) < 0 &&
        CMS_signed_add1_attr_by_NID(si, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data), -1) != 1)
        return OpenSslError("content-type attribute");
    if (options.includeSigningTime && CMS_signed_get_attr_by_NID(si, NID_pkcs9_signingTime, -1) < 0) {
        // UTCTime up to 2049 and GeneralizedTime after, as X509_time_adj chooses.
        std::time_t when = options.signingTime.value_or(std::time(nullptr));
        // An offset of 0 yields `when` itself; the chosen ASN.1 type is passed on so the attribute
        // is encoded in that form.
        Asn1TimePtr time(X509_time_adj(nullptr, 0, &when));
        if (!time || CMS_signed_add1_attr_by_NID(si, NID_pkcs9_signingTime, time->type, time.get(), -1) != 1)
            return OpenSslError("signing-time attribute");
    }
    // The content itself never passes through OpenSSL, so the digest computed by the caller is
    // what ties the signature to the content.
    if (CMS_signed_add1_attr_by_NID(si, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, contentDigest.data(),
                                    static_cast<int>(contentDigest.size())) != 1)
        return OpenSslError("message-digest attribute");
    // Failing here keeps a signature without the certificate binding from being produced.
    if (CMS_signed_get_attr_by_NID(si, NID_id_smime_aa_signingCertificateV2, -1) < 0)
        return Error{ErrorCode::Crypto, "signing-certificate-v2 attribute missing"};

    auto attributes = SignedAttributesDer(si);
    if (!attributes)
        return attributes.error();
    // The device signs the SHA-256 of the signed-attributes DER, not the content; the content is
    // covered through the message-digest attribute.
    auto toBeSigned = Sha256(attributes.value());
    if (!toBeSigned)
        return toBeSigned.error();

    auto signature = device.signDigest(DigestAlgorithm::Sha256, toBeSigned.value());
    if (!signature)
        return signature.error();
    // The device reports how its raw output is encoded; it is converted to the DER form that the
    // SignerInfo holds.
    auto value = ToDerSignatureValue(device.signatureEncoding(), signature.value());
    if (!value)
        return value.error();
    // Checking against the certificate's key before embedding makes a wrong key or a misdeclared
    // encoding fail here, instead of yielding an envelope that does not verify.
    if (auto verified = VerifyDigestSignature(device.certificate(), toBeSigned.value(), value.value()); !verified)
        return verified.error();
    // Fills the empty signature OCTET STRING that CMS_PARTIAL left.
    if (ASN1_STRING_set(CMS_SignerInfo_get0_signature(si), value->data(), static_cast<int>(value->size())) != 1)
        return OpenSslError("signature value");

    unsigned char* der = nullptr;
    // OpenSSL allocates the buffer; it is copied into Bytes and released with OPENSSL_free.
    const int n = i2d_CMS_ContentInfo(cms.get(), &der);
    if (n <= 0)
        return OpenSslError("CMS encoding");
    Bytes out(der, der + n);
    OPENSSL_free(der);
    return out;
}

Result<AttachedEnvelope> SignedDataBuilder::AttachedAround(std::span<const std::uint8_t> detached,
                                                           std::uint64_t contentSize)
{
    const Error malformed{ErrorCode::InvalidInput, "unexpected SignedData layout"};
    // ContentInfo { contentType, [0] { SignedData { version, digestAlgorithms, encapContentInfo, rest } } }
    auto contentInfo = der::Read(detached);
    if (!contentInfo || contentInfo->tag != 0x30)
        return malformed;
    auto outer = der::Children(contentInfo->content);
    // The ContentInfo must hold exactly contentType and the [0] wrapper around SignedData.
    if (!outer || outer->size() != 2 || (*outer)[1].tag != 0xA0)
        return malformed;
    auto signedData = der::Read((*outer)[1].content);
    if (!signedData || signedData->tag != 0x30)
        return malformed;
    auto fields = der::Children(signedData->content);
    // SignedData fields are version, digestAlgorithms, encapContentInfo at index 2, then at least
    // one more, such as certificates and signerInfos.
    if (!fields || fields->size() < 4 || (*fields)[2].tag != 0x30)
        return malformed;
    auto encap = der::Children((*fields)[2].content);
    if (!encap || encap->size() != 1 || (*encap)[0].tag != 0x06)
        return malformed; // detached: eContentType only

    // New encapContentInfo: { eContentType, [0] EXPLICIT OCTET STRING content }.
    const std::span<const std::uint8_t> eContentType = (*encap)[0].whole;
    // Example, contentSize 1000: the OCTET STRING header 04 82 03 E8 makes 1004; the [0] header
    // for 1004 is also 4 bytes, so 1008; adding an 11-byte eContentType gives encapSize 1019.
    const std::uint64_t octetSize = der::HeaderSize(contentSize) + contentSize;
    const std::uint64_t explicitSize = der::HeaderSize(octetSize) + octetSize;
    const std::uint64_t encapSize = eContentType.size() + explicitSize;
    std::uint64_t signedDataSize = der::HeaderSize(encapSize) + encapSize;
    // Every field except the old encapContentInfo keeps its bytes; only the lengths of the
    // enclosing elements grow.
    for (std::size_t i = 0; i < fields->size(); ++i) {
        if (i != 2)
            signedDataSize += (*fields)[i].whole.size();
    }
    const std::uint64_t wrapperSize = der::HeaderSize(signedDataSize) + signedDataSize;
    const std::uint64_t contentInfoSize = (*outer)[0].whole.size() + der::HeaderSize(wrapperSize) + wrapperSize;

    AttachedEnvelope envelope;
    auto append = [](Bytes& to, std::span<const std::uint8_t> bytes) {
        to.insert(to.end(), bytes.begin(), bytes.end());
    };
    // The prefix ends exactly at the OCTET STRING header, so the content bytes follow it
    // unchanged. Nothing else closes after the content, because the OCTET STRING, [0] and
    // encapContentInfo all end with it.
    append(envelope.prefix, der::Header(0x30, contentInfoSize));
    append(envelope.prefix, (*outer)[0].whole);
    append(envelope.prefix, der::Header(0xA0, wrapperSize));
    append(envelope.prefix, der::Header(0x30, signedDataSize));
    append(envelope.prefix, (*fields)[0].whole);
    append(envelope.prefix, (*fields)[1].whole);
    append(envelope.prefix, der::Header(0x30, encapSize));
    append(envelope.prefix, eContentType);
    append(envelope.prefix, der::Header(0xA0, octetSize));
    append(envelope.prefix, der::Header(0x04, contentSize));
    // The fields after encapContentInfo in SignedData become the suffix, in their original order.
    for (std::size_t i = 3; i < fields->size(); ++i)
        append(envelope.suffix, (*fields)[i].whole);
    return envelope;
}

Status SignedDataBuilder::WriteAttached(std::span<const std::uint8_t> detached,
                                        const std::filesystem::path& contentFile,
                                        std::span<const std::uint8_t> contentDigest, AtomicFileWriter& out)
{
    // The size read here fixes the lengths in the prefix; any change since the digest was taken is
    // caught by the rehash below.
    auto size = RegularFileSize(contentFile);
    if (!size)
        return size.error();
    const std::uint64_t contentSize = size.value();
    auto envelope = AttachedAround(detached, contentSize);
    if (!envelope)
        return envelope.error();
    if (auto s = out.Write(envelope->prefix); !s)
        return s;

    HashFunction hash("SHA256");
    if (auto s = hash.Reset(); !s)
        return s;
    std::uint64_t copied = 0;
    const Status streamed = ReadFileChunks(contentFile, [&](std::span<const std::uint8_t> chunk) {
        // Counted before the check, so a file that grew stops before bytes beyond the declared
        // length are written.
        copied += chunk.size();
        if (copied > contentSize)
            return Status(Error{ErrorCode::Io, "the input file grew while it was signed"});
        if (auto s = hash.Update(chunk); !s)
            return s;
        return out.Write(chunk);
    });
    if (!streamed)
        return streamed;
    auto digest = hash.Finish();
    if (!digest)
        return digest.error();
    // This catches a shorter file and a same-size edit. The writer is never committed here; on
    // error it is left to the caller.
    if (copied != contentSize ||
        !std::equal(digest->begin(), digest->end(), contentDigest.begin(), contentDigest.end()))
        return Error{ErrorCode::Io, "the input file changed while it was signed"};
    // The suffix comes last, right after the content that completes the OCTET STRING.
    return out.Write(envelope->suffix);
}

} // namespace telvar::engine
