#pragma once

#include "app/filelist/uBatchFirma.h"
#include "signing/engine/Result.h"

#include <QString>
#include <QtGlobal>

namespace telvar {

namespace engine {
class CertificateStorage;
class SignatureDevice;
} // namespace engine

// Signs every row of the list into a CAdES ".p7m" envelope with the device of kind TipoSSCD.
void DoFirmaCAdES(quint8 TipoFirma, quint8 TipoSSCD, TBatchHost& host);

// Signs one file with an open device into a CAdES envelope (content enclosed, baseline B, SHA-256,
// no timestamp). Nothing is left at OutputFile on failure. The window's batch and telvarsign-cli
// both sign through this.
engine::Status SignCAdESFile(engine::SignatureDevice& device, const QString& InputFile, const QString& OutputFile);

// Signs one file with the device of kind TipoSSCD, as SignCAdESFile. True when OutputFile was
// written; on failure the reason for the user goes to motivo.
bool FirmaCAdES(quint8 TipoSSCD, engine::CertificateStorage& storage, const QString& InputFile,
                const QString& OutputFile, QString* motivo = nullptr);

} // namespace telvar
