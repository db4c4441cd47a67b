// XAdES enveloped signatures: checked by xmlsec1 (crypto, references, trust in the test CA) and by
// reading the signed properties back, since xmlsec1 does not look at XAdES semantics.

#include "SoftwareKeyDevice.h"
#include "TokenDevice.h"
#include "signing/engine/xml/XAdESSigner.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <openssl/asn1.h>
#include <openssl/x509v3.h>

using namespace telvar;
using engine::ErrorCode;
using engine::SignatureEncoding;

namespace {

const QByteArray kPlainDoc = "<doc><Importo>100.00</Importo></doc>";

// Default and prefixed namespaces, comments and PIs outside and inside the root, unordered
// attributes, CDATA, character references, CRLF line ends and indentation.
const QByteArray kRichDoc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                            "<!-- leading comment -->\r\n"
                            "<?app instruction?>\r\n"
                            "<p:Fattura xmlns:p=\"urn:example:fattura\" xmlns=\"urn:example:default\" versione=\"1\" "
                            "b='2' a=\"1\">\r\n"
                            "  <Header><Importo valuta=\"EUR\">100.00</Importo><Nota><![CDATA[a < b & c]]></Nota>"
                            "<Citt\xc3\xa0>Forl\xc3\xac &#233;</Citt\xc3\xa0></Header>\r\n"
                            "  <!-- inner comment -->\r\n"
                            "  <p:Body xmlns:x=\"urn:x\"><x:Item x:k=\"v\"/></p:Body>\r\n"
                            "</p:Fattura>\r\n";

// One default namespace on the root and one more further down.
const QByteArray kNamespacedDoc = "<Fattura xmlns=\"urn:example:default\"><Header><Importo>100.00</Importo></Header>"
                                  "<Body xmlns:x=\"urn:x\"><x:Item x:k=\"v\"/></Body></Fattura>";

const QByteArray kLatin1Doc = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<doc><Importo>100.00</Importo>"
                              "<Citt\xe0>Forl\xec</Citt\xe0></doc>\n";

struct SignedParts {
    QString signatureId, qualifyingTarget, documentRefId, documentRefUri, propsRefType, propsRefUri, propsId;
    QString objectReference, mimeType, signingTime, certDigest, certDigestMethod, issuerSerial, x509Certificate;
    QString signatureMethod;
    int signatures = 0;
    bool signatureIsLastChildOfRoot = false;
};

SignedParts ReadSignedParts(const QByteArray& xml)
{
    SignedParts parts;
    QXmlStreamReader reader(xml);
    const QString ds = "http://www.w3.org/2000/09/xmldsig#";
    const QString xades = "http://uri.etsi.org/01903/v1.3.2#";
    int depth = 0;
    bool inSigningCertificate = false;
    bool signatureJustClosedAtDepth1 = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            signatureJustClosedAtDepth1 = false;
            ++depth;
            const auto ns = reader.namespaceUri();
            const auto name = reader.name();
            const auto attrs = reader.attributes();
            if (ns == ds && name == u"Signature") {
                ++parts.signatures;
                parts.signatureId = attrs.value("Id").toString();
            } else if (ns == ds && name == u"SignatureMethod") {
                parts.signatureMethod = attrs.value("Algorithm").toString();
            } else if (ns == ds && name == u"Reference") {
                if (attrs.hasAttribute("Type")) {
                    parts.propsRefType = attrs.value("Type").toString();
                    parts.propsRefUri = attrs.value("URI").toString();
                } else {
                    parts.documentRefId = attrs.value("Id").toString();
                    parts.documentRefUri = attrs.value("URI").toString();
                }
            } else if (ns == xades && name == u"QualifyingProperties") {
                parts.qualifyingTarget = attrs.value("Target").toString();
            } else if (ns == xades && name == u"SignedProperties") {
                parts.propsId = attrs.value("Id").toString();
            } else if (ns == xades && name == u"SigningCertificateV2") {
                inSigningCertificate = true;
            } else if (ns == ds && name == u"DigestMethod" && inSigningCertificate) {
                parts.certDigestMethod = attrs.value("Algorithm").toString();
            } else if (ns == ds && name == u"DigestValue" && inSigningCertificate) {
                parts.certDigest = reader.readElementText();
                --depth;
            } else if (ns == xades && name == u"IssuerSerialV2") {
                parts.issuerSerial = reader.readElementText();
                --depth;
            } else if (ns == xades && name == u"SigningTime") {
                parts.signingTime = reader.readElementText();
                --depth;
            } else if (ns == xades && name == u"DataObjectFormat") {
                parts.objectReference = attrs.value("ObjectReference").toString();
            } else if (ns == xades && name == u"MimeType") {
                parts.mimeType = reader.readElementText();
                --depth;
            } else if (ns == ds && name == u"X509Certificate") {
                parts.x509Certificate = reader.readElementText();
                --depth;
            }
        } else if (reader.isEndElement()) {
            if (reader.namespaceUri() == xades && reader.name() == u"SigningCertificateV2")
                inSigningCertificate = false;
            const bool closingSignature = reader.namespaceUri() == ds && reader.name() == u"Signature" && depth == 2;
            --depth;
            if (depth == 0)
                parts.signatureIsLastChildOfRoot = signatureJustClosedAtDepth1;
            signatureJustClosedAtDepth1 = closingSignature;
        } else if (!reader.isWhitespace() || depth != 1) {
            if (!reader.isEndDocument())
                signatureJustClosedAtDepth1 = false;
        }
    }
    return parts;
}

// IssuerSerial decoded with OpenSSL's own GeneralNames and INTEGER decoders, compared with the cert.
bool IssuerSerialMatches(const QByteArray& der, const QByteArray& certDer)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(certDer.constData());
    X509* cert = d2i_X509(nullptr, &p, certDer.size());
    const unsigned char* q = reinterpret_cast<const unsigned char*>(der.constData());
    ASN1_SEQUENCE_ANY* seq = d2i_ASN1_SEQUENCE_ANY(nullptr, &q, der.size());
    bool match = false;
    if (cert && seq && sk_ASN1_TYPE_num(seq) == 2) {
        ASN1_TYPE* names = sk_ASN1_TYPE_value(seq, 0);
        ASN1_TYPE* serial = sk_ASN1_TYPE_value(seq, 1);
        if (names->type == V_ASN1_SEQUENCE && serial->type == V_ASN1_INTEGER) {
            const unsigned char* n = names->value.sequence->data;
            GENERAL_NAMES* gens = d2i_GENERAL_NAMES(nullptr, &n, names->value.sequence->length);
            if (gens && sk_GENERAL_NAME_num(gens) == 1) {
                GENERAL_NAME* gen = sk_GENERAL_NAME_value(gens, 0);
                match = gen->type == GEN_DIRNAME &&
                        X509_NAME_cmp(gen->d.directoryName, X509_get_issuer_name(cert)) == 0 &&
                        ASN1_INTEGER_cmp(serial->value.integer, X509_get0_serialNumber(cert)) == 0;
            }
            GENERAL_NAMES_free(gens);
        }
    }
    sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free);
    X509_free(cert);
    return match;
}

} // namespace

class TestXAdES : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_pki;
    QTemporaryDir m_work;

    QString pki(const QString& name) const { return m_pki.filePath(name); }

    test::ToolResult xmlsecVerify(const QString& file)
    {
        return test::RunTool("xmlsec1", {"--verify", "--trusted-pem", pki("ca.pem"), file});
    }

    // xadesjs canonicalises on its own, so it also catches what libxml2 (shared by the signer and
    // xmlsec1) might get wrong.
    static test::ToolResult xadesjsVerify(const QString& file, const QString& certPem)
    {
        return test::RunTool(
            "node", {qEnvironmentVariable("TELVAR_TEST_SOURCE_DIR") + "/tests/js/verify_xades.mjs", file, certPem});
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_pki.isValid());
        QVERIFY(m_work.isValid());
        const QString error = test::MakeTestPki(m_pki.path(), {"rsa", "rsa-other", "ec", "p384"});
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY2(test::RunTool("xmlsec1", {"--version"}).exitCode == 0, "xmlsec1 is needed (Debian xmlsec1)");
        QVERIFY2(QFileInfo::exists(qEnvironmentVariable("TELVAR_TEST_SOURCE_DIR") + "/tests/js/node_modules/xadesjs"),
                 "the xadesjs verifier is missing: run 'npm ci' in tests/js (scripts/test.sh does)");
    }

    void signsAndVerifies_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<SignatureEncoding>("encoding");
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QByteArray>("tamperFrom");
        QTest::addColumn<QByteArray>("tamperTo");
        // xadesjs departs from canonical XML 1.0 on a PI outside the root, on several namespace
        // declarations on one ancestor and on inherited xml:* attributes; only xmlsec1 checks those.
        QTest::addColumn<bool>("xadesjsToo");
        QTest::newRow("rsa plain") << "rsa" << SignatureEncoding::RsaPkcs1 << kPlainDoc << QByteArray(">100.00<")
                                   << QByteArray(">900.00<") << true;
        QTest::newRow("rsa namespaces") << "rsa" << SignatureEncoding::RsaPkcs1 << kNamespacedDoc << QByteArray("urn:x")
                                        << QByteArray("urn:y") << true;
        QTest::newRow("rsa namespaces+comments+pi")
            << "rsa" << SignatureEncoding::RsaPkcs1 << kRichDoc << QByteArray("versione=\"1\"")
            << QByteArray("versione=\"2\"") << false;
        QTest::newRow("rsa latin1") << "rsa" << SignatureEncoding::RsaPkcs1 << kLatin1Doc << QByteArray(">100.00<")
                                    << QByteArray(">100.01<") << true;
        QTest::newRow("ec der device, rich") << "ec" << SignatureEncoding::EcdsaDer << kRichDoc
                                             << QByteArray(">100.00<") << QByteArray(">100.50<") << false;
        QTest::newRow("ec der device") << "ec" << SignatureEncoding::EcdsaDer << kNamespacedDoc
                                       << QByteArray(">100.00<") << QByteArray(">100.50<") << true;
        QTest::newRow("ec raw device") << "ec" << SignatureEncoding::EcdsaRaw << kPlainDoc << QByteArray("<Importo>")
                                       << QByteArray("<Importo>1") << true;
        // The signed properties are covered too: a changed signing time must fail.
        QTest::newRow("rsa signing time")
            << "rsa" << SignatureEncoding::RsaPkcs1 << kPlainDoc << QByteArray("2026-03-04T05:06:07Z")
            << QByteArray("2026-03-04T05:06:08Z") << true;
    }

    void signsAndVerifies()
    {
        QFETCH(QString, key);
        QFETCH(SignatureEncoding, encoding);
        QFETCH(QByteArray, document);
        QFETCH(QByteArray, tamperFrom);
        QFETCH(QByteArray, tamperTo);
        QFETCH(bool, xadesjsToo);

        QTemporaryDir dir;
        const QString input = dir.filePath("fattura.xml");
        const QString output = dir.filePath("fattura_signed.xml");
        QVERIFY(test::WriteAll(input, document));
        test::SoftwareKeyDevice device(pki(key + ".der"), pki(key + ".key"), encoding);
        QVERIFY(device.ok());

        engine::XAdESSigner signer;
        signer.InputFile = input.toStdString();
        signer.OutputFile = output.toStdString();
        signer.SigningTime = std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} + std::chrono::hours{5} +
                             std::chrono::minutes{6} + std::chrono::seconds{7};
        auto status = signer.Sign(device);
        QVERIFY2(status.ok(), status.ok() ? "" : status.error().message.c_str());
        QCOMPARE(device.signatures, 1);
        QCOMPARE(test::ReadAll(input), document); // the original is untouched

        const auto verified = xmlsecVerify(output);
        QVERIFY2(verified.exitCode == 0, qPrintable(verified.text()));
        QVERIFY2(verified.text().contains("SignedInfo References (ok/all): 2/2"), qPrintable(verified.text()));
        if (xadesjsToo) {
            const auto independent = xadesjsVerify(output, pki(key + ".pem"));
            QVERIFY2(independent.exitCode == 0, qPrintable(independent.text()));
        }

        QByteArray signedXml = test::ReadAll(output);
        QVERIFY2(signedXml.count(tamperFrom) == 1, "tamper target not found once");
        const QString tampered = dir.filePath("tampered.xml");
        QVERIFY(test::WriteAll(tampered, QByteArray(signedXml).replace(tamperFrom, tamperTo)));
        const auto rejected = xmlsecVerify(tampered);
        QVERIFY2(rejected.exitCode != 0, qPrintable(rejected.text()));
        if (xadesjsToo)
            QVERIFY(xadesjsVerify(tampered, pki(key + ".pem")).exitCode != 0);
        QVERIFY(QStringList(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden)).size() == 3);
    }

    // The real path: the key stays on a SoftHSM token (RSA, EC, and a key that wants the PIN for
    // every signature), the trust anchor is the token's CA.
    void signsWithToken_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("certPem");
        QTest::addColumn<QString>("signatureMethod");
        const QString rsa = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
        QTest::newRow("rsa") << "FIRMA"
                             << "firma_qes.pem" << rsa;
        QTest::newRow("ec") << "FIRMAEC"
                            << "firmaec_qes.pem"
                            << "http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256";
        QTest::newRow("pin per signature") << "FIRMAPPS"
                                           << "firmapps_qes.pem" << rsa;
    }

    void signsWithToken()
    {
        QFETCH(QString, token);
        QFETCH(QString, certPem);
        QFETCH(QString, signatureMethod);
        QTemporaryDir dir;
        auto tokenDevice = test::OpenTokenDevice(dir.path(), token);
        QVERIFY2(tokenDevice->ok(), qPrintable(tokenDevice->error));
        const QString ca = tokenDevice->tokens.ca();
        const QString cert = tokenDevice->tokens.cert(certPem);

        const QString input = dir.filePath("fattura.xml");
        const QString output = dir.filePath("fattura.signed.xml");
        QVERIFY(test::WriteAll(input, kNamespacedDoc));
        engine::XAdESSigner signer;
        signer.InputFile = input.toStdString();
        signer.OutputFile = output.toStdString();
        auto status = signer.Sign(*tokenDevice->device);
        QVERIFY2(status.ok(), status.ok() ? "" : status.error().message.c_str());

        auto verified = test::RunTool("xmlsec1", {"--verify", "--trusted-pem", ca, output});
        QVERIFY2(verified.exitCode == 0, qPrintable(verified.text()));
        verified = xadesjsVerify(output, cert);
        QVERIFY2(verified.exitCode == 0, qPrintable(verified.text()));
        QCOMPARE(ReadSignedParts(test::ReadAll(output)).signatureMethod, signatureMethod);
        const QString tampered = dir.filePath("tampered.xml");
        QVERIFY(test::WriteAll(tampered, test::ReadAll(output).replace("urn:x", "urn:y")));
        QVERIFY(test::RunTool("xmlsec1", {"--verify", "--trusted-pem", ca, tampered}).exitCode != 0);
        QVERIFY(xadesjsVerify(tampered, cert).exitCode != 0);
    }

    void signedPropertiesDescribeSignerAndDocument()
    {
        QTemporaryDir dir;
        const QString input = dir.filePath("a.xml");
        const QString output = dir.filePath("a.signed.xml");
        QVERIFY(test::WriteAll(input, kRichDoc));
        test::SoftwareKeyDevice device(pki("ec.der"), pki("ec.key"), SignatureEncoding::EcdsaDer);
        engine::XAdESSigner signer;
        signer.InputFile = input.toStdString();
        signer.OutputFile = output.toStdString();
        signer.SigningTime = std::chrono::sys_days{std::chrono::year{2031} / 12 / 31} + std::chrono::hours{23};
        QVERIFY(signer.Sign(device).ok());

        const QByteArray certDer = test::ReadAll(pki("ec.der"));
        const SignedParts parts = ReadSignedParts(test::ReadAll(output));
        QCOMPARE(parts.signatures, 1);
        QVERIFY(parts.signatureIsLastChildOfRoot);
        QCOMPARE(parts.signatureMethod, QString("http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256"));
        QCOMPARE(parts.signingTime, QString("2031-12-31T23:00:00Z"));
        QCOMPARE(parts.certDigestMethod, QString("http://www.w3.org/2001/04/xmlenc#sha256"));
        QCOMPARE(parts.certDigest,
                 QString::fromLatin1(QCryptographicHash::hash(certDer, QCryptographicHash::Sha256).toBase64()));
        QCOMPARE(parts.x509Certificate, QString::fromLatin1(certDer.toBase64()));
        QVERIFY(IssuerSerialMatches(QByteArray::fromBase64(parts.issuerSerial.toLatin1()), certDer));
        QCOMPARE(parts.documentRefUri, QString(""));
        QVERIFY(!parts.documentRefId.isEmpty());
        QCOMPARE(parts.objectReference, "#" + parts.documentRefId);
        QCOMPARE(parts.mimeType, QString("text/xml"));
        QCOMPARE(parts.propsRefType, QString("http://uri.etsi.org/01903#SignedProperties"));
        QVERIFY(!parts.propsId.isEmpty());
        QCOMPARE(parts.propsRefUri, "#" + parts.propsId);
        QCOMPARE(parts.qualifyingTarget, "#" + parts.signatureId);
    }

    void refusesBadInput_data()
    {
        QTest::addColumn<QString>("kind"); // "content", "missing", "directory"
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<qulonglong>("maxSize");
        QTest::addColumn<ErrorCode>("expected");
        const qulonglong normal = engine::XAdESSigner::kDefaultMaxInputSize;
        QTest::newRow("malformed") << "content" << QByteArray("<doc><a>1</doc>") << normal << ErrorCode::InvalidInput;
        QTest::newRow("not xml") << "content" << QByteArray("just text") << normal << ErrorCode::InvalidInput;
        QTest::newRow("two roots") << "content" << QByteArray("<a/><b/>") << normal << ErrorCode::InvalidInput;
        QTest::newRow("empty") << "content" << QByteArray() << normal << ErrorCode::InvalidInput;
        QTest::newRow("missing") << "missing" << QByteArray() << normal << ErrorCode::Io;
        QTest::newRow("directory") << "directory" << QByteArray() << normal << ErrorCode::Io;
        QTest::newRow("too large") << "content" << kPlainDoc << qulonglong(16) << ErrorCode::InvalidInput;
        QTest::newRow("external entity") << "content"
                                         << QByteArray("<!DOCTYPE r [<!ENTITY x SYSTEM \"file://SECRET\">]><r>&x;</r>")
                                         << normal << ErrorCode::InvalidInput;
        QTest::newRow("parameter entity")
            << "content" << QByteArray("<!DOCTYPE r [<!ENTITY % p SYSTEM \"file://SECRET\"> %p;]><r>&x;</r>") << normal
            << ErrorCode::InvalidInput;
        QTest::newRow("external dtd") << "content" << QByteArray("<!DOCTYPE r SYSTEM \"file://SECRET\"><r>x</r>")
                                      << normal << ErrorCode::InvalidInput;
        QTest::newRow("entity expansion")
            << "content"
            << QByteArray("<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                          "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]><r>&c;&c;&c;</r>")
            << normal << ErrorCode::InvalidInput;
    }

    void refusesBadInput()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, content);
        QFETCH(qulonglong, maxSize);
        QFETCH(ErrorCode, expected);

        QTemporaryDir dir;
        // A local file an external entity points at: its content must never show up anywhere.
        const QString secret = dir.filePath("secret.txt");
        const QByteArray marker = "SECRET-MARKER-7f3a";
        QVERIFY(test::WriteAll(secret, marker));
        const QString input = dir.filePath("in.xml");
        const QString output = dir.filePath("out.xml");
        if (kind == "content")
            QVERIFY(test::WriteAll(input, QByteArray(content).replace("SECRET", secret.toUtf8())));
        else if (kind == "directory")
            QVERIFY(QDir().mkdir(input));
        QVERIFY(test::WriteAll(output, "previous output"));

        test::SoftwareKeyDevice device(pki("rsa.der"), pki("rsa.key"), SignatureEncoding::RsaPkcs1);
        engine::XAdESSigner signer;
        signer.InputFile = input.toStdString();
        signer.OutputFile = output.toStdString();
        signer.MaxInputSize = maxSize;
        auto status = signer.Sign(device);
        QVERIFY(!status.ok());
        QCOMPARE(status.error().code, expected);
        QVERIFY(!status.error().message.empty());
        QVERIFY(!QByteArray::fromStdString(status.error().message).contains(marker));
        QCOMPARE(device.signatures, 0);
        QCOMPARE(test::ReadAll(output), QByteArray("previous output"));
        QCOMPARE(test::StrayFiles(dir.path(), {"secret.txt", "in.xml", "out.xml"}), QStringList());
    }

    void deviceProblemsLeaveNoOutput_data()
    {
        QTest::addColumn<QString>("cert");
        QTest::addColumn<QString>("key");
        QTest::addColumn<SignatureEncoding>("encoding");
        QTest::addColumn<bool>("deviceFails");
        QTest::addColumn<ErrorCode>("expected");
        QTest::newRow("device error") << "rsa"
                                      << "rsa" << SignatureEncoding::RsaPkcs1 << true << ErrorCode::PinIncorrect;
        QTest::newRow("signs with another key")
            << "rsa"
            << "rsa-other" << SignatureEncoding::RsaPkcs1 << false << ErrorCode::Device;
        QTest::newRow("declares the wrong encoding")
            << "ec"
            << "ec" << SignatureEncoding::RsaPkcs1 << false << ErrorCode::Device;
        QTest::newRow("unsupported curve") << "p384"
                                           << "p384" << SignatureEncoding::EcdsaDer << false << ErrorCode::NotSupported;
    }

    void deviceProblemsLeaveNoOutput()
    {
        QFETCH(QString, cert);
        QFETCH(QString, key);
        QFETCH(SignatureEncoding, encoding);
        QFETCH(bool, deviceFails);
        QFETCH(ErrorCode, expected);

        QTemporaryDir dir;
        const QString input = dir.filePath("in.xml");
        QVERIFY(test::WriteAll(input, kPlainDoc));
        test::SoftwareKeyDevice device(pki(cert + ".der"), pki(key + ".key"), encoding);
        if (deviceFails)
            device.failWith = engine::Error{ErrorCode::PinIncorrect, "CKR_PIN_INCORRECT", 0xa0};
        engine::XAdESSigner signer;
        signer.InputFile = input.toStdString();
        signer.OutputFile = dir.filePath("out.xml").toStdString();
        auto status = signer.Sign(device);
        QVERIFY(!status.ok());
        QCOMPARE(status.error().code, expected);
        QCOMPARE(test::StrayFiles(dir.path(), {"in.xml"}), QStringList());
    }

    void refusesToOverwriteTheInput()
    {
        QTemporaryDir dir;
        const QString input = dir.filePath("in.xml");
        QVERIFY(test::WriteAll(input, kPlainDoc));
        test::SoftwareKeyDevice device(pki("rsa.der"), pki("rsa.key"), SignatureEncoding::RsaPkcs1);
        engine::XAdESSigner signer;
        signer.InputFile = input.toStdString();
        signer.OutputFile = (dir.path() + "/./in.xml").toStdString();
        QVERIFY(!signer.Sign(device).ok());
        QCOMPARE(test::ReadAll(input), kPlainDoc);
    }
};

QTEST_GUILESS_MAIN(TestXAdES)
#include "tst_xades.moc"
