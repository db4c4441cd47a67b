#include "signing/batch/uFirmaJAdES.h"

#include "app/session/uFirmaCommonCode.h"
#include "foundation/uLogger.h"
#include "signing/batch/uFirmaFormati.h"
#include "signing/engine/jose/JAdESSigner.h"
#include "signing/engine/pkcs11/CertificateStorage.h"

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

engine::Status SignJAdESFile(engine::SignatureDevice& device, const QString& DataFile, const QString& OutputFile)
{
    // Attached payload, compact serialisation, baseline B, SHA-256, no timestamp.
    engine::JAdESSigner signer;
    signer.DataFile = DataFile.toStdString();
    signer.OutputFile = OutputFile.toStdString();
    return signer.Sign(device);
}

bool FirmaJAdES(quint8 TipoSSCD, engine::CertificateStorage& storage, const QString& DataFile,
                const QString& OutputFile, QString* motivo)
{
    const QString routine = QStringLiteral("FirmaJAdES");
    LogScope scope(kUnit, routine);
    return formati::FirmaConDispositivo(
        [&](engine::SignatureDevice& device) { return SignJAdESFile(device, DataFile, OutputFile); }, TipoSSCD, storage,
        kUnit, routine, {DataFile}, motivo);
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
