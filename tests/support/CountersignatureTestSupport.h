#pragma once

// Countersignatures (RFC 5652 §11.4) made for the verification tests: a SignerInfo over the value
// of the first signer info of a CMS file, with a certificate and key in PEM files, added as its
// unsigned attribute. OpenSSL cannot make them, so the SignerInfo is put together here.

#include <QByteArray>
#include <QString>

#include <vector>

namespace telvar::test {

struct CountersignatureLevel {
    QString certificate; // PEM of the countersigner (an RSA or EC key)
    QString key;         // its private key, PEM
    // Faults a verifier must catch:
    bool withContentType = false;  // a content-type attribute, which a countersignature must not carry
    QString namedCertificate;      // signing-certificate-v2 names this PEM instead of `certificate`
    QByteArray replacementValue;   // this DER as the attribute value instead of the SignerInfo
    QByteArray signatureAlgorithm; // this DER AlgorithmIdentifier instead of the key's own
};

// Reads the CMS ContentInfo (DER) `input` and writes to `output` a copy whose first signer info
// carries a countersignature made as `levels[0]` says; levels[1] countersigns that one, and so
// on. The countersigners' certificates are added to the SignedData. "" or what failed.
QString AddCountersignatures(const QString& input, const QString& output,
                             const std::vector<CountersignatureLevel>& levels);

// The same for a CMS held in memory (a PDF's signature value).
QString AddCountersignatures(const QByteArray& input, QByteArray& output,
                             const std::vector<CountersignatureLevel>& levels);

} // namespace telvar::test
