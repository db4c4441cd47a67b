/*
 * Signs XML files into enveloped XAdES documents, one at a time or over a batch list.
 * SignXAdESFile sets up the engine's signer for an already open device; FirmaXAdES runs it through
 * formati::FirmaConDispositivo with the session, which hands the lambda a device and fills motivo;
 * DoFirmaXAdES gives FirmaXAdES to the shared batch routine as its per-file step.
 */
#include "signing/batch/uFirmaXAdES.h"

#include "app/session/SigningSession.h"
#include "foundation/uLogger.h"
#include "signing/batch/uFirmaFormati.h"
#include "signing/engine/xml/XAdESSigner.h"

namespace telvar {

namespace {
const QString kUnit = QStringLiteral("uFirmaXAdES");
}

engine::Status SignXAdESFile(engine::SignatureDevice& device, const QString& InputFile, const QString& OutputFile)
{
    engine::XAdESSigner signer;
    // toStdString yields the path's UTF-8 bytes for the engine.
    signer.InputFile = InputFile.toStdString();
    signer.OutputFile = OutputFile.toStdString();
    signer.MimeType = "text/xml";
    // Enveloped, canonical XML 1.0 without comments, SHA-256, no timestamp: the signer's form.
    return signer.Sign(device);
}

bool FirmaXAdES(SigningSession& session, const QString& InputFile, const QString& OutputFile, QString* motivo)
{
    const QString routine = QStringLiteral("FirmaXAdES");
    LogScope scope(kUnit, routine);
    // The lambda captures the file names by reference, so it must run before this call returns.
    return formati::FirmaConDispositivo(
        [&](engine::SignatureDevice& device) { return SignXAdESFile(device, InputFile, OutputFile); }, session, kUnit,
        routine, {InputFile}, motivo);
}

void DoFirmaXAdES(BatchRun& batch)
{
    formati::EseguiBatchFormato(
        {kUnit, QStringLiteral("DoFirmaXAdES"), QStringLiteral("XAdES"), true, false, &FirmaXAdES}, batch);
}

} // namespace telvar
