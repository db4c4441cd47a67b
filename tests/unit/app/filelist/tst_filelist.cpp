/*
 * Unit tests for the batch-signing file list helpers and for whole batch runs. The helpers covered
 * are signed-file naming, file size, progress and end-of-batch texts, the 100-file load limit, the
 * stop rule, the file-name array and format compatibility. Every prompt goes to a
 * test::ScriptedPrompts that init installs fresh before each test, so each test reads only its own
 * messages and scripted answers. The Skeleton helper keeps a BatchRows model, builds a
 * BatchRequest from it and hands the run to EseguiBatchPerFile, together with the callbacks each
 * test sets on TParametriBatch. The stop and closing flags are process-wide, so tests that leave
 * them set reset them at the end.
 */
#include "ScriptedPrompts.h"
#include "app/filelist/BatchRows.h"
#include "app/filelist/BatchRunner.h"
#include "app/filelist/uBatchFirma.h"
#include "app/filelist/uFileList.h"
#include "foundation/uGlobalDefinitions.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace telvar;

namespace {
// Creates or truncates the file and writes data into it. A failed open is recorded as a test
// failure with the path as message, but only this helper returns, so the calling test goes on.
void Touch(const QString& path, const QByteArray& data = "x")
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    f.write(data);
}

// The batch skeleton over the program's row model, recording the progress texts.
class Skeleton : public BatchObserver {
public:
    // The model the run writes into; Stati and Motivi read the row states and reasons back from
    // it.
    BatchRows rows;
    // Every progress text received, formatted through TestoLbActiveStep, in arrival order; empty
    // texts are kept too.
    QStringList status;

    void Add(const QString& file) { rows.Aggiungi(file); }
    // The request always carries CAdES and SmartCard whatever p.formatKey says, so naming in these
    // tests follows p.formatKey only. rows and this observer are given to BatchRun by reference,
    // so the run updates them in place. The tests expect the returned value to be the number of
    // signed files, or -1 when activation fails.
    int Run(const TParametriBatch& p)
    {
        const BatchRequest request{rows.Files(), TipoFirmaCode::CAdES, TipoSSCDCode::SmartCard, {}};
        BatchRun run(request, rows, *this);
        return EseguiBatchPerFile(p, run);
    }
    void Avanzamento(quint8 code, const QStringList& l) override { status << TestoLbActiveStep(code, l); }

    // -1 new, 0 not signed, 1 signed
    std::vector<int> Stati() const
    {
        std::vector<int> stati;
        // Any state other than Nuovo and NonFirmato counts as 1.
        for (int i = 0; i < rows.Count(); ++i)
            stati.push_back(rows.StatoRiga(i) == BatchRows::Stato::Nuovo        ? -1
                            : rows.StatoRiga(i) == BatchRows::Stato::NonFirmato ? 0
                                                                                : 1);
        return stati;
    }
    QMap<int, QString> Motivi() const
    {
        QMap<int, QString> motivi;
        // Only rows with a non-empty reason get a key, so the map's size counts the failed rows
        // that carry a reason.
        for (int i = 0; i < rows.Count(); ++i)
            if (!rows.Motivo(i).isEmpty())
                motivi[i] = rows.Motivo(i);
        return motivi;
    }
};
} // namespace

class TstFileList : public QObject {
    Q_OBJECT
private slots:
    // The prompts are replaced and reinstalled before each test, so messages and answers never
    // carry over between tests.
    void init()
    {
        m_prompts = test::ScriptedPrompts();
        SetPrompts(&m_prompts);
    }

    void naming_data();
    void naming();
    void namingFirstCandidateTakenByFolder();
    void dimensioneFile();
    void progressTexts_data();
    void progressTexts();
    void loadingTexts();
    void endOfBatch_data();
    void endOfBatch();
    void limit_data();
    void limit();
    void stopRule_data();
    void stopRule();
    void stopRuleReadsTheRowsFailedMark_data();
    void stopRuleReadsTheRowsFailedMark();
    void arrayRemoveAndRecord();
    void compatibility_data();
    void compatibility();
    void skeletonActivationFails();
    void skeletonSignsAndRecords();
    void endOfBatchListsFailedFiles();
    void closingEndsTheRunWhateverTheStopRule();

private:
    test::ScriptedPrompts m_prompts;
};

// Worked cases: for PAdES, XAdES and JAdES the first free name is name_Signed.ext, then
// name_Signed1.ext, and so on. CAdES appends .p7m, and once name_Signed.ext.p7m is taken it
// switches to name1.ext.p7m. ASICE behaves like CAdES with .asice in place of the extension. ASICS
// never adds _Signed.
void TstFileList::naming_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("expected");

    const QStringList none;
    QTest::newRow("PAdES first") << "PAdES"
                                 << "Contratto.pdf" << none << "Contratto_Signed.pdf";
    QTest::newRow("PAdES later") << "PAdES"
                                 << "Contratto.pdf" << QStringList{"Contratto_Signed.pdf"} << "Contratto_Signed1.pdf";
    // The key is matched without regard to case ("PADES", "cades", "asics"), and the counter goes
    // on past 1 to 2.
    QTest::newRow("PAdES third") << "PADES"
                                 << "Contratto.pdf" << QStringList{"Contratto_Signed.pdf", "Contratto_Signed1.pdf"}
                                 << "Contratto_Signed2.pdf";
    QTest::newRow("CAdES first") << "CAdES"
                                 << "Contratto.pdf" << none << "Contratto_Signed.pdf.p7m";
    QTest::newRow("CAdES later") << "CAdES"
                                 << "Contratto.pdf" << QStringList{"Contratto_Signed.pdf.p7m"} << "Contratto1.pdf.p7m";
    // The numbered CAdES form counts on its own: a1.pdf.p7m being taken gives a2.
    QTest::newRow("CAdES third") << "cades"
                                 << "a.pdf" << QStringList{"a_Signed.pdf.p7m", "a1.pdf.p7m"} << "a2.pdf.p7m";
    QTest::newRow("XAdES first") << "XAdES"
                                 << "fattura.xml" << none << "fattura_Signed.xml";
    QTest::newRow("XAdES later") << "XAdES"
                                 << "fattura.xml" << QStringList{"fattura_Signed.xml"} << "fattura_Signed1.xml";
    QTest::newRow("JAdES first") << "JAdES"
                                 << "dati.json" << none << "dati_Signed.json";
    QTest::newRow("JAdES later") << "JAdES"
                                 << "dati.json" << QStringList{"dati_Signed.json"} << "dati_Signed1.json";
    QTest::newRow("ASICE first") << "ASICE"
                                 << "a.pdf" << none << "a_Signed.asice";
    QTest::newRow("ASICE later") << "ASICE"
                                 << "a.pdf" << QStringList{"a_Signed.asice"} << "a1.asice";
    QTest::newRow("ASICS first") << "ASICS"
                                 << "a.pdf" << none << "a.asics";
    QTest::newRow("ASICS later") << "asics"
                                 << "a.pdf" << QStringList{"a.asics"} << "a1.asics";
    // With no dot in the name the suffix is appended directly, and for CAdES only .p7m is added.
    QTest::newRow("no extension") << "PAdES"
                                  << "LEGGIMI" << none << "LEGGIMI_Signed";
    QTest::newRow("no extension CAdES") << "CAdES"
                                        << "LEGGIMI" << QStringList{"LEGGIMI_Signed.p7m"} << "LEGGIMI1.p7m";
    // Only the last dot splits name and extension, so "atto.v2" stays whole.
    QTest::newRow("last extension only") << "PAdES"
                                         << "atto.v2.pdf" << none << "atto.v2_Signed.pdf";
    QTest::newRow("ampersand accents") << "CAdES"
                                       << "Rossi & Figli è.pdf" << none << "Rossi & Figli è_Signed.pdf.p7m";
    // A key that names no known format yields an empty string instead of a path.
    QTest::newRow("unknown key") << "PDF"
                                 << "a.pdf" << none << "";
}

void TstFileList::naming()
{
    QFETCH(QString, key);
    QFETCH(QString, source);
    QFETCH(QStringList, existing);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The source and the taken names must exist on disk, because the function probes the folder
    // for them.
    Touch(dir.filePath(source));
    for (const QString& e : existing)
        Touch(dir.filePath(e));
    const QString out = GeneraNomeFileFirmato(dir.filePath(source), key);
    if (expected.isEmpty())
        QCOMPARE(out, QString());
    else
        QCOMPARE(out, dir.filePath(expected));
}

// A folder occupying the first candidate name counts as taken, just as a file does.
void TstFileList::namingFirstCandidateTakenByFolder()
{
    QTemporaryDir dir;
    Touch(dir.filePath("a.pdf"));
    QVERIFY(QDir(dir.path()).mkdir("a_Signed.pdf"));
    QCOMPARE(GeneraNomeFileFirmato(dir.filePath("a.pdf"), "PAdES"), dir.filePath("a_Signed1.pdf"));
}

void TstFileList::dimensioneFile()
{
    QTemporaryDir dir;
    Touch(dir.filePath("f.bin"), QByteArray(1234, 'z'));
    QCOMPARE(DimensioneFile(dir.filePath("f.bin")), qint64(1234));
    // Both a missing path and a directory give -1, not 0.
    QCOMPARE(DimensioneFile(dir.filePath("missing.bin")), qint64(-1));
    QCOMPARE(DimensioneFile(dir.path()), qint64(-1));
}

void TstFileList::progressTexts_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<QString>("expected");
    // Code 2 reads the count from the first entry. Counts 0 and 1 use the singular, and only the
    // plural text ends with a period.
    QTest::newRow("selected 0") << 2 << QStringList{"0"} << "E' stato selezionato 0 file da firmare";
    QTest::newRow("selected 1") << 2 << QStringList{"1"} << "E' stato selezionato 1 file da firmare";
    QTest::newRow("selected 2") << 2 << QStringList{"2"} << "Sono stati selezionati 2 file da firmare.";
    // Code 1 reads "signed of total" from the first two entries. With fewer than two entries it
    // gives an empty text, as does any other code.
    QTest::newRow("signed 1") << 1 << QStringList{"1", "3"} << "E' stato firmato 1 file su 3 da firmare";
    QTest::newRow("signed 2") << 1 << QStringList{"2", "3"} << "Sono stati firmati 2 file su 3 da firmare";
    QTest::newRow("signed list short") << 1 << QStringList{"2"} << "";
    QTest::newRow("other code") << 3 << QStringList{"2"} << "";
}

void TstFileList::progressTexts()
{
    QFETCH(int, code);
    QFETCH(QStringList, list);
    QFETCH(QString, expected);
    QCOMPARE(TestoLbActiveStep(static_cast<quint8>(code), list), expected);
}

void TstFileList::loadingTexts()
{
    // The one-argument form omits the "Ho caricato" part that the two-argument form appends.
    QCOMPARE(TestoCaricamento(7), QStringLiteral("Stò caricando i 7 file da firmare."));
    QCOMPARE(TestoCaricamento(7, 3), QStringLiteral("Stò caricando i 7 file da firmare. Ho caricato 3 file."));
}

void TstFileList::endOfBatch_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("expected");
    QTest::newRow("none") << 0 << "La firma dei documenti è terminata.\r\nNon sono stati firmati documenti.";
    QTest::newRow("one") << 1 << "La firma dei documenti è terminata.\r\nE' stato firmato 1 documento.";
    QTest::newRow("several") << 12 << "La firma dei documenti è terminata.\r\nSono stati firmati 12 documenti.";
}

void TstFileList::endOfBatch()
{
    QFETCH(int, count);
    QFETCH(QString, expected);
    // MessaggioFineFirma goes through the installed prompts: exactly one Information box with only
    // OK. Its second line changes with the count: none, singular for 1, plural otherwise.
    MessaggioFineFirma(count);
    QCOMPARE(m_prompts.messages().size(), 1);
    QCOMPARE(m_prompts.shown[0].text, expected);
    QCOMPARE(m_prompts.shown[0].kind, TMsgDlgType::Information);
    QCOMPARE(m_prompts.shown[0].buttons, Buttons(TMsgDlgBtn::OK));
}

void TstFileList::limit_data()
{
    QTest::addColumn<int>("a");
    QTest::addColumn<int>("b");
    QTest::addColumn<int>("n");
    QTest::addColumn<bool>("warned");
    // Columns: a files selected now, b files already in the list, n files to load, and whether the
    // warning is given. The rows expect n = min(a, 100 − b), with the warning whenever a + b
    // exceeds 100. For example, 10 beside 95 loads 5 and warns, while exactly 100 on an empty list
    // loads all of them silently.
    QTest::newRow("150 on empty") << 150 << 0 << 100 << true;
    QTest::newRow("10 beside 95") << 10 << 95 << 5 << true;
    QTest::newRow("exactly the limit") << 100 << 0 << 100 << false;
    QTest::newRow("few") << 3 << 4 << 3 << false;
    QTest::newRow("list full") << 1 << 100 << 0 << true;
}

void TstFileList::limit()
{
    QFETCH(int, a);
    QFETCH(int, b);
    QFETCH(int, n);
    QFETCH(bool, warned);
    // The third argument is the limit, and it also appears twice in the warning text.
    const TFileDaCaricare r = CalcolaFileDaCaricare(a, b, 100);
    QCOMPARE(r.n, n);
    QCOMPARE(r.avviso, warned
                           ? QStringLiteral("Attenzione più di 100 file selezionati. Saranno firmati solo i primi 100.")
                           : QString());
}

void TstFileList::stopRule_data()
{
    QTest::addColumn<bool>("stop");
    QTest::addColumn<bool>("signedRow");
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("prevFailed");
    QTest::addColumn<bool>("answerYes");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<bool>("asked");
    // Three rows or more; total is 5.
    QTest::newRow("signed row keeps request") << true << true << 2 << true << false << true << false;
    QTest::newRow("signed row keeps no request") << false << true << 2 << true << true << false << false;
    QTest::newRow("first row failed clears") << true << false << 0 << false << true << false << false;
    QTest::newRow("last row failed clears") << true << false << 4 << true << true << false << false;
    QTest::newRow("middle after not signed, yes") << true << false << 2 << true << true << true << true;
    QTest::newRow("middle after not signed, no") << true << false << 2 << true << false << false << true;
    QTest::newRow("middle after unmarked row") << true << false << 2 << false << true << false << false;
    QTest::newRow("middle without request") << false << false << 2 << true << true << false << false;
}

void TstFileList::stopRule()
{
    QFETCH(bool, stop);
    QFETCH(bool, signedRow);
    QFETCH(int, row);
    QFETCH(bool, prevFailed);
    QFETCH(bool, answerYes);
    QFETCH(bool, expected);
    QFETCH(bool, asked);
    bool wasAsked = false;
    // The lambda stands in for the question box, recording whether it was called and returning the
    // scripted answer.
    const bool result = RegolaStop(stop, signedRow, row, 5, prevFailed, [&] {
        wasAsked = true;
        return answerYes;
    });
    QCOMPARE(result, expected);
    QCOMPARE(wasAsked, asked);
}

// The stop rule reads the rows' model: a row that failed in an earlier run keeps its mark when it is
// signed later, so a failure after it weighs a pending stop request (the question is asked).
void TstFileList::stopRuleReadsTheRowsFailedMark_data()
{
    QTest::addColumn<bool>("failedBefore"); // row b failed in the previous run
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("stati"); // after the second run
    QTest::addColumn<int>("questions");
    // In the second run row c fails while a stop is requested. The question is asked only when row
    // b carries the failed mark from the first run. Row d shows 1 in every case.
    QTest::newRow("marked, stop confirmed") << true << int(mrYes) << "1101" << 1;
    QTest::newRow("marked, go on") << true << int(mrNo) << "1101" << 1;
    QTest::newRow("never failed: the request is cleared unasked") << false << int(mrYes) << "1101" << 0;
}

void TstFileList::stopRuleReadsTheRowsFailedMark()
{
    QFETCH(bool, failedBefore);
    QFETCH(int, answer);
    QFETCH(QString, stati);
    QFETCH(int, questions);
    QTemporaryDir dir;
    Skeleton host;
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
        Touch(dir.filePath(name));
        host.Add(dir.filePath(name));
    }
    TParametriBatch p;
    p.unit = "uTest";
    p.routine = "DoFirmaTest";
    p.formatKey = "CAdES";
    p.attivaFirma = [] { return true; };
    int run = 0;
    // First run: row b fails only when failedBefore is set. Second run: row c requests a stop and
    // fails, and every other row is signed.
    p.firmaFile = [&](int riga, const QString&, const QString&) {
        if (run == 0)
            return failedBefore && riga == 1 ? TEsitoFile::NonFirmato : TEsitoFile::Firmato;
        if (riga == 2) { // the stop button was pressed while this file, which fails, was signed
            SetStopFirma(true);
            return TEsitoFile::NonFirmato;
        }
        return TEsitoFile::Firmato;
    };
    host.Run(p);
    QCOMPARE(host.rows.GiaNonFirmata(1), failedBefore);
    run = 1;
    // Fresh prompts, so counts cover the second run only; the single scripted answer replies to
    // the stop question.
    m_prompts = test::ScriptedPrompts();
    m_prompts.answers = {answer};
    host.Run(p);
    QCOMPARE(host.rows.GiaNonFirmata(1), failedBefore); // signed now, the mark stays
    QCOMPARE(host.rows.StatoRiga(1), BatchRows::Stato::Firmato);
    const QString question = QStringLiteral("Si vuole interrompere la firma dei documenti?");
    QCOMPARE(m_prompts.messages().count(question), questions);
    // The interruption message appears only when the question was asked and answered yes.
    const bool stopped = questions > 0 && answer == mrYes;
    QCOMPARE(m_prompts.messages().contains(QStringLiteral("La firma è stata interrotta su richiesta utente.")),
             stopped);
    QString got;
    for (int stato : host.Stati())
        got += stato < 0 ? QChar('-') : QChar('0' + stato);
    QCOMPARE(got, stati);
    // The stop flag is global; clearing it keeps it from leaking into later tests.
    SetStopFirma(false);
}

void TstFileList::arrayRemoveAndRecord()
{
    TArrayNomeFile a;
    a.ArrayNomeFileAddFile("/x/a.pdf");
    a.ArrayNomeFileAddFile("/x/b.pdf");
    a.ArrayNomeFileAddFile("/x/c.pdf");
    // With three entries the valid indices are 0 to 2, so 3 leaves the length unchanged.
    a.ArrayNomeFileRemoveItem(3); // beyond the end: only logged
    QCOMPARE(a.Length(), 3);
    a.ArrayNomeFileRemoveItem(0);
    QCOMPARE(a.Length(), 2);
    QCOMPARE(a.At(0).NomeFilePdf, QStringLiteral("/x/b.pdf"));
    QVERIFY(a.ArrayNomeFileAddSignedFile("/x/c_Signed.pdf", "/tmp/enc.pdf", 1));
    QCOMPARE(a.At(1).NomeFilePdfSigned, QStringLiteral("/x/c_Signed.pdf"));
    QCOMPARE(a.At(1).NomeFilePdfSignedEncoded, QStringLiteral("/tmp/enc.pdf"));
    // After the removal only two entries are left, so index 2 is past the end and the call returns
    // false.
    QVERIFY(!a.ArrayNomeFileAddSignedFile("/x/z.pdf", QString(), 2));
    a.ArrayNomeFileEmpty();
    QCOMPARE(a.Length(), 0);
}

void TstFileList::compatibility_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("tipo");
    QTest::addColumn<QString>("ext");
    QTest::addColumn<bool>("accepted");
    // Per these rows, the extension compares without regard to case and may be given without its
    // dot. Only the file's suffix counts, not text inside the name. An empty extension accepts any
    // file, code 3 accepts a text file even when .pdf is given, and a folder is always refused.
    QTest::newRow("PDF upper case for PAdES") << "report.PDF" << 2 << ".pdf" << true;
    QTest::newRow("text file for XAdES") << "note.txt" << 4 << ".xml" << false;
    QTest::newRow("text file for CAdES") << "note.txt" << 3 << ".pdf" << true;
    QTest::newRow("any file for ASiC") << "foto.jpg" << 5 << "" << true;
    QTest::newRow("extension without dot") << "dati.JSON" << 6 << "json" << true;
    QTest::newRow("pdf inside the name only") << "pdf.doc" << 2 << ".pdf" << false;
    QTest::newRow("folder for CAdES") << "cartella" << 3 << "" << false;
}

void TstFileList::compatibility()
{
    QFETCH(QString, name);
    QFETCH(int, tipo);
    QFETCH(QString, ext);
    QFETCH(bool, accepted);
    QTemporaryDir dir;
    // The "cartella" row needs a real directory at the path; every other row gets a file.
    if (name == QLatin1String("cartella"))
        QVERIFY(QDir(dir.path()).mkdir(name));
    else
        Touch(dir.filePath(name));
    QCOMPARE(FileCompatibileConTipoFirma(dir.filePath(name), static_cast<quint8>(tipo), ext), accepted);
    // The refusal text quotes only the file name, not the full path.
    QCOMPARE(TestoFileNonCompatibile(dir.filePath(name)),
             QStringLiteral("Il file selezionato \"") + name +
                 QStringLiteral("\" non è compatibile con il formato di firma selezionato."));
}

// Activation failing must end the run before any file is touched. The result is -1, the signer is
// never called and the row stays new. The only progress text is the selection one, and no
// end-of-batch message is shown.
void TstFileList::skeletonActivationFails()
{
    Skeleton host;
    host.Add("/nonexistent/a.pdf");
    // Set beforehand to show that the batch clears the stop request at its start.
    SetStopFirma(true);
    bool signerCalled = false;
    TParametriBatch p;
    p.unit = "uTest";
    p.routine = "DoFirmaTest";
    p.formatKey = "CAdES";
    p.attivaFirma = [] { return false; };
    p.firmaFile = [&](int, const QString&, const QString&) {
        signerCalled = true;
        return TEsitoFile::Firmato;
    };
    QCOMPARE(host.Run(p), -1);
    QVERIFY(!signerCalled);
    QVERIFY(!StopFirmaRichiesto()); // cleared at the start of the batch
    QCOMPARE(host.Stati().at(0), -1);
    QCOMPARE(host.status, QStringList{"E' stato selezionato 1 file da firmare"});
    QVERIFY(m_prompts.messages().isEmpty()); // no end-of-batch message
}

void TstFileList::skeletonSignsAndRecords()
{
    QTemporaryDir dir;
    Touch(dir.filePath("a.xml"));
    Touch(dir.filePath("b.xml"));
    Skeleton host;
    host.Add(dir.filePath("a.xml"));
    host.Add(dir.filePath("b.xml"));
    bool closed = false;
    TParametriBatch p;
    p.unit = "uTest";
    p.routine = "DoFirmaTest";
    p.formatKey = "XAdES";
    // With registraOutput false the signed names are not written back into the rows.
    p.registraOutput = false;
    p.attivaFirma = [] { return true; };
    // out is the path the run chose by the naming rule; copying creates it, which the check for
    // b_Signed.xml relies on.
    p.firmaFile = [&](int, const QString& in, const QString& out) {
        QFile::copy(in, out);
        return TEsitoFile::Firmato;
    };
    p.chiudiSessione = [&] { closed = true; };
    // Both rows are signed, and chiudiSessione runs at the end of the batch.
    QCOMPARE(host.Run(p), 2);
    QVERIFY(closed);
    QVERIFY(QFile::exists(dir.filePath("b_Signed.xml")));
    QCOMPARE(host.rows.File(0).NomeFilePdfSigned, QString()); // not recorded for this format
    QCOMPARE(host.Stati(), (std::vector<int>{1, 1}));
    QCOMPARE(host.status.last(), QStringLiteral("Sono stati firmati 2 file su 2 da firmare"));
    QCOMPARE(m_prompts.messages(),
             QStringList{"La firma dei documenti è terminata.\r\nSono stati firmati 2 documenti."});
}

// The reasons of the failed rows reach the rows and one end-of-batch message, which names at most
// ten files and counts the rest.
void TstFileList::endOfBatchListsFailedFiles()
{
    // Thirteen rows f00 to f12; f04 is never created, so its row fails with the missing-file
    // reason.
    QTemporaryDir dir;
    Skeleton host;
    for (int i = 0; i < 13; ++i) {
        // Pads the index to two digits, so 4 becomes "f04.txt".
        const QString name = dir.filePath(QStringLiteral("f%1.txt").arg(i, 2, 10, QLatin1Char('0')));
        if (i != 4)
            Touch(name);
        host.Add(name);
    }
    TParametriBatch p;
    p.unit = "uTest";
    p.routine = "DoFirmaTest";
    p.formatKey = "CAdES";
    p.attivaFirma = [] { return true; };
    QString motivo;
    p.firmaFile = [&](int riga, const QString& in, const QString& out) {
        if (riga == 0) {
            QFile::copy(in, out);
            return TEsitoFile::Firmato;
        }
        // Row 1 leaves the reason empty to bring out the default text; the others get "motivo N",
        // which motivoUltimoFile hands back after each failure.
        motivo = riga == 1 ? QString() : QStringLiteral("motivo %1").arg(riga);
        return TEsitoFile::NonFirmato;
    };
    p.motivoUltimoFile = [&] { return motivo; };
    QCOMPARE(host.Run(p), 1);
    const QMap<int, QString> motivi = host.Motivi();
    // Twelve failed rows (1 to 12), each carrying a reason.
    QCOMPARE(motivi.size(), 12);
    QCOMPARE(motivi.value(1), QStringLiteral("Errore durante la firma.")); // the signer gave no reason
    QCOMPARE(motivi.value(4), QStringLiteral("Il file non esiste più o non è leggibile."));
    QCOMPARE(motivi.value(12), QStringLiteral("motivo 12"));
    QCOMPARE(m_prompts.messages().size(), 1); // no box per file
    // One Warning box replaces the plain Information box once any row has failed.
    QCOMPARE(m_prompts.shown[0].kind, TMsgDlgType::Warning);
    const QString text = m_prompts.shown[0].text;
    QVERIFY2(text.startsWith("La firma dei documenti è terminata.\r\nE' stato firmato 1 documento.\r\n\r\n"
                             "File non firmati:\r\n- f01.txt: Errore durante la firma.\r\n- f02.txt: motivo 2\r\n"),
             qPrintable(text));
    QVERIFY(text.contains("\r\n- f04.txt: Il file non esiste più o non è leggibile.\r\n"));
    // The list names the first ten failures, f01 to f10, and counts the remaining two (f11, f12)
    // instead of naming them.
    QVERIFY(text.contains("- f10.txt: motivo 10\r\n... e altri 2 "));
    QVERIFY(!text.contains("f11.txt"));
}

// Closing the window during a run: the stop button's request may be cleared by the stop rule of a
// failed file, the closing is not; the run ends after the file in hand without more messages.
void TstFileList::closingEndsTheRunWhateverTheStopRule()
{
    // Four rows; while the second file is signed the signer sets both the stop and the closing
    // flags and fails. The run must end right after that file: exactly two signer calls, the last
    // two rows left new and the session closed. It returns 0 and shows no stop question and no end
    // message.
    QTemporaryDir dir;
    Skeleton host;
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
        Touch(dir.filePath(name));
        host.Add(dir.filePath(name));
    }
    int signedCalls = 0;
    bool closed = false;
    TParametriBatch p;
    p.unit = "uTest";
    p.routine = "DoFirmaTest";
    p.formatKey = "CAdES";
    p.attivaFirma = [] { return true; };
    p.firmaFile = [&](int riga, const QString&, const QString&) {
        ++signedCalls;
        if (riga == 1) { // the window is closed while the second file is signed, which then fails
            SetStopFirma(true);
            SetChiusuraRichiesta(true);
        }
        return TEsitoFile::NonFirmato;
    };
    p.chiudiSessione = [&] { closed = true; };
    QCOMPARE(host.Run(p), 0);
    QCOMPARE(signedCalls, 2);
    QVERIFY(closed);
    QCOMPARE(host.Stati(), (std::vector<int>{0, 0, -1, -1}));
    QVERIFY(m_prompts.messages().isEmpty());
    // The closing flag is global, so it is cleared for the following tests.
    SetChiusuraRichiesta(false);
}

QTEST_GUILESS_MAIN(TstFileList)
#include "tst_filelist.moc"
