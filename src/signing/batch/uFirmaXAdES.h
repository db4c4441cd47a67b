#pragma once

#include "app/filelist/uBatchFirma.h"
#include "signing/engine/Result.h"

#include <QString>
#include <QtGlobal>

namespace telvar {

class SigningSession;

namespace engine {
class SignatureDevice;
} // namespace engine

// Signs every row of the list into an enveloped XAdES document with the device of the session.
void DoFirmaXAdES(BatchRun& batch);

// Signs one XML file with an open device into an enveloped XAdES document (canonical XML 1.0
// without comments, baseline B, SHA-256, no timestamp). Nothing is left at OutputFile on failure.
engine::Status SignXAdESFile(engine::SignatureDevice& device, const QString& InputFile, const QString& OutputFile);

// Signs one XML file (enveloped signature, canonical XML 1.0 without comments, baseline B). True when OutputFile was
// written; on failure the reason for the user goes to motivo and nothing is left at OutputFile.
bool FirmaXAdES(SigningSession& session, const QString& InputFile, const QString& OutputFile,
                QString* motivo = nullptr);

} // namespace telvar
