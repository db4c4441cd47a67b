// JAdES verification: our own compact signatures (SoftHSM, RSA and P-256), compact and flattened JSON
// signatures made by the jose library (node), tampered copies, headers that fall short of baseline B,
// a detached payload, and hostile inputs.

#include "FormatVerifyHelpers.h"
#include "SoftwareKeyDevice.h"
#include "TokenDevice.h"
#include "signing/engine/jose/JAdESSigner.h"
#include "signing/engine/verify/SignatureChecks.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace telvar;
using namespace telvar::test;

namespace {

// Cut to whole seconds so that, once written into the signature and read back, it compares equal
// to the report's claimed time in ourSignaturesAreValid. It lies two minutes after the moment the
// test program starts.
const auto kSigningTime =
    std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now() + std::chrono::minutes{2});

QByteArray B64Url(const QByteArray& data)
{
    // Base64url without '=' padding is the encoding of each of the three JWS parts. For example,
    // three bytes give four characters and one byte gives two.
    return data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray FromB64Url(const QByteArray& text)
{
    // Inverse of B64Url. It reads the protected header of a compact signature back as JSON before
    // that header is re-encoded.
    return QByteArray::fromBase64(text, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

} // namespace

// Signatures made once in initTestCase are reused by later slots, while the jose and hand-made
// ones are rebuilt in each test. Every file lives in m_dir, and verification always goes through
// VerifyFile with an explicit anchor list.
class TestVerifyJades : public QObject {
    Q_OBJECT

private:
    // Scratch directory for signed files and their altered copies. Names such as tampered.jws are
    // overwritten by each row that uses them.
    QTemporaryDir m_dir;
    // Holds the test PKI from MakeTestPki: the rsa and ec keys and certificates, plus ca.pem, the
    // anchor for jose and hand-made signatures.
    QTemporaryDir m_pki;
    // CA of the token opened last in signWithToken. It is trusted for our own signatures, and
    // joseSignaturesAreValid uses it as a foreign anchor so that jose's signatures end
    // Indeterminate.
    QString m_hsmCa;
    QString m_rsaSigned, m_ecSigned;

    QString path(const QString& name) const { return m_dir.filePath(name); }
    QString pki(const QString& name) const { return m_pki.filePath(name); }

    // Converts the anchor paths with AnchorsFrom and verifies the file by path, so each call sees
    // the file as it is on disk at that moment.
    FileReport verify(const QString& file, const QStringList& anchors)
    {
        return engine::verify::VerifyFile(file.toStdString(), AnchorsFrom(anchors));
    }

    // Opens a token in a temporary directory, writes a small PDF as the data file and signs it
    // with JAdESSigner at kSigningTime. It returns the output path, or empty if the token fails to
    // open or signing fails; initTestCase turns an empty result into a test failure. m_hsmCa is
    // overwritten on every call.
    QString signWithToken(const QString& label, const QString& name)
    {
        QTemporaryDir tokenDir;
        auto token = OpenTokenDevice(tokenDir.path(), label);
        if (!token->ok())
            return {};
        m_hsmCa = token->tokens.ca();
        WriteAll(path(name + ".pdf"), "%PDF-1.4 contenuto di prova\n");
        engine::JAdESSigner signer;
        signer.DataFile = path(name + ".pdf").toStdString();
        signer.OutputFile = path(name).toStdString();
        signer.SigningTime = kSigningTime;
        if (auto s = signer.Sign(*token->device); !s) {
            qWarning("%s", s.error().message.c_str());
            return {};
        }
        return path(name);
    }

    // A compact JWS over `signingPayload` (already in the form that is signed) with the test PKI's
    // RSA key and the header given, written as header.payloadText.signature.
    QString handMade(const QString& name, const QJsonObject& header, const QByteArray& payloadText)
    {
        // PKCS#1 v1.5 with the test PKI's RSA key, matching RS256 in baselineHeader. Rows that
        // change alg still sign with this key, which is how "key of another type" arises.
        SoftwareKeyDevice device(pki("rsa.der"), pki("rsa.key"), engine::SignatureEncoding::RsaPkcs1);
        // The signing input is the base64url of the compact header JSON, a dot, then payloadText
        // exactly as given. Callers therefore pass the payload already base64url-encoded, as in
        // B64Url("dati").
        const QByteArray input = B64Url(QJsonDocument(header).toJson(QJsonDocument::Compact)) + "." + payloadText;
        // The device signs a digest, so the SHA-256 of the signing input is computed here; 32 is
        // that digest's length in bytes.
        const QByteArray digest = QCryptographicHash::hash(input, QCryptographicHash::Sha256);
        auto signature = device.signDigest(engine::DigestAlgorithm::Sha256,
                                           std::span(reinterpret_cast<const std::uint8_t*>(digest.constData()), 32));
        if (!signature)
            return {};
        const QByteArray sig(reinterpret_cast<const char*>(signature->data()),
                             static_cast<qsizetype>(signature->size()));
        // The file holds header.payload.signature, with the signature in base64url. The empty
        // return on a failed signature lets callers QVERIFY the path.
        WriteAll(path(name), input + "." + B64Url(sig));
        return path(name);
    }

    // Builds a header that baseline B accepts: RS256, and the signer certificate in x5c in
    // standard base64 (the form x5c takes). It also carries the certificate's SHA-256 thumbprint
    // in base64url and an iat a minute ahead of now as the signing time.
    QJsonObject baselineHeader() const
    {
        const QByteArray cert = ReadAll(pki("rsa.der"));
        return QJsonObject{
            {"alg", "RS256"},
            {"x5c", QJsonArray{QString::fromLatin1(cert.toBase64())}},
            {"x5t#S256", QString::fromLatin1(B64Url(QCryptographicHash::hash(cert, QCryptographicHash::Sha256)))},
            {"iat", QDateTime::currentSecsSinceEpoch() + 60}};
    }

private slots:
    // Both PKIs exist before anything is signed. The jose package is checked last, since
    // joseSignaturesAreValid runs node with it from TELVAR_TEST_SOURCE_DIR.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid() && m_pki.isValid());
        const QString error = MakeTestPki(m_pki.path(), {"rsa", "ec"});
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_rsaSigned = signWithToken("FIRMA", "rsa.jws");
        m_ecSigned = signWithToken("FIRMAEC", "ec.jws");
        QVERIFY(!m_rsaSigned.isEmpty() && !m_ecSigned.isEmpty());
        QVERIFY2(QFileInfo::exists(qEnvironmentVariable("TELVAR_TEST_SOURCE_DIR") + "/tests/js/node_modules/jose"),
                 "the jose library is missing: run 'npm ci' in tests/js (scripts/test.sh does)");
    }

    void ourSignaturesAreValid_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("fiscalCode");
        QTest::addColumn<QString>("algorithm");
        QTest::newRow("RSA") << m_rsaSigned << "RSSMRA80A01H501U"
                             << "RSA";
        QTest::newRow("P-256") << m_ecSigned << "DMCNCL75B12F205X"
                               << "ECDSA";
    }

    void ourSignaturesAreValid()
    {
        QFETCH(QString, file);
        // Both signatures are checked against m_hsmCa, and a chain of two means the signer
        // certificate and that CA. The claimed time must match kSigningTime formatted with the
        // report's own time format.
        const FileReport report = verify(file, {m_hsmCa});
        QVERIFY2(report.AllValid(), qPrintable(Describe(report)));
        QCOMPARE(report.format, std::string("JAdES"));
        QCOMPARE(report.signatures.size(), std::size_t(1));
        const SignatureReport& s = report.signatures[0];
        QTEST(QString::fromStdString(s.fiscalCode), "fiscalCode");
        QTEST(QString::fromStdString(s.signatureAlgorithm), "algorithm");
        QCOMPARE(s.digestAlgorithm, std::string("SHA-256"));
        QCOMPARE(s.claimedSigningTime,
                 engine::verify::FormatReportTime(std::chrono::system_clock::to_time_t(kSigningTime)));
        QCOMPARE(s.chain.size(), std::size_t(2));
    }

    void joseSignaturesAreValid_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("key");
        QTest::newRow("compact RSA") << "compact"
                                     << "rsa";
        QTest::newRow("compact P-256") << "compact"
                                       << "ec";
        QTest::newRow("flattened RSA") << "flattened"
                                       << "rsa";
        QTest::newRow("flattened P-256") << "flattened"
                                         << "ec";
    }

    void joseSignaturesAreValid()
    {
        QFETCH(QString, form);
        QFETCH(QString, key);
        WriteAll(path("payload.txt"), "contenuto firmato con jose\n");
        const QString out = path("jose-" + form + "-" + key + ".jws");
        // The node script takes the form, the payload file, the key and certificate in PEM and the
        // output path, and writes the signature in that serialisation.
        const ToolResult r = RunTool("node", {qEnvironmentVariable("TELVAR_TEST_SOURCE_DIR") + "/tests/js/sign_jws.mjs",
                                              form, path("payload.txt"), pki(key + ".key"), pki(key + ".pem"), out});
        QVERIFY2(r.exitCode == 0, qPrintable(r.describe()));
        FileReport report = verify(out, {pki("ca.pem")});
        QVERIFY2(report.AllValid(), qPrintable(Describe(report)));
        QCOMPARE(report.signatures[0].signerName, ("ROSSI MARIO " + key).toStdString());
        QVERIFY(!report.signatures[0].claimedSigningTime.empty());

        // The payload changed by one character.
        const QByteArray original = ReadAll(out);
        // Both serialisations carry the payload as base64url text. Swapping it for the encoding of
        // a same-length text one letter different alters the signed input only there, so the
        // signature no longer matches.
        const QByteArray payloadB64 = B64Url("contenuto firmato con jose\n");
        QByteArray changed = B64Url("contenuto firmato con josE\n");
        QVERIFY(WriteAll(path("jose-tampered.jws"), Replaced(original, payloadB64, changed)));
        report = verify(path("jose-tampered.jws"), {pki("ca.pem")});
        QVERIFY2(report.signatures.size() == 1, qPrintable(Describe(report)));
        QCOMPARE(report.signatures[0].reason, Reason::SignatureValueMismatch);

        if (form == "flattened") {
            // The general serialisation: the same signature twice, the second with its value damaged.
            QJsonObject flat = QJsonDocument::fromJson(original).object();
            // The flattened form keeps protected, header and signature at the top level beside
            // payload. The general form moves them into one object per entry of a signatures
            // array.
            QJsonObject one{
                {"protected", flat["protected"]}, {"header", flat["header"]}, {"signature", flat["signature"]}};
            QJsonObject two = one;
            QByteArray damaged = flat["signature"].toString().toLatin1();
            // The fourth character becomes 'B' if it was 'A' and 'A' otherwise, so it always
            // differs from the original.
            damaged[3] = damaged[3] == 'A' ? 'B' : 'A';
            two["signature"] = QString::fromLatin1(damaged);
            const QJsonObject general{{"payload", flat["payload"]}, {"signatures", QJsonArray{one, two}}};
            QVERIFY(WriteAll(path("general.json"), QJsonDocument(general).toJson()));
            report = verify(path("general.json"), {pki("ca.pem")});
            QVERIFY2(report.signatures.size() == 2, qPrintable(Describe(report)));
            QCOMPARE(report.signatures[0].verdict, Verdict::Valid);
            QCOMPARE(report.signatures[1].reason, Reason::SignatureValueMismatch);
            // number counts signatures from 1, while location names the zero-based index in the
            // array.
            QCOMPARE(report.signatures[1].number, 2);
            QCOMPARE(report.signatures[1].location, std::string("signatures[1]"));
        }

        // An unknown CA.
        report = verify(out, {m_hsmCa});
        QVERIFY2(report.signatures.size() == 1, qPrintable(Describe(report)));
        // The signature still checks out mathematically, but no path leads to this anchor, so the
        // verdict is Indeterminate rather than Invalid.
        QCOMPARE(report.signatures[0].verdict, Verdict::Indeterminate);
        QCOMPARE(report.signatures[0].reason, Reason::NoTrustAnchor);
    }

    // Our compact output with its header re-encoded with another time, and with a byte of the
    // payload or the signature changed.
    void tamperedCompact()
    {
        for (const QString& original : {m_rsaSigned, m_ecSigned}) {
            // Our output is compact, so it splits on the dots into exactly three base64url parts.
            const QList<QByteArray> parts = ReadAll(original).split('.');
            QCOMPARE(parts.size(), 3);
            QJsonObject header = QJsonDocument::fromJson(FromB64Url(parts[0])).object();
            // Moving iat an hour earlier keeps the header well formed. The only fault left for the
            // verifier to find is that the signed input no longer matches the signature.
            header["iat"] = header["iat"].toInteger() - 3600;
            const QByteArray newHeader = B64Url(QJsonDocument(header).toJson(QJsonDocument::Compact));
            QByteArray payload = parts[1];
            // The same flip as elsewhere ('A' to 'B', anything else to 'A') is applied at the
            // sixth payload character and, below, at the eighth signature character.
            payload[5] = payload[5] == 'A' ? 'B' : 'A';
            QByteArray signature = parts[2];
            signature[7] = signature[7] == 'A' ? 'B' : 'A';
            // Each copy alters exactly one part. All three must end in SignatureValueMismatch,
            // since the signature covers header and payload text alike.
            for (const QByteArray& copy :
                 {newHeader + "." + parts[1] + "." + parts[2], parts[0] + "." + payload + "." + parts[2],
                  parts[0] + "." + parts[1] + "." + signature}) {
                QVERIFY(WriteAll(path("tampered.jws"), copy));
                const FileReport report = verify(path("tampered.jws"), {m_hsmCa});
                QVERIFY2(report.signatures.size() == 1, qPrintable(Describe(report)));
                QCOMPARE(report.signatures[0].verdict, Verdict::Invalid);
                QCOMPARE(report.signatures[0].reason, Reason::SignatureValueMismatch);
            }
        }
    }

    // Correctly signed headers that baseline B, or this verifier, does not accept.
    void headerRules_data()
    {
        QTest::addColumn<QStringList>("remove");
        QTest::addColumn<QJsonObject>("add");
        QTest::addColumn<Verdict>("verdict");
        QTest::addColumn<Reason>("reason");
        // Each row removes, then adds, parameters to baselineHeader before signing. Every row's
        // signature value is therefore correct, and only the header rules decide the verdict.
        QTest::newRow("baseline") << QStringList{} << QJsonObject{} << Verdict::Valid << Reason::None;
        QTest::newRow("sigT instead of iat")
            << QStringList{"iat"}
            << QJsonObject{{"sigT", QDateTime::currentDateTimeUtc().addSecs(60).toString(Qt::ISODate)},
                           {"crit", QJsonArray{"sigT"}}}
            << Verdict::Valid << Reason::None;
        QTest::newRow("no x5t#S256") << QStringList{"x5t#S256"} << QJsonObject{} << Verdict::Invalid
                                     << Reason::SignedAttributeMissing;
        // 32 bytes is a SHA-256 length, so the thumbprint is well formed but names another
        // certificate.
        QTest::newRow("other certificate digest")
            << QStringList{} << QJsonObject{{"x5t#S256", QString(B64Url(QByteArray(32, 'x')))}} << Verdict::Invalid
            << Reason::SignerCertificateMismatch;
        QTest::newRow("no signing time") << QStringList{"iat"} << QJsonObject{} << Verdict::Invalid
                                         << Reason::SignedAttributeMissing;
        // Without x5c no certificate leads to ca.pem, which gives Indeterminate rather than
        // Invalid.
        QTest::newRow("no certificate") << QStringList{"x5c"} << QJsonObject{} << Verdict::Indeterminate
                                        << Reason::NoTrustAnchor;
        QTest::newRow("unknown critical")
            << QStringList{} << QJsonObject{{"sigD", QJsonObject{}}, {"crit", QJsonArray{"sigD"}}}
            << Verdict::Indeterminate << Reason::UnsupportedAlgorithm;
        // crit lists sigT while the header has no sigT, unlike the earlier row where both are
        // present.
        QTest::newRow("crit naming an absent parameter")
            << QStringList{} << QJsonObject{{"crit", QJsonArray{"sigT"}}} << Verdict::Invalid << Reason::Malformed;
        QTest::newRow("HMAC") << QStringList{} << QJsonObject{{"alg", "HS256"}} << Verdict::Indeterminate
                              << Reason::UnsupportedAlgorithm;
        QTest::newRow("none") << QStringList{} << QJsonObject{{"alg", "none"}} << Verdict::Indeterminate
                              << Reason::UnsupportedAlgorithm;
        // alg ES256 is set over an RSA PKCS#1 signature. The value cannot verify as ECDSA, so the
        // row ends Invalid rather than unsupported.
        QTest::newRow("key of another type")
            << QStringList{} << QJsonObject{{"alg", "ES256"}} << Verdict::Invalid << Reason::SignatureValueMismatch;
        // One letter of the certificate changed: it parses, its public key does not.
        const QByteArray damaged = WithUnreadableKey(ReadAll(pki("rsa.der")).toBase64());
        // An empty result means the damage could not be applied, and the QVERIFY stops the data
        // function before that row is added.
        QVERIFY(!damaged.isEmpty());
        QTest::newRow("certificate key unreadable")
            << QStringList{} << QJsonObject{{"x5c", QJsonArray{QString::fromLatin1(damaged)}}} << Verdict::Invalid
            << Reason::Malformed;
    }

    void headerRules()
    {
        QFETCH(QStringList, remove);
        QFETCH(QJsonObject, add);
        QJsonObject header = baselineHeader();
        for (const QString& name : remove)
            header.remove(name);
        // Added keys overwrite removed or baseline ones of the same name, so a row can replace alg
        // or x5c outright.
        for (auto it = add.begin(); it != add.end(); ++it)
            header[it.key()] = it.value();
        // The payload is the base64url of "dati", signed in that encoded form.
        const QString file = handMade("rules.jws", header, B64Url("dati"));
        QVERIFY(!file.isEmpty());
        // Written as a text file may be: a line break before and after.
        QVERIFY(WriteAll(file, "\n" + ReadAll(file) + "\n"));
        const FileReport report = verify(file, {pki("ca.pem")});
        QVERIFY2(report.signatures.size() == 1, qPrintable(Describe(report)));
        QTEST(report.signatures[0].verdict, "verdict");
        QTEST(report.signatures[0].reason, "reason");
    }

    // header..signature: the content is the file beside it without the last extension.
    void detachedPayload()
    {
        // 38 bytes repeated 1000 times plus "x" give 38001 bytes of content.
        const QByteArray content = QByteArray("contenuto staccato, lungo abbastanza. ").repeated(1000) + "x";
        QVERIFY(WriteAll(path("staccato.txt"), content));
        // The file is named after the content plus .jws, so removing the last extension yields
        // staccato.txt. The payload signed is the base64url of the content.
        const QString signedFile = handMade("staccato.txt.jws", baselineHeader(), B64Url(content));
        QVERIFY(!signedFile.isEmpty());
        QByteArray jws = ReadAll(signedFile);
        const QList<QByteArray> parts = jws.split('.');
        // Base64url has no dots, so split gives the three parts. The payload part is then dropped
        // to leave header..signature.
        QVERIFY(WriteAll(signedFile, parts[0] + ".." + parts[2]));
        FileReport report = verify(signedFile, {pki("ca.pem")});
        QVERIFY2(report.AllValid(), qPrintable(Describe(report)));

        // One extra byte in the detached file breaks the signature; removing the file afterwards
        // leaves nothing to check it against.
        QVERIFY(WriteAll(path("staccato.txt"), content + "y"));
        report = verify(signedFile, {pki("ca.pem")});
        QCOMPARE(report.signatures.at(0).reason, Reason::SignatureValueMismatch);

        QFile::remove(path("staccato.txt"));
        report = verify(signedFile, {pki("ca.pem")});
        QCOMPARE(report.signatures.at(0).verdict, Verdict::Invalid);
        QCOMPARE(report.signatures.at(0).reason, Reason::SignedContentMissing);
    }

    void largeJsonIsRefused()
    {
        QFile big(path("big.json"));
        // 12 is the length of the opening text written. resize extends the file to 257 MiB of zero
        // bytes, so it is never valid JSON, and the verifier must refuse it by size with a message
        // that names MiB.
        QVERIFY(big.open(QIODevice::WriteOnly) && big.write("{\"payload\":\"") == 12 &&
                big.resize(qint64(257) * 1024 * 1024));
        big.close();
        const FileReport report = verify(path("big.json"), {pki("ca.pem")});
        QVERIFY2(report.failure.has_value() && report.failure->message.find("MiB") != std::string::npos,
                 qPrintable(Describe(report)));
    }

    void hostileInputs_data()
    {
        QTest::addColumn<QByteArray>("content");
        // 100000 open brackets test nesting depth, and the huge header is 400 KiB of 'A' after a
        // fixed prefix. The remaining rows cover missing parts, bad base64, bad UTF-8, and JSON of
        // the wrong shape or with null.
        QTest::newRow("deep JSON") << "{\"payload\":\"eA\",\"protected\":" + QByteArray(100000, '[') + "}";
        QTest::newRow("deep header") << B64Url(QByteArray(100000, '[')) + ".eA.eA";
        QTest::newRow("huge header") << "eyJ" + QByteArray(400 * 1024, 'A') + ".eA.eA";
        QTest::newRow("one part") << QByteArray("eyJhbGciOiJSUzI1NiJ9");
        QTest::newRow("two parts") << QByteArray("eyJhbGciOiJSUzI1NiJ9.eA");
        QTest::newRow("not base64") << QByteArray("eyJ!!!.eA.eA");
        QTest::newRow("invalid UTF-8 in header") << B64Url("{\"alg\":\"\xff\"}") + ".eA.eA";
        QTest::newRow("JSON without signature") << QByteArray("{\"payload\":\"eA\"}");
        QTest::newRow("JSON signatures not a list") << QByteArray("{\"payload\":\"eA\",\"signatures\":5}");
        QTest::newRow("JSON with null") << QByteArray("{\"payload\":\"eA\",\"protected\":null,\"signature\":\"eA\"}");
    }

    void hostileInputs()
    {
        QFETCH(QByteArray, content);
        QVERIFY(WriteAll(path("hostile.jws"), content));
        const FileReport report = verify(path("hostile.jws"), {pki("ca.pem")});
        // Every row must fail: the report as a whole is not valid, and no signature it lists is
        // Valid, whether parsing stops early or goes on.
        QVERIFY2(!report.AllValid(), qPrintable(Describe(report)));
        for (const SignatureReport& s : report.signatures)
            QVERIFY(s.verdict != Verdict::Valid);
    }
};

QTEST_GUILESS_MAIN(TestVerifyJades)
#include "tst_verify_jades.moc"
