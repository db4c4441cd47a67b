#pragma once

#include "Result.h"
#include "SignatureDevice.h"
#include "uBatchFirma.h"
#include "uFirmaCommonCode.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <memory>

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

// Writes the exception line for an engine failure.
void LogErrore(const QString& unit, const QString& routine, const engine::Error& error);

// What went wrong with the file (or files) being signed, in words for the user.
QString MotivoErrore(const engine::Error& error, const QStringList& inputs = {});

// Tells the user that a file was not signed and why.
void MostraFileNonFirmato(const QString& file, const QString& motivo);

// Signs through an engine signer already given its files, with the device of kind TipoSSCD; a
// failure is logged and put in words for the user in motivo.
template <class Signer>
bool FirmaConDispositivo(Signer& signer, quint8 TipoSSCD, engine::CertificateStorage& storage, const QString& unit,
                         const QString& routine, const QStringList& inputs, QString* motivo)
{
    auto device = DispositivoFirma(TipoSSCD, storage);
    const engine::Status status = device ? signer.Sign(**device) : engine::Status(device.error());
    if (status)
        return true;
    LogErrore(unit, routine, status.error());
    if (motivo)
        *motivo = MotivoErrore(status.error(), inputs);
    return false;
}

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

// Runs a per-file batch with the device activated on storage. A file that is not signed is shown
// with its reason; a failed activation leaves the stop request set. The caller closes the storage.
void EseguiBatchFormato(const TFormatoPerFile& formato, quint8 TipoSSCD, engine::CertificateStorage& storage,
                        TBatchHost& host);

// The end of a batch for the device kind: the remote session would be closed here; an unknown
// kind is logged.
void ChiudiSessione(const QString& unit, const QString& routine, quint8 TipoSSCD);

} // namespace formati
} // namespace telvar
