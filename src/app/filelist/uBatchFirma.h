#pragma once

#include "app/UserPrompts.h"
#include "app/filelist/BatchRunner.h"
#include "app/filelist/uFileList.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

namespace telvar {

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
// row already failed once (BatchRows::GiaNonFirmata) and chiedi() answers yes.
bool RegolaStop(bool stopRichiesto, bool rigaFirmata, int riga, int totale, bool rigaPrecedenteNonFirmata,
                const std::function<bool()>& chiedi = ChiediInterruzioneFirma);

// Outcome of one file in a per-file batch.
enum class TEsitoFile {
    Firmato,    // output written
    NonFirmato, // failed: row marked not signed, stop rule applied
    Scartato,   // signed but then discarded (the archive refused it): the signer marked the row, the
                // stop rule is not applied, a pending stop request still ends the batch
    Saltato     // left as it is, no stop check (the stamp could not be composed)
};

// The per-file skeleton shared by the format signers. Each signer supplies how to sign one file;
// opening the device and ending the session default to the run's (BatchRun::ApriSessione and
// ChiudiSessione).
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
int EseguiBatchPerFile(const TParametriBatch& p, BatchRun& batch);

} // namespace telvar
