#include "signing/engine/verify/CmsSignerCheck.h"

#include "signing/engine/crypto/X509Certificate.h"

#include <openssl/err.h>
#include <openssl/ess.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>

namespace telvar::engine::verify {

namespace {

// A signature names a handful of digest algorithms at most; more is not a real signature.
constexpr std::size_t MaxDigestAlgorithms = 8;

using EssSigningCertPtr = std::unique_ptr<ESS_SIGNING_CERT, OpenSslDeleter<ESS_SIGNING_CERT_free>>;
using EssSigningCertV2Ptr = std::unique_ptr<ESS_SIGNING_CERT_V2, OpenSslDeleter<ESS_SIGNING_CERT_V2_free>>;

std::string SubjectText(X509_NAME* name, int nid)
{
    const int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index < 0)
        return {};
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    unsigned char* utf8 = nullptr;
    const int n = ASN1_STRING_to_UTF8(&utf8, value);
    if (n < 0)
        return {};
    std::string text(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(n));
    OPENSSL_free(utf8);
    return text;
}

std::string FiscalCode(std::string serialNumber)
{
    for (const char* prefix : {"TINIT-", "IT:"})
        if (serialNumber.rfind(prefix, 0) == 0)
            return serialNumber.substr(std::strlen(prefix));
    return serialNumber;
}

std::string SignatureAlgorithmName(EVP_PKEY* key, const X509_ALGOR* signatureAlgorithm)
{
    if (signatureAlgorithm) {
        const ASN1_OBJECT* object = nullptr;
        X509_ALGOR_get0(&object, nullptr, nullptr, signatureAlgorithm);
        if (OBJ_obj2nid(object) == NID_rsassaPss)
            return "RSA-PSS";
    }
    switch (key ? EVP_PKEY_get_base_id(key) : NID_undef) {
    case EVP_PKEY_RSA:
        return "RSA";
    case EVP_PKEY_RSA_PSS:
        return "RSA-PSS";
    case EVP_PKEY_EC:
        return "ECDSA";
    case EVP_PKEY_ED25519:
        return "Ed25519";
    case EVP_PKEY_ED448:
        return "Ed448";
    default:
        return key ? OBJ_nid2sn(EVP_PKEY_get_base_id(key)) : std::string();
    }
}

bool WeakDigest(int nid)
{
    return nid == NID_sha1 || nid == NID_md5 || nid == NID_md4 || nid == NID_md2;
}

// How many signed attributes of this type the signer info carries.
int AttributeCount(CMS_SignerInfo* signer, int nid)
{
    int count = 0;
    for (int at = CMS_signed_get_attr_by_NID(signer, nid, -1); at >= 0;
         at = CMS_signed_get_attr_by_NID(signer, nid, at))
        ++count;
    return count;
}

struct Outcome {
    Verdict verdict = Verdict::Valid;
    Reason reason = Reason::None;
    std::string detail;
};

Outcome Invalid(Reason reason, std::string detail)
{
    return {Verdict::Invalid, reason, std::move(detail)};
}

// The structure and integrity checks, in the order that decides which fault is reported first.
Outcome CheckIntegrity(CMS_ContentInfo* cms, CMS_SignerInfo* signer, X509* certificate, STACK_OF(X509) * certificates,
                       const ContentDigests& digests, int digestNid, bool requireSigningCertificate)
{
    if (CMS_signed_get_attr_count(signer) <= 0)
        return Invalid(Reason::SignedAttributeMissing, "signed attributes");
    if (AttributeCount(signer, NID_pkcs9_messageDigest) != 1 || AttributeCount(signer, NID_pkcs9_contentType) > 1)
        return Invalid(Reason::Malformed, "the message-digest or content-type attribute is missing or repeated");
    const auto* messageDigest = static_cast<ASN1_OCTET_STRING*>(
        CMS_signed_get0_data_by_OBJ(signer, OBJ_nid2obj(NID_pkcs9_messageDigest), -3, V_ASN1_OCTET_STRING));
    if (messageDigest == nullptr)
        return Invalid(Reason::Malformed, "message-digest is not an octet string");
    const Bytes* computed = digests.Find(digestNid);
    if (computed == nullptr)
        return Invalid(Reason::Malformed, "the content was not hashed with the signer's digest algorithm");
    if (static_cast<std::size_t>(ASN1_STRING_length(messageDigest)) != computed->size() ||
        std::memcmp(ASN1_STRING_get0_data(messageDigest), computed->data(), computed->size()) != 0)
        return Invalid(Reason::ContentDigestMismatch, {});

    CMS_SignerInfo_set1_signer_cert(signer, certificate);
    if (CMS_SignerInfo_verify(signer) != 1)
        return Invalid(Reason::SignatureValueMismatch, TakeOpenSslErrors());

    if (AttributeCount(signer, NID_pkcs9_contentType) != 1)
        return Invalid(Reason::SignedAttributeMissing, "content-type");
    const auto* contentType = static_cast<ASN1_OBJECT*>(
        CMS_signed_get0_data_by_OBJ(signer, OBJ_nid2obj(NID_pkcs9_contentType), -3, V_ASN1_OBJECT));
    if (contentType == nullptr || OBJ_cmp(contentType, CMS_get0_eContentType(cms)) != 0)
        return Invalid(Reason::Malformed, "the content-type attribute differs from the signed content's type");

    const int v1Count = AttributeCount(signer, NID_id_smime_aa_signingCertificate);
    const int v2Count = AttributeCount(signer, NID_id_smime_aa_signingCertificateV2);
    if (v1Count == 0 && v2Count == 0) {
        if (!requireSigningCertificate)
            return {};
        return Invalid(Reason::SignedAttributeMissing, "signing-certificate-v2");
    }
    if (v1Count > 1 || v2Count > 1)
        return Invalid(Reason::Malformed, "the signing-certificate attribute is repeated");
    EssSigningCertPtr v1;
    EssSigningCertV2Ptr v2;
    if (v1Count == 1) {
        const auto* value = static_cast<ASN1_STRING*>(
            CMS_signed_get0_data_by_OBJ(signer, OBJ_nid2obj(NID_id_smime_aa_signingCertificate), -3, V_ASN1_SEQUENCE));
        const unsigned char* p = value ? ASN1_STRING_get0_data(value) : nullptr;
        if (p)
            v1.reset(d2i_ESS_SIGNING_CERT(nullptr, &p, ASN1_STRING_length(value)));
        if (!v1)
            return Invalid(Reason::Malformed, "signing-certificate: " + TakeOpenSslErrors());
    }
    if (v2Count == 1) {
        const auto* value = static_cast<ASN1_STRING*>(CMS_signed_get0_data_by_OBJ(
            signer, OBJ_nid2obj(NID_id_smime_aa_signingCertificateV2), -3, V_ASN1_SEQUENCE));
        const unsigned char* p = value ? ASN1_STRING_get0_data(value) : nullptr;
        if (p)
            v2.reset(d2i_ESS_SIGNING_CERT_V2(nullptr, &p, ASN1_STRING_length(value)));
        if (!v2)
            return Invalid(Reason::Malformed, "signing-certificate-v2: " + TakeOpenSslErrors());
    }
    // The first reference must name the signer; any further ones certificates the signature carries.
    X509StackPtr chain(sk_X509_new_null());
    auto append = [&chain](X509* member) {
        if (X509_up_ref(member) != 1)
            return false;
        if (sk_X509_push(chain.get(), member) > 0)
            return true;
        X509_free(member);
        return false;
    };
    if (!chain || !append(certificate))
        return Invalid(Reason::Malformed, OpenSslError("certificate list").message);
    for (int i = 0; i < sk_X509_num(certificates); ++i) {
        X509* other = sk_X509_value(certificates, i);
        if (X509_cmp(other, certificate) != 0 && !append(other))
            return Invalid(Reason::Malformed, OpenSslError("certificate list").message);
    }
    if (OSSL_ESS_check_signing_certs(v1.get(), v2.get(), chain.get(), 1) != 1)
        return Invalid(Reason::SignerCertificateMismatch, TakeOpenSslErrors());
    return {};
}

SignatureReport CheckSignerInfo(CMS_ContentInfo* cms, CMS_SignerInfo* signer, STACK_OF(X509) * certificates,
                                const ContentDigests& digests, const TrustAnchors& anchors,
                                const SignerCheckContext& context)
{
    SignatureReport report;
    report.format = context.format;
    report.location = context.location;

    X509_ALGOR* digestAlgorithm = nullptr;
    X509_ALGOR* signatureAlgorithm = nullptr;
    CMS_SignerInfo_get0_algs(signer, nullptr, nullptr, &digestAlgorithm, &signatureAlgorithm);
    const ASN1_OBJECT* digestObject = nullptr;
    if (digestAlgorithm)
        X509_ALGOR_get0(&digestObject, nullptr, nullptr, digestAlgorithm);
    const int digestNid = OBJ_obj2nid(digestObject);
    report.digestAlgorithm = DigestName(digestNid);

    X509* certificate = nullptr;
    for (int i = 0; i < sk_X509_num(certificates) && !certificate; ++i)
        if (CMS_SignerInfo_cert_cmp(signer, sk_X509_value(certificates, i)) == 0)
            certificate = sk_X509_value(certificates, i);
    if (certificate == nullptr) {
        report.verdict = Verdict::Invalid;
        report.reason = Reason::Malformed;
        report.detail = "the signer's certificate is not in the signature";
        return report;
    }
    DescribeSigner(report, certificate);
    report.signatureAlgorithm = SignatureAlgorithmName(X509_get0_pubkey(certificate), signatureAlgorithm);

    std::optional<std::time_t> claimed;
    if (const int at = CMS_signed_get_attr_by_NID(signer, NID_pkcs9_signingTime, -1); at >= 0) {
        const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(CMS_signed_get_attr(signer, at), 0);
        if (value && (value->type == V_ASN1_UTCTIME || value->type == V_ASN1_GENERALIZEDTIME)) {
            claimed = ToTimeT(value->value.asn1_string);
            report.claimedSigningTime = FormatUtcTime(value->value.asn1_string);
        }
    }
    if (!claimed && context.fallbackTime) {
        claimed = context.fallbackTime;
        Asn1TimePtr time(ASN1_TIME_set(nullptr, *claimed));
        report.claimedSigningTime = FormatUtcTime(time.get());
    }

    if (!EVP_get_digestbyobj(digestObject)) {
        report.verdict = Verdict::Indeterminate;
        report.reason = Reason::UnsupportedAlgorithm;
        report.detail = report.digestAlgorithm;
        return report;
    }
    const Outcome integrity =
        CheckIntegrity(cms, signer, certificate, certificates, digests, digestNid, context.requireSigningCertificate);
    ERR_clear_error();
    if (integrity.verdict != Verdict::Valid) {
        report.verdict = integrity.verdict;
        report.reason = integrity.reason;
        report.detail = integrity.detail;
        return report;
    }

    const TrustAnchors::ChainCheck chain =
        anchors.Check(certificate, certificates, claimed.value_or(std::time(nullptr)));
    report.chain = chain.chain;
    report.verdict = chain.verdict;
    report.reason = chain.reason;
    report.detail = chain.detail;
    // A digest that no longer resists collisions proves nothing about the content, whatever the chain.
    if (WeakDigest(digestNid)) {
        report.verdict = Verdict::Indeterminate;
        report.reason = Reason::UnsupportedAlgorithm;
        report.detail = report.digestAlgorithm;
    }
    return report;
}

} // namespace

void ContentDigests::Add(int digestNid)
{
    if (m_entries.size() >= MaxDigestAlgorithms)
        return;
    for (const Entry& entry : m_entries)
        if (entry.nid == digestNid)
            return;
    const EVP_MD* md = EVP_get_digestbynid(digestNid);
    if (md == nullptr)
        return;
    EvpMdCtxPtr context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), md, nullptr) != 1) {
        ERR_clear_error();
        return;
    }
    m_entries.push_back({digestNid, std::move(context), {}});
}

void ContentDigests::AddSignerAlgorithms(CMS_ContentInfo* cms)
{
    STACK_OF(CMS_SignerInfo)* signers = cms ? CMS_get0_SignerInfos(cms) : nullptr;
    for (int i = 0; i < sk_CMS_SignerInfo_num(signers); ++i) {
        X509_ALGOR* digest = nullptr;
        CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(signers, i), nullptr, nullptr, &digest, nullptr);
        const ASN1_OBJECT* object = nullptr;
        if (digest)
            X509_ALGOR_get0(&object, nullptr, nullptr, digest);
        Add(OBJ_obj2nid(object));
    }
}

Status ContentDigests::Update(std::span<const std::uint8_t> data)
{
    for (Entry& entry : m_entries)
        if (EVP_DigestUpdate(entry.context.get(), data.data(), data.size()) != 1)
            return OpenSslError("content digest");
    return Ok{};
}

Status ContentDigests::Finish()
{
    for (Entry& entry : m_entries) {
        entry.value.resize(EVP_MAX_MD_SIZE);
        unsigned int size = 0;
        if (EVP_DigestFinal_ex(entry.context.get(), entry.value.data(), &size) != 1)
            return OpenSslError("content digest");
        entry.value.resize(size);
    }
    return Ok{};
}

const Bytes* ContentDigests::Find(int digestNid) const
{
    for (const Entry& entry : m_entries)
        if (entry.nid == digestNid && !entry.value.empty())
            return &entry.value;
    return nullptr;
}

CmsPtr ParseCms(std::span<const std::uint8_t> der, std::string& error)
{
    const unsigned char* p = der.data();
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
    if (!cms) {
        error = "not a CMS structure: " + TakeOpenSslErrors();
        return nullptr;
    }
    if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) {
        error = "the CMS structure is not signed data";
        return nullptr;
    }
    if (p != der.data() + der.size()) {
        error = "data after the end of the signature";
        return nullptr;
    }
    return cms;
}

std::vector<SignatureReport> CheckSignerInfos(CMS_ContentInfo* cms, const ContentDigests& digests,
                                              const TrustAnchors& anchors, const SignerCheckContext& context)
{
    std::vector<SignatureReport> reports;
    X509StackPtr certificates(CMS_get1_certs(cms));
    if (!certificates)
        certificates.reset(sk_X509_new_null());
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
    for (int i = 0; i < sk_CMS_SignerInfo_num(signers); ++i) {
        reports.push_back(
            CheckSignerInfo(cms, sk_CMS_SignerInfo_value(signers, i), certificates.get(), digests, anchors, context));
        reports.back().number = context.firstNumber + i;
    }
    ERR_clear_error();
    return reports;
}

void DescribeSigner(SignatureReport& report, X509* certificate)
{
    if (auto der = CertificateDer(certificate))
        if (auto facts = DescribeCertificate(der.value()))
            report.signer = std::move(facts.value());
    X509_NAME* subject = X509_get_subject_name(certificate);
    report.signerName = SubjectText(subject, NID_commonName);
    if (report.signerName.empty()) {
        const std::string given = SubjectText(subject, NID_givenName);
        const std::string surname = SubjectText(subject, NID_surname);
        report.signerName = given.empty() || surname.empty() ? given + surname : given + " " + surname;
    }
    report.fiscalCode = FiscalCode(SubjectText(subject, NID_serialNumber));
    report.organisation = SubjectText(subject, NID_organizationName);
}

std::string DigestName(int nid)
{
    switch (nid) {
    case NID_sha1:
        return "SHA-1";
    case NID_sha224:
        return "SHA-224";
    case NID_sha256:
        return "SHA-256";
    case NID_sha384:
        return "SHA-384";
    case NID_sha512:
        return "SHA-512";
    case NID_sha3_256:
        return "SHA3-256";
    case NID_sha3_384:
        return "SHA3-384";
    case NID_sha3_512:
        return "SHA3-512";
    case NID_md5:
        return "MD5";
    case NID_undef:
        return "unknown";
    default:
        return OBJ_nid2sn(nid);
    }
}

std::optional<std::time_t> ToTimeT(const ASN1_TIME* time)
{
    struct tm tm {};
    if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1)
        return std::nullopt;
    return timegm(&tm);
}

} // namespace telvar::engine::verify
