/*
 * Exercises the signed-file verification run and the texts it produces for the user. initTestCase
 * builds fixture files once in a temporary folder that every test shares: the CA found through
 * TELVAR_HSM_DIR, an unsigned text file, a truncated signed-looking file and two unusable bundles.
 * The run tests fill a VerificationRequest, call VerifySignedFiles and check the returned
 * VerificationRun for setup failures, per-file reports, progress callbacks, stopping and
 * extraction folders. The remaining tests pass hand-built FileReport and SignatureReport values to
 * the verdict and text functions, and check LooksLikeSignedFile against files written into fresh
 * temporary folders.
 */
#include "app/verify/VerificationTexts.h"
#include "app/verify/VerifySignedFiles.h"
#include "foundation/DeploymentSettings.h"

#include "HsmFixture.h"
#include "TestTools.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace telvar;
using namespace telvar::test;
using engine::verify::FileReport;
using engine::verify::Reason;
using engine::verify::SignatureReport;
using engine::verify::Verdict;

// Registering Verdict lets it be a data column type, as fileOutcomeAndSummary_data uses it with
// QTest::addColumn<Verdict>.
Q_DECLARE_METATYPE(Verdict)

class TestVerifyRun : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_ca;           // the test CA the HSM fixture's certificates chain to
    QString m_unsignedFile; // a plain text file
    QString m_damagedCms;   // starts like a CMS structure and breaks off

    // m_dir lives as long as the test object, so files written in initTestCase stay available to
    // every test through this helper.
    QString path(const QString& name) const { return m_dir.filePath(name); }

private slots:
    // Runs once before any test. If a check here fails, QtTest skips every test, which all depend
    // on these files.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The CA path comes from the environment. If the variable is unset, the run fails here
        // instead of later with misleading bundle errors.
        const QString hsm = qEnvironmentVariable("TELVAR_HSM_DIR");
        QVERIFY2(!hsm.isEmpty(), "TELVAR_HSM_DIR not set");
        m_ca = hsm + QStringLiteral("/ca.pem");
        QVERIFY2(QFileInfo::exists(m_ca), qPrintable(m_ca));
        m_unsignedFile = path(QStringLiteral("lettera.txt"));
        // Holds no signature, so each run test that verifies it expects a failure report rather
        // than a Valid verdict.
        QVERIFY(WriteAll(m_unsignedFile, "Gentile cliente,\nnessuna firma qui.\n"));
        m_damagedCms = path(QStringLiteral("contratto.pdf.p7m"));
        QVERIFY(WriteAll(m_damagedCms, QByteArray::fromHex("3082ffff06092a864886f70d010702a0")));
        // A PEM-looking header with no certificate and a zero-byte file act as bundles that load
        // nothing. unusableBundleIsASetupError uses both.
        QVERIFY(WriteAll(path(QStringLiteral("no-certificate.pem")), "-----BEGIN NOTHING-----\n"));
        QVERIFY(WriteAll(path(QStringLiteral("empty.pem")), QByteArray()));
    }

    // The four rows cover every combination of the two anchor sources, including neither.
    void anchorsLoadedFromTheSettingAndTheExtraFile_data()
    {
        QTest::addColumn<bool>("fromDeployment");
        QTest::addColumn<bool>("fromExtraFile");
        QTest::newRow("none") << false << false;
        QTest::newRow("installation") << true << false;
        QTest::newRow("extra file") << false << true;
        QTest::newRow("both") << true << true;
    }
    void anchorsLoadedFromTheSettingAndTheExtraFile()
    {
        QFETCH(bool, fromDeployment);
        QFETCH(bool, fromExtraFile);
        VerificationRequest request;
        request.files = {m_unsignedFile};
        // An empty string stands for "source not set", which differs from a path that cannot be
        // used.
        request.deploymentTrustAnchors = fromDeployment ? m_ca : QString();
        request.extraTrustAnchors = fromExtraFile ? m_ca : QString();
        const VerificationRun run = VerifySignedFiles(request);
        QVERIFY(!run.setupFailure);
        // Either source alone is enough to count as configured. With neither, the run still goes
        // ahead and is not a setup failure.
        QCOMPARE(run.anchorsConfigured, fromDeployment || fromExtraFile);
        QCOMPARE(int(run.files.size()), 1);
        // Trust anchors do not rescue a file with no signature: it always fails and is Invalid, so
        // the run is never AllValid.
        QVERIFY(run.files[0].report.failure);
        QCOMPARE(FileVerdict(run.files[0].report), Verdict::Invalid);
        QVERIFY(!run.AllValid());
    }

    // A bundle that cannot be used verifies nothing: a wrong path must not pass for "no authority".
    void unusableBundleIsASetupError_data()
    {
        // blamesDeployment says which of the two bundles the setup failure must name.
        QTest::addColumn<QString>("deployment");
        QTest::addColumn<QString>("extra");
        QTest::addColumn<bool>("blamesDeployment");
        QTest::newRow("installation bundle missing") << path(QStringLiteral("absent.pem")) << QString() << true;
        // The extra bundle here is the good CA, so a usable second source must not hide a broken
        // installation bundle.
        QTest::newRow("installation bundle without certificates")
            << path(QStringLiteral("no-certificate.pem")) << m_ca << true;
        QTest::newRow("installation bundle is a folder") << m_dir.path() << QString() << true;
        // The installation bundle is good, so the extra file alone must be blamed.
        QTest::newRow("extra file missing") << m_ca << path(QStringLiteral("absent.pem")) << false;
        QTest::newRow("extra file empty") << QString() << path(QStringLiteral("empty.pem")) << false;
    }
    void unusableBundleIsASetupError()
    {
        QFETCH(QString, deployment);
        QFETCH(QString, extra);
        QFETCH(bool, blamesDeployment);
        VerificationRequest request;
        // Two files are queued so the checks below show that a setup failure stops the run before
        // the first file.
        request.files = {m_unsignedFile, m_damagedCms};
        request.deploymentTrustAnchors = deployment;
        request.extraTrustAnchors = extra;
        int reported = 0;
        // Counts progress callbacks. None may arrive when trust setup fails.
        request.onFileDone = [&reported](int, const FileReport&) { ++reported; };
        const VerificationRun run = VerifySignedFiles(request);
        QVERIFY(run.setupFailure);
        QCOMPARE(run.setupFailure->fromDeployment, blamesDeployment);
        // The failure must carry the exact path of the blamed bundle, and the user text must
        // contain it.
        const QString bundle = blamesDeployment ? deployment : extra;
        QCOMPARE(run.setupFailure->bundle, bundle);
        QVERIFY(run.files.empty());
        QCOMPARE(reported, 0);
        QVERIFY(!run.AllValid());
        const QString text = TrustSetupFailureText(*run.setupFailure);
        QVERIFY2(text.contains(bundle), qPrintable(text));
        // Only an installation failure mentions the setting key, which names where that bundle is
        // configured. The extra-file text must not mention it.
        QCOMPARE(text.contains(QLatin1String("Verification/TrustAnchors")), blamesDeployment);
    }

    // The installation's request takes the setting the program was deployed with.
    void installationSettingReachesTheRun()
    {
        // Deployment settings are process-wide. They are saved and restored before any check runs,
        // so a failing check cannot leave the altered setting for later tests.
        const DeploymentSettings saved = Deployment();
        DeploymentSettings deployment = saved;
        deployment.signatureTrustAnchors = path(QStringLiteral("absent.pem"));
        SetDeployment(deployment);
        // The request is built from the current deployment, so the absent path must arrive as a
        // setup failure blamed on the installation.
        const VerificationRun broken = VerifySignedFiles(DeploymentVerificationRequest({m_unsignedFile}));
        deployment.signatureTrustAnchors = m_ca;
        SetDeployment(deployment);
        // The same call after pointing the setting at the CA must configure anchors without
        // failure, which shows the setting is read at request time.
        const VerificationRun trusted = VerifySignedFiles(DeploymentVerificationRequest({m_unsignedFile}));
        SetDeployment(saved);

        QVERIFY(broken.setupFailure);
        QVERIFY(broken.setupFailure->fromDeployment);
        QVERIFY(!trusted.setupFailure);
        QVERIFY(trusted.anchorsConfigured);
    }

    void filesReportedInOrderUntilStopped()
    {
        VerificationRequest request;
        // Three outcomes: an unsigned file, a path that does not exist, and a damaged structure.
        // Each must get a report in request order.
        request.files = {m_unsignedFile, path(QStringLiteral("gone.p7m")), m_damagedCms};
        request.deploymentTrustAnchors = m_ca;
        QList<int> reported;
        request.onFileDone = [&reported](int index, const FileReport&) { reported << index; };
        const VerificationRun all = VerifySignedFiles(request);
        QCOMPARE(reported, QList<int>({0, 1, 2}));
        QCOMPARE(int(all.files.size()), 3);
        for (int i = 0; i < 3; ++i) {
            // Each report names its file exactly as the request gave it, so results can be matched
            // back by position or path.
            QCOMPARE(QString::fromStdString(all.files[i].report.file.string()), request.files[i]);
            QVERIFY(FileVerdict(all.files[i].report) != Verdict::Valid);
            QVERIFY(!FileSummaryText(all.files[i].report).isEmpty());
        }
        // A missing file fails with the Io code rather than as bad input. fileFailureOutcome shows
        // this makes it Indeterminate rather than Invalid.
        QCOMPARE(all.files[1].report.failure->code, engine::ErrorCode::Io);
        QVERIFY(!all.stopped);

        reported.clear();
        // reported is cleared and onFileDone still appends to it. The stop check turns true once
        // two files are reported, so the third file gets no result and stopped is set.
        request.stopRequested = [&reported] { return reported.size() == 2; };
        const VerificationRun stopped = VerifySignedFiles(request);
        QVERIFY(stopped.stopped);
        QCOMPARE(int(stopped.files.size()), 2);
        QVERIFY(!stopped.AllValid());
    }

    // A shared extract folder already holds a file. Neither test file has anything to extract, so
    // no report may list that earlier file as extracted.
    void extractFoldersKeepWhatWasThere()
    {
        QTemporaryDir shared;
        QVERIFY(WriteAll(shared.filePath(QStringLiteral("already-here.pdf")), "%PDF-1.7\n"));
        VerificationRequest request;
        request.files = {m_unsignedFile, m_damagedCms};
        request.extractFolder = shared.path();
        const VerificationRun run = VerifySignedFiles(request);
        QCOMPARE(int(run.files.size()), 2);
        for (const auto& file : run.files)
            QVERIFY2(file.extracted.isEmpty(), qPrintable(file.extracted.join(QLatin1Char(' '))));

        QTemporaryDir perFile;
        request.extractFolder = perFile.path();
        // With a folder per file, subfolders named by 1-based position are expected: "1" and "2"
        // for the two files.
        request.folderPerFile = true;
        QVERIFY(!VerifySignedFiles(request).files.empty());
        for (const char* name : {"1", "2"}) {
            // stat reads the raw mode bits. Masking with 0777 drops the type bits, so each folder
            // must be owner-only (0700).
            struct stat st {};
            QCOMPARE(::stat(QFile::encodeName(perFile.filePath(QLatin1String(name))).constData(), &st), 0);
            QVERIFY(S_ISDIR(st.st_mode));
            QCOMPARE(st.st_mode & 0777, 0700u);
        }
    }

    // The rows define how signature verdicts combine. Any Invalid wins, then any Indeterminate,
    // and Valid needs every signature valid. No signature at all is Invalid.
    void fileOutcomeAndSummary_data()
    {
        QTest::addColumn<QList<Verdict>>("signatures");
        QTest::addColumn<Verdict>("outcome");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QStringList>("uncovered"); // what the file holds that no signature covers
        using V = Verdict;
        QTest::newRow("one valid") << QList<V>{V::Valid} << V::Valid << QStringLiteral("Firma valida") << QStringList{};
        QTest::newRow("one invalid") << QList<V>{V::Invalid} << V::Invalid << QStringLiteral("Firma non valida")
                                     << QStringList{};
        QTest::newRow("two valid") << QList<V>{V::Valid, V::Valid} << V::Valid
                                   << QStringLiteral("2 firme, tutte valide") << QStringList{};
        // Example: {Indeterminate, Valid, Invalid} is Invalid, and the summary counts one of each.
        QTest::newRow("invalid wins over indeterminate")
            << QList<V>{V::Indeterminate, V::Valid, V::Invalid} << V::Invalid
            << QStringLiteral("3 firme: 1 valida, 1 non valida, 1 non verificabile") << QStringList{};
        QTest::newRow("indeterminate spoils valid")
            << QList<V>{V::Valid, V::Indeterminate, V::Indeterminate} << V::Indeterminate
            << QStringLiteral("3 firme: 1 valida, 2 non verificabili") << QStringList{};
        QTest::newRow("no signature") << QList<V>{} << V::Invalid << QStringLiteral("Il file non contiene firme")
                                      << QStringList{};
        // Uncovered content makes the file Invalid even when every signature is valid or
        // indeterminate. The summary still reports the signatures' own state.
        QTest::newRow("valid, with an entry no signature covers")
            << QList<V>{V::Valid} << V::Invalid
            << QStringLiteral("Firma valida, ma il file contiene elementi non coperti da alcuna firma")
            << QStringList{QStringLiteral("aggiunto.txt")};
        QTest::newRow("all valid, with content outside them")
            << QList<V>{V::Valid, V::Valid} << V::Invalid
            << QStringLiteral("2 firme, tutte valide, ma il file contiene elementi non coperti da alcuna firma")
            << QStringList{QStringLiteral("/documento/ds:Object[2]"), QStringLiteral("a, b.txt")};
        QTest::newRow("indeterminate, with uncovered content")
            << QList<V>{V::Indeterminate} << V::Invalid
            << QStringLiteral("Firma non verificabile; il file contiene anche elementi non coperti da alcuna firma")
            << QStringList{QStringLiteral("META-INF/nota.txt")};
    }
    // The report is built from verdicts and uncovered parts alone, with everything else default.
    // report.AllValid must agree with a Valid outcome.
    void fileOutcomeAndSummary()
    {
        QFETCH(QList<Verdict>, signatures);
        QFETCH(Verdict, outcome);
        QFETCH(QString, summary);
        QFETCH(QStringList, uncovered);
        FileReport report;
        for (const Verdict verdict : signatures) {
            SignatureReport signature;
            signature.verdict = verdict;
            report.signatures.push_back(signature);
        }
        for (const QString& part : uncovered)
            report.uncoveredContent.push_back(part.toStdString());
        QCOMPARE(FileVerdict(report), outcome);
        QCOMPARE(FileSummaryText(report), summary);
        QCOMPARE(report.AllValid(), outcome == Verdict::Valid);
        // Expected text: parts under /documento/ get an element prefix, while entries are shown as
        // stored. For example, "/documento/ds:Object[2]" becomes "elemento
        // /documento/ds:Object[2]", and "a, b.txt" keeps its own comma.
        QStringList told = uncovered;
        told.replaceInStrings(QStringLiteral("/documento/"), QStringLiteral("elemento /documento/"));
        QCOMPARE(UncoveredContentText(report),
                 uncovered.isEmpty()
                     ? QString()
                     : QStringLiteral("Contenuto non coperto da alcuna firma: ") + told.join(QStringLiteral(", ")));
    }

    // The parts of a signed file as the engine names them, as the user reads them: never a bare
    // "/" for the whole document, an element by its path; inside a container, an entry as stored
    // and a place inside a signature file after its name.
    void contentPartsAsTheUserReadsThem_data()
    {
        // inContainer switches between naming parts of an XML document and naming container
        // entries.
        QTest::addColumn<QString>("part");
        QTest::addColumn<bool>("inContainer");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole document") << "/" << false << "l'intero documento";
        QTest::newRow("element") << "/Fattura/Allegato[2]" << false << "elemento /Fattura/Allegato[2]";
        QTest::newRow("text of an element") << "/Busta/text()" << false << "testo dell'elemento /Busta";
        // Outside a container, a leading "+" is a count of further elements. The next rows show
        // the same text taken literally as an entry name inside a container.
        QTest::newRow("the rest counted") << "+6" << false << "altri 6 elementi";
        QTest::newRow("detached reference") << "data.txt" << false << "data.txt";
        QTest::newRow("entry") << "Contratto.pdf" << true << "Contratto.pdf";
        QTest::newRow("entry named like a count") << "+6" << true << "+6";
        // A colon in an entry name is kept as is. The rows split name from place only for a file
        // directly in META-INF, not one in a subfolder.
        QTest::newRow("entry named like a path") << "a.xml:/b" << true << "a.xml:/b";
        QTest::newRow("in a signature file")
            << "META-INF/signatures.xml:/asic:XAdESSignatures/ds:Signature/ds:Object[2]" << true
            << "META-INF/signatures.xml, elemento /asic:XAdESSignatures/ds:Signature/ds:Object[2]";
        QTest::newRow("text in a signature file") << "META-INF/signatures.xml:/asic:XAdESSignatures/text()" << true
                                                  << "META-INF/signatures.xml, testo dell'elemento "
                                                     "/asic:XAdESSignatures";
        QTest::newRow("the rest of a signature file counted")
            << "META-INF/signatures.xml:+3" << true << "META-INF/signatures.xml, altri 3 elementi";
        QTest::newRow("entry in a folder of META-INF")
            << "META-INF/vecchie/signatures.xml:/a" << true << "META-INF/vecchie/signatures.xml:/a";
    }
    // Checks that one part reads the same in the direct text, in the covered list (two copies
    // joined by ", ") and in the uncovered text.
    void contentPartsAsTheUserReadsThem()
    {
        QFETCH(QString, part);
        QFETCH(bool, inContainer);
        QFETCH(QString, text);
        QCOMPARE(ContentPartText(part.toStdString(), inContainer), text);

        SignatureReport signature;
        // The format strings are set to match container or plain XML, so both listing functions
        // see a consistent report.
        signature.format = inContainer ? "ASiC-E/XAdES" : "XAdES";
        signature.coveredEntries = {part.toStdString(), part.toStdString()};
        QCOMPARE(CoveredContentText(signature), text + QStringLiteral(", ") + text);
        FileReport report;
        report.format = inContainer ? "ASiC-E" : "XML";
        report.signatures.push_back(signature);
        report.uncoveredContent = {part.toStdString()};
        QCOMPARE(UncoveredContentText(report), QStringLiteral("Contenuto non coperto da alcuna firma: ") + text);
    }

    // What an XML signature's references were digested over, as text to show instead of the file:
    // each part named, one too large or not text said so.
    void signedContentAsText()
    {
        // With no signed parts, the text is empty.
        SignatureReport signature;
        signature.number = 2;
        signature.format = "XAdES";
        QCOMPARE(SignedContentText(signature), QString());
        // Each part holds a path, its bytes and a flag. A part with the flag false is told as too
        // large. Bytes that are not text are told by their length, here 3.
        signature.signedParts = {{"/", "<doc><a>100,00 \xe2\x82\xac</a></doc>", true},
                                 {"/doc/Allegato", {}, false},
                                 {"/doc/Dati", std::string("\x00\x01\xff", 3), true}};
        // Each part gets a header with the signature number and the part name, and parts are
        // separated by a blank line.
        QCOMPARE(SignedContentText(signature),
                 QStringLiteral("Firma 2 - l'intero documento:\n<doc><a>100,00 €</a></doc>\n\n"
                                "Firma 2 - elemento /doc/Allegato:\ncontenuto troppo grande per essere mostrato\n\n"
                                "Firma 2 - elemento /doc/Dati:\ncontenuto non testuale di 3 byte, che non può essere "
                                "mostrato come testo"));
    }

    // A damaged file is invalid; one that cannot be read or whose format cannot be checked is not
    // known to be either.
    void fileFailureOutcome()
    {
        // The error code decides the verdict. InvalidInput is Invalid, and its message appears in
        // the summary. Io and NotSupported leave the file Indeterminate.
        FileReport damaged;
        damaged.failure = engine::Error{engine::ErrorCode::InvalidInput, "truncated ASN.1 structure"};
        QCOMPARE(FileVerdict(damaged), Verdict::Invalid);
        QVERIFY(FileSummaryText(damaged).contains(QLatin1String("truncated ASN.1 structure")));
        FileReport unreadable;
        unreadable.failure = engine::Error{engine::ErrorCode::Io, "cannot open"};
        QCOMPARE(FileVerdict(unreadable), Verdict::Indeterminate);
        FileReport unavailable;
        unavailable.failure = engine::Error{engine::ErrorCode::NotSupported, "not available"};
        QCOMPARE(FileVerdict(unavailable), Verdict::Indeterminate);
    }

    // What a drop hands to the verification instead of the signing list.
    void signedFilesToldByNameOrContent_data()
    {
        // Some files are taken as signed by extension alone, in any case and whatever they
        // contain. Others (PDF, XML, JSON) are judged by content.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("looksSigned");
        // The 3 MiB filler puts markers far from the ends. A marker near the end must be found,
        // while one with 3 MiB on each side must go unseen.
        const QByteArray filler(3 * 1024 * 1024, ' ');
        QTest::newRow("p7m, whatever inside") << QStringLiteral("a.pdf.p7m") << QByteArray("x") << true;
        QTest::newRow("P7S in capitals") << QStringLiteral("a.P7S") << QByteArray("x") << true;
        QTest::newRow("asice") << QStringLiteral("a.asice") << QByteArray("PK") << true;
        QTest::newRow("plain PDF") << QStringLiteral("a.pdf") << QByteArray("%PDF-1.7\n1 0 obj<<>>endobj\n%%EOF\n")
                                   << false;
        QTest::newRow("signed PDF") << QStringLiteral("a.pdf")
                                    << QByteArray("%PDF-1.7\n<</Type/Sig/ByteRange[0 1 2 3]>>\n") << true;
        QTest::newRow("PDF signed at the end of a large file")
            << QStringLiteral("b.pdf")
            << QByteArray("%PDF-1.7\n") + filler + "<</Type/Sig/ByteRange[0 1 2 3]>>\n%%EOF\n"
            << true;
        QTest::newRow("only the start and end of a large PDF are read")
            << QStringLiteral("c.pdf") << QByteArray("%PDF-1.7\n") + filler + "/ByteRange" + filler << false;
        // /ByteRange without a PDF header does not count, even with a .pdf name.
        QTest::newRow("not a PDF though named so") << QStringLiteral("d.pdf") << QByteArray("/ByteRange") << false;
        QTest::newRow("enveloped XML signature at the end")
            << QStringLiteral("a.xml")
            << QByteArray("<doc>") + filler +
                   "<ds:Signature "
                   "xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:SignatureValue>AA==</ds:SignatureValue>"
                   "</ds:Signature></doc>"
            << true;
        // A SignatureValue element outside the XML signature namespace and its Signature element
        // does not count.
        QTest::newRow("XML without signature")
            << QStringLiteral("b.xml") << QByteArray("<doc><SignatureValue/></doc>") << false;
        // A flattened JWS object with payload, protected and signature members counts. A lone
        // signature member in plain JSON does not.
        QTest::newRow("flattened JWS") << QStringLiteral("a.json")
                                       << QByteArray(
                                              "{\"payload\":\"e30\",\"protected\":\"eyJ9\",\"signature\":\"AA\"}")
                                       << true;
        QTest::newRow("plain JSON") << QStringLiteral("b.json") << QByteArray("{\"signature\":\"not one\"}") << false;
        QTest::newRow("text") << QStringLiteral("a.txt") << QByteArray("/ByteRange") << false;
    }
    void signedFilesToldByNameOrContent()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(bool, looksSigned);
        // Each row gets its own folder, so names repeated across rows cannot collide.
        QTemporaryDir dir;
        const QString file = dir.filePath(name);
        QVERIFY(WriteAll(file, content));
        QCOMPARE(LooksLikeSignedFile(file), looksSigned);
    }

    // A folder with a signed extension and a path that does not exist both return false rather
    // than failing.
    void foldersAreNeverSignedFiles()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("archivio.p7m")));
        QVERIFY(!LooksLikeSignedFile(dir.filePath(QStringLiteral("archivio.p7m"))));
        QVERIFY(!LooksLikeSignedFile(dir.filePath(QStringLiteral("missing.p7m"))));
    }

    void reasonsAreTold()
    {
        const QList<Reason> reasons = {Reason::Malformed,
                                       Reason::ContentDigestMismatch,
                                       Reason::SignatureValueMismatch,
                                       Reason::SignedAttributeMissing,
                                       Reason::SignerCertificateMismatch,
                                       Reason::SignedContentMissing,
                                       Reason::NoTrustAnchor,
                                       Reason::CertificateExpired,
                                       Reason::ChainInvalid,
                                       Reason::UnsupportedAlgorithm};
        // Collecting the texts catches two reasons sharing a message, which the user could not
        // tell apart.
        QSet<QString> seen;
        for (const Reason reason : reasons) {
            const QString text = ReasonText(reason);
            QVERIFY(!text.isEmpty());
            QVERIFY2(!seen.contains(text), qPrintable(text));
            seen.insert(text);
        }
        // Reason::None gives no text, even when detail is passed.
        QVERIFY(ReasonText(Reason::None, "ignored").isEmpty());
        // The attribute that is missing is named; a digest mismatch needs no library words.
        QVERIFY(ReasonText(Reason::SignedAttributeMissing, "signing-certificate-v2")
                    .endsWith(QLatin1String("(signing-certificate-v2)")));
        QVERIFY(!ReasonText(Reason::ContentDigestMismatch, "EVP_DigestFinal").contains(QLatin1String("EVP")));
    }

    // What changed in a PDF after a signature follows what the signature covers, each part told apart.
    void pdfLaterChanges()
    {
        using Part = engine::verify::PdfChange::Part;
        // Without later changes, the coverage text of a signature equals the text of its coverage
        // value alone.
        SignatureReport signature;
        signature.coverage = engine::verify::PdfCoverage::LaterOtherChanges;
        QCOMPARE(CoverageText(signature), CoverageText(signature.coverage));
        // Each change holds a part, a page and, for a form field, a name. They are appended after
        // "; modifiche: " and joined with ", ".
        signature.laterChanges = {
            {Part::PageContent, 1}, {Part::AnnotationAppearance, 2}, {Part::FormField, 0, "Firma2"}};
        QCOMPARE(CoverageText(signature),
                 CoverageText(signature.coverage) +
                     QStringLiteral("; modifiche: contenuto della pagina 1, annotazione con aspetto sulla pagina 2, "
                                    "campo del modulo \"Firma2\""));
        QSet<QString> seen;
        // Casts each integer from PageContent to SignatureData to a Part, with page 3. Every
        // resulting text must be non-empty and distinct.
        for (int part = int(Part::PageContent); part <= int(Part::SignatureData); ++part) {
            const QString text = PdfChangeText({Part(part), 3});
            QVERIFY2(!seen.contains(text) && !text.isEmpty(), qPrintable(text));
            seen.insert(text);
        }
        // A signature not in a PDF has no coverage to tell, whatever the list holds.
        signature.coverage = engine::verify::PdfCoverage::NotPdf;
        // NotPdf gives empty text even though laterChanges still holds three entries.
        QVERIFY(CoverageText(signature).isEmpty());
    }
};

// Builds a main without a GUI application. The moc include is needed because the Q_OBJECT class is
// declared in this source file.
QTEST_GUILESS_MAIN(TestVerifyRun)
#include "tst_verify_run.moc"
