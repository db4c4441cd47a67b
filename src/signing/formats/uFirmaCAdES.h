#pragma once

#include "uBatchFirma.h"

#include <QString>
#include <QtGlobal>

namespace telvar {

namespace engine {
class CertificateStorage;
}

// Signs every row of the list into a CAdES ".p7m" envelope with the device of kind TipoSSCD.
void DoFirmaCAdES(quint8 TipoFirma, quint8 TipoSSCD, TBatchHost& host);

// Signs one file (content enclosed, baseline B, SHA-256). True when OutputFile was written; on
// failure the reason for the user goes to motivo and nothing is left at OutputFile.
bool FirmaCAdES(quint8 TipoSSCD, engine::CertificateStorage& storage, const QString& InputFile,
                const QString& OutputFile, QString* motivo = nullptr);

} // namespace telvar
