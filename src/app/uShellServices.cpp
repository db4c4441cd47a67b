#include "app/uShellServices.h"

#include "foundation/uGlobalDefinitions.h"
#include "foundation/uLogger.h"

#include <QFileInfo>

#include <utility>

namespace telvar {

namespace {

const QString kUnit = QStringLiteral("FormMain");

void Inert(const char* routine)
{
    WriteLogLine(TLogKind::Info, kUnit, QString::fromLatin1(routine),
                 QStringLiteral("servizio non disponibile in questa installazione"));
}

NeutralShellServices& Neutral()
{
    static NeutralShellServices neutral;
    return neutral;
}

ShellServices* g_services = nullptr;

} // namespace

void NeutralShellServices::CreateSmartCardInterface(const QString&)
{
    Inert("CreateSmartCardInterface");
}

void NeutralShellServices::ReleaseSmartCard()
{
    Inert("ReleaseSmartCard");
}

SmartCardPresence NeutralShellServices::SmartCardPresenceNow()
{
    Inert("SmartCardPresence");
    return {};
}

void NeutralShellServices::CreateArchiveClient()
{
    Inert("CreateTelvarServer");
}

void NeutralShellServices::FreeArchiveClient()
{
    Inert("FreeTelvarServer");
}

bool NeutralShellServices::DownloadSoftwareList(const QString&)
{
    Inert("GetFileSBBnew_software_list");
    return false;
}

TokenAnswer NeutralShellServices::GetRegisterUser(const QString&, const QString&, const QString&, const QString&)
{
    Inert("GetRegisterUser");
    return TokenAnswer{true, QString(), 0, false};
}

TokenAnswer NeutralShellServices::GetRegisterNewUser(const QString&, const QString&, const QString&, const QString&)
{
    Inert("GetRegisterNewUser");
    return TokenAnswer{true, QString(), 0, false};
}

int NeutralShellServices::CaricaSuTelvarServer(const TCaricamentoTelvar& upload)
{
    // Without an archive client the upload fails and the batch removes the copies.
    WriteLogLine(TLogKind::Error, QStringLiteral("FirmaPAdESNew"), QStringLiteral("CaricaSuTelvarServer"),
                 QStringLiteral("Servizio di archiviazione non disponibile, file ") + upload.FileName);
    return kRetCodeServizioNonRaggiungibile;
}

WindowOutcome NeutralShellServices::OpenDeviceConfiguration()
{
    Inert("TFR_ConfSignature");
    return WindowOutcome::NotAvailable;
}

WindowOutcome NeutralShellServices::OpenPadesAppearance()
{
    Inert("TFR_ConfFirmPAdES");
    return WindowOutcome::NotAvailable;
}

WindowOutcome NeutralShellServices::OpenPlacementWindow(const TRichiestaPosizionamento&, TPosizionamentoScelto&)
{
    Inert("TFrmPDFPlaceSignature");
    return WindowOutcome::NotAvailable;
}

WindowOutcome NeutralShellServices::OpenAccountWindow()
{
    Inert("TFrmRegistraz");
    return WindowOutcome::NotAvailable;
}

bool NeutralShellServices::OpenDocument(const QString& path)
{
    Inert("OpenDocument");
    (void)path;
    return false;
}

ShellServices& Services()
{
    return g_services ? *g_services : Neutral();
}

ShellServices* SetServices(ShellServices* services)
{
    return std::exchange(g_services, services);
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
