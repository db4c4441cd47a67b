#pragma once

#include "uBatchFirma.h"
#include "uFirmaPAdES.h"

#include <QString>
#include <QtGlobal>

namespace telvar {

namespace engine {
class CertificateStorage;
class SignatureDevice;
} // namespace engine

// Registers the PAdES batch routine (type 2) with the batch driver. The Telvar type (1) waits for
// the archive upload. Called once at start-up.
void RegisterPAdESSigner();

// The batch over the file list for TipoFirma 1 or 2.
void DoFirmaPAdES(quint8 TipoFirma, quint8 TipoSSCD, TBatchHost& host);

// Signs one file with the stamp picture `stampFile`; true when the signed PDF was written.
bool FirmaPAdESMultiMode(engine::SignatureDevice& device, const QString& inputFile, const QString& outputFile,
                         const QString& stampFile);

} // namespace telvar
