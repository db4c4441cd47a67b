/*
 * Connects the batch driver to the CAdES engine signer. DoFirmaCAdES creates a certificate storage
 * for one batch and hands EseguiBatchFormato a description whose firma callback calls FirmaCAdES
 * for each row, then closes the storage once the batch returns. FirmaCAdES fills a CAdESSigner
 * with the two paths and lets FirmaConDispositivo open the device, sign, log and word any failure.
 */
#include "uFirmaCAdES.h"

#include "CAdESSigner.h"
#include "CertificateStorage.h"
#include "uFirmaCommonCode.h"
#include "uFirmaFormati.h"
#include "uLogger.h"

namespace telvar {

namespace {
const QString kUnit = QStringLiteral("uFirmaCAdES");
}

bool FirmaCAdES(quint8 TipoSSCD, engine::CertificateStorage& storage, const QString& InputFile,
                const QString& OutputFile, QString* motivo)
{
    const QString routine = QStringLiteral("FirmaCAdES");
    LogScope scope(kUnit, routine);
    engine::CAdESSigner signer;
    signer.InputFile = InputFile.toStdString();
    signer.OutputFile = OutputFile.toStdString();
    signer.Detached = false; // the envelope encloses the signed content; no timestamp

    return formati::FirmaConDispositivo(signer, TipoSSCD, storage, kUnit, routine, {InputFile}, motivo);
}

void DoFirmaCAdES(quint8 /*TipoFirma*/, quint8 TipoSSCD, TBatchHost& host)
{
    engine::CertificateStorage storage; // for this batch only
    // The two true values turn on recording of the outputs and the "Sono prima di firmare" log
    // line before each file. The lambda captures storage by reference, so it must not outlive this
    // call.
    formati::EseguiBatchFormato({kUnit, QStringLiteral("DoFirmaCAdES"), QStringLiteral("CAdES"), true, true,
                                 [&](const QString& input, const QString& output, QString* motivo) {
                                     return FirmaCAdES(TipoSSCD, storage, input, output, motivo);
                                 }},
                                TipoSSCD, storage, host);
    FirmaCommonCode().CloseStorage(storage);
}

} // namespace telvar
