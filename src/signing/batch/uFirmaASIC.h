#pragma once

#include "app/filelist/uBatchFirma.h"
#include "signing/engine/Result.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace telvar {

class SigningSession;

namespace engine {
class SignatureDevice;
} // namespace engine

// Puts every row of the list into one ASiC container (ASiC-S for one file, ASiC-E for more) with
// a CAdES signature made by the batch's device, named after the last row.
void DoFirmaASiC(BatchRun& batch);

// Signs SourceFiles with an open device into one container: ASiC-S for one file, ASiC-E for more,
// with a CAdES baseline B signature and no timestamp. Nothing is left at OutputFile on failure.
engine::Status SignASiCContainer(engine::SignatureDevice& device, const QStringList& SourceFiles,
                                 const QString& OutputFile);

// Signs SourceFiles into the container OutputFile. True when it was written; on failure the
// reason for the user goes to motivo and nothing is left at OutputFile.
bool FirmaASiC(SigningSession& session, const QStringList& SourceFiles, const QString& OutputFile,
               QString* motivo = nullptr);

} // namespace telvar
