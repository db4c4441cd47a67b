#pragma once

#include "app/filelist/BatchRows.h"
#include "app/filelist/BatchRunner.h"
#include "app/filelist/uBatchFirma.h"
#include "app/filelist/uFileList.h"
#include "app/ui/filelist/TFileListHost.h"
#include "app/ui/filelist/TFileListRow.h"

#include <QListWidget>
#include <QProgressBar>
#include <QStringList>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <vector>

namespace telvar {

// The list widget of the frame: takes drops of local files (any drag over it is offered the copy
// operation) and hands the dropped paths on.
class TFileListBox : public QListWidget {
    Q_OBJECT
public:
    explicit TFileListBox(QWidget* parent = nullptr);
    // While false (a run is going on) drags are refused.
    void SetDropAbilitato(bool enabled) { m_dropAbilitato = enabled; }

signals:
    void fileDropped(const QStringList& paths);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool m_dropAbilitato = true;
};

// The file list of the main window with everything that fills it and the run that signs it. The
// window hosts it and answers its needs through TFileListHost; the stop button and the progress
// bar belong to the frame and may be moved into the window's toolbar and status bar. The rows'
// state is the model's (BatchRows): each row is drawn from it, and a run (BatchRunner) marks the
// model while the frame observes the run for its progress texts and bar.
class TFileListFrame : public QWidget, public BatchObserver {
    Q_OBJECT
public:
    explicit TFileListFrame(TFileListHost* host, QWidget* parent = nullptr);
    ~TFileListFrame() override;

    // Seams to the desktop: the open dialog (title, initial folder, filter -> chosen files) and
    // the shell's "open" of a path.
    using TSceltaFile = std::function<QStringList(const QString& title, const QString& dir, const QString& filter)>;
    using TApriPercorso = std::function<void(const QString& path)>;
    void SetSceltaFile(TSceltaFile scelta) { m_sceltaFile = std::move(scelta); }
    void SetApriPercorso(TApriPercorso apri) { m_apriPercorso = std::move(apri); }

    // Uses the window's own stop button (e.g. the toolbar's Sb_StopSigning) instead of the frame's.
    void SetStopButton(QToolButton* button);
    // True once the open dialog returned files: the consent tick then removes the signed rows.
    bool DialogoConSelezione() const { return m_dialogoConSelezione; }

    TFileListBox* LB_FileToSign() const { return m_list; }
    QToolButton* Sb_StopSigning() const { return m_stop; }
    QProgressBar* ProgressBar() const { return m_progress; }
    TFileListRow* Riga(int i) const;
    const TArrayNomeFile& ArrayNomeFile() const { return m_righe.ArrayNomeFile(); }
    const BatchRows& Righe() const { return m_righe; }
    int NumeroRighe() const { return m_list->count(); }
    bool FirmaInCorso() const { return m_running; }
    // Empties the file array when the list is empty (the toolbar layout asks for it); refused
    // while a run reads the array.
    void ArrayNomeFileEmpty();

    // Filling the list.
    void BT_SelectFileClick();
    void LB_FileToSignDragDrop(const QStringList& paths);
    bool AddFileToLB_FileToSign(const QString& path);
    // Removes the signed rows, then works out how many of a new files fit (the warning text when the
    // limit cuts them) and shows the loading text. The rows are counted after the removal.
    int PrepareFileToSign(int a, QString& avviso);
    void AttivaVisualizzazioneFileInCaricamento(int n);
    void VisualizzaFileInCaricamento(int n, int i);
    void FineSelezioneFile(const QString& avviso);
    bool TelvarCheckMaxLengt(const QString& path);
    void EliminaFileGiaFirmatiPresentiInLista();
    void Sb_RemoveAllFileClick();

    // Row actions.
    void DoCB_RemovefileClick(TFileListRow* row);
    void DoBt_ViewPdfClick(TFileListRow* row);
    void DoBt_ViewSignedPdfClick(TFileListRow* row);
    void DoBt_NomefileClik(TFileListRow* row);
    void ViewFile(const QString& path);

    // The run.
    void BT_EseguiSuFileClick();
    void Img_StopSigningClick();

    // Records the outputs of row Pos in the file array.
    void ArrayNomeFileAddSignedFile(const QString& FilePdfSigned, const QString& FilePdfSignedEnCoded, int Pos);
    void AggiornaLbActiveStep(quint8 Code, const QStringList& StrList);
    // Opacity of the row's not-signed mark, as drawn.
    double OpacitaFlagNotSigned(int riga) const;
    void CursoreAttesa(bool attesa);

    // BatchObserver
    void RigaConclusa(int riga, const BatchOutcome& esito) override;
    void Avanzamento(quint8 Code, const QStringList& StrList) override;
    void Pump() override;
    void Occupato(bool occupato) override;

private:
    int IndiceRiga(const TFileListRow* row) const;
    // Draws row i as the model holds it.
    void MostraRiga(int riga);
    void RimuoviRiga(int i);
    // After every change of the list: empties the array with the list, then the window's toolbar.
    void AggiornaLayout();
    bool RifiutaDuranteFirma(const QString& routine) const;
    // Hands the signed files among `paths` that the current type would not sign to the host's
    // verification and returns the rest; all of `paths` when the host verifies nothing.
    QStringList SeparaFileDaVerificare(const QStringList& paths);
    void AvviaBatch(quint8 tipoFirma, quint8 tipoSSCD);
    void StatusBar(const QString& text);

    TFileListHost* m_host;
    TFileListBox* m_list;
    QToolButton* m_stop;
    QProgressBar* m_progress;
    BatchRows m_righe;
    TSceltaFile m_sceltaFile;
    TApriPercorso m_apriPercorso;
    bool m_running = false;
    bool m_cursoreAttesa = false;
    bool m_dialogoConSelezione = false;
    std::vector<bool> m_righeConcluse;
    int m_conclusi = 0;
};

} // namespace telvar
