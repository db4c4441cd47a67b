#pragma once

#include "app/UserPrompts.h"
#include "app/filelist/uFileList.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

namespace telvar {

// What a batch routine may do with the file list while it runs. The list and the file array stay
// fixed for the whole run, so rows are addressed by index.
class TBatchHost {
public:
    virtual ~TBatchHost() = default;

    virtual int NumeroRighe() const = 0;
    virtual TRec_File FileRiga(int riga) const = 0;
    // Marks a row signed or not signed and sets its text to the source's file name.
    virtual void SegnaEsitoRiga(int riga, bool firmato, const QString& nomeFile) = 0;
    // Why a row was not signed, for the user to read at the row.
    virtual void MotivoRiga(int riga, const QString& motivo) = 0;
    virtual void ArrayNomeFileAddSignedFile(const QString& FilePdfSigned, const QString& FilePdfSignedEnCoded,
                                            int Pos) = 0;
    virtual void AggiornaLbActiveStep(quint8 Code, const QStringList& StrList) = 0;
    // Opacity of the row's not-signed mark; the stop rule reads it.
    virtual double OpacitaFlagNotSigned(int riga) const = 0;
    // Lets the event loop run (repaints, the stop button, windows opened by the signers).
    virtual void ProcessaMessaggi() = 0;
    virtual void CursoreAttesa(bool attesa) = 0;
};

// The batch routine of a signature type: called once per run with the type and the device kind.
using TBatchRoutine = std::function<void(quint8 TipoFirma, quint8 TipoSSCD, TBatchHost& host)>;

// The signers register their batch routine per type code (PAdES serves 1 and 2); a run calls the
// routine of the current type. Registering an empty routine removes it.
void RegistraBatchFirma(quint8 tipoFirma, TBatchRoutine routine);
TBatchRoutine BatchFirma(quint8 tipoFirma);

// The process-wide stop request: cleared when a batch starts, set by the stop button (and by the
// cancel actions of the stamp placement), read by the batch loop after each row.
bool StopFirmaRichiesto();
void SetStopFirma(bool stop);

// The window is closing: the batch ends after the file in hand, whatever the stop rule says, and
// shows no further message. Cleared when a batch starts.
bool ChiusuraRichiesta();
void SetChiusuraRichiesta(bool closing);

// The question asked when a row fails after a row that also failed while a stop is pending.
bool ChiediInterruzioneFirma();

// Settles the stop request after a row. A signed row leaves it as it is. A failed row clears it
// when it is the first or the last row; otherwise a pending request survives only when the previous
// row carries the not-signed mark at full opacity and chiedi() answers yes.
bool RegolaStop(bool stopRichiesto, bool rigaFirmata, int riga, int totale, double opacitaRigaPrecedente,
                const std::function<bool()>& chiedi = ChiediInterruzioneFirma);

// Outcome of one file in a per-file batch.
enum class TEsitoFile {
    Firmato,    // output written
    NonFirmato, // failed: row marked not signed, stop rule applied
    Scartato,   // signed but then discarded (the archive refused it): the signer marked the row, the
                // stop rule is not applied, a pending stop request still ends the batch
    Saltato     // left as it is, no stop check (the stamp could not be composed)
};

// The per-file skeleton shared by the format signers. Each signer supplies how to open the device,
// how to sign one file and how to close the session.
struct TParametriBatch {
    QString unit;               // log unit of the signer
    QString routine;            // log routine of the batch, e.g. "DoFirmaCAdES"
    QString formatKey;          // key for GeneraNomeFileFirmato
    bool registraOutput = true; // record the output with ArrayNomeFileAddSignedFile
    std::function<bool()> attivaFirma;
    std::function<TEsitoFile(int riga, const QString& input, const QString& output)> firmaFile;
    std::function<void()> chiudiSessione;
    // Why the last file that firmaFile did not sign failed, for the user (empty when unknown).
    std::function<QString()> motivoUltimoFile;
    // The return code of the last upload, logged with a failed row (0 when the format uploads nothing).
    std::function<int()> ultimoRetCode;
    // Icon of the message that confirms a stop.
    TMsgDlgType tipoMessaggioStop = TMsgDlgType::Information;
};

// Runs the skeleton over every row: clears the stop request, activates the device (on failure
// returns without an end-of-batch message), signs row by row with progress texts and marks,
// applies the stop rule, closes the session and shows the end-of-batch message, which lists the
// files not signed with their reasons (each also given to its row). Returns the number
// of signed rows (-1 when the device was not activated).
int EseguiBatchPerFile(const TParametriBatch& p, TBatchHost& host);

} // namespace telvar
