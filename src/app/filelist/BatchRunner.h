#pragma once

#include "app/filelist/BatchRows.h"
#include "app/session/SigningSession.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <vector>

namespace telvar {

struct TRec_GV;

// The configuration fields a batch reads, taken when the batch is asked for: nothing of the global
// configuration record is read while it runs.
struct BatchSettings {
    DeviceSettings dispositivo;
    // PAdES and Telvar: the stamp and where it goes, the checks of a signed document.
    quint8 PadesVisibileSignature = 0;
    qint32 PadesPositionX = 0;
    qint32 PadesPositionY = 0;
    qint32 PadesDimensionX = 0;
    qint32 PadesDimensionY = 0;
    qint32 PadesPagePos = 0;
    qint32 PadesPosQRCode = 0;
    qint32 PosizionamentoQRCode = 0;
    bool PadesMultifirma = false;
    bool PadesAllertMultifirma = false;
    bool GetDataFromCert = false;
    bool GetDataFromForm = false;
    bool GetDataFromImmage = false;
    QString Disclaimer;
    // Telvar: the archive account the signed documents go to, asked for at each upload: while a
    // run waits on a message the account window may renew the token, and the next upload uses it.
    struct AccountArchivio {
        QString NomeServerTelvar;
        QString UserId;
        QString TokenId;
    };
    std::function<AccountArchivio()> accountArchivio;

    // The fields of gv as they are now; the archive account as it is at each upload.
    static BatchSettings From(const TRec_GV& gv);
};

// A batch to sign: the files in list order, the signature type (TipoFirma), the device kind
// (TipoSSCD) and the settings.
struct BatchRequest {
    QStringList files;
    quint8 TipoFirma = 0;
    quint8 TipoSSCD = 0;
    BatchSettings impostazioni;
};

// What became of one file.
struct BatchOutcome {
    enum class Stato { NonToccato, Firmato, NonFirmato };
    Stato stato = Stato::NonToccato;
    QString output; // the signed file (for ASiC the container), when signed
    QString motivo; // why it was not signed, when the batch said
};

// What a batch reports while it runs. Every call has an empty default.
class BatchObserver {
public:
    virtual ~BatchObserver() = default;
    // A row is taken in hand (its file is read).
    virtual void RigaIniziata(int riga) { (void)riga; }
    // A row was marked signed or not signed, or given its reason.
    virtual void RigaConclusa(int riga, const BatchOutcome& esito)
    {
        (void)riga;
        (void)esito;
    }
    // Progress texts: Code 2 with {n}, Code 1 with {k, n} (TestoLbActiveStep).
    virtual void Avanzamento(quint8 Code, const QStringList& StrList)
    {
        (void)Code;
        (void)StrList;
    }
    // Lets the event loop run (repaints, the stop button, windows opened by the signers).
    virtual void Pump() {}
    // The batch is busy between files (the hourglass) or no longer.
    virtual void Occupato(bool occupato) { (void)occupato; }
};

// One run of a batch as a format routine sees it: the request, the rows it marks, the observer it
// reports to and the signing session it opens once. Rows are addressed by index; the rows stay as
// they are for the whole run.
class BatchRun {
public:
    BatchRun(const BatchRequest& request, BatchRows& rows, BatchObserver& observer);
    ~BatchRun();
    BatchRun(const BatchRun&) = delete;
    BatchRun& operator=(const BatchRun&) = delete;

    const BatchRequest& Richiesta() const { return m_request; }
    const BatchSettings& Impostazioni() const { return m_request.impostazioni; }
    quint8 TipoFirma() const { return m_request.TipoFirma; }
    quint8 TipoSSCD() const { return m_request.TipoSSCD; }

    // Opens the device of the request's kind (AttivaFirma, which tells the user when it cannot);
    // true when the session is open. Called once per run.
    bool ApriSessione();
    // The open session; null before ApriSessione and after ChiudiSessione.
    SigningSession* Sessione() { return m_session.get(); }
    // Ends the session now (the remote session is closed here); the run's end does it otherwise.
    void ChiudiSessione();

    int NumeroRighe() const { return m_rows.Count(); }
    // The row's file, read when the row is taken in hand.
    TRec_File FileRiga(int riga);
    // Marks a row signed or not signed.
    void SegnaEsitoRiga(int riga, bool firmato);
    // Why a row was not signed, for the user to read at the row.
    void MotivoRiga(int riga, const QString& motivo);
    // The signed file of a row, as the outcome gives it back.
    void OutputRiga(int riga, const QString& output);
    // Records the outputs of a row in the file array (the list's "view signed file" opens them).
    void ArrayNomeFileAddSignedFile(const QString& FilePdfSigned, const QString& FilePdfSignedEnCoded, int Pos);
    // The row failed in this run or an earlier one: what the stop rule reads of the previous row.
    bool RigaGiaNonFirmata(int riga) const;

    void AggiornaLbActiveStep(quint8 Code, const QStringList& StrList);
    void ProcessaMessaggi();
    void CursoreAttesa(bool attesa);

    const std::vector<BatchOutcome>& Esiti() const { return m_esiti; }

private:
    BatchOutcome* Esito(int riga);

    const BatchRequest& m_request;
    BatchRows& m_rows;
    BatchObserver& m_observer;
    std::unique_ptr<SigningSession> m_session;
    std::vector<BatchOutcome> m_esiti;
    bool m_attesa = false;
};

// The batch routine of a signature type: called once per run.
using TBatchRoutine = std::function<void(BatchRun& batch)>;

// Runs a batch: the routine of the request's signature type over the rows, with one signing session
// opened at its start and ended on every path. Returns one outcome per file, in list order.
class BatchRunner {
public:
    // Rows of its own, made from each request's files.
    BatchRunner() = default;
    // The rows of a list that outlives the run (the window's): the marks of earlier runs count for
    // the stop rule. Rows that do not match the request's files are replaced by them.
    explicit BatchRunner(BatchRows& rows) : m_rows(&rows) {}

    std::vector<BatchOutcome> Run(const BatchRequest& request, BatchObserver& observer);
    // The same with a routine given by the caller instead of the registered one.
    std::vector<BatchOutcome> Run(const BatchRequest& request, BatchObserver& observer, const TBatchRoutine& routine);

private:
    BatchRows* m_rows = nullptr;
};

} // namespace telvar
