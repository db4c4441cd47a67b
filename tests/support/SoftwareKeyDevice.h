/*
 * Builds a throwaway PKI with the openssl command-line tool and provides a signature device backed
 * by a DER certificate and a PEM private key file. MakeTestPki writes one extension config and a
 * P-256 CA, then for each requested name a key, CSR, certificate and DER copy. SoftwareKeyDevice
 * loads one of those .der/.key pairs. Its signDigest signs through EVP and, when the declared
 * encoding is raw ECDSA, reshapes the DER signature into fixed-width r followed by s. StrayFiles
 * lists leftover files so a test can check them after a failed signature.
 */
#pragma once

// A signature device over a private key file, and a small test PKI made with the openssl tool.
// Used where a test needs keys of its own (another curve, a device that lies about its key).

#include "TestTools.h"
#include "signing/engine/SignatureDevice.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <optional>

namespace telvar::test {

// A CA and end-entity certificates with nonRepudiation, made in `dir`. Returns "" or an error text.
inline QString MakeTestPki(const QString& dir, const QStringList& leafKeys)
{
    // The [ca] and [leaf] sections are picked by -extensions, in the CA request and in each leaf
    // signing below.
    QFile config(dir + "/ext.cnf");
    if (!config.open(QIODevice::WriteOnly))
        return "cannot write ext.cnf";
    config.write("[ca]\nbasicConstraints=critical,CA:true\nkeyUsage=critical,keyCertSign,cRLSign\n"
                 "[leaf]\nbasicConstraints=critical,CA:false\nkeyUsage=critical,nonRepudiation\n");
    config.close();
    // Gives each openssl call the same contract as the function: empty text on exit code 0, else
    // the command line followed by its output and error text.
    auto run = [&](const QStringList& args) -> QString {
        const ToolResult r = RunTool("openssl", args);
        return r.exitCode == 0 ? QString() : "openssl " + args.join(' ') + ":\n" + r.text();
    };
    QString error = run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                         dir + "/ca.key", "-out", dir + "/ca.pem", "-days", "30", "-subj", "/C=IT/O=Test/CN=Test CA",
                         "-extensions", "ca", "-config", dir + "/ext.cnf"});
    if (!error.isEmpty())
        return error;
    // Leaf serials count up from 0x501 (1281), so the first name gets 1281 and the second 1282.
    int serial = 0x501;
    for (const QString& name : leafKeys) {
        QStringList keyArgs = {"genpkey", "-out", dir + "/" + name + ".key"};
        // The key type follows the name's prefix: "rsa1" gets RSA 2048, "p384x" gets P-384, and
        // anything else gets P-256.
        if (name.startsWith("rsa"))
            keyArgs << "-algorithm"
                    << "RSA"
                    << "-pkeyopt"
                    << "rsa_keygen_bits:2048";
        else if (name.startsWith("p384"))
            keyArgs << "-algorithm"
                    << "EC"
                    << "-pkeyopt"
                    << "ec_paramgen_curve:P-384";
        else
            keyArgs << "-algorithm"
                    << "EC"
                    << "-pkeyopt"
                    << "ec_paramgen_curve:P-256";
        // Each leaf yields name.key, name.csr, name.pem and name.der. The first failing step
        // returns its error and leaves behind the files made so far.
        if (!(error = run(keyArgs)).isEmpty())
            return error;
        if (!(error = run({"req", "-new", "-key", dir + "/" + name + ".key", "-subj",
                           "/C=IT/SN=ROSSI/GN=MARIO/CN=ROSSI MARIO " + name, "-out", dir + "/" + name + ".csr"}))
                 .isEmpty())
            return error;
        if (!(error = run({"x509", "-req", "-in", dir + "/" + name + ".csr", "-CA", dir + "/ca.pem", "-CAkey",
                           dir + "/ca.key", "-set_serial", QString::number(serial++), "-days", "30", "-extfile",
                           dir + "/ext.cnf", "-extensions", "leaf", "-out", dir + "/" + name + ".pem"}))
                 .isEmpty())
            return error;
        if (!(error =
                  run({"x509", "-in", dir + "/" + name + ".pem", "-outform", "DER", "-out", dir + "/" + name + ".der"}))
                 .isEmpty())
            return error;
    }
    return {};
}

// Signs with an OpenSSL private key. The encoding it declares can be chosen, so the signer's handling
// of raw and DER ECDSA is exercised; `signingKeyFile` lets a test make it sign with another key.
class SoftwareKeyDevice : public engine::SignatureDevice {
public:
    // A file that cannot be opened leaves its member empty or null instead of failing; ok() is how
    // a caller finds out.
    SoftwareKeyDevice(const QString& certDerFile, const QString& keyFile, engine::SignatureEncoding encoding)
        : m_encoding(encoding)
    {
        QFile certFile(certDerFile);
        if (certFile.open(QIODevice::ReadOnly)) {
            QByteArray der = certFile.readAll();
            m_cert.assign(der.begin(), der.end());
        }
        QFile key(keyFile);
        if (key.open(QIODevice::ReadOnly)) {
            QByteArray pem = key.readAll();
            BIO* bio = BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size()));
            m_key.reset(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
            BIO_free(bio);
        }
    }

    bool ok() const { return !m_cert.empty() && m_key != nullptr; }
    int signatures = 0;
    std::optional<engine::Error> failWith;

    const engine::Bytes& certificate() const override { return m_cert; }
    engine::SignatureEncoding signatureEncoding() const override { return m_encoding; }

    // The digest is signed as already hashed, with SHA-256 declared to EVP whatever algorithm is
    // passed in.
    engine::Result<engine::Bytes> signDigest(engine::DigestAlgorithm, std::span<const std::uint8_t> digest) override
    {
        // Counted before failWith is checked, so refused calls count too. When failWith is set,
        // its error is returned and nothing is signed.
        ++signatures;
        if (failWith)
            return *failWith;
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(m_key.get(), nullptr);
        engine::Bytes out;
        std::size_t length = 0;
        bool fine = ctx && EVP_PKEY_sign_init(ctx) == 1 && EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()) == 1;
        if (fine && EVP_PKEY_get_base_id(m_key.get()) == EVP_PKEY_RSA)
            fine = EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1;
        // The first EVP_PKEY_sign, with no buffer, only reports the largest size. The second
        // writes the signature and sets the real length, which for DER ECDSA can be smaller; hence
        // the resize after it.
        fine = fine && EVP_PKEY_sign(ctx, nullptr, &length, digest.data(), digest.size()) == 1;
        out.resize(length);
        fine = fine && EVP_PKEY_sign(ctx, out.data(), &length, digest.data(), digest.size()) == 1;
        EVP_PKEY_CTX_free(ctx);
        if (!fine)
            return engine::Error{engine::ErrorCode::Crypto, "software signature failed"};
        out.resize(length);
        // Raw ECDSA is r then s, each left-padded with zeros to the key's byte size. P-256 gives
        // (256+7)/8 = 32, so a 64-byte result; P-384 gives 48 and 96 bytes.
        if (m_encoding == engine::SignatureEncoding::EcdsaRaw) {
            const unsigned char* p = out.data();
            ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(out.size()));
            const int half = (EVP_PKEY_get_bits(m_key.get()) + 7) / 8;
            engine::Bytes raw(2 * static_cast<std::size_t>(half));
            BN_bn2binpad(ECDSA_SIG_get0_r(sig), raw.data(), half);
            BN_bn2binpad(ECDSA_SIG_get0_s(sig), raw.data() + half, half);
            ECDSA_SIG_free(sig);
            return raw;
        }
        return out;
    }

private:
    // Lets unique_ptr free the key with EVP_PKEY_free.
    struct KeyFree {
        void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    };
    engine::Bytes m_cert;
    std::unique_ptr<EVP_PKEY, KeyFree> m_key;
    engine::SignatureEncoding m_encoding;
};

// Files in `dir` other than the ones named: temporaries a failed signature must not leave behind.
inline QStringList StrayFiles(const QString& dir, const QStringList& expected)
{
    // The result keeps FolderEntries' name order and includes hidden files.
    QStringList stray;
    const QStringList all = FolderEntries(dir);
    for (const QString& name : all)
        if (!expected.contains(name))
            stray << name;
    return stray;
}

} // namespace telvar::test
