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

// Signs every row of the list into a CAdES ".p7m" envelope with the device of the session.
void DoFirmaCAdES(BatchRun& batch);

// Signs one file with an open device into a CAdES envelope (content enclosed, baseline B, SHA-256,
// no timestamp). Nothing is left at OutputFile on failure. The window's batch and telvarsign-cli
// both sign through this.
engine::Status SignCAdESFile(engine::SignatureDevice& device, const QString& InputFile, const QString& OutputFile);

// Signs one file with the device of the session, as SignCAdESFile. True when OutputFile was
// written; on failure the reason for the user goes to motivo.
bool FirmaCAdES(SigningSession& session, const QString& InputFile, const QString& OutputFile,
                QString* motivo = nullptr);

} // namespace telvar
