#include "signing/batch/uFirmaCAdES.h"

#include "app/session/uFirmaCommonCode.h"
#include "foundation/uLogger.h"
#include "signing/batch/uFirmaFormati.h"
#include "signing/engine/cms/CAdESSigner.h"
#include "signing/engine/pkcs11/CertificateStorage.h"

namespace telvar {

namespace {
const QString kUnit = QStringLiteral("uFirmaCAdES");
}

engine::Status SignCAdESFile(engine::SignatureDevice& device, const QString& InputFile, const QString& OutputFile)
{
    engine::CAdESSigner signer;
    signer.InputFile = InputFile.toStdString();
    signer.OutputFile = OutputFile.toStdString();
    signer.Detached = false; // the envelope encloses the signed content; no timestamp
    return signer.Sign(device);
}

bool FirmaCAdES(quint8 TipoSSCD, engine::CertificateStorage& storage, const QString& InputFile,
                const QString& OutputFile, QString* motivo)
{
    const QString routine = QStringLiteral("FirmaCAdES");
    LogScope scope(kUnit, routine);
    return formati::FirmaConDispositivo(
        [&](engine::SignatureDevice& device) { return SignCAdESFile(device, InputFile, OutputFile); }, TipoSSCD,
        storage, kUnit, routine, {InputFile}, motivo);
}

void DoFirmaCAdES(quint8 /*TipoFirma*/, quint8 TipoSSCD, TBatchHost& host)
{
    engine::CertificateStorage storage; // for this batch only
    formati::EseguiBatchFormato({kUnit, QStringLiteral("DoFirmaCAdES"), QStringLiteral("CAdES"), true, true,
                                 [&](const QString& input, const QString& output, QString* motivo) {
                                     return FirmaCAdES(TipoSSCD, storage, input, output, motivo);
                                 }},
                                TipoSSCD, storage, host);
    FirmaCommonCode().CloseStorage(storage);
}

} // namespace telvar
