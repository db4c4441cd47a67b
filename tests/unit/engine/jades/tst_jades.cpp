// JAdES compact signatures: checked by the jose library (node) with the signer certificate's key, and
// by reading the protected header and payload back.

#include "SoftwareKeyDevice.h"
#include "TokenDevice.h"
#include "signing/engine/jose/JAdESSigner.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

using namespace telvar;
using engine::ErrorCode;
using engine::SignatureEncoding;

namespace {

// Decodes one base64url segment of the compact JWS, which carries no '=' padding, back to raw
// bytes; the header, payload and signature segments are all read back through it.
QByteArray FromB64Url(const QByteArray& text)
{
    return QByteArray::fromBase64(text, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Seeding with a fixed value makes every call with the same size return the same bytes, so a
// failing row repeats exactly; each byte is drawn from 0..255.
QByteArray RandomBytes(qsizetype size)
{
    QRandomGenerator generator(42);
    QByteArray data(size, Qt::Uninitialized);
    for (char& c : data)
        c = static_cast<char>(generator.bounded(256));
    return data;
}

// Verifier script path, rooted at the source tree named by TELVAR_TEST_SOURCE_DIR, the same root
// initTestCase uses to find the jose package.
QString VerifierScript()
{
    return qEnvironmentVariable("TELVAR_TEST_SOURCE_DIR") + "/tests/js/verify_jws.mjs";
}

// Fixed signing time handed to the signer so the header's iat can be compared exactly;
// kSigningTimeSeconds must stay the same instant in Unix seconds, or the iat check fails.
const auto kSigningTime = std::chrono::sys_days{std::chrono::year{2026} / 12 / 12} + std::chrono::hours{22};
const qint64 kSigningTimeSeconds = 1797112800; // 2026-12-12T22:00:00Z

} // namespace

class TestJAdES : public QObject {
    Q_OBJECT

private:
    // Created once in initTestCase and shared by every row; pki() resolves a key set's .der, .key
    // and .pem files inside it.
    QTemporaryDir m_pki;

    QString pki(const QString& name) const { return m_pki.filePath(name); }

    // Runs the node verifier on a JWS file against a PEM certificate; callers read exit code 0 as
    // accepted and any other code as rejected.
    test::ToolResult joseVerify(const QString& jws, const QString& certPem)
    {
        return test::RunTool("node", {VerifierScript(), jws, certPem});
    }

private slots:
    // Creates the three key sets the rows pick by name prefix ("rsa-other" only serves as the
    // wrong key), and stops the whole run if the jose package is absent, since every verification
    // goes through it.
    void initTestCase()
    {
        QVERIFY(m_pki.isValid());
        const QString error = test::MakeTestPki(m_pki.path(), {"rsa", "rsa-other", "ec"});
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString jose = qEnvironmentVariable("TELVAR_TEST_SOURCE_DIR") + "/tests/js/node_modules/jose";
        QVERIFY2(QFileInfo::exists(jose),
                 "the jose verifier is missing: run 'npm ci' in tests/js (scripts/test.sh does)");
    }

    // The expected signature length is the decoded size: 256 bytes for the RSA key and 64 for
    // ES256 (two 32-byte halves), whether the device answers in DER or raw form. The cty is
    // expected from the file's extension: "Contratto.PDF" gives "pdf" despite the upper case, and
    // "dati.bin" and the extension-less "x" give "octet-stream".
    void signsAndVerifies_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<SignatureEncoding>("encoding");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expectedAlg");
        QTest::addColumn<QString>("expectedCty");
        QTest::addColumn<int>("signatureLength");

        QTest::newRow("rsa text") << "rsa" << SignatureEncoding::RsaPkcs1 << "nota.txt"
                                  << QByteArray("Contratto di fornitura\n") << "RS256"
                                  << "text/plain" << 256;
        // 2 MiB plus 5 bytes, so the content does not end on a whole mebibyte and a final short
        // piece is left over.
        QTest::newRow("rsa pdf, pieces and remainder")
            << "rsa" << SignatureEncoding::RsaPkcs1 << "Contratto.PDF" << RandomBytes(2 * 1024 * 1024 + 5) << "RS256"
            << "pdf" << 256;
        QTest::newRow("ec der device") << "ec" << SignatureEncoding::EcdsaDer << "dati.bin" << RandomBytes(1000)
                                       << "ES256"
                                       << "octet-stream" << 64;
        QTest::newRow("ec raw device") << "ec" << SignatureEncoding::EcdsaRaw << "fattura.xml" << QByteArray("<a>1</a>")
                                       << "ES256"
                                       << "text/xml" << 64;
        // A one-byte payload: the tamper step below flips bit 0 of byte 0, since size / 2 is 0.
        QTest::newRow("one byte") << "ec" << SignatureEncoding::EcdsaDer << "x" << QByteArray("x") << "ES256"
                                  << "octet-stream" << 64;
    }

    void signsAndVerifies()
    {
        QFETCH(QString, key);
        QFETCH(SignatureEncoding, encoding);
        QFETCH(QString, fileName);
        QFETCH(QByteArray, content);
        QFETCH(QString, expectedAlg);
        QFETCH(QString, expectedCty);
        QFETCH(int, signatureLength);

        QTemporaryDir dir;
        const QString input = dir.filePath(fileName);
        const QString output = dir.filePath("signed.jws");
        QVERIFY(test::WriteAll(input, content));
        // The software device counts signing operations, checked below to be exactly one per JWS,
        // even for the 2 MiB row.
        test::SoftwareKeyDevice device(pki(key + ".der"), pki(key + ".key"), encoding);
        QVERIFY(device.ok());

        engine::JAdESSigner signer;
        signer.DataFile = input.toStdString();
        signer.OutputFile = output.toStdString();
        signer.SigningTime = kSigningTime;
        auto status = signer.Sign(device);
        QVERIFY2(status.ok(), status.ok() ? "" : status.error().message.c_str());
        QCOMPARE(device.signatures, 1);

        const auto verified = joseVerify(output, pki(key + ".pem"));
        // Both conditions are required: exit code 0 and a printed "OK".
        QVERIFY2(verified.exitCode == 0 && verified.text().trimmed() == "OK", qPrintable(verified.text()));

        const QByteArray jws = test::ReadAll(output);
        // Compact serialization is header.payload.signature with the payload embedded, so decoding
        // segment 1 must give the file's bytes unchanged.
        const QList<QByteArray> parts = jws.split('.');
        QCOMPARE(parts.size(), 3);
        QCOMPARE(FromB64Url(parts[1]), content);
        QCOMPARE(FromB64Url(parts[2]).size(), signatureLength);

        const QJsonObject header = QJsonDocument::fromJson(FromB64Url(parts[0])).object();
        const QByteArray certDer = test::ReadAll(pki(key + ".der"));
        QCOMPARE(header.value("alg").toString(), expectedAlg);
        QCOMPARE(header.value("typ").toString(), QString("jose"));
        QCOMPARE(header.value("cty").toString(), expectedCty);
        // x5t#S256 is the base64url, unpadded SHA-256 of the certificate's DER, while the single
        // x5c entry is standard padded base64 of the same DER; only the signer certificate is
        // included.
        QCOMPARE(header.value("x5t#S256").toString().toLatin1(),
                 QCryptographicHash::hash(certDer, QCryptographicHash::Sha256)
                     .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        QCOMPARE(header.value("x5c").toArray().size(), 1);
        QCOMPARE(header.value("x5c").toArray().at(0).toString().toLatin1(), certDer.toBase64());
        // iat must equal the fixed time; the absence of sigT, crit and b64 shows a plain JWS with
        // an embedded, encoded payload.
        QCOMPARE(header.value("iat").toInteger(), kSigningTimeSeconds);
        QVERIFY(!header.contains("sigT"));
        QVERIFY(!header.contains("crit"));
        QVERIFY(!header.contains("b64"));

        // One changed payload byte, and the same signature under another key, must both fail.
        QByteArray changed = content;
        // Flips the lowest bit of the middle byte (the 23-byte text row changes byte 11), then
        // re-encodes only the payload, keeping the original header and signature, so the payload
        // alone differs.
        changed[changed.size() / 2] = static_cast<char>(changed[changed.size() / 2] ^ 0x01);
        const QString tampered = dir.filePath("tampered.jws");
        QVERIFY(test::WriteAll(tampered,
                               parts[0] + "." +
                                   changed.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals) +
                                   "." + parts[2]));
        const auto rejected = joseVerify(tampered, pki(key + ".pem"));
        QVERIFY2(rejected.exitCode != 0, qPrintable(rejected.text()));
        // Only the RSA rows have a second key pair; the untouched JWS checked against that
        // certificate must be rejected.
        if (key == "rsa") {
            const auto otherKey = joseVerify(output, pki("rsa-other.pem"));
            QVERIFY2(otherKey.exitCode != 0, qPrintable(otherKey.text()));
        }
    }

    // The real path: the key stays on a SoftHSM token (RSA, EC, and a key that wants the PIN for
    // every signature).
    void signsWithToken_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("certPem");
        QTest::addColumn<QString>("alg");
        QTest::newRow("rsa") << "FIRMA"
                             << "firma_qes.pem"
                             << "RS256";
        QTest::newRow("ec") << "FIRMAEC"
                            << "firmaec_qes.pem"
                            << "ES256";
        QTest::newRow("pin per signature") << "FIRMAPPS"
                                           << "firmapps_qes.pem"
                                           << "RS256";
    }

    void signsWithToken()
    {
        QFETCH(QString, token);
        QFETCH(QString, certPem);
        QFETCH(QString, alg);
        QTemporaryDir dir;
        // Opens the named token with its working files under the test's temporary directory; error
        // holds the reason when ok() is false.
        auto tokenDevice = test::OpenTokenDevice(dir.path(), token);
        QVERIFY2(tokenDevice->ok(), qPrintable(tokenDevice->error));

        const QString input = dir.filePath("Contratto.pdf");
        const QString output = dir.filePath("Contratto.jws");
        // 100001 bytes encode to far more than 101 base64url characters, so the payload edit below
        // stays inside segment 1.
        QVERIFY(test::WriteAll(input, RandomBytes(100001)));
        engine::JAdESSigner signer;
        signer.DataFile = input.toStdString();
        signer.OutputFile = output.toStdString();
        // No SigningTime is set here, so the header's time is not compared; only alg and
        // verification are checked.
        auto status = signer.Sign(*tokenDevice->device);
        QVERIFY2(status.ok(), status.ok() ? "" : status.error().message.c_str());

        const QString cert = tokenDevice->tokens.cert(certPem);
        const auto verified = joseVerify(output, cert);
        QVERIFY2(verified.exitCode == 0, qPrintable(verified.text()));
        const QList<QByteArray> parts = test::ReadAll(output).split('.');
        QCOMPARE(QJsonDocument::fromJson(FromB64Url(parts.value(0))).object().value("alg").toString(), alg);
        const QString tampered = dir.filePath("tampered.jws");
        // Replaces the payload segment's character at index 100 with 'A' and keeps the header and
        // signature; value() yields an empty segment instead of failing if the split gave fewer
        // parts.
        QVERIFY(test::WriteAll(tampered, parts.value(0) + "." + parts.value(1).left(100) + "A" +
                                             parts.value(1).mid(101) + "." + parts.value(2)));
        QVERIFY(joseVerify(tampered, cert).exitCode != 0);
    }

    void failuresLeaveNoOutput_data()
    {
        // Rows: no input file gives Io, a zero-byte input InvalidInput, a directory as input Io;
        // the device's own error code passes through unchanged; a signature from a key that does
        // not match the certificate gives Device; an output path equal to the input gives
        // InvalidInput.
        QTest::addColumn<QString>("kind"); // "missing", "empty", "directory", "device fails", "wrong key"
        QTest::addColumn<ErrorCode>("expected");
        QTest::newRow("missing") << "missing" << ErrorCode::Io;
        QTest::newRow("empty") << "empty" << ErrorCode::InvalidInput;
        QTest::newRow("directory") << "directory" << ErrorCode::Io;
        QTest::newRow("device fails") << "device fails" << ErrorCode::TokenNotPresent;
        QTest::newRow("signs with another key") << "wrong key" << ErrorCode::Device;
        QTest::newRow("output over input") << "same file" << ErrorCode::InvalidInput;
    }

    void failuresLeaveNoOutput()
    {
        QFETCH(QString, kind);
        QFETCH(ErrorCode, expected);

        QTemporaryDir dir;
        const QString input = dir.filePath("in.pdf");
        // For "same file" the output path is the input itself, so the checks below switch to
        // proving the input is untouched.
        const QString output = kind == "same file" ? input : dir.filePath("out.jws");
        const QByteArray original = kind == "empty" ? QByteArray() : QByteArray("%PDF-1.4 data");
        if (kind == "directory")
            QVERIFY(QDir().mkdir(input));
        else if (kind != "missing")
            QVERIFY(test::WriteAll(input, original));
        // A pre-existing output that must survive the failure byte for byte.
        if (output != input)
            QVERIFY(test::WriteAll(output, "previous output"));

        test::SoftwareKeyDevice device(pki("rsa.der"), pki(kind == "wrong key" ? "rsa-other.key" : "rsa.key"),
                                       SignatureEncoding::RsaPkcs1);
        // With failWith set the device returns this error instead of signing; the test expects its
        // code to reach the caller unchanged.
        if (kind == "device fails")
            device.failWith = engine::Error{ErrorCode::TokenNotPresent, "CKR_TOKEN_NOT_PRESENT", 0xe0};
        engine::JAdESSigner signer;
        signer.DataFile = input.toStdString();
        signer.OutputFile = output.toStdString();
        auto status = signer.Sign(device);
        QVERIFY(!status.ok());
        QCOMPARE(status.error().code, expected);
        QVERIFY(!status.error().message.empty());
        if (output != input) {
            QCOMPARE(test::ReadAll(output), QByteArray("previous output"));
            // StrayFiles must find nothing beyond the listed names, so a failed run leaves no
            // temporary or partial file behind.
            QCOMPARE(test::StrayFiles(dir.path(), {"in.pdf", "out.jws"}), QStringList());
        } else {
            QCOMPARE(test::ReadAll(input), original);
            QCOMPARE(test::StrayFiles(dir.path(), {"in.pdf"}), QStringList());
        }
    }
};

QTEST_GUILESS_MAIN(TestJAdES)
#include "tst_jades.moc"
