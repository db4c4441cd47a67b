/*
 * Qt tests for verifying CAdES and CMS signed files, driven through VerifyFile and
 * VerifyDetachedCms. Each test writes a document, signs it with one of two token devices (an RSA
 * one and an EC one) or with the openssl command line, and may add countersignatures, wrap
 * envelopes or flip bytes. It then checks the resulting FileReport: one SignatureReport per
 * signature with its verdict, reason, signer data and chain, plus any failure or extraction
 * results. initTestCase must run first, because it copies the tokens, opens both devices and loads
 * the test CA as the only trust anchor. All files live in the shared m_work directory, so
 * certificates issued by one test are reused by later ones.
 */
#include "CountersignatureTestSupport.h"
#include "EngineTestSupport.h"
#include "VerifyTestPki.h"
#include "signing/engine/cms/CAdESSigner.h"
#include "signing/engine/verify/FileVerifier.h"
#include "signing/engine/verify/FormatVerifiers.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace telvar::engine;
using namespace telvar::engine::verify;
using namespace telvar::test;

namespace {

// Builds deterministic test content of exactly `size` bytes that opens with a known text, so tests
// can find it with indexOf.
QByteArray Content(int size)
{
    // The array is sized first and filled byte by byte, so the result is never longer or shorter
    // than `size`.
    QByteArray data(size, '\0');
    // Filler pattern: byte i is (i*131 + i/977) masked to 8 bits. For example, i=2 gives 262 &
    // 0xFF = 6.
    for (int i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
    // Overwrites the first 24 bytes with the 24-character marker text. For sizes under 24, both
    // the replaced range and the marker are cut to `size`, so the length does not change.
    data.replace(0, std::min<int>(size, 24), QByteArray("Contratto di fornitura: ").left(size));
    return data;
}

// Turns a report into readable text for QVERIFY2 failure messages: the file-level failure message
// if there is one, then one line per signature with its number, location, verdict, reason and
// detail.
QString Describe(const FileReport& report)
{
    // Starts empty when the report has no failure, so a valid report produces only the signature
    // lines.
    QString text = report.failure ? "failure: " + QString::fromStdString(report.failure->message) : QString();
    for (const SignatureReport& s : report.signatures)
        text += QStringLiteral("\n#%1 [%2] verdict %3 reason %4 %5")
                    .arg(s.number)
                    .arg(QString::fromStdString(s.location))
                    .arg(int(s.verdict))
                    .arg(int(s.reason))
                    .arg(QString::fromStdString(s.detail));
    // Verdict and reason are printed as their integer values here; ReasonName is used for the
    // readable forms in Lines.
    return text;
}

// The offset of the signing-time value (a UTCTime inside the signed attributes).
qsizetype SigningTimeAt(const QByteArray& der)
{
    // OID 1.2.840.113549.1.9.5, then SET { UTCTime }.
    const QByteArray oid = QByteArray::fromHex("06092a864886f70d010905");
    // lastIndexOf picks the final occurrence of the attribute OID. A countersignature would carry
    // its own signing time after the main one.
    const qsizetype at = der.lastIndexOf(oid);
    // Skips the OID and the SET and UTCTime tag-and-length bytes, assuming short-form lengths, so
    // the result points at the first character of the time text. It returns -1 when the OID is
    // absent.
    return at < 0 ? -1 : at + oid.size() + 4;
}

// Gives the enumerator name of each Reason, for the expected lines in the countersignature tests.
QString ReasonName(Reason reason)
{
    // A switch with no default case, so every listed Reason gets its own case.
    switch (reason) {
    case Reason::None:
        return "None";
    case Reason::Malformed:
        return "Malformed";
    case Reason::ContentDigestMismatch:
        return "ContentDigestMismatch";
    case Reason::SignatureValueMismatch:
        return "SignatureValueMismatch";
    case Reason::SignedAttributeMissing:
        return "SignedAttributeMissing";
    case Reason::SignerCertificateMismatch:
        return "SignerCertificateMismatch";
    case Reason::SignedContentMissing:
        return "SignedContentMissing";
    case Reason::NoTrustAnchor:
        return "NoTrustAnchor";
    case Reason::CertificateExpired:
        return "CertificateExpired";
    case Reason::ChainInvalid:
        return "ChainInvalid";
    case Reason::UnsupportedAlgorithm:
        return "UnsupportedAlgorithm";
    }
    // Reached only for a value outside the listed enumerators.
    return "?";
}

// "#3 of #2 Invalid ContentDigestMismatch": a report's number, what it countersigns, its outcome.
QStringList Lines(const FileReport& report)
{
    // One line per signature, in report order, so expected lists also check ordering and
    // numbering.
    QStringList lines;
    for (const SignatureReport& s : report.signatures) {
        QString line = QStringLiteral("#%1").arg(s.number);
        // countersigns is optional and holds the number of the countersigned signature, so
        // top-level signatures get no " of" part.
        if (s.countersigns)
            line += QStringLiteral(" of #%1").arg(*s.countersigns);
        // Any verdict that is neither Valid nor Invalid is printed as Indeterminate.
        line += s.verdict == Verdict::Valid ? " Valid" : s.verdict == Verdict::Invalid ? " Invalid" : " Indeterminate";
        // The reason is left out when it is None, giving lines like "#1 Valid".
        if (s.reason != Reason::None)
            line += " " + ReasonName(s.reason);
        lines << line;
    }
    return lines;
}

} // namespace

// Test class. Its slots run in declaration order after initTestCase and share the work directory,
// the two devices and the anchors set up there.
class TestVerifyCms : public QObject {
    Q_OBJECT
private:
    // Holds every input, signed file and issued certificate for the whole run. Tests that check
    // whether a file exists rely on files left here by earlier slots.
    QTemporaryDir m_work;
    // Destination of the copied token files that m_hsm works on.
    QTemporaryDir m_tokenCopies;
    // Copied token set. It also provides the test CA certificate (ca()) and its key under dir,
    // which tests use to issue extra certificates.
    HsmTokens m_hsm;
    // Each device is opened against its own storage. The devices are declared after the storages,
    // so they are destroyed before them.
    CertificateStorage m_rsaStorage;
    CertificateStorage m_ecStorage;
    // Device for the token labelled "FIRMA". Tests expect RSA signatures from it.
    std::unique_ptr<SignatureDevice> m_rsa;
    // Device for the token labelled "FIRMAEC". Tests expect ECDSA signatures from it.
    std::unique_ptr<SignatureDevice> m_ec;
    // The only anchors passed to every verification, so certificates from any other CA end as
    // NoTrustAnchor.
    TrustAnchors m_anchors; // the test CA of the tokens

    // Returns an empty string on success, otherwise the error text, so callers compare it with
    // QString().
    QString OpenDevice(CertificateStorage& storage, const QString& label, std::unique_ptr<SignatureDevice>& device)
    {
        return OpenQualifiedDevice(storage, m_hsm, label, device);
    }

    // Absolute path of a file inside the shared work directory.
    QString Path(const QString& name) const { return m_work.filePath(name); }

    // CAdES by our signer into `output` (removed first).
    QString Sign(SignatureDevice& device, const QString& input, const QString& output, bool detached = false)
    {
        // Each call starts with no output file at that path, whatever an earlier test left there.
        QFile::remove(output);
        // An attached signature by default; `detached` selects a separate .p7s holding only the
        // signature.
        CAdESSigner signer;
        signer.InputFile = input.toStdString();
        signer.OutputFile = output.toStdString();
        signer.Detached = detached;
        const Status s = signer.Sign(device);
        // Status converts to true on success. Success maps to an empty string and failure to the
        // error message.
        return s ? QString() : QString::fromStdString(s.error().message);
    }

    // Verifies against the test CA anchors only. Default options give no extraction, no explicit
    // detached content and no revocation check.
    FileReport Verify(const QString& file, const VerifyOptions& options = {})
    {
        return VerifyFile(file.toStdString(), m_anchors, options);
    }

    // Countersigners with keys in files: of the test CA (RSA "test", EC "ec") and of an unknown CA.
    QString MakeCountersigners()
    {
        // Countersigner certificates are issued into the shared work directory, so they survive
        // for the later tests that call this.
        const QString dir = m_work.path();
        // cs-unknown.pem is produced last, so its presence means all earlier steps already
        // succeeded. After a failure the next call retries from the start.
        if (QFile::exists(Path("cs-unknown.pem")))
            return {};
        // Both "test" countersigners are issued by the token CA, which is the trusted anchor.
        const QString ca = m_hsm.ca();
        const QString caKey = m_hsm.dir + "/ca.key";
        // The RSA "test" countersigner. Its serialNumber carries a prefix that the
        // countersignature test later expects to see removed in the fiscal code.
        if (QString e = IssueCertificate(dir, "cs-test", "/C=IT/serialNumber=TINIT-VRDNNA70A41F205Z/CN=VERDI ANNA", ca,
                                         caKey, "leaf");
            !e.isEmpty())
            return e;
        // The "ec" countersigner, issued by the same CA with an EC key (the trailing "ec"
        // argument).
        if (QString e = IssueCertificate(dir, "cs-ec", "/C=IT/CN=NERI PAOLO", ca, caKey, "leaf", 365, "ec");
            !e.isEmpty())
            return e;
        // A separate root CA that is not among the anchors. It signs the "unknown" countersigner.
        if (QString e = MakeRootCa(dir, "cs-stranger", "/C=IT/CN=Unknown CA"); !e.isEmpty())
            return e;
        // The return value is empty on success, which callers check with QCOMPARE against
        // QString().
        return IssueCertificate(dir, "cs-unknown", "/C=IT/CN=BIANCHI LUCA", Path("cs-stranger.pem"),
                                Path("cs-stranger.key"), "leaf");
    }

    // "test", "ec", "unknown"; "+content-type" adds that attribute, "+names unknown" makes the
    // signing-certificate reference name the unknown CA's certificate, "+<algorithm>" names that
    // signature algorithm; "garbage" is no SignerInfo.
    CountersignatureLevel Level(const QString& spec) const
    {
        // Only the fields a spec asks for are set; everything else keeps the CountersignatureLevel
        // defaults.
        CountersignatureLevel level;
        // "garbage" returns at once with only replacementValue set, so no certificate or key is
        // named.
        if (spec == "garbage") {
            level.replacementValue = QByteArray::fromHex("3003020105"); // SEQUENCE { INTEGER 5 }
            return level;
        }
        // The part before the first '+' selects the files. For example, "test+content-type" gives
        // cs-test.pem and cs-test.key with withContentType set.
        const QString who = spec.section('+', 0, 0);
        level.certificate = Path("cs-" + who + ".pem");
        level.key = Path("cs-" + who + ".key");
        level.withContentType = spec.contains("+content-type");
        // The algorithm flags are checked in turn; if a spec held both, the EC one would win
        // because it is assigned last.
        if (spec.contains("+sha256WithRSAEncryption"))
            level.signatureAlgorithm = QByteArray::fromHex("300d06092a864886f70d01010b0500");
        if (spec.contains("+ecdsa-with-SHA256"))
            level.signatureAlgorithm = QByteArray::fromHex("300a06082a8648ce3d040302");
        // The named certificate differs from the one whose key signs, so the signing-certificate
        // reference no longer matches the signer.
        if (spec.contains("+names unknown"))
            level.namedCertificate = Path("cs-unknown.pem");
        return level;
    }

    // One level per spec, in order: the first countersigns the main signature and each next one
    // countersigns the one before.
    std::vector<CountersignatureLevel> Levels(const QStringList& specs) const
    {
        std::vector<CountersignatureLevel> levels;
        for (const QString& spec : specs)
            levels.push_back(Level(spec));
        return levels;
    }

private slots:
    // Setup order matters: the tokens must be copied before either device opens, and the anchors
    // need the CA path the copy provides.
    void initTestCase()
    {
        // Every test writes into m_work, so the suite cannot run without it.
        QVERIFY(m_work.isValid());
        m_hsm = CopyHsmTokens(m_tokenCopies.path());
        // When the copy failed, m_hsm.error carries the reason into the test output.
        QVERIFY2(m_hsm.ok(), qPrintable(m_hsm.error));
        QCOMPARE(OpenDevice(m_rsaStorage, "FIRMA", m_rsa), QString());
        QCOMPARE(OpenDevice(m_ecStorage, "FIRMAEC", m_ec), QString());
        // The test CA file from the copied tokens becomes the trust anchor.
        const Status added = m_anchors.AddFile(m_hsm.ca().toStdString());
        // The message expression is evaluated only to produce text; an empty string is used when
        // the add succeeded.
        QVERIFY2(added, added ? "" : added.error().message.c_str());
    }

    // Rows cover a small RSA file, a file of 3 MiB plus 17 bytes (large enough for several reads,
    // per the row name), and an EC signer whose certificate holds an organisation and an accented
    // name.
    void ownSignatureIsValid_data()
    {
        QTest::addColumn<bool>("ec");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("fiscalCode");
        QTest::addColumn<QString>("organisation");
        QTest::addColumn<QString>("algorithm");
        QTest::newRow("RSA, small") << false << 100 << "ROSSI MARIO"
                                    << "RSSMRA80A01H501U"
                                    << ""
                                    << "RSA";
        QTest::newRow("RSA, content over several reads") << false << 3 * 1024 * 1024 + 17 << "ROSSI MARIO"
                                                         << "RSSMRA80A01H501U"
                                                         << ""
                                                         << "RSA";
        QTest::newRow("EC, organisation") << true << 5000 << "NICOLÒ D'AMICO"
                                          << "DMCNCL75B12F205X"
                                          << "ACME S.p.A."
                                          << "ECDSA";
    }
    // Signs with the row's device and checks every descriptive field of the single report the
    // verifier returns.
    void ownSignatureIsValid()
    {
        QFETCH(bool, ec);
        QFETCH(int, size);
        QFETCH(QString, name);
        QFETCH(QString, fiscalCode);
        QFETCH(QString, organisation);
        QFETCH(QString, algorithm);
        const QString input = Path("documento.pdf");
        const QByteArray content = Content(size);
        QVERIFY(WriteAll(input, content));
        // An attached signature written next to the input with a .p7m suffix.
        QCOMPARE(Sign(ec ? *m_ec : *m_rsa, input, input + ".p7m"), QString());

        const FileReport report = Verify(input + ".p7m");
        QVERIFY2(report.AllValid(), qPrintable(Describe(report)));
        QCOMPARE(report.signatures.size(), std::size_t(1));
        const SignatureReport& s = report.signatures[0];
        QCOMPARE(s.number, 1);
        QCOMPARE(QString::fromStdString(s.format), QString("CAdES"));
        // An envelope that is not nested gets an empty location.
        QCOMPARE(QString::fromStdString(s.location), QString());
        QCOMPARE(QString::fromStdString(s.signerName), name);
        QCOMPARE(QString::fromStdString(s.fiscalCode), fiscalCode);
        QCOMPARE(QString::fromStdString(s.organisation), organisation);
        // The digest algorithm is checked as SHA-256 for both keys.
        QCOMPARE(QString::fromStdString(s.digestAlgorithm), QString("SHA-256"));
        QCOMPARE(QString::fromStdString(s.signatureAlgorithm), algorithm);
        QVERIFY(s.signer.has_value());
        // The RSA and EC rows expect the same chain length.
        QCOMPARE(s.chain.size(), std::size_t(2)); // the signer and the test CA
        // Revocation is not checked under default options.
        QVERIFY(!s.revocationChecked);
        // The claimed time is the signing-time attribute: just now.
        QDateTime claimed = QDateTime::fromString(QString::fromStdString(s.claimedSigningTime), "yyyy-MM-dd hh:mm:ss");
        QVERIFY2(claimed.isValid(), s.claimedSigningTime.c_str());
        claimed.setTimeSpec(Qt::UTC);
        // Allows up to 600 seconds of difference either way from now.
        QVERIFY(std::abs(claimed.secsTo(QDateTime::currentDateTimeUtc())) < 600);
    }

    // One changed byte anywhere: in the content, in a signed attribute, in the signature value.
    void tamperingIsCaught_data()
    {
        // Rows differ in where one bit is flipped: the content, the signing time attribute, or the
        // RSA signature value.
        QTest::addColumn<QString>("where");
        QTest::addColumn<Reason>("reason");
        // A changed content byte breaks the content digest. Changed signed attributes or a changed
        // value break the signature check instead.
        QTest::newRow("content") << "content" << Reason::ContentDigestMismatch;
        QTest::newRow("signed attribute (signing time)") << "attribute" << Reason::SignatureValueMismatch;
        QTest::newRow("signature value") << "signature" << Reason::SignatureValueMismatch;
    }
    // Each row re-signs the same short text, then flips one bit in a copy and verifies the copy.
    void tamperingIsCaught()
    {
        QFETCH(QString, where);
        QFETCH(Reason, reason);
        const QString input = Path("verbale.txt");
        // The word "assemblea" appears once in the content, which gives the content row a fixed
        // byte to change.
        QVERIFY(WriteAll(input, "Verbale di assemblea del 3 marzo\n"));
        QCOMPARE(Sign(*m_rsa, input, input + ".p7m"), QString());
        QByteArray der = ReadAll(input + ".p7m");
        qsizetype at = -1;
        if (where == "content")
            at = der.indexOf("assemblea");
        else if (where == "attribute")
            at = SigningTimeAt(der) + 3; // a digit of the month
        else
            at = der.size() - 5; // RSA signature value: the last bytes of the file
        // Offset 0 is excluded as a position to change.
        QVERIFY(at > 0);
        // XOR with 1 changes the lowest bit, so the byte always differs from the original.
        der[at] = static_cast<char>(der[at] ^ 0x01);
        QVERIFY(WriteAll(Path("tampered.p7m"), der));
        const FileReport report = Verify(Path("tampered.p7m"));
        // Tampering must produce a signature verdict, not a file-level failure.
        QVERIFY2(!report.failure, qPrintable(Describe(report)));
        QCOMPARE(report.signatures.size(), std::size_t(1));
        QCOMPARE(report.signatures[0].verdict, Verdict::Invalid);
        QCOMPARE(report.signatures[0].reason, reason);
        QVERIFY(!report.AllValid());
    }

    // The same envelope as Base64 text: bare with line breaks, and PEM.
    void textEnvelopes()
    {
        const QString input = Path("testo.txt");
        // 100000 bytes of content, which the two extracted files are compared with afterwards.
        QVERIFY(WriteAll(input, Content(100000)));
        QCOMPARE(Sign(*m_rsa, input, input + ".p7m"), QString());
        const QByteArray der = ReadAll(input + ".p7m");
        QByteArray base64;
        const QByteArray encoded = der.toBase64();
        // Splits the Base64 text into lines of 76 characters, each ended with CRLF.
        for (qsizetype i = 0; i < encoded.size(); i += 76)
            base64 += encoded.mid(i, 76) + "\r\n";
        QVERIFY(WriteAll(Path("base64.p7m"), base64));
        // openssl rewrites the same DER envelope as PEM.
        QCOMPARE(Openssl({"cms", "-cmsout", "-inform", "DER", "-in", input + ".p7m", "-outform", "PEM", "-out",
                          Path("pem.p7m")}),
                 QString());
        QTemporaryDir out;
        VerifyOptions options;
        options.extractTo = out.path().toStdString();
        // Both envelopes are extracted into the same folder. Their extracted names differ, because
        // each is the file name without its .p7m suffix.
        for (const QString name : {"base64.p7m", "pem.p7m"}) {
            const FileReport report = Verify(Path(name), options);
            QVERIFY2(report.AllValid(), qPrintable(name + Describe(report)));
        }
        // The extracted file is named after the envelope with .p7m removed: base64.p7m gives
        // "base64".
        QCOMPARE(ReadAll(out.filePath("base64")), Content(100000));
        QCOMPARE(ReadAll(out.filePath("pem")), Content(100000));

        // One letter changed in the middle of the text: the content is no longer what was signed.
        QByteArray tampered = base64;
        // Swaps the middle character between 'A' and something else ('A' becomes 'B', anything
        // else becomes 'A'), so the byte always changes.
        tampered[base64.size() / 2] = tampered[base64.size() / 2] == 'A' ? 'B' : 'A';
        QVERIFY(WriteAll(Path("base64-tampered.p7m"), tampered));
        // After the change the file still decodes, but the content no longer matches what was
        // signed.
        QVERIFY(!Verify(Path("base64-tampered.p7m")).AllValid());
        // A short prefix followed by characters that are not Base64 cannot be decoded at all.
        QVERIFY(WriteAll(Path("base64-broken.p7m"), "MIIB" + QByteArray(40, '*')));
        // Text that cannot be decoded gives a file-level failure instead of a signature report.
        QVERIFY(Verify(Path("base64-broken.p7m")).failure.has_value());
    }

    // Covers three ways a detached signature finds its content: beside it, named in the options,
    // or missing.
    void detachedSignature()
    {
        const QString input = Path("allegato.xml");
        QVERIFY(WriteAll(input, "<a>allegato</a>\n"));
        // The `true` argument makes the signature detached; the .p7s goes next to the input.
        QCOMPARE(Sign(*m_ec, input, input + ".p7s", true), QString());

        // The content beside the signature.
        FileReport report = Verify(input + ".p7s");
        QVERIFY2(report.AllValid(), qPrintable(Describe(report)));

        // Content named explicitly, and another content.
        QVERIFY(WriteAll(Path("copia.xml"), "<a>allegato</a>\n"));
        // Differs from the signed text by the case of a single letter.
        QVERIFY(WriteAll(Path("altro.xml"), "<a>allegatO</a>\n"));
        VerifyOptions options;
        // detachedContent overrides the file found beside the signature.
        options.detachedContent = Path("copia.xml").toStdString();
        QVERIFY2(Verify(input + ".p7s", options).AllValid(), "content named explicitly");
        options.detachedContent = Path("altro.xml").toStdString();
        report = Verify(input + ".p7s", options);
        // Content that does not match gives a digest mismatch, not a failure.
        QCOMPARE(report.signatures.at(0).reason, Reason::ContentDigestMismatch);

        // No content at all: the signer is still described.
        QVERIFY(QFile::rename(input + ".p7s", Path("solo.p7s")));
        report = Verify(Path("solo.p7s"));
        QCOMPARE(report.signatures.size(), std::size_t(1));
        QCOMPARE(report.signatures[0].verdict, Verdict::Invalid);
        // A missing content gives Invalid with SignedContentMissing, and the signer is still read
        // from the certificate.
        QCOMPARE(report.signatures[0].reason, Reason::SignedContentMissing);
        QCOMPARE(QString::fromStdString(report.signatures[0].signerName), QString("NICOLÒ D'AMICO"));
    }

    // Calls VerifyDetachedCms directly, with the content supplied by a reader callback instead of
    // a file.
    void detachedCmsOverAReader()
    {
        const QString input = Path("voce.txt");
        QVERIFY(WriteAll(input, "voce di bilancio"));
        QCOMPARE(Sign(*m_rsa, input, input + ".p7s", true), QString());
        const QByteArray der = ReadAll(input + ".p7s");
        // A view over the QByteArray's bytes; der must outlive every call below that uses cms.
        const std::span<const std::uint8_t> cms(reinterpret_cast<const std::uint8_t*>(der.constData()),
                                                static_cast<std::size_t>(der.size()));
        // Builds a ContentReader that owns a copy of the text and hands it to the sink.
        auto pieces = [](QByteArray text) -> ContentReader {
            return [text](const std::function<Status(std::span<const std::uint8_t>)>& sink) -> Status {
                // Pieces are 3 bytes long. For "voce di bilancio" (16 bytes) that is five pieces
                // of 3 and a last one of 1.
                for (qsizetype i = 0; i < text.size(); i += 3) // in pieces, as a container entry is read
                    if (auto s = sink({reinterpret_cast<const std::uint8_t*>(text.constData()) + i,
                                       static_cast<std::size_t>(std::min<qsizetype>(3, text.size() - i))});
                        !s)
                        return s;
                // Reached only when every piece was accepted; the first failing sink status is
                // returned instead.
                return Ok{};
            };
        };
        // The format, location and number arguments are copied into the report unchanged; number 4
        // shows numbering can start anywhere.
        auto reports = VerifyDetachedCms(cms, pieces("voce di bilancio"), m_anchors, "ASiC-S/CAdES", "doc.txt", 4);
        QCOMPARE(reports.size(), std::size_t(1));
        QCOMPARE(reports[0].verdict, Verdict::Valid);
        QCOMPARE(reports[0].number, 4);
        QCOMPARE(QString::fromStdString(reports[0].format), QString("ASiC-S/CAdES"));
        QCOMPARE(QString::fromStdString(reports[0].location), QString("doc.txt"));
        // One letter differs from the signed text, so the digest check fails.
        reports = VerifyDetachedCms(cms, pieces("voce di bilancia"), m_anchors, "CAdES", {}, 1);
        QCOMPARE(reports.at(0).reason, Reason::ContentDigestMismatch);
        // A reader that fails before delivering any byte.
        const ContentReader failing = [](const std::function<Status(std::span<const std::uint8_t>)>&) -> Status {
            return Error{ErrorCode::Io, "entry unreadable"};
        };
        reports = VerifyDetachedCms(cms, failing, m_anchors, "CAdES", {}, 1);
        // A content read error is reported as missing content on the signature, not as an error
        // for the whole file.
        QCOMPARE(reports.at(0).reason, Reason::SignedContentMissing);
        // The last 10 bytes of the signature are cut off; that gives an Invalid report with
        // Malformed rather than a thrown error.
        reports = VerifyDetachedCms(cms.first(cms.size() - 10), pieces("voce di bilancio"), m_anchors, "CAdES", {}, 1);
        QCOMPARE(reports.at(0).verdict, Verdict::Invalid);
        QCOMPARE(reports.at(0).reason, Reason::Malformed);
    }

    // openssl cms as an independent signer, with a key of a certificate the test CA issued, and one
    // of an unknown CA.
    void independentSigner_data()
    {
        // Selects the ext-<issuer>.pem and .key pair made in independentSigner.
        QTest::addColumn<QString>("issuer"); // "test" or "unknown"
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<Verdict>("verdict");
        QTest::addColumn<Reason>("reason");
        // Each row adds openssl options; the verdict and reason columns hold the expected outcome.
        QTest::newRow("CAdES, DER") << "test" << QStringList{"-cades"} << Verdict::Valid << Reason::None;
        QTest::newRow("CAdES, streamed BER (indefinite lengths)")
            << "test" << QStringList{"-cades", "-stream"} << Verdict::Valid << Reason::None;
        QTest::newRow("SHA-384") << "test" << QStringList{"-cades", "-md", "sha384"} << Verdict::Valid << Reason::None;
        // Without -cades the signature has no signing-certificate attribute, which the verifier
        // requires.
        QTest::newRow("plain CMS: no signing-certificate attribute")
            << "test" << QStringList{} << Verdict::Invalid << Reason::SignedAttributeMissing;
        QTest::newRow("RSA-PSS") << "test" << QStringList{"-cades", "-keyopt", "rsa_padding_mode:pss"} << Verdict::Valid
                                 << Reason::None;
        // SHA-1 is reported as Indeterminate with UnsupportedAlgorithm, not Invalid.
        QTest::newRow("SHA-1") << "test" << QStringList{"-cades", "-md", "sha1"} << Verdict::Indeterminate
                               << Reason::UnsupportedAlgorithm;
        // The stranger root is not among the anchors, so trust cannot be established.
        QTest::newRow("unknown CA") << "unknown" << QStringList{"-cades"} << Verdict::Indeterminate
                                    << Reason::NoTrustAnchor;
    }
    void independentSigner()
    {
        QFETCH(QString, issuer);
        QFETCH(QStringList, options);
        QFETCH(Verdict, verdict);
        QFETCH(Reason, reason);
        const QString dir = m_work.path();
        // The certificates are issued on the first row only and reused by later rows, since m_work
        // persists.
        if (!QFile::exists(Path("ext-test.pem"))) {
            QCOMPARE(IssueCertificate(dir, "ext-test",
                                      "/C=IT/SN=VERDI/GN=ANNA/serialNumber=IT:VRDNNA70A41F205Z/CN=VERDI ANNA",
                                      m_hsm.ca(), m_hsm.dir + "/ca.key", "leaf"),
                     QString());
            QCOMPARE(MakeRootCa(dir, "stranger", "/C=IT/CN=Unknown CA"), QString());
            QCOMPARE(IssueCertificate(dir, "ext-unknown", "/C=IT/CN=BIANCHI LUCA", Path("stranger.pem"),
                                      Path("stranger.key"), "leaf"),
                     QString());
        }
        const QString input = Path("esterno.txt");
        QVERIFY(WriteAll(input, Content(200000)));
        // QString::number gets the char as an int, so the file is named by the character code of
        // the tag's first letter: "CAdES, DER" gives esterno-67.p7m.
        const QString output = Path("esterno-" + QString::number(QTest::currentDataTag()[0]) + ".p7m");
        // Basic openssl signing arguments: binary input, content embedded, DER output.
        QStringList args{"cms",      "-sign",
                         "-binary",  "-nodetach",
                         "-in",      input,
                         "-signer",  Path("ext-" + issuer + ".pem"),
                         "-inkey",   Path("ext-" + issuer + ".key"),
                         "-outform", "DER",
                         "-out",     output};
        // Row options come last, after the fixed arguments.
        args << options;
        QCOMPARE(Openssl(args), QString());
        const FileReport report = Verify(output);
        QVERIFY2(!report.failure, qPrintable(Describe(report)));
        QCOMPARE(report.signatures.size(), std::size_t(1));
        QCOMPARE(report.signatures[0].verdict, verdict);
        QCOMPARE(report.signatures[0].reason, reason);
        // The certificate's serialNumber is "IT:VRDNNA70A41F205Z"; the report expects the code
        // without the "IT:" prefix.
        if (issuer == "test")
            QCOMPARE(QString::fromStdString(report.signatures[0].fiscalCode), QString("VRDNNA70A41F205Z"));
    }

    // Signs a PDF with RSA, wraps that envelope in an EC signature, then checks reporting,
    // extraction and tampering.
    void nestedSignaturesAndExtraction()
    {
        const QString input = Path("delibera.pdf");
        const QByteArray content = Content(300000);
        QVERIFY(WriteAll(input, content));
        QCOMPARE(Sign(*m_rsa, input, input + ".p7m"), QString());
        // The outer EC envelope's content is the whole inner RSA envelope.
        QCOMPARE(Sign(*m_ec, input + ".p7m", input + ".p7m.p7m"), QString());

        QTemporaryDir out;
        VerifyOptions options;
        options.extractTo = out.path().toStdString();
        // Reports come outermost first: level 1 is the EC signer and level 2 the RSA signer.
        FileReport report = Verify(input + ".p7m.p7m", options);
        QVERIFY2(report.AllValid(), qPrintable(Describe(report)));
        QCOMPARE(report.signatures.size(), std::size_t(2));
        QCOMPARE(QString::fromStdString(report.signatures[0].location), QString("livello 1"));
        QCOMPARE(QString::fromStdString(report.signatures[0].signerName), QString("NICOLÒ D'AMICO"));
        QCOMPARE(QString::fromStdString(report.signatures[1].location), QString("livello 2"));
        QCOMPARE(QString::fromStdString(report.signatures[1].signerName), QString("ROSSI MARIO"));
        QCOMPARE(report.signatures[1].number, 2);
        QVERIFY(!report.extractionFailure);
        // Only the innermost content is extracted; the inner envelope is not written out.
        QCOMPARE(report.extracted.size(), std::size_t(1));
        // The extracted name drops every .p7m suffix: delibera.pdf.p7m.p7m becomes delibera.pdf.
        QCOMPARE(QString::fromStdString(report.extracted[0].string()), out.filePath("delibera.pdf"));
        QCOMPARE(ReadAll(out.filePath("delibera.pdf")), content);

        // A second extraction finds the file there and leaves it alone.
        QVERIFY(WriteAll(out.filePath("delibera.pdf"), "mine"));
        report = Verify(input + ".p7m.p7m", options);
        QVERIFY(report.AllValid());
        // An existing target is reported as an extraction failure, while the signatures stay
        // valid.
        QVERIFY(report.extractionFailure.has_value());
        QVERIFY(report.extracted.empty());
        QCOMPARE(ReadAll(out.filePath("delibera.pdf")), QByteArray("mine"));
        // The existing file is kept and nothing is written beside it.
        QCOMPARE(FolderEntries(out.path()), QStringList{"delibera.pdf"});

        // The innermost content changed: both levels signed those bytes.
        QByteArray der = ReadAll(input + ".p7m.p7m");
        // The marker text Content writes first, found inside the inner envelope.
        const qsizetype at = der.indexOf("Contratto di fornitura");
        QVERIFY(at > 0);
        // Changes the third marker character.
        der[at + 2] = 'X';
        QVERIFY(WriteAll(Path("nested-tampered.p7m.p7m"), der));
        QTemporaryDir out2;
        // A fresh folder, so this extraction does not meet the earlier file.
        options.extractTo = out2.path().toStdString();
        report = Verify(Path("nested-tampered.p7m.p7m"), options);
        QCOMPARE(report.signatures.size(), std::size_t(2));
        // The outer level signed the inner envelope's bytes too, so both levels report a content
        // mismatch.
        QCOMPARE(report.signatures[0].reason, Reason::ContentDigestMismatch);
        QCOMPARE(report.signatures[1].reason, Reason::ContentDigestMismatch);
    }

    // A countersignature signs the value of the signature before it: its own report, numbered on,
    // naming the one it countersigns; neither verdict changes the other.
    void countersignatures_data()
    {
        // Each entry is a Level spec, applied in order by AddCountersignatures.
        QTest::addColumn<QStringList>("levels"); // the first countersigns the signer, each next the one before
        // When true, one bit inside the main RSA signature value is flipped after countersigning.
        QTest::addColumn<bool>("tamperParent");  // a byte of the countersigned signature value changed
        // The expected output of Lines, one entry per report.
        QTest::addColumn<QStringList>("expected");
        // The countersignature gets the next number and names #1 as the signature it countersigns.
        QTest::newRow("valid") << QStringList{"test"} << false << QStringList{"#1 Valid", "#2 of #1 Valid"};
        QTest::newRow("countersignature of a countersignature, EC")
            << QStringList{"test", "ec"} << false << QStringList{"#1 Valid", "#2 of #1 Valid", "#3 of #2 Valid"};
        // Changing the parent value invalidates both: the parent's value check fails, and the
        // countersignature's digest over that value no longer matches.
        QTest::newRow("tampered signature value")
            << QStringList{"test"} << true
            << QStringList{"#1 Invalid SignatureValueMismatch", "#2 of #1 Invalid ContentDigestMismatch"};
        // Countersignatures with a content-type attribute are reported as Malformed.
        QTest::newRow("content-type in a countersignature")
            << QStringList{"test+content-type"} << false << QStringList{"#1 Valid", "#2 of #1 Invalid Malformed"};
        QTest::newRow("signing certificate names another")
            << QStringList{"test+names unknown"} << false
            << QStringList{"#1 Valid", "#2 of #1 Invalid SignerCertificateMismatch"};
        QTest::newRow("unknown CA") << QStringList{"unknown"} << false
                                    << QStringList{"#1 Valid", "#2 of #1 Indeterminate NoTrustAnchor"};
        QTest::newRow("RSA named by its signature algorithm")
            << QStringList{"test+sha256WithRSAEncryption"} << false << QStringList{"#1 Valid", "#2 of #1 Valid"};
        // The algorithm identifier names EC, but the key is RSA, so the value does not verify.
        QTest::newRow("an EC algorithm for an RSA key")
            << QStringList{"test+ecdsa-with-SHA256"} << false
            << QStringList{"#1 Valid", "#2 of #1 Invalid SignatureValueMismatch"};
        // The "garbage" spec puts a non-SignerInfo structure in place of the countersignature.
        QTest::newRow("not a SignerInfo")
            << QStringList{"garbage"} << false << QStringList{"#1 Valid", "#2 of #1 Invalid Malformed"};
        // A Malformed middle level does not stop the level after it from being checked and found
        // valid.
        QTest::newRow("a broken one in the middle")
            << QStringList{"test+content-type", "ec"} << false
            << QStringList{"#1 Valid", "#2 of #1 Invalid Malformed", "#3 of #2 Valid"};
    }
    // Signs with RSA, adds the row's countersignature levels, optionally tampers with the parent
    // value, then compares Lines with the expected list.
    void countersignatures()
    {
        QFETCH(QStringList, levels);
        QFETCH(bool, tamperParent);
        QFETCH(QStringList, expected);
        // Countersigner certificates are made once and reused by later rows and tests.
        QCOMPARE(MakeCountersigners(), QString());
        const QString input = Path("preventivo.txt");
        QVERIFY(WriteAll(input, "Preventivo n. 12\n"));
        QCOMPARE(Sign(*m_rsa, input, input + ".p7m"), QString());
        const QString countersigned = Path("controfirmato.p7m");
        QCOMPARE(AddCountersignatures(input + ".p7m", countersigned, Levels(levels)), QString());
        if (tamperParent) {
            // The RSA signature value ends the signed file; the countersignature now follows it.
            const QByteArray value = ReadAll(input + ".p7m").right(40);
            QByteArray der = ReadAll(countersigned);
            const qsizetype at = der.indexOf(value);
            QVERIFY(at > 0);
            // Flips one bit 10 bytes into the located value.
            der[at + 10] = static_cast<char>(der[at + 10] ^ 0x01);
            QVERIFY(WriteAll(countersigned, der));
        }

        const FileReport report = Verify(countersigned);
        QVERIFY2(!report.failure, qPrintable(Describe(report)));
        QCOMPARE(Lines(report), expected);
        // AllValid must be false exactly when some expected line says Invalid or Indeterminate.
        QCOMPARE(report.AllValid(), !expected.join(' ').contains(QRegularExpression("Invalid|Indeterminate")));
        // Only rows whose first spec is exactly "test" have a known countersigner to check.
        if (levels.first() == "test") {
            const SignatureReport& countersignature = report.signatures.at(1);
            QCOMPARE(QString::fromStdString(countersignature.signerName), QString("VERDI ANNA"));
            // The certificate's serialNumber has a "TINIT-" prefix; the report expects the bare
            // code.
            QCOMPARE(QString::fromStdString(countersignature.fiscalCode), QString("VRDNNA70A41F205Z"));
            QCOMPARE(QString::fromStdString(countersignature.format), QString("CAdES"));
            QVERIFY(!countersignature.claimedSigningTime.empty());
            // The chain is checked only for rows without tampering.
            if (!tamperParent)
                QCOMPARE(countersignature.chain.size(), std::size_t(2)); // up to the test CA
        }
    }

    // Countersignatures are bounded in depth and in number per signature; what lies beyond is one
    // report that is never valid.
    void countersignatureBounds()
    {
        // Uses EC for the main signature and EC countersigners.
        QCOMPARE(MakeCountersigners(), QString());
        const QString input = Path("limiti.txt");
        QVERIFY(WriteAll(input, "limiti"));
        QCOMPARE(Sign(*m_ec, input, input + ".p7m"), QString());

        // Five nested levels: the four nearest the signature are read, and the fifth is reported
        // once as Malformed.
        QCOMPARE(AddCountersignatures(input + ".p7m", Path("profondo.p7m"), Levels(QStringList(5, "ec"))), QString());
        FileReport report = Verify(Path("profondo.p7m"));
        QCOMPARE(Lines(report), QStringList({"#1 Valid", "#2 of #1 Valid", "#3 of #2 Valid", "#4 of #3 Valid",
                                             "#5 of #4 Valid", "#6 of #5 Invalid Malformed"}));
        QVERIFY(!report.AllValid());

        // Each AddCountersignatures call below adds one more countersignature directly to
        // signature #1.
        QVERIFY(QFile::copy(input + ".p7m", Path("molte.p7m")));
        // 17 calls: the verifier accepts 16 countersignatures on one signature, and the 17th
        // becomes one Malformed report.
        for (int i = 0; i < 17; ++i)
            QCOMPARE(AddCountersignatures(Path("molte.p7m"), Path("molte.p7m"), Levels({"ec"})), QString());
        report = Verify(Path("molte.p7m"));
        QStringList expected{"#1 Valid"};
        for (int i = 2; i <= 17; ++i)
            expected << QStringLiteral("#%1 of #1 Valid").arg(i);
        // Numbers run on: after #1 and sixteen valid countersignatures, the excess one gets #18.
        expected << "#18 of #1 Invalid Malformed";
        QCOMPARE(Lines(report), expected);
    }

    // Where the countersigned signature is inside another envelope, or its content is missing.
    void countersignatureInNestedAndDetachedFiles()
    {
        // Two cases: a countersigned envelope wrapped in another envelope, and a detached
        // countersigned signature whose content is missing.
        QCOMPARE(MakeCountersigners(), QString());
        const QString input = Path("atto.txt");
        QVERIFY(WriteAll(input, "Atto di nomina"));
        QCOMPARE(Sign(*m_rsa, input, input + ".p7m"), QString());
        QCOMPARE(AddCountersignatures(input + ".p7m", Path("atto-cs.txt.p7m"), Levels({"test"})), QString());
        // The EC signature wraps the countersigned RSA envelope.
        QCOMPARE(Sign(*m_ec, Path("atto-cs.txt.p7m"), Path("atto-cs.txt.p7m.p7m")), QString());
        FileReport report = Verify(Path("atto-cs.txt.p7m.p7m"));
        // #1 is the outer EC envelope, #2 the inner RSA signature and #3 its countersignature;
        // numbering is continuous across levels.
        QCOMPARE(Lines(report), QStringList({"#1 Valid", "#2 Valid", "#3 of #2 Valid"}));
        // A countersignature takes the location of the envelope that holds its parent.
        QCOMPARE(QString::fromStdString(report.signatures[2].location), QString("livello 2"));

        // Detached, the content gone: the countersignature still holds over the value it signs.
        QCOMPARE(Sign(*m_rsa, input, Path("separata.p7s"), true), QString());
        // The countersignature is added to the .p7s in place; no content is ever placed beside
        // separata.p7s.
        QCOMPARE(AddCountersignatures(Path("separata.p7s"), Path("separata.p7s"), Levels({"test"})), QString());
        report = Verify(Path("separata.p7s"));
        // The parent cannot be checked without its content, but the countersignature only covers
        // the parent's value and stays valid.
        QCOMPARE(Lines(report), QStringList({"#1 Invalid SignedContentMissing", "#2 of #1 Valid"}));
    }

    // Envelope inside envelope past the bound: the levels read are reported, the rest is not taken
    // for a document.
    void nestingBeyondTheBound()
    {
        const QString dir = m_work.path();
        // ext-test may already exist from independentSigner; otherwise a certificate from the test
        // CA is issued here.
        if (!QFile::exists(Path("ext-test.pem")))
            QCOMPARE(
                IssueCertificate(dir, "ext-test", "/C=IT/CN=VERDI ANNA", m_hsm.ca(), m_hsm.dir + "/ca.key", "leaf"),
                QString());
        QString current = Path("strati.txt");
        QVERIFY(WriteAll(current, "contenuto"));
        // Ten envelopes, each signing the previous file, giving strati.txt followed by ten .p7m
        // suffixes.
        for (int i = 0; i < 10; ++i) {
            const QString next = current + ".p7m";
            QCOMPARE(Openssl({"cms", "-sign", "-binary", "-nodetach", "-cades", "-in", current, "-signer",
                              Path("ext-test.pem"), "-inkey", Path("ext-test.key"), "-outform", "DER", "-out", next}),
                     QString());
            current = next;
        }
        QTemporaryDir out;
        VerifyOptions options;
        options.extractTo = out.path().toStdString();
        // Verified from the outermost envelope with extraction enabled.
        const FileReport report = Verify(current, options);
        QVERIFY(!report.failure);
        // Nine reports: eight valid levels and a ninth that stands for everything past the bound.
        QCOMPARE(report.signatures.size(), std::size_t(9));
        for (int i = 0; i < 8; ++i)
            QCOMPARE(report.signatures[i].verdict, Verdict::Valid);
        // The level at the bound is reported as Malformed, not as a file-level failure.
        QCOMPARE(report.signatures[8].reason, Reason::Malformed);
        QCOMPARE(QString::fromStdString(report.signatures[8].location), QString("livello 9"));
        QVERIFY(!report.AllValid());
        // Nothing past the bound is treated as a document, so nothing is extracted.
        QCOMPARE(FolderEntries(out.path()), QStringList());
    }

    // Hand-made envelopes that try the reader: segments nested without end, lengths past any file.
    void hostileEnvelope_data()
    {
        // Each row is a complete byte string written as a file and verified.
        QTest::addColumn<QByteArray>("der");
        // Opening bytes shared by the first four rows; each of those rows appends the structure
        // its name describes.
        const QByteArray head = QByteArray::fromHex("3080"
                                                    "06092a864886f70d010702"
                                                    "a080"
                                                    "3080"
                                                    "020101"
                                                    "3100"
                                                    "3080"
                                                    "06092a864886f70d010701"
                                                    "a080");
        // The same two bytes repeated 5000 times, as in the row name.
        QTest::newRow("segments nested 5000 deep") << head + QByteArray::fromHex("2480").repeated(5000);
        QTest::newRow("segment of 2^63 bytes") << head +
                                                      QByteArray::fromHex("2480"
                                                                          "0488"
                                                                          "7fffffffffffffff") +
                                                      "x";
        QTest::newRow("length of nine bytes") << head + QByteArray::fromHex("0489"
                                                                            "010000000000000000");
        QTest::newRow("multi-byte tag") << head + QByteArray::fromHex("1f8101"
                                                                      "00");
        // A single byte.
        QTest::newRow("empty") << QByteArray::fromHex("30");
        // A standalone byte string, not built from head; the row name describes it.
        QTest::newRow("certificates set claiming 1 GiB") << QByteArray::fromHex("3080"
                                                                                "06092a864886f70d010702"
                                                                                "a080"
                                                                                "3080"
                                                                                "020101"
                                                                                "3100"
                                                                                "3080"
                                                                                "06092a864886f70d010701"
                                                                                "0000"
                                                                                "a084"
                                                                                "40000000");
    }
    // Each input must give a file-level failure, no signature report, and finish within 10
    // seconds.
    void hostileEnvelope()
    {
        QFETCH(QByteArray, der);
        QVERIFY(WriteAll(Path("ostile.p7m"), der));
        QElapsedTimer timer;
        timer.start();
        const FileReport report = Verify(Path("ostile.p7m"));
        // QElapsedTimer::elapsed is in milliseconds, so the limit is 10 seconds.
        QVERIFY(timer.elapsed() < 10000);
        QVERIFY2(report.failure.has_value(), qPrintable(Describe(report)));
        // No partial signature report comes out of an unreadable file.
        QVERIFY(report.signatures.empty());
    }

    // Damage applied to a real RSA envelope of 70000 bytes of content; each row names one kind.
    void damagedEnvelope_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("truncated inside the content") << "truncate-content";
        QTest::newRow("truncated in the signer info") << "truncate-end";
        QTest::newRow("trailing data") << "trailing";
        QTest::newRow("length beyond the file") << "length";
        QTest::newRow("not signed data") << "oid";
    }
    // Every kind of damage must give a file-level failure and must extract nothing.
    void damagedEnvelope()
    {
        QFETCH(QString, damage);
        const QString input = Path("danno.txt");
        QVERIFY(WriteAll(input, Content(70000)));
        QCOMPARE(Sign(*m_rsa, input, input + ".p7m"), QString());
        QByteArray der = ReadAll(input + ".p7m");
        if (damage == "truncate-content")
            der.truncate(der.size() / 2);
        else if (damage == "truncate-end")
            der.chop(20);
        else if (damage == "trailing")
            der.append("extra");
        else if (damage == "length")
            der[3] = static_cast<char>(0x7F); // the ContentInfo's long-form length, made larger
        else
            der[14] = static_cast<char>(0x01); // id-signedData -> id-data
        // The damaged copy goes to its own file; the signed original is not changed.
        QVERIFY(WriteAll(Path("danno.p7m"), der));
        QTemporaryDir out;
        VerifyOptions options;
        options.extractTo = out.path().toStdString();
        const FileReport report = Verify(Path("danno.p7m"), options);
        QVERIFY2(report.failure.has_value(), qPrintable(Describe(report)));
        QVERIFY(!report.AllValid());
        // Even damage late in the file must not leave partly extracted content.
        QCOMPARE(FolderEntries(out.path()), QStringList()); // no partial content
    }
};

// Runs the tests without creating a GUI application object.
QTEST_GUILESS_MAIN(TestVerifyCms)
#include "tst_verify_cms.moc"
