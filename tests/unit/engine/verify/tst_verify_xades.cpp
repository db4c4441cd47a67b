// XAdES verification: our own enveloped signatures (SoftHSM, RSA and P-256), enveloped and enveloping
// signatures made by xmlsec1 from templates, tampered copies, unknown or missing anchors, references
// that must never be followed, and the hostile corpus.

#include "FormatVerifyHelpers.h"
#include "SoftwareKeyDevice.h"
#include "TokenDevice.h"
#include "VerifyTestPki.h"
#include "signing/engine/verify/SignatureChecks.h"
#include "signing/engine/verify/XadesVerifier.h"
#include "signing/engine/xml/XAdESSigner.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtTest>

#include <limits>

using namespace telvar;
using namespace telvar::test;

namespace {

// After the test certificates were made (the fixture may have just made them).
const auto kSigningTime =
    std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now() + std::chrono::minutes{2});

// The reference most templates here use: an empty URI, so the whole document, with only the
// enveloped-signature transform and SHA-256, and an empty DigestValue for xmlsec1 to fill. The
// SHA-1 row of weakAlgorithmsAreIndeterminate rewrites its DigestMethod and empty DigestValue
// text, so that text must stay exactly as written here for the replacement to match.
const QByteArray kEnvelopedReference =
    "<ds:Reference URI=\"\"><ds:Transforms><ds:Transform "
    "Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/></ds:Transforms>"
    "<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><ds:DigestValue/></ds:Reference>";

// The enveloped reference followed by a canonicalisation transform (the whole element as given).
QByteArray EnvelopedWith(const QByteArray& canonicalisation)
{
    // The canonicalisation transform comes after the enveloped-signature transform, so the
    // signature is removed before canonicalising. These references digest with SHA-512, not
    // SHA-256 as kEnvelopedReference does. For example, passing the C14N 1.1 transform gives a
    // reference with two ds:Transform children and an empty DigestValue.
    return "<ds:Reference URI=\"\"><ds:Transforms><ds:Transform "
           "Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>" +
           canonicalisation +
           "</ds:Transforms><ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha512\"/><ds:DigestValue/>"
           "</ds:Reference>";
}

// Checked as one tree, or as a stream whatever the file's size.
engine::verify::XmlSignatureContext TreeContext()
{
    // With streamAbove at the largest std::uint64_t, no file size is above it, so
    // VerifyXmlSignatures builds a tree. This is how the hostile and large-file tests reach the
    // tree's "larger" and "elements" refusals.
    engine::verify::XmlSignatureContext context;
    context.streamAbove = std::numeric_limits<std::uint64_t>::max();
    return context;
}

engine::verify::XmlSignatureContext StreamContext()
{
    engine::verify::XmlSignatureContext context;
    // With streamAbove at zero, any file of one byte or more is above it, so even a small document
    // is streamed.
    context.streamAbove = 0;
    return context;
}

} // namespace

// Each private slot is a Qt Test case. initTestCase runs first and makes the PKI and the two
// token-signed files that later slots read, so those slots depend on it. Generated files go into
// m_dir under fixed names, and a name such as tampered.xml is rewritten by each test that uses it.
class TestVerifyXades : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // MakeTestPki puts rsa.key, rsa.pem, rsa.der and ca.pem here. xmlsec1 signs with the key and
    // the PEM certificate, the DER bytes go into templates, and ca.pem is the anchor for xmlsec1's
    // signatures.
    QTemporaryDir m_pki; // a CA of its own, unknown to the token's certificates
    // Filled by signWithToken from the token it opens. It is the anchor for the token-signed
    // files, and baselineAttributes reads its bytes as a certificate other than the signer's.
    QString m_hsmCa;
    QString m_rsaSigned, m_ecSigned; // our signer's outputs on the RSA and P-256 tokens
    // initTestCase cuts it to whole seconds, since the report times compared with it carry no
    // fractions.
    QDateTime m_claimed;             // signing time of the xmlsec1 signatures, in UTC
    // The claimed time as UTC text with a Z suffix, which is the form passed to XadesTemplate as
    // the signing time.
    QByteArray claimedText() const { return m_claimed.toString("yyyy-MM-ddTHH:mm:ssZ").toLatin1(); }

    // Every generated file lives under m_dir, so the temporary directory removes them all when the
    // test object goes away.
    QString path(const QString& name) const { return m_dir.filePath(name); }

    // Signs with our XAdESSigner on a freshly opened token and returns the output path. It returns
    // an empty string, after a warning, when the token does not open or signing fails, and callers
    // check for that. Without input it writes a small Fattura holding "100.00", valuta="EUR" and a
    // comment, which the tamper rows search for. time may be std::nullopt; it is handed as is to
    // the signer's SigningTime.
    QString signWithToken(const QString& label, const QString& name,
                          std::optional<std::chrono::system_clock::time_point> time = kSigningTime,
                          const QString& input = {})
    {
        // The token's directory exists only for this call, so signing must finish before
        // returning; the signed file itself goes to m_dir.
        QTemporaryDir tokenDir;
        auto token = OpenTokenDevice(tokenDir.path(), label);
        if (!token->ok())
            return {};
        m_hsmCa = token->tokens.ca();
        if (input.isEmpty())
            WriteAll(path(name + ".in.xml"), "<?xml version=\"1.0\"?>\n<Fattura xmlns=\"urn:example:f\" versione=\"1\">"
                                             "<Importo valuta=\"EUR\">100.00</Importo><!-- nota --></Fattura>\n");
        engine::XAdESSigner signer;
        // An explicit input, as largeDocumentVerifiesStreamed gives, is signed in place of the
        // default Fattura.
        signer.InputFile = (input.isEmpty() ? path(name + ".in.xml") : input).toStdString();
        signer.OutputFile = path(name).toStdString();
        signer.SigningTime = time;
        // The error text is logged so that a failing fixture shows why before the caller's QVERIFY
        // stops it.
        if (auto s = signer.Sign(*token->device); !s) {
            qWarning("%s", s.error().message.c_str());
            return {};
        }
        return path(name);
    }

    // Goes through VerifyFile, which picks the format from the file and fills a FileReport.
    // Anchors are given as file paths and turned into trust anchors by AnchorsFrom.
    FileReport verify(const QString& file, const QStringList& anchors)
    {
        return engine::verify::VerifyFile(file.toStdString(), AnchorsFrom(anchors));
    }

    // xmlsec1 signs `document` (which holds a template) with the test PKI's RSA key.
    QString signWithXmlsec(const QString& name, const QByteArray& document, const QStringList& extraIds = {})
    {
        // The template sits beside the output as name.tpl and is the last argument xmlsec1
        // receives.
        WriteAll(path(name + ".tpl"), document);
        ToolOptions inFolder;
        inFolder.workDir = m_dir.path(); // a detached reference names a file there
        // The key and certificate go as one "key,cert" pair. --id-attr:Id makes xmlsec1 treat the
        // Id attribute of XAdES 1.3.2 SignedProperties elements as an identifier, so a "#..."
        // reference to the signed properties resolves when signing.
        QStringList arguments{"--sign", "--privkey-pem", m_pki.filePath("rsa.key") + "," + m_pki.filePath("rsa.pem"),
                              "--id-attr:Id", "http://uri.etsi.org/01903/v1.3.2#:SignedProperties"};
        // Each extra element name gets its own --id-attr:Id pair. For example, {"Fattura"} lets
        // the reference "#F" reach <Fattura Id="F">.
        for (const QString& element : extraIds)
            arguments << "--id-attr:Id" << element;
        const ToolResult r =
            RunTool("xmlsec1", arguments + QStringList{"--output", path(name), path(name + ".tpl")}, inFolder);
        // A non-zero exit is logged with the tool's description and turned into an empty path,
        // which callers reject.
        if (r.exitCode != 0) {
            qWarning("%s", qPrintable(r.describe()));
            return {};
        }
        return path(name);
    }

private slots:
    // The PKI is made before m_claimed is taken, so the claimed time, one minute ahead of now,
    // falls after its certificate was made. Both token files are signed here once and reused by
    // the checks that follow.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid() && m_pki.isValid());
        const QString error = MakeTestPki(m_pki.path(), {"rsa"});
        m_claimed = QDateTime::currentDateTimeUtc().addSecs(60);
        // Rebuilds the time from hour, minute and second only, which drops milliseconds. The text
        // written into templates and the time the report formats then agree to the second.
        m_claimed.setTime(QTime(m_claimed.time().hour(), m_claimed.time().minute(), m_claimed.time().second()));
        // The PKI error is checked only after m_claimed is set; any text in it fails the case and
        // is printed.
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // "FIRMA" and "FIRMAEC" are the token labels for the RSA and P-256 signers whose outputs
        // m_rsaSigned and m_ecSigned hold.
        m_rsaSigned = signWithToken("FIRMA", "rsa.xml");
        m_ecSigned = signWithToken("FIRMAEC", "ec.xml");
        QVERIFY(!m_rsaSigned.isEmpty() && !m_ecSigned.isEmpty());
    }

    // One row per token: the expected signer name, fiscal code, organisation (empty on the RSA
    // certificate) and signature algorithm family.
    void ourSignaturesAreValid_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("fiscalCode");
        QTest::addColumn<QString>("organisation");
        QTest::addColumn<QString>("algorithm");
        QTest::newRow("RSA") << m_rsaSigned << "ROSSI MARIO"
                             << "RSSMRA80A01H501U"
                             << ""
                             << "RSA";
        QTest::newRow("P-256") << m_ecSigned << "NICOLÒ D'AMICO"
                               << "DMCNCL75B12F205X"
                               << "ACME S.p.A."
                               << "ECDSA";
    }

    // The file must be fully valid as XAdES, with one signature whose subject fields match the
    // row, a two-certificate chain, SHA-256 as its digest and no revocation check.
    void ourSignaturesAreValid()
    {
        QFETCH(QString, file);
        QFETCH(QString, name);
        const FileReport report = verify(file, {m_hsmCa});
        QVERIFY2(report.AllValid(), qPrintable(Describe(report)));
        QCOMPARE(report.format, std::string("XAdES"));
        QCOMPARE(report.signatures.size(), std::size_t(1));
        const SignatureReport& s = report.signatures[0];
        QCOMPARE(QString::fromStdString(s.signerName), name);
        // QTEST compares with the current row's column of that name, so these expected values come
        // from the data function.
        QTEST(QString::fromStdString(s.fiscalCode), "fiscalCode");
        QTEST(QString::fromStdString(s.organisation), "organisation");
        QTEST(QString::fromStdString(s.signatureAlgorithm), "algorithm");
        QCOMPARE(s.digestAlgorithm, std::string("SHA-256"));
        QCOMPARE(s.format, std::string("XAdES"));
        QVERIFY(s.signer.has_value());
        QCOMPARE(s.chain.size(), std::size_t(2)); // signer and the test CA
        // The expected time goes through the verifier's own FormatReportTime, so this check does
        // not depend on a format spelled out here.
        const std::time_t expected = std::chrono::system_clock::to_time_t(kSigningTime);
        QCOMPARE(s.claimedSigningTime, engine::verify::FormatReportTime(expected));
        QVERIFY(!s.revocationChecked);
    }

    // One byte changed in the signed document, in the signed properties, in the signature value;
    // and the certificate the signed properties name swapped for another.
    void tamperedCopiesAreInvalid_data()
    {
        // Each row replaces `from` with `to` in both token files. `after` is handed to Replaced
        // and is empty in every row but the signed-info one. Changes in the Fattura content must
        // give ContentDigestMismatch; changes in the signed properties or SignedInfo must give
        // SignatureValueMismatch.
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QByteArray>("to");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<Reason>("reason");
        QTest::newRow("content") << QByteArray("100.00") << QByteArray("900.00") << QByteArray()
                                 << Reason::ContentDigestMismatch;
        QTest::newRow("attribute in content") << QByteArray("valuta=\"EUR\"") << QByteArray("valuta=\"USD\"")
                                              << QByteArray() << Reason::ContentDigestMismatch;
        // Matches the first digit of the signing time and changes it from 2 to 1, so the row
        // depends on the written time starting with that digit.
        QTest::newRow("signing time") << QByteArray("<xades:SigningTime>2") << QByteArray("<xades:SigningTime>1")
                                      << QByteArray() << Reason::SignatureValueMismatch;
        QTest::newRow("mime type") << QByteArray("text/xml") << QByteArray("text/xmm") << QByteArray()
                                   << Reason::SignatureValueMismatch;
        // Changes one letter of an Id beginning "xmldsig-", with "<ds:Reference" passed as
        // `after`.
        QTest::newRow("signed info") << QByteArray("Id=\"xmldsig-") << QByteArray("Id=\"xmldsiG-")
                                     << QByteArray("<ds:Reference") << Reason::SignatureValueMismatch;
    }

    // Both token files get the same edit and go through VerifyFile against the token CA.
    void tamperedCopiesAreInvalid()
    {
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        QFETCH(QByteArray, after);
        QFETCH(Reason, reason);
        for (const QString& original : {m_rsaSigned, m_ecSigned}) {
            // An empty result counts as a failed replacement, so each row's text must be found in
            // both files.
            const QByteArray tampered = Replaced(ReadAll(original), from, to, after);
            QVERIFY(!tampered.isEmpty());
            QVERIFY(WriteAll(path("tampered.xml"), tampered));
            const FileReport report = verify(path("tampered.xml"), {m_hsmCa});
            QVERIFY2(report.signatures.size() == 1, qPrintable(Describe(report)));
            QCOMPARE(report.signatures[0].verdict, Verdict::Invalid);
            QVERIFY2(report.signatures[0].reason == reason, qPrintable(Describe(report)));
            // Whoever signed is named even when what was signed changed.
            QVERIFY2(!report.signatures[0].signerName.empty(), qPrintable(Describe(report)));
            // Nothing is covered when no signature holds: the verdict says so, not a list of the whole.
            QVERIFY(report.uncoveredContent.empty());
        }
    }

    // Flips one character of the Base64 signature value: 'A' becomes 'B' and any other character
    // becomes 'A', so the byte always changes. For example, 'x' becomes 'A'. The reason must be
    // SignatureValueMismatch for both RSA and P-256.
    void tamperedSignatureValueIsInvalid()
    {
        for (const QString& original : {m_rsaSigned, m_ecSigned}) {
            QByteArray data = ReadAll(original);
            // The character ten places past the '>' that ends the SignatureValue start tag, so the
            // value must run at least that far.
            const qsizetype at = data.indexOf('>', data.indexOf("<ds:SignatureValue")) + 10;
            data[at] = data[at] == 'A' ? 'B' : 'A';
            QVERIFY(WriteAll(path("tampered.xml"), data));
            const FileReport report = verify(path("tampered.xml"), {m_hsmCa});
            QVERIFY2(report.signatures.size() == 1, qPrintable(Describe(report)));
            QCOMPARE(report.signatures[0].verdict, Verdict::Invalid);
            QCOMPARE(report.signatures[0].reason, Reason::SignatureValueMismatch);
        }
    }

    // Two cases give Indeterminate with NoTrustAnchor: the test PKI's CA, which did not issue the
    // token certificates, and an empty anchor list. In both, the signer is still named from the
    // certificate.
    void chainProblemsAreIndeterminate()
    {
        // An anchor that is not the signer's CA, and no anchor at all.
        for (const QStringList& anchors : {QStringList{m_pki.filePath("ca.pem")}, QStringList{}}) {
            const FileReport report = verify(m_rsaSigned, anchors);
            QVERIFY2(report.signatures.size() == 1, qPrintable(Describe(report)));
            QCOMPARE(report.signatures[0].verdict, Verdict::Indeterminate);
            QCOMPARE(report.signatures[0].reason, Reason::NoTrustAnchor);
            QCOMPARE(report.signatures[0].signerName, std::string("ROSSI MARIO"));
        }
        // Claimed before the certificate was issued.
        const QString early =
            signWithToken("FIRMA", "early.xml", std::chrono::sys_days{std::chrono::year{2020} / 1 / 1});
        // The file claims a signing time from before the token certificate was issued. The verdict
        // is Indeterminate with CertificateExpired, not Invalid.
        QVERIFY(!early.isEmpty());
        const FileReport report = verify(early, {m_hsmCa});
        QVERIFY2(report.signatures.size() == 1, qPrintable(Describe(report)));
        QCOMPARE(report.signatures[0].verdict, Verdict::Indeterminate);
        QCOMPARE(report.signatures[0].reason, Reason::CertificateExpired);
        // The report writes a time as the date, a space and the time to the second, with no zone
        // mark.
        QCOMPARE(report.signatures[0].claimedSigningTime, std::string("2020-01-01 00:00:00"));
    }

    // xmlsec1 fills a template: enveloped (exclusive canonicalisation, inherited default namespace)
    // and enveloping (the data in a ds:Object, its text Base64-decoded before digesting).
    void xmlsecSignaturesAreValid_data()
    {
        // Each row is a whole document holding a template; the test signs it with xmlsec1 and
        // checks it both through VerifyFile and streamed.
        QTest::addColumn<QByteArray>("document");
        // The DER bytes of the certificate xmlsec1 signs with go into the template's signed
        // properties.
        const QByteArray cert = ReadAll(m_pki.filePath("rsa.der"));
        // A minute after the test certificate was made, written with an offset.
        const QByteArray time = m_claimed.addSecs(3600).toString("yyyy-MM-ddTHH:mm:ss").toLatin1() + "+01:00";
        // The time is m_claimed plus an hour, written with +01:00, which is the same instant. If
        // m_claimed is 12:00:00 UTC, the text reads 13:00:00+01:00 and the report must give
        // 12:00:00.
        QTest::newRow("enveloped") << "<?xml version=\"1.0\"?>\n<doc xmlns=\"urn:d\"><a>1</a>" +
                                          XadesTemplate(cert, kEnvelopedReference, {}, time) + "</doc>\n";
        // With the Base64 transform the digest is taken over the decoded text of the Object, so
        // the signed bytes are the plain phrase, not its encoding.
        const QByteArray objectReference =
            "<ds:Reference URI=\"#obj\"><ds:Transforms><ds:Transform "
            "Algorithm=\"http://www.w3.org/2000/09/xmldsig#base64\"/></ds:Transforms>"
            "<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><ds:DigestValue/></ds:Reference>";
        QTest::newRow("enveloping base64")
            << "<?xml version=\"1.0\"?>\n" +
                   XadesTemplate(cert, objectReference,
                                 "<ds:Object Id=\"obj\">" + QByteArray("documento firmato").toBase64() + "</ds:Object>",
                                 time) +
                   "\n";
        // With no transforms, the referenced ds:Object element itself is canonicalised and
        // digested.
        const QByteArray xmlReference =
            "<ds:Reference URI=\"#obj\"><ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"
            "<ds:DigestValue/></ds:Reference>";
        QTest::newRow("enveloping xml") << "<?xml version=\"1.0\"?>\n" +
                                               XadesTemplate(cert, xmlReference,
                                                             "<ds:Object Id=\"obj\"><doc xmlns=\"urn:d\"><a>1</a>"
                                                             "</doc></ds:Object>",
                                                             time) +
                                               "\n";
    }

    // Every row must be valid both through VerifyFile and streamed, with the claimed time
    // normalised to UTC. A changed copy must then give ContentDigestMismatch both ways.
    void xmlsecSignaturesAreValid()
    {
        QFETCH(QByteArray, document);
        const QString signedFile = signWithXmlsec("xmlsec.xml", document);
        QVERIFY(!signedFile.isEmpty());
        FileReport report = verify(signedFile, {m_pki.filePath("ca.pem")});
        QVERIFY2(report.AllValid(), qPrintable(Describe(report)));
        QCOMPARE(QString::fromStdString(report.signatures[0].claimedSigningTime),
                 m_claimed.toString("yyyy-MM-dd HH:mm:ss"));
        // Streamed as a large file would be: the enveloping ones whole in the skeleton.
        const auto anchors = AnchorsFrom({m_pki.filePath("ca.pem")});
        // VerifyXmlSignatures returns one report per signature, or an error; StreamContext forces
        // the streamed path on this small file.
        auto streamed = engine::verify::VerifyXmlSignatures(signedFile.toStdString(), anchors, StreamContext());
        QVERIFY(streamed && streamed->size() == 1);
        QVERIFY2(streamed->front().verdict == Verdict::Valid, streamed->front().detail.c_str());

        // The signed data changed inside the document.
        QVERIFY(WriteAll(path("xmlsec-tampered.xml"), Replaced(ReadAll(signedFile), "<a>1</a>", "<a>2</a>").isEmpty()
                                                          ? Replaced(ReadAll(signedFile), "ZG9j", "ZG9k")
                                                          : Replaced(ReadAll(signedFile), "<a>1</a>", "<a>2</a>")));
        // The enveloped and enveloping-xml rows hold "<a>1</a>". The Base64 row does not, so
        // Replaced gives an empty result and the Base64 text "ZG9j" is changed to "ZG9k" instead,
        // which alters the signed data.
        report = verify(path("xmlsec-tampered.xml"), {m_pki.filePath("ca.pem")});
        QVERIFY2(report.signatures.size() == 1, qPrintable(Describe(report)));
        QCOMPARE(report.signatures[0].reason, Reason::ContentDigestMismatch);
        // The same tampered copy, streamed, must fail for the same reason.
        streamed =
            engine::verify::VerifyXmlSignatures(path("xmlsec-tampered.xml").toStdString(), anchors, StreamContext());
        QVERIFY(streamed && streamed->size() == 1);
        QCOMPARE(streamed->front().reason, Reason::ContentDigestMismatch);
    }

    // A plain XML signature (no XAdES signed properties) holds cryptographically but is not baseline B;
    // signed properties naming another certificate are a mismatch.
    void baselineAttributes()
    {
        // The first document is a bare ds:Signature with a plain C14N SignedInfo,
        // kEnvelopedReference and an empty X509Data for xmlsec1 to fill. With no signed
        // properties, the verifier must give Invalid with SignedAttributeMissing.
        const QByteArray cert = ReadAll(m_pki.filePath("rsa.der"));
        const QByteArray plain =
            "<?xml version=\"1.0\"?>\n<doc><a>1</a><ds:Signature "
            "xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:SignedInfo>"
            "<ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
            "<ds:SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>" +
            kEnvelopedReference +
            "</ds:SignedInfo><ds:SignatureValue/><ds:KeyInfo><ds:X509Data/></ds:KeyInfo>"
            "</ds:Signature></doc>\n";
        QString file = signWithXmlsec("plain.xml", plain);
        QVERIFY(!file.isEmpty());
        FileReport report = verify(file, {m_pki.filePath("ca.pem")});
        QVERIFY2(report.signatures.size() == 1, qPrintable(Describe(report)));
        QCOMPARE(report.signatures[0].verdict, Verdict::Invalid);
        QCOMPARE(report.signatures[0].reason, Reason::SignedAttributeMissing);

        const QByteArray otherCert = ReadAll(m_hsmCa); // any other bytes give another digest
        // The template names the token CA's certificate while xmlsec1 signs with rsa.key, so the
        // signed properties point at a certificate other than the signing one.
        file = signWithXmlsec("othercert.xml", "<?xml version=\"1.0\"?>\n<doc><a>1</a>" +
                                                   XadesTemplate(otherCert, kEnvelopedReference, {}, claimedText()) +
                                                   "</doc>\n");
        QVERIFY(!file.isEmpty());
        report = verify(file, {m_pki.filePath("ca.pem")});
        QVERIFY2(report.signatures.size() == 1, qPrintable(Describe(report)));
        QCOMPARE(report.signatures[0].reason, Reason::SignerCertificateMismatch);
    }

    // SHA-1, as the signature's digest or a reference's, is not accepted as proof.
    void weakAlgorithmsAreIndeterminate_data()
    {
        // Each row turns one SHA-256 identifier in the template into its SHA-1 form before
        // signing: either the signature method or the reference's DigestMethod.
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QByteArray>("to");
        QTest::newRow("rsa-sha1") << QByteArray("http://www.w3.org/2001/04/xmldsig-more#rsa-sha256")
                                  << QByteArray("http://www.w3.org/2000/09/xmldsig#rsa-sha1");
        QTest::newRow("sha1 reference")
            << QByteArray("<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><ds:DigestValue/>")
            << QByteArray("<ds:DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/><ds:DigestValue/>");
    }

    // xmlsec1 signs with the SHA-1 algorithm itself, so the values are consistent and the result
    // depends only on the algorithm: Indeterminate with UnsupportedAlgorithm.
    void weakAlgorithmsAreIndeterminate()
    {
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        const QByteArray cert = ReadAll(m_pki.filePath("rsa.der"));
        const QByteArray document = "<?xml version=\"1.0\"?>\n<doc><a>1</a>" +
                                    XadesTemplate(cert, kEnvelopedReference, {}, claimedText()) + "</doc>\n";
        const QString file = signWithXmlsec("weak.xml", Replaced(document, from, to));
        QVERIFY(!file.isEmpty());
        const FileReport report = verify(file, {m_pki.filePath("ca.pem")});
        QVERIFY2(report.signatures.size() == 1, qPrintable(Describe(report)));
        QCOMPARE(report.signatures[0].verdict, Verdict::Indeterminate);
        QCOMPARE(report.signatures[0].reason, Reason::UnsupportedAlgorithm);
    }

    // One letter changed in ds:X509Certificate where the certificate still parses but its public key
    // does not: the signature is invalid for it, and the signer still named.
    void damagedCertificateIsInvalid_data()
    {
        // The xmlsec1 file is signed here in the data function. If that fails, the row holds an
        // empty path and the test's first QVERIFY stops it.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("anchor");
        const QByteArray cert = ReadAll(m_pki.filePath("rsa.der"));
        const QString xmlsec = signWithXmlsec(
            "damaged-key.xml", "<?xml version=\"1.0\"?>\n<doc><a>1</a>" +
                                   XadesTemplate(cert, kEnvelopedReference, {}, claimedText()) + "</doc>\n");
        QTest::newRow("our RSA") << m_rsaSigned << m_hsmCa;
        QTest::newRow("our P-256") << m_ecSigned << m_hsmCa;
        QTest::newRow("xmlsec1 RSA") << xmlsec << m_pki.filePath("ca.pem");
    }

    // The text between the first ds:X509Certificate start tag and its end tag is swapped for
    // WithUnreadableKey's version. Tree and stream must both give Invalid with Malformed and
    // "public key" in the detail, and VerifyFile must not find the file fully valid.
    void damagedCertificateIsInvalid()
    {
        QFETCH(QString, file);
        QFETCH(QString, anchor);
        QVERIFY(!file.isEmpty());
        QByteArray data = ReadAll(file);
        // If no '>' is found, indexOf gives -1 and start is 0, which the check below rejects.
        const qsizetype start = data.indexOf('>', data.indexOf("<ds:X509Certificate")) + 1;
        const qsizetype end = data.indexOf("</ds:X509Certificate>", start);
        QVERIFY(start > 0 && end > start);
        // An empty result means no damaged form was produced, and the row stops.
        const QByteArray damaged = WithUnreadableKey(data.mid(start, end - start));
        QVERIFY(!damaged.isEmpty());
        data.replace(start, end - start, damaged);
        QVERIFY(WriteAll(path("damaged.xml"), data));
        const auto anchors = AnchorsFrom({anchor});
        // Both contexts read the same damaged file, so each code path meets the same certificate.
        for (const auto& context : {TreeContext(), StreamContext()}) {
            auto reports = engine::verify::VerifyXmlSignatures(path("damaged.xml").toStdString(), anchors, context);
            QVERIFY2(reports && reports->size() == 1, reports ? "" : reports.error().message.c_str());
            const SignatureReport& s = reports->front();
            QCOMPARE(s.verdict, Verdict::Invalid);
            QCOMPARE(s.reason, Reason::Malformed);
            QVERIFY2(s.detail.find("public key") != std::string::npos, s.detail.c_str());
        }
        const FileReport report = verify(path("damaged.xml"), {anchor});
        QVERIFY2(report.signatures.size() == 1 && !report.AllValid(), qPrintable(Describe(report)));
    }

    // Signature wrapping: a signed element moved or wrapped in a new root beside an unsigned
    // look-alike, or an unsigned ds:Object added. Each signature still holds for what it covers, but
    // the report says what that is (a path in the document) and what the document holds outside it,
    // and the file is not valid as a whole. `edits` are from/to pairs applied to the signed file;
    // `streamed` is what a document checked as a stream reports outside what is covered: nothing
    // when its one signature cannot be checked there (it signs an element outside the signatures).
    void signedContentIsReported_data()
    {
        // The comment above explains the columns. The two path notations differ: VerifyFile writes
        // "/Busta/Fattura" where the streamed check writes "/Busta[1]/Fattura[1]", indexing every
        // step.
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QByteArrayList>("edits");
        QTest::addColumn<QStringList>("covered");
        QTest::addColumn<QStringList>("uncovered");
        QTest::addColumn<QStringList>("streamed");
        const QByteArray cert = ReadAll(m_pki.filePath("rsa.der"));
        const QByteArray prolog = "<?xml version=\"1.0\"?>\n";
        const QByteArray objectReference =
            "<ds:Reference URI=\"#obj\"><ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"
            "<ds:DigestValue/></ds:Reference>";
        // The signed Fattura and an unsigned look-alike that differs only in the amount, used to
        // check that the report points at the signed one.
        const QByteArray fattura = "<Fattura xmlns=\"urn:f\"><Importo>100.00</Importo></Fattura>";
        const QByteArray lookAlike = "<Fattura xmlns=\"urn:f\"><Importo>900000.00</Importo></Fattura>";
        const QByteArray object = "<ds:Object Id=\"obj\">" + fattura + "</ds:Object>";
        const QByteArray enveloping = prolog + XadesTemplate(cert, objectReference, object, claimedText()) + "\n";
        // A new root that declares the ds prefix, so a ds:Object moved outside the signature keeps
        // its prefix bound.
        const QByteArray busta = "<Busta xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\">";
        const QByteArray base64Reference =
            "<ds:Reference URI=\"#obj\"><ds:Transforms><ds:Transform "
            "Algorithm=\"http://www.w3.org/2000/09/xmldsig#base64\"/></ds:Transforms>"
            "<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><ds:DigestValue/></ds:Reference>";
        const QByteArray base64Object =
            "<ds:Object Id=\"obj\">" + QByteArray("documento firmato").toBase64() + "</ds:Object>";
        // byId signs the Fattura element through Id="F"; its rows pass "Fattura" so that xmlsec1
        // resolves that Id.
        const QByteArray idReference =
            "<ds:Reference URI=\"#F\"><ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"
            "<ds:DigestValue/></ds:Reference>";
        const QByteArray byId = prolog + "<doc><Fattura Id=\"F\"><Importo>100.00</Importo></Fattura>" +
                                XadesTemplate(cert, idReference, {}, claimedText()) + "</doc>\n";

        // Signed through the empty URI, the whole document is covered and is reported as "/".
        QTest::newRow("enveloped, whole document")
            << prolog + "<doc><a>1</a>" + XadesTemplate(cert, kEnvelopedReference, {}, claimedText()) + "</doc>\n"
            << QStringList{} << QByteArrayList{} << QStringList{"/"} << QStringList{} << QStringList{};
        QTest::newRow("enveloping") << enveloping << QStringList{} << QByteArrayList{}
                                    << QStringList{"/ds:Signature/ds:Object[1]"} << QStringList{} << QStringList{};
        QTest::newRow("by Id inside the document") << byId << QStringList{"Fattura"} << QByteArrayList{}
                                                   << QStringList{"/doc/Fattura"} << QStringList{} << QStringList{};
        // The edits wrap the signature in a new Busta root beside the look-alike. The signed
        // Object is still found inside the signature, and the look-alike is the one uncovered
        // element.
        QTest::newRow("enveloping, wrapped beside a look-alike")
            << enveloping << QStringList{}
            << QByteArrayList{"<ds:Signature ", "<Busta>" + lookAlike + "<ds:Signature ", "</ds:Signature>",
                              "</ds:Signature></Busta>"}
            << QStringList{"/Busta/ds:Signature/ds:Object[1]"} << QStringList{"/Busta/Fattura"}
            << QStringList{"/Busta[1]/Fattura[1]"};
        // The signed Object is removed from the signature and placed after it inside Busta, where
        // "#obj" still finds it, so the covered path becomes "/Busta/ds:Object".
        QTest::newRow("signed object moved outside the signature")
            << enveloping << QStringList{} << QByteArrayList{object,
                                                             "",
                                                             "<ds:Signature ",
                                                             busta + "<ds:Signature ",
                                                             "</ds:Signature>",
                                                             "</ds:Signature>" + object + "</Busta>"}
            << QStringList{"/Busta/ds:Object"} << QStringList{} << QStringList{};
        // As in the row above, but an unsigned Object holding the look-alike is left where the
        // signed one was. It has no Id and is reported uncovered.
        QTest::newRow("signed object moved out, a look-alike in its place")
            << enveloping << QStringList{}
            << QByteArrayList{object,
                              "<ds:Object>" + lookAlike + "</ds:Object>",
                              "<ds:Signature ",
                              busta + "<ds:Signature ",
                              "</ds:Signature>",
                              "</ds:Signature>" + object + "</Busta>"}
            << QStringList{"/Busta/ds:Object"} << QStringList{"/Busta/ds:Signature/ds:Object[1]"} << QStringList{};
        // A look-alike Object is appended as the last child of the signature. It is the third
        // ds:Object there, so it is reported as Object[3].
        QTest::newRow("second unsigned object")
            << enveloping << QStringList{}
            << QByteArrayList{"</ds:Signature>", "<ds:Object>" + lookAlike + "</ds:Object></ds:Signature>"}
            << QStringList{"/ds:Signature/ds:Object[1]"} << QStringList{"/ds:Signature/ds:Object[3]"}
            << QStringList{"/ds:Signature[1]/ds:Object[3]"};
        // A Nota element is added inside the Base64 Object. The signature stays valid, the signed
        // part is still the decoded text (as checked below), and the element itself is reported
        // uncovered.
        QTest::newRow("element inside a Base64 object")
            << prolog + XadesTemplate(cert, base64Reference, base64Object, claimedText()) + "\n"
            << QStringList{} << QByteArrayList{"<ds:Object Id=\"obj\">", "<ds:Object Id=\"obj\"><Nota/>"}
            << QStringList{"/ds:Signature/ds:Object[1]"} << QStringList{"/ds:Signature/ds:Object[1]/Nota"}
            << QStringList{"/ds:Signature[1]/ds:Object[1]/Nota[1]"};
        // Wrapped by Id: Busta holds a text node and a look-alike Fattura before the original doc,
        // and both the text and the look-alike are uncovered.
        QTest::newRow("by Id, wrapped in a new root beside a look-alike")
            << byId << QStringList{"Fattura"}
            << QByteArrayList{"<doc>", "<Busta>Totale 900000.00<Fattura><Importo>900000.00</Importo></Fattura><doc>",
                              "</doc>", "</doc></Busta>"}
            << QStringList{"/Busta/doc/Fattura"} << QStringList{"/Busta/text()", "/Busta/Fattura"} << QStringList{};
        // Listed up to a bound, the rest counted.
        QByteArray many;
        // Seventy empty x elements. The report lists the first 64 and counts the rest, so 70 − 64
        // gives the final entry "+6" in both notations.
        QStringList manyListed, manyStreamed;
        for (int i = 1; i <= 70; ++i)
            many += "<x/>";
        for (int i = 1; i <= 64; ++i) {
            manyListed << QStringLiteral("/Busta/x[%1]").arg(i);
            manyStreamed << QStringLiteral("/Busta[1]/x[%1]").arg(i);
        }
        QTest::newRow("more unsigned elements than are listed")
            << enveloping << QStringList{}
            << QByteArrayList{"<ds:Signature ", "<Busta>" + many + "<ds:Signature ", "</ds:Signature>",
                              "</ds:Signature></Busta>"}
            << QStringList{"/Busta/ds:Signature/ds:Object[1]"} << manyListed + QStringList{"+6"}
            << manyStreamed + QStringList{"+6"};
    }

    // Signs the row's document, applies its edits, then checks both the VerifyFile report and the
    // streamed VerifyXmlDocument result against the row.
    void signedContentIsReported()
    {
        QFETCH(QByteArray, document);
        QFETCH(QStringList, ids);
        QFETCH(QByteArrayList, edits);
        const QString signedFile = signWithXmlsec("wrapped.xml", document, ids);
        QVERIFY(!signedFile.isEmpty());
        QByteArray data = ReadAll(signedFile);
        // Edits are applied as consecutive from/to pairs, in order. A trailing odd entry is
        // ignored, and a pair whose text is not found empties data and stops the row.
        for (qsizetype i = 0; i + 1 < edits.size(); i += 2) {
            data = Replaced(data, edits[i], edits[i + 1]);
            QVERIFY2(!data.isEmpty(), edits[i].constData());
        }
        QVERIFY(WriteAll(path("wrapped-changed.xml"), data));
        // Turns a report's std::string list into a QStringList so that QTEST can compare it with
        // the row's columns.
        auto strings = [](const std::vector<std::string>& list) {
            QStringList out;
            for (const std::string& item : list)
                out << QString::fromStdString(item);
            return out;
        };

        const FileReport report = verify(path("wrapped-changed.xml"), {m_pki.filePath("ca.pem")});
        QVERIFY2(report.signatures.size() == 1, qPrintable(Describe(report)));
        const SignatureReport& s = report.signatures[0];
        QVERIFY2(s.verdict == Verdict::Valid, qPrintable(Describe(report)));
        QTEST(strings(s.coveredEntries), "covered");
        QTEST(strings(report.uncoveredContent), "uncovered");
        // In every row the signature itself is valid, so the file counts as valid exactly when
        // nothing lies outside what it covers.
        QCOMPARE(report.AllValid(), report.uncoveredContent.empty());
        // What was signed, for a window to show instead of the file.
        QCOMPARE(s.signedParts.size(), s.coveredEntries.size());
        // Each signed part matches the covered entry at the same index, is complete and has
        // content.
        for (std::size_t i = 0; i < s.signedParts.size(); ++i) {
            QCOMPARE(s.signedParts[i].covers, s.coveredEntries[i]);
            QVERIFY(s.signedParts[i].complete && !s.signedParts[i].content.empty());
        }
        // The signed Object is given as a standalone element that carries the ds namespace
        // declaration from its ancestors, not as bytes cut from the file.
        if (QTest::currentDataTag() == QByteArray("enveloping, wrapped beside a look-alike"))
            QCOMPARE(QByteArray::fromStdString(s.signedParts[0].content),
                     "<ds:Object xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"obj\"><Fattura "
                     "xmlns=\"urn:f\"><Importo>100.00</Importo></Fattura></ds:Object>");
        // With the Base64 transform the signed part is the decoded phrase, not the Object's text
        // and not the added Nota element.
        if (QTest::currentDataTag() == QByteArray("element inside a Base64 object"))
            QCOMPARE(s.signedParts[0].content, std::string("documento firmato"));

        // Streamed: the same coverage inside the signatures; outside them what was dropped.
        auto asStream = engine::verify::VerifyXmlDocument(path("wrapped-changed.xml").toStdString(),
                                                          AnchorsFrom({m_pki.filePath("ca.pem")}), StreamContext());
        // VerifyXmlDocument returns a document-level result on the streamed path, with its own
        // uncoveredContent.
        QVERIFY2(asStream && asStream->signatures.size() == 1, asStream ? "" : asStream.error().message.c_str());
        QStringList uncoveredStreamed = strings(asStream->uncoveredContent);
        // Both lists are sorted before comparing, so the order in which the stream finds entries
        // does not matter.
        uncoveredStreamed.sort();
        QFETCH(QStringList, streamed);
        streamed.sort();
        QCOMPARE(uncoveredStreamed, streamed);
    }

    // References that point outside the document are never followed; an identifier given twice
    // (a look-alike copy of the signed element) resolves to nothing.
    void referencesOutsideOrAmbiguous_data()
    {
        // The URI replaces "#obj" after signing. Remote, file and relative URIs must give
        // SignedContentMissing because they are not followed, and a second Object with the same Id
        // must give Malformed.
        QTest::addColumn<QByteArray>("uri");
        QTest::addColumn<QByteArray>("extra");
        QTest::addColumn<Verdict>("verdict");
        QTest::addColumn<Reason>("reason");
        QTest::newRow("http") << QByteArray("http://127.0.0.1:9/x") << QByteArray() << Verdict::Invalid
                              << Reason::SignedContentMissing;
        QTest::newRow("file") << QByteArray("file:///etc/passwd") << QByteArray() << Verdict::Invalid
                              << Reason::SignedContentMissing;
        QTest::newRow("relative") << QByteArray("rsa.key") << QByteArray() << Verdict::Invalid
                                  << Reason::SignedContentMissing;
        QTest::newRow("duplicate id") << QByteArray("#obj") << QByteArray("<ds:Object Id=\"obj\">evil</ds:Object>")
                                      << Verdict::Invalid << Reason::Malformed;
    }

    // xmlsec1 signs an enveloping signature over the Object "#obj"; the reference is then altered
    // in the signed copy, so the checked file differs from what was signed.
    void referencesOutsideOrAmbiguous()
    {
        QFETCH(QByteArray, uri);
        QFETCH(QByteArray, extra);
        const QByteArray cert = ReadAll(m_pki.filePath("rsa.der"));
        const QByteArray reference = "<ds:Reference URI=\"#obj\"><ds:DigestMethod "
                                     "Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><ds:DigestValue/>"
                                     "</ds:Reference>";
        const QString signedFile = signWithXmlsec(
            "ref.xml", "<?xml version=\"1.0\"?>\n" +
                           XadesTemplate(cert, reference, "<ds:Object Id=\"obj\">buono</ds:Object>", claimedText()) +
                           "\n");
        QVERIFY(!signedFile.isEmpty());
        // QByteArray::replace changes every occurrence of the text, not just the first.
        QByteArray changed = ReadAll(signedFile).replace("URI=\"#obj\"", "URI=\"" + uri + "\"");
        if (!extra.isEmpty())
            changed.replace("</ds:Signature>", extra + "</ds:Signature>");
        QVERIFY(WriteAll(path("ref-changed.xml"), changed));
        const FileReport report = verify(path("ref-changed.xml"), {m_pki.filePath("ca.pem")});
        QVERIFY2(report.signatures.size() == 1, qPrintable(Describe(report)));
        QTEST(report.signatures[0].verdict, "verdict");
        QTEST(report.signatures[0].reason, "reason");
    }

    // Detached references reach content only through the caller's resolver.
    void detachedThroughResolver()
    {
        // The digest is computed here, Base64-encoded and written into the template. data.txt is
        // also written to m_dir, which is xmlsec1's working directory.
        const QByteArray content = "contenuto staccato";
        const QByteArray digest = QCryptographicHash::hash(content, QCryptographicHash::Sha256).toBase64();
        WriteAll(path("data.txt"), content);
        const QByteArray cert = ReadAll(m_pki.filePath("rsa.der"));
        const QByteArray reference = "<ds:Reference URI=\"data.txt\"><ds:DigestMethod "
                                     "Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><ds:DigestValue>" +
                                     digest + "</ds:DigestValue></ds:Reference>";
        // xmlsec1 would read data.txt itself; the digest is given, so it only signs.
        const QString signedFile = signWithXmlsec(
            "detached.xml", "<?xml version=\"1.0\"?>\n" + XadesTemplate(cert, reference, {}, claimedText()) + "\n");
        QVERIFY(!signedFile.isEmpty());
        const QByteArray bytes = ReadAll(signedFile);
        // Makes a ContentReader that hands the whole array to the sink as one span. The inner
        // lambda captures its own copy of the array, so the reader stays usable after this call
        // returns.
        auto reader = [](QByteArray data) {
            return engine::verify::ContentReader([data](const auto& sink) {
                return sink(std::span(reinterpret_cast<const std::uint8_t*>(data.constData()),
                                      static_cast<std::size_t>(data.size())));
            });
        };
        engine::verify::XmlSignatureContext context;
        // The first resolver serves only "data.txt" and answers std::nullopt for any other URI. It
        // captures by reference and is used only within this function.
        context.resolver = [&](const std::string& uri) -> std::optional<engine::verify::ContentReader> {
            if (uri == "data.txt")
                return reader(content);
            return std::nullopt;
        };
        const auto anchors = AnchorsFrom({m_pki.filePath("ca.pem")});
        const std::span<const std::uint8_t> doc(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                                static_cast<std::size_t>(bytes.size()));
        auto reports = engine::verify::VerifyXmlSignatures(doc, anchors, context);
        QVERIFY(reports && reports->size() == 1);
        QCOMPARE((*reports)[0].verdict, Verdict::Valid);
        // A detached reference is reported as covering its URI as written.
        QCOMPARE((*reports)[0].coveredEntries, std::vector<std::string>{"data.txt"});

        // This resolver returns changed content for every URI, so the digest no longer matches.
        context.resolver = [&](const std::string&) { return std::optional(reader("contenuto cambiato")); };
        reports = engine::verify::VerifyXmlSignatures(doc, anchors, context);
        QVERIFY(reports && reports->size() == 1);
        QCOMPARE((*reports)[0].reason, Reason::ContentDigestMismatch);

        // Without a resolver (a plain file) the same signature has no content at hand.
        const FileReport report = verify(signedFile, {m_pki.filePath("ca.pem")});
        // VerifyFile is given no resolver, so data.txt is not read even though it sits beside the
        // file, and the reason is SignedContentMissing.
        QVERIFY2(report.signatures.size() == 1, qPrintable(Describe(report)));
        QCOMPARE(report.signatures[0].reason, Reason::SignedContentMissing);
    }

    // Each input must end in a refusal or in no valid signature. The messages are matched by
    // substring, which ties these checks to the verifier's wording.
    void hostileInputs()
    {
        // DTD with an external entity, a signature over it would otherwise read a local file.
        QVERIFY(WriteAll(path("xxe.xml"), "<?xml version=\"1.0\"?>\n<!DOCTYPE d [<!ENTITY x SYSTEM "
                                          "\"file:///etc/passwd\">]>\n<d>&x;</d>\n"));
        FileReport report = verify(path("xxe.xml"), {m_hsmCa});
        QVERIFY(report.failure.has_value());
        QVERIFY2(QString::fromStdString(report.failure->message).contains("DTD"), qPrintable(Describe(report)));
        // A signed file that lost its end.
        const QByteArray whole = ReadAll(m_rsaSigned);
        // Cuts the last 40 bytes, which removes the closing tags of the token-signed file.
        QVERIFY(WriteAll(path("cut.xml"), whole.left(whole.size() - 40)));
        report = verify(path("cut.xml"), {m_hsmCa});
        QVERIFY2(report.failure.has_value(), qPrintable(Describe(report)));

        // Past the size an XML signature is checked in as a tree (a sparse file: nothing is
        // written): streamed, where the NUL bytes are malformed XML.
        {
            QFile big(path("big.xml"));
            // resize extends the file to one byte past kMaxXmlSignatureFile, and the bytes after
            // "<a>" read as zeros.
            QVERIFY(big.open(QIODevice::WriteOnly) && big.write("<a>") == 3 &&
                    big.resize(qint64(engine::verify::kMaxXmlSignatureFile) + 1));
        }
        report = verify(path("big.xml"), {m_hsmCa});
        QVERIFY2(report.failure.has_value() && report.failure->message.find("malformed") != std::string::npos,
                 qPrintable(Describe(report)));
        const auto anchors = AnchorsFrom({m_hsmCa});
        // The same file checked as a tree is refused for its size, with "larger" in the message.
        auto reports = engine::verify::VerifyXmlSignatures(path("big.xml").toStdString(), anchors, TreeContext());
        QVERIFY(!reports && reports.error().message.find("larger") != std::string::npos);

        // A million tiny elements: a small file, a large tree; streamed, only the elements inside
        // signatures are held, within the same bound.
        const QByteArray many = "<r>" + QByteArray("<a/>").repeated(1'000'001) + "</r>";
        // One more than a million empty elements. The tree context refuses them for their count,
        // while VerifyFile finishes with exactly "no signature found".
        QVERIFY(WriteAll(path("many.xml"), many));
        reports = engine::verify::VerifyXmlSignatures(path("many.xml").toStdString(), anchors, TreeContext());
        QVERIFY2(!reports && reports.error().message.find("elements") != std::string::npos,
                 reports ? "accepted" : reports.error().message.c_str());
        report = verify(path("many.xml"), {m_hsmCa});
        QVERIFY2(report.failure.has_value() && report.failure->message == "no signature found",
                 qPrintable(Describe(report)));
        // The same count placed inside a ds:Signature reaches the bound that streaming keeps, and
        // VerifyFile reports "elements".
        QVERIFY(WriteAll(path("many-in-signature.xml"),
                         "<r><ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\">" +
                             QByteArray("<a/>").repeated(1'000'001) + "</ds:Signature></r>"));
        report = verify(path("many-in-signature.xml"), {m_hsmCa});
        QVERIFY2(report.failure.has_value() && report.failure->message.find("elements") != std::string::npos,
                 qPrintable(Describe(report)));

        // Every element name new: refused before the parser's dictionary grows large and slow.
        QByteArray names = "<r>";
        // Names n0 to n299999, each used once.
        for (int i = 0; i < 300'000; ++i)
            names += "<n" + QByteArray::number(i) + "/>";
        QVERIFY(WriteAll(path("names.xml"), names + "</r>"));
        report = verify(path("names.xml"), {m_hsmCa});
        QVERIFY2(report.failure.has_value() && report.failure->message.find("distinct names") != std::string::npos,
                 qPrintable(Describe(report)));

        QTemporaryDir corpus;
        // HostileCorpusValid writes its corpus under corpus.path() and returns names. Any name it
        // returns fails the test and is listed.
        const QStringList valid = HostileCorpusValid(corpus.path(), AnchorsFrom({m_hsmCa}));
        QVERIFY2(valid.isEmpty(), qPrintable(valid.join('\n')));
        // Its XML files again, each streamed whatever its size.
        for (const QFileInfo& file : QDir(corpus.path()).entryInfoList({"*.xml"}, QDir::Files)) {
            reports =
                engine::verify::VerifyXmlSignatures(file.absoluteFilePath().toStdString(), anchors, StreamContext());
            // A refused file passes; a file that yields reports passes only if none of them is
            // Valid.
            if (reports)
                for (const SignatureReport& s : *reports)
                    QVERIFY2(s.verdict != Verdict::Valid, qPrintable(file.fileName()));
        }
    }

    // The streamed check and the tree check agree on documents signed by xmlsec1 where canonical XML
    // has a rule to get right, under each canonicalisation of the enveloped reference: both valid
    // with the same signer, both invalid when one character of the content changes. "MARK" is the
    // content changed; SIG is where the signature goes.
    void streamedAgreesWithTree_data()
    {
        // Six documents crossed with five references give thirty rows, each named "document,
        // reference".
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QByteArray>("reference");
        // Each document holds MARK once, for the tampering, and SIG once, where the template goes.
        const QList<QPair<const char*, QByteArray>> documents{
            {"default namespace undone", "<doc xmlns=\"urn:d\"><a xmlns=\"\"><b>MARK</b></a>SIG</doc>"},
            {"prefix redeclared below", "<p:doc xmlns:p=\"urn:p\" xmlns:q=\"urn:q\"><p:a xmlns:p=\"urn:q\"><p:b "
                                        "q:k=\"1\">MARK</p:b></p:a><q:c/>SIG</p:doc>"},
            {"attribute order, namespaced and xml: attributes",
             "<doc z=\"1\" xmlns:b=\"urn:b\" b:y=\"2\" a=\"3\" xml:lang=\"it\" xml:space=\"preserve\">"
             "<x b:k=\"v\" xml:lang=\"en\" k=\"w\">MARK</x>SIG</doc>"},
            {"CDATA, comments and PIs before and after the root",
             "<?pi a?>\n<!--c-->\n<doc><![CDATA[x<y&MARK]]><!--in--><?in x?>SIG</doc>\n<!--after-->\n<?after?>"},
            {"CR, tabs and entities in attributes and text",
             "<doc a=\"t&#9;x&#13;y&#10;z\" b=\"&lt;&amp;&quot;'\">l1&#13;\r\nl2\t&amp;&lt;&gt;MARK&#x20AC;SIG</doc>"},
            {"whitespace around a signature that is not last", "<doc>\n  <a/>\n  SIG\n  <b>MARK</b>\n</doc>"},
        };
        // The exclusive canonicalisation URI also serves as the namespace of InclusiveNamespaces,
        // whose PrefixList keeps q and the default namespace inclusive.
        const QByteArray exclusive = "http://www.w3.org/2001/10/xml-exc-c14n#";
        const QList<QPair<const char*, QByteArray>> references{
            {"enveloped only", kEnvelopedReference},
            {"C14N 1.0",
             EnvelopedWith("<ds:Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>")},
            {"C14N 1.1", EnvelopedWith("<ds:Transform Algorithm=\"http://www.w3.org/2006/12/xml-c14n11\"/>")},
            {"exclusive", EnvelopedWith("<ds:Transform Algorithm=\"" + exclusive + "\"/>")},
            {"exclusive with prefixes",
             EnvelopedWith("<ds:Transform Algorithm=\"" + exclusive + "\"><ec:InclusiveNamespaces xmlns:ec=\"" +
                           exclusive + "\" PrefixList=\"q #default\"/></ds:Transform>")},
        };
        for (const auto& [documentName, document] : documents)
            for (const auto& [referenceName, reference] : references)
                QTest::addRow("%s, %s", documentName, referenceName) << document << reference;
    }

    void streamedAgreesWithTree()
    {
        QFETCH(QByteArray, document);
        QFETCH(QByteArray, reference);
        const QByteArray cert = ReadAll(m_pki.filePath("rsa.der"));
        QByteArray withTemplate = document;
        // The template goes where SIG stands, so the signature sits at that place in the document,
        // amid the surrounding text and whitespace.
        withTemplate.replace("SIG", XadesTemplate(cert, reference, {}, claimedText()));
        const QString signedFile = signWithXmlsec("agree.xml", withTemplate);
        QVERIFY(!signedFile.isEmpty());
        // Changing MARK to MARX alters one character of the signed content and leaves the
        // signature untouched.
        QVERIFY(WriteAll(path("agree-tampered.xml"), Replaced(ReadAll(signedFile), "MARK", "MARX")));
        const auto anchors = AnchorsFrom({m_pki.filePath("ca.pem")});
        // The untampered file must be Valid with Reason::None and the copy Invalid with
        // ContentDigestMismatch. Tree and stream must agree on verdict, reason, signer and claimed
        // time.
        for (const QString& file : {signedFile, path("agree-tampered.xml")}) {
            const bool tampered = file != signedFile;
            auto tree = engine::verify::VerifyXmlSignatures(file.toStdString(), anchors, TreeContext());
            auto streamed = engine::verify::VerifyXmlSignatures(file.toStdString(), anchors, StreamContext());
            QVERIFY(tree && streamed && tree->size() == 1 && streamed->size() == 1);
            const SignatureReport& t = tree->front();
            const SignatureReport& s = streamed->front();
            QVERIFY2(s.verdict == (tampered ? Verdict::Invalid : Verdict::Valid), s.detail.c_str());
            QCOMPARE(s.verdict, t.verdict);
            QCOMPARE(s.reason, tampered ? Reason::ContentDigestMismatch : Reason::None);
            QCOMPARE(s.reason, t.reason);
            QCOMPARE(s.signerName, t.signerName);
            QCOMPARE(s.claimedSigningTime, t.claimedSigningTime);
        }
    }

    // A document we signed that the tree check refuses (more than a million elements) verifies
    // streamed through VerifyFile; a changed byte of its content or of its signed properties is caught.
    void largeDocumentVerifiesStreamed()
    {
        // Writes over 1.1 million v elements, each with a prefixed attribute, and then a last Fine
        // element. This passes the tree's element bound while the file stays one document.
        const QString input = path("large.in.xml");
        {
            QFile file(input);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Registro xmlns=\"urn:example:r\" "
                       "xmlns:x=\"urn:example:x\" xml:lang=\"it\">\n");
            QByteArray block;
            for (int i = 0; i < 1'100'000; ++i) {
                block += "<v x:n=\"" + QByteArray::number(i) + "\">" + QByteArray::number(i % 977) + "</v>\n";
                // A block is written out once it passes 1 MiB (1 << 20 bytes), which keeps memory
                // small. The rest goes out after the loop, with the closing tags.
                if (block.size() > (1 << 20)) {
                    QCOMPARE(file.write(block), block.size());
                    block.clear();
                }
            }
            block += "<Fine>ULTIMA RIGA</Fine></Registro>\n";
            QCOMPARE(file.write(block), block.size());
        }
        // Signed on the RSA token with the same signing time as the fixture.
        const QString signedFile = signWithToken("FIRMA", "large.xml", kSigningTime, input);
        QVERIFY(!signedFile.isEmpty());
        const auto anchors = AnchorsFrom({m_hsmCa});
        auto tree = engine::verify::VerifyXmlSignatures(signedFile.toStdString(), anchors, TreeContext());
        QVERIFY2(!tree && tree.error().message.find("elements") != std::string::npos,
                 tree ? "accepted as a tree" : tree.error().message.c_str());
        FileReport report = verify(signedFile, {m_hsmCa});
        QVERIFY2(report.AllValid() && report.signatures.size() == 1, qPrintable(Describe(report)));
        QCOMPARE(report.signatures[0].signerName, std::string("ROSSI MARIO"));

        // One byte changed in place in a copy: in the content, then in the signed properties.
        const QByteArray tail = [&] {
            QFile file(signedFile);
            file.open(QIODevice::ReadOnly);
            // Reads the last 8192 bytes, where the closing content and the signature are expected;
            // the check below confirms that both markers are in this tail.
            file.seek(file.size() - 8192);
            return file.read(8192);
        }();
        // An index in the tail becomes a file offset by adding where the tail starts: with a file
        // of N bytes, index i is at N − tail.size() + i.
        const qint64 tailStart = QFileInfo(signedFile).size() - tail.size();
        const qsizetype signingTime = tail.indexOf("<xades:SigningTime>2");
        QVERIFY(tail.contains("ULTIMA RIGA") && signingTime > 0);
        // The first offset points at the U of ULTIMA RIGA in the content, the second at the first
        // digit of the signing time.
        const QList<QPair<qint64, Reason>> changes{
            {tailStart + tail.indexOf("ULTIMA RIGA"), Reason::ContentDigestMismatch},
            {tailStart + signingTime + qsizetype(strlen("<xades:SigningTime>")), Reason::SignatureValueMismatch},
        };
        for (const auto& [offset, reason] : changes) {
            const QString copy = path("large-tampered.xml");
            // The old copy is removed first, since QFile::copy does not overwrite an existing
            // file.
            QFile::remove(copy);
            QVERIFY(QFile::copy(signedFile, copy));
            QFile file(copy);
            QVERIFY(file.open(QIODevice::ReadWrite) && file.seek(offset));
            const char original = file.read(1).at(0);
            // A '1' becomes '3' and anything else becomes '1', so the byte changes. Here the U
            // becomes 1 and the time's first digit, 2, becomes 1.
            QVERIFY(file.seek(offset) && file.write(original == '1' ? "3" : "1", 1) == 1);
            file.close();
            report = verify(copy, {m_hsmCa});
            QVERIFY2(report.signatures.size() == 1, qPrintable(Describe(report)));
            QCOMPARE(report.signatures[0].verdict, Verdict::Invalid);
            QVERIFY2(report.signatures[0].reason == reason, qPrintable(Describe(report)));
        }
    }

    // References to elements outside the signatures: checked in a tree, indeterminate when
    // streamed; an identifier that is also given outside the signatures resolves to nothing both ways.
    void streamedReferencesOutsideSignatures()
    {
        // "a" is registered as an Id element so that xmlsec1 resolves "#data" to the a element
        // before the signature.
        const QByteArray cert = ReadAll(m_pki.filePath("rsa.der"));
        const QByteArray reference = "<ds:Reference URI=\"#data\"><ds:DigestMethod "
                                     "Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><ds:DigestValue/>"
                                     "</ds:Reference>";
        const QString signedFile = signWithXmlsec(
            "outside.xml",
            "<doc><a Id=\"data\">dati</a>" + XadesTemplate(cert, reference, {}, claimedText()) + "</doc>", {"a"});
        QVERIFY(!signedFile.isEmpty());
        const auto anchors = AnchorsFrom({m_pki.filePath("ca.pem")});
        auto tree = engine::verify::VerifyXmlSignatures(signedFile.toStdString(), anchors, TreeContext());
        QVERIFY(tree && tree->size() == 1);
        QVERIFY2(tree->front().verdict == Verdict::Valid, tree->front().detail.c_str());
        // Streaming does not check an element outside the signatures, so the result is
        // Indeterminate with UnsupportedAlgorithm and a detail saying so.
        auto streamed = engine::verify::VerifyXmlSignatures(signedFile.toStdString(), anchors, StreamContext());
        QVERIFY(streamed && streamed->size() == 1);
        QCOMPARE(streamed->front().verdict, Verdict::Indeterminate);
        QCOMPARE(streamed->front().reason, Reason::UnsupportedAlgorithm);
        QVERIFY2(streamed->front().detail.find("outside the signatures") != std::string::npos,
                 streamed->front().detail.c_str());

        // The signed element's identifier given twice; the signed properties' identifier given
        // again outside the signature.
        QVERIFY(WriteAll(path("outside-dup.xml"),
                         Replaced(ReadAll(signedFile), "<a Id=\"data\">", "<b Id=\"data\"/><a Id=\"data\">")));
        // Both copies insert an element before a: one reuses "data", the other reuses "SP".
        QVERIFY(WriteAll(path("outside-dup-sp.xml"),
                         Replaced(ReadAll(signedFile), "<a Id=\"data\">", "<b Id=\"SP\"/><a Id=\"data\">")));
        auto spTwice =
            engine::verify::VerifyXmlSignatures(path("outside-dup-sp.xml").toStdString(), anchors, TreeContext());
        // The SP copy is checked only as a tree, and must be Malformed.
        QVERIFY(spTwice && spTwice->size() == 1);
        QCOMPARE(spTwice->front().reason, Reason::Malformed);
        // The duplicated "data" identifier must give Invalid with Malformed in both contexts.
        for (const auto& context : {TreeContext(), StreamContext()}) {
            auto reports = engine::verify::VerifyXmlSignatures(path("outside-dup.xml").toStdString(), anchors, context);
            QVERIFY(reports && reports->size() == 1);
            QVERIFY2(reports->front().verdict == Verdict::Invalid, reports->front().detail.c_str());
            QCOMPARE(reports->front().reason, Reason::Malformed);
        }
    }

    // Hostile variants of a signed document, streamed: never valid, never a crash.
    void hostileStreamed_data()
    {
        // Each row edits a signed document before it is streamed. Refused rows expect
        // VerifyXmlSignatures to return an error for the whole file; the others expect at least
        // one report, none of them Valid. SIGCOPY is a marker the test replaces with a copy of the
        // signature.
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QByteArray>("to");
        QTest::addColumn<bool>("refused"); // the whole file refused, rather than its signatures not valid
        QTest::newRow("DTD with an entity")
            << QByteArray("<doc>") << QByteArray("<!DOCTYPE doc [<!ENTITY e \"x\">]><doc>&e;") << true;
        QTest::newRow("malformed tail after the signature") << QByteArray("</doc>") << QByteArray("</doc><x>") << true;
        // The explicit length keeps the NUL byte; without it the constructor would stop at the
        // NUL.
        QTest::newRow("NUL byte after the root") << QByteArray("</doc>") << QByteArray("</doc>\0<x/>", 10) << true;
        QByteArray deep, deepEnd, namespaces;
        // Builds 300 nested d elements for the depth row, and 100 namespace declarations for the
        // root in the namespace row.
        for (int i = 0; i < 300; ++i) {
            deep += "<d>";
            deepEnd += "</d>";
        }
        for (int i = 0; i < 100; ++i)
            namespaces += " xmlns:n" + QByteArray::number(i) + "=\"urn:n" + QByteArray::number(i) + "\"";
        QTest::newRow("depth bomb") << QByteArray("<a>1</a>") << "<a>1</a>" + deep + deepEnd << true;
        QTest::newRow("namespace bomb") << QByteArray("<doc>") << "<doc" + namespaces + ">" << true;
        // Forty empty ds:Signature elements added before the root closes.
        QTest::newRow("more signatures than are checked")
            << QByteArray("</doc>")
            << QByteArray("<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"/>").repeated(40) + "</doc>"
            << true;
        // A full copy of the signature placed after the original, with the same Id.
        QTest::newRow("signature twice, same Id") << QByteArray("</doc>") << QByteArray("SIGCOPY</doc>") << false;
        // A copy of the signature placed in a new Object inside the signature itself.
        QTest::newRow("signature nested in its own object") << QByteArray("</ds:Object></ds:Signature>")
                                                            << QByteArray("</ds:Object><ds:Object>SIGCOPY</ds:Object>"
                                                                          "</ds:Signature>")
                                                            << false;
    }

    // Every row starts from a fresh xmlsec1 enveloped signature over the same small document.
    void hostileStreamed()
    {
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        QFETCH(bool, refused);
        const QByteArray cert = ReadAll(m_pki.filePath("rsa.der"));
        const QString signedFile =
            signWithXmlsec("hostile.xml", "<?xml version=\"1.0\"?>\n<doc><a>1</a>" +
                                              XadesTemplate(cert, kEnvelopedReference, {}, claimedText()) + "</doc>\n");
        QVERIFY(!signedFile.isEmpty());
        const QByteArray original = ReadAll(signedFile);
        const qsizetype start = original.indexOf("<ds:Signature");
        // Takes the signature from its start tag through "</ds:Signature>"; the 15 characters of
        // that end tag are added to its index.
        const QByteArray signature = original.mid(start, original.indexOf("</ds:Signature>") + 15 - start);
        QByteArray changed = Replaced(original, from, to);
        QVERIFY(!changed.isEmpty());
        // Rows without the marker are left as edited.
        changed.replace("SIGCOPY", signature);
        QVERIFY(WriteAll(path("hostile-changed.xml"), changed));
        const auto anchors = AnchorsFrom({m_pki.filePath("ca.pem")});
        auto reports =
            engine::verify::VerifyXmlSignatures(path("hostile-changed.xml").toStdString(), anchors, StreamContext());
        // refused must match whether an error came back instead of reports.
        QCOMPARE(!reports, refused);
        if (reports) {
            QVERIFY(!reports->empty());
            for (const SignatureReport& s : *reports)
                QVERIFY2(s.verdict != Verdict::Valid, qPrintable(QString::number(s.number)));
        }
    }
};

// QTEST_GUILESS_MAIN runs the cases without a GUI application. The .moc include supplies the
// meta-object code that Q_OBJECT needs for a class declared in a .cpp file.
QTEST_GUILESS_MAIN(TestVerifyXades)
#include "tst_verify_xades.moc"
