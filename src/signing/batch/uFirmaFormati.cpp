#include "signing/batch/uFirmaFormati.h"

#include "app/UserPrompts.h"
#include "app/filelist/uBatchFirma.h"
#include "app/session/EngineErrorText.h"
#include "app/session/SigningDevices.h"
#include "app/session/uFirmaCommonCode.h"
#include "foundation/uGlobalDefinitions.h"
#include "foundation/uLogger.h"
#include "signing/batch/uFirmaASIC.h"
#include "signing/batch/uFirmaCAdES.h"
#include "signing/batch/uFirmaJAdES.h"
#include "signing/batch/uFirmaXAdES.h"
#include "signing/engine/pkcs11/CertificateStorage.h"

#include <QFileInfo>

namespace telvar {

void RegisterFormatSigners()
{
    RegistraBatchFirma(TipoFirmaCode::CAdES, &DoFirmaCAdES);
    RegistraBatchFirma(TipoFirmaCode::XAdES, &DoFirmaXAdES);
    RegistraBatchFirma(TipoFirmaCode::ASiC, &DoFirmaASiC);
    RegistraBatchFirma(TipoFirmaCode::JAdES, &DoFirmaJAdES);
}

void ReleaseFormatSigners()
{
    ChiudiComponentiJAdES();
    ChiudiComponentiASiC();
}

namespace formati {

bool FirmaConDispositivo(const std::function<engine::Status(engine::SignatureDevice&)>& sign, quint8 TipoSSCD,
                         engine::CertificateStorage& storage, const QString& unit, const QString& routine,
                         const QStringList& inputs, QString* motivo)
{
    auto device = DispositivoFirma(TipoSSCD, storage);
    const engine::Status status = device ? sign(**device) : engine::Status(device.error());
    if (status)
        return true;
    LogErrore(unit, routine, status.error());
    if (motivo)
        *motivo = MotivoErrore(status.error(), inputs);
    return false;
}

void EseguiBatchFormato(const TFormatoPerFile& formato, quint8 TipoSSCD, engine::CertificateStorage& storage,
                        TBatchHost& host)
{
    QString datiFirmatario;
    TParametriBatch p;
    p.unit = formato.unit;
    p.routine = formato.routine;
    p.formatKey = formato.formatKey;
    p.registraOutput = formato.registraOutput;
    p.attivaFirma = [&] { return FirmaCommonCode().AttivaFirma(TipoSSCD, storage, datiFirmatario); };
    // A failed file is logged and marked; its reason goes to the row and the end-of-batch list, so a
    // pulled card does not leave one box per remaining file to dismiss.
    QString motivo;
    p.firmaFile = [&](int, const QString& input, const QString& output) {
        if (formato.logPrimaDiFirmare) {
            WriteLogLine(TLogKind::Info, formato.unit, formato.routine, QStringLiteral("Sono prima di firmare"));
            host.ProcessaMessaggi();
        }
        motivo.clear();
        if (formato.firma(input, output, &motivo))
            return TEsitoFile::Firmato;
        return TEsitoFile::NonFirmato;
    };
    p.motivoUltimoFile = [&] { return motivo; };
    p.chiudiSessione = [&] { ChiudiSessione(formato.unit, formato.routine, TipoSSCD); };

    if (EseguiBatchPerFile(p, host) < 0)
        SetStopFirma(true);
}

void ChiudiSessione(const QString& unit, const QString& routine, quint8 TipoSSCD)
{
    if (SigningDeviceKind* kind = SigningDeviceFor(TipoSSCD)) {
        kind->CloseSession();
        return;
    }
    WriteLogLine(TLogKind::Error, unit, routine,
                 QStringLiteral("Errore: Chiudi sessione TipoSSCD non riconosciuto.  SSCD = ") +
                     QString::number(TipoSSCD));
}

} // namespace formati
} // namespace telvar
