#include "signing/batch/uFirmaFormati.h"

#include "app/UserPrompts.h"
#include "app/filelist/uBatchFirma.h"
#include "app/session/EngineErrorText.h"
#include "app/session/SigningSession.h"
#include "foundation/uGlobalDefinitions.h"
#include "foundation/uLogger.h"
#include "signing/batch/uFirmaASIC.h"
#include "signing/batch/uFirmaCAdES.h"
#include "signing/batch/uFirmaJAdES.h"
#include "signing/batch/uFirmaXAdES.h"

namespace telvar {

void RegisterFormatSigners()
{
    RegistraBatchFirma(TipoFirmaCode::CAdES, &DoFirmaCAdES);
    RegistraBatchFirma(TipoFirmaCode::XAdES, &DoFirmaXAdES);
    RegistraBatchFirma(TipoFirmaCode::ASiC, &DoFirmaASiC);
    RegistraBatchFirma(TipoFirmaCode::JAdES, &DoFirmaJAdES);
}

namespace formati {

bool FirmaConDispositivo(const std::function<engine::Status(engine::SignatureDevice&)>& sign, SigningSession& session,
                         const QString& unit, const QString& routine, const QStringList& inputs, QString* motivo)
{
    // A device of its own for each file, as the key is looked up again: a token pulled after the
    // previous file is reported as a missing key.
    auto device = session.CreaDispositivo();
    const engine::Status status = device ? sign(**device) : engine::Status(device.error());
    if (status)
        return true;
    LogErrore(unit, routine, status.error());
    if (motivo)
        *motivo = MotivoErrore(status.error(), inputs);
    return false;
}

void EseguiBatchFormato(const TFormatoPerFile& formato, BatchRun& batch)
{
    TParametriBatch p;
    p.unit = formato.unit;
    p.routine = formato.routine;
    p.formatKey = formato.formatKey;
    p.registraOutput = formato.registraOutput;
    // A failed file is logged and marked; its reason goes to the row and the end-of-batch list, so a
    // pulled card does not leave one box per remaining file to dismiss.
    QString motivo;
    p.firmaFile = [&](int, const QString& input, const QString& output) {
        if (formato.logPrimaDiFirmare) {
            WriteLogLine(TLogKind::Info, formato.unit, formato.routine, QStringLiteral("Sono prima di firmare"));
            batch.ProcessaMessaggi();
        }
        motivo.clear();
        if (formato.firma(*batch.Sessione(), input, output, &motivo))
            return TEsitoFile::Firmato;
        return TEsitoFile::NonFirmato;
    };
    p.motivoUltimoFile = [&] { return motivo; };

    if (EseguiBatchPerFile(p, batch) < 0)
        SetStopFirma(true);
}

} // namespace formati
} // namespace telvar
