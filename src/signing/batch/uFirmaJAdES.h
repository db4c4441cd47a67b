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

// Signs every row of the list into a JAdES compact serialisation with the device of the session.
void DoFirmaJAdES(BatchRun& batch);

// Signs one file with an open device into a JAdES compact serialisation (payload attached, baseline B,
// SHA-256, no timestamp). Nothing is left at OutputFile on failure.
engine::Status SignJAdESFile(engine::SignatureDevice& device, const QString& DataFile, const QString& OutputFile);

// Signs one file (payload attached, compact, baseline B, SHA-256). True when OutputFile was written; on
// failure the reason for the user goes to motivo and nothing is left at OutputFile.
bool FirmaJAdES(SigningSession& session, const QString& DataFile, const QString& OutputFile, QString* motivo = nullptr);

} // namespace telvar
