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
    const QString routine = QStringLiteral("DoFirmaCAdES");
    // Storage and signer live for this batch only.
    engine::CertificateStorage storage;
    QString datiFirmatario;

    TParametriBatch p;
    p.unit = kUnit;
    p.routine = routine;
    p.formatKey = QStringLiteral("CAdES");
    p.registraOutput = true;
    p.attivaFirma = [&] { return FirmaCommonCode().AttivaFirma(TipoSSCD, storage, datiFirmatario); };
    p.firmaFile = [&](int, const QString& input, const QString& output) {
        WriteLogLine(TLogKind::Info, kUnit, routine, QStringLiteral("Sono prima di firmare"));
        host.ProcessaMessaggi();
        QString motivo;
        if (FirmaCAdES(TipoSSCD, storage, input, output, &motivo))
            return TEsitoFile::Firmato;
        formati::MostraFileNonFirmato(input, motivo);
        return TEsitoFile::NonFirmato;
    };
    p.chiudiSessione = [&] { formati::ChiudiSessione(kUnit, routine, TipoSSCD); };

    if (EseguiBatchPerFile(p, host) < 0)
        SetStopFirma(true);
    FirmaCommonCode().CloseStorage(storage);
}

} // namespace telvar
