// The CAdES, XAdES, JAdES and ASiC batch routines run through the driver's contract on copies of
// the SoftHSM tokens, with the prompts answered from a script. Every output is checked by an
// independent verifier (openssl cms, xmlsec1, the jose library, unzip) and a tampered copy must fail.

#include "HsmFixture.h"
#include "ListHost.h"
#include "LogFile.h"
#include "ProcessStateGuard.h"
#include "ScriptedPrompts.h"
#include "TestTools.h"
#include "app/session/uFirmaCommonCode.h"
#include "foundation/DataFolder.h"
#include "foundation/uGlobalDefinitions.h"
#include "foundation/uLogger.h"
#include "signing/batch/uFirmaFormati.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <optional>

#include <filesystem>

using namespace telvar;
using telvar::test::ListHost;
using telvar::test::ReadAll;
using telvar::test::RunTool;
using telvar::test::ScriptedPrompts;
using telvar::test::ToolResult;
using telvar::test::VerifyCms;
using telvar::test::WriteAll;

namespace {
// Exact texts compared with the scripted prompts: the notice that the batch was interrupted, the
// stop question the tests answer through answersFor, and the line that ends a batch whose
// signature was never activated.
const QString kInterrotta = QStringLiteral("La firma è stata interrotta su richiesta utente.");
const QString kDomandaStop = QStringLiteral("Si vuole interrompere la firma dei documenti?");
const QString kNonAttivata = QStringLiteral("Errore: La firma non è stata attivata. Esco dal ciclo di firma");

// Gives the Base64 SHA-256 digest of the bytes, the form in which the ASiC-E manifest is searched
// for each document's digest.
QString Base64Sha256(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toBase64());
}

// Decodes the unpadded base64url used in the parts of a compact JWS, so the middle part can be
// compared with the original document bytes.
QByteArray Base64UrlDecode(const QByteArray& text)
{
    return QByteArray::fromBase64(text, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}
} // namespace

// Runs each batch type on files written to a fresh temporary folder, signs them with a private
// copy of a SoftHSM token, and checks the marks, messages, log and files left behind. The last two
// checks are repeated on a tampered copy, which must fail.
class TstFormatBatches : public QObject {
    Q_OBJECT

    std::optional<telvar::test::ProcessStateGuard> m_state;
    // Its address is registered once in initTestCase and it is only reassigned in place by init,
    // so the registered pointer stays valid and every test starts with an empty script.
    ScriptedPrompts m_prompts;
    // Emplaced afresh in init, so text() covers only the current test function.
    std::optional<telvar::test::LogSince> m_log;
    // Holds docs/, the token copies and every output; because it is recreated per test, files from
    // one test never affect the counts of another.
    std::unique_ptr<QTemporaryDir> m_dir;
    telvar::test::HsmTokens m_hsm;

    // Inputs and outputs share this folder, so the file counts and the name patterns below see
    // both.
    QString docs() const { return m_dir->filePath(QStringLiteral("docs")); }

    // Writes the files of a list into docs/ and returns their paths.
    QStringList makeFiles(const QList<QPair<QString, QByteArray>>& files)
    {
        // If one write fails the list comes back empty, so the callers' size and existence checks
        // fail instead of the batch running on fewer files.
        QStringList paths;
        for (const auto& [name, content] : files) {
            const QString path = docs() + "/" + name;
            if (!WriteAll(path, content))
                return {};
            paths << path;
        }
        return paths;
    }

    // If BatchFirma is false, QVERIFY records the failure and returns from this helper only, so
    // the host never runs.
    void runBatch(quint8 tipoFirma, ListHost& host)
    {
        QVERIFY(BatchFirma(tipoFirma));
        host.Run(tipoFirma, TipoSSCDCode::SmartCard);
    }

    QByteArray logText() const { return m_log->text(); }

    // Runs the JS verifier under node, from the source tree named by TELVAR_TEST_SOURCE_DIR; exit
    // code 0 means the JWS verified against the given certificate's key.
    ToolResult joseVerify(const QString& jws, const QString& certPem)
    {
        return RunTool(QStringLiteral("node"),
                       {qEnvironmentVariable("TELVAR_TEST_SOURCE_DIR") + "/tests/js/verify_jws.mjs", jws, certPem});
    }

private slots:
    // Done once per test case: the data folder must exist, the scripted prompts replace the
    // interactive ones, and the format signers are registered.
    void initTestCase()
    {
        QVERIFY(EnsureDataFolder());
        SetPrompts(&m_prompts);
        RegisterFormatSigners();
    }

    // Each test function gets its own state guard, script, log window, folder and token copy.
    void init()
    {
        m_state.emplace(); // configuration, prompts, services and stop request back as they were after each test
        m_prompts = ScriptedPrompts();
        m_log.emplace();
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(QDir().mkpath(docs()));
        // The token copy lives under the temporary folder, so it disappears when m_dir is reset
        // and tokenRemovedMidBatch can delete it.
        m_hsm = telvar::test::CopyHsmTokens(m_dir->path(), QStringLiteral("FIRMA"));
        QVERIFY2(m_hsm.ok(), qPrintable(m_hsm.error));
        // Authentication certificate first: the batch must still sign with the qualified one.
        GV.SC_DriverPKCS11 = m_hsm.orderedModule;
        GV.TipoSSCD = TipoSSCDCode::SmartCard;
        // A single scripted PIN: a second PIN request would find the script empty.
        m_prompts.pins = {m_hsm.pin};
    }

    // The folder goes first, taking the token copies with it; then the guard restores the global
    // configuration.
    void cleanup()
    {
        m_dir.reset();
        m_state.reset();
    }

    // Sixteen rows: four formats times one or three files on FIRMA, then the same four formats
    // with three files on FIRMAEC and on FIRMAPPS.
    void signsAndVerifies_data()
    {
        QTest::addColumn<int>("tipoFirma");
        QTest::addColumn<int>("files");
        QTest::addColumn<QString>("token");
        for (int n : {1, 3}) {
            const QByteArray suffix = n == 1 ? " one file" : " three files";
            QTest::newRow("CAdES" + suffix) << 3 << n << "FIRMA";
            QTest::newRow("XAdES" + suffix) << 4 << n << "FIRMA";
            QTest::newRow("ASiC" + suffix) << 5 << n << "FIRMA";
            QTest::newRow("JAdES" + suffix) << 6 << n << "FIRMA";
        }
        // An EC key, and a key that asks for the PIN again at every signature.
        for (const char* token : {"FIRMAEC", "FIRMAPPS"}) {
            const QByteArray suffix = QByteArray(" three files, ") + token;
            QTest::newRow("CAdES" + suffix) << 3 << 3 << token;
            QTest::newRow("XAdES" + suffix) << 4 << 3 << token;
            QTest::newRow("ASiC" + suffix) << 5 << 3 << token;
            QTest::newRow("JAdES" + suffix) << 6 << 3 << token;
        }
    }

    void signsAndVerifies()
    {
        QFETCH(int, tipoFirma);
        QFETCH(int, files);
        QFETCH(QString, token);
        // Non-default tokens replace the copy made in init and its PIN before anything runs.
        if (token != QLatin1String("FIRMA")) {
            // Nothing has opened the module yet, so another token copy can still take over.
            m_hsm = telvar::test::CopyHsmTokens(m_dir->filePath(QStringLiteral("other")), token);
            QVERIFY2(m_hsm.ok(), qPrintable(m_hsm.error));
            m_prompts.pins = {m_hsm.pin};
        }
        const QString ca = m_hsm.ca();
        // The checked certificate file is named after the token, for example FIRMAEC gives
        // firmaec_qes.pem.
        const QString cert = m_hsm.cert(token.toLower() + QStringLiteral("_qes.pem"));

        QList<QPair<QString, QByteArray>> contents;
        // XAdES needs XML inputs; the other formats sign any bytes, including binary data and a
        // name holding a space and an ampersand.
        if (tipoFirma == 4) {
            contents = {{"Fattura.xml",
                         "<?xml version=\"1.0\"?>\n<Fattura xmlns=\"urn:f\"><Importo>100.00</Importo></Fattura>\n"},
                        {"Ordine.xml", "<Ordine><Riga n=\"1\">Carta A4</Riga></Ordine>"},
                        {"Nota & appunti.xml", "<nota>lettere àèì</nota>"}};
        } else {
            contents = {{"Contratto.pdf", "%PDF-1.4\nonly bytes to sign, 100.00 EUR\n"},
                        {"Dati.bin", QByteArray("\x00\x01\x02\xff binary 100.00", 18)},
                        {"Nota & appunti.txt", "Testo con lettere àèì, 100.00 EUR.\n"}};
        }
        // Keeps the first files entries, so a one-file row signs only Fattura.xml or
        // Contratto.pdf.
        contents = contents.mid(0, files);
        const QStringList inputs = makeFiles(contents);
        QCOMPARE(inputs.size(), files);

        ListHost host(inputs);
        runBatch(static_cast<quint8>(tipoFirma), host);

        // Even the FIRMAPPS rows, whose key asks for the PIN at every signature, expect exactly
        // one PIN request for the whole batch.
        QCOMPARE(m_prompts.pinRequests, 1);
        const bool asic = tipoFirma == 5;
        // Each row must be marked signed, so three files give "SSS".
        QCOMPARE(host.MarksText(), QString(files, QChar('S')));
        // ASiC puts every file into one container, so the final message counts one document
        // whatever the number of files.
        const int signedDocs = asic ? 1 : files;
        QCOMPARE(m_prompts.messages().last(),
                 signedDocs == 1
                     ? QStringLiteral("La firma dei documenti è terminata.\r\nE' stato firmato 1 documento.")
                     : QStringLiteral("La firma dei documenti è terminata.\r\nSono stati firmati %1 documenti.")
                           .arg(signedDocs));
        QCOMPARE(m_prompts.messages().size(), 1);
        // The first progress line carries step code 2 with the file count, and the last carries
        // step code 1 with the signed count and the file count.
        QCOMPARE(host.progress.first(), TestoLbActiveStep(2, {QString::number(files)}));
        QCOMPARE(host.progress.last(), TestoLbActiveStep(1, {QString::number(signedDocs), QString::number(files)}));
        for (int i = 0; i < files; ++i)
            QCOMPARE(ReadAll(inputs[i]), contents[i].second); // originals untouched

        const QByteArray log = logText();
        // These markers show which path the batch took: CAdES and JAdES log before signing, ASiC
        // after activation.
        if (tipoFirma == 3 || tipoFirma == 6)
            QVERIFY(log.contains("Sono prima di firmare"));
        if (asic)
            QVERIFY(log.contains("Sono dopo attivazione firma"));

        const QString tampered = m_dir->filePath(QStringLiteral("tampered"));
        if (asic) {
            const QFileInfo last(inputs.last());
            // The container is named after the last input: one file gives Contratto.asics, three
            // give "Nota & appunti_Signed.asice".
            const QString container = files == 1 ? last.path() + "/" + last.completeBaseName() + ".asics"
                                                 : last.path() + "/" + last.completeBaseName() + "_Signed.asice";
            QVERIFY2(QFileInfo::exists(container), qPrintable(container));
            const QString unpacked = m_dir->filePath(QStringLiteral("unpacked"));
            ToolResult run = RunTool(QStringLiteral("unzip"), {"-q", container, "-d", unpacked});
            QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
            for (int i = 0; i < files; ++i)
                QCOMPARE(ReadAll(unpacked + "/" + QFileInfo(inputs[i]).fileName()), contents[i].second);
            // The first entry is the stored media type.
            run = RunTool(QStringLiteral("unzip"), {"-Z1", container});
            // unzip -Z1 lists entry names in archive order, so the first line must be mimetype.
            QCOMPARE(run.out().split('\n').first(), QStringLiteral("mimetype"));
            if (files == 1) {
                QCOMPARE(ReadAll(unpacked + "/mimetype"), QByteArray("application/vnd.etsi.asic-s+zip"));
                const QString p7s = unpacked + "/META-INF/signature.p7s";
                run = VerifyCms(p7s, ca, inputs.first());
                QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
                // The p7s is detached: it is checked against the original bytes, then against a
                // copy with 100.00 changed to 900.00, which must fail.
                QVERIFY(WriteAll(tampered, QByteArray(contents.first().second).replace("100.00", "900.00")));
                QVERIFY(VerifyCms(p7s, ca, tampered).exitCode != 0);
            } else {
                QCOMPARE(ReadAll(unpacked + "/mimetype"), QByteArray("application/vnd.etsi.asic-e+zip"));
                const QString manifest = unpacked + "/META-INF/ASiCManifest001.xml";
                const QString manifestText = QString::fromUtf8(ReadAll(manifest));
                // Names in the manifest may be percent-encoded, as with "Nota & appunti.txt", so
                // they are decoded before being compared with the input names.
                QStringList uris; // percent-encoded entry names
                const QRegularExpression uri(QStringLiteral("DataObjectReference URI=\"([^\"]*)\""));
                for (auto it = uri.globalMatch(manifestText); it.hasNext();)
                    uris << QUrl::fromPercentEncoding(it.next().captured(1).toUtf8());
                QCOMPARE(uris.size(), files);
                for (int i = 0; i < files; ++i) {
                    QVERIFY2(manifestText.contains(Base64Sha256(contents[i].second)), qPrintable(manifestText));
                    QVERIFY2(uris.contains(QFileInfo(inputs[i]).fileName()), qPrintable(manifestText));
                }
                const QString p7s = unpacked + "/META-INF/signature001.p7s";
                // The signature covers the manifest, which in turn holds each file's digest;
                // editing one name in it must break verification.
                run = VerifyCms(p7s, ca, manifest);
                QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
                QVERIFY(WriteAll(tampered, manifestText.toUtf8().replace("Contratto.pdf", "Contratt0.pdf")));
                QVERIFY(VerifyCms(p7s, ca, tampered).exitCode != 0);
            }
            // The container is not recorded as any row's signed file.
            for (const TRec_File& row : host.Files())
                QVERIFY(row.NomeFilePdfSigned.isEmpty());
            // ASiC has no per-file outputs, so the per-file loop below does not apply.
            return;
        }

        for (int i = 0; i < files; ++i) {
            const QFileInfo in(inputs[i]);
            // Output name: base name plus _Signed plus the last suffix, with .p7m added for CAdES;
            // Contratto.pdf gives Contratto_Signed.pdf.p7m and Dati.bin gives Dati_Signed.bin.
            const QString suffix = in.suffix().isEmpty() ? QString() : "." + in.suffix();
            QString output = in.path() + "/" + in.completeBaseName() + "_Signed" + suffix;
            if (tipoFirma == 3)
                output += ".p7m";
            QVERIFY2(QFileInfo::exists(output), qPrintable(output));
            // CAdES and XAdES record their outputs in the file array; JAdES does not.
            QCOMPARE(host.File(i).NomeFilePdfSigned, tipoFirma == 6 ? QString() : output);
            const QByteArray signedBytes = ReadAll(output);

            ToolResult run;
            QByteArray forged = signedBytes;
            switch (tipoFirma) {
            case 3: {
                const QString extracted = m_dir->filePath(QStringLiteral("extracted"));
                // Verifies the enveloping p7m and writes its embedded content to extracted, which
                // must equal the input bytes.
                run = VerifyCms(output, ca, {}, extracted);
                QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
                QCOMPARE(ReadAll(extracted), contents[i].second);
                // The embedded content has to hold the text; otherwise the replace would change
                // nothing and the tamper check would prove nothing.
                QVERIFY(forged.contains("100.00"));
                QVERIFY(WriteAll(tampered, forged.replace("100.00", "900.00")));
                QVERIFY(VerifyCms(tampered, ca).exitCode != 0);
                break;
            }
            case 4:
                run = RunTool(QStringLiteral("xmlsec1"), {"--verify", "--trusted-pem", ca, output});
                QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
                // The signature sits inside the document's root element.
                QVERIFY(signedBytes.trimmed().endsWith(
                    "</ds:Signature></" + contents[i].second.mid(contents[i].second.lastIndexOf("</") + 2).trimmed()));
                // Each replacement hits one of the three documents, and the next check makes sure
                // at least one of them changed the bytes.
                forged.replace("Carta A4", "Carta A3").replace("100.00", "900.00").replace("àèì", "aei");
                QVERIFY(forged != signedBytes);
                QVERIFY(WriteAll(tampered, forged));
                QVERIFY(RunTool(QStringLiteral("xmlsec1"), {"--verify", "--trusted-pem", ca, tampered}).exitCode != 0);
                break;
            case 6: {
                run = joseVerify(output, cert);
                QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
                // A compact JWS with an attached payload has header, payload and signature
                // separated by dots.
                const QList<QByteArray> parts = signedBytes.trimmed().split('.');
                QCOMPARE(parts.size(), 3);
                QCOMPARE(Base64UrlDecode(parts[1]), contents[i].second);
                // The key of the authentication certificate must not verify it.
                QVERIFY(joseVerify(output, m_hsm.cert(QStringLiteral("firma_aut.pem"))).exitCode != 0);
                QByteArray payload = contents[i].second;
                payload.replace("100.00", "900.00");
                // Rebuilds the JWS with the original header and signature around a changed
                // payload.
                QVERIFY(WriteAll(tampered,
                                 parts[0] + "." +
                                     payload.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals) +
                                     "." + parts[2]));
                QVERIFY(joseVerify(tampered, cert).exitCode != 0);
                break;
            }
            }
        }
    }

    // The stop rule through the per-file skeleton: which rows fail (empty files), the row during
    // which the stop button is pressed (-1 never) and the answer to the stop question.
    void stopRule_data()
    {
        // One row per case; marks use S for signed, N for not signed and - for a row never
        // processed.
        QTest::addColumn<int>("tipoFirma");
        QTest::addColumn<QString>("failing"); // 'x' marks a row whose file is empty
        QTest::addColumn<int>("stopAt");
        QTest::addColumn<bool>("answerYes");
        QTest::addColumn<QString>("marks");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("interrupted");
        QTest::addColumn<int>("signedDocs");

        // A single empty file with no stop gives mark N, no question, no interruption and zero
        // signed documents.
        QTest::newRow("one file fails") << 3 << "x" << -1 << false << "N" << false << false << 0;
        // The stop pressed while row 1 is read lets that row finish: SS-, the batch is interrupted
        // and nothing is asked.
        QTest::newRow("stop while the second is signed") << 3 << "..." << 1 << false << "SS-" << false << true << 2;
        QTest::newRow("xades: stop while the second is signed")
            << 4 << "..." << 1 << false << "SS-" << false << true << 2;
        QTest::newRow("stop while the second fails after a success")
            << 3 << ".x." << 1 << true << "SNS" << false << false << 2;
        // After two failures the stop question is asked; yes leaves row 2 unprocessed, while the
        // declined JAdES row below signs it.
        QTest::newRow("two failures, stop confirmed") << 3 << "xx." << 1 << true << "NN-" << true << true << 0;
        QTest::newRow("two failures, stop declined") << 6 << "xx." << 1 << false << "NNS" << true << false << 1;
        QTest::newRow("stop while the last fails") << 3 << ".xx" << 2 << true << "SNN" << false << false << 1;
        QTest::newRow("stop while the first fails") << 3 << "x.." << 0 << true << "NSS" << false << false << 2;
    }

    void stopRule()
    {
        QFETCH(int, tipoFirma);
        QFETCH(QString, failing);
        QFETCH(int, stopAt);
        QFETCH(bool, answerYes);
        QFETCH(QString, marks);
        QFETCH(bool, asked);
        QFETCH(bool, interrupted);
        QFETCH(int, signedDocs);

        QList<QPair<QString, QByteArray>> contents;
        // Files are named doc0.xml, doc1.xml and so on; an 'x' row gets an empty file, and the
        // others get a small element holding their index.
        for (int i = 0; i < failing.size(); ++i)
            contents.append(
                {QStringLiteral("doc%1.xml").arg(i),
                 failing[i] == 'x' ? QByteArray() : QByteArray("<doc>") + QByteArray::number(i) + "</doc>"});
        const QStringList inputs = makeFiles(contents);
        ListHost host(inputs);
        bool pressed = false;
        // The callback fires when the batch yields with the stop row current, and presses the stop
        // only once.
        host.onProcess = [&] {
            if (!pressed && host.currentRow == stopAt) {
                pressed = true;
                SetStopFirma(true);
            }
        };
        // The scripted answer applies only to the stop question text.
        m_prompts.answersFor.insert(kDomandaStop, answerYes ? mrYes : mrNo);
        runBatch(static_cast<quint8>(tipoFirma), host);

        QCOMPARE(host.MarksText(), marks);
        QCOMPARE(m_prompts.messages().contains(kDomandaStop), asked);
        QCOMPARE(m_prompts.messages().contains(kInterrotta), interrupted);
        QList<TFileNonFirmato> expectedFailures;
        for (int i = 0; i < failing.size(); ++i) {
            // Only failed rows that were processed appear in the end message; a skipped row marked
            // - is not listed.
            if (failing[i] == 'x' && marks[i] == 'N')
                expectedFailures.append(
                    {inputs[i], QStringLiteral("Il file \"%1\" è vuoto.").arg(QFileInfo(inputs[i]).fileName())});
        }
        // No box per failed file: the end of the batch lists them.
        QCOMPARE(m_prompts.messages().last(), TestoMessaggioFineFirma(signedDocs, expectedFailures));
        for (int i = 0; i < failing.size(); ++i) {
            const bool failed = failing[i] == 'x';
            QCOMPARE(host.reasons.contains(i), failed && marks[i] == 'N');
            // A failed or skipped row leaves no output behind.
            const QStringList outputs = QDir(docs()).entryList({QStringLiteral("doc%1_*").arg(i)}, QDir::Files);
            QCOMPARE(outputs.isEmpty(), marks[i] != 'S');
        }
    }

    // Bad input in one batch: each bad file fails alone with a message, leaves no output and is not
    // changed; the good files around it are signed.
    void badInput_data()
    {
        QTest::addColumn<int>("tipoFirma");
        QTest::newRow("CAdES") << 3;
        QTest::newRow("XAdES") << 4;
        QTest::newRow("JAdES") << 6;
    }

    void badInput()
    {
        QFETCH(int, tipoFirma);
        const QString secret = m_dir->filePath(QStringLiteral("secret.txt"));
        QVERIFY(WriteAll(secret, "TOPSECRET"));
        // An XML file whose DTD declares an external entity pointing at secret.txt; the outputs
        // are later searched for the secret's text.
        const QByteArray xxe = "<?xml version=\"1.0\"?>\n<!DOCTYPE d [<!ENTITY e SYSTEM \"file://" + secret.toUtf8() +
                               "\">]>\n<d>&e;</d>\n";
        QList<QPair<QString, QByteArray>> contents = {{"a.xml", "<a>1</a>"}, {"vanished.xml", "<v/>"},
                                                      {"empty.xml", ""},     {"malformed.xml", "<a><b></a>"},
                                                      {"entity.xml", xxe},   {"z.xml", "<z>2</z>"}};
        const QStringList inputs = makeFiles(contents);
        // The file is deleted after it was written but before the list is built, so row 1 names a
        // file that no longer exists.
        QVERIFY(QFile::remove(inputs[1]));
        ListHost host(inputs);
        runBatch(static_cast<quint8>(tipoFirma), host);

        // Only XAdES reads the XML: the other formats sign any bytes.
        const bool xml = tipoFirma == 4;
        // Rows: a, vanished, empty, malformed, entity, z. The other formats only refuse the
        // missing and the empty file.
        QCOMPARE(host.MarksText(), xml ? QStringLiteral("SNNNNS") : QStringLiteral("SNNSSS"));
        // Each failed row carries its own reason; one message at the end lists them all.
        QList<TFileNonFirmato> expected = {{inputs[1], QStringLiteral("Il file non esiste più o non è leggibile.")},
                                           {inputs[2], QStringLiteral("Il file \"empty.xml\" è vuoto.")}};
        if (xml) {
            expected.append(
                {inputs[3], QStringLiteral("Il file non è un documento XML ben formato (errore alla riga 1).")});
            expected.append({inputs[4], QStringLiteral("Il documento XML contiene una dichiarazione di tipo (DTD): non "
                                                       "viene firmato perché le sue entità cambierebbero il contenuto "
                                                       "firmato. Usare la firma CAdES o ASiC.")});
        }
        for (const TFileNonFirmato& f : expected)
            QCOMPARE(host.reasons.value(int(inputs.indexOf(f.file))), f.motivo);
        QCOMPARE(host.reasons.size(), expected.size());
        // The whole batch shows exactly one message, the end summary with two or four signed
        // files.
        QCOMPARE(m_prompts.messages(), QStringList{TestoMessaggioFineFirma(xml ? 2 : 4, expected)});
        for (int i = 0; i < contents.size(); ++i) {
            // Row 1 was deleted on purpose and has nothing to compare.
            if (i != 1)
                QCOMPARE(ReadAll(inputs[i]), contents[i].second);
            const QString base = QFileInfo(inputs[i]).completeBaseName();
            const QStringList outputs = QDir(docs()).entryList({base + "_*"}, QDir::Files);
            QCOMPARE(outputs.isEmpty(), host.MarksText()[i] != 'S');
            for (const QString& out : outputs)
                QVERIFY2(!ReadAll(docs() + "/" + out).contains("TOPSECRET"), "an external entity was expanded");
        }
        // No temporary or partial file is left in the folder.
        QCOMPARE(QDir(docs()).entryList(QDir::Files | QDir::Hidden).size(), 5 + (xml ? 2 : 4));
    }

    void wrongPinEndsBatchAtOnce()
    {
        const QStringList inputs = makeFiles({{"a.txt", "a"}, {"b.txt", "b"}});
        // Overrides init's script with a PIN other than the token's.
        m_prompts.pins = {QStringLiteral("1111")};
        ListHost host(inputs);
        runBatch(TipoFirmaCode::CAdES, host);
        // Activation fails before any row is touched, so both marks stay -.
        QCOMPARE(host.MarksText(), QStringLiteral("--"));
        QCOMPARE(m_prompts.messages(),
                 QStringList{QStringLiteral("Errore: PIN Errato\r\nAttenzione: restano pochi tentativi prima "
                                            "che il PIN venga bloccato.\r\n") +
                             kNonAttivata});
        QVERIFY(StopFirmaRichiesto());
        // Only the two inputs remain; no output was written.
        QCOMPARE(QDir(docs()).entryList(QDir::Files).size(), 2);
        QVERIFY(logText().contains("Error reading SmartCard: "));
    }

    // The token goes away while the second file is being signed: that file and the next are not
    // signed and leave nothing behind; the batch still ends normally.
    void tokenRemovedMidBatch_data()
    {
        QTest::addColumn<int>("tipoFirma");
        QTest::newRow("CAdES") << 3;
        QTest::newRow("JAdES") << 6;
    }

    void tokenRemovedMidBatch()
    {
        QFETCH(int, tipoFirma);
        const QStringList inputs = makeFiles({{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}});
        ListHost host(inputs);
        bool removed = false;
        host.onProcess = [&] {
            if (!removed && host.currentRow == 1) {
                removed = true;
                // Deletes the token copy while row 1 is current, once, leaving row 0 signed.
                std::filesystem::remove_all(m_dir->filePath(QStringLiteral("tokens")).toStdString());
            }
        };
        runBatch(static_cast<quint8>(tipoFirma), host);
        QVERIFY(removed);
        QCOMPARE(host.MarksText(), QStringLiteral("SNN"));
        // One message for the whole batch, however many files the pulled card leaves unsigned.
        const QString gone =
            QStringLiteral("La chiave di firma non è disponibile: il dispositivo potrebbe essere stato rimosso.");
        QCOMPARE(m_prompts.messages(), QStringList{TestoMessaggioFineFirma(1, {{inputs[1], gone}, {inputs[2], gone}})});
        QCOMPARE(host.reasons.value(1), gone);
        // The three inputs plus the single output of row 0.
        QCOMPARE(QDir(docs()).entryList(QDir::Files).size(), 4);
    }

    // One bad file makes the whole ASiC container fail, so all three rows are marked N and each
    // carries the reason of the bad file.
    void asicFailureMarksEveryRow()
    {
        const QStringList inputs = makeFiles({{"a.txt", "a"}, {"empty.txt", ""}, {"c.txt", "c"}});
        ListHost host(inputs);
        runBatch(TipoFirmaCode::ASiC, host);
        QCOMPARE(host.MarksText(), QStringLiteral("NNN"));
        QCOMPARE(m_prompts.messages(),
                 (QStringList{QStringLiteral("I file non sono stati firmati: il contenitore \"c_Signed.asice\" non è "
                                             "stato creato.\r\nIl file \"empty.txt\" è vuoto."),
                              TestoMessaggioFineFirma(0)}));
        // Only the inputs remain; the container named after the last file, c_Signed.asice, was not
        // created.
        QCOMPARE(QDir(docs()).entryList(QDir::Files).size(), 3);
        QVERIFY(logText().contains("Errore Firma locale file " + docs().toUtf8() + "/c_Signed.asice RetCode = 0"));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(host.reasons.value(i), QStringLiteral("Il file \"empty.txt\" è vuoto."));
    }

    // XAdES has no size limit: a 300 MB file is read like any other and refused for what is wrong
    // with it, here the zero bytes after its element (the file is sparse: it takes no room on disk).
    void xadesHasNoSizeLimit()
    {
        const QStringList inputs = makeFiles({{"grande.xml", "<a/>"}});
        QFile big(inputs[0]);
        // Extends the four-byte file to 300 MiB, that is 314572800 bytes; the added bytes read as
        // zeros.
        QVERIFY(big.resize(qint64(300) * 1024 * 1024));
        ListHost host(inputs);
        runBatch(TipoFirmaCode::XAdES, host);
        QCOMPARE(host.MarksText(), QStringLiteral("N"));
        QCOMPARE(host.reasons.value(0),
                 QStringLiteral("Il file non è un documento XML ben formato (errore alla riga 1)."));
    }

    // Two listed files with one name (from two folders) cannot share a container: the message says so.
    void asicRefusesTwoFilesWithOneName()
    {
        QStringList inputs = makeFiles({{"contratto.txt", "a"}, {"b.txt", "b"}});
        QVERIFY(QDir().mkpath(docs() + "/altra"));
        QVERIFY(WriteAll(docs() + "/altra/contratto.txt", "c"));
        // The third input shares the name contratto.txt with the first one, but sits in another
        // folder.
        inputs << docs() + "/altra/contratto.txt";
        ListHost host(inputs);
        runBatch(TipoFirmaCode::ASiC, host);
        QCOMPARE(host.MarksText(), QStringLiteral("NNN"));
        const QString reason = QStringLiteral("Più file si chiamano \"contratto.txt\": un contenitore ASiC non può "
                                              "contenere due file con lo stesso nome. Rinominare uno dei file o "
                                              "firmarli in due volte.");
        // The container is named after the last input, altra/contratto.txt, so the message names
        // contratto_Signed.asice.
        QCOMPARE(m_prompts.messages().first(),
                 QStringLiteral("I file non sono stati firmati: il contenitore \"contratto_Signed.asice\" non è "
                                "stato creato.\r\n") +
                     reason);
        QCOMPARE(host.reasons.value(2), reason);
    }
};

// Runs the test object without a GUI application.
QTEST_GUILESS_MAIN(TstFormatBatches)
#include "tst_format_batches.moc"
