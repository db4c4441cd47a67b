/*
 * Signs single files into JAdES compact serialisations. SignJAdESFile drives the engine signer on
 * an open device, and FirmaJAdES runs it through FirmaConDispositivo with a device made from the
 * session. DoFirmaJAdES runs the per-file batch with FirmaJAdES as its step.
 */
#include "signing/batch/uFirmaJAdES.h"

#include "app/session/SigningSession.h"
#include "foundation/uLogger.h"
#include "signing/batch/uFirmaFormati.h"
#include "signing/engine/jose/JAdESSigner.h"

namespace telvar {

namespace {
const QString kUnit = QStringLiteral("uFirmaJAdES");
} // namespace

engine::Status SignJAdESFile(engine::SignatureDevice& device, const QString& DataFile, const QString& OutputFile)
{
    // Attached payload, compact serialisation, baseline B, SHA-256, no timestamp.
    engine::JAdESSigner signer;
    signer.DataFile = DataFile.toStdString();
    signer.OutputFile = OutputFile.toStdString();
    return signer.Sign(device);
}

bool FirmaJAdES(SigningSession& session, const QString& DataFile, const QString& OutputFile, QString* motivo)
{
    const QString routine = QStringLiteral("FirmaJAdES");
    LogScope scope(kUnit, routine);
    return formati::FirmaConDispositivo(
        [&](engine::SignatureDevice& device) { return SignJAdESFile(device, DataFile, OutputFile); }, session, kUnit,
        routine, {DataFile}, motivo);
}

void DoFirmaJAdES(BatchRun& batch)
{
    // Unlike CAdES, the outputs are not recorded with ArrayNomeFileAddSignedFile; a line is still
    // logged before each file.
    formati::EseguiBatchFormato(
        {kUnit, QStringLiteral("DoFirmaJAdES"), QStringLiteral("JAdES"), false, true, &FirmaJAdES}, batch);
}

} // namespace telvar
