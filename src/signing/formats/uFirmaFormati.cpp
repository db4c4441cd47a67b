/*
 * Shared plumbing for the per-file signature formats: registration of the batch routines,
 * translation of engine errors into log lines and Italian messages for the user, and the common
 * per-file batch described by a TFormatoPerFile. EseguiBatchFormato builds TParametriBatch
 * callbacks that capture its arguments and locals by reference, so EseguiBatchPerFile must be done
 * with them before it returns. Activation opens the device of kind TipoSSCD on storage, each file
 * is signed through formato.firma, and ChiudiSessione ends the batch.
 */
#include "uFirmaFormati.h"

#include "CertificateStorage.h"
#include "UserPrompts.h"
#include "uBatchFirma.h"
#include "uFirmaASIC.h"
#include "uFirmaCAdES.h"
#include "uFirmaCommonCode.h"
#include "uFirmaJAdES.h"
#include "uFirmaXAdES.h"
#include "uGlobalDefinitions.h"
#include "uLogger.h"

#include <QFileInfo>

namespace telvar {

void RegisterFormatSigners()
{
    RegistraBatchFirma(TipoFirmaCode::CAdES, &DoFirmaCAdES);
    RegistraBatchFirma(TipoFirmaCode::XAdES, &DoFirmaXAdES);
    RegistraBatchFirma(TipoFirmaCode::ASiC, &DoFirmaASiC);
    RegistraBatchFirma(TipoFirmaCode::JAdES, &DoFirmaJAdES);
}

// Only JAdES and ASiC keep storages across batches. CAdES and XAdES close theirs at the end of
// each batch, so nothing is released for them here.
void ReleaseFormatSigners()
{
    ChiudiComponentiJAdES();
    ChiudiComponentiASiC();
}

namespace formati {

namespace {
// Gives the enum name for the log line. A value outside the listed cases leaves the switch and
// gets the generic "Error".
QString NomeCodice(engine::ErrorCode code)
{
    switch (code) {
    case engine::ErrorCode::Io:
        return QStringLiteral("Io");
    case engine::ErrorCode::InvalidInput:
        return QStringLiteral("InvalidInput");
    case engine::ErrorCode::Crypto:
        return QStringLiteral("Crypto");
    case engine::ErrorCode::Device:
        return QStringLiteral("Device");
    case engine::ErrorCode::PinIncorrect:
        return QStringLiteral("PinIncorrect");
    case engine::ErrorCode::PinLocked:
        return QStringLiteral("PinLocked");
    case engine::ErrorCode::TokenNotPresent:
        return QStringLiteral("TokenNotPresent");
    case engine::ErrorCode::NoCertificate:
        return QStringLiteral("NoCertificate");
    case engine::ErrorCode::Cancelled:
        return QStringLiteral("Cancelled");
    case engine::ErrorCode::Network:
        return QStringLiteral("Network");
    case engine::ErrorCode::NotSupported:
        return QStringLiteral("NotSupported");
    }
    return QStringLiteral("Error");
}
} // namespace

void LogErrore(const QString& unit, const QString& routine, const engine::Error& error)
{
    // Example: a PinLocked error is logged with the kind "engine::PinLocked" and the engine's own
    // message as its text.
    WriteExceptionLine(unit, routine, QStringLiteral("engine::") + NomeCodice(error.code),
                       QString::fromStdString(error.message));
}

QString MotivoErrore(const engine::Error& error, const QStringList& inputs)
{
    // The input files are checked before the error code, because a vanished or empty input
    // explains the failure better than a generic Io or InvalidInput message. The first bad input
    // in list order decides the message.
    for (const QString& input : inputs) {
        const QFileInfo info(input);
        if (!info.isFile())
            return QStringLiteral("Il file \"") + info.fileName() + QStringLiteral("\" non esiste più.");
        if (info.size() == 0)
            return QStringLiteral("Il file \"") + info.fileName() + QStringLiteral("\" è vuoto.");
    }
    // Device and TokenNotPresent share one message. Crypto, Cancelled, Network, NotSupported and
    // any unlisted code get the generic one.
    switch (error.code) {
    case engine::ErrorCode::Io:
        return QStringLiteral("Il file non è leggibile o è vuoto, oppure il file firmato non può essere scritto.");
    case engine::ErrorCode::InvalidInput:
        return QStringLiteral("Il contenuto del file non è valido per il formato di firma scelto.");
    case engine::ErrorCode::PinIncorrect:
        return QStringLiteral("Il PIN non è corretto.");
    case engine::ErrorCode::PinLocked:
        return QStringLiteral("Il PIN è bloccato.");
    case engine::ErrorCode::Device:
    case engine::ErrorCode::TokenNotPresent:
        return QStringLiteral("Il dispositivo di firma non risponde o è stato rimosso.");
    case engine::ErrorCode::NoCertificate:
        return QStringLiteral("La chiave di firma non è disponibile: il dispositivo potrebbe essere stato rimosso.");
    default:
        return QStringLiteral("Errore durante la firma.");
    }
}

void MostraFileNonFirmato(const QString& file, const QString& motivo)
{
    Prompts().MessageDlg(QStringLiteral("Il file \"") + QFileInfo(file).fileName() +
                             QStringLiteral("\" non è stato firmato.\r\n") + motivo,
                         TMsgDlgType::Error, Buttons(TMsgDlgBtn::OK));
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
    p.firmaFile = [&](int, const QString& input, const QString& output) {
        // When the format asks for it, a log line is written and pending host messages are
        // processed before the signer touches the device.
        if (formato.logPrimaDiFirmare) {
            WriteLogLine(TLogKind::Info, formato.unit, formato.routine, QStringLiteral("Sono prima di firmare"));
            host.ProcessaMessaggi();
        }
        QString motivo;
        if (formato.firma(input, output, &motivo))
            return TEsitoFile::Firmato;
        // A failed file is shown to the user at once with its reason. It is returned as NonFirmato
        // rather than ending the batch here.
        MostraFileNonFirmato(input, motivo);
        return TEsitoFile::NonFirmato;
    };
    p.chiudiSessione = [&] { ChiudiSessione(formato.unit, formato.routine, TipoSSCD); };

    // A negative result from EseguiBatchPerFile sets the global stop request, so later steps can
    // see it.
    if (EseguiBatchPerFile(p, host) < 0)
        SetStopFirma(true);
}

void ChiudiSessione(const QString& unit, const QString& routine, quint8 TipoSSCD)
{
    // SmartCard and FirmaAutomatica need no closing step. Any value outside the three known kinds
    // is logged as an error together with its number.
    switch (TipoSSCD) {
    case TipoSSCDCode::SmartCard:
    case TipoSSCDCode::FirmaAutomatica:
        break;
    case TipoSSCDCode::FirmaRemota:
        // The remote session belongs to the remote signing flow, which this build does not have:
        // activation of this kind never succeeds, so there is no session to close.
        break;
    default:
        WriteLogLine(TLogKind::Error, unit, routine,
                     QStringLiteral("Errore: Chiudi sessione TipoSSCD non riconosciuto.  SSCD = ") +
                         QString::number(TipoSSCD));
        break;
    }
}

} // namespace formati
} // namespace telvar
