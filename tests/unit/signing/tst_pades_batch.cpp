// The PAdES batch routine through the driver's contract, on a copy of the SoftHSM FIRMA token,
// with the prompts answered from a script. Every signed PDF is checked with pdfsig and rendered.
#include "HsmFixture.h"
#include "ListHost.h"
#include "LogFile.h"
#include "PdfTestSupport.h"
#include "ProcessStateGuard.h"
#include "QrDecode.h"
#include "ScriptedPrompts.h"
#include "TestTools.h"
#include "app/uShellServices.h"
#include "foundation/DataFolder.h"
#include "foundation/uGlobalDefinitions.h"
#include "foundation/uLogger.h"
#include "signing/batch/uFirmaPAdES.h"
#include "signing/engine/pdf/PdfFacts.h"
#include "signing/stamp/StampPlacement.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QIODevice>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

using telvar::test::DecodeQr;

using namespace telvar;

namespace {

// The archive service of these tests: every upload goes to the function set with SetCaricaSuTelvarServer;
// an empty function puts the neutral archive back (no archive: RetCode 11000).
class ArchiveDouble final : public NeutralArchiveClient {
public:
    // Set by SetCaricaSuTelvarServer. While it is empty, each upload goes to the base class
    // instead.
    std::function<int(const TCaricamentoTelvar&)> upload;
    int CaricaSuTelvarServer(const TCaricamentoTelvar& u) override
    {
        return upload ? upload(u) : NeutralArchiveClient::CaricaSuTelvarServer(u);
    }
};

// A single global double, so a function set in one test reaches whichever code asks the services
// for the archive. Each Telvar test clears it with an empty function before its checks.
ArchiveDouble g_archive;

void SetCaricaSuTelvarServer(std::function<int(const TCaricamentoTelvar&)> upload)
{
    g_archive.upload = std::move(upload);
    // With no function, the archive service is passed as null rather than as the double. The "no
    // archive client" row depends on this, since it expects the default upload code.
    SetServices({.archive = g_archive.upload ? &g_archive : nullptr});
}

// The placement window of these tests: answers from a list (no value: the user cancels) and
// records what each showing was handed.
class PlacementScript final : public NeutralConfigurationWindows {
public:
    // Consumed front to back, one entry per showing. A std::nullopt entry, or running out of
    // entries, is answered as a cancellation.
    QList<std::optional<TPosizionamentoScelto>> answers;
    // Appended before the answer is chosen, so a cancelled showing is counted too. The tests read
    // the request count to learn how often the window came back.
    QList<TRichiestaPosizionamento> requests;
    WindowOutcome OpenPlacementWindow(const TRichiestaPosizionamento& request, TPosizionamentoScelto& chosen) override
    {
        requests.append(request);
        const std::optional<TPosizionamentoScelto> answer = answers.isEmpty() ? std::nullopt : answers.takeFirst();
        if (!answer)
            return WindowOutcome::Cancelled;
        chosen = *answer;
        return WindowOutcome::Confirmed;
    }
};

} // namespace
using telvar::test::FixturePdf;
using telvar::test::ListHost;
using telvar::test::RunPdfsig;
using telvar::test::ScriptedPrompts;

namespace {

// Clips the area to the image first, so a rectangle hanging off the page only tests its visible
// part. An area wholly outside the image gives false. A pixel counts as dark when its gray value
// is under 128.
bool AnyDark(const QImage& img, const QRect& area)
{
    const QRect r = area.intersected(img.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (qGray(img.pixel(x, y)) < 128)
                return true;
    return false;
}

// What the archive upload was handed, read while the encrypted copy still exists.
struct Upload {
    // Filled in this order by the test's upload function, so index 6 is the time stamp and index 7
    // is the digest of the signed file.
    QStringList args; // URL, user, token, file name, input digest, encrypted copy, time stamp, signed digest
    QByteArray encryptedFile;
    QByteArray signerData;
};

// Decrypts the archive form independently: the first 16 bytes serve as the IV of the rest.
QByteArray OpensslDecrypt(const QByteArray& encrypted, const QByteArray& key, const QString& workDir)
{
    const QString in = workDir + "/enc.bin";
    const QString out = workDir + "/dec.bin";
    QFile f(in);
    // Anything under 32 bytes is refused: 16 bytes of IV leave nothing to decrypt below one AES
    // block. An empty result then fails the caller's comparison.
    if (encrypted.size() < 32 || !f.open(QIODevice::WriteOnly))
        return {};
    // Only the bytes after the IV go to openssl, because the IV is passed separately on the
    // command line as hex.
    f.write(encrypted.mid(16));
    f.close();
    // Removes a dec.bin left by an earlier call, so a failed run cannot hand back stale plaintext.
    QFile::remove(out);
    const test::ToolResult run =
        test::RunTool("openssl", {"enc", "-d", "-aes-256-cbc", "-K", QString::fromLatin1(key.toHex()), "-iv",
                                  QString::fromLatin1(encrypted.left(16).toHex()), "-in", in, "-out", out});
    // On failure the tool's output is returned as the result, so a failing QCOMPARE shows why
    // openssl refused.
    return run.exitCode == 0 ? test::ReadAll(out) : QByteArray("openssl failed: " + run.text().toUtf8());
}

QString HexSha256(const QByteArray& bytes)
{
    // Uppercase hex. It is compared with the upload arguments and used to build the name
    // TMP/<digest>.pdf that the tests expect for the encrypted copy.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toUpper());
}

} // namespace

class TstPadesBatch : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void signsEveryFileWithItsStamp();
    void refusedFilesKeepTheBatchGoing_data();
    void refusedFilesKeepTheBatchGoing();
    void damagedUnsignedFileIsSignedAsARepairedCopy();
    void alreadySignedAsksFirst_data();
    void alreadySignedAsksFirst();
    void invisibleSignature();
    void cancelledStampLinesSkipTheFile();
    void telvarHandsTheEncryptedCopyToTheArchive();
    void failedUploadLeavesNoCopy_data();
    void failedUploadLeavesNoCopy();
    void failedEncryptionUploadsNothing();
    void failedUploadKeepsTheStopAndItsCode();
    void placementKeptForAllDocuments();
    void placementCancelStopsTheBatch();

private:
    void useTelvarSeal();
    QStringList copies(const QStringList& fixtures);
    void run(ListHost& host)
    {
        // Every non-Telvar test goes through here: a PAdES batch on a smart card, with
        // DoFirmaPAdES as the routine the host drives over its file list.
        host.Run(TipoFirmaCode::PAdES, TipoSSCDCode::SmartCard, [](BatchRun& run) { DoFirmaPAdES(run); });
    }

    // Emplaced in init and reset in cleanup, so each test starts from the state the guard captured
    // and hands it back afterwards.
    std::optional<test::ProcessStateGuard> m_state;
    ScriptedPrompts m_prompts;
    // A new temporary directory per test holds the token copy and the documents. Resetting it in
    // cleanup deletes all of them.
    std::unique_ptr<QTemporaryDir> m_dir;
    test::HsmTokens m_hsm;
    QTemporaryDir m_nssDir; // trusts the fixture's CA, the same for every token copy
    // The NSS database path handed to every RunPdfsig call. It is built once, from the CA of the
    // token copy made in initTestCase.
    QString m_nss;
};

void TstPadesBatch::initTestCase()
{
    QVERIFY(EnsureDataFolder());
    SetPrompts(&m_prompts);
    RegisterPAdESSigner();
    // Fails the whole run early if no PAdES batch routine is available after registration.
    QVERIFY(BatchFirma(TipoFirmaCode::PAdES));
    // QFile::copy never overwrites an existing file, so any earlier seal is removed first to make
    // the copy succeed.
    QFile::remove(DataFilePath("PAdESSeal.png"));
    QVERIFY(QFile::copy(qEnvironmentVariable("TELVAR_TEST_SOURCE_DIR") + "/resources/seals/PAdESSeal.png",
                        DataFilePath("PAdESSeal.png")));
    // This token copy only supplies the CA for the NSS database. The tests sign with the fresh
    // per-test copy made in init.
    const test::HsmTokens hsm = test::CopyHsmTokens(m_nssDir.filePath("tokens"), QStringLiteral("FIRMA"));
    QVERIFY2(hsm.ok(), qPrintable(hsm.error));
    QString error;
    m_nss = test::CreateNssDatabase(m_nssDir.filePath("nss"), hsm.ca(), &error);
    QVERIFY2(!m_nss.isEmpty(), qPrintable(error));
}

void TstPadesBatch::init()
{
    m_state.emplace(); // configuration, prompts, services and stop request back as they were after each test
    m_prompts = ScriptedPrompts();
    m_dir = std::make_unique<QTemporaryDir>();
    // A fresh token copy for each test, so nothing one test does to the token reaches the next.
    m_hsm = test::CopyHsmTokens(m_dir->path(), QStringLiteral("FIRMA"));
    QVERIFY2(m_hsm.ok(), qPrintable(m_hsm.error));
    // Points the PKCS#11 driver setting at the module of this test's own token copy.
    GV.SC_DriverPKCS11 = m_hsm.orderedModule;
    // One PIN answer. signsEveryFileWithItsStamp checks that a three-file batch asks for the PIN
    // only once.
    m_prompts.pins = {m_hsm.pin};

    GV.PadesVisibileSignature = 2; // visible, at the configured position
    GV.PadesPagePos = -1;          // last page
    GV.PadesPositionX = -100;      // from the right edge
    GV.PadesPositionY = 60;
    GV.PadesDimensionX = 200;
    GV.PadesDimensionY = 100;
    GV.PadesMultifirma = false;
    GV.PadesAllertMultifirma = false;
    GV.GetDataFromCert = true;
    GV.GetDataFromForm = false;
    GV.GetDataFromImmage = false;
    // These defaults give the stamp position the tests measure against: last page, 100 points in
    // from the right edge, 60 up, 200 wide.
    GV.Disclaimer = QStringLiteral("Copia conforme");
}

void TstPadesBatch::cleanup()
{
    // The documents and token copy are deleted before the guard restores the saved state.
    m_dir.reset();
    m_state.reset();
}

void TstPadesBatch::placementKeptForAllDocuments()
{
    // Two portrait A4 documents and a landscape one: the first placement holds for the second, the
    // landscape page brings the window back after the format message.
    QStringList inputs = copies({"classic.pdf", "landscape.pdf"});
    // A second copy of the portrait fixture, inserted between it and the landscape file. The
    // window should not come back for this file.
    const QString second = m_dir->filePath("docs/classic-bis.pdf");
    QVERIFY(QFile::copy(inputs[0], second));
    inputs.insert(1, second);
    // Lets the placement window choose the position, so the answers below decide where each stamp
    // goes.
    GV.PadesVisibileSignature = 1;
    GV.PadesPagePos = 0;
    PlacementScript window;
    window.answers = {TPosizionamentoScelto{300, 200, 1, 200, 100, true},
                      TPosizionamentoScelto{150, 120, 1, 200, 100, false}};
    // Only the window service is replaced. The script's first answer covers both portrait files
    // and its second covers the landscape one.
    SetServices({.windows = &window});
    ListHost host(inputs);
    run(host);
    // One mark per input, in order. "S" marks a signed file in every test here.
    QCOMPARE(host.MarksText(), QString("SSS"));
    QCOMPARE(window.requests.size(), 2);
    const TRichiestaPosizionamento& first = window.requests[0];
    // The window is handed the configured position: with 595 as the width, -100 and a 200-point
    // stamp give 595 − 200 = 395.
    QCOMPARE(first.fileName, inputs[0]);
    QCOMPARE(first.pageCount, 2);
    QCOMPARE(first.pagina, 1);
    QCOMPARE(first.X, 395); // -100 with a 200-point stamp: measured from the right edge
    QCOMPARE(first.Y, 60);
    QCOMPARE(QSize(first.larghezzaPagina, first.altezzaPagina), QSize(595, 842));
    QCOMPARE(window.requests[1].fileName, inputs[2]);
    QCOMPARE(QSize(window.requests[1].larghezzaPagina, window.requests[1].altezzaPagina), QSize(842, 595));
    // The landscape page is announced exactly once before the window opens again.
    QCOMPARE(m_prompts.messages().count(QString::fromUtf8(
                 "Il formato della pagina è diverso da quello precedente, il Timbro va riposizionato")),
             1);

    // Each stamp where the window put it: 200 points wide, as high as the seal's proportions give.
    const QList<QPoint> corners{{300, 200}, {300, 200}, {150, 120}};
    for (int i = 0; i < inputs.size(); ++i) {
        const QString output = host.File(int(i)).NomeFilePdfSigned;
        const auto report = RunPdfsig(m_nss, output);
        QVERIFY2(report.valid == 1 && report.trusted == 1, qPrintable(report.text));
        const QImage shown = test::RenderPage(output, 1, m_dir->path());
        // The stamp's height follows from the 200-point width through AltezzaTimbro, just as the
        // signing code computes it.
        const int height = AltezzaTimbro(200, 600, 689);
        // PDF Y grows upward and image rows grow downward, and one pixel is taken as one point. A
        // stamp at y 200 on an 842-high page starts at row 842 − 200 − height.
        const int top = shown.height() - corners[i].y() - height;
        QVERIFY2(AnyDark(shown, QRect(corners[i].x(), top, 200, height)), qPrintable(output));
        // The strip 5 to 40 pixels left of the stamp must be blank, so the stamp cannot start
        // further left than the chosen X.
        QVERIFY2(!AnyDark(shown, QRect(corners[i].x() - 40, top, 35, height)), qPrintable(output));
        // Blank below the stamp, so it did not land lower than the chosen Y.
        QVERIFY2(!AnyDark(shown, QRect(corners[i].x(), top + height + 5, 200, 30)), qPrintable(output));
    }
}

void TstPadesBatch::placementCancelStopsTheBatch()
{
    // Three inputs: portrait, landscape, then another portrait copy placed after the landscape
    // file.
    QStringList inputs = copies({"classic.pdf", "landscape.pdf"});
    const QString third = m_dir->filePath("docs/classic-ter.pdf");
    QVERIFY(QFile::copy(inputs[0], third));
    inputs << third;
    GV.PadesVisibileSignature = 1;
    PlacementScript window;
    // The first showing puts the stamp on page 2. The second showing is cancelled, and that
    // cancellation should stop the batch.
    window.answers = {TPosizionamentoScelto{100, 100, 2, 200, 100, false}, std::nullopt};
    SetServices({.windows = &window});
    ListHost host(inputs);
    run(host);
    // The first is signed, the cancelled one is not, the third is never reached.
    QCOMPARE(host.MarksText(), QString("SN-"));
    QCOMPARE(window.requests.size(), 2);
    // The window's cancellation goes through the same stop request as the user's stop. The checks
    // below show it ends the run with no failure or stop question.
    QVERIFY(StopFirmaRichiesto());
    QVERIFY2(m_prompts.messages().contains(QString::fromUtf8("La firma è stata interrotta su richiesta utente.")),
             qPrintable(m_prompts.messages().join('\n')));
    QVERIFY(!m_prompts.messages().contains(QString::fromUtf8("La firma non è riscita.")));
    QVERIFY(!m_prompts.messages().contains(QString::fromUtf8("Si vuole interrompere la firma dei documenti?")));
    QVERIFY(!QFileInfo::exists(m_dir->filePath("docs/landscape_Signed.pdf")));
    QVERIFY(!QFileInfo::exists(m_dir->filePath("docs/classic-ter_Signed.pdf")));
    // The first file carries its stamp on the page chosen in the window (the second, not the last).
    const int height = AltezzaTimbro(200, 600, 689);
    const QImage chosen = test::RenderPage(host.File(0).NomeFilePdfSigned, 2, m_dir->path());
    // Dark where the window placed the stamp on page 2. Page 1 must stay blank in the same
    // rectangle.
    QVERIFY(AnyDark(chosen, QRect(100, chosen.height() - 100 - height, 200, height)));
    const QImage other = test::RenderPage(host.File(0).NomeFilePdfSigned, 1, m_dir->path());
    QVERIFY(!AnyDark(other, QRect(100, other.height() - 100 - height, 200, height)));
}

QStringList TstPadesBatch::copies(const QStringList& fixtures)
{
    // Each test's fixtures go into a docs folder inside that test's temporary directory.
    QDir().mkpath(m_dir->filePath("docs"));
    QStringList out;
    for (const QString& name : fixtures) {
        const QString to = m_dir->filePath("docs/" + name);
        // The copy's result is not checked here. A missing fixture shows up later, when the batch
        // or a comparison fails.
        QFile::copy(FixturePdf(name), to);
        out << to;
    }
    // Paths in the same order as the fixture names, which is the order of the host's rows and of
    // the marks.
    return out;
}

void TstPadesBatch::signsEveryFileWithItsStamp()
{
    const QStringList inputs = copies({"classic.pdf", "xrefstream.pdf", "rotated.pdf"});
    ListHost host(inputs);
    run(host);
    QCOMPARE(host.MarksText(), QString("SSS"));
    // One PIN prompt for three files: the token session lasts for the whole batch.
    QCOMPARE(m_prompts.pinRequests, 1);
    QVERIFY2(!m_prompts.messages().contains(QString::fromUtf8("La firma non è riscita.")),
             qPrintable(m_prompts.messages().join('\n')));

    for (int i = 0; i < inputs.size(); ++i) {
        const QString output = host.File(int(i)).NomeFilePdfSigned;
        QVERIFY2(QFileInfo::exists(output), qPrintable(output));
        // The signed output keeps the input's base name with "_Signed.pdf" appended.
        QCOMPARE(QFileInfo(output).fileName(), QFileInfo(inputs[i]).completeBaseName() + "_Signed.pdf");
        const auto report = RunPdfsig(m_nss, output);
        // totalDocument must be 1: the signature covers the whole file, with nothing appended
        // after it.
        QVERIFY2(report.valid == 1 && report.trusted == 1 && report.totalDocument == 1, qPrintable(report.text));

        // The stamp on the last page: X from the right edge (|-100| < 200 gives width - 200), Y 60,
        // 200 points wide and as high as the picture's proportions give (261 x 300 seal).
        auto facts = engine::pdf::ReadPdfFacts(output.toStdString());
        const int lastPage = facts->pageCount();
        const auto& page = facts->pages.back();
        const QImage shown = test::RenderPage(output, lastPage, m_dir->path());
        // On an A4 portrait page 595 points wide this gives 395, the same value the window test
        // expects.
        const int x = page.displayedWidth() - 200;
        const int height = AltezzaTimbro(200, 600, 689);
        const int top = shown.height() - 60 - height;
        QVERIFY2(AnyDark(shown, QRect(x, top, 200, height)), qPrintable(output));
        // A blank strip above the stamp and another to its left bound its top edge and its left
        // edge.
        QVERIFY(!AnyDark(shown, QRect(x, top - 30, 200, 25)));
        QVERIFY(!AnyDark(shown, QRect(x - 60, top, 55, height)));
    }
}

void TstPadesBatch::refusedFilesKeepTheBatchGoing_data()
{
    QTest::addColumn<QString>("bad");
    QTest::addColumn<QString>("message");
    QTest::newRow("restricted permissions")
        << "encrypted.pdf" << QString::fromUtf8("Il file \"encrypted.pdf\" è protetto. Non è possibile firmarlo.");
    QTest::newRow("opening password") << "password.pdf"
                                      << QString::fromUtf8("La firma non è riscita.\r\n\"password.pdf\": il file è "
                                                           "protetto da una password di apertura.");
    // A certification signature that allows no change: the file is read, found certified and refused.
    QTest::newRow("certified, no changes")
        << "certified.pdf" << QString::fromUtf8("Il file \"certified.pdf\" è protetto. Non è possibile firmarlo.");
}

void TstPadesBatch::refusedFilesKeepTheBatchGoing()
{
    QFETCH(QString, bad);
    QFETCH(QString, message);
    const QStringList inputs = copies({"classic.pdf", bad, "landscape.pdf"});
    // Kept to prove below that a refused file is left byte for byte as it was.
    const QByteArray original = test::ReadAll(inputs[1]);
    ListHost host(inputs);
    run(host);
    // The file in the middle is refused, and the files on either side are still signed.
    QCOMPARE(host.MarksText(), QString("SNS"));
    QVERIFY2(m_prompts.messages().contains(message), qPrintable(m_prompts.messages().join('\n')));
    QCOMPARE(test::ReadAll(inputs[1]), original);
    QVERIFY(!QFileInfo::exists(m_dir->filePath("docs/" + QFileInfo(bad).completeBaseName() + "_Signed.pdf")));
    // The row carries the reason, and the end of the batch names the file.
    QVERIFY(!host.reasons.value(1).isEmpty());
    // The batch's last message is a summary with one "- name: reason" line per refused file.
    QVERIFY2(m_prompts.messages().last().contains("\r\n- " + bad + ": " + host.reasons.value(1)),
             qPrintable(m_prompts.messages().last()));
}

void TstPadesBatch::damagedUnsignedFileIsSignedAsARepairedCopy()
{
    const QStringList inputs = copies({"truncated.pdf"});
    const QByteArray original = test::ReadAll(inputs[0]);
    // Confirms the fixture really needs repair, so the test cannot pass on an intact file.
    QVERIFY(engine::pdf::ReadPdfFacts(inputs[0].toStdString())->needsRepair);
    ListHost host(inputs);
    run(host);
    QCOMPARE(host.MarksText(), QString("S"));
    // The repair happens on a copy, and the input on disk stays untouched.
    QCOMPARE(test::ReadAll(inputs[0]), original);
    const QString output = host.File(0).NomeFilePdfSigned;
    const auto report = RunPdfsig(m_nss, output);
    QVERIFY2(report.valid == 1 && report.trusted == 1 && report.totalDocument == 1, qPrintable(report.text));
    const auto facts = engine::pdf::ReadPdfFacts(output.toStdString());
    // The signed output opens without repair and keeps both of its pages.
    QVERIFY(facts && !facts->needsRepair);
    QCOMPARE(facts->pageCount(), 2);
    // The repaired copy does not stay behind.
    QCOMPARE(QDir(DataFilePath("TMP")).entryList({"riparato-*"}, QDir::Files), QStringList());
}

void TstPadesBatch::alreadySignedAsksFirst_data()
{
    QTest::addColumn<bool>("multi");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("marks");
    QTest::addColumn<QString>("message");
    const QString question = QString::fromUtf8("Il file è già firmato. Si vuole procedere con la firma?");
    QTest::newRow("multi-signature off")
        << false << int(mrYes) << "N"
        << QString::fromUtf8("Il documento \"once.pdf\" è gia firmato e l'opzione di multi firma è disattiva.\r\n"
                             "Non posso firmarlo nuovamente.");
    QTest::newRow("asked, no") << true << int(mrNo) << "N" << question;
    QTest::newRow("asked, yes") << true << int(mrYes) << "S" << question;
}

void TstPadesBatch::alreadySignedAsksFirst()
{
    QFETCH(bool, multi);
    QFETCH(int, answer);
    QFETCH(QString, marks);
    QFETCH(QString, message);
    // First a signed copy, then a batch over it.
    const QStringList first = copies({"classic.pdf"});
    ListHost host1(first);
    run(host1);
    QCOMPARE(host1.MarksText(), QString("S"));
    const QString once = m_dir->filePath("docs/once.pdf");
    // Renamed so the second batch reports the file as "once.pdf", the name the expected messages
    // contain.
    QVERIFY(QFile::rename(host1.File(0).NomeFilePdfSigned, once));

    GV.PadesMultifirma = multi;
    GV.PadesAllertMultifirma = true;
    // The prompt script is reset so the messages checked below come only from the second batch.
    // The PIN must then be given again.
    m_prompts = ScriptedPrompts();
    m_prompts.pins = {m_hsm.pin};
    // The scripted reply is keyed on the exact question text.
    m_prompts.answersFor[QString::fromUtf8("Il file è già firmato. Si vuole procedere con la firma?")] = answer;
    ListHost host(QStringList{once});
    run(host);
    QCOMPARE(host.MarksText(), marks);
    QVERIFY2(m_prompts.messages().contains(message), qPrintable(m_prompts.messages().join('\n')));
    if (marks == "S") {
        const auto report = RunPdfsig(m_nss, host.File(0).NomeFilePdfSigned);
        // Two signatures, both valid, and the last one still covers the whole document.
        QVERIFY2(report.signatures == 2 && report.valid == 2 && report.totalDocument == 1, qPrintable(report.text));
    }
}

void TstPadesBatch::invisibleSignature()
{
    GV.PadesVisibileSignature = 0;
    const QStringList inputs = copies({"classic.pdf"});
    ListHost host(inputs);
    run(host);
    QCOMPARE(host.MarksText(), QString("S"));
    const QString output = host.File(0).NomeFilePdfSigned;
    const auto report = RunPdfsig(m_nss, output);
    QVERIFY2(report.valid == 1 && report.totalDocument == 1, qPrintable(report.text));
    const QImage shown = test::RenderPage(output, 2, m_dir->path());
    // Nothing is drawn on the last page in a rectangle that takes in the default stamp position.
    QVERIFY(!AnyDark(shown, QRect(100, 100, 495, 742)));
    // The stamp picture is still composed.
    QVERIFY(QFileInfo::exists(DataFilePath("TMP/PAdESEvidence.jpg")));
}

void TstPadesBatch::cancelledStampLinesSkipTheFile()
{
    GV.GetDataFromCert = false;
    GV.GetDataFromForm = true; // the stamp-lines window, which the script cancels
    const QStringList inputs = copies({"classic.pdf"});
    ListHost host(inputs);
    run(host);
    // A file skipped by cancelling the stamp-lines window gets "-", not "N".
    QCOMPARE(host.MarksText(), QString("-"));
    QVERIFY(!QFileInfo::exists(m_dir->filePath("docs/classic_Signed.pdf")));
}

void TstPadesBatch::useTelvarSeal()
{
    // Removed first because QFile::copy does not overwrite an existing file.
    QFile::remove(DataFilePath("TelvarSeal.png"));
    QVERIFY(QFile::copy(qEnvironmentVariable("TELVAR_TEST_SOURCE_DIR") + "/resources/seals/TelvarSeal.png",
                        DataFilePath("TelvarSeal.png")));
    GV.PadesDimensionX = 400; // a QR code large enough to read back from a 72 dpi rendering
    GV.NomeServerTelvar = QStringLiteral("https://archive.test");
    GV.UserId = QStringLiteral("utente7");
    // The server name, user and token come back as the first three upload arguments.
    GV.TokenId = QStringLiteral("tok-42");
}

void TstPadesBatch::telvarHandsTheEncryptedCopyToTheArchive()
{
    useTelvarSeal();
    QList<Upload> uploads;
    // Captures uploads by reference and reads the encrypted copy and the signer data inside the
    // call, while they still exist.
    SetCaricaSuTelvarServer([&](const TCaricamentoTelvar& u) {
        uploads.append({{u.URLTelvar, u.UserId, u.TockenId, u.FileName, u.FileNameSHA, u.FullFileNameCoded,
                         u.FormattedDateTime, u.SHASignedFile},
                        test::ReadAll(u.FullFileNameCoded),
                        u.DatiFirmatarioStream->readAll()});
        return 0;
    });
    const QStringList inputs = copies({"classic.pdf"});
    const QByteArray original = test::ReadAll(inputs[0]);
    ListHost host(inputs);
    host.Run(TipoFirmaCode::Telvar, TipoSSCDCode::SmartCard, [](BatchRun& run) { DoFirmaPAdES(run); });
    // Resets the archive at once, so no later test inherits this function.
    SetCaricaSuTelvarServer({});

    QCOMPARE(host.MarksText(), QString("S"));
    QCOMPARE(uploads.size(), 1);
    const Upload& up = uploads[0];
    const QString output = m_dir->filePath("docs/classic_Signed.pdf");
    const QString digest = HexSha256(original);
    const QString coded = DataFilePath("TMP/" + digest + ".pdf");
    // The encrypted copy is named after the digest of the input, not after the signed file.
    QCOMPARE(up.args.mid(0, 6),
             QStringList({"https://archive.test", "utente7", "tok-42", "classic.pdf", digest, coded}));
    // Index 7 is the digest of the signed output, while index 4 is the digest of the input.
    QCOMPARE(up.args[7], HexSha256(test::ReadAll(output)));
    QCOMPARE(host.File(0).NomeFilePdfSigned, output);
    QCOMPARE(host.File(0).NomeFilePdfSignedEncoded, coded);
    // Uploaded: the encrypted copy and the stamp picture (its QR code holds the key) are gone.
    QVERIFY(!QFileInfo::exists(coded));
    QVERIFY(!QFileInfo::exists(DataFilePath("TMP/PAdESEvidence.jpg")));

    const auto report = RunPdfsig(m_nss, output);
    QVERIFY2(report.valid == 1 && report.trusted == 1 && report.totalDocument == 1, qPrintable(report.text));

    // The key travels only in the QR code of the stamp on the page.
    auto facts = engine::pdf::ReadPdfFacts(output.toStdString());
    const QImage shown = test::RenderPage(output, facts->pageCount(), m_dir->path());
    const int x = facts->pages.back().displayedWidth() - 400;
    const int height = AltezzaTimbro(400, 600, 274);
    // Crops the stamp with a 4-pixel margin on every side so the decoder sees the whole QR code.
    const QString qr = DecodeQr(shown.copy(QRect(x - 4, shown.height() - 60 - height - 4, 408, height + 8)));
    const QStringList fields = qr.split(';');
    const qsizetype at = fields.indexOf("SQ:0306");
    // The marker must be present but not the first field, with four fields after it.
    QVERIFY2(at > 0 && fields.size() >= at + 5, qPrintable(qr));
    QCOMPARE(fields[at + 1], digest);
    QCOMPARE(fields[at + 3], QString("classic.pdf"));
    // The time stamp in the QR code must match the one passed with the upload.
    QCOMPARE(fields[at + 4], up.args[6]);
    const QByteArray key = QByteArray::fromBase64(fields[at + 2].toLatin1());
    // 32 bytes, the key size the aes-256-cbc decryption below needs.
    QCOMPARE(key.size(), 32);

    // Decrypting with the key from the QR code gives back exactly the signed PDF left on disk.
    QCOMPARE(OpensslDecrypt(up.encryptedFile, key, m_dir->path()), test::ReadAll(output));
    // The key never reaches the log, in any form.
    const QString log = QString::fromUtf8(test::LogFileContent());
    QVERIFY2(log.contains("Caricamento file " + output), qPrintable(log.right(2000)));
    // The key is searched for as base64, lowercase hex and uppercase hex.
    for (const QByteArray& form : {key.toBase64(), key.toHex(), key.toHex().toUpper()})
        QVERIFY(!log.contains(QString::fromLatin1(form)));

    // The signer data is decrypted with a second key, the SHA-256 of the first.
    const QByteArray secondKey = QCryptographicHash::hash(key, QCryptographicHash::Sha256);
    const QByteArray signer = OpensslDecrypt(up.signerData, secondKey, m_dir->path());
    QVERIFY2(signer.startsWith('{'), signer.constData());
    // The signer data carries the signing time in place of its placeholder.
    QVERIFY2(QRegularExpression(R"("SignDate"\s*:\s*"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d")")
                 .match(QString::fromUtf8(signer))
                 .hasMatch(),
             signer.constData());
}

void TstPadesBatch::failedUploadLeavesNoCopy_data()
{
    // Each non-negative value is returned by the upload for classic.pdf only. The second file's
    // upload still succeeds.
    QTest::addColumn<int>("retCode"); // -1: the default upload (no archive client)
    QTest::addColumn<QString>("message");
    const QString removed = QString::fromUtf8("\r\nIl file firmato è stato rimosso.");
    QTest::newRow("too large") << 10413
                               << QString::fromUtf8("Errore caricamento file.\r\nIl file classic.pdf non è stato "
                                                    "caricato perchè eccede le dimensioni consentite.") +
                                      removed;
    QTest::newRow("server error") << 10500
                                  << QString::fromUtf8("Errore non riconosciuto :\r\n ReturnCode = 500") + removed;
    QTest::newRow("service error code") << 96
                                        << QString::fromUtf8("Errore non riconosciuto :\r\n ReturnCode = -9904") +
                                               removed;
    QTest::newRow("no archive client") << -1
                                       << QString::fromUtf8("Errore non riconosciuto :\r\n ReturnCode = 1000") +
                                              removed;
}

void TstPadesBatch::failedUploadLeavesNoCopy()
{
    QFETCH(int, retCode);
    QFETCH(QString, message);
    useTelvarSeal();
    // The first file's upload fails, the second one's succeeds: the batch goes on.
    QStringList codedSeen;
    // For -1 no function is set, so the default upload runs for both files.
    if (retCode >= 0)
        SetCaricaSuTelvarServer([&](const TCaricamentoTelvar& u) {
            codedSeen << u.FullFileNameCoded;
            // QVERIFY returns from the enclosing function, so it is wrapped in a void lambda.
            // Without that, this upload function could not compile, since it must return an int.
            [&] { QVERIFY(QFileInfo::exists(u.FullFileNameCoded)); }();
            return u.FileName == "classic.pdf" ? retCode : 0;
        });
    const QStringList inputs = copies({"classic.pdf", "landscape.pdf"});
    ListHost host(inputs);
    host.Run(TipoFirmaCode::Telvar, TipoSSCDCode::SmartCard, [](BatchRun& run) { DoFirmaPAdES(run); });
    SetCaricaSuTelvarServer({});

    const QString encrypted = DataFilePath("TMP/" + HexSha256(test::ReadAll(inputs[0])) + ".pdf");
    if (retCode >= 0) {
        // The failed upload turns only the first file's mark into "N". The second file is still
        // signed and kept.
        QCOMPARE(host.MarksText(), QString("NS"));
        QCOMPARE(codedSeen.size(), 2);
        QCOMPARE(codedSeen[0], encrypted);
        QVERIFY(QFileInfo::exists(host.File(1).NomeFilePdfSigned));
    } else {
        // With no archive client, both uploads fail.
        QCOMPARE(host.MarksText(), QString("NN"));
    }
    QVERIFY2(m_prompts.messages().contains(message), qPrintable(m_prompts.messages().join('\n')));
    // A failed upload is not a failed signature: no stop question.
    QVERIFY(!m_prompts.messages().contains(QString::fromUtf8("Si vuole interrompere la firma dei documenti?")));
    QVERIFY(!QFileInfo::exists(m_dir->filePath("docs/classic_Signed.pdf")));
    // After a failed upload, neither the encrypted copy nor the stamp picture is left in TMP.
    QVERIFY(!QFileInfo::exists(encrypted));
    QVERIFY(!QFileInfo::exists(DataFilePath("TMP/PAdESEvidence.jpg")));
    // The row no longer names a signed file, since that file was removed.
    QVERIFY(host.File(0).NomeFilePdfSigned.isEmpty());
    QCOMPARE(test::ReadAll(inputs[0]), test::ReadAll(FixturePdf("classic.pdf")));
    const QString log = QString::fromUtf8(test::LogFileContent());
    QVERIFY(log.contains("Errore caricamento file " + m_dir->filePath("docs/classic_Signed.pdf") +
                         " RetCode = " + QString::number(retCode >= 0 ? retCode : 11000)));
}

void TstPadesBatch::failedEncryptionUploadsNothing()
{
    useTelvarSeal();
    int uploads = 0;
    SetCaricaSuTelvarServer([&](const TCaricamentoTelvar&) {
        ++uploads;
        return 0;
    });
    const QStringList inputs = copies({"classic.pdf"});
    // A folder where the encrypted copy should go: the copy cannot be created.
    const QString encrypted = DataFilePath("TMP/" + HexSha256(test::ReadAll(inputs[0])) + ".pdf");
    // A directory at the encrypted copy's own path, so writing the copy fails.
    QVERIFY(QDir().mkpath(encrypted));
    ListHost host(inputs);
    host.Run(TipoFirmaCode::Telvar, TipoSSCDCode::SmartCard, [](BatchRun& run) { DoFirmaPAdES(run); });
    SetCaricaSuTelvarServer({});
    // Removed so the shared TMP folder does not carry the directory into later tests.
    QVERIFY(QDir(encrypted).removeRecursively());

    // Once encryption fails, no upload is attempted.
    QCOMPARE(uploads, 0);
    QCOMPARE(host.MarksText(), QString("N"));
    QVERIFY(m_prompts.messages().contains(
        QString::fromUtf8("Errore nella cifratura del file firmato.\r\nIl file firmato è stato rimosso.")));
    QVERIFY(!QFileInfo::exists(m_dir->filePath("docs/classic_Signed.pdf")));
    QVERIFY(!QFileInfo::exists(DataFilePath("TMP/PAdESEvidence.jpg")));
}

void TstPadesBatch::failedUploadKeepsTheStopAndItsCode()
{
    useTelvarSeal();
    // The first upload fails; the second file cannot be read, so its failure line carries that
    // upload's code; the stop is pressed while the third file's upload fails: the fourth is not signed.
    SetCaricaSuTelvarServer([&](const TCaricamentoTelvar& u) {
        if (u.FileName == "landscape.pdf")
            SetStopFirma(true);
        // Only classic.pdf gets 10500. The log line checked below shows that code attached to
        // password.pdf, the file after it.
        return u.FileName == "classic.pdf" ? 10500 : 10413;
    });
    const QStringList inputs = copies({"classic.pdf", "password.pdf", "landscape.pdf", "forms.pdf"});
    ListHost host(inputs);
    host.Run(TipoFirmaCode::Telvar, TipoSSCDCode::SmartCard, [](BatchRun& run) { DoFirmaPAdES(run); });
    SetCaricaSuTelvarServer({});

    // The fourth file is never reached after the stop.
    QCOMPARE(host.MarksText(), QString("NNN-"));
    QVERIFY(
        QString::fromUtf8(test::LogFileContent())
            .contains("Errore Firma locale file " + m_dir->filePath("docs/password_Signed.pdf") + " RetCode = 10500"));
    const auto stop = std::find_if(m_prompts.shown.cbegin(), m_prompts.shown.cend(), [](const auto& shown) {
        return shown.text == QString::fromUtf8("La firma è stata interrotta su richiesta utente.");
    });
    QVERIFY(stop != m_prompts.shown.cend());
    // The stop notice is shown as a confirmation message.
    QCOMPARE(stop->kind, TMsgDlgType::Confirmation);
    QVERIFY(!QFileInfo::exists(m_dir->filePath("docs/forms_Signed.pdf")));
}

// Generates main() for this test class. The .moc include below is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_MAIN(TstPadesBatch)
#include "tst_pades_batch.moc"
