/*
 * Adds a chain of CMS countersignatures to an existing DER CMS signature for tests. The byte-array
 * AddCountersignatures decodes the signature and takes its first SignerInfo. It then calls
 * MakeSignerInfo, which signs that SignerInfo's signature value with levels[0] and recurses, so
 * each deeper level countersigns the signature made by the level above it. The encoded result is
 * attached as an unsigned countersignature attribute, and the signers' certificates are added to
 * the CMS. Each level can replace its SignerInfo bytes, signature algorithm or referenced
 * certificate, so tests can build malformed or mismatched countersignatures. Errors come back as
 * text; an empty string means success.
 */
#include "CountersignatureTestSupport.h"

#include "signing/engine/crypto/OpenSsl.h"

#include <QFile>

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/ess.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>

namespace telvar::test {

namespace {

template <auto Free> using Deleter = engine::OpenSslDeleter<Free>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using AttributePtr = std::unique_ptr<X509_ATTRIBUTE, Deleter<X509_ATTRIBUTE_free>>;
using AlgorPtr = std::unique_ptr<X509_ALGOR, Deleter<X509_ALGOR_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo_free>>;
using EssPtr = std::unique_ptr<ESS_SIGNING_CERT_V2, Deleter<ESS_SIGNING_CERT_V2_free>>;

// Drains the whole OpenSSL error queue into one space-separated string, so the queue is left empty
// afterwards.
QString OpenSslErrors()
{
    QString text;
    while (const unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += QString::fromLatin1(buffer) + QLatin1Char(' ');
    }
    return text;
}

// Writes the length in short form below 128, otherwise as 0x80 plus the count of big-endian length
// bytes. For example, 200 content bytes give 0x81 0xC8, and 300 give 0x82 0x01 0x2C.
QByteArray Tlv(std::uint8_t tag, const QByteArray& content)
{
    QByteArray out(1, static_cast<char>(tag));
    const auto size = static_cast<std::uint64_t>(content.size());
    if (size < 0x80) {
        out += static_cast<char>(size);
    } else {
        QByteArray length;
        for (std::uint64_t n = size; n > 0; n >>= 8)
            length.prepend(static_cast<char>(n & 0xFF));
        out += static_cast<char>(0x80 | length.size());
        out += length;
    }
    return out + content;
}

// The DER of an OpenSSL object through its i2d function.
template <class Encode, class T> QByteArray Der(Encode i2d, T* object)
{
    // The first call with a null buffer only measures the size. The second call advances its
    // pointer, which is why a copy of the data pointer is passed rather than out itself.
    const int size = i2d(object, nullptr);
    if (size <= 0)
        return {};
    QByteArray out(size, '\0');
    auto* p = reinterpret_cast<unsigned char*>(out.data());
    i2d(object, &p);
    return out;
}

X509Ptr ReadCertificate(const QString& path)
{
    BioPtr bio(BIO_new_file(QFile::encodeName(path).constData(), "r"));
    return X509Ptr(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

KeyPtr ReadKey(const QString& path)
{
    BioPtr bio(BIO_new_file(QFile::encodeName(path).constData(), "r"));
    return KeyPtr(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// An attribute whose one value is `value` (taken over).
QByteArray Attribute(int nid, int type, void* value)
{
    // If creation fails the value is not released here, and an empty result is returned.
    // MakeSignerInfo reports that empty result as an attribute error.
    AttributePtr attribute(X509_ATTRIBUTE_create(nid, type, value));
    return attribute ? Der(i2d_X509_ATTRIBUTE, attribute.get()) : QByteArray();
}

QByteArray SequenceAttribute(int nid, const QByteArray& der)
{
    // Wraps already-encoded DER bytes as a SEQUENCE-typed value, so structures built elsewhere,
    // such as signing-certificate-v2 or a nested SignerInfo, can become attribute values.
    ASN1_STRING* value = ASN1_STRING_type_new(V_ASN1_SEQUENCE);
    ASN1_STRING_set(value, der.constData(), static_cast<int>(der.size()));
    return Attribute(nid, V_ASN1_SEQUENCE, value);
}

// The countersignature SignerInfo of `levels[index]` over `signedValue`, with the deeper levels as
// its own countersignature. Certificates used are collected in `certificates`.
QString MakeSignerInfo(const std::vector<CountersignatureLevel>& levels, std::size_t index,
                       const QByteArray& signedValue, QByteArray& out, std::vector<X509Ptr>& certificates)
{
    // A replacement value is used verbatim. Nothing is signed, no certificate is collected, and
    // the deeper levels are never built.
    const CountersignatureLevel& level = levels[index];
    if (!level.replacementValue.isEmpty()) {
        out = level.replacementValue;
        return {};
    }
    X509Ptr certificate = ReadCertificate(level.certificate);
    KeyPtr key = ReadKey(level.key);
    if (!certificate || !key)
        return "cannot read " + level.certificate + " or " + level.key + ": " + OpenSslErrors();
    // The signing-certificate-v2 reference names this certificate when it is given, and otherwise
    // the signing certificate, so a level can point at a certificate other than the one that
    // signed.
    X509Ptr named = level.namedCertificate.isEmpty() ? nullptr : ReadCertificate(level.namedCertificate);
    if (!level.namedCertificate.isEmpty() && !named)
        return "cannot read " + level.namedCertificate;

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    // messageDigest is the SHA-256 of signedValue, which is the signature bytes of the SignerInfo
    // one level up.
    if (EVP_Digest(signedValue.constData(), static_cast<std::size_t>(signedValue.size()), digest, &digestSize,
                   EVP_sha256(), nullptr) != 1)
        return "digest: " + OpenSslErrors();
    ASN1_OCTET_STRING* messageDigest = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(messageDigest, digest, static_cast<int>(digestSize));
    EssPtr reference(
        OSSL_ESS_signing_cert_v2_new_init(EVP_sha256(), named ? named.get() : certificate.get(), nullptr, 1));
    if (!reference)
        return "signing-certificate-v2: " + OpenSslErrors();

    std::vector<QByteArray> attributes{
        Attribute(NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, messageDigest),
        Attribute(NID_pkcs9_signingTime, V_ASN1_UTCTIME, ASN1_TIME_set(nullptr, time(nullptr))),
        SequenceAttribute(NID_id_smime_aa_signingCertificateV2, Der(i2d_ESS_SIGNING_CERT_V2, reference.get())),
    };
    if (level.withContentType)
        attributes.push_back(Attribute(NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data)));
    // DER orders a SET OF by the encodings of its members.
    std::sort(attributes.begin(), attributes.end());
    QByteArray signedAttributes;
    for (const QByteArray& attribute : attributes) {
        if (attribute.isEmpty())
            return "attribute: " + OpenSslErrors();
        signedAttributes += attribute;
    }

    MdCtxPtr context(EVP_MD_CTX_new());
    // The signature covers the attributes under an explicit SET tag, while the SignerInfo stores
    // them under the [0] tag. This matches how CMS verifiers recompute the signed-attribute
    // digest.
    const QByteArray toSign = Tlv(0x31, signedAttributes);
    std::size_t signatureSize = 0;
    // The first EVP_DigestSign call only reports the maximum size. The buffer is shrunk afterwards
    // because an ECDSA signature can come out shorter than that maximum.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &signatureSize,
                       reinterpret_cast<const unsigned char*>(toSign.constData()),
                       static_cast<std::size_t>(toSign.size())) != 1)
        return "sign: " + OpenSslErrors();
    QByteArray signature(static_cast<qsizetype>(signatureSize), '\0');
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &signatureSize,
                       reinterpret_cast<const unsigned char*>(toSign.constData()),
                       static_cast<std::size_t>(toSign.size())) != 1)
        return "sign: " + OpenSslErrors();
    signature.resize(static_cast<qsizetype>(signatureSize));

    QByteArray unsignedAttributes;
    // The next level signs this level's signature. Its SignerInfo is wrapped in a countersignature
    // attribute under the [1] unsigned-attributes tag.
    if (index + 1 < levels.size()) {
        QByteArray inner;
        if (QString failed = MakeSignerInfo(levels, index + 1, signature, inner, certificates); !failed.isEmpty())
            return failed;
        unsignedAttributes = Tlv(0xA1, SequenceAttribute(NID_pkcs9_countersignature, inner));
    }

    AlgorPtr digestAlgorithm(X509_ALGOR_new());
    X509_ALGOR_set_md(digestAlgorithm.get(), EVP_sha256());
    AlgorPtr signatureAlgorithm(X509_ALGOR_new());
    // RSA keys get rsaEncryption with NULL parameters; any other key is labelled ecdsa-with-SHA256
    // without parameters.
    if (EVP_PKEY_get_base_id(key.get()) == EVP_PKEY_RSA)
        X509_ALGOR_set0(signatureAlgorithm.get(), OBJ_nid2obj(NID_rsaEncryption), V_ASN1_NULL, nullptr);
    else
        X509_ALGOR_set0(signatureAlgorithm.get(), OBJ_nid2obj(NID_ecdsa_with_SHA256), V_ASN1_UNDEF, nullptr);
    // The signer is identified by the issuer name and serial number of the signing certificate,
    // even when a different certificate is named.
    const QByteArray sid = Tlv(0x30, Der(i2d_X509_NAME, X509_get_issuer_name(certificate.get())) +
                                         Der(i2d_ASN1_INTEGER, X509_get_serialNumber(certificate.get())));
    const QByteArray signatureAlgorithmDer =
        level.signatureAlgorithm.isEmpty() ? Der(i2d_X509_ALGOR, signatureAlgorithm.get()) : level.signatureAlgorithm;
    // Fields follow the SignerInfo order: version, sid, digest algorithm, signed attributes,
    // signature algorithm, the signature as an OCTET STRING, and then any unsigned attributes.
    out =
        Tlv(0x30, QByteArray::fromHex("020101") + sid + Der(i2d_X509_ALGOR, digestAlgorithm.get()) +
                      Tlv(0xA0, signedAttributes) + signatureAlgorithmDer + Tlv(0x04, signature) + unsignedAttributes);
    // The certificate is collected after the recursion, so deeper levels' certificates appear
    // earlier in the list.
    certificates.push_back(std::move(certificate));
    return {};
}

} // namespace

QString AddCountersignatures(const QByteArray& input, QByteArray& output,
                             const std::vector<CountersignatureLevel>& levels)
{
    const auto* p = reinterpret_cast<const unsigned char*>(input.constData());
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(input.size())));
    // An empty levels list is also reported with this message.
    if (!cms || levels.empty())
        return "not a CMS signature: " + OpenSslErrors();
    // Only the first SignerInfo is countersigned, and the others are left unchanged.
    CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0);
    if (signer == nullptr)
        return "no signer info";
    const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(signer);
    const QByteArray signedValue(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                                 ASN1_STRING_length(value));
    QByteArray countersignature;
    std::vector<X509Ptr> certificates;
    if (QString failed = MakeSignerInfo(levels, 0, signedValue, countersignature, certificates); !failed.isEmpty())
        return failed;
    for (const X509Ptr& certificate : certificates)
        CMS_add1_cert(cms.get(), certificate.get()); // fails harmlessly when it is there already
    // Clears any errors left by adding certificates, so that a failure message below only shows
    // errors from adding the attribute.
    ERR_clear_error();
    // The prepared SignerInfo DER becomes the attribute value as a SEQUENCE. The CMS is then
    // re-encoded in full.
    if (CMS_unsigned_add1_attr_by_NID(signer, NID_pkcs9_countersignature, V_ASN1_SEQUENCE, countersignature.constData(),
                                      static_cast<int>(countersignature.size())) != 1)
        return "add the attribute: " + OpenSslErrors();
    output = Der(i2d_CMS_ContentInfo, cms.get());
    return output.isEmpty() ? "encode: " + OpenSslErrors() : QString();
}

QString AddCountersignatures(const QString& input, const QString& output,
                             const std::vector<CountersignatureLevel>& levels)
{
    // The whole input file is read into memory. The output file is truncated and is written only
    // after the countersignatures were built.
    QFile in(input);
    if (!in.open(QIODevice::ReadOnly))
        return "cannot read " + input;
    QByteArray written;
    if (QString failed = AddCountersignatures(in.readAll(), written, levels); !failed.isEmpty())
        return failed;
    QFile out(output);
    // A short write is reported as a write failure.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(written) != written.size())
        return "cannot write " + output;
    return {};
}

} // namespace telvar::test
