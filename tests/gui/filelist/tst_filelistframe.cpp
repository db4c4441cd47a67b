/*
 * Tests the file-list frame of the batch signer against a fake host, a scripted prompt double and
 * a test signing routine registered for every signature type. init() builds a fresh frame,
 * prompts, host and signer before each test and resets the global configuration GV to PAdES on a
 * smart card with a 100 by 100 stamp; cleanup() destroys the frame. Files are made in a temporary
 * directory with MakeFiles and Touch, then added through the dialog hook, a drop or
 * AddFileToLB_FileToSign. BT_EseguiSuFileClick reaches TestBatch, whose per-row callback lets a
 * test stop, re-enter or inspect the frame while a row is signed. Each test then checks rows, the
 * file array, status texts, messages and files on disk.
 */
#include "ScriptedPrompts.h"
#include "app/filelist/uBatchFirma.h"
#include "app/ui/filelist/TFileListFrame.h"
#include "foundation/uGestioneIniFile.h"
#include "foundation/uGlobalDefinitions.h"
#include "periphery/uCursorService.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QtTest>

using namespace telvar;

namespace {

// Host double: it answers the type's extension, filter and minimum stamp size from its fields, and
// records status texts, the acknowledgement toggle's state and visibility, and each start and end
// of signing.
class FakeHost : public TFileListHost {
public:
    TFileListFrame* frame = nullptr;
    QString estensione = QStringLiteral(".pdf");
    QString filtro = QStringLiteral("File PDF (*.pdf)");
    // Smallest stamp side accepted; telvarStampTooSmall sets GV.PadesDimensionX to 49, one below
    // it, and the run is refused.
    int minDim = 50;
    QStringList status;
    bool presaVisione = true;
    bool presaVisioneVisibile = true;
    int tipoFirmaMostrato = 0;
    QList<bool> firmaInCorso;

    QString EstensioneTipoFirma() const override { return estensione; }
    QString FiltroTipoFirma() const override { return filtro; }
    int MinDimTimbro() const override { return minDim; }
    void UpdateStatusBar(int TipoMsg, int, const QString& LabelMsg) override
    {
        // Every status text the frame sends is expected with type 2; any other type fails the
        // running test.
        QCOMPARE(TipoMsg, 2);
        status << LabelMsg;
    }
    void SetPresaVisione(bool checked) override { presaVisione = checked; }
    void SetPresaVisioneVisibile(bool visible) override { presaVisioneVisibile = visible; }
    // The toggle is visible only while the frame exists and has rows, which lets removeAll see it
    // hidden once the list is emptied.
    void VisualizzaToolBar1() override { presaVisioneVisibile = frame && frame->NumeroRighe() > 0; }
    void VisualizzaTipoFirma() override { ++tipoFirmaMostrato; }
    // Receives true when a run starts and false when it ends, so a complete run leaves {true,
    // false}.
    void FirmaInCorso(bool running) override { firmaInCorso << running; }
};

// The tests' own signer: writes "SIGNED:" and the input into the output name beside the input,
// fails on inputs whose name holds "FAIL", and lets a test act while a row is signed.
struct TestSigner {
    // Counts calls of TestBatch, one per run the frame started, including runs whose activation
    // then fails.
    int runs = 0;
    // Returned by the activation hook; false lets activationFailureTouchesNothing check that no
    // row is touched.
    bool activate = true;
    // Called with the row index before that row is signed, so a test can press stop or try to
    // change the list mid-run.
    std::function<void(int row)> duringRow;
    // One entry per row reached: whether the stop button was shown at that moment.
    QList<bool> stopVisibleDuringRun;
    // One entry per row reached: the progress bar value at that moment, 0 for the first row.
    QList<int> progressDuringRun;
    TFileListFrame* frame = nullptr; // the list whose run this is
};
// Global so that the plain function TestBatch, registered as a batch routine, can reach the
// running test's settings; init() replaces it before each test.
TestSigner g_signer;

// Maps a signature type code to the format key placed in the batch parameters; any code other than
// CAdES, XAdES and JAdES falls back to PAdES.
QString FormatKey(quint8 tipo)
{
    switch (tipo) {
    case TipoFirmaCode::CAdES:
        return QStringLiteral("CAdES");
    case TipoFirmaCode::XAdES:
        return QStringLiteral("XAdES");
    case TipoFirmaCode::JAdES:
        return QStringLiteral("JAdES");
    default:
        return QStringLiteral("PAdES");
    }
}

// The batch routine registered for every type. It fills the batch parameters with the test
// signer's hooks and hands them to EseguiBatchPerFile, which calls firmaFile with each row's input
// and output paths.
void TestBatch(BatchRun& host)
{
    ++g_signer.runs;
    TFileListFrame* frame = g_signer.frame;
    TParametriBatch p;
    p.unit = QStringLiteral("uFirmaTest");
    p.routine = QStringLiteral("DoFirmaTest");
    p.formatKey = FormatKey(host.TipoFirma());
    p.attivaFirma = [] { return g_signer.activate; };
    // Captures frame and host by reference, so it is only valid while EseguiBatchPerFile runs
    // inside this call. The stop button's visibility and the progress are recorded before any test
    // action, so they show the frame as the row begins.
    p.firmaFile = [&](int row, const QString& in, const QString& out) {
        if (frame) {
            g_signer.stopVisibleDuringRun << !frame->Sb_StopSigning()->isHidden();
            g_signer.progressDuringRun << frame->ProgressBar()->value();
        }
        if (g_signer.duringRow)
            g_signer.duringRow(row);
        // A name holding FAIL is reported as not signed without any output being written.
        if (in.contains(QLatin1String("FAIL")))
            return TEsitoFile::NonFirmato;
        QFile src(in);
        QFile dst(out);
        // NewOnly refuses an existing output, so a file already on disk is never overwritten and
        // the frame must choose a free output name; an unreadable input is reported as not signed.
        if (!src.open(QIODevice::ReadOnly) || !dst.open(QIODevice::NewOnly))
            return TEsitoFile::NonFirmato;
        // The output is the input prefixed with SIGNED:, so the three-byte file "pdf" gives
        // "SIGNED:pdf".
        dst.write("SIGNED:" + src.readAll());
        return TEsitoFile::Firmato;
    };
    EseguiBatchPerFile(p, host);
}

// Creates or truncates the file at path. The default size writes the three bytes "pdf"; any other
// size resizes the file to exactly that many bytes, as the Telvar size-limit test needs.
void Touch(const QString& path, qint64 size = 3)
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    if (size == 3)
        f.write("pdf");
    else
        QVERIFY(f.resize(size));
}

} // namespace

class TstFileListFrame : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void selection150TakesTheFirst100();
    void selectionTexts_data();
    void selectionTexts();
    void selectionWithoutType();
    void typedNameOfAnotherTypeRefusedAtOnce();
    void dialogStartsAtHomeWhenTheFolderIsGone();
    void hourglassThroughTheCursorService();
    void sameNameInAnotherFolderIgnored();
    void ampersandShownAndMatched();
    void drop_data();
    void drop();
    void dropEventAndFolder();
    void telvarSizeLimit();
    void rowActions();
    void runSignsEveryRow();
    void singleRowNoStopButton();
    void stopWhileSignedRowEndsAfterIt();
    void externalStopButton();
    void stopAfterNotSignedRow_data();
    void stopAfterNotSignedRow();
    void stopOnFirstAndLastFailedRowCleared();
    void secondRunRefused();
    void deletedFileBeforeRun();
    void activationFailureTouchesNothing();
    void telvarStampTooSmall();
    void typeWithoutRoutine();
    void nextFillRemovesSignedRows();
    void removeAll();
    void callbacksHost();

private:
    QStringList MakeFiles(const QString& sub, const QStringList& names);
    void AddAll(const QStringList& paths);
    // Counts how many times this exact text was shown.
    int Messages(const QString& text) const { return static_cast<int>(m_prompts.messages().count(text)); }

    QTemporaryDir m_dir;
    test::ScriptedPrompts m_prompts;
    FakeHost m_host;
    std::unique_ptr<TFileListFrame> m_frame;
    QStringList m_opened;
};

// Everything a test can change is rebuilt here, because QtTest runs every test on the same object.
void TstFileListFrame::init()
{
    // The prompts are reset and installed before the new frame is built, so every message it shows
    // reaches this test's double.
    m_prompts = test::ScriptedPrompts();
    SetPrompts(&m_prompts);
    m_host = FakeHost();
    m_frame = std::make_unique<TFileListFrame>(&m_host);
    // The host reads the row count back through this pointer in VisualizzaToolBar1.
    m_host.frame = m_frame.get();
    m_opened.clear();
    // Paths the frame would open are recorded instead of being opened.
    m_frame->SetApriPercorso([this](const QString& p) { m_opened << p; });
    m_frame->show();
    g_signer = TestSigner();
    g_signer.frame = m_frame.get();
    // Types 1 to 6 all get TestBatch, so every type a test picks has a routine unless the test
    // replaces it.
    for (quint8 t = 1; t <= 6; ++t)
        RegistraBatchFirma(t, TestBatch);
    GV = TRec_GV();
    GV.TipoFirma = TipoFirmaCode::PAdES;
    GV.TipoSSCD = TipoSSCDCode::SmartCard;
    GV.PadesDimensionX = 100;
    GV.PadesDimensionY = 100;
    // The temporary directory is emptied and made again, so files and outputs from earlier tests
    // cannot collide with new names.
    QDir(m_dir.path()).removeRecursively();
    QVERIFY(QDir().mkpath(m_dir.path()));
}

void TstFileListFrame::cleanup()
{
    // Destroying the frame here leaves no widget of one test alive into the next.
    m_frame.reset();
}

// Makes each named file inside sub of the temporary directory with Touch and returns their full
// paths in the same order.
QStringList TstFileListFrame::MakeFiles(const QString& sub, const QStringList& names)
{
    QDir d(m_dir.path());
    d.mkpath(sub);
    QStringList paths;
    for (const QString& n : names) {
        paths << d.filePath(sub + "/" + n);
        Touch(paths.last());
    }
    return paths;
}

// Adds each path directly, failing the test if the frame refuses one.
void TstFileListFrame::AddAll(const QStringList& paths)
{
    for (const QString& p : paths)
        QVERIFY(m_frame->AddFileToLB_FileToSign(p));
}

// Of 150 picked files only the first 100 are taken, in order. The folder they came from is stored
// in GV and in the configuration file, and the next dialog opens there.
void TstFileListFrame::selection150TakesTheFirst100()
{
    QStringList names;
    // Zero-padded names doc000 to doc149 keep the dialog order, so row 99 is doc099.pdf.
    for (int i = 0; i < 150; ++i)
        names << QStringLiteral("doc%1.pdf").arg(i, 3, 10, QLatin1Char('0'));
    const QStringList files = MakeFiles("scelta", names);
    QString title, dir, filter;
    m_frame->SetSceltaFile([&](const QString& t, const QString& d, const QString& f) {
        title = t;
        dir = d;
        filter = f;
        return files;
    });
    m_frame->BT_SelectFileClick();

    QVERIFY(m_frame->DialogoConSelezione());
    QCOMPARE(title, QStringLiteral("Selezionare massimo 100 file da firmare "));
    QCOMPARE(filter, m_host.filtro);
    QCOMPARE(m_frame->NumeroRighe(), 100);
    QCOMPARE(m_frame->ArrayNomeFile().Length(), 100);
    QCOMPARE(m_frame->ArrayNomeFile().At(99).NomeFilePdf, files.at(99));
    QCOMPARE(m_frame->Riga(99)->NomeFile(), QStringLiteral("doc099.pdf"));
    QCOMPARE(m_host.status.first(), QStringLiteral("Stò caricando i 100 file da firmare."));
    QCOMPARE(m_host.status.last(),
             QStringLiteral("Attenzione più di 100 file selezionati. Saranno firmati solo i primi 100."));
    // Filling the list clears the acknowledgement toggle and, since rows are now present, shows
    // it.
    QVERIFY(!m_host.presaVisione);
    QVERIFY(m_host.presaVisioneVisibile);

    // The folder is remembered and saved; the next dialog opens there.
    const QString folder = QFileInfo(files.first()).absolutePath();
    QCOMPARE(GV.PadesPDFWorkDir, folder);
    QFile ini(ConfigurationFilePath());
    QVERIFY(ini.open(QIODevice::ReadOnly));
    QVERIFY(QString::fromUtf8(ini.readAll()).contains(folder));
    // A second dialog that returns nothing changes nothing: the 100 rows remain.
    m_frame->SetSceltaFile([&](const QString&, const QString& d, const QString&) {
        dir = d;
        return QStringList();
    });
    m_frame->BT_SelectFileClick();
    QCOMPARE(dir, folder);
    QCOMPARE(m_frame->NumeroRighe(), 100);
}

// Status texts sent while loading: one before each file with the count loaded so far, then a
// summary that is singular for one file and plural otherwise.
void TstFileListFrame::selectionTexts_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("one") << 1
                         << QStringList{"Stò caricando i 1 file da firmare.",
                                        "Stò caricando i 1 file da firmare. Ho caricato 0 file.",
                                        "E' stato selezionato 1 file da firmare"};
    QTest::newRow("two") << 2
                         << QStringList{"Stò caricando i 2 file da firmare.",
                                        "Stò caricando i 2 file da firmare. Ho caricato 0 file.",
                                        "Stò caricando i 2 file da firmare. Ho caricato 1 file.",
                                        "Sono stati selezionati 2 file da firmare."};
}

void TstFileListFrame::selectionTexts()
{
    QFETCH(int, count);
    QFETCH(QStringList, expected);
    // Takes the first count of the two names.
    const QStringList files = MakeFiles("t", QStringList{"uno.pdf", "due.pdf"}.mid(0, count));
    m_frame->SetSceltaFile([&](const QString&, const QString&, const QString&) { return files; });
    m_frame->BT_SelectFileClick();
    QCOMPARE(m_host.status, expected);
}

// A name typed into the dialog escapes its filter: it is refused when added, with the type's message,
// and the files of the right type beside it are taken.
void TstFileListFrame::typedNameOfAnotherTypeRefusedAtOnce()
{
    const QStringList files = MakeFiles("typed", {"lettera.txt", "contratto.pdf"});
    m_frame->SetSceltaFile([&](const QString&, const QString&, const QString&) { return files; });
    m_frame->BT_SelectFileClick();
    QCOMPARE(m_frame->NumeroRighe(), 1);
    QCOMPARE(m_frame->ArrayNomeFile().At(0).NomeFilePdf, files.at(1));
    QVERIFY(m_prompts.messages().contains(
        QStringLiteral("Il file selezionato \"lettera.txt\" non è compatibile con il formato di firma selezionato.")));
    // After the refused name the cursor is back to the default one.
    QCOMPARE(GetAppCursor(), int(crDefault));
}

// A remembered folder that no longer exists makes the dialog open at the user's home directory.
void TstFileListFrame::dialogStartsAtHomeWhenTheFolderIsGone()
{
    GV.PadesPDFWorkDir = m_dir.filePath("rimossa");
    QString dir;
    m_frame->SetSceltaFile([&](const QString&, const QString& d, const QString&) {
        dir = d;
        return QStringList();
    });
    m_frame->BT_SelectFileClick();
    QCOMPARE(dir, QDir::homePath());
}

// The run shows the hourglass through the cursor service, which the stamp-lines window reads to
// give the normal cursor while it is open.
void TstFileListFrame::hourglassThroughTheCursorService()
{
    AddAll(MakeFiles("cur", {"a.pdf", "b.pdf"}));
    QList<int> during;
    // Samples the cursor while each row is signed; after the run it must be the default again,
    // with no override cursor left.
    g_signer.duringRow = [&](int) { during << GetAppCursor(); };
    m_frame->BT_EseguiSuFileClick();
    QCOMPARE(during, (QList<int>{crHourGlass, crHourGlass}));
    QCOMPARE(GetAppCursor(), int(crDefault));
    QVERIFY(!QGuiApplication::overrideCursor());
}

// With no signature type the dialog is never opened, and an error box asks for a type first.
void TstFileListFrame::selectionWithoutType()
{
    GV.TipoFirma = TipoFirmaCode::Nessuna;
    bool asked = false;
    m_frame->SetSceltaFile([&](const QString&, const QString&, const QString&) {
        asked = true;
        return QStringList();
    });
    m_frame->BT_SelectFileClick();
    QVERIFY(!asked);
    QCOMPARE(m_prompts.messages(),
             QStringList{"Non è stato selezionato alcu tipo di firma.\r\nSelezionare il tipo di firma."});
    QCOMPARE(m_prompts.shown[0].kind, TMsgDlgType::Error);
}

// Rows are matched by file name, not by path: a second a.pdf from another folder is refused, and
// through the dialog it is refused without a message.
void TstFileListFrame::sameNameInAnotherFolderIgnored()
{
    const QString first = MakeFiles("uno", {"a.pdf"}).first();
    const QString second = MakeFiles("due", {"a.pdf"}).first();
    QVERIFY(m_frame->AddFileToLB_FileToSign(first));
    QVERIFY(!m_frame->AddFileToLB_FileToSign(second));
    // Also through the dialog: nothing added, no message.
    m_frame->SetSceltaFile([&](const QString&, const QString&, const QString&) { return QStringList{second}; });
    m_frame->BT_SelectFileClick();
    QCOMPARE(m_frame->NumeroRighe(), 1);
    QCOMPARE(m_frame->ArrayNomeFile().Length(), 1);
    QCOMPARE(m_frame->ArrayNomeFile().At(0).NomeFilePdf, first);
    QVERIFY(m_prompts.messages().isEmpty());
}

// Names with &, quotes and accents. The label shows the plain name, while the row's Text doubles
// the ampersand, which is the form a Qt button text needs to show a single &. The duplicate check
// still treats the two names as equal.
void TstFileListFrame::ampersandShownAndMatched()
{
    const QString path = MakeFiles("amp", {"Rossi & Figli \"bozza\" è.pdf"}).first();
    const QString other = MakeFiles("amp2", {"Rossi & Figli \"bozza\" è.pdf"}).first();
    AddAll({path});
    TFileListRow* row = m_frame->Riga(0);
    auto* label = row->findChild<QLabel*>("NomeFile");
    QVERIFY(label);
    QCOMPARE(label->text(), QStringLiteral("Rossi & Figli \"bozza\" è.pdf"));
    QCOMPARE(row->Text(), QStringLiteral("Rossi && Figli \"bozza\" è.pdf"));
    QVERIFY(!m_frame->AddFileToLB_FileToSign(other));

    // The row actions find the entry through the doubled text.
    m_frame->DoBt_ViewPdfClick(row);
    QCOMPARE(m_opened, QStringList{path});
}

// Each row gives a type code, the host's extension, a file name and whether that name is accepted.
// Matching ignores case (report.PDF with .pdf), types 3 and 5 take any file, and types 4 and 6
// keep to their extension.
void TstFileListFrame::drop_data()
{
    QTest::addColumn<int>("tipo");
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("report.PDF with PAdES") << 2 << ".pdf"
                                           << "report.PDF" << true;
    QTest::newRow("text file with XAdES") << 4 << ".xml"
                                          << "note.txt" << false;
    QTest::newRow("text file with CAdES") << 3 << ".pdf"
                                          << "note.txt" << true;
    QTest::newRow("picture with ASiC") << 5 << ".pdf"
                                       << "foto.jpg" << true;
    QTest::newRow("xml with JAdES") << 6 << ".json"
                                    << "dati.xml" << false;
}

void TstFileListFrame::drop()
{
    QFETCH(int, tipo);
    QFETCH(QString, ext);
    QFETCH(QString, name);
    QFETCH(bool, accepted);
    GV.TipoFirma = static_cast<quint8>(tipo);
    // A drop must leave the remembered folder alone, unlike the dialog.
    GV.PadesPDFWorkDir = QStringLiteral("/unchanged");
    m_host.estensione = ext;
    const QStringList files = MakeFiles("drop", {name, "altro" + ext});
    m_frame->LB_FileToSignDragDrop(files);

    // The compatible second file is always taken.
    QCOMPARE(m_frame->NumeroRighe(), accepted ? 2 : 1);
    QCOMPARE(m_frame->ArrayNomeFile().Length(), accepted ? 2 : 1);
    QCOMPARE(m_prompts.messages(), accepted ? QStringList()
                                            : QStringList{"Il file selezionato \"" + name +
                                                          "\" non è compatibile con il formato di firma selezionato."});
    QCOMPARE(GV.PadesPDFWorkDir, QStringLiteral("/unchanged"));
    // Adding files by drop also clears the acknowledgement toggle.
    QVERIFY(!m_host.presaVisione);
}

// Sends real drag-enter and drop events to the list's viewport, carrying a file, a folder and a
// non-local URL; the enter is accepted and turned into a copy.
void TstFileListFrame::dropEventAndFolder()
{
    GV.TipoFirma = TipoFirmaCode::CAdES;
    const QStringList files = MakeFiles("ev", {"contratto.odt"});
    const QString folder = m_dir.filePath("ev");
    auto* mime = new QMimeData;
    mime->setUrls({QUrl::fromLocalFile(files.first()), QUrl::fromLocalFile(folder),
                   QUrl(QStringLiteral("https://example.invalid/x.pdf"))});
    QWidget* target = m_frame->LB_FileToSign()->viewport();
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QVERIFY(enter.isAccepted());
    QCOMPARE(enter.dropAction(), Qt::CopyAction);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    // The events do not own the mime data, so it is deleted after the drop.
    delete mime;

    // Only the file is added; the web URL produces no message at all.
    QCOMPARE(m_frame->NumeroRighe(), 1);
    QCOMPARE(m_frame->Riga(0)->NomeFile(), QStringLiteral("contratto.odt"));
    // The folder is refused even though CAdES takes any file.
    QCOMPARE(m_prompts.messages(),
             QStringList{"Il file selezionato \"ev\" non è compatibile con il formato di firma selezionato."});
}

// The Telvar type limits a file to 4000000 bytes. A file of exactly that size is taken, while one
// byte more is refused with a warning naming the full path.
void TstFileListFrame::telvarSizeLimit()
{
    GV.TipoFirma = TipoFirmaCode::Telvar;
    QDir(m_dir.path()).mkpath("big");
    const QString fits = m_dir.filePath("big/limite.pdf");
    const QString tooBig = m_dir.filePath("big/grande.pdf");
    Touch(fits, 4000000);
    Touch(tooBig, 4000001);
    m_frame->SetSceltaFile([&](const QString&, const QString&, const QString&) { return QStringList{tooBig, fits}; });
    m_frame->BT_SelectFileClick();
    QCOMPARE(m_frame->NumeroRighe(), 1);
    QCOMPARE(m_frame->ArrayNomeFile().At(0).NomeFilePdf, fits);
    QCOMPARE(m_prompts.messages(),
             QStringList{"Il File " + tooBig + " eccede la dimensione massima del file caricabile."});
    QCOMPARE(m_prompts.shown[0].kind, TMsgDlgType::Warning);

    // The same rule applies to a drop.
    m_frame->Sb_RemoveAllFileClick();
    // After the list is cleared, the same oversized file is refused when dropped, adding a second
    // message.
    m_frame->LB_FileToSignDragDrop({tooBig});
    QCOMPARE(m_frame->NumeroRighe(), 0);
    QCOMPARE(m_prompts.messages().size(), 2);
}

// Row buttons: remove keeps rows and array aligned, and view opens the input. View-signed opens
// nothing until an output is set, then opens the folder for a .p7m output and the file itself for
// a PDF one.
void TstFileListFrame::rowActions()
{
    GV.TipoFirma = TipoFirmaCode::CAdES;
    const QStringList files = MakeFiles("az", {"a.pdf", "b.pdf", "c.pdf"});
    AddAll(files);

    // Remove the middle row: the array follows.
    QTest::mouseClick(m_frame->Riga(1)->findChild<QToolButton*>("Cb_RemoveFile"), Qt::LeftButton);
    QCOMPARE(m_frame->NumeroRighe(), 2);
    QCOMPARE(m_frame->ArrayNomeFile().Length(), 2);
    QCOMPARE(m_frame->ArrayNomeFile().At(1).NomeFilePdf, files.at(2));
    QCOMPARE(m_frame->Riga(1)->NomeFile(), QStringLiteral("c.pdf"));

    QTest::mouseClick(m_frame->Riga(1)->findChild<QToolButton*>("Bt_ViewPdf"), Qt::LeftButton);
    QCOMPARE(m_opened, QStringList{files.at(2)});

    // A new row has no output yet: nothing opens.
    m_opened.clear();
    QTest::mouseClick(m_frame->Riga(0)->findChild<QToolButton*>("Bt_viewpdfsigned"), Qt::LeftButton);
    QVERIFY(m_opened.isEmpty());

    // A CAdES output opens its folder, a PAdES output the file itself.
    m_frame->ArrayNomeFileAddSignedFile(m_dir.filePath("az/a_Signed.pdf.p7m"), QString(), 0);
    m_frame->ArrayNomeFileAddSignedFile(m_dir.filePath("az/c_Signed.pdf"), QString(), 1);
    QTest::mouseClick(m_frame->Riga(0)->findChild<QToolButton*>("Bt_viewpdfsigned"), Qt::LeftButton);
    QTest::mouseClick(m_frame->Riga(1)->findChild<QToolButton*>("Bt_viewpdfsigned"), Qt::LeftButton);
    QCOMPARE(m_opened, (QStringList{m_dir.filePath("az"), m_dir.filePath("az/c_Signed.pdf")}));

    // The name shows the full path; Retry copies it.
    QApplication::clipboard()->setText(QStringLiteral("prima"));
    // Clicking the name shows a box with the full path. The first answer, OK, leaves the clipboard
    // as it was; the second, Retry, copies the path.
    m_prompts.answers = {mrOk, mrRetry};
    auto* name = m_frame->Riga(0)->findChild<QLabel*>("NomeFile");
    QTest::mouseClick(name, Qt::LeftButton);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("prima"));
    QTest::mouseClick(name, Qt::LeftButton);
    QCOMPARE(QApplication::clipboard()->text(), files.at(0));
    QCOMPARE(m_prompts.messages().size(), 2);
    QCOMPARE(m_prompts.shown[0].text, files.at(0));
    QCOMPARE(m_prompts.shown[0].kind, TMsgDlgType::Custom);
    QCOMPARE(m_prompts.shown[0].buttons, TMsgDlgBtn::OK | TMsgDlgBtn::Retry);
}

// A three-row CAdES run where each output takes the _Signed name with .p7m. The exception is d,
// whose _Signed name already exists, so it gets the numbered d1.pdf.p7m. Every row is then marked
// signed at full opacity, and the stop button and progress bar return to rest.
void TstFileListFrame::runSignsEveryRow()
{
    GV.TipoFirma = TipoFirmaCode::CAdES;
    const QStringList files = MakeFiles("run", {"a.pdf", "b & c.pdf", "d.pdf"});
    Touch(m_dir.filePath("run/d_Signed.pdf.p7m")); // an earlier output is never replaced
    AddAll(files);
    m_host.presaVisione = true;
    m_frame->BT_EseguiSuFileClick();

    QCOMPARE(g_signer.runs, 1);
    const QStringList outputs{m_dir.filePath("run/a_Signed.pdf.p7m"), m_dir.filePath("run/b & c_Signed.pdf.p7m"),
                              m_dir.filePath("run/d1.pdf.p7m")};
    for (int i = 0; i < 3; ++i) {
        QFile out(outputs.at(i));
        QVERIFY2(out.open(QIODevice::ReadOnly), qPrintable(outputs.at(i)));
        QCOMPARE(out.readAll(), QByteArray("SIGNED:pdf"));
        QCOMPARE(m_frame->ArrayNomeFile().At(i).NomeFilePdfSigned, outputs.at(i));
        TFileListRow* row = m_frame->Riga(i);
        QVERIFY(!row->findChild<QLabel*>("FlagSignedPDF")->isHidden());
        QCOMPARE(TFileListRow::Opacita(row->findChild<QLabel*>("FlagSignedPDF")), 1.0);
        QCOMPARE(TFileListRow::Opacita(row->findChild<QToolButton*>("Bt_viewpdfsigned")), 1.0);
        QVERIFY(row->findChild<QLabel*>("FlagNotSignedPDF")->isHidden());
    }
    // With several rows the stop button is shown throughout, and the progress bar reads 0, 1 and 2
    // as the rows begin.
    QCOMPARE(g_signer.stopVisibleDuringRun, (QList<bool>{true, true, true}));
    QCOMPARE(g_signer.progressDuringRun, (QList<int>{0, 1, 2}));
    QVERIFY(m_frame->Sb_StopSigning()->isHidden());
    QVERIFY(!m_frame->Sb_StopSigning()->isEnabled());
    QVERIFY(m_frame->ProgressBar()->isHidden());
    QCOMPARE(m_host.firmaInCorso, (QList<bool>{true, false}));
    QVERIFY(!m_host.presaVisione);
    QVERIFY(m_host.presaVisioneVisibile);
    // The last status text is the plural summary; the singular form appears after the first row.
    QCOMPARE(m_host.status.last(), QStringLiteral("Sono stati firmati 3 file su 3 da firmare"));
    QVERIFY(m_host.status.contains(QStringLiteral("E' stato firmato 1 file su 3 da firmare")));
    QCOMPARE(m_prompts.messages(),
             QStringList{"La firma dei documenti è terminata.\r\nSono stati firmati 3 documenti."});
}

// With a single row the stop button stays hidden, and the PAdES output is named solo_Signed.pdf.
void TstFileListFrame::singleRowNoStopButton()
{
    AddAll(MakeFiles("one", {"solo.pdf"}));
    m_frame->BT_EseguiSuFileClick();
    QCOMPARE(g_signer.stopVisibleDuringRun, QList<bool>{false});
    QCOMPARE(m_prompts.messages(), QStringList{"La firma dei documenti è terminata.\r\nE' stato firmato 1 documento."});
    QVERIFY(QFile::exists(m_dir.filePath("one/solo_Signed.pdf")));
}

// Pressing stop while row 1 is signed lets that row finish and stops before row 2. Row 2 then
// shows neither mark, and two rows count as signed.
void TstFileListFrame::stopWhileSignedRowEndsAfterIt()
{
    AddAll(MakeFiles("stop", {"a.pdf", "b.pdf", "c.pdf"}));
    g_signer.duringRow = [this](int row) {
        if (row == 1)
            QTest::mouseClick(m_frame->Sb_StopSigning(), Qt::LeftButton);
    };
    m_frame->BT_EseguiSuFileClick();
    QCOMPARE(m_prompts.messages(),
             (QStringList{"La firma è stata interrotta su richiesta utente.",
                          "La firma dei documenti è terminata.\r\nSono stati firmati 2 documenti."}));
    QVERIFY(!QFile::exists(m_dir.filePath("stop/c_Signed.pdf")));
    QVERIFY(m_frame->Riga(2)->findChild<QLabel*>("FlagSignedPDF")->isHidden());
    QVERIFY(m_frame->Riga(2)->findChild<QLabel*>("FlagNotSignedPDF")->isHidden());
    QVERIFY(!m_frame->Riga(1)->findChild<QLabel*>("FlagSignedPDF")->isHidden());
}

// A stop button supplied from outside replaces the frame's own, which is then gone. It is hidden
// while idle, shown during the run, and hidden and disabled afterwards.
void TstFileListFrame::externalStopButton()
{
    QWidget toolbar;
    auto* stop = new QToolButton(&toolbar);
    stop->setObjectName("Sb_StopSigning");
    toolbar.show();
    m_frame->SetStopButton(stop);
    QCOMPARE(m_frame->findChildren<QToolButton*>("Sb_StopSigning").size(), 0);
    QVERIFY(stop->isHidden());

    AddAll(MakeFiles("ext", {"a.pdf", "b.pdf", "c.pdf"}));
    g_signer.duringRow = [stop](int row) {
        if (row == 0)
            QTest::mouseClick(stop, Qt::LeftButton);
    };
    m_frame->BT_EseguiSuFileClick();
    QCOMPARE(g_signer.stopVisibleDuringRun.first(), true);
    QCOMPARE(m_prompts.messages(),
             (QStringList{"La firma è stata interrotta su richiesta utente.", TestoMessaggioFineFirma(1)}));
    QVERIFY(stop->isHidden());
    QVERIFY(!stop->isEnabled());
}

// A stop is requested while the second of four rows fails, with the first row also failing. The
// user is asked: yes ends the run at once, no goes on and signs the two good rows.
void TstFileListFrame::stopAfterNotSignedRow_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("signedCount");
    QTest::addColumn<bool>("interrupted");
    QTest::newRow("yes") << int(mrYes) << 0 << true;
    QTest::newRow("no") << int(mrNo) << 2 << false;
}

// The scripted answer to the Yes/No box decides between an interruption message and a run that
// goes on. Both end with the summary listing the two failed files with the generic reason.
void TstFileListFrame::stopAfterNotSignedRow()
{
    QFETCH(int, answer);
    QFETCH(int, signedCount);
    QFETCH(bool, interrupted);
    AddAll(MakeFiles("mid", {"a FAIL.pdf", "b FAIL.pdf", "c.pdf", "d.pdf"}));
    g_signer.duringRow = [this](int row) {
        if (row == 1)
            m_frame->Img_StopSigningClick();
    };
    m_prompts.answers = {answer};
    m_frame->BT_EseguiSuFileClick();

    QStringList expected{"Si vuole interrompere la firma dei documenti?"};
    if (interrupted)
        expected << "La firma è stata interrotta su richiesta utente.";
    const QString failed = QStringLiteral("Errore durante la firma.");
    expected << TestoMessaggioFineFirma(
        signedCount, {{m_dir.filePath("mid/a FAIL.pdf"), failed}, {m_dir.filePath("mid/b FAIL.pdf"), failed}});
    QCOMPARE(m_prompts.messages(), expected);
    QCOMPARE(m_prompts.shown[0].kind, TMsgDlgType::Custom);
    QCOMPARE(m_prompts.shown[0].buttons, TMsgDlgBtn::Yes | TMsgDlgBtn::No);
    for (int i = 0; i < 2; ++i) {
        QVERIFY(!m_frame->Riga(i)->findChild<QLabel*>("FlagNotSignedPDF")->isHidden());
        // The not-signed mark of each failed row is fully opaque.
        QCOMPARE(m_frame->OpacitaFlagNotSigned(i), 1.0);
    }
    // Only a run that goes on reaches d.pdf.
    QCOMPARE(QFile::exists(m_dir.filePath("mid/d_Signed.pdf")), !interrupted);
}

// Stops are requested while the first and the last of three rows fail. Neither request asks the
// user or halts the run, b is still signed, and no stop request is left pending afterwards.
void TstFileListFrame::stopOnFirstAndLastFailedRowCleared()
{
    AddAll(MakeFiles("fl", {"a FAIL.pdf", "b.pdf", "c FAIL.pdf"}));
    g_signer.duringRow = [this](int row) {
        if (row != 1)
            m_frame->Img_StopSigningClick();
    };
    m_frame->BT_EseguiSuFileClick();
    // Neither request survives its failed row, and nobody is asked.
    const QString failed = QStringLiteral("Errore durante la firma.");
    QCOMPARE(m_prompts.messages(),
             QStringList{TestoMessaggioFineFirma(
                 1, {{m_dir.filePath("fl/a FAIL.pdf"), failed}, {m_dir.filePath("fl/c FAIL.pdf"), failed}})});
    QVERIFY(QFile::exists(m_dir.filePath("fl/b_Signed.pdf")));
    QVERIFY(!StopFirmaRichiesto());
}

// While a run is going, every way of changing the list is tried from inside row 0: a second run, a
// direct add, the dialog, a drop, remove all, removing a row, dropping signed rows and a
// drag-enter. All are ignored, the dialog is never opened and the drag-enter is refused.
void TstFileListFrame::secondRunRefused()
{
    const QStringList files = MakeFiles("twice", {"a.pdf", "b.pdf"});
    AddAll(files);
    const QString extra = MakeFiles("twice2", {"extra.pdf"}).first();
    bool selectionAsked = false;
    m_frame->SetSceltaFile([&](const QString&, const QString&, const QString&) {
        selectionAsked = true;
        return QStringList{extra};
    });
    bool acted = false;
    g_signer.duringRow = [&](int row) {
        // Acts only once, at row 0.
        if (row != 0 || acted)
            return;
        acted = true;
        QVERIFY(m_frame->FirmaInCorso());
        m_frame->BT_EseguiSuFileClick();
        QVERIFY(!m_frame->AddFileToLB_FileToSign(extra));
        m_frame->BT_SelectFileClick();
        m_frame->LB_FileToSignDragDrop({extra});
        m_frame->Sb_RemoveAllFileClick();
        QTest::mouseClick(m_frame->Riga(1)->findChild<QToolButton*>("Cb_RemoveFile"), Qt::LeftButton);
        m_frame->EliminaFileGiaFirmatiPresentiInLista();
        auto* mime = new QMimeData;
        mime->setUrls({QUrl::fromLocalFile(extra)});
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(m_frame->LB_FileToSign()->viewport(), &enter);
        QVERIFY(!enter.isAccepted());
        delete mime;
    };
    m_frame->BT_EseguiSuFileClick();

    QCOMPARE(g_signer.runs, 1);
    QVERIFY(!selectionAsked);
    QCOMPARE(m_frame->NumeroRighe(), 2);
    QCOMPARE(m_frame->ArrayNomeFile().At(1).NomeFilePdf, files.at(1));
    QCOMPARE(m_prompts.messages(), QStringList{TestoMessaggioFineFirma(2)});
    QVERIFY(!m_frame->FirmaInCorso());
    // After the run the list takes changes again.
    QVERIFY(m_frame->AddFileToLB_FileToSign(extra));
    QVERIFY(m_frame->Riga(0)->findChild<QToolButton*>("Cb_RemoveFile")->isEnabled());
}

// A file deleted after it was added fails only its own row. No box appears during the run; the
// reason shows in the row's tooltips and the end summary, and the rows after it are still signed.
void TstFileListFrame::deletedFileBeforeRun()
{
    const QStringList files = MakeFiles("del", {"a.pdf", "b.pdf", "c.pdf"});
    AddAll(files);
    QVERIFY(QFile::remove(files.at(1)));
    m_frame->BT_EseguiSuFileClick();
    // No box in the middle of the run: the row and the end of the batch say why.
    const QString reason = QStringLiteral("Il file non esiste più o non è leggibile.");
    QCOMPARE(m_prompts.messages(), QStringList{TestoMessaggioFineFirma(2, {{files.at(1), reason}})});
    const auto* mark = m_frame->Riga(1)->findChild<QLabel*>("FlagNotSignedPDF");
    QVERIFY(!mark->isHidden());
    QCOMPARE(mark->toolTip(), QStringLiteral("Il file non è stato firmato: ") + reason);
    QCOMPARE(m_frame->Riga(1)->findChild<QLabel*>("NomeFile")->toolTip(), reason);
    // A row that was signed keeps the mark's plain tooltip, with no reason appended.
    QCOMPARE(m_frame->Riga(0)->findChild<QLabel*>("FlagNotSignedPDF")->toolTip(),
             QStringLiteral("Il file non è stato firmato"));
    QVERIFY(QFile::exists(m_dir.filePath("del/c_Signed.pdf")));
    QCOMPARE(m_frame->NumeroRighe(), 3);
}

// When the activation hook fails, the batch is entered but no row is signed or marked. The
// not-signed marks keep the near-invisible opacity 0.01, and no message is shown.
void TstFileListFrame::activationFailureTouchesNothing()
{
    AddAll(MakeFiles("act", {"a.pdf", "b.pdf"}));
    g_signer.activate = false;
    m_frame->BT_EseguiSuFileClick();
    QCOMPARE(g_signer.runs, 1);
    QVERIFY(m_prompts.messages().isEmpty());
    for (int i = 0; i < 2; ++i) {
        QVERIFY(m_frame->Riga(i)->findChild<QLabel*>("FlagSignedPDF")->isHidden());
        QCOMPARE(m_frame->OpacitaFlagNotSigned(i), 0.01);
    }
    QVERIFY(m_frame->Sb_StopSigning()->isHidden());
}

// A Telvar stamp width of 49, below the host's 50, refuses the run before any batch routine is
// called, and the toggle stays visible.
void TstFileListFrame::telvarStampTooSmall()
{
    GV.TipoFirma = TipoFirmaCode::Telvar;
    GV.PadesDimensionX = 49;
    AddAll(MakeFiles("tt", {"a.pdf"}));
    m_frame->BT_EseguiSuFileClick();
    QCOMPARE(g_signer.runs, 0);
    QCOMPARE(m_prompts.messages(), QStringList{"L'immagine selezionata per il timbro è troppo piccola."});
    QCOMPARE(m_prompts.shown[0].kind, TMsgDlgType::Warning);
    QVERIFY(m_host.presaVisioneVisibile);
}

// Registering an empty routine for a type makes the run refuse with a message and leaves no run in
// progress.
void TstFileListFrame::typeWithoutRoutine()
{
    RegistraBatchFirma(TipoFirmaCode::XAdES, TBatchRoutine());
    GV.TipoFirma = TipoFirmaCode::XAdES;
    AddAll(MakeFiles("nr", {"a.xml"}));
    m_frame->BT_EseguiSuFileClick();
    QCOMPARE(g_signer.runs, 0);
    QCOMPARE(m_prompts.messages(), QStringList{"La firma per il tipo selezionato non è disponibile."});
    QVERIFY(!m_frame->FirmaInCorso());
}

// Filling the list after a run first removes the signed rows. a.pdf goes, while the failed b stays
// with both marks hidden, though its not-signed opacity remains 1, and the new file follows it.
void TstFileListFrame::nextFillRemovesSignedRows()
{
    AddAll(MakeFiles("next", {"a.pdf", "b FAIL.pdf"}));
    m_frame->BT_EseguiSuFileClick();
    const QString extra = MakeFiles("next2", {"z.pdf"}).first();
    m_frame->SetSceltaFile([&](const QString&, const QString&, const QString&) { return QStringList{extra}; });
    m_frame->BT_SelectFileClick();

    QCOMPARE(m_frame->NumeroRighe(), 2);
    QCOMPARE(m_frame->ArrayNomeFile().At(0).NomeFilePdf, m_dir.filePath("next/b FAIL.pdf"));
    QCOMPARE(m_frame->ArrayNomeFile().At(1).NomeFilePdf, extra);
    TFileListRow* failed = m_frame->Riga(0);
    QVERIFY(failed->findChild<QLabel*>("FlagNotSignedPDF")->isHidden());
    QVERIFY(failed->findChild<QLabel*>("FlagSignedPDF")->isHidden());
    QCOMPARE(failed->OpacitaFlagNotSigned(), 1.0); // kept for the stop rule
    QCOMPARE(m_host.status.last(), QStringLiteral("Sono stati selezionati 2 file da firmare."));
}

// Remove all empties rows and array, asks the host once to show the type, and hides the toggle
// because VisualizzaToolBar1 finds no rows.
void TstFileListFrame::removeAll()
{
    AddAll(MakeFiles("all", {"a.pdf", "b.pdf"}));
    QVERIFY(m_host.presaVisioneVisibile);
    m_frame->Sb_RemoveAllFileClick();
    QCOMPARE(m_frame->NumeroRighe(), 0);
    QCOMPARE(m_frame->ArrayNomeFile().Length(), 0);
    QCOMPARE(m_host.tipoFirmaMostrato, 1);
    QVERIFY(!m_host.presaVisioneVisibile);
}

// A callback host with only three callbacks set is enough for a drop of .xml files, and the
// extension is matched regardless of case.
void TstFileListFrame::callbacksHost()
{
    TFileListHostCallbacks host;
    QStringList status;
    int layouts = 0;
    host.estensioneTipoFirma = [] { return QStringLiteral(".xml"); };
    host.updateStatusBar = [&](int, int, const QString& text) { status << text; };
    host.visualizzaToolBar1 = [&] { ++layouts; };
    TFileListFrame frame(&host);
    GV.TipoFirma = TipoFirmaCode::XAdES;
    frame.LB_FileToSignDragDrop(MakeFiles("cb", {"a.xml", "b.XML"}));
    QCOMPARE(frame.NumeroRighe(), 2);
    QCOMPARE(status.last(), QStringLiteral("Sono stati selezionati 2 file da firmare."));
    // Only a lower bound on toolbar updates is checked, not their exact number.
    QVERIFY(layouts >= 3);
    frame.ArrayNomeFileEmpty(); // rows remain: the array stays
    QCOMPARE(frame.ArrayNomeFile().Length(), 2);
}

// Creates the QApplication and runs each private slot test in turn, with init before and cleanup
// after each one.
QTEST_MAIN(TstFileListFrame)
#include "tst_filelistframe.moc"
