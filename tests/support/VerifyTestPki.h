#pragma once

// Certificates made with the openssl tool for the verification tests: a root, an intermediate and
// end-entity certificates with keys in files, so that independent tools can sign with them.

#include "TestTools.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>
#include <QStringList>

namespace telvar::test {

// Runs openssl; "" or what failed.
inline QString Openssl(const QStringList& args)
{
    const ToolResult r = RunTool("openssl", args);
    return r.exitCode == 0 ? QString() : "openssl " + args.join(' ') + ":\n" + r.text();
}

inline QString WriteExtensions(const QString& dir)
{
    return WriteAll(dir + "/verify-ext.cnf",
                    "[ca]\nbasicConstraints=critical,CA:true\nkeyUsage=critical,keyCertSign,cRLSign\n"
                    "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n"
                    "[leaf]\nbasicConstraints=critical,CA:false\nkeyUsage=critical,nonRepudiation\n"
                    "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n")
               ? QString()
               : "cannot write verify-ext.cnf";
}

// A self-signed CA `name` (name.key, name.pem) in `dir`.
inline QString MakeRootCa(const QString& dir, const QString& name, const QString& subject)
{
    if (QString e = WriteExtensions(dir); !e.isEmpty())
        return e;
    return Openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                    dir + "/" + name + ".key", "-out", dir + "/" + name + ".pem", "-days", "3650", "-subj", subject,
                    "-extensions", "ca", "-config", dir + "/verify-ext.cnf"});
}

// A certificate `name` (name.key, name.pem) issued by `issuer` (issuer.pem and issuer.key, or the
// paths given), `kind` "ca" or "leaf"; `days` of validity from now.
inline QString IssueCertificate(const QString& dir, const QString& name, const QString& subject,
                                const QString& issuerPem, const QString& issuerKey, const QString& kind, int days = 365,
                                const QString& keyType = "rsa")
{
    if (QString e = WriteExtensions(dir); !e.isEmpty())
        return e;
    QStringList keyArgs{"genpkey", "-out", dir + "/" + name + ".key"};
    if (keyType == "rsa")
        keyArgs << "-algorithm"
                << "RSA"
                << "-pkeyopt"
                << "rsa_keygen_bits:2048";
    else
        keyArgs << "-algorithm"
                << "EC"
                << "-pkeyopt"
                << "ec_paramgen_curve:P-256";
    if (QString e = Openssl(keyArgs); !e.isEmpty())
        return e;
    if (QString e = Openssl(
            {"req", "-new", "-key", dir + "/" + name + ".key", "-subj", subject, "-out", dir + "/" + name + ".csr"});
        !e.isEmpty())
        return e;
    static int serial = 0x7001;
    return Openssl({"x509", "-req", "-in", dir + "/" + name + ".csr", "-CA", issuerPem, "-CAkey", issuerKey,
                    "-set_serial", QString::number(serial++), "-days", QString::number(days), "-extfile",
                    dir + "/verify-ext.cnf", "-extensions", kind, "-out", dir + "/" + name + ".pem"});
}

// A template xmlsec1 fills in: SignedProperties with the signing time and the certificate digest,
// referenced with the XAdES type, and the data reference given.
inline QByteArray XadesTemplate(const QByteArray& certDer, const QByteArray& dataReference, const QByteArray& object,
                                const QByteArray& signingTime)
{
    const QByteArray digest = QCryptographicHash::hash(certDer, QCryptographicHash::Sha256).toBase64();
    return "<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"S\"><ds:SignedInfo>"
           "<ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>"
           "<ds:SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>" +
           dataReference +
           "<ds:Reference Type=\"http://uri.etsi.org/01903#SignedProperties\" URI=\"#SP\">"
           "<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><ds:DigestValue/></ds:Reference>"
           "</ds:SignedInfo><ds:SignatureValue/><ds:KeyInfo><ds:X509Data/></ds:KeyInfo>" +
           object +
           "<ds:Object><xades:QualifyingProperties xmlns:xades=\"http://uri.etsi.org/01903/v1.3.2#\" Target=\"#S\">"
           "<xades:SignedProperties Id=\"SP\"><xades:SignedSignatureProperties><xades:SigningTime>" +
           signingTime +
           "</xades:SigningTime><xades:SigningCertificateV2><xades:Cert><xades:CertDigest>"
           "<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><ds:DigestValue>" +
           digest +
           "</ds:DigestValue></xades:CertDigest></xades:Cert></xades:SigningCertificateV2>"
           "</xades:SignedSignatureProperties></xades:SignedProperties></xades:QualifyingProperties></ds:Object>"
           "</ds:Signature>";
}

} // namespace telvar::test
