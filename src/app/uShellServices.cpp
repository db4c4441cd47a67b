/*
 * Supplies the workflow's four outside concerns from one process-wide ShellServices record, and
 * falls back to a neutral form for any member left null. Each neutral form logs an Info line
 * naming the routine it stands for, then answers as if the service were absent. SetServices swaps
 * the record, and the accessors read it on every call. It also checks a configured smart card
 * against a detection result.
 */
#include "app/uShellServices.h"

#include "foundation/uGlobalDefinitions.h"
#include "foundation/uLogger.h"
#include "remote/client/uInterfaceTelvarServer.h"

#include <QFileInfo>

#include <utility>

namespace telvar {

namespace {

const QString kUnit = QStringLiteral("FormMain");

// Writes one Info line under the given routine name, so each neutral call leaves a trace and does
// nothing else.
void Inert(const char* routine)
{
    WriteLogLine(TLogKind::Info, kUnit, QString::fromLatin1(routine),
                 QStringLiteral("servizio non disponibile in questa installazione"));
}

// The neutral forms live for the whole process, so the references the accessors return to callers
// stay valid.
NeutralCardDetection g_neutralCards;
NeutralArchiveClient g_neutralArchive;
NeutralConfigurationWindows g_neutralWindows;
NeutralDocumentOpener g_neutralDocuments;

// Starts with every member null, so until SetServices runs each accessor returns its neutral form.
ShellServices g_services;

} // namespace

void NeutralCardDetection::CreateSmartCardInterface(const QString&)
{
    Inert("CreateSmartCardInterface");
}

void NeutralCardDetection::ReleaseSmartCard()
{
    Inert("ReleaseSmartCard");
}

SmartCardPresence NeutralCardDetection::SmartCardPresenceNow()
{
    Inert("SmartCardPresence");
    // DetectionAvailable false tells readers that nothing was looked for; SC_TrovataSC keeps its
    // false default.
    SmartCardPresence none;
    none.DetectionAvailable = false;
    return none;
}

void NeutralArchiveClient::CreateArchiveClient()
{
    Inert("CreateTelvarServer");
}

void NeutralArchiveClient::FreeArchiveClient()
{
    Inert("FreeTelvarServer");
}

bool NeutralArchiveClient::DownloadSoftwareList(const QString&)
{
    Inert("GetFileSBBnew_software_list");
    return false;
}

TokenAnswer NeutralArchiveClient::GetRegisterUser(const QString&, const QString&, const QString&, const QString&)
{
    Inert("GetRegisterUser");
    // In aggregate order this is MsgErr true, an empty message, code 0 and ServiceAvailable false
    // (Failure stays empty), so the answer is an error that says nothing about the credentials.
    return TokenAnswer{true, QString(), 0, false};
}

TokenAnswer NeutralArchiveClient::GetRegisterNewUser(const QString&, const QString&, const QString&, const QString&)
{
    Inert("GetRegisterNewUser");
    return TokenAnswer{true, QString(), 0, false};
}

int NeutralArchiveClient::CaricaSuTelvarServer(const TCaricamentoTelvar& upload)
{
    // Without an archive client the upload fails and the batch removes the copies.
    WriteLogLine(TLogKind::Error, QStringLiteral("FirmaPAdESNew"), QStringLiteral("CaricaSuTelvarServer"),
                 QStringLiteral("Servizio di archiviazione non disponibile, file ") + upload.FileName);
    // A connection error code, so the caller treats the document as not uploaded.
    return kRetCodeErroreConnessione;
}

WindowOutcome NeutralConfigurationWindows::OpenDeviceConfiguration()
{
    Inert("TFR_ConfSignature");
    return WindowOutcome::NotAvailable;
}

WindowOutcome NeutralConfigurationWindows::OpenPadesAppearance()
{
    Inert("TFR_ConfFirmPAdES");
    return WindowOutcome::NotAvailable;
}

WindowOutcome NeutralConfigurationWindows::OpenPlacementWindow(const TRichiestaPosizionamento&, TPosizionamentoScelto&)
{
    Inert("TFrmPDFPlaceSignature");
    return WindowOutcome::NotAvailable;
}

WindowOutcome NeutralConfigurationWindows::OpenAccountWindow()
{
    Inert("TFrmRegistraz");
    return WindowOutcome::NotAvailable;
}

bool NeutralDocumentOpener::OpenDocument(const QString&)
{
    Inert("OpenDocument");
    return false;
}

ShellServices SetServices(const ShellServices& services)
{
    // std::exchange stores the new record and hands back the previous one, so a test can restore
    // what it replaced.
    return std::exchange(g_services, services);
}

CardDetection& Cards()
{
    // Looked up on each call rather than cached, so the result follows the latest SetServices.
    return g_services.cards ? *g_services.cards : g_neutralCards;
}

ArchiveClient& Archive()
{
    return g_services.archive ? *g_services.archive : g_neutralArchive;
}

ConfigurationWindows& ConfigWindows()
{
    return g_services.windows ? *g_services.windows : g_neutralWindows;
}

DocumentOpener& Documents()
{
    return g_services.documents ? *g_services.documents : g_neutralDocuments;
}

bool AnalizzaSmartCard(const SmartCardPresence& detected, const TRec_GV& gv, QString& message)
{
    LogScope scope(kUnit, QStringLiteral("AnalizzaSmartCard"));
    if (!detected.SC_TrovataSC) {
        message = QStringLiteral("Errore: Smart Card non trovata\r\nSi deve configurare il certificato di firma.\r\n"
                                 "Per interrompere l'esecuzione scegliere cancel.\r\n"
                                 "Per configurare il nuovo certificato scegliere OK.");
        return false;
    }
    bool ok = true;
    if (detected.SC_ATR != gv.SC_ATR) {
        message = QStringLiteral("La SmarCard rilevata è diversa da quella registrata.\r\n"
                                 "Si deve configurare il certificato di firma.\r\n"
                                 "Per interrompere l'esecuzione scegliere cancel.\r\n"
                                 "Per configurare il nuovo certificato scegliere OK.");
        ok = false;
    }
    // When both this check and the ATR check fail, this message overwrites the ATR one, so the
    // user sees the driver error; the result is false either way.
    if (!QFileInfo::exists(gv.SC_DriverPKCS11) || gv.SC_DriverPKCS11.isEmpty()) {
        message =
            QStringLiteral("Errore: Driver Smart Card non trovato\r\nSi deve configurare il certificato di firma.\r\n"
                           "Per interrompere l'esecuzione scegliere cancel.\r\n"
                           "Per configurare il nuovo certificato scegliere OK.");
        ok = false;
    }
    return ok;
}

} // namespace telvar
