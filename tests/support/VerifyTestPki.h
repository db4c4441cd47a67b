#pragma once

// Certificates made with the openssl tool for the verification tests: a root, an intermediate and
// end-entity certificates with keys in files, so that independent tools can sign with them.

#include "TestTools.h"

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

} // namespace telvar::test
