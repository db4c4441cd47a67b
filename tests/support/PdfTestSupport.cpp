/*
 * Test helpers for PDF signing: they build a throw-away PKI with the openssl and certutil tools,
 * make a detached CAdES SignedData over a digest given by the caller, and judge the resulting PDFs
 * with pdfsig, openssl cms, qpdf and pdftoppm. TestPki::create must run before cmsForDigest, which
 * reads the signer certificate and key from the folder create filled. OpenSSL objects are held in
 * unique_ptrs whose deleter calls the matching free function, so every early error return releases
 * them. The external tools are judged by exit code and by counting fixed phrases in their output.
 */
#include "PdfTestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QRegularExpression>

#include <openssl/asn1t.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>

namespace telvar::test {

namespace {

// Binds an OpenSSL free function into the deleter's type, so each pointer alias carries no extra
// state.
template <class T, void (*F)(T*)> struct Deleter {
    void operator()(T* p) const { F(p); }
};
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;

engine::Error CryptoError(const char* what)
{
    return engine::Error{engine::ErrorCode::Crypto, what};
}

} // namespace

// Runs the steps in order and stops at the first failure. The CA is self-signed with an EC P-256
// key, then an RSA 2048 request is signed by that CA with the extensions from signer.ext.
bool TestPki::create(const QString& folder, QString* error)
{
    m_dir = folder;
    QDir().mkpath(folder + "/nss");
    QFile ext(folder + "/signer.ext");
    if (!ext.open(QIODevice::WriteOnly))
        return false;
    // Read by the x509 step through -extfile: an end-entity certificate whose only key usage is
    // non-repudiation.
    ext.write("basicConstraints=CA:FALSE\nkeyUsage=critical,nonRepudiation\n"
              "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n");
    ext.close();
    const QList<QStringList> steps = {
        {"openssl",
         "req",
         "-x509",
         "-newkey",
         "ec",
         "-pkeyopt",
         "ec_paramgen_curve:P-256",
         "-nodes",
         "-keyout",
         folder + "/ca.key",
         "-out",
         caCert(),
         "-days",
         "3650",
         "-subj",
         "/CN=Telvar Test CA/O=Test",
         "-addext",
         "basicConstraints=critical,CA:TRUE",
         "-addext",
         "keyUsage=critical,keyCertSign,cRLSign"},
        {"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", signerKey(), "-out", folder + "/signer.csr",
         "-subj", "/CN=ROSSI MARIO/serialNumber=TINIT-RSSMRA80A01H501U/C=IT"},
        {"openssl", "x509", "-req", "-in", folder + "/signer.csr", "-CA", caCert(), "-CAkey", folder + "/ca.key",
         "-CAcreateserial", "-out", signerCert(), "-days", "3650", "-extfile", folder + "/signer.ext"},
    };
    for (const QStringList& step : steps) {
        // On failure the error holds the whole command line followed by the tool's output.
        if (const test::ToolResult run = test::RunTool(step.first(), step.mid(1)); run.exitCode != 0) {
            if (error)
                *error = step.join(' ') + ": " + run.text();
            return false;
        }
    }
    // CreateNssDatabase returns an empty string on failure, so true means every step, the NSS
    // database included, succeeded.
    return !CreateNssDatabase(folder + "/nss", caCert(), error).isEmpty();
}

QString CreateNssDatabase(const QString& folder, const QString& caPem, QString* error)
{
    QDir().mkpath(folder);
    const QString db = "sql:" + folder;
    // An empty-password database is created first, then the CA is added under the nickname
    // "testca" with the trust flags "CT,C,C".
    const QList<QStringList> steps = {
        {"certutil", "-N", "-d", db, "--empty-password"},
        {"certutil", "-A", "-d", db, "-n", "testca", "-t", "CT,C,C", "-i", caPem},
    };
    for (const QStringList& step : steps) {
        if (const test::ToolResult run = test::RunTool(step.first(), step.mid(1)); run.exitCode != 0) {
            if (error)
                *error = step.join(' ') + ": " + run.text();
            return QString();
        }
    }
    return db;
}

engine::Result<std::vector<std::uint8_t>> TestPki::cmsForDigest(std::span<const std::uint8_t> digest) const
{
    const QByteArray certPem = ReadAll(signerCert());
    const QByteArray keyPem = ReadAll(signerKey());
    BioPtr certBio(BIO_new_mem_buf(certPem.constData(), static_cast<int>(certPem.size())));
    BioPtr keyBio(BIO_new_mem_buf(keyPem.constData(), static_cast<int>(keyPem.size())));
    X509Ptr cert(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
    KeyPtr key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    if (!cert || !key)
        return CryptoError("cannot read the test certificate or key");

    // CMS_PARTIAL leaves the SignedData unfinished, so a signer can be added and its signature
    // filled in by hand below. CMS_DETACHED keeps the content out.
    const unsigned flags = CMS_BINARY | CMS_PARTIAL | CMS_DETACHED;
    CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
    if (!cms)
        return CryptoError("CMS_sign");
    // CMS_PARTIAL again keeps OpenSSL from signing, because no content is given from which it
    // could compute the message digest. CMS_CADES adds the signing-certificate-v2 attribute.
    CMS_SignerInfo* si = CMS_add1_signer(cms.get(), cert.get(), key.get(), EVP_sha256(),
                                         CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP | CMS_CADES);
    if (!si)
        return CryptoError("CMS_add1_signer");
    // The message digest is the caller's own value, so the signature covers content hashed
    // elsewhere.
    if (CMS_signed_add1_attr_by_NID(si, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data), -1) != 1 ||
        CMS_signed_add1_attr_by_NID(si, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, digest.data(),
                                    static_cast<int>(digest.size())) != 1)
        return CryptoError("signed attributes");

    // The stack only borrows the attributes owned by si, which is why it is freed with
    // sk_X509_ATTRIBUTE_free and not pop_free.
    STACK_OF(X509_ATTRIBUTE)* attrs = sk_X509_ATTRIBUTE_new_null();
    for (int i = 0; i < CMS_signed_get_attr_count(si); ++i)
        sk_X509_ATTRIBUTE_push(attrs, CMS_signed_get_attr(si, i));
    unsigned char* der = nullptr;
    // Encodes the attributes with the PKCS7_ATTR_SIGN template as a DER SET OF, the form that is
    // signed.
    const int derLen = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(attrs), &der, ASN1_ITEM_rptr(PKCS7_ATTR_SIGN));
    sk_X509_ATTRIBUTE_free(attrs);
    if (derLen <= 0)
        return CryptoError("encoding the signed attributes");

    MdCtxPtr md(EVP_MD_CTX_new());
    size_t sigLen = 0;
    std::vector<unsigned char> sig;
    // The first EVP_DigestSign call passes a null buffer and only reports the largest signature
    // length.
    bool ok = md && EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
              EVP_DigestSign(md.get(), nullptr, &sigLen, der, static_cast<size_t>(derLen)) == 1;
    if (ok) {
        sig.resize(sigLen);
        ok = EVP_DigestSign(md.get(), sig.data(), &sigLen, der, static_cast<size_t>(derLen)) == 1;
        // Shrinks to the length actually written, which can be below that maximum.
        sig.resize(sigLen);
    }
    OPENSSL_free(der);
    if (!ok)
        return CryptoError("signing");
    // Stores the hand-made signature in the SignerInfo's signature value.
    ASN1_STRING_set(CMS_SignerInfo_get0_signature(si), sig.data(), static_cast<int>(sig.size()));

    unsigned char* out = nullptr;
    const int outLen = i2d_CMS_ContentInfo(cms.get(), &out);
    if (outLen <= 0)
        return CryptoError("encoding the CMS");
    std::vector<std::uint8_t> bytes(out, out + outLen);
    OPENSSL_free(out);
    return bytes;
}

// Signatures are counted by lines that start with "Signature #n:". The other counts are
// occurrences of fixed phrases, so two good signatures give signatures 2, valid 2 and trusted 2.
PdfsigReport RunPdfsig(const QString& nssDir, const QString& pdf)
{
    PdfsigReport r;
    const test::ToolResult run = test::RunTool("pdfsig", {"-nssdir", nssDir, pdf});
    r.exitCode = run.exitCode;
    r.text = run.text();
    r.signatures =
        static_cast<int>(r.text.count(QRegularExpression("^Signature #\\d+:", QRegularExpression::MultilineOption)));
    r.valid = static_cast<int>(r.text.count("Signature is Valid."));
    r.trusted = static_cast<int>(r.text.count("Certificate is Trusted."));
    r.totalDocument = static_cast<int>(r.text.count("Total document signed"));
    return r;
}

CadesCheck VerifySignaturesWithOpenssl(const QString& pdf, const QString& caPem, const QString& workDir)
{
    CadesCheck check;
    QDir().mkpath(workDir);
    // The copy sits in workDir so that "pdfsig -dump", run there, writes dump.pdf.sig0,
    // dump.pdf.sig1 and so on beside it.
    const QString copy = workDir + "/dump.pdf";
    QFile::remove(copy);
    QFile::copy(pdf, copy);
    test::RunTool("pdfsig", {"-dump", "dump.pdf"}, {.workDir = workDir});

    const QByteArray bytes = ReadAll(copy);
    // The signed content is the two ranges joined. For [0 100 200 50] that is bytes 0 to 99
    // followed by bytes 200 to 249.
    static const QRegularExpression byteRange(R"(/ByteRange\s*\[\s*(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s*\])");
    auto it = byteRange.globalMatch(QString::fromLatin1(bytes));
    // Pairs the i-th ByteRange in the file with the i-th dumped signature, relying on both being
    // in the same order.
    for (int i = 0; it.hasNext(); ++i) {
        const auto m = it.next();
        ++check.signatures;
        const QByteArray content = bytes.mid(m.captured(1).toLongLong(), m.captured(2).toLongLong()) +
                                   bytes.mid(m.captured(3).toLongLong(), m.captured(4).toLongLong());
        const QString contentFile = workDir + QString("/content%1.bin").arg(i);
        QFile f(contentFile);
        // A content file that cannot be written skips the check, so that signature is counted but
        // not verified.
        if (!f.open(QIODevice::WriteOnly))
            continue;
        f.write(content);
        f.close();
        const test::ToolResult run = test::VerifyCms(workDir + QString("/dump.pdf.sig%1").arg(i), caPem, contentFile);
        check.log += run.text();
        // Needs both a zero exit code and the success phrase.
        if (run.exitCode == 0 && run.text().contains("CAdES Verification successful"))
            ++check.verified;
    }
    return check;
}

bool QpdfCheckClean(const QString& pdf, QString* output)
{
    // `output` must point to a string, since it is written without a check.
    const test::ToolResult run = test::RunTool("qpdf", {"--check", pdf});
    *output = run.text();
    // The file counts as clean only with a zero exit code, qpdf's no-errors phrase, and no
    // "warning" in any letter case.
    return run.exitCode == 0 && output->contains("No syntax or stream encoding errors found") &&
           !output->contains("WARNING", Qt::CaseInsensitive);
}

QImage RenderPage(const QString& pdf, int page, const QString& workDir)
{
    const QString prefix = workDir + "/render";
    // The old render is removed first, so a failed pdftoppm run yields a null QImage instead of a
    // stale picture.
    QFile::remove(prefix + ".png");
    // With -singlefile the output is prefix.png, with no page number added to the name.
    test::RunTool("pdftoppm", {"-cropbox", "-r", "72", "-f", QString::number(page), "-l", QString::number(page),
                               "-singlefile", "-png", pdf, prefix});
    return QImage(prefix + ".png");
}

QByteArray TwoColourJpeg(int width, int height, QColor left, QColor right)
{
    QImage img(width, height, QImage::Format_RGB32);
    QPainter p(&img);
    p.fillRect(0, 0, width / 2, height, left);
    // For an odd width the right half gets the extra column: width 5 gives 2 columns on the left
    // and 3 on the right.
    p.fillRect(width / 2, 0, width - width / 2, height, right);
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "JPEG", 95);
    return bytes;
}

bool Near(QColor actual, QColor wanted, int tolerance)
{
    // Compares red, green and blue only, ignoring alpha.
    return std::abs(actual.red() - wanted.red()) <= tolerance &&
           std::abs(actual.green() - wanted.green()) <= tolerance &&
           std::abs(actual.blue() - wanted.blue()) <= tolerance;
}

QString FixturePdf(const QString& name)
{
    // Resolved under the source tree named by TELVAR_TEST_SOURCE_DIR.
    return qEnvironmentVariable("TELVAR_TEST_SOURCE_DIR") + "/tests/fixtures/pdf/" + name;
}

} // namespace telvar::test
