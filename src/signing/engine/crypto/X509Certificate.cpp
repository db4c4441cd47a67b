/*
 * Reads X.509 certificates from DER or PEM and turns one into the Certificate record of display
 * strings and raw facts. DescribeCertificate parses with ParseCertificate, then fills each field
 * from OpenSSL getters. Names go through NamePairs, which yields key/value pairs in certificate
 * order. NameText, NameRdnText and CommonNameText then format those pairs in three different ways.
 * Errors that optional lookups leave on the OpenSSL queue are drained before returning.
 */
#include "signing/engine/crypto/X509Certificate.h"

#include "signing/engine/crypto/Encoding.h"
#include "signing/engine/crypto/HashFunction.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <ctime>

namespace telvar::engine {

namespace {

// Pairs an OpenSSL NID with the short key that name text uses for it.
struct NamedAttribute {
    int nid;
    const char* key;
};

// Short keys of the attributes the rest of the system looks for; others are shown as OID and DER.
constexpr NamedAttribute kNamedAttributes[] = {
    {NID_countryName, "C"},
    {NID_stateOrProvinceName, "ST"},
    {NID_localityName, "L"},
    {NID_organizationName, "O"},
    {NID_organizationalUnitName, "OU"},
    {NID_commonName, "CN"},
    {NID_surname, "S"},
    {NID_givenName, "G"},
    {NID_serialNumber, "SN"},
    {NID_title, "T"},
    {NID_pkcs9_emailAddress, "E"},
    {NID_streetAddress, "STREET"},
};

std::string ObjectText(const ASN1_OBJECT* object)
{
    char buffer[128];
    // The final 1 asks for the dotted numeric form. The return value is the full length, which can
    // exceed the buffer, so it is cut to the 127 characters actually stored.
    const int n = OBJ_obj2txt(buffer, sizeof buffer, object, 1);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(std::min<int>(n, sizeof buffer - 1))) : std::string();
}

std::vector<std::pair<std::string, std::string>> NamePairs(const X509_NAME* name)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    if (name == nullptr)
        return pairs;
    // Entries come out in the order the certificate stores them, and every formatted text keeps
    // that order.
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        const ASN1_OBJECT* object = X509_NAME_ENTRY_get_object(entry);
        const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
        const int nid = OBJ_obj2nid(object);
        const char* key = nullptr;
        // Linear search over the table. An attribute not listed leaves key null and takes the
        // hexadecimal branch below.
        for (const auto& named : kNamedAttributes) {
            if (named.nid == nid)
                key = named.key;
        }
        if (key != nullptr) {
            pairs.emplace_back(key, Asn1StringUtf8(value));
            continue;
        }
        // Unknown attribute: its value as DER (tag, length, content) in hexadecimal.
        ASN1_TYPE* any = ASN1_TYPE_new();
        std::string hex;
        // Wrapping the string in an ASN1_TYPE lets i2d emit its tag and length as well. When that
        // fails, the value is just "#".
        if (any != nullptr && ASN1_TYPE_set1(any, ASN1_STRING_type(value), value) == 1) {
            unsigned char* der = nullptr;
            const int n = i2d_ASN1_TYPE(any, &der);
            if (n > 0)
                hex = ToHex({der, static_cast<std::size_t>(n)});
            OPENSSL_free(der);
        }
        ASN1_TYPE_free(any);
        pairs.emplace_back(ObjectText(object), "#" + hex);
    }
    return pairs;
}

std::string JoinList(const std::vector<std::string>& items)
{
    std::string text;
    for (const auto& item : items) {
        // The separator goes only between items. No items or one item give no comma, and three
        // items give two.
        if (!text.empty())
            text += ", ";
        text += item;
    }
    return text;
}

Bytes OctetBytes(const ASN1_OCTET_STRING* value)
{
    // A missing extension yields an empty key identifier.
    if (value == nullptr)
        return {};
    const unsigned char* data = ASN1_STRING_get0_data(value);
    return Bytes(data, data + ASN1_STRING_length(value));
}

int KeyUsageOf(X509* cert)
{
    // Without the KeyUsage extension the result is 0, whatever X509_get_key_usage would report.
    if ((X509_get_extension_flags(cert) & EXFLAG_KUSAGE) == 0)
        return 0;
    const std::uint32_t ku = X509_get_key_usage(cert);
    // Each OpenSSL KU_ flag is mapped onto the matching KeyUsageBits value, so the result does not
    // depend on OpenSSL's bit layout.
    int bits = 0;
    if (ku & KU_DIGITAL_SIGNATURE)
        bits |= KeyUsageDigitalSignature;
    if (ku & KU_NON_REPUDIATION)
        bits |= KeyUsageNonRepudiation;
    if (ku & KU_KEY_ENCIPHERMENT)
        bits |= KeyUsageKeyEncipherment;
    if (ku & KU_DATA_ENCIPHERMENT)
        bits |= KeyUsageDataEncipherment;
    if (ku & KU_KEY_AGREEMENT)
        bits |= KeyUsageKeyAgreement;
    if (ku & KU_KEY_CERT_SIGN)
        bits |= KeyUsageKeyCertSign;
    if (ku & KU_CRL_SIGN)
        bits |= KeyUsageCrlSign;
    if (ku & KU_ENCIPHER_ONLY)
        bits |= KeyUsageEncipherOnly;
    if (ku & KU_DECIPHER_ONLY)
        bits |= KeyUsageDecipherOnly;
    return bits;
}

std::string ExtensionText(X509* cert, int nid)
{
    const int index = X509_get_ext_by_NID(cert, nid, -1);
    if (index < 0)
        return {};
    BioPtr bio(BIO_new(BIO_s_mem()));
    // An absent extension and a print failure both give an empty string.
    if (!bio || X509V3_EXT_print(bio.get(), X509_get_ext(cert, index), 0, 0) != 1)
        return {};
    char* data = nullptr;
    // The data in a memory BIO is not NUL-terminated, so the length comes from BIO_get_mem_data.
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(n));
}

} // namespace

std::string FormatUtcTime(const ASN1_TIME* time)
{
    struct tm tm {};
    // A null or unconvertible time yields an empty string.
    if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1)
        return {};
    char buffer[96];
    // struct tm counts years from 1900 and months from 0, hence the additions. Every field is
    // zero-padded, so each one sits at a fixed position.
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buffer;
}

std::string NameRdnText(const X509_NAME* name)
{
    std::string text;
    // Each pair is preceded by a slash, so an empty name gives an empty string.
    for (const auto& [key, value] : NamePairs(name))
        text += "/" + key + "=" + value;
    return text;
}

std::string NameText(const X509_NAME* name)
{
    std::vector<std::string> items;
    for (const auto& [key, value] : NamePairs(name))
        items.push_back(key + "=" + value);
    return JoinList(items);
}

// The common name of a name, as certificate lists and stamps show a holder; the whole name when it
// has no common name.
std::string CommonNameText(const X509_NAME* name)
{
    // When a name has several CN entries, the first one wins.
    for (const auto& [key, value] : NamePairs(name))
        if (key == "CN")
            return value;
    return NameText(name);
}

Result<X509Ptr> ParseCertificate(std::span<const std::uint8_t> der)
{
    const unsigned char* p = der.data();
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    // The parser's queued errors go into the message, which also empties the queue.
    if (!cert)
        return Error{ErrorCode::InvalidInput, "not a DER certificate: " + TakeOpenSslErrors()};
    return cert;
}

Result<Bytes> CertificateDer(X509* cert)
{
    unsigned char* der = nullptr;
    const int n = i2d_X509(cert, &der);
    if (n <= 0)
        return OpenSslError("certificate encoding");
    Bytes bytes(der, der + n);
    OPENSSL_free(der);
    return bytes;
}

Result<std::vector<Bytes>> ReadCertificates(std::span<const std::uint8_t> data)
{
    std::vector<Bytes> found;
    // DER is tried first, and the input is returned unchanged when it is a single certificate.
    if (auto single = ParseCertificate(data); single) {
        found.emplace_back(data.begin(), data.end());
        return found;
    }
    BioPtr bio(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
    if (!bio)
        return OpenSslError("memory BIO");
    // Each PEM certificate is re-encoded as DER. The loop ends at the first read that finds no
    // further certificate.
    while (X509Ptr cert{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) {
        auto der = CertificateDer(cert.get());
        if (!der)
            return der.error();
        found.push_back(std::move(der.value()));
    }
    TakeOpenSslErrors(); // the end-of-data "no start line" of the loop above
    if (found.empty())
        return Error{ErrorCode::InvalidInput, "no certificate found (neither DER nor PEM)"};
    return found;
}

Result<Certificate> DescribeCertificate(std::span<const std::uint8_t> der)
{
    auto parsed = ParseCertificate(der);
    if (!parsed)
        return parsed.error();
    X509* cert = parsed->get();
    Certificate c;
    c.Der.assign(der.begin(), der.end());

    // Must run before the flag, key-identifier and key-usage getters below, because they read the
    // results it caches.
    X509_check_purpose(cert, -1, 0); // caches the extension facts read below
    // Besides X509_check_ca, this also requires EXFLAG_CA, the flag OpenSSL sets from a
    // basicConstraints with cA true.
    c.CA = X509_check_ca(cert) != 0 && (X509_get_extension_flags(cert) & EXFLAG_CA) != 0;
    c.CAKeyID = OctetBytes(X509_get0_authority_key_id(cert));
    c.SubjectKeyID = OctetBytes(X509_get0_subject_key_id(cert));
    c.KeyUsage = KeyUsageOf(cert);

    if (auto fp = Sha256(der); fp)
        c.Fingerprint = ToHex(fp.value());

    int mdNid = NID_undef;
    int pkNid = NID_undef;
    // Left empty when the signature scheme names no separate digest.
    if (X509_get_signature_info(cert, &mdNid, &pkNid, nullptr, nullptr) == 1 && mdNid != NID_undef)
        c.HashAlgorithm = OBJ_nid2sn(mdNid);
    c.SigAlgorithm = OBJ_nid2ln(X509_get_signature_nid(cert));

    c.Issuer = CommonNameText(X509_get_issuer_name(cert));
    c.IssuerRDN = NameRdnText(X509_get_issuer_name(cert));
    c.Subject = CommonNameText(X509_get_subject_name(cert));
    c.SubjectRDN = NameRdnText(X509_get_subject_name(cert));
    c.ValidFrom = FormatUtcTime(X509_get0_notBefore(cert));
    c.ValidTo = FormatUtcTime(X509_get0_notAfter(cert));

    if (const ASN1_INTEGER* serial = X509_get0_serialNumber(cert)) {
        BignumPtr bn(ASN1_INTEGER_to_BN(serial, nullptr));
        if (bn) {
            // BN_num_bytes is 0 for a zero serial. The extra push makes serial 0 a single zero
            // byte rather than an empty value.
            c.SerialNumber.resize(static_cast<std::size_t>(BN_num_bytes(bn.get())));
            BN_bn2bin(bn.get(), c.SerialNumber.data());
            if (c.SerialNumber.empty())
                c.SerialNumber.push_back(0);
        }
    }

    if (EVP_PKEY* key = X509_get0_pubkey(cert)) {
        c.KeyValid = true;
        c.KeyBits = EVP_PKEY_get_bits(key);
        switch (EVP_PKEY_get_base_id(key)) {
        case EVP_PKEY_RSA:
            c.KeyAlgorithm = "RSA";
            break;
        case EVP_PKEY_EC: {
            c.KeyAlgorithm = "EC";
            char group[64] = {};
            std::size_t len = 0;
            // The short name of the group is replaced by its NIST name when one exists, so
            // prime256v1 becomes P-256. Other curves keep the short name.
            if (EVP_PKEY_get_group_name(key, group, sizeof group, &len) == 1) {
                const int nid = OBJ_sn2nid(group);
                const char* nist = nid != NID_undef ? EC_curve_nid2nist(nid) : nullptr;
                c.Curve = nist != nullptr ? nist : group;
            }
            break;
        }
        default:
            // Any other key type is named by OpenSSL's short name for it.
            c.KeyAlgorithm = OBJ_nid2sn(EVP_PKEY_get_base_id(key));
        }
        unsigned char* spki = nullptr;
        // The SubjectPublicKeyInfo DER is both stored and hashed for KeyFingerprint. If encoding
        // fails, both stay empty.
        const int n = i2d_PUBKEY(key, &spki);
        if (n > 0) {
            c.PublicKeyBytes.assign(spki, spki + n);
            OPENSSL_free(spki);
            if (auto kfp = Sha256(c.PublicKeyBytes); kfp)
                c.KeyFingerprint = ToHex(kfp.value());
        }
    }

    // Authority information access: OCSP responders.
    if (auto* aia = static_cast<AUTHORITY_INFO_ACCESS*>(X509_get_ext_d2i(cert, NID_info_access, nullptr, nullptr))) {
        std::vector<std::string> ocsp;
        for (int i = 0; i < sk_ACCESS_DESCRIPTION_num(aia); ++i) {
            const ACCESS_DESCRIPTION* ad = sk_ACCESS_DESCRIPTION_value(aia, i);
            // Only OCSP entries given as a URI are kept. Other access methods and other name forms
            // are skipped.
            if (OBJ_obj2nid(ad->method) == NID_ad_OCSP && ad->location->type == GEN_URI)
                ocsp.push_back(Asn1StringUtf8(ad->location->d.uniformResourceIdentifier));
        }
        AUTHORITY_INFO_ACCESS_free(aia);
        c.OCSPLocations = JoinList(ocsp);
    }
    // Only whether the extension is present is recorded.
    c.OCSPNoCheck = X509_get_ext_by_NID(cert, NID_id_pkix_OCSP_noCheck, -1) >= 0;

    if (auto* policies =
            static_cast<CERTIFICATEPOLICIES*>(X509_get_ext_d2i(cert, NID_certificate_policies, nullptr, nullptr))) {
        std::vector<std::string> ids;
        // Each policy appears as its dotted OID, and the list is joined with commas.
        for (int i = 0; i < sk_POLICYINFO_num(policies); ++i)
            ids.push_back(ObjectText(sk_POLICYINFO_value(policies, i)->policyid));
        CERTIFICATEPOLICIES_free(policies);
        c.PolicyIDs = JoinList(ids);
    }
    c.SubjectAlternativeName = ExtensionText(cert, NID_subject_alt_name);
    // The second argument makes OpenSSL check the signature against the certificate's own key, not
    // just compare the names.
    c.SelfSigned = X509_self_signed(cert, 1) == 1;
    // Drains errors left by lookups above, which may fail without failing the description.
    TakeOpenSslErrors();
    return c;
}

std::string Asn1StringUtf8(const ASN1_STRING* value)
{
    unsigned char* utf8 = nullptr;
    const int n = ASN1_STRING_to_UTF8(&utf8, value);
    // A failed conversion gives an empty string.
    if (n < 0)
        return {};
    std::string text(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(n));
    OPENSSL_free(utf8);
    return text;
}

} // namespace telvar::engine
