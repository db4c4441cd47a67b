#pragma once

#include "app/filelist/uBatchFirma.h"
#include "signing/engine/Result.h"
#include "signing/engine/SignatureDevice.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

namespace telvar {

class SigningSession;

// Registers the CAdES (3), XAdES (4), ASiC (5) and JAdES (6) batch routines with the batch driver.
// Called once at start-up.
void RegisterFormatSigners();

namespace formati {

// Signs with a device of the session made for this call, through a per-file routine (SignCAdESFile,
// ...); a failure is logged and put in words for the user in motivo.
bool FirmaConDispositivo(const std::function<engine::Status(engine::SignatureDevice&)>& sign, SigningSession& session,
                         const QString& unit, const QString& routine, const QStringList& inputs, QString* motivo);

// What sets the per-file batches of CAdES, XAdES and JAdES apart.
struct TFormatoPerFile {
    QString unit;
    QString routine;                // the batch routine, e.g. "DoFirmaCAdES"
    QString formatKey;              // for GeneraNomeFileFirmato
    bool registraOutput = true;     // outputs recorded with ArrayNomeFileAddSignedFile
    bool logPrimaDiFirmare = false; // "Sono prima di firmare" before each file
    // Signs one file with the session's device; on failure motivo says why, for the user.
    std::function<bool(SigningSession& session, const QString& input, const QString& output, QString* motivo)> firma;
};

// Runs a per-file batch with the run's session. A file that is not signed gets its reason on its
// row and in the end-of-batch message; a failed activation leaves the stop request set.
void EseguiBatchFormato(const TFormatoPerFile& formato, BatchRun& batch);

} // namespace formati
} // namespace telvar
