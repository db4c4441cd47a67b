/*
 * Checks each signer of a CMS SignedData, and recursively its countersignatures, producing one
 * SignatureReport per SignerInfo. ParseCms reads the DER. ContentDigests then hashes the signed
 * content with every digest the signers name. It must be filled with Add or AddSignerAlgorithms,
 * fed with Update and closed with Finish before CheckSignerInfos reads it. CheckSignerInfos wraps
 * each CMS_SignerInfo in a SignerInfoView, and CheckSigner and Examine find the signer's
 * certificate, run CheckIntegrity and then the trust anchors' chain check. Countersignatures are
 * decoded by a local ASN.1 template and hashed over the parent's signature value, within depth and
 * count limits kept in a shared SignerCheckRun.
 */
#include "signing/engine/verify/CmsSignerCheck.h"

#include "signing/engine/crypto/X509Certificate.h"

#include <openssl/err.h>
#include <openssl/ess.h>
#include <openssl/x509v3.h>

#include <openssl/asn1t.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace telvar::engine::verify {

namespace {

// A signature names a handful of digest algorithms at most; more is not a real signature.
constexpr std::size_t MaxDigestAlgorithms = 8;

using EssSigningCertPtr = std::unique_ptr<ESS_SIGNING_CERT, OpenSslDeleter<ESS_SIGNING_CERT_free>>;
using EssSigningCertV2Ptr = std::unique_ptr<ESS_SIGNING_CERT_V2, OpenSslDeleter<ESS_SIGNING_CERT_V2_free>>;

// Only the first entry of this type is read; later ones are ignored, and a name without it gives
// an empty string.
std::string SubjectText(X509_NAME* name, int nid)
{
    const int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index < 0)
        return {};
    return Asn1StringUtf8(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
}

// A prefix counts only at position 0 and at most one is removed, tried in order. For example
// "TINIT-ABC" and "IT:ABC" both give "ABC", while "XIT:ABC" comes back unchanged.
std::string FiscalCode(std::string serialNumber)
{
    for (const char* prefix : {"TINIT-", "IT:"})
        if (serialNumber.rfind(prefix, 0) == 0)
            return serialNumber.substr(std::strlen(prefix));
    return serialNumber;
}

std::string SignatureAlgorithmName(EVP_PKEY* key, const X509_ALGOR* signatureAlgorithm)
{
    // An RSA-PSS identifier is reported as such even when the certificate holds a plain RSA key,
    // because the key type alone cannot tell PKCS#1 v1.5 from PSS.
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

// Examine uses this to turn any verdict into Indeterminate, so these digests never yield Valid.
bool WeakDigest(int nid)
{
    return nid == NID_sha1 || nid == NID_md5 || nid == NID_md4 || nid == NID_md2;
}

// Countersignatures of countersignatures: real files stop at one or two levels.
constexpr int MaxCountersignatureDepth = 4;
// Countersignatures of one signer info, and of all the signer infos of one SignedData together.
constexpr int MaxCountersignaturesPerSigner = 16;
// Starting budget of SignerCheckRun::countersignaturesLeft, spent across every signer of one
// SignedData.
constexpr int MaxCountersignatures = 64;

// A countersignature is a SignerInfo (RFC 5652 §5.3, §11.4) held as an attribute value, which
// OpenSSL's CMS code does not read: its ASN.1, for OpenSSL's decoder.
struct IssuerAndSerialNumber {
    X509_NAME* issuer;
    ASN1_INTEGER* serialNumber;
};
// `type` is the CHOICE selector OpenSSL fills on decode: 0 for the issuer-and-serial form and 1
// for the [0] implicit key identifier, which is how Identifies reads it.
struct SignerIdentifier {
    int type;
    union {
        IssuerAndSerialNumber* issuerAndSerialNumber;
        ASN1_OCTET_STRING* subjectKeyIdentifier;
    } d;
};
// Member order and types must match the CountersignerInfo template below field for field. The two
// attribute sets are optional, so either may stay null after decoding.
struct CountersignerInfo {
    ASN1_INTEGER* version;
    SignerIdentifier* sid;
    X509_ALGOR* digestAlgorithm;
    STACK_OF(X509_ATTRIBUTE) * signedAttrs;
    X509_ALGOR* signatureAlgorithm;
    ASN1_OCTET_STRING* signature;
    STACK_OF(X509_ATTRIBUTE) * unsignedAttrs;
};

// clang-format off
ASN1_SEQUENCE(IssuerAndSerialNumber) = {
    ASN1_SIMPLE(IssuerAndSerialNumber, issuer, X509_NAME),
    ASN1_SIMPLE(IssuerAndSerialNumber, serialNumber, ASN1_INTEGER)
} ASN1_SEQUENCE_END(IssuerAndSerialNumber)

ASN1_CHOICE(SignerIdentifier) = {
    ASN1_SIMPLE(SignerIdentifier, d.issuerAndSerialNumber, IssuerAndSerialNumber),
    ASN1_IMP(SignerIdentifier, d.subjectKeyIdentifier, ASN1_OCTET_STRING, 0)
} ASN1_CHOICE_END(SignerIdentifier)

ASN1_SEQUENCE(CountersignerInfo) = {
    ASN1_SIMPLE(CountersignerInfo, version, ASN1_INTEGER),
    ASN1_SIMPLE(CountersignerInfo, sid, SignerIdentifier),
    ASN1_SIMPLE(CountersignerInfo, digestAlgorithm, X509_ALGOR),
    ASN1_IMP_SET_OF_OPT(CountersignerInfo, signedAttrs, X509_ATTRIBUTE, 0),
    ASN1_SIMPLE(CountersignerInfo, signatureAlgorithm, X509_ALGOR),
    ASN1_SIMPLE(CountersignerInfo, signature, ASN1_OCTET_STRING),
    ASN1_IMP_SET_OF_OPT(CountersignerInfo, unsignedAttrs, X509_ATTRIBUTE, 1)
} ASN1_SEQUENCE_END(CountersignerInfo)

// The signed attributes as the signature covers them: a DER SET OF (sorted), as RFC 5652 §5.4 says.
ASN1_ITEM_TEMPLATE(SignedAttributesToVerify) =
    ASN1_EX_TEMPLATE_TYPE(ASN1_TFLG_SET_ORDER, 0, SignedAttributes, X509_ATTRIBUTE)
ASN1_ITEM_TEMPLATE_END(SignedAttributesToVerify)

void FreeCountersignerInfo(CountersignerInfo* info)
{
    // Frees the whole decoded tree, including the SignerIdentifier and both attribute sets that
    // SignerInfoView points into.
    ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(info), ASN1_ITEM_rptr(CountersignerInfo));
}
// clang-format on
using CountersignerInfoPtr = std::unique_ptr<CountersignerInfo, OpenSslDeleter<FreeCountersignerInfo>>;

// A list of attributes that borrows them from a CMS_SignerInfo.
void FreeBorrowedAttributes(STACK_OF(X509_ATTRIBUTE) * attributes)
{
    // Only the stack is released; the attributes stay owned by the CMS_SignerInfo they were taken
    // from.
    sk_X509_ATTRIBUTE_free(attributes);
}
using BorrowedAttributesPtr = std::unique_ptr<STACK_OF(X509_ATTRIBUTE), OpenSslDeleter<FreeBorrowedAttributes>>;
using X509AlgorPtr = std::unique_ptr<X509_ALGOR, OpenSslDeleter<X509_ALGOR_free>>;
using Asn1BitStringPtr = std::unique_ptr<ASN1_BIT_STRING, OpenSslDeleter<ASN1_BIT_STRING_free>>;

// One SignerInfo as the checks see it, whether OpenSSL's CMS code read it (a signer of the
// SignedData) or this file's decoder did (a countersignature).
struct SignerInfoView {
    // Every pointer here is borrowed from the CMS structure or a decoded CountersignerInfo, and is
    // valid only while that owner lives.
    const X509_ALGOR* digestAlgorithm = nullptr;
    const X509_ALGOR* signatureAlgorithm = nullptr;
    const STACK_OF(X509_ATTRIBUTE) * signedAttributes = nullptr;
    const STACK_OF(X509_ATTRIBUTE) * unsignedAttributes = nullptr;
    const ASN1_OCTET_STRING* signature = nullptr;
    std::function<bool(X509*)> identifies; // the SignerIdentifier names this certificate
};

// How many attributes of this type the list carries.
int AttributeCount(const STACK_OF(X509_ATTRIBUTE) * attributes, int nid)
{
    // Each search resumes after the last index found. With matches at 2 and 5 the loop finds 2,
    // then 5, then -1, and returns 2.
    int count = 0;
    for (int at = X509at_get_attr_by_NID(attributes, nid, -1); at >= 0;
         at = X509at_get_attr_by_NID(attributes, nid, at))
        ++count;
    return count;
}

// The one value of the one attribute of this type, of this ASN.1 type; nullptr otherwise.
void* SingleValue(const STACK_OF(X509_ATTRIBUTE) * attributes, int nid, int type)
{
    // The -3 position makes OpenSSL return nullptr unless exactly one attribute of the type exists
    // and it holds exactly one value of the requested type.
    return X509at_get0_data_by_OBJ(attributes, OBJ_nid2obj(nid), -3, type);
}

bool Identifies(const SignerIdentifier* sid, X509* certificate)
{
    if (sid == nullptr)
        return false;
    // Type 0 needs both the issuer name and the serial to match. Any other type compares the
    // subject key identifier, so a certificate without that extension never matches.
    if (sid->type == 0) {
        const IssuerAndSerialNumber* named = sid->d.issuerAndSerialNumber;
        return named && X509_NAME_cmp(named->issuer, X509_get_issuer_name(certificate)) == 0 &&
               ASN1_INTEGER_cmp(named->serialNumber, X509_get0_serialNumber(certificate)) == 0;
    }
    const ASN1_OCTET_STRING* keyId = X509_get0_subject_key_id(certificate);
    return keyId && ASN1_OCTET_STRING_cmp(keyId, sid->d.subjectKeyIdentifier) == 0;
}

// Gives printable text for error messages even when OpenSSL knows no short name.
std::string ShortName(int nid)
{
    const char* name = OBJ_nid2sn(nid);
    return name ? name : "unknown";
}

// The signature value over the DER of the signed attributes (RFC 5652 §5.4), with the digest the
// signer info names. ASN1_item_verify takes the algorithm as certificates name it: a plain RSA or
// EC key identifier becomes the signature algorithm of that key with that digest; RSA-PSS and
// EdDSA carry everything in their own identifier.
bool SignatureHolds(const SignerInfoView& signer, EVP_PKEY* key, int digestNid, std::string& error)
{
    const ASN1_OBJECT* object = nullptr;
    X509_ALGOR_get0(&object, nullptr, nullptr, signer.signatureAlgorithm);
    const int given = OBJ_obj2nid(object);
    X509AlgorPtr derived;
    const X509_ALGOR* algorithm = signer.signatureAlgorithm;
    // PSS and EdDSA identifiers already fix everything needed, so they pass to ASN1_item_verify
    // unchanged.
    if (given != NID_rsassaPss && given != NID_ED25519 && given != NID_ED448) {
        // The key's identifier, or a signature identifier naming it ("sha256WithRSAEncryption"):
        // either must name the kind of key the certificate holds.
        int keyNid = given;
        // keyNid starts as `given`, so a bare key identifier is compared as it stands. A combined
        // one such as sha256WithRSAEncryption is reduced to rsaEncryption first.
        OBJ_find_sigid_algs(given, nullptr, &keyNid);
        if (keyNid != EVP_PKEY_get_base_id(key)) {
            error = "the signature algorithm " + ShortName(given) + " does not suit the signer's key";
            return false;
        }
        int signatureNid = NID_undef;
        // The digest comes from the signer info, not from the given identifier. For example,
        // ecdsa-with-SHA384 with a SHA-256 digest algorithm is verified as ecdsa-with-SHA256, with
        // absent parameters.
        derived.reset(X509_ALGOR_new());
        if (!derived || !OBJ_find_sigid_by_algs(&signatureNid, digestNid, EVP_PKEY_get_base_id(key)) ||
            X509_ALGOR_set0(derived.get(), OBJ_nid2obj(signatureNid), V_ASN1_UNDEF, nullptr) != 1) {
            error =
                "no signature algorithm for " + ShortName(EVP_PKEY_get_base_id(key)) + " with " + DigestName(digestNid);
            return false;
        }
        algorithm = derived.get();
    }
    // ASN1_item_verify wants a BIT STRING, so the OCTET STRING's bytes are copied into a fresh one
    // with no unused bits.
    Asn1BitStringPtr value(ASN1_BIT_STRING_new());
    if (!value || ASN1_BIT_STRING_set(value.get(), const_cast<unsigned char*>(ASN1_STRING_get0_data(signer.signature)),
                                      ASN1_STRING_length(signer.signature)) != 1) {
        error = TakeOpenSslErrors();
        return false;
    }
    // The template re-encodes the attributes as a universal, DER-sorted SET rather than the [0]
    // they carry inside the SignerInfo. Stack order therefore does not change what is verified.
    if (ASN1_item_verify(ASN1_ITEM_rptr(SignedAttributesToVerify), algorithm, value.get(), signer.signedAttributes,
                         key) == 1)
        return true;
    error = TakeOpenSslErrors();
    return false;
}

// The defaults mean a Valid pass, so `return {}` in CheckIntegrity reports success.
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
// `contentType` is the type of the signed content; nullptr for a countersignature, which signs
// another signature's value and must not carry the attribute.
Outcome CheckIntegrity(const SignerInfoView& signer, const ASN1_OBJECT* contentType, X509* certificate,
                       STACK_OF(X509) * certificates, const ContentDigests& digests, int digestNid,
                       bool requireSigningCertificate)
{
    const STACK_OF(X509_ATTRIBUTE)* attributes = signer.signedAttributes;
    // A null list counts as -1 and is caught along with an empty one. Without attributes
    // SignatureHolds would have nothing to verify.
    if (X509at_get_attr_count(attributes) <= 0)
        return Invalid(Reason::SignedAttributeMissing, "signed attributes");
    // Content-type may be absent at this point because countersignatures must lack it; its
    // presence for ordinary signers is enforced later.
    if (AttributeCount(attributes, NID_pkcs9_messageDigest) != 1 ||
        AttributeCount(attributes, NID_pkcs9_contentType) > 1 || AttributeCount(attributes, NID_pkcs9_signingTime) > 1)
        return Invalid(Reason::Malformed,
                       "the message-digest, content-type or signing-time attribute is missing or repeated");
    const auto* messageDigest =
        static_cast<ASN1_OCTET_STRING*>(SingleValue(attributes, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING));
    if (messageDigest == nullptr)
        return Invalid(Reason::Malformed, "message-digest is not an octet string");
    // Find also gives nullptr when the algorithm was dropped by ContentDigests::Add's limits or
    // the digests were never finished.
    const Bytes* computed = digests.Find(digestNid);
    if (computed == nullptr)
        return Invalid(Reason::Malformed, "the content was not hashed with the signer's digest algorithm");
    // Lengths are compared first, so memcmp never reads past the attribute's bytes. The digest is
    // checked before the signature value, so altered content is reported as a mismatch even when
    // other faults exist.
    if (static_cast<std::size_t>(ASN1_STRING_length(messageDigest)) != computed->size() ||
        std::memcmp(ASN1_STRING_get0_data(messageDigest), computed->data(), computed->size()) != 0)
        return Invalid(Reason::ContentDigestMismatch, {});

    // The key is borrowed from the certificate and is not freed here.
    EVP_PKEY* key = X509_get0_pubkey(certificate);
    if (key == nullptr)
        return Invalid(Reason::Malformed, "the signer's certificate holds no usable public key");
    if (std::string error; !SignatureHolds(signer, key, digestNid, error))
        return Invalid(Reason::SignatureValueMismatch, error);

    // A null contentType marks a countersignature, whose signed value is the parent's signature
    // bytes and not typed content.
    if (contentType == nullptr) {
        if (AttributeCount(attributes, NID_pkcs9_contentType) != 0)
            return Invalid(Reason::Malformed, "a countersignature carries a content-type attribute");
    } else {
        if (AttributeCount(attributes, NID_pkcs9_contentType) != 1)
            return Invalid(Reason::SignedAttributeMissing, "content-type");
        const auto* signedType =
            static_cast<ASN1_OBJECT*>(SingleValue(attributes, NID_pkcs9_contentType, V_ASN1_OBJECT));
        if (signedType == nullptr || OBJ_cmp(signedType, contentType) != 0)
            return Invalid(Reason::Malformed, "the content-type attribute differs from the signed content's type");
    }

    const int v1Count = AttributeCount(attributes, NID_id_smime_aa_signingCertificate);
    const int v2Count = AttributeCount(attributes, NID_id_smime_aa_signingCertificateV2);
    // With neither attribute, a pass returns early and skips the ESS comparison entirely.
    if (v1Count == 0 && v2Count == 0) {
        if (!requireSigningCertificate)
            return {};
        return Invalid(Reason::SignedAttributeMissing, "signing-certificate-v2");
    }
    if (v1Count > 1 || v2Count > 1)
        return Invalid(Reason::Malformed, "the signing-certificate attribute is repeated");
    // Each attribute value is a SEQUENCE held as the DER of the whole structure, decoded into the
    // ESS types below.
    EssSigningCertPtr v1;
    EssSigningCertV2Ptr v2;
    if (v1Count == 1) {
        const auto* value =
            static_cast<ASN1_STRING*>(SingleValue(attributes, NID_id_smime_aa_signingCertificate, V_ASN1_SEQUENCE));
        const unsigned char* p = value ? ASN1_STRING_get0_data(value) : nullptr;
        if (p)
            v1.reset(d2i_ESS_SIGNING_CERT(nullptr, &p, ASN1_STRING_length(value)));
        if (!v1)
            return Invalid(Reason::Malformed, "signing-certificate: " + TakeOpenSslErrors());
    }
    if (v2Count == 1) {
        const auto* value =
            static_cast<ASN1_STRING*>(SingleValue(attributes, NID_id_smime_aa_signingCertificateV2, V_ASN1_SEQUENCE));
        const unsigned char* p = value ? ASN1_STRING_get0_data(value) : nullptr;
        if (p)
            v2.reset(d2i_ESS_SIGNING_CERT_V2(nullptr, &p, ASN1_STRING_length(value)));
        if (!v2)
            return Invalid(Reason::Malformed, "signing-certificate-v2: " + TakeOpenSslErrors());
    }
    // The first reference must name the signer; any further ones certificates the signature carries.
    X509StackPtr chain(sk_X509_new_null());
    // Takes an extra reference so the stack owns one. If the push fails (it returns 0), that
    // reference is dropped again, leaving ownership balanced.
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
    // Copies equal to the signer's certificate are skipped, so the signer appears once and stays
    // first.
    for (int i = 0; i < sk_X509_num(certificates); ++i) {
        X509* other = sk_X509_value(certificates, i);
        if (X509_cmp(other, certificate) != 0 && !append(other))
            return Invalid(Reason::Malformed, OpenSslError("certificate list").message);
    }
    // OpenSSL compares the decoded certificate references with the certificates in `chain`; a
    // failure's queued errors become the detail.
    if (OSSL_ESS_check_signing_certs(v1.get(), v2.get(), chain.get(), 1) != 1)
        return Invalid(Reason::SignerCertificateMismatch, TakeOpenSslErrors());
    return {};
}

// What one SignedData's signer infos share while they are checked.
struct SignerCheckRun {
    // All members but the budget are references or borrowed pointers, so a run must not outlive
    // CheckSignerInfos' locals.
    STACK_OF(X509) * certificates;
    const TrustAnchors& anchors;
    const SignerCheckContext& context;
    const ASN1_OBJECT* contentType;
    std::vector<SignatureReport>& reports;
    // Decremented once per countersignature value reached, across every top-level signer, never
    // reset within a run.
    int countersignaturesLeft = MaxCountersignatures;
};

// Declared ahead because CheckSigner and CheckCountersignatures call each other, one level of
// nesting per round.
void CheckCountersignatures(SignerCheckRun& run, const SignerInfoView& parent, int parentNumber, int depth);

// The verdict of one signer info and the signer's facts, in `report`.
void Examine(SignerCheckRun& run, const SignerInfoView& signer, const ContentDigests& digests, bool countersignature,
             SignatureReport& report)
{
    const SignerCheckContext& context = run.context;
    // A missing digest identifier leaves digestObject null, which yields NID_undef, reported as
    // "unknown", and no EVP digest below.
    const ASN1_OBJECT* digestObject = nullptr;
    if (signer.digestAlgorithm)
        X509_ALGOR_get0(&digestObject, nullptr, nullptr, signer.digestAlgorithm);
    const int digestNid = OBJ_obj2nid(digestObject);
    report.digestAlgorithm = DigestName(digestNid);

    // The first certificate the identifier matches is used; any later match is never considered.
    X509* certificate = nullptr;
    for (int i = 0; i < sk_X509_num(run.certificates) && !certificate; ++i)
        if (signer.identifies(sk_X509_value(run.certificates, i)))
            certificate = sk_X509_value(run.certificates, i);
    if (certificate == nullptr) {
        report.verdict = Verdict::Invalid;
        report.reason = Reason::Malformed;
        report.detail = "the signer's certificate is not in the signature";
        return;
    }
    DescribeSigner(report, certificate);
    report.signatureAlgorithm = SignatureAlgorithmName(X509_get0_pubkey(certificate), signer.signatureAlgorithm);

    std::optional<std::time_t> claimed;
    // Only the first signing-time attribute is read here, and only UTCTime or GeneralizedTime;
    // repeats are rejected later by CheckIntegrity.
    if (const int at = X509at_get_attr_by_NID(signer.signedAttributes, NID_pkcs9_signingTime, -1); at >= 0) {
        const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(X509at_get_attr(signer.signedAttributes, at), 0);
        if (value && (value->type == V_ASN1_UTCTIME || value->type == V_ASN1_GENERALIZEDTIME)) {
            claimed = ToTimeT(value->value.asn1_string);
            report.claimedSigningTime = FormatUtcTime(value->value.asn1_string);
        }
    }
    // A PDF's /M is the time of the PDF signature, not of a countersignature made later.
    if (!claimed && context.fallbackTime && !countersignature) {
        // The fallback applies only to top-level signers whose attributes give no readable time.
        claimed = context.fallbackTime;
        Asn1TimePtr time(ASN1_TIME_set(nullptr, *claimed));
        report.claimedSigningTime = FormatUtcTime(time.get());
    }

    // An unknown digest is reported before CheckIntegrity, so it shows as unsupported rather than
    // as a digest mismatch.
    if (!EVP_get_digestbyobj(digestObject)) {
        report.verdict = Verdict::Indeterminate;
        report.reason = Reason::UnsupportedAlgorithm;
        report.detail = report.digestAlgorithm;
        return;
    }
    // Countersignatures get a null content type so CheckIntegrity requires the content-type
    // attribute to be absent.
    const Outcome integrity = CheckIntegrity(signer, countersignature ? nullptr : run.contentType, certificate,
                                             run.certificates, digests, digestNid, context.requireSigningCertificate);
    // Errors CheckIntegrity left queued would otherwise appear in a later TakeOpenSslErrors
    // message.
    ERR_clear_error();
    if (integrity.verdict != Verdict::Valid) {
        report.verdict = integrity.verdict;
        report.reason = integrity.reason;
        report.detail = integrity.detail;
        return;
    }

    // The chain is judged at the claimed signing time when one exists, otherwise at the current
    // time.
    const TrustAnchors::ChainCheck chain =
        run.anchors.Check(certificate, run.certificates, claimed.value_or(std::time(nullptr)));
    report.chain = chain.chain;
    report.verdict = chain.verdict;
    report.reason = chain.reason;
    report.detail = chain.detail;
    // A digest that no longer resists collisions proves nothing about the content, whatever the chain.
    if (WeakDigest(digestNid)) {
        // This replaces the chain's verdict whatever it was, Invalid included, while report.chain
        // keeps the chain found.
        report.verdict = Verdict::Indeterminate;
        report.reason = Reason::UnsupportedAlgorithm;
        report.detail = report.digestAlgorithm;
    }
}

// The report of `signer` (a countersignature when `countersigns` is set), then those of its
// countersignatures, appended to the run's reports.
void CheckSigner(SignerCheckRun& run, const SignerInfoView& signer, const ContentDigests& digests,
                 std::optional<int> countersigns, int depth)
{
    SignatureReport& report = run.reports.emplace_back();
    // Numbers run on from firstNumber in append order. With firstNumber 3, the third report
    // appended gets 3 + 3 - 1 = 5. Countersignatures thus take numbers before the next top-level
    // signer.
    report.number = run.context.firstNumber + static_cast<int>(run.reports.size()) - 1;
    report.format = run.context.format;
    report.location = run.context.location;
    report.countersigns = countersigns;
    // report.number is read again before the recursion appends reports and may reallocate the
    // vector.
    Examine(run, signer, digests, countersigns.has_value(), report);
    // After this `report` may move, as the countersignatures' reports are appended.
    CheckCountersignatures(run, signer, report.number, depth);
}

// A countersignature that cannot be checked: damaged, or past the bounds.
void AddBrokenCountersignature(SignerCheckRun& run, int parentNumber, std::string detail)
{
    // Numbered like CheckSigner's reports, so a broken countersignature still keeps its place in
    // the sequence.
    SignatureReport& report = run.reports.emplace_back();
    report.number = run.context.firstNumber + static_cast<int>(run.reports.size()) - 1;
    report.format = run.context.format;
    report.location = run.context.location;
    report.countersigns = parentNumber;
    report.verdict = Verdict::Invalid;
    report.reason = Reason::Malformed;
    report.detail = std::move(detail);
}

// Each value of each countersignature attribute of `parent`: a SignerInfo over the parent's
// signature value (the contents of its OCTET STRING).
void CheckCountersignatures(SignerCheckRun& run, const SignerInfoView& parent, int parentNumber, int depth)
{
    const STACK_OF(X509_ATTRIBUTE)* attributes = parent.unsignedAttributes;
    // `seen` counts values across all countersignature attributes of this one parent, not per
    // attribute.
    int seen = 0;
    for (int at = X509at_get_attr_by_NID(attributes, NID_pkcs9_countersignature, -1); at >= 0;
         at = X509at_get_attr_by_NID(attributes, NID_pkcs9_countersignature, at)) {
        X509_ATTRIBUTE* attribute = X509at_get_attr(attributes, at);
        // The first value past any bound adds one report and ends this parent's loop. Top-level
        // signers start at depth 0, so countersignatures at depths 1 to 4 are checked and those
        // below depth 4 are cut off.
        for (int v = 0; v < X509_ATTRIBUTE_count(attribute); ++v) {
            // Beyond the bounds one report stands for all the rest: never valid, never unbounded work.
            if (depth >= MaxCountersignatureDepth || seen >= MaxCountersignaturesPerSigner ||
                run.countersignaturesLeft <= 0) {
                AddBrokenCountersignature(run, parentNumber,
                                          "countersignatures beyond " + std::to_string(MaxCountersignatureDepth) +
                                              " levels, " + std::to_string(MaxCountersignaturesPerSigner) +
                                              " per signature or " + std::to_string(MaxCountersignatures) +
                                              " in all are not checked");
                return;
            }
            // Budget is spent before decoding, so damaged countersignatures use it too.
            ++seen;
            --run.countersignaturesLeft;
            const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, v);
            CountersignerInfoPtr info;
            // Only SEQUENCE values are decoded; value->value.sequence holds the full DER, tag
            // included.
            if (value && value->type == V_ASN1_SEQUENCE) {
                const unsigned char* p = ASN1_STRING_get0_data(value->value.sequence);
                const long size = ASN1_STRING_length(value->value.sequence);
                info.reset(reinterpret_cast<CountersignerInfo*>(
                    ASN1_item_d2i(nullptr, &p, size, ASN1_ITEM_rptr(CountersignerInfo))));
                // Bytes left after the SignerInfo inside the attribute value make the decode count
                // as a failure.
                if (info && p != ASN1_STRING_get0_data(value->value.sequence) + size)
                    info.reset();
            }
            if (!info || !info->signature) {
                AddBrokenCountersignature(run, parentNumber,
                                          "the countersignature is not a SignerInfo: " + TakeOpenSslErrors());
                continue;
            }
            SignerInfoView countersignature;
            countersignature.digestAlgorithm = info->digestAlgorithm;
            countersignature.signatureAlgorithm = info->signatureAlgorithm;
            countersignature.signedAttributes = info->signedAttrs;
            countersignature.unsignedAttributes = info->unsignedAttrs;
            countersignature.signature = info->signature;
            const SignerIdentifier* sid = info->sid;
            // `sid` belongs to `info`, which lives until this iteration ends. The whole
            // CheckSigner call below, including its recursion, completes before then.
            countersignature.identifies = [sid](X509* certificate) { return Identifies(sid, certificate); };

            // These digests hold only the countersigner's algorithm over the parent's signature
            // octets. An unknown algorithm leaves them empty, and Examine's digest check then
            // reports it as unsupported.
            ContentDigests digests;
            const ASN1_OBJECT* digestObject = nullptr;
            X509_ALGOR_get0(&digestObject, nullptr, nullptr, info->digestAlgorithm);
            digests.Add(OBJ_obj2nid(digestObject));
            const std::span<const std::uint8_t> signedValue(
                ASN1_STRING_get0_data(parent.signature),
                static_cast<std::size_t>(ASN1_STRING_length(parent.signature)));
            if (!digests.Update(signedValue) || !digests.Finish()) {
                AddBrokenCountersignature(run, parentNumber, TakeOpenSslErrors());
                continue;
            }
            // The parent's number becomes `countersigns`, and depth + 1 carries the nesting level
            // to the bound check.
            CheckSigner(run, countersignature, digests, parentNumber, depth + 1);
        }
    }
}

} // namespace

void ContentDigests::Add(int digestNid)
{
    // Past MaxDigestAlgorithms entries, and for duplicates or algorithms OpenSSL does not know,
    // the call silently adds nothing. A signer relying on such a dropped entry later fails
    // CheckIntegrity's Find.
    if (m_entries.size() >= MaxDigestAlgorithms)
        return;
    for (const Entry& entry : m_entries)
        if (entry.nid == digestNid)
            return;
    const EVP_MD* md = EVP_get_digestbynid(digestNid);
    if (md == nullptr)
        return;
    EvpMdCtxPtr context(EVP_MD_CTX_new());
    // A failed init leaves no entry and clears the queue, so its error does not surface in
    // unrelated messages.
    if (!context || EVP_DigestInit_ex(context.get(), md, nullptr) != 1) {
        ERR_clear_error();
        return;
    }
    m_entries.push_back({digestNid, std::move(context), {}});
}

// A null cms gives a null stack, whose count is -1, so no algorithm is added.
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

// Can be called repeatedly to stream the content in chunks. A failure stops at that entry, leaving
// later entries a chunk behind, so the Status must be checked.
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
        // The buffer is sized for any digest, then trimmed to the real length, for example 64
        // bytes down to 32 for SHA-256.
        entry.value.resize(EVP_MAX_MD_SIZE);
        unsigned int size = 0;
        if (EVP_DigestFinal_ex(entry.context.get(), entry.value.data(), &size) != 1)
            return OpenSslError("content digest");
        entry.value.resize(size);
    }
    return Ok{};
}

// An empty value means Finish has not run, so Find returns nullptr until then.
const Bytes* ContentDigests::Find(int digestNid) const
{
    for (const Entry& entry : m_entries)
        if (entry.nid == digestNid && !entry.value.empty())
            return &entry.value;
    return nullptr;
}

// On failure returns nullptr and fills `error`; `p` advances past the parsed bytes so trailing
// data can be detected.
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
    // Any byte after the first complete ContentInfo rejects the whole signature rather than being
    // ignored.
    if (p != der.data() + der.size()) {
        error = "data after the end of the signature";
        return nullptr;
    }
    return cms;
}

// Returns one report per SignerInfo plus one per countersignature or bound report, in depth-first
// order; `digests` must already be finished.
std::vector<SignatureReport> CheckSignerInfos(CMS_ContentInfo* cms, const ContentDigests& digests,
                                              const TrustAnchors& anchors, const SignerCheckContext& context)
{
    std::vector<SignatureReport> reports;
    X509StackPtr certificates(CMS_get1_certs(cms));
    // CMS_get1_certs gives nullptr when there are no certificates. An empty stack keeps the
    // lookups working, and each signer then reports its certificate as absent.
    if (!certificates)
        certificates.reset(sk_X509_new_null());
    SignerCheckRun run{certificates.get(), anchors, context, CMS_get0_eContentType(cms), reports};
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
    for (int i = 0; i < sk_CMS_SignerInfo_num(signers); ++i) {
        CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(signers, i);
        // These stacks only point at the signer's own attributes so both kinds of SignerInfo can
        // be seen through one SignerInfoView.
        BorrowedAttributesPtr signedAttributes(sk_X509_ATTRIBUTE_new_null());
        BorrowedAttributesPtr unsignedAttributes(sk_X509_ATTRIBUTE_new_null());
        bool listed = signedAttributes && unsignedAttributes;
        for (int at = 0; listed && at < CMS_signed_get_attr_count(signer); ++at)
            listed = sk_X509_ATTRIBUTE_push(signedAttributes.get(), CMS_signed_get_attr(signer, at)) > 0;
        for (int at = 0; listed && at < CMS_unsigned_get_attr_count(signer); ++at)
            listed = sk_X509_ATTRIBUTE_push(unsignedAttributes.get(), CMS_unsigned_get_attr(signer, at)) > 0;
        SignerInfoView view;
        X509_ALGOR* digestAlgorithm = nullptr;
        X509_ALGOR* signatureAlgorithm = nullptr;
        CMS_SignerInfo_get0_algs(signer, nullptr, nullptr, &digestAlgorithm, &signatureAlgorithm);
        view.digestAlgorithm = digestAlgorithm;
        view.signatureAlgorithm = signatureAlgorithm;
        view.signedAttributes = signedAttributes.get();
        view.unsignedAttributes = unsignedAttributes.get();
        view.signature = CMS_SignerInfo_get0_signature(signer);
        // CMS_SignerInfo_cert_cmp handles both identifier forms, so the local Identifies is needed
        // only for countersignatures.
        view.identifies = [signer](X509* certificate) { return CMS_SignerInfo_cert_cmp(signer, certificate) == 0; };
        // A list that could not be built gets a Malformed report of its own, and its
        // countersignatures are not examined.
        if (!listed) {
            SignatureReport& report = reports.emplace_back();
            report.number = context.firstNumber + static_cast<int>(reports.size()) - 1;
            report.format = context.format;
            report.location = context.location;
            report.verdict = Verdict::Invalid;
            report.reason = Reason::Malformed;
            report.detail = OpenSslError("attribute list").message;
            continue;
        }
        CheckSigner(run, view, digests, std::nullopt, 0);
    }
    // Leaves OpenSSL's error queue empty for the caller, whatever the checks left behind.
    ERR_clear_error();
    return reports;
}

// The structured facts are set only when both the DER and its description succeed; the name fields
// are filled in any case.
void DescribeSigner(SignatureReport& report, X509* certificate)
{
    if (auto der = CertificateDer(certificate))
        if (auto facts = DescribeCertificate(der.value()))
            report.signer = std::move(facts.value());
    X509_NAME* subject = X509_get_subject_name(certificate);
    report.signerName = SubjectText(subject, NID_commonName);
    // Without a common name, given name and surname are joined with a space only when both exist:
    // "A" and "B" give "A B", while "B" alone gives "B".
    if (report.signerName.empty()) {
        const std::string given = SubjectText(subject, NID_givenName);
        const std::string surname = SubjectText(subject, NID_surname);
        report.signerName = given.empty() || surname.empty() ? given + surname : given + " " + surname;
    }
    report.fiscalCode = FiscalCode(SubjectText(subject, NID_serialNumber));
    report.organisation = SubjectText(subject, NID_organizationName);
}

// The listed digests get hyphenated display names; any other NID falls back to OpenSSL's short
// name.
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

// timegm reads the broken-down time as UTC, matching ASN.1 times. Null or unparsable input gives
// nullopt, so Examine keeps no claimed time.
std::optional<std::time_t> ToTimeT(const ASN1_TIME* time)
{
    struct tm tm {};
    if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1)
        return std::nullopt;
    return timegm(&tm);
}

} // namespace telvar::engine::verify
