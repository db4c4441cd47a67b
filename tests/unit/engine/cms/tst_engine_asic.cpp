/*
 * Runs ASiCSigner end to end with signing keys from HSM token copies that initTestCase makes once
 * in a temporary folder. Each test opens a device, writes input files, signs them into a zip
 * container and checks the result with unzip, zipinfo and openssl through VerifyCms. Entries,
 * CheckMimetypeEntry and Extract inspect and unpack the container, and the tests then compare the
 * unpacked bytes, the manifest digests and the CMS signature. A single file gives a simple
 * container with a detached signature over that file. Several files give an extended container
 * whose signature covers a manifest of SHA-256 digests. Rejected inputs must leave the folder
 * exactly as it was.
 */
#include "EngineTestSupport.h"
#include "signing/engine/cms/ASiCSigner.h"
#include "signing/engine/crypto/Encoding.h"
#include "signing/engine/crypto/ExternalSignatureDevice.h"
#include "signing/engine/pkcs11/CertificateStorage.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QXmlStreamReader>

using namespace telvar::engine;
using namespace telvar::test;

class TestEngineAsic : public QObject {
    Q_OBJECT
private:
    // Holds the copied token files; declared before m_hsm, so it is destroyed after it and the
    // folder lasts as long as the tokens are in use.
    QTemporaryDir m_tokens;
    HsmTokens m_hsm;

    // Fills device with the token key labelled label and returns an empty string on success or the
    // error text otherwise, which is why every caller compares the result with QString().
    QString OpenDevice(CertificateStorage& storage, const QString& label, std::unique_ptr<SignatureDevice>& device)
    {
        return OpenQualifiedDevice(storage, m_hsm, label, device);
    }

    // Entry names in container order, as unzip lists them.
    static QStringList Entries(const QString& container)
    {
        // -Z1 prints one bare name per line in directory order; SkipEmptyParts drops the empty
        // piece after the final newline.
        const ToolResult list = RunTool("unzip", {"-Z1", container});
        return QString::fromUtf8(list.output).split('\n', Qt::SkipEmptyParts);
    }

    // The fixed layout that identifies the container by its first bytes.
    static void CheckMimetypeEntry(const QString& container, const QByteArray& mimeType)
    {
        // The offsets are those of the first zip local file header: method at 8, name length at
        // 26, extra length at 28, name at 30, and data at 38 (30 plus the 8-byte name). So the
        // media type must sit uncompressed right after the name.
        const QByteArray bytes = ReadAll(container);
        QVERIFY(bytes.startsWith("PK\x03\x04"));
        QCOMPARE(bytes.mid(8, 2), QByteArray("\x00\x00", 2));  // stored
        QCOMPARE(bytes.mid(26, 2), QByteArray("\x08\x00", 2)); // name length 8
        QCOMPARE(bytes.mid(28, 2), QByteArray("\x00\x00", 2)); // no extra field
        QCOMPARE(bytes.mid(30, 8), QByteArray("mimetype"));
        QCOMPARE(bytes.mid(38, mimeType.size()), mimeType);
        // A second view of the same entry, from the central directory as zipinfo reports it, must
        // agree that the entry is stored.
        const ToolResult info = RunTool("zipinfo", {"-v", container, "mimetype"});
        QVERIFY2(info.text().contains("compression method:                             none (stored)"),
                 qPrintable(info.text()));
    }

    static QString Extract(const QString& container, const QString& into)
    {
        // -o overwrites without prompting and -q keeps output to errors; the tool text is returned
        // only on failure, so QCOMPARE shows it as the message.
        const ToolResult unzip = RunTool("unzip", {"-q", "-o", container, "-d", into});
        return unzip.exitCode == 0 ? QString() : unzip.text();
    }

private slots:
    void initTestCase()
    {
        // Copied once for the whole test case; every slot opens its device from these copies.
        m_hsm = CopyHsmTokens(m_tokens.path());
        QVERIFY2(m_hsm.ok(), qPrintable(m_hsm.error));
    }

    void simpleContainer()
    {
        CertificateStorage storage;
        std::unique_ptr<SignatureDevice> device;
        QCOMPARE(OpenDevice(storage, "FIRMA", device), QString());
        QTemporaryDir dir;
        const QByteArray content = "%PDF-1.4\n% documento di prova\n";
        QVERIFY(WriteAll(dir.filePath("Contratto.pdf"), content));
        ASiCSigner signer;
        // One source file and the default kind give the simple form, as the asic-s media type
        // checked below shows.
        signer.SourceFiles = {dir.filePath("Contratto.pdf").toStdString()};
        signer.OutputFile = dir.filePath("Contratto.asics").toStdString();
        const Status result = signer.Sign(*device);
        QVERIFY2(result, result ? "" : result.error().message.c_str());

        const QString container = dir.filePath("Contratto.asics");
        CheckMimetypeEntry(container, "application/vnd.etsi.asic-s+zip");
        // The signature is the last entry, and mimetype must come first for the byte checks above
        // to hold.
        QCOMPARE(Entries(container), QStringList({"mimetype", "Contratto.pdf", "META-INF/signature.p7s"}));
        const QString x = dir.filePath("x");
        QCOMPARE(Extract(container, x), QString());
        QCOMPARE(ReadAll(x + "/mimetype"), QByteArray("application/vnd.etsi.asic-s+zip"));
        QCOMPARE(ReadAll(x + "/Contratto.pdf"), content);
        // The signature is detached and is checked against the extracted document itself, with the
        // test CA as trust anchor.
        const ToolResult verify = VerifyCms(x + "/META-INF/signature.p7s", m_hsm.ca(), x + "/Contratto.pdf");
        QVERIFY2(verify.exitCode == 0, qPrintable(verify.text()));

        // Appending one space changes the signed bytes, so the same signature must now fail.
        QVERIFY(WriteAll(x + "/Contratto.pdf", content + " "));
        QVERIFY(VerifyCms(x + "/META-INF/signature.p7s", m_hsm.ca(), x + "/Contratto.pdf").exitCode != 0);
    }

    void extendedContainer_data()
    {
        QTest::addColumn<QString>("label");
        QTest::newRow("RSA") << "FIRMA";
        QTest::newRow("EC P-256") << "FIRMAEC";
    }
    void extendedContainer()
    {
        QFETCH(QString, label);
        CertificateStorage storage;
        std::unique_ptr<SignatureDevice> device;
        QCOMPARE(OpenDevice(storage, label, device), QString());
        QTemporaryDir dir;
        // An accented name and names with spaces force percent-encoding in the manifest URIs,
        // which the parser below decodes.
        const QStringList names = {QStringLiteral("fattura è.txt"), "nota con spazi.xml", "dati.bin"};
        // 2 MiB plus 3 bytes, so the size is not a round number of read chunks; the i % 251
        // pattern repeats every 251 bytes and never lines up with a power of two.
        QByteArray big(2 * 1024 * 1024 + 3, '\0');
        for (int i = 0; i < big.size(); ++i)
            big[i] = static_cast<char>(i % 251);
        const QList<QByteArray> contents = {"Fattura n. 7\n", "<nota>ciao</nota>\n", big};
        ASiCSigner signer;
        for (int i = 0; i < names.size(); ++i) {
            QVERIFY(WriteAll(dir.filePath(names[i]), contents[i]));
            signer.SourceFiles.push_back(dir.filePath(names[i]).toStdString());
        }
        const QString container = dir.filePath("dati.asice");
        signer.OutputFile = container.toStdString();
        const Status result = signer.Sign(*device);
        QVERIFY2(result, result ? "" : result.error().message.c_str());

        CheckMimetypeEntry(container, "application/vnd.etsi.asic-e+zip");
        // Data entries keep the order of SourceFiles, followed by the manifest and the signature
        // with the 001 suffix.
        QCOMPARE(Entries(container), QStringList({"mimetype", names[0], names[1], names[2],
                                                  "META-INF/ASiCManifest001.xml", "META-INF/signature001.p7s"}));
        const QString x = dir.filePath("x");
        QCOMPARE(Extract(container, x), QString());
        for (int i = 0; i < names.size(); ++i)
            QCOMPARE(ReadAll(x + "/" + names[i]), contents[i]);

        // The manifest names every file with the SHA-256 of its bytes.
        const QString manifest = x + "/META-INF/ASiCManifest001.xml";
        // DigestValue elements are keyed by the most recent DataObjectReference URI. This relies
        // on each digest appearing after its reference's start tag.
        QXmlStreamReader xml(ReadAll(manifest));
        QMap<QString, QByteArray> digests;
        QString sigReference;
        QString current;
        while (!xml.atEnd()) {
            xml.readNext();
            if (!xml.isStartElement())
                continue;
            if (xml.name() == u"SigReference")
                sigReference = xml.attributes().value("URI").toString();
            if (xml.name() == u"DataObjectReference")
                current = QUrl::fromPercentEncoding(xml.attributes().value("URI").toUtf8());
            if (xml.name() == u"DigestValue")
                digests[current] = xml.readElementText().toLatin1();
        }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        QCOMPARE(sigReference, QStringLiteral("META-INF/signature001.p7s"));
        // Equal counts mean the manifest neither leaves out a file nor lists an extra one.
        QCOMPARE(digests.size(), names.size());
        for (const QString& name : names) {
            // -binary gives the raw 32 digest bytes, which are then Base64-encoded to match the
            // manifest text.
            const ToolResult dgst = RunTool("openssl", {"dgst", "-sha256", "-binary", x + "/" + name});
            QCOMPARE(digests.value(name), dgst.output.toBase64());
        }

        const QString signature = x + "/META-INF/signature001.p7s";
        // The signature covers the manifest, not the data files; the files are bound only through
        // their digests.
        const ToolResult verify = VerifyCms(signature, m_hsm.ca(), manifest);
        QVERIFY2(verify.exitCode == 0, qPrintable(verify.text()));
        QByteArray tampered = ReadAll(manifest);
        // Renames one reference in its percent-encoded form, so the signed manifest bytes change
        // and verification must fail.
        tampered.replace("nota%20con", "nota%20senza");
        QVERIFY(WriteAll(manifest, tampered));
        QVERIFY(VerifyCms(signature, m_hsm.ca(), manifest).exitCode != 0);
    }

    void badInputsLeaveNoContainer_data()
    {
        QTest::addColumn<QStringList>("files"); // relative to a folder with a.txt, b.txt, empty.txt, sub/a.txt
        QTest::addColumn<int>("kind");
        QTest::newRow("no files") << QStringList() << int(ASiCSigner::Kind::Automatic);
        QTest::newRow("one missing") << QStringList({"a.txt", "missing.txt", "b.txt"})
                                     << int(ASiCSigner::Kind::Automatic);
        QTest::newRow("one empty") << QStringList({"a.txt", "empty.txt"}) << int(ASiCSigner::Kind::Automatic);
        // Two different paths with the same base name would give two container entries with one
        // name, so this is refused.
        QTest::newRow("same name twice") << QStringList({"a.txt", "sub/a.txt"}) << int(ASiCSigner::Kind::Automatic);
        // Forcing the simple kind with more than one file is refused rather than falling back to
        // the extended kind.
        QTest::newRow("simple with two files") << QStringList({"a.txt", "b.txt"}) << int(ASiCSigner::Kind::Simple);
    }
    void badInputsLeaveNoContainer()
    {
        QFETCH(QStringList, files);
        QFETCH(int, kind);
        CertificateStorage storage;
        std::unique_ptr<SignatureDevice> device;
        QCOMPARE(OpenDevice(storage, "FIRMA", device), QString());
        QTemporaryDir dir;
        QVERIFY(WriteAll(dir.filePath("a.txt"), "a"));
        QVERIFY(WriteAll(dir.filePath("b.txt"), "b"));
        QVERIFY(WriteAll(dir.filePath("empty.txt"), ""));
        QVERIFY(QDir(dir.path()).mkdir("sub"));
        QVERIFY(WriteAll(dir.filePath("sub/a.txt"), "altro a"));
        // Snapshot before signing; equal listings afterwards mean neither out.asice nor any
        // leftover temporary file exists.
        const QStringList before = FolderEntries(dir.path());
        ASiCSigner signer;
        for (const QString& file : files)
            signer.SourceFiles.push_back(dir.filePath(file).toStdString());
        signer.OutputFile = dir.filePath("out.asice").toStdString();
        signer.ContainerKind = static_cast<ASiCSigner::Kind>(kind);
        QVERIFY(!signer.Sign(*device));
        QCOMPARE(FolderEntries(dir.path()), before);
    }

    void inputChangedWhileSigning()
    {
        // Each file is read once, and the manifest is made from the digests of the bytes the container
        // holds: a file rewritten while the manifest is signed changes neither, and the container
        // verifies with what was read.
        CertificateStorage storage;
        std::unique_ptr<SignatureDevice> token;
        QCOMPARE(OpenDevice(storage, "FIRMA", token), QString());
        QTemporaryDir dir;
        QVERIFY(WriteAll(dir.filePath("a.txt"), "primo"));
        QVERIFY(WriteAll(dir.filePath("b.txt"), "secondo"));
        // A device that forwards to the real token, but rewrites b.txt inside the callback, after
        // the signer has read the inputs.
        ExternalSignatureDevice meddling(token->certificate(), token->signatureEncoding(),
                                         [&](const ExternalSignRequest& request) -> Result<std::string> {
                                             WriteAll(dir.filePath("b.txt"), "SECONDO");
                                             // request.data is the hex digest to sign; .value()
                                             // assumes the token signs successfully.
                                             auto signature = token->signDigest(DigestAlgorithm::Sha256,
                                                                                FromHex(request.data).value());
                                             return ToHex(signature.value());
                                         });
        ASiCSigner signer;
        signer.SourceFiles = {dir.filePath("a.txt").toStdString(), dir.filePath("b.txt").toStdString()};
        signer.OutputFile = dir.filePath("out.asice").toStdString();
        const Status result = signer.Sign(meddling);
        QVERIFY2(result, result ? "" : result.error().message.c_str());
        const QString x = dir.filePath("x");
        QCOMPARE(Extract(dir.filePath("out.asice"), x), QString());
        // The container holds the bytes read before the rewrite, not the new uppercase text.
        QCOMPARE(ReadAll(x + "/b.txt"), QByteArray("secondo"));
        const QString manifest = x + "/META-INF/ASiCManifest001.xml";
        const QByteArray digest = RunTool("openssl", {"dgst", "-sha256", "-binary", x + "/b.txt"}).output.toBase64();
        QVERIFY(ReadAll(manifest).contains(digest));
        const ToolResult verify = VerifyCms(x + "/META-INF/signature001.p7s", m_hsm.ca(), manifest);
        QVERIFY2(verify.exitCode == 0, qPrintable(verify.text()));
    }

    void manifestEncodesNames()
    {
        // BuildManifest is static and takes name and digest pairs plus the signature entry name.
        // Only the generated text is examined here, not the digest.
        const std::string manifest =
            ASiCSigner::BuildManifest({{"a&b <c>.pdf", Bytes(32, 0)}}, "META-INF/signature001.p7s");
        const QString text = QString::fromStdString(manifest);
        // &, space, < and > are each percent-encoded in the URI attribute.
        QVERIFY(text.contains("URI=\"a%26b%20%3Cc%3E.pdf\""));
        // The MimeType is taken from the .pdf extension.
        QVERIFY(text.contains("MimeType=\"application/pdf\""));
        QXmlStreamReader xml(text);
        // Reading to the end with no error shows the escaped text is still well-formed XML.
        while (!xml.atEnd())
            xml.readNext();
        QVERIFY(!xml.hasError());
    }
};

// Builds main() around a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestEngineAsic)
#include "tst_engine_asic.moc"
