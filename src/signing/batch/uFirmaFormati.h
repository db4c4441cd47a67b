#pragma once

#include "app/filelist/uBatchFirma.h"
#include "signing/engine/Result.h"
#include "signing/engine/SignatureDevice.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

namespace telvar {

namespace engine {
class CertificateStorage;
}

// Registers the CAdES (3), XAdES (4), ASiC (5) and JAdES (6) batch routines with the batch driver.
// Called once at start-up.
void RegisterFormatSigners();

// Closes the storages that the JAdES and ASiC signers keep for the whole run. Called at shutdown
// (and by tests that change token set).
void ReleaseFormatSigners();

namespace formati {

// Signs with the device of kind TipoSSCD through a per-file routine (SignCAdESFile, ...); a failure
// is logged and put in words for the user in motivo.
bool FirmaConDispositivo(const std::function<engine::Status(engine::SignatureDevice&)>& sign, quint8 TipoSSCD,
                         engine::CertificateStorage& storage, const QString& unit, const QString& routine,
                         const QStringList& inputs, QString* motivo);

// What sets the per-file batches of CAdES, XAdES and JAdES apart.
struct TFormatoPerFile {
    QString unit;
    QString routine;                // the batch routine, e.g. "DoFirmaCAdES"
    QString formatKey;              // for GeneraNomeFileFirmato
    bool registraOutput = true;     // outputs recorded with ArrayNomeFileAddSignedFile
    bool logPrimaDiFirmare = false; // "Sono prima di firmare" before each file
    // Signs one file with the open device; on failure motivo says why, for the user.
    std::function<bool(const QString& input, const QString& output, QString* motivo)> firma;
};

// Runs a per-file batch with the device activated on storage. A file that is not signed gets its
// reason on its row and in the end-of-batch message; a failed activation leaves the stop request
// set. The caller closes the storage.
void EseguiBatchFormato(const TFormatoPerFile& formato, quint8 TipoSSCD, engine::CertificateStorage& storage,
                        TBatchHost& host);

// The end of a batch for the device kind: the remote session would be closed here; an unknown
// kind is logged.
void ChiudiSessione(const QString& unit, const QString& routine, quint8 TipoSSCD);

} // namespace formati
} // namespace telvar
