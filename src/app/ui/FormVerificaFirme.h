#pragma once

#include "app/verify/VerifySignedFiles.h"

#include <QDialog>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <optional>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QTextBrowser;
class QThread;
class QTreeWidget;
class QTreeWidgetItem;

namespace telvar {

// The verification window: the signed files with their signatures, each with its status in an icon
// and in words, and the details of the one selected (signer, certificate, chain, why it is not
// valid, what a PDF signature covers). The files are verified off the GUI thread with the anchors of
// the installation; the documents inside enveloping formats go to a private temporary folder that
// "Apri il documento" opens from and that is removed with the window. An XML signature's document is
// never opened as what was signed (it may hold unsigned look-alikes beside the signed part):
// "Mostra contenuto firmato" shows the content its references were digested over instead.
class TFrmVerificaFirme : public QDialog {
    Q_OBJECT
public:
    explicit TFrmVerificaFirme(const QStringList& files, QWidget* parent = nullptr);
    ~TFrmVerificaFirme() override;

    bool InCorso() const { return m_worker != nullptr; }
    // The private folder that receives the signed content; removed when the window goes.
    QString CartellaEstrazione() const { return m_extract.path(); }

    // The status icon of a verdict, drawn in code so it looks the same on every desktop.
    static QIcon IconaEsito(engine::verify::Verdict verdict);

    QTreeWidget* Tv_Firme;
    QTextBrowser* Tx_Dettagli;
    QLabel* Lb_Avviso;
    QLabel* Lb_Stato;
    QProgressBar* Pb_Verifica;
    QPushButton* Bt_ApriDocumento;
    QPushButton* Bt_MostraContenuto;
    QPushButton* Bt_Chiudi;

signals:
    void verificaTerminata();

private:
    struct FileRow {
        QString path;
        std::optional<engine::verify::FileReport> report;
        QStringList documents; // what verification extracted from it
        QTreeWidgetItem* item = nullptr;
    };

    void Avvia(const QStringList& files);
    void MostraFile(int index, const engine::verify::FileReport& report);
    void Terminata();
    void MostraSelezione();
    void Bt_ApriDocumentoClick();
    void ApriDocumento(const QString& path);
    void Bt_MostraContenutoClick();
    // The signed content of the selection: the selected signature's, or every signature's of the
    // selected file; empty when none has content of its own to show.
    QString ContenutoFirmatoSelezione() const;
    int RigaSelezionata() const;
    QString DettagliFile(const FileRow& row) const;
    QString DettagliFirma(const engine::verify::SignatureReport& signature) const;

    QTemporaryDir m_extract;
    std::vector<FileRow> m_rows;
    QThread* m_worker = nullptr;
    std::atomic<bool> m_stop{false};
    VerificationRun m_run; // written by the worker, read after it has finished
    int m_done = 0;
    bool m_finita = false; // the run has ended (completed, stopped or refused)
};

} // namespace telvar
