#include "uFirmaJAdES.h"

#include "CertificateStorage.h"
#include "JAdESSigner.h"
#include "uFirmaCommonCode.h"
#include "uFirmaFormati.h"
#include "uLogger.h"

namespace telvar {

namespace {
const QString kUnit = QStringLiteral("uFirmaJAdES");

// The JAdES signer keeps its storage object for the whole run, but closes its token session at the
// end of every batch: a token must not stay logged in, holding the PIN, while nothing is signed.
// Never destroyed: at process exit the PKCS#11 module may already be gone.
engine::CertificateStorage& StorageJAdES()
{
    static auto* storage = new engine::CertificateStorage;
    return *storage;
}
} // namespace

void ChiudiComponentiJAdES()
{
    FirmaCommonCode().CloseStorage(StorageJAdES());
}

bool FirmaJAdES(quint8 TipoSSCD, engine::CertificateStorage& storage, const QString& DataFile,
                const QString& OutputFile, QString* motivo)
{
    const QString routine = QStringLiteral("FirmaJAdES");
    LogScope scope(kUnit, routine);
    // Attached payload, compact serialisation, baseline B, SHA-256, no timestamp.
    engine::JAdESSigner signer;
    signer.DataFile = DataFile.toStdString();
    signer.OutputFile = OutputFile.toStdString();

    return formati::FirmaConDispositivo(signer, TipoSSCD, storage, kUnit, routine, {DataFile}, motivo);
}

void DoFirmaJAdES(quint8 /*TipoFirma*/, quint8 TipoSSCD, TBatchHost& host)
{
    engine::CertificateStorage& storage = StorageJAdES();
    formati::EseguiBatchFormato({kUnit, QStringLiteral("DoFirmaJAdES"), QStringLiteral("JAdES"), false, true,
                                 [&](const QString& input, const QString& output, QString* motivo) {
                                     return FirmaJAdES(TipoSSCD, storage, input, output, motivo);
                                 }},
                                TipoSSCD, storage, host);
    ChiudiComponentiJAdES();
}

} // namespace telvar
