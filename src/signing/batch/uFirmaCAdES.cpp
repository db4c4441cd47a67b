/*
 * Signs single files into CAdES envelopes with the content enclosed. SignCAdESFile drives the
 * engine signer on an open device, and FirmaCAdES runs it through FirmaConDispositivo with a
 * device made from the session. DoFirmaCAdES runs the per-file batch with FirmaCAdES as its step.
 */
#include "signing/batch/uFirmaCAdES.h"

#include "app/session/SigningSession.h"
#include "foundation/uLogger.h"
#include "signing/batch/uFirmaFormati.h"
#include "signing/engine/cms/CAdESSigner.h"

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

bool FirmaCAdES(SigningSession& session, const QString& InputFile, const QString& OutputFile, QString* motivo)
{
    const QString routine = QStringLiteral("FirmaCAdES");
    LogScope scope(kUnit, routine);
    return formati::FirmaConDispositivo(
        [&](engine::SignatureDevice& device) { return SignCAdESFile(device, InputFile, OutputFile); }, session, kUnit,
        routine, {InputFile}, motivo);
}

void DoFirmaCAdES(BatchRun& batch)
{
    // Outputs are recorded with ArrayNomeFileAddSignedFile, and a line is logged before each file.
    formati::EseguiBatchFormato(
        {kUnit, QStringLiteral("DoFirmaCAdES"), QStringLiteral("CAdES"), true, true, &FirmaCAdES}, batch);
}

} // namespace telvar
