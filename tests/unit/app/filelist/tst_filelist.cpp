#include "ScriptedPrompts.h"
#include "app/filelist/uBatchFirma.h"
#include "app/filelist/uFileList.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace telvar;

namespace {
void Touch(const QString& path, const QByteArray& data = "x")
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    f.write(data);
}

// A list kept in memory: enough to drive the batch skeleton without widgets.
class MemoryHost : public TBatchHost {
public:
    std::vector<TRec_File> files;
    std::vector<int> stato; // -1 new, 0 not signed, 1 signed
    QStringList status;
    int NumeroRighe() const override { return static_cast<int>(files.size()); }
    TRec_File FileRiga(int riga) const override { return files.at(static_cast<size_t>(riga)); }
    void SegnaEsitoRiga(int riga, bool firmato, const QString&) override
    {
        stato.at(static_cast<size_t>(riga)) = firmato ? 1 : 0;
    }
    QMap<int, QString> motivi;
    void MotivoRiga(int riga, const QString& motivo) override { motivi[riga] = motivo; }
    void ArrayNomeFileAddSignedFile(const QString& s, const QString& e, int pos) override
    {
        files.at(static_cast<size_t>(pos)).NomeFilePdfSigned = s;
        files.at(static_cast<size_t>(pos)).NomeFilePdfSignedEncoded = e;
    }
    void AggiornaLbActiveStep(quint8 code, const QStringList& l) override { status << TestoLbActiveStep(code, l); }
    double OpacitaFlagNotSigned(int riga) const override
    {
        return stato.at(static_cast<size_t>(riga)) == 0 ? 1.0 : 0.01;
    }
    void ProcessaMessaggi() override {}
    void CursoreAttesa(bool) override {}
};
} // namespace

class TstFileList : public QObject {
    Q_OBJECT
private slots:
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
    QTest::newRow("PAdES third") << "PADES"
                                 << "Contratto.pdf" << QStringList{"Contratto_Signed.pdf", "Contratto_Signed1.pdf"}
                                 << "Contratto_Signed2.pdf";
    QTest::newRow("CAdES first") << "CAdES"
                                 << "Contratto.pdf" << none << "Contratto_Signed.pdf.p7m";
    QTest::newRow("CAdES later") << "CAdES"
                                 << "Contratto.pdf" << QStringList{"Contratto_Signed.pdf.p7m"} << "Contratto1.pdf.p7m";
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
    QTest::newRow("no extension") << "PAdES"
                                  << "LEGGIMI" << none << "LEGGIMI_Signed";
    QTest::newRow("no extension CAdES") << "CAdES"
                                        << "LEGGIMI" << QStringList{"LEGGIMI_Signed.p7m"} << "LEGGIMI1.p7m";
    QTest::newRow("last extension only") << "PAdES"
                                         << "atto.v2.pdf" << none << "atto.v2_Signed.pdf";
    QTest::newRow("ampersand accents") << "CAdES"
                                       << "Rossi & Figli è.pdf" << none << "Rossi & Figli è_Signed.pdf.p7m";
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
    Touch(dir.filePath(source));
    for (const QString& e : existing)
        Touch(dir.filePath(e));
    const QString out = GeneraNomeFileFirmato(dir.filePath(source), key);
    if (expected.isEmpty())
        QCOMPARE(out, QString());
    else
        QCOMPARE(out, dir.filePath(expected));
}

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
    QCOMPARE(DimensioneFile(dir.filePath("missing.bin")), qint64(-1));
    QCOMPARE(DimensioneFile(dir.path()), qint64(-1));
}

void TstFileList::progressTexts_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<QString>("expected");
    QTest::newRow("selected 0") << 2 << QStringList{"0"} << "E' stato selezionato 0 file da firmare";
    QTest::newRow("selected 1") << 2 << QStringList{"1"} << "E' stato selezionato 1 file da firmare";
    QTest::newRow("selected 2") << 2 << QStringList{"2"} << "Sono stati selezionati 2 file da firmare.";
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
    QTest::addColumn<double>("prevOpacity");
    QTest::addColumn<bool>("answerYes");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<bool>("asked");
    // Three rows or more; total is 5.
    QTest::newRow("signed row keeps request") << true << true << 2 << 1.0 << false << true << false;
    QTest::newRow("signed row keeps no request") << false << true << 2 << 1.0 << true << false << false;
    QTest::newRow("first row failed clears") << true << false << 0 << 0.0 << true << false << false;
    QTest::newRow("last row failed clears") << true << false << 4 << 1.0 << true << false << false;
    QTest::newRow("middle after not signed, yes") << true << false << 2 << 1.0 << true << true << true;
    QTest::newRow("middle after not signed, no") << true << false << 2 << 1.0 << false << false << true;
    QTest::newRow("middle at 0.9, yes") << true << false << 2 << 0.9 << true << true << true;
    QTest::newRow("middle after unmarked row") << true << false << 2 << 0.01 << true << false << false;
    QTest::newRow("middle without request") << false << false << 2 << 1.0 << true << false << false;
}

void TstFileList::stopRule()
{
    QFETCH(bool, stop);
    QFETCH(bool, signedRow);
    QFETCH(int, row);
    QFETCH(double, prevOpacity);
    QFETCH(bool, answerYes);
    QFETCH(bool, expected);
    QFETCH(bool, asked);
    bool wasAsked = false;
    const bool result = RegolaStop(stop, signedRow, row, 5, prevOpacity, [&] {
        wasAsked = true;
        return answerYes;
    });
    QCOMPARE(result, expected);
    QCOMPARE(wasAsked, asked);
}

void TstFileList::arrayRemoveAndRecord()
{
    TArrayNomeFile a;
    a.ArrayNomeFileAddFile("/x/a.pdf");
    a.ArrayNomeFileAddFile("/x/b.pdf");
    a.ArrayNomeFileAddFile("/x/c.pdf");
    a.ArrayNomeFileRemoveItem(3); // beyond the end: only logged
    QCOMPARE(a.Length(), 3);
    a.ArrayNomeFileRemoveItem(0);
    QCOMPARE(a.Length(), 2);
    QCOMPARE(a.At(0).NomeFilePdf, QStringLiteral("/x/b.pdf"));
    QVERIFY(a.ArrayNomeFileAddSignedFile("/x/c_Signed.pdf", "/tmp/enc.pdf", 1));
    QCOMPARE(a.At(1).NomeFilePdfSigned, QStringLiteral("/x/c_Signed.pdf"));
    QCOMPARE(a.At(1).NomeFilePdfSignedEncoded, QStringLiteral("/tmp/enc.pdf"));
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
    if (name == QLatin1String("cartella"))
        QVERIFY(QDir(dir.path()).mkdir(name));
    else
        Touch(dir.filePath(name));
    QCOMPARE(FileCompatibileConTipoFirma(dir.filePath(name), static_cast<quint8>(tipo), ext), accepted);
    QCOMPARE(TestoFileNonCompatibile(dir.filePath(name)),
             QStringLiteral("Il file selezionato \"") + name +
                 QStringLiteral("\" non è compatibile con il formato di firma selezionato."));
}

void TstFileList::skeletonActivationFails()
{
    MemoryHost host;
    host.files = {{"/nonexistent/a.pdf", {}, {}}};
    host.stato = {-1};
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
    QCOMPARE(EseguiBatchPerFile(p, host), -1);
    QVERIFY(!signerCalled);
    QVERIFY(!StopFirmaRichiesto()); // cleared at the start of the batch
    QCOMPARE(host.stato.at(0), -1);
    QCOMPARE(host.status, QStringList{"E' stato selezionato 1 file da firmare"});
    QVERIFY(m_prompts.messages().isEmpty()); // no end-of-batch message
}

void TstFileList::skeletonSignsAndRecords()
{
    QTemporaryDir dir;
    Touch(dir.filePath("a.xml"));
    Touch(dir.filePath("b.xml"));
    MemoryHost host;
    host.files = {{dir.filePath("a.xml"), {}, {}}, {dir.filePath("b.xml"), {}, {}}};
    host.stato = {-1, -1};
    bool closed = false;
    TParametriBatch p;
    p.unit = "uTest";
    p.routine = "DoFirmaTest";
    p.formatKey = "XAdES";
    p.registraOutput = false;
    p.attivaFirma = [] { return true; };
    p.firmaFile = [&](int, const QString& in, const QString& out) {
        QFile::copy(in, out);
        return TEsitoFile::Firmato;
    };
    p.chiudiSessione = [&] { closed = true; };
    QCOMPARE(EseguiBatchPerFile(p, host), 2);
    QVERIFY(closed);
    QVERIFY(QFile::exists(dir.filePath("b_Signed.xml")));
    QCOMPARE(host.files.at(0).NomeFilePdfSigned, QString()); // not recorded for this format
    QCOMPARE(host.stato, (std::vector<int>{1, 1}));
    QCOMPARE(host.status.last(), QStringLiteral("Sono stati firmati 2 file su 2 da firmare"));
    QCOMPARE(m_prompts.messages(),
             QStringList{"La firma dei documenti è terminata.\r\nSono stati firmati 2 documenti."});
}

// The reasons of the failed rows reach the rows and one end-of-batch message, which names at most
// ten files and counts the rest.
void TstFileList::endOfBatchListsFailedFiles()
{
    QTemporaryDir dir;
    MemoryHost host;
    for (int i = 0; i < 13; ++i) {
        const QString name = dir.filePath(QStringLiteral("f%1.txt").arg(i, 2, 10, QLatin1Char('0')));
        if (i != 4)
            Touch(name);
        host.files.push_back({name, {}, {}});
        host.stato.push_back(-1);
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
        motivo = riga == 1 ? QString() : QStringLiteral("motivo %1").arg(riga);
        return TEsitoFile::NonFirmato;
    };
    p.motivoUltimoFile = [&] { return motivo; };
    QCOMPARE(EseguiBatchPerFile(p, host), 1);
    QCOMPARE(host.motivi.size(), 12);
    QCOMPARE(host.motivi.value(1), QStringLiteral("Errore durante la firma.")); // the signer gave no reason
    QCOMPARE(host.motivi.value(4), QStringLiteral("Il file non esiste più o non è leggibile."));
    QCOMPARE(host.motivi.value(12), QStringLiteral("motivo 12"));
    QCOMPARE(m_prompts.messages().size(), 1); // no box per file
    QCOMPARE(m_prompts.shown[0].kind, TMsgDlgType::Warning);
    const QString text = m_prompts.shown[0].text;
    QVERIFY2(text.startsWith("La firma dei documenti è terminata.\r\nE' stato firmato 1 documento.\r\n\r\n"
                             "File non firmati:\r\n- f01.txt: Errore durante la firma.\r\n- f02.txt: motivo 2\r\n"),
             qPrintable(text));
    QVERIFY(text.contains("\r\n- f04.txt: Il file non esiste più o non è leggibile.\r\n"));
    QVERIFY(text.contains("- f10.txt: motivo 10\r\n... e altri 2 "));
    QVERIFY(!text.contains("f11.txt"));
}

// Closing the window during a run: the stop button's request may be cleared by the stop rule of a
// failed file, the closing is not; the run ends after the file in hand without more messages.
void TstFileList::closingEndsTheRunWhateverTheStopRule()
{
    QTemporaryDir dir;
    MemoryHost host;
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
        Touch(dir.filePath(name));
        host.files.push_back({dir.filePath(name), {}, {}});
        host.stato.push_back(-1);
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
    QCOMPARE(EseguiBatchPerFile(p, host), 0);
    QCOMPARE(signedCalls, 2);
    QVERIFY(closed);
    QCOMPARE(host.stato, (std::vector<int>{0, 0, -1, -1}));
    QVERIFY(m_prompts.messages().isEmpty());
    SetChiusuraRichiesta(false);
}

QTEST_GUILESS_MAIN(TstFileList)
#include "tst_filelist.moc"
