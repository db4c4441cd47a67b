/*
 * Signs files as enveloped XAdES. FirmaXAdES configures an XAdESSigner for one file and leaves
 * device opening, error logging and the user's reason to FirmaConDispositivo. DoFirmaXAdES builds
 * its own TParametriBatch callbacks around a certificate storage that lives only for that batch.
 */
#include "uFirmaXAdES.h"

#include "CertificateStorage.h"
#include "XAdESSigner.h"
#include "uFirmaCommonCode.h"
#include "uFirmaFormati.h"
#include "uLogger.h"

namespace telvar {

namespace {
const QString kUnit = QStringLiteral("uFirmaXAdES");
}

bool FirmaXAdES(quint8 TipoSSCD, engine::CertificateStorage& storage, const QString& InputFile,
                const QString& OutputFile, QString* motivo)
{
    const QString routine = QStringLiteral("FirmaXAdES");
    LogScope scope(kUnit, routine);
    engine::XAdESSigner signer;
    signer.InputFile = InputFile.toStdString();
    signer.OutputFile = OutputFile.toStdString();
    // This equals the signer's default, but it is set here so the declared media type of the data
    // object is fixed at this call.
    signer.MimeType = "text/xml";
    // Enveloped, canonical XML 1.0 without comments, SHA-256, no timestamp: the signer's form.

    return formati::FirmaConDispositivo(signer, TipoSSCD, storage, kUnit, routine, {InputFile}, motivo);
}

void DoFirmaXAdES(quint8 /*TipoFirma*/, quint8 TipoSSCD, TBatchHost& host)
{
    const QString routine = QStringLiteral("DoFirmaXAdES");
    // Storage and signer live for this batch only.
    engine::CertificateStorage storage;
    QString datiFirmatario;

    TParametriBatch p;
    p.unit = kUnit;
    p.routine = routine;
    p.formatKey = QStringLiteral("XAdES");
    p.registraOutput = true;
    p.attivaFirma = [&] { return FirmaCommonCode().AttivaFirma(TipoSSCD, storage, datiFirmatario); };
    // Unlike the shared EseguiBatchFormato path, nothing is logged and no messages are processed
    // before each file.
    p.firmaFile = [&](int, const QString& input, const QString& output) {
        QString motivo;
        if (FirmaXAdES(TipoSSCD, storage, input, output, &motivo))
            return TEsitoFile::Firmato;
        formati::MostraFileNonFirmato(input, motivo);
        return TEsitoFile::NonFirmato;
    };
    p.chiudiSessione = [&] { formati::ChiudiSessione(kUnit, routine, TipoSSCD); };

    if (EseguiBatchPerFile(p, host) < 0)
        SetStopFirma(true);
    // The storage is closed after the batch whether or not activation succeeded. The lambdas that
    // capture it by reference are finished by then.
    FirmaCommonCode().CloseStorage(storage);
}

} // namespace telvar
