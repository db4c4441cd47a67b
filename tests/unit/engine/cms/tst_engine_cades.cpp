/*
 * Tests CAdESSigner and SignedDataBuilder with token keys: RSA, EC P-256 and one row for a key
 * that needs a PIN per signature. Output is checked with VerifyCms and the openssl cms and
 * asn1parse commands. The tests cover enclosed .p7m and detached .p7s envelopes, and external
 * devices whose callback receives a hex SHA-256 digest and returns a hex signature. They also
 * cover failure paths, where the folder must be left as it was and an existing output must be
 * kept. m_work is shared by every test, so data rows that reuse a file name first remove the
 * previous output. The last tests check that the single-read writer for large inputs gives the
 * same bytes as the two-pass writer, and that the signing time can be left out or fixed.
 */
#include "EngineTestSupport.h"
#include "signing/engine/cms/CAdESSigner.h"
#include "signing/engine/cms/SignedDataBuilder.h"
#include "signing/engine/crypto/Encoding.h"
#include "signing/engine/crypto/ExternalSignatureDevice.h"
#include "signing/engine/crypto/HashFunction.h"
#include "signing/engine/crypto/SignatureValue.h"
#include "signing/engine/pkcs11/CertificateStorage.h"

#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

using namespace telvar::engine;
using namespace telvar::test;

namespace {

// Copies Bytes into a QByteArray so they can be written with WriteAll.
QByteArray Q(const Bytes& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// Deterministic filler that starts with the readable marker "Contratto di fornitura: " (24
// characters), so tests can find the content inside an envelope. With size 10, min gives 10 and
// left(10) keeps only the first 10 marker characters, so the array never grows.
QByteArray Content(int size)
{
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
    data.replace(0, std::min<int>(size, 24), QByteArray("Contratto di fornitura: ").left(size));
    return data;
}

// Token signs directly; ExternalSameEncoding wraps it in an external device with the token's
// encoding; ExternalEcdsaDer declares DER, so the callback must turn raw ECDSA output into DER.
enum class DeviceKind { Token, ExternalSameEncoding, ExternalEcdsaDer };

} // namespace

// Needed for QFETCH to carry DeviceKind in test data.
Q_DECLARE_METATYPE(DeviceKind)

class TestEngineCades : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_tokens;
    HsmTokens m_hsm;
    // One folder shared by every slot; file names built with Path can therefore collide between
    // rows.
    QTemporaryDir m_work;

    QString OpenDevice(CertificateStorage& storage, const QString& label, std::unique_ptr<SignatureDevice>& device)
    {
        return OpenQualifiedDevice(storage, m_hsm, label, device);
    }

    QString Path(const QString& name) const { return m_work.filePath(name); }

private slots:
    void initTestCase()
    {
        m_hsm = CopyHsmTokens(m_tokens.path());
        QVERIFY2(m_hsm.ok(), qPrintable(m_hsm.error));
        QVERIFY(m_work.isValid());
    }

    void attachedEnvelopeVerifies_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("size");
        QTest::newRow("RSA, small") << "FIRMA" << 100;
        // 3 MiB plus 17 bytes, so the input spans several read chunks and ends in a partial one.
        QTest::newRow("RSA, several read chunks") << "FIRMA" << 3 * 1024 * 1024 + 17;
        QTest::newRow("EC P-256") << "FIRMAEC" << 5000;
        QTest::newRow("PIN per signature") << "FIRMAPPS" << 5000;
    }
    void attachedEnvelopeVerifies()
    {
        QFETCH(QString, label);
        QFETCH(int, size);
        CertificateStorage storage;
        std::unique_ptr<SignatureDevice> device;
        QCOMPARE(OpenDevice(storage, label, device), QString());

        const QByteArray content = Content(size);
        const QString input = Path("doc-" + label + ".bin");
        const QString output = input + ".p7m";
        QVERIFY(WriteAll(input, content));
        QFile::remove(output); // rows share the name; an existing output is never replaced
        CAdESSigner signer;
        signer.InputFile = input.toStdString();
        signer.OutputFile = output.toStdString();
        const Status signedOk = signer.Sign(*device);
        QVERIFY2(signedOk, signedOk ? "" : signedOk.error().message.c_str());

        const QString extracted = Path("extracted.bin");
        // The empty argument means no detached content; the content embedded in the envelope is
        // written to extracted.
        const ToolResult verify = VerifyCms(output, m_hsm.ca(), {}, extracted);
        QVERIFY2(verify.exitCode == 0, qPrintable(verify.text()));
        // Exit code 0 alone is not taken as enough; the tool must also report this success line.
        QVERIFY(verify.text().contains("CAdES Verification successful"));
        QCOMPARE(ReadAll(extracted), content);
        QCOMPARE(ReadAll(input), content); // the original is untouched

        // DER: definite lengths only, so the second byte is never the indefinite-length marker.
        const QByteArray envelope = ReadAll(output);
        QCOMPARE(static_cast<unsigned char>(envelope.at(0)), 0x30);
        QVERIFY(static_cast<unsigned char>(envelope.at(1)) != 0x80);
        // asn1parse with -inform DER must parse the whole file, not just the outer tag.
        const ToolResult strict = RunTool("openssl", {"asn1parse", "-inform", "DER", "-in", output});
        QVERIFY2(strict.exitCode == 0, qPrintable(strict.text()));

        const ToolResult print = RunTool("openssl", {"cms", "-cmsout", "-print", "-inform", "DER", "-in", output});
        QCOMPARE(print.exitCode, 0);
        // The signed attributes the envelope must carry.
        for (const char* attribute : {"contentType", "signingTime", "messageDigest", "signingCertificateV2"})
            QVERIFY2(print.text().contains(attribute), attribute);

        // One changed byte of the content and the envelope no longer verifies.
        QByteArray tampered = envelope;
        // The enclosed content is stored verbatim after the envelope header, so the marker is
        // found at a positive offset.
        const qsizetype at = tampered.indexOf("Contratto di fornitura");
        QVERIFY(at > 0);
        // at + 3 falls inside the marker, so a content byte changes and the header is left alone.
        tampered[at + 3] = 'X';
        QVERIFY(WriteAll(Path("tampered.p7m"), tampered));
        QVERIFY(VerifyCms(Path("tampered.p7m"), m_hsm.ca()).exitCode != 0);
    }

    void detachedSignatureVerifies()
    {
        CertificateStorage storage;
        std::unique_ptr<SignatureDevice> device;
        QCOMPARE(OpenDevice(storage, "FIRMAEC", device), QString());
        const QString input = Path("detached.txt");
        QVERIFY(WriteAll(input, "Verbale di assemblea\n"));
        CAdESSigner signer;
        signer.InputFile = input.toStdString();
        signer.OutputFile = (input + ".p7s").toStdString();
        signer.Detached = true;
        QVERIFY(signer.Sign(*device));
        // The detached signature verifies only with the original file passed as the content.
        const ToolResult verify = VerifyCms(input + ".p7s", m_hsm.ca(), input);
        QVERIFY2(verify.exitCode == 0, qPrintable(verify.text()));
        // The other file differs only by a full stop, which must be enough to break verification.
        QVERIFY(WriteAll(Path("other.txt"), "Verbale di assemblea.\n"));
        QVERIFY(VerifyCms(input + ".p7s", m_hsm.ca(), Path("other.txt")).exitCode != 0);
    }

    void externalDevice_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<DeviceKind>("kind");
        QTest::newRow("RSA PKCS#1") << "FIRMA" << DeviceKind::ExternalSameEncoding;
        QTest::newRow("ECDSA raw") << "FIRMAEC" << DeviceKind::ExternalSameEncoding;
        QTest::newRow("ECDSA DER") << "FIRMAEC" << DeviceKind::ExternalEcdsaDer;
    }
    void externalDevice()
    {
        QFETCH(QString, label);
        QFETCH(DeviceKind, kind);
        CertificateStorage storage;
        std::unique_ptr<SignatureDevice> token;
        QCOMPARE(OpenDevice(storage, label, token), QString());

        QList<ExternalSignRequest> requests;
        // Only the DER row declares an encoding other than the token's own.
        const SignatureEncoding declared =
            kind == DeviceKind::ExternalEcdsaDer ? SignatureEncoding::EcdsaDer : token->signatureEncoding();
        // Records every request so the test can check how many were made and what they looked
        // like.
        ExternalSignatureDevice external(token->certificate(), declared, [&](const ExternalSignRequest& request) {
            requests << request;
            auto digest = FromHex(request.data);
            if (!digest)
                return Result<std::string>(Error{ErrorCode::InvalidInput, "bad hex"});
            auto signature = token->signDigest(DigestAlgorithm::Sha256, digest.value());
            if (!signature)
                return Result<std::string>(signature.error());
            Bytes value = signature.value();
            if (kind == DeviceKind::ExternalEcdsaDer)
                value = EcdsaRawToDer(value).value();
            return Result<std::string>(ToHex(value));
        });

        const QString input = Path("external-" + label + ".txt");
        QVERIFY(WriteAll(input, "Delibera n. 12\n"));
        QFile::remove(input + ".p7m"); // rows share the name; an existing output is never replaced
        CAdESSigner signer;
        signer.InputFile = input.toStdString();
        signer.OutputFile = (input + ".p7m").toStdString();
        const Status signedOk = signer.Sign(external);
        QVERIFY2(signedOk, signedOk ? "" : signedOk.error().message.c_str());
        // Exactly one request per signature, so the signer never asks the device twice.
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].hashAlgorithm, std::string("SHA256"));
        // 64 hex characters, which is the 32 bytes of a SHA-256 digest.
        QCOMPARE(requests[0].data.size(), std::size_t(64));
        // The hex is uppercase, so it equals its own uppercase form.
        QCOMPARE(QString::fromStdString(requests[0].data), QString::fromStdString(requests[0].data).toUpper());
        const ToolResult verify = VerifyCms(input + ".p7m", m_hsm.ca());
        QVERIFY2(verify.exitCode == 0, qPrintable(verify.text()));
    }

    void badDeviceAnswerLeavesNoOutput_data()
    {
        QTest::addColumn<QString>("answer");
        // "ZZ" is not hex, the empty answer has no signature, "other" is a valid signature over a
        // different digest, and "throw" makes the callback raise an exception.
        QTest::newRow("not hexadecimal") << "ZZ";
        QTest::newRow("empty") << "";
        QTest::newRow("signature of other bytes") << "other";
        QTest::newRow("handler throws") << "throw";
    }
    void badDeviceAnswerLeavesNoOutput()
    {
        QFETCH(QString, answer);
        CertificateStorage storage;
        std::unique_ptr<SignatureDevice> token;
        QCOMPARE(OpenDevice(storage, "FIRMA", token), QString());
        ExternalSignatureDevice external(token->certificate(), SignatureEncoding::RsaPkcs1,
                                         [&](const ExternalSignRequest&) -> Result<std::string> {
                                             if (answer == "throw")
                                                 throw std::runtime_error("connessione interrotta");
                                             if (answer != "other")
                                                 return answer.toStdString();
                                             // Signs 32 bytes of 7 instead of the requested
                                             // digest, so the answer is well formed but wrong.
                                             auto wrong = token->signDigest(DigestAlgorithm::Sha256, Bytes(32, 7));
                                             return ToHex(wrong.value());
                                         });
        QTemporaryDir dir;
        const QString input = dir.filePath("in.txt");
        QVERIFY(WriteAll(input, "contenuto"));
        CAdESSigner signer;
        signer.InputFile = input.toStdString();
        signer.OutputFile = (input + ".p7m").toStdString();
        const Status result = signer.Sign(external);
        QVERIFY(!result);
        // Every kind of bad answer, including the exception, ends as ErrorCode::Device.
        QCOMPARE(result.error().code, ErrorCode::Device);
        // Only the input remains, so no output or temporary file was created.
        QCOMPARE(FolderEntries(dir.path()), QStringList{"in.txt"});
    }

    void badInputLeavesNoOutput_data()
    {
        QTest::addColumn<QString>("input"); // relative to a fresh folder holding "full.txt", "empty.txt", "sub/"
        QTest::addColumn<QString>("output");
        QTest::addColumn<int>("code");
        QTest::newRow("missing") << "missing.txt"
                                 << "missing.txt.p7m" << int(ErrorCode::Io);
        QTest::newRow("empty") << "empty.txt"
                               << "empty.txt.p7m" << int(ErrorCode::InvalidInput);
        QTest::newRow("folder") << "sub"
                                << "sub.p7m" << int(ErrorCode::Io);
        // Writing over the input is refused as InvalidInput before anything is written.
        QTest::newRow("output is the input") << "full.txt"
                                             << "full.txt" << int(ErrorCode::InvalidInput);
        // A missing output folder is an Io error.
        QTest::newRow("output folder missing") << "full.txt"
                                               << "nowhere/full.txt.p7m" << int(ErrorCode::Io);
    }
    void badInputLeavesNoOutput()
    {
        QFETCH(QString, input);
        QFETCH(QString, output);
        QFETCH(int, code);
        CertificateStorage storage;
        std::unique_ptr<SignatureDevice> device;
        QCOMPARE(OpenDevice(storage, "FIRMA", device), QString());
        QTemporaryDir dir;
        QVERIFY(WriteAll(dir.filePath("full.txt"), "testo"));
        QVERIFY(WriteAll(dir.filePath("empty.txt"), ""));
        QVERIFY(QDir(dir.path()).mkdir("sub"));
        const QStringList before = FolderEntries(dir.path());
        CAdESSigner signer;
        signer.InputFile = dir.filePath(input).toStdString();
        signer.OutputFile = dir.filePath(output).toStdString();
        const Status result = signer.Sign(*device);
        QVERIFY(!result);
        QCOMPARE(int(result.error().code), code);
        QCOMPARE(FolderEntries(dir.path()), before);
        // The input content is also unchanged, not only the folder listing.
        QCOMPARE(ReadAll(dir.filePath("full.txt")), QByteArray("testo"));
    }

    void inputChangedWhileSigning_data()
    {
        QTest::addColumn<QByteArray>("replacement");
        // One replacement keeps the size and one grows the file, so the change is caught even when
        // the length still matches.
        QTest::newRow("same size") << QByteArray("CONTENUTO");
        QTest::newRow("grown") << QByteArray("contenuto e altro");
    }
    void inputChangedWhileSigning()
    {
        // The file is rewritten after its digest was signed and before it is copied into the envelope.
        QFETCH(QByteArray, replacement);
        CertificateStorage storage;
        std::unique_ptr<SignatureDevice> token;
        QCOMPARE(OpenDevice(storage, "FIRMA", token), QString());
        QTemporaryDir dir;
        const QString input = dir.filePath("mutevole.txt");
        QVERIFY(WriteAll(input, "contenuto"));
        ExternalSignatureDevice meddling(token->certificate(), token->signatureEncoding(),
                                         [&](const ExternalSignRequest& request) -> Result<std::string> {
                                             // The rewrite happens inside the device callback,
                                             // after the digest was computed and before the
                                             // content is copied.
                                             WriteAll(input, replacement);
                                             auto signature = token->signDigest(DigestAlgorithm::Sha256,
                                                                                FromHex(request.data).value());
                                             return ToHex(signature.value());
                                         });
        CAdESSigner signer;
        signer.InputFile = input.toStdString();
        signer.OutputFile = (input + ".p7m").toStdString();
        const Status result = signer.Sign(meddling);
        QVERIFY(!result);
        // The mismatch is reported as Io and no envelope is left behind.
        QCOMPARE(result.error().code, ErrorCode::Io);
        QCOMPARE(FolderEntries(dir.path()), QStringList{"mutevole.txt"});
    }

    void failedSignatureKeepsPreviousOutput()
    {
        CertificateStorage storage;
        std::unique_ptr<SignatureDevice> device;
        QCOMPARE(OpenDevice(storage, "FIRMA", device), QString());
        QTemporaryDir dir;
        QVERIFY(WriteAll(dir.filePath("a.txt"), "nuovo"));
        // An output that exists before signing starts.
        QVERIFY(WriteAll(dir.filePath("a.txt.p7m"), "precedente"));
        storage.Close(); // the device's session is gone: the signature fails
        CAdESSigner signer;
        signer.InputFile = dir.filePath("a.txt").toStdString();
        signer.OutputFile = dir.filePath("a.txt.p7m").toStdString();
        // The closed session makes signing fail before any output is committed.
        QVERIFY(!signer.Sign(*device));
        // The earlier file keeps its bytes.
        QCOMPARE(ReadAll(dir.filePath("a.txt.p7m")), QByteArray("precedente"));
        QCOMPARE(FolderEntries(dir.path()), QStringList({"a.txt", "a.txt.p7m"}));
    }

    void outputThatAppearedIsNotReplaced()
    {
        CertificateStorage storage;
        std::unique_ptr<SignatureDevice> device;
        QCOMPARE(OpenDevice(storage, "FIRMA", device), QString());
        QTemporaryDir dir;
        QVERIFY(WriteAll(dir.filePath("b.txt"), "contenuto"));
        QVERIFY(WriteAll(dir.filePath("b.txt.p7m"), "di un altro"));
        CAdESSigner signer;
        signer.InputFile = dir.filePath("b.txt").toStdString();
        signer.OutputFile = dir.filePath("b.txt.p7m").toStdString();
        const Status status = signer.Sign(*device);
        QVERIFY(!status);
        // The refusal names the existing output in its message.
        QVERIFY(status.error().message.find("already exists") != std::string::npos);
        QCOMPARE(ReadAll(dir.filePath("b.txt.p7m")), QByteArray("di un altro"));
        QCOMPARE(FolderEntries(dir.path()), QStringList({"b.txt", "b.txt.p7m"}));
    }

    void builderWithoutSigningTime()
    {
        // The form PAdES uses: detached, no signing-time, digest given by the caller.
        CertificateStorage storage;
        std::unique_ptr<SignatureDevice> device;
        QCOMPARE(OpenDevice(storage, "FIRMAEC", device), QString());
        const QByteArray content = "byte range del PDF";
        SignedDataOptions options;
        options.includeSigningTime = false;
        // Adds the CA certificate from ca.pem to the certificates embedded in the envelope.
        options.additionalCertificates.push_back(
            ReadCertificates(AsBytes(ReadAll(m_hsm.ca()).toStdString())).value().front());
        // BuildDetached takes a SHA-256 digest computed by the caller, not the content.
        auto cms = SignedDataBuilder::BuildDetached(Sha256(AsBytes(content.toStdString())).value(), *device, options);
        QVERIFY2(cms, cms ? "" : cms.error().message.c_str());
        QVERIFY(WriteAll(Path("nosigningtime.p7s"), Q(cms.value())));
        QVERIFY(WriteAll(Path("nosigningtime.bin"), content));
        const ToolResult verify = VerifyCms(Path("nosigningtime.p7s"), m_hsm.ca(), Path("nosigningtime.bin"));
        QVERIFY2(verify.exitCode == 0, qPrintable(verify.text()));
        const ToolResult print =
            RunTool("openssl", {"cms", "-cmsout", "-print", "-inform", "DER", "-in", Path("nosigningtime.p7s")});
        QVERIFY(!print.text().contains("signingTime"));
        QVERIFY(print.text().contains("signingCertificateV2"));
        // The CA's own certificate is embedded: its subject, not only the signer's issuer, shows.
        QVERIFY2(print.text().contains("subject: C=IT, O=Telvar Test, CN=Telvar Test Qualified CA"),
                 qPrintable(print.text()));
        QVERIFY(!SignedDataBuilder::BuildDetached(Bytes(20, 0), *device)); // not a SHA-256 digest
    }

    // Enclosed envelopes from 64 KiB up are written in one read of the input, with the envelope's head
    // estimated before the signature exists. Next to a DER length step (16 MiB) the estimate misses for
    // some sizes and the envelope is written again the two-pass way. Either way the bytes must be those
    // of the two-pass writer.
    void singleReadEnvelopeEqualsTwoPass_data()
    {
        QTest::addColumn<qint64>("size");
        // One byte under 64 KiB uses the two-pass writer; exactly 64 KiB is the smallest
        // single-read size.
        QTest::newRow("below the single-read minimum") << qint64(64 * 1024 - 1);
        QTest::newRow("single read, smallest") << qint64(64 * 1024);
        for (const int below : {100, 1700, 2000, 2300, 2600, 4000}) {
            const QByteArray name = "16 MiB less " + QByteArray::number(below);
            // 1 << 24 is 16 MiB, so with below = 100 the size is 16777116 bytes, just under the
            // length step.
            QTest::newRow(name.constData()) << qint64((1 << 24) - below);
        }
    }
    void singleReadEnvelopeEqualsTwoPass()
    {
        QFETCH(qint64, size);
        CertificateStorage storage;
        std::unique_ptr<SignatureDevice> device;
        QCOMPARE(OpenDevice(storage, "FIRMA", device), QString());
        QTemporaryDir dir;
        const QString input = dir.filePath("grande.bin");
        QVERIFY(WriteAll(input, Content(static_cast<int>(size))));
        SignedDataOptions options;
        // The same fixed time is used for both envelopes. Together with the RSA key, whose
        // signatures this equality relies on repeating, it makes the two envelopes comparable byte
        // for byte.
        options.signingTime = 1767225600;

        CAdESSigner signer;
        signer.InputFile = input.toStdString();
        signer.OutputFile = (input + ".p7m").toStdString();
        signer.Options = options;
        const Status signedOk = signer.Sign(*device);
        QVERIFY2(signedOk, signedOk ? "" : signedOk.error().message.c_str());

        // The reference is built step by step: hash the file, build the detached signature, then
        // WriteAttached through an AtomicFileWriter and Commit.
        auto digest = Sha256File(input.toStdString());
        QVERIFY(digest);
        auto detached = SignedDataBuilder::BuildDetached(digest.value(), *device, options);
        QVERIFY(detached);
        AtomicFileWriter reference;
        QVERIFY(reference.Open(dir.filePath("riferimento.p7m").toStdString()));
        QVERIFY(SignedDataBuilder::WriteAttached(detached.value(), input.toStdString(), digest.value(), reference));
        QVERIFY(reference.Commit());
        // The signer's output must equal the two-pass reference exactly.
        QVERIFY(ReadAll(input + ".p7m") == ReadAll(dir.filePath("riferimento.p7m")));

        const ToolResult verify = VerifyCms(input + ".p7m", m_hsm.ca(), {}, dir.filePath("estratto.bin"));
        QVERIFY2(verify.exitCode == 0, qPrintable(verify.text()));
        // The extracted content must have the full input size.
        QCOMPARE(QFileInfo(dir.filePath("estratto.bin")).size(), size);
    }

    void fixedSigningTime()
    {
        CertificateStorage storage;
        std::unique_ptr<SignatureDevice> device;
        QCOMPARE(OpenDevice(storage, "FIRMA", device), QString());
        SignedDataOptions options;
        options.signingTime = 1767225600; // 2026-01-01 00:00:00 UTC
        // Any 32-byte value passes as a SHA-256 digest here; only the signing-time attribute is
        // examined.
        auto cms = SignedDataBuilder::BuildDetached(Bytes(32, 9), *device, options);
        QVERIFY(cms);
        QVERIFY(WriteAll(Path("fixed.p7s"), Q(cms.value())));
        const ToolResult print =
            RunTool("openssl", {"cms", "-cmsout", "-print", "-inform", "DER", "-in", Path("fixed.p7s")});
        // The time appears as a UTCTime in openssl's print format.
        QVERIFY2(print.text().contains("UTCTIME:Jan  1 00:00:00 2026 GMT"), qPrintable(print.text()));
    }
};

// Builds main() around a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestEngineCades)
#include "tst_engine_cades.moc"
