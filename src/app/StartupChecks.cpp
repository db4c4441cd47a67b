/*
 * Startup checks that decide whether the program goes on, ends, or changes the signature type to
 * CAdES. They ask the user through UserPrompts and open configuration windows through
 * ConfigurationWindows. CheckSigningDevice chooses its dialog from the configured device type.
 * CheckTelvarAccount obtains a token through GetTockenId only when online and no token is stored.
 * GetTockenId keeps asking for credentials until it gets a token, the user cancels, or the service
 * reports a failure.
 */
#include "app/StartupChecks.h"

#include "app/UserPrompts.h"
#include "app/uShellServices.h"
#include "foundation/DeploymentSettings.h"
#include "foundation/WipeSecret.h"
#include "foundation/uGlobalDefinitions.h"
#include "foundation/uLogger.h"

namespace telvar {

namespace {

// The unit name given to every LogScope in this file.
const QString kUnit = QStringLiteral("FormMain");

// The device window is opened from the start-up checks; an installation without it says so once
// and goes on, instead of asking the same question again.
CheckOutcome DeviceWindowNotAvailable(UserPrompts& prompts)
{
    prompts.MessageDlg(QStringLiteral("La configurazione del dispositivo di firma non è disponibile in questa "
                                      "versione del programma.\r\nIl programma prosegue senza un dispositivo di "
                                      "firma configurato."),
                       TMsgDlgType::Information, Buttons(TMsgDlgBtn::OK));
    return CheckOutcome::Continue;
}

// What the device window's answer decides: go on when it was confirmed, or (with the notice) when
// there is no such window; nothing yet when the user cancelled it.
std::optional<CheckOutcome> AfterDeviceWindow(UserPrompts& prompts, ConfigurationWindows& windows)
{
    switch (windows.OpenDeviceConfiguration()) {
    case WindowOutcome::Confirmed:
        return CheckOutcome::Continue;
    case WindowOutcome::NotAvailable:
        return DeviceWindowNotAvailable(prompts);
    case WindowOutcome::Cancelled:
        break;
    }
    // Cancelled, and any value the switch does not list, leaves the decision to the caller.
    return std::nullopt;
}

} // namespace

CheckOutcome RegistraUtente(UserPrompts& prompts, ConfigurationWindows& windows)
{
    LogScope scope(kUnit, QStringLiteral("RegistraUtente"));
    // Only a confirmed account window lets start-up continue without asking anything.
    if (windows.OpenAccountWindow() == WindowOutcome::Confirmed)
        return CheckOutcome::Continue;
    const int answer =
        prompts.MessageDlg(QStringLiteral("La configurazione dell'utenza Telvar non è stata completata.\r\nSi vuole "
                                          "chiudere il programma o proseguire con la configurazione della "
                                          "firma?\r\nPer continuare YES, per chiudere il programma NO"),
                           TMsgDlgType::Confirmation, TMsgDlgBtn::Yes | TMsgDlgBtn::No);
    // Any answer other than Yes ends the program, including a dialog that was closed.
    if (answer != mrYes)
        return CheckOutcome::EndProgram;
    prompts.MessageDlg(
        QStringLiteral("La Configurazione Telvar non è stata completata.\r\nCambio il tipo firma in CAdES."),
        TMsgDlgType::Information, Buttons(TMsgDlgBtn::OK));
    return CheckOutcome::SwitchToCAdES;
}

CheckOutcome CheckSigningDevice(const TRec_GV& rec, UserPrompts& prompts, CardDetection& cards,
                                ConfigurationWindows& windows)
{
    LogScope scope(kUnit, QStringLiteral("CheckSigningDevice"));
    switch (rec.TipoSSCD) {
    case TipoSSCDCode::Nessuno:
        // The loop ends only through a return: No ends the program, while a confirmed or
        // unavailable window continues; a cancelled window asks the question again.
        for (;;) {
            const int answer = prompts.MessageDlg(
                QStringLiteral("Si deve configurare la modalità di firma.\r\nPer configurare la Smart Card deve "
                               "essere collegata\r\nPer Configurare scegliere Si, \r\nPer chiudere il programma "
                               "scegliere No"),
                TMsgDlgType::Warning, TMsgDlgBtn::Yes | TMsgDlgBtn::No);
            if (answer != mrYes)
                return CheckOutcome::EndProgram;
            if (const std::optional<CheckOutcome> decided = AfterDeviceWindow(prompts, windows))
                return *decided;
            // Cancelled: the question again.
        }
    case TipoSSCDCode::SmartCard: {
        QString message;
        // AnalizzaSmartCard compares the card found now with the record; when they do not match,
        // it fills `message` with the text shown next.
        if (AnalizzaSmartCard(cards.SmartCardPresenceNow(), rec, message))
            return CheckOutcome::Continue;
        if (prompts.MessageDlg(message, TMsgDlgType::Warning, TMsgDlgBtn::OK | TMsgDlgBtn::Cancel) != mrOk)
            return CheckOutcome::EndProgram;
        // If the window is cancelled, the user chooses between stopping and going on with the
        // device unconfigured.
        if (const std::optional<CheckOutcome> decided = AfterDeviceWindow(prompts, windows))
            return *decided;
        if (prompts.MessageDlg(QStringLiteral("Sistema di Firma non configurato. Vuoi interrompere l'esecuzione?"),
                               TMsgDlgType::Confirmation, TMsgDlgBtn::Yes | TMsgDlgBtn::No) == mrYes)
            return CheckOutcome::EndProgram;
        return CheckOutcome::Continue;
    }
    case TipoSSCDCode::FirmaRemota:
        // The dialog appears only when a card is present, because `&&` stops at the presence test.
        if (cards.SmartCardPresenceNow().SC_TrovataSC &&
            prompts.MessageDlg(QStringLiteral("E' presente una SmarCard ma è configurata la firma remota.\r\nPer "
                                              "configurare la firma con SmartCard scegliere OK.\r\nPer continuare "
                                              "con la firma remota segliere Cancel"),
                               TMsgDlgType::Warning, TMsgDlgBtn::OK | TMsgDlgBtn::Cancel) == mrOk)
            AfterDeviceWindow(prompts, windows); // whatever it answers, the remote signature stays configured
        return CheckOutcome::Continue;
    default:
        return CheckOutcome::Continue;
    }
}

CheckOutcome CheckTelvarAccount(bool online, TRec_GV& gv, UserPrompts& prompts, ArchiveClient& archive,
                                bool* tokenObtained)
{
    LogScope scope(kUnit, QStringLiteral("CheckTelvarAccount"));
    // Reset first, so the caller sees true only on the path that actually stored a new token.
    if (tokenObtained)
        *tokenObtained = false;
    if (!online) {
        const int answer = prompts.MessageDlg(
            QStringLiteral("Attenzione ci sono problemi con Internet.\r\nLa firma in modalità Telvar non può essere "
                           "realizzata.\r\nPer continuare con una diversa modatià scegliere ok"),
            TMsgDlgType::Warning, Buttons(TMsgDlgBtn::OK));
        // OK switches to CAdES; any other answer leaves start-up NotReady.
        return answer == mrOk ? CheckOutcome::SwitchToCAdES : CheckOutcome::NotReady;
    }
    // A stored token is reused without asking; if GetTockenId returns nothing, the check still
    // continues with TokenId left empty.
    if (gv.TokenId.isEmpty()) {
        if (std::optional<QString> token = GetTockenId(gv.UseOTP, gv.NomeServerTelvar, gv.UserId, prompts, archive)) {
            gv.TokenId = *token;
            if (tokenObtained)
                *tokenObtained = true;
        }
    }
    return CheckOutcome::Continue;
}

std::optional<QString> GetTockenId(bool UseOTP, const QString& URLTelvar, const QString& UserId, UserPrompts& prompts,
                                   ArchiveClient& archive)
{
    LogScope scope(kUnit, QStringLiteral("GetTockenId"));
    for (;;) {
        QString password;
        QString otp;
        // Without OTP, `otp` stays empty when it is passed to the request.
        if (UseOTP) {
            const auto answer = prompts.AskPasswordAndOtp();
            // Cancelling the dialog ends the attempt with no token and no retry.
            if (!answer)
                return std::nullopt;
            password = answer->password;
            otp = answer->otp;
        } else {
            const auto answer = prompts.AskPassword(
                QStringLiteral("Richiesta password TelvarServer"),
                QStringLiteral("Inserire la password scelta in fase di registrazione sul portale ") +
                    Deployment().webPortalHost);
            if (!answer)
                return std::nullopt;
            password = *answer;
        }
        const TokenAnswer result = archive.GetRegisterUser(URLTelvar, UserId, password, otp);
        // Both secrets are wiped straight after the request, before any branch can return or loop.
        WipeSecret(password);
        WipeSecret(otp);
        if (!result.ServiceAvailable) {
            // Nothing was asked of the service, so nothing is wrong with what the user typed.
            prompts.MessageDlg(QStringLiteral("Il servizio di archiviazione Telvar non è disponibile in questa "
                                              "versione del programma."),
                               TMsgDlgType::Warning, Buttons(TMsgDlgBtn::OK));
            return std::nullopt;
        }
        // A Failure text means the request itself failed, so the user is not asked again.
        if (result.MsgErr && !result.Failure.isEmpty()) {
            // Nothing was wrong with what the user typed: the request got no answer to judge it by.
            prompts.MessageDlg(
                QStringLiteral("Impossibile ottenere il token dal servizio di archiviazione Telvar.\r\n") +
                    result.Failure,
                TMsgDlgType::Error, Buttons(TMsgDlgBtn::OK));
            return std::nullopt;
        }
        // MsgErr without a Failure text is taken as rejected credentials, and the user is asked
        // again.
        if (result.MsgErr) {
            prompts.MessageDlg(QStringLiteral("La Password o l'OTP inseriti non sono validi, riprovare."),
                               TMsgDlgType::Error, Buttons(TMsgDlgBtn::OK));
            continue;
        }
        // On success, MsgMsg carries the token.
        return result.MsgMsg;
    }
}

} // namespace telvar
