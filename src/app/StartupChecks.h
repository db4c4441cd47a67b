#pragma once

#include <QString>

#include <optional>

namespace telvar {

struct TRec_GV;
class ArchiveClient;
class CardDetection;
class ConfigurationWindows;
class UserPrompts;

// What the checks of the start-up and of the switch to the Telvar type decide; the main window
// carries the decision out (ends the process, switches the type) and keeps only its widgets.
enum class CheckOutcome {
    Continue,      // go on
    EndProgram,    // the user chose to close the program
    SwitchToCAdES, // the Telvar type cannot be used: the type becomes CAdES
    NotReady,      // the Telvar type cannot be used now; nothing else changes
};

// The account window for a user without an archive-service account. Continue when the account
// was completed; otherwise the user chooses between closing the program and going on with CAdES.
CheckOutcome RegistraUtente(UserPrompts& prompts, ConfigurationWindows& windows);

// The signing device of the configuration against the card found at start-up: offers the device
// window when no device is configured or the card is not the configured one.
CheckOutcome CheckSigningDevice(const TRec_GV& rec, UserPrompts& prompts, CardDetection& cards,
                                ConfigurationWindows& windows);

// The Telvar type needs the internet (`online`, probed by the caller) and an access token, asked
// for once when the configuration has none. On Continue with a new token it is in gv.TokenId and
// tokenObtained is set, for the caller to save.
CheckOutcome CheckTelvarAccount(bool online, TRec_GV& gv, UserPrompts& prompts, ArchiveClient& archive,
                                bool* tokenObtained = nullptr);

// Asks for the archive password (and the OTP when UseOTP) until the service issues a token; no
// value when the user cancels or the installation has no archive service.
std::optional<QString> GetTockenId(bool UseOTP, const QString& URLTelvar, const QString& UserId, UserPrompts& prompts,
                                   ArchiveClient& archive);

} // namespace telvar
