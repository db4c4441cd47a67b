#include "uShellServices.h"

#include "uGlobalDefinitions.h"
#include "uLogger.h"

#include <QFileInfo>

namespace telvar {

namespace {

const QString kUnit = QStringLiteral("FormMain");

void Inert(const char* routine)
{
    WriteLogLine(TLogKind::Info, kUnit, QString::fromLatin1(routine),
                 QStringLiteral("servizio non disponibile in questa installazione"));
}

ShellServices Neutral()
{
    ShellServices s;
    s.createSmartCardInterface = [](const QString&) { Inert("CreateSmartCardInterface"); };
    s.releaseSmartCard = [] { Inert("ReleaseSmartCard"); };
    s.smartCardPresence = [] {
        Inert("SmartCardPresence");
        return SmartCardPresence{};
    };
    s.createArchiveClient = [] { Inert("CreateTelvarServer"); };
    s.freeArchiveClient = [] { Inert("FreeTelvarServer"); };
    s.downloadSoftwareList = [](const QString&) {
        Inert("GetFileSBBnew_software_list");
        return false;
    };
    s.getRegisterUser = [](const QString&, const QString&, const QString&, const QString&) {
        Inert("GetRegisterUser");
        return TokenAnswer{true, QString()};
    };
    s.openDeviceConfiguration = [] {
        Inert("TFR_ConfSignature");
        return false;
    };
    s.openPadesAppearance = [] { Inert("TFR_ConfFirmPAdES"); };
    s.openAccountWindow = [] {
        Inert("TFrmRegistraz");
        return false;
    };
    return s;
}

ShellServices& Current()
{
    static ShellServices services = Neutral();
    return services;
}

template <typename F> void Take(F& target, const F& source)
{
    if (source)
        target = source;
}

} // namespace

ShellServices& Services()
{
    return Current();
}

void SetServices(const ShellServices& services)
{
    ShellServices merged = Neutral();
    Take(merged.createSmartCardInterface, services.createSmartCardInterface);
    Take(merged.releaseSmartCard, services.releaseSmartCard);
    Take(merged.smartCardPresence, services.smartCardPresence);
    Take(merged.createArchiveClient, services.createArchiveClient);
    Take(merged.freeArchiveClient, services.freeArchiveClient);
    Take(merged.downloadSoftwareList, services.downloadSoftwareList);
    Take(merged.getRegisterUser, services.getRegisterUser);
    Take(merged.openDeviceConfiguration, services.openDeviceConfiguration);
    Take(merged.openPadesAppearance, services.openPadesAppearance);
    Take(merged.openAccountWindow, services.openAccountWindow);
    Current() = merged;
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
