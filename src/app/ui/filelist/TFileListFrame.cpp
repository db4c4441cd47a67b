/*
 * Keeps the list of files to sign and drives a signing batch over it. A drop-only list box hands
 * local paths to the frame, which splits off already-signed files for verification, checks each
 * file against the current signature type and size limit, and adds one row widget per file. The
 * list widget and the row model m_righe stay aligned index by index: every add and removal touches
 * both at the same position. While AvviaBatch runs, m_running makes every editing entry point
 * refuse, and the batch reports back through RigaConclusa, Avanzamento, Pump and Occupato.
 */
#include "app/ui/filelist/TFileListFrame.h"
#include "app/verify/VerifySignedFiles.h"

#include "app/UserPrompts.h"
#include "app/session/ConfigurationSave.h"
#include "foundation/uGlobalDefinitions.h"
#include "foundation/uLogger.h"
#include "periphery/uCursorService.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMimeData>
#include <QStandardPaths>
#include <QUrl>
#include <QVBoxLayout>

#include <exception>
#include <typeinfo>

namespace telvar {

namespace {
const QString kUnit = QStringLiteral("FormMain");
// Minimum height in pixels given to each row's list item, whatever the row widget asks for.
constexpr int kAltezzaRiga = 32;

// Only local files count: non-local URLs are skipped, and a null or URL-less payload gives an
// empty list.
QStringList FileLocali(const QMimeData* mime)
{
    QStringList paths;
    if (!mime || !mime->hasUrls())
        return paths;
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile())
            paths << url.toLocalFile();
    }
    return paths;
}
} // namespace

TFileListBox::TFileListBox(QWidget* parent) : QListWidget(parent)
{
    setObjectName(QStringLiteral("LB_FileToSign"));
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
    setAlternatingRowColors(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
}

void TFileListBox::dragEnterEvent(QDragEnterEvent* event)
{
    // Without this the enter event would keep the default answer, and the later move events would
    // not be reached.
    dragMoveEvent(event); // an entering drag is answered as a moving one
}

void TFileListBox::dragMoveEvent(QDragMoveEvent* event)
{
    // While a batch runs, drops are turned off through SetDropAbilitato, so the cursor shows the
    // drag as refused.
    if (!m_dropAbilitato) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void TFileListBox::dropEvent(QDropEvent* event)
{
    const QStringList paths = FileLocali(event->mimeData());
    // A drop holding only non-local URLs is refused here, so fileDropped is never emitted with an
    // empty list.
    if (!m_dropAbilitato || paths.isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    emit fileDropped(paths);
}

TFileListFrame::TFileListFrame(TFileListHost* host, QWidget* parent) : QWidget(parent), m_host(host)
{
    setObjectName(QStringLiteral("TFileListFrame"));
    m_list = new TFileListBox(this);

    m_stop = new QToolButton(this);
    m_stop->setObjectName(QStringLiteral("Sb_StopSigning"));
    m_stop->setToolTip(QStringLiteral("Interrompe la firma"));
    m_stop->setIcon(style()->standardIcon(QStyle::SP_BrowserStop));
    m_stop->setFixedSize(32, 32);
    m_stop->setAutoRaise(true);
    m_stop->setVisible(false);
    m_stop->setEnabled(false);

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("Pb_ProgressoFirma"));
    m_progress->setFormat(QStringLiteral("%v / %m"));
    m_progress->setTextVisible(true);
    m_progress->setVisible(false);

    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(0, 0, 0, 0);
    bottom->addWidget(m_stop);
    bottom->addWidget(m_progress, 1);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(m_list, 1);
    lay->addLayout(bottom);

    // File choice and opening a path go through these two callables; the rest of the frame never
    // calls QFileDialog or QDesktopServices directly.
    m_sceltaFile = [this](const QString& title, const QString& dir, const QString& filter) {
        return QFileDialog::getOpenFileNames(this, title, dir, filter);
    };
    m_apriPercorso = [](const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };

    connect(m_list, &TFileListBox::fileDropped, this, &TFileListFrame::LB_FileToSignDragDrop);
    connect(m_stop, &QToolButton::clicked, this, &TFileListFrame::Img_StopSigningClick);
    // Each row is drawn from the model; the batch never reads a row's look.
    m_righe.onRigaCambiata = [this](int riga) { MostraRiga(riga); };
}

void TFileListFrame::SetStopButton(QToolButton* button)
{
    // A null button, or the one already in place, leaves things as they are. Otherwise the frame's
    // own button is deleted along with its connection, and the new one starts hidden and disabled
    // like it.
    if (!button || button == m_stop)
        return;
    delete m_stop;
    m_stop = button;
    m_stop->setVisible(false);
    m_stop->setEnabled(false);
    connect(m_stop, &QToolButton::clicked, this, &TFileListFrame::Img_StopSigningClick);
}

TFileListFrame::~TFileListFrame()
{
    // Gives the normal cursor back if this frame still holds the hourglass.
    CursoreAttesa(false);
}

TFileListRow* TFileListFrame::Riga(int i) const
{
    // Also null when the item carries no TFileListRow widget.
    if (i < 0 || i >= m_list->count())
        return nullptr;
    return qobject_cast<TFileListRow*>(m_list->itemWidget(m_list->item(i)));
}

int TFileListFrame::IndiceRiga(const TFileListRow* row) const
{
    // The first row with the same text: names are unique in the list.
    for (int i = 0; i < m_list->count(); ++i) {
        const TFileListRow* r = Riga(i);
        // Rows are matched by their text, not by pointer, so a row widget no longer in the list
        // still finds its namesake; -1 when none matches.
        if (r && r->Text() == row->Text())
            return i;
    }
    return -1;
}

bool TFileListFrame::RifiutaDuranteFirma(const QString& routine) const
{
    if (!m_running)
        return false;
    WriteLogLine(TLogKind::Info, kUnit, routine, QStringLiteral("Operazione non consentita durante la firma."));
    return true;
}

void TFileListFrame::StatusBar(const QString& text)
{
    if (m_host)
        m_host->UpdateStatusBar(2, 0, text);
}

void TFileListFrame::AggiornaLayout()
{
    // An empty list always leaves an empty model too, whichever path emptied it.
    if (m_list->count() == 0)
        m_righe.Svuota();
    if (m_host)
        m_host->VisualizzaToolBar1();
}

void TFileListFrame::ArrayNomeFileEmpty()
{
    // The model is cleared only when the list is already empty; a non-empty list is left
    // untouched.
    if (RifiutaDuranteFirma(QStringLiteral("ArrayNomeFileEmpty")) || m_list->count() > 0)
        return;
    m_righe.Svuota();
}

void TFileListFrame::BT_SelectFileClick()
{
    LogScope scope(kUnit, QStringLiteral("BT_SelectFileClick"));
    if (RifiutaDuranteFirma(QStringLiteral("BT_SelectFileClick")))
        return;
    if (GV.TipoFirma == TipoFirmaCode::Nessuna) {
        Prompts().MessageDlg(
            QStringLiteral("Non è stato selezionato alcu tipo di firma.\r\nSelezionare il tipo di firma."),
            TMsgDlgType::Error, Buttons(TMsgDlgBtn::OK));
        return;
    }
    if (m_host)
        m_host->SetPresaVisione(false);

    // A kept work dir that names a file with an extension falls back to that file's folder. An
    // empty one falls back to Documents, and one that no longer exists falls back to home.
    const QString title = QStringLiteral("Selezionare massimo %1 file da firmare ").arg(MaxFileSelezionabili);
    QString dir = GV.PadesPDFWorkDir;
    if (!dir.isEmpty()) {
        const QFileInfo fi(dir);
        if (!fi.isDir() && !fi.suffix().isEmpty())
            dir = fi.path();
    } else {
        dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    }
    if (!QFileInfo(dir).isDir()) // moved or removed since it was kept
        dir = QDir::homePath();
    // A signed file named in the dialog that this type would not sign is shown, not refused.
    const QStringList files =
        SeparaFileDaVerificare(m_sceltaFile(title, dir, m_host ? m_host->FiltroTipoFirma() : QString()));
    if (files.isEmpty())
        return;
    m_dialogoConSelezione = true;

    QString avviso;
    // n can be smaller than the number chosen. Only the first n names are handled, and the rest
    // are dropped with the text left in avviso.
    const int n = PrepareFileToSign(static_cast<int>(files.size()), avviso);
    CursoreAttesa(true);
    const QString estensione = m_host ? m_host->EstensioneTipoFirma() : QString();
    for (int i = 0; i < n; ++i) {
        const QString& file = files.at(i);
        // A name typed into the dialog escapes its filter: refused now, not after the PIN.
        if (!FileCompatibileConTipoFirma(file, GV.TipoFirma, estensione)) {
            // The hourglass is lifted while the message is up and put back after it. A refused
            // file still uses one of the n places.
            CursoreAttesa(false);
            Prompts().MessageDlg(TestoFileNonCompatibile(file), TMsgDlgType::Error, Buttons(TMsgDlgBtn::OK));
            CursoreAttesa(true);
            continue;
        }
        VisualizzaFileInCaricamento(n, i);
        if (GV.TipoFirma == TipoFirmaCode::Telvar && !TelvarCheckMaxLengt(file))
            continue;
        // A name already in the list is not added, but the work dir below is updated all the same.
        AddFileToLB_FileToSign(file);
        const QString folder = QFileInfo(file).absolutePath();
        // The configuration is saved each time a file's folder differs from the last one kept.
        // Files from two folders alternating save more than once.
        if (folder != GV.PadesPDFWorkDir) {
            GV.PadesPDFWorkDir = folder;
            // The user learns that the folder was not kept.
            SalvaConfigurazione(GV, Prompts(), SaveRequest::ByUser);
        }
    }
    CursoreAttesa(false);
    FineSelezioneFile(avviso);
}

void TFileListFrame::LB_FileToSignDragDrop(const QStringList& paths)
{
    LogScope scope(kUnit, QStringLiteral("LB_FileToSignDragDrop"));
    if (RifiutaDuranteFirma(QStringLiteral("LB_FileToSignDragDrop")) || paths.isEmpty())
        return;
    // Signed files are split off before the type check, so they go to verification even when no
    // signature type is chosen. When only such files were dropped, it returns with no message.
    const QStringList daFirmare = SeparaFileDaVerificare(paths);
    if (daFirmare.isEmpty())
        return;
    if (GV.TipoFirma == TipoFirmaCode::Nessuna) {
        // Without a type no extension can be checked; refuse as the selection does.
        Prompts().MessageDlg(
            QStringLiteral("Non è stato selezionato alcu tipo di firma.\r\nSelezionare il tipo di firma."),
            TMsgDlgType::Error, Buttons(TMsgDlgBtn::OK));
        return;
    }
    if (m_host)
        m_host->SetPresaVisione(false);

    QString avviso;
    const int n = PrepareFileToSign(static_cast<int>(daFirmare.size()), avviso);
    const QString estensione = m_host ? m_host->EstensioneTipoFirma() : QString();
    // Unlike the dialog selection, a drop never changes the kept work dir.
    for (int i = 0; i < n; ++i) {
        const QString& file = daFirmare.at(i);
        // A folder is never taken, not even where any file is.
        if (!FileCompatibileConTipoFirma(file, GV.TipoFirma, estensione)) {
            CursoreAttesa(false);
            Prompts().MessageDlg(TestoFileNonCompatibile(file), TMsgDlgType::Error, Buttons(TMsgDlgBtn::OK));
            continue;
        }
        VisualizzaFileInCaricamento(n, i);
        CursoreAttesa(true);
        if (GV.TipoFirma == TipoFirmaCode::Telvar && !TelvarCheckMaxLengt(file))
            continue;
        AddFileToLB_FileToSign(file);
    }
    CursoreAttesa(false);
    FineSelezioneFile(avviso);
}

QStringList TFileListFrame::SeparaFileDaVerificare(const QStringList& paths)
{
    // With no host nothing can be verified, and every path is treated as one to sign.
    if (!m_host)
        return paths;
    const QString estensione = m_host->EstensioneTipoFirma();
    QStringList daFirmare;
    QStringList daVerificare;
    for (const QString& path : paths) {
        // A file goes to verification only when the current type would refuse it and it looks
        // signed. A file the type accepts is always signed, even if it looks signed already.
        if (!FileCompatibileConTipoFirma(path, GV.TipoFirma, estensione) && LooksLikeSignedFile(path))
            daVerificare << path;
        else
            daFirmare << path;
    }
    // When the host's verification returns false, the split is dropped and every path comes back
    // to be signed. The incompatible ones are then refused one by one by the callers.
    if (!daVerificare.isEmpty() && !m_host->VerificaFileFirmati(daVerificare))
        return paths;
    return daFirmare;
}

bool TFileListFrame::AddFileToLB_FileToSign(const QString& path)
{
    LogScope scope(kUnit, QStringLiteral("AddFileToLB_FileToSign"));
    if (RifiutaDuranteFirma(QStringLiteral("AddFileToLB_FileToSign")))
        return false;
    const QString nome = QFileInfo(path).fileName();
    // Duplicates are judged by file name alone, so a same-named file from another folder is
    // refused and false is returned.
    for (int i = 0; i < m_list->count(); ++i) {
        const TFileListRow* r = Riga(i);
        if (r && r->NomeFile() == nome)
            return false;
    }

    // The path goes into the model before the widget row is made, so both take the same index at
    // the end of their lists.
    m_righe.Aggiungi(path);
    // Painting is paused while the item and its widget are put together, then turned back on.
    m_list->setUpdatesEnabled(false);
    auto* row = new TFileListRow(path);
    auto* item = new QListWidgetItem(m_list);
    item->setSizeHint(QSize(row->sizeHint().width(), qMax(kAltezzaRiga, row->sizeHint().height())));
    m_list->setItemWidget(item, row);
    connect(row, &TFileListRow::removeClicked, this, &TFileListFrame::DoCB_RemovefileClick);
    connect(row, &TFileListRow::viewClicked, this, &TFileListFrame::DoBt_ViewPdfClick);
    connect(row, &TFileListRow::viewSignedClicked, this, &TFileListFrame::DoBt_ViewSignedPdfClick);
    connect(row, &TFileListRow::nomeFileClicked, this, &TFileListFrame::DoBt_NomefileClik);
    m_list->setUpdatesEnabled(true);
    AggiornaLayout();
    return true;
}

int TFileListFrame::PrepareFileToSign(int a, QString& avviso)
{
    LogScope scope(kUnit, QStringLiteral("PrepareFileToSign"));
    EliminaFileGiaFirmatiPresentiInLista();
    // Already-signed rows are dropped first, so the room left is counted on what will really stay
    // in the list.
    const TFileDaCaricare r = CalcolaFileDaCaricare(a, m_list->count(), MaxFileSelezionabili);
    avviso = r.avviso;
    AttivaVisualizzazioneFileInCaricamento(r.n);
    return r.n;
}

void TFileListFrame::AttivaVisualizzazioneFileInCaricamento(int n)
{
    LogScope scope(kUnit, QStringLiteral("AttivaVisualizzazioneFileInCaricamento"));
    StatusBar(TestoCaricamento(n));
}

void TFileListFrame::VisualizzaFileInCaricamento(int n, int i)
{
    LogScope scope(kUnit, QStringLiteral("VisualizzaFileInCaricamento"));
    StatusBar(TestoCaricamento(n, i));
}

void TFileListFrame::FineSelezioneFile(const QString& avviso)
{
    LogScope scope(kUnit, QStringLiteral("FineSelezioneFile"));
    AggiornaLayout();
    if (!avviso.isEmpty())
        StatusBar(avviso);
    else
        AggiornaLbActiveStep(2, {QString::number(m_list->count())});
}

bool TFileListFrame::TelvarCheckMaxLengt(const QString& path)
{
    LogScope scope(kUnit, QStringLiteral("TelvarCheckMaxLengt"));
    const qint64 size = DimensioneFile(path);
    // A size equal to TelvarMaxDimensioneFile is still accepted.
    if (size <= TelvarMaxDimensioneFile)
        return true;
    const QString tail = QStringLiteral(" eccede la dimensione massima del file caricabile.");
    Prompts().MessageDlg(QStringLiteral("Il File ") + path + tail, TMsgDlgType::Warning, Buttons(TMsgDlgBtn::OK));
    WriteLogLine(TLogKind::Info, kUnit, QStringLiteral("TelvarCheckMaxLengt"),
                 QStringLiteral("Il File ") + path + QStringLiteral(" dim = ") + QString::number(size) + tail);
    return false;
}

void TFileListFrame::EliminaFileGiaFirmatiPresentiInLista()
{
    LogScope scope(kUnit, QStringLiteral("EliminaFileGiaFirmatiPresentiInLista"));
    if (RifiutaDuranteFirma(QStringLiteral("EliminaFileGiaFirmatiPresentiInLista")))
        return;
    // Backwards, so removing row i does not shift the rows still to visit. Indices past the
    // model's end are skipped. Every row not yet signed, including one that failed, goes back to
    // Nuovo.
    for (int i = m_list->count() - 1; i >= 0; --i) {
        if (i >= m_righe.Count())
            continue;
        if (m_righe.StatoRiga(i) == BatchRows::Stato::Firmato)
            RimuoviRiga(i);
        else
            m_righe.RiportaANuovo(i);
    }
    AggiornaLayout();
}

void TFileListFrame::Sb_RemoveAllFileClick()
{
    LogScope scope(kUnit, QStringLiteral("Sb_RemoveAllFileClick"));
    if (RifiutaDuranteFirma(QStringLiteral("Sb_RemoveAllFileClick")))
        return;
    // Backwards for the same reason as above: each removal shifts only rows already handled.
    for (int i = m_list->count() - 1; i >= 0; --i)
        RimuoviRiga(i);
    AggiornaLayout();
    if (m_host)
        m_host->VisualizzaTipoFirma();
}

void TFileListFrame::RimuoviRiga(int i)
{
    // The widget item and the model entry are removed at the same index, so the two stay aligned.
    delete m_list->takeItem(i);
    m_righe.Rimuovi(i);
}

void TFileListFrame::DoCB_RemovefileClick(TFileListRow* row)
{
    LogScope scope(kUnit, QStringLiteral("DoCB_RemovefileClick"));
    if (RifiutaDuranteFirma(QStringLiteral("DoCB_RemovefileClick")))
        return;
    const int i = IndiceRiga(row);
    if (i < 0)
        return;
    RimuoviRiga(i);
    AggiornaLayout();
}

void TFileListFrame::DoBt_ViewPdfClick(TFileListRow* row)
{
    LogScope scope(kUnit, QStringLiteral("DoBt_ViewPdfClick"));
    const int i = IndiceRiga(row);
    // The model index is checked too, since Riga and m_righe could differ in length.
    if (i >= 0 && i < m_righe.Count())
        ViewFile(m_righe.File(i).NomeFilePdf);
}

void TFileListFrame::DoBt_ViewSignedPdfClick(TFileListRow* row)
{
    LogScope scope(kUnit, QStringLiteral("DoBt_ViewSignedPdfClick"));
    const int i = IndiceRiga(row);
    if (i < 0 || i >= m_righe.Count())
        return;
    const QString signedFile = m_righe.File(i).NomeFilePdfSigned;
    if (signedFile.isEmpty()) {
        // New rows and outputs that are not recorded (JAdES, ASiC): nothing to open.
        WriteLogLine(TLogKind::Info, kUnit, QStringLiteral("DoBt_ViewSignedPdfClick"),
                     QStringLiteral("Nessun file firmato per ") + m_righe.File(i).NomeFilePdf);
        return;
    }
    // An envelope has no viewer of its own: show its folder.
    if (signedFile.endsWith(QStringLiteral(".p7m"), Qt::CaseSensitive))
        ViewFile(QFileInfo(signedFile).absolutePath());
    else
        ViewFile(signedFile);
}

void TFileListFrame::DoBt_NomefileClik(TFileListRow* row)
{
    LogScope scope(kUnit, QStringLiteral("DoBt_NomefileClik"));
    const int i = IndiceRiga(row);
    if (i < 0 || i >= m_righe.Count())
        return;
    const QString path = m_righe.File(i).NomeFilePdf;
    // The path is shown in a message, and choosing Retry copies it to the clipboard; OK just
    // closes it.
    if (Prompts().MessageDlg(path, TMsgDlgType::Custom, TMsgDlgBtn::OK | TMsgDlgBtn::Retry) == mrRetry)
        QApplication::clipboard()->setText(path);
}

void TFileListFrame::ViewFile(const QString& path)
{
    LogScope scope(kUnit, QStringLiteral("ViewFile"));
    // With no opener set, nothing happens.
    if (m_apriPercorso)
        m_apriPercorso(path);
}

void TFileListFrame::BT_EseguiSuFileClick()
{
    LogScope scope(kUnit, QStringLiteral("BT_EseguiSuFileClick"));
    // Pump lets events run during the batch, so this click can arrive again while one is running.
    if (m_running) {
        // The loop reads the list by index: a second run would sign under its feet.
        WriteLogLine(TLogKind::Info, kUnit, QStringLiteral("BT_EseguiSuFileClick"),
                     QStringLiteral("Firma già in corso: richiesta ignorata."));
        return;
    }
    EliminaFileGiaFirmatiPresentiInLista();
    // The stop button is shown only when there is more than one row to sign.
    if (m_list->count() > 1) {
        m_stop->setVisible(true);
        m_stop->setEnabled(true);
    }
    if (m_host)
        m_host->SetPresaVisioneVisibile(false);
    CursoreAttesa(false);

    const quint8 tipo = GV.TipoFirma;
    const int minDim = m_host ? m_host->MinDimTimbro() : 0;
    // For Telvar, a stamp image with either side below the host's minimum only warns, and nothing
    // is signed.
    if (tipo == TipoFirmaCode::Telvar && (GV.PadesDimensionX < minDim || GV.PadesDimensionY < minDim)) {
        Prompts().MessageDlg(QStringLiteral("L'immagine selezionata per il timbro è troppo piccola."),
                             TMsgDlgType::Warning, Buttons(TMsgDlgBtn::OK));
    } else if (tipo >= TipoFirmaCode::Telvar && tipo <= TipoFirmaCode::JAdES) {
        AvviaBatch(tipo, GV.TipoSSCD);
    }

    m_stop->setVisible(false);
    m_stop->setEnabled(false);
    if (m_host)
        m_host->SetPresaVisione(false);
    AggiornaLayout();
}

void TFileListFrame::AvviaBatch(quint8 tipoFirma, quint8 tipoSSCD)
{
    // When BatchFirma(tipoFirma) is false, the batch is never started and the list is left
    // unlocked.
    if (!BatchFirma(tipoFirma)) {
        WriteLogLine(TLogKind::Error, kUnit, QStringLiteral("BT_EseguiSuFileClick"),
                     QStringLiteral("Nessuna routine di firma per TipoFirma = %1").arg(tipoFirma));
        Prompts().MessageDlg(QStringLiteral("La firma per il tipo selezionato non è disponibile."), TMsgDlgType::Error,
                             Buttons(TMsgDlgBtn::OK));
        return;
    }

    // The list and the array stay as they are until the routine returns: drops, removals and new
    // selections are refused meanwhile.
    m_running = true;
    m_list->SetDropAbilitato(false);
    for (int i = 0; i < m_list->count(); ++i) {
        if (TFileListRow* r = Riga(i))
            r->Cb_RemoveFile()->setEnabled(false);
    }
    // One flag per row, so that RigaConclusa counts each row once.
    m_righeConcluse.assign(static_cast<size_t>(m_list->count()), false);
    m_conclusi = 0;
    // At least 1, because a 0..0 range would turn the bar into a busy indicator.
    m_progress->setRange(0, qMax(1, m_list->count()));
    m_progress->setValue(0);
    m_progress->setVisible(true);
    if (m_host)
        m_host->FirmaInCorso(true);

    // The batch reads nothing of the configuration while it runs: what it needs is taken here.
    const BatchRequest request{m_righe.Files(), tipoFirma, tipoSSCD, BatchSettings::From(GV)};
    // Every exception is caught and logged, so the unlocking below always runs and m_running never
    // stays set.
    try {
        BatchRunner(m_righe).Run(request, *this);
    } catch (const std::exception& e) {
        WriteExceptionLine(kUnit, QStringLiteral("BT_EseguiSuFileClick"), QString::fromLatin1(typeid(e).name()),
                           QString::fromLocal8Bit(e.what()));
    } catch (...) {
        WriteExceptionLine(kUnit, QStringLiteral("BT_EseguiSuFileClick"), QStringLiteral("unknown"),
                           QStringLiteral("eccezione non standard"));
    }

    CursoreAttesa(false);
    m_progress->setVisible(false);
    for (int i = 0; i < m_list->count(); ++i) {
        if (TFileListRow* r = Riga(i))
            r->Cb_RemoveFile()->setEnabled(true);
    }
    m_list->SetDropAbilitato(true);
    m_running = false;
    if (m_host)
        m_host->FirmaInCorso(false);
}

void TFileListFrame::Img_StopSigningClick()
{
    LogScope scope(kUnit, QStringLiteral("Img_StopSigningClick"));
    // Only raises the stop flag through SetStopFirma.
    SetStopFirma(true);
}

void TFileListFrame::MostraRiga(int riga)
{
    TFileListRow* r = Riga(riga);
    // Both the widget and the model entry must exist. The state picks the row's look, and the
    // reason text is set every time, even for new rows.
    if (!r || riga >= m_righe.Count())
        return;
    switch (m_righe.StatoRiga(riga)) {
    case BatchRows::Stato::Firmato:
        r->SetStatoFirmato();
        break;
    case BatchRows::Stato::NonFirmato:
        r->SetStatoNonFirmato();
        break;
    case BatchRows::Stato::Nuovo:
        r->NascondiFlag();
        break;
    }
    r->SetMotivoNonFirmato(m_righe.Motivo(riga));
    r->update();
}

void TFileListFrame::RigaConclusa(int riga, const BatchOutcome&)
{
    LogScope scope(kUnit, QStringLiteral("SegnaEsitoRiga"));
    // Reports outside a run, out of range, or for a row already counted leave the bar as it is.
    // Example: with three rows, row 1 reported twice gives a value of 1, not 2.
    if (m_running && riga >= 0 && riga < static_cast<int>(m_righeConcluse.size()) &&
        !m_righeConcluse[static_cast<size_t>(riga)]) {
        m_righeConcluse[static_cast<size_t>(riga)] = true;
        m_progress->setValue(++m_conclusi);
    }
}

void TFileListFrame::Avanzamento(quint8 Code, const QStringList& StrList)
{
    AggiornaLbActiveStep(Code, StrList);
}

void TFileListFrame::Pump()
{
    // Lets the interface, and the stop button, react while the batch works on the calling thread.
    QCoreApplication::processEvents();
}

void TFileListFrame::Occupato(bool occupato)
{
    CursoreAttesa(occupato);
}

void TFileListFrame::ArrayNomeFileAddSignedFile(const QString& FilePdfSigned, const QString& FilePdfSignedEnCoded,
                                                int Pos)
{
    LogScope scope(kUnit, QStringLiteral("ArrayNomeFileAddSignedFile"));
    // Records the outputs for row Pos; DoBt_ViewSignedPdfClick later reads the first of them as
    // NomeFilePdfSigned.
    m_righe.RegistraOutput(Pos, FilePdfSigned, FilePdfSignedEnCoded);
}

void TFileListFrame::AggiornaLbActiveStep(quint8 Code, const QStringList& StrList)
{
    LogScope scope(kUnit, QStringLiteral("AggiornaLbActiveStep"));
    const QString text = TestoLbActiveStep(Code, StrList);
    // When TestoLbActiveStep returns an empty text, the status bar keeps what it shows.
    if (!text.isEmpty())
        StatusBar(text);
}

double TFileListFrame::OpacitaFlagNotSigned(int riga) const
{
    const TFileListRow* r = Riga(riga);
    // 0.0 when there is no row at that index.
    return r ? r->OpacitaFlagNotSigned() : 0.0;
}

void TFileListFrame::CursoreAttesa(bool attesa)
{
    // Through the cursor service, so that a window opened meanwhile (the stamp lines) can take the
    // normal cursor and give the hourglass back when it closes.
    if (attesa && !m_cursoreAttesa) {
        SetAppCursor(crHourGlass);
        m_cursoreAttesa = true;
    } else if (!attesa && m_cursoreAttesa) {
        SetAppCursor(crDefault);
        m_cursoreAttesa = false;
    }
}

} // namespace telvar
