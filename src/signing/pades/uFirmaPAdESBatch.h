#pragma once

#include "uBatchFirma.h"
#include "uFirmaPAdES.h"

#include <QString>
#include <QtGlobal>

#include <functional>

class QDateTime;
class QIODevice;

namespace telvar {

namespace engine {
class CertificateStorage;
class SignatureDevice;
} // namespace engine

// Registers the PAdES batch routine for both types it serves (1 Telvar, 2 PAdES) with the batch
// driver. Called once at start-up.
void RegisterPAdESSigner();

// The archive upload of one Telvar document: service address, user and token, the input's name
// without folder and its digest, the encrypted copy's file name, the encrypted signer data (read
// from its start), the time stamp of the QR code and the signed file's digest. RetCode 0 means
// uploaded; 10000 + status an HTTP status failure.
using TCaricaSuTelvarServer = std::function<void(
    const QString& URLTelvar, const QString& UserId, const QString& TockenId, const QString& FileName,
    const QString& FileNameSHA, const QString& FullFileNameCoded, QIODevice& DatiFirmatarioStream,
    const QString& FormattedDateTime, const QString& SHASignedFile, int& RetCode)>;

// Replaces the upload used by the Telvar batch; an empty function restores the default, which
// reports that the archive service is not available (RetCode 11000).
void SetCaricaSuTelvarServer(TCaricaSuTelvarServer upload);

// The batch over the file list for TipoFirma 1 or 2.
void DoFirmaPAdES(quint8 TipoFirma, quint8 TipoSSCD, TBatchHost& host);

// Signs one file with the stamp picture `stampFile`; true when the signed PDF was written.
// `signingTime`, when given, receives the time the signature carries.
bool FirmaPAdESMultiMode(engine::SignatureDevice& device, const QString& inputFile, const QString& outputFile,
                         const QString& stampFile, QDateTime* signingTime = nullptr);

} // namespace telvar
