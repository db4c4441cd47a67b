#pragma once

#include "app/filelist/uBatchFirma.h"
#include "signing/engine/Result.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace telvar {

namespace engine {
class CertificateStorage;
class SignatureDevice;
} // namespace engine

// Puts every row of the list into one ASiC container (ASiC-S for one file, ASiC-E for more) with
// a CAdES signature made by the device of kind TipoSSCD, named after the last row.
void DoFirmaASiC(quint8 TipoFirma, quint8 TipoSSCD, TBatchHost& host);

// Signs SourceFiles with an open device into one container: ASiC-S for one file, ASiC-E for more,
// with a CAdES baseline B signature and no timestamp. Nothing is left at OutputFile on failure.
engine::Status SignASiCContainer(engine::SignatureDevice& device, const QStringList& SourceFiles,
                                 const QString& OutputFile);

// Signs SourceFiles into the container OutputFile. True when it was written; on failure the
// reason for the user goes to motivo and nothing is left at OutputFile.
bool FirmaASiC(quint8 TipoSSCD, engine::CertificateStorage& storage, const QStringList& SourceFiles,
               const QString& OutputFile, QString* motivo = nullptr);

// Closes the storage that the ASiC signer keeps for the whole run.
void ChiudiComponentiASiC();

} // namespace telvar
