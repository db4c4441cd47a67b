#pragma once

#include "signing/engine/SignatureDevice.h"
#include "signing/engine/crypto/OpenSsl.h"

#include <string>
#include <vector>

namespace telvar::engine {

// Key usage as a bit set: bit n is the n-th named bit of the X.509 KeyUsage extension.
enum KeyUsageBits : int {
    KeyUsageDigitalSignature = 1 << 0,
    KeyUsageNonRepudiation = 1 << 1,
    KeyUsageKeyEncipherment = 1 << 2,
    KeyUsageDataEncipherment = 1 << 3,
    KeyUsageKeyAgreement = 1 << 4,
    KeyUsageKeyCertSign = 1 << 5,
    KeyUsageCrlSign = 1 << 6,
    KeyUsageEncipherOnly = 1 << 7,
    KeyUsageDecipherOnly = 1 << 8,
};

// Where a certificate of a storage came from.
enum CertificateOrigin : int {
    OriginUnknown = 0,
    OriginStream = 1, // ImportFromStream
    OriginToken = 2,  // a PKCS#11 token
};

// The facts of one certificate, under the property names the session copies field by field.
//  - Subject, Issuer: the common name ("ROSSI MARIO"), or the whole name "C=IT, O=..." in
//    certificate order when it has no common name;
//  - SubjectRDN, IssuerRDN: the same pairs as "/C=IT/S=ROSSI/...", with S surname, G given name,
//    SN serial number, T title, E e-mail; other attributes as "<dotted OID>=#<hex of the value's DER>";
//  - ValidFrom, ValidTo: UTC as "YYYY-MM-DD hh:mm:ss" (fixed positions);
//  - KeyUsage: KeyUsageBits, 0 when the certificate has no KeyUsage extension;
//  - Fingerprint: SHA-256 of the certificate; KeyFingerprint: SHA-256 of the public key's DER;
//  - lists (OCSPLocations, PolicyIDs) joined with ", ".
struct Certificate {
    bool CA = false;
    Bytes CAKeyID;
    std::string Curve;
    std::string Fingerprint;
    std::string FriendlyName;
    std::string HashAlgorithm;
    std::string Issuer;
    std::string IssuerRDN;
    std::string KeyAlgorithm;
    int KeyBits = 0;
    std::string KeyFingerprint;
    int KeyUsage = 0;
    bool KeyValid = false;
    std::string OCSPLocations;
    bool OCSPNoCheck = false;
    int Origin = OriginUnknown;
    std::string PolicyIDs;
    Bytes PrivateKeyBytes; // never filled: keys do not leave their device
    bool PrivateKeyExists = false;
    bool PrivateKeyExtractable = false;
    Bytes PublicKeyBytes; // SubjectPublicKeyInfo DER
    bool SelfSigned = false;
    Bytes SerialNumber; // big-endian magnitude
    std::string SigAlgorithm;
    std::string Subject;
    std::string SubjectAlternativeName;
    Bytes SubjectKeyID;
    std::string SubjectRDN;
    std::string ValidFrom;
    std::string ValidTo;

    Bytes Der;      // the encoded certificate
    Bytes Pkcs11Id; // CKA_ID on the token, when it came from one
};

Result<X509Ptr> ParseCertificate(std::span<const std::uint8_t> der);
// The text of an ASN.1 string (a name attribute, a URI) in UTF-8; empty when it has none.
std::string Asn1StringUtf8(const ASN1_STRING* value);
Result<Bytes> CertificateDer(X509* cert);

// Every certificate in `data`: one DER certificate, or PEM with one or more.
Result<std::vector<Bytes>> ReadCertificates(std::span<const std::uint8_t> data);

Result<Certificate> DescribeCertificate(std::span<const std::uint8_t> der);

// Helpers shared with the signers.
std::string FormatUtcTime(const ASN1_TIME* time); // "YYYY-MM-DD hh:mm:ss"
std::string NameRdnText(const X509_NAME* name);   // "/C=IT/..."
std::string NameText(const X509_NAME* name);      // "C=IT, ..."

} // namespace telvar::engine
