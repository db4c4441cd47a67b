#include "signing/batch/uFirmaXAdES.h"

#include "app/session/uFirmaCommonCode.h"
#include "foundation/uLogger.h"
#include "signing/batch/uFirmaFormati.h"
#include "signing/engine/pkcs11/CertificateStorage.h"
#include "signing/engine/xml/XAdESSigner.h"

namespace telvar {

namespace {
const QString kUnit = QStringLiteral("uFirmaXAdES");
}

engine::Status SignXAdESFile(engine::SignatureDevice& device, const QString& InputFile, const QString& OutputFile)
{
    engine::XAdESSigner signer;
    signer.InputFile = InputFile.toStdString();
    signer.OutputFile = OutputFile.toStdString();
    signer.MimeType = "text/xml";
    // Enveloped, canonical XML 1.0 without comments, SHA-256, no timestamp: the signer's form.
    return signer.Sign(device);
}

bool FirmaXAdES(quint8 TipoSSCD, engine::CertificateStorage& storage, const QString& InputFile,
                const QString& OutputFile, QString* motivo)
{
    const QString routine = QStringLiteral("FirmaXAdES");
    LogScope scope(kUnit, routine);
    return formati::FirmaConDispositivo(
        [&](engine::SignatureDevice& device) { return SignXAdESFile(device, InputFile, OutputFile); }, TipoSSCD,
        storage, kUnit, routine, {InputFile}, motivo);
}

void DoFirmaXAdES(quint8 /*TipoFirma*/, quint8 TipoSSCD, TBatchHost& host)
{
    engine::CertificateStorage storage; // for this batch only
    formati::EseguiBatchFormato({kUnit, QStringLiteral("DoFirmaXAdES"), QStringLiteral("XAdES"), true, false,
                                 [&](const QString& input, const QString& output, QString* motivo) {
                                     return FirmaXAdES(TipoSSCD, storage, input, output, motivo);
                                 }},
                                TipoSSCD, storage, host);
    FirmaCommonCode().CloseStorage(storage);
}

} // namespace telvar
