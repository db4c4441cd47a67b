#pragma once

#include "uBatchFirma.h"

#include <QString>
#include <QtGlobal>

namespace telvar {

namespace engine {
class CertificateStorage;
}

// Signs every row of the list into a JAdES compact serialisation with the device of kind TipoSSCD.
void DoFirmaJAdES(quint8 TipoFirma, quint8 TipoSSCD, TBatchHost& host);

// Signs one file (payload attached, compact, baseline B, SHA-256). True when OutputFile was written; on
// failure the reason for the user goes to motivo and nothing is left at OutputFile.
bool FirmaJAdES(quint8 TipoSSCD, engine::CertificateStorage& storage, const QString& DataFile,
                const QString& OutputFile, QString* motivo = nullptr);

// Closes the storage that the JAdES signer keeps for the whole run.
void ChiudiComponentiJAdES();

} // namespace telvar
