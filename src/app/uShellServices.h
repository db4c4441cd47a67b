#pragma once

#include <QString>

#include <functional>

namespace telvar {

struct TRec_GV;

// The last card-detection result as the configuration checks read it.
struct SmartCardPresence {
    bool SC_TrovataSC = false;
    QString SC_ATR;
};

// The answer of the archive service's token request.
struct TokenAnswer {
    bool MsgErr = false;
    QString MsgMsg;
};

// Operations of the main window that other subsystems provide: the card detection, the archive
// client and the configuration windows. Until a provider is wired each one logs and returns the
// neutral answer (nothing found, window not confirmed, download failed).
struct ShellServices {
    // Creates the smart-card interface with the data folder.
    std::function<void(const QString& dataFolder)> createSmartCardInterface;
    // Releases the PC/SC resources at shutdown.
    std::function<void()> releaseSmartCard;
    // The last card-detection result.
    std::function<SmartCardPresence()> smartCardPresence;
    // Creates and frees the archive-service client.
    std::function<void()> createArchiveClient;
    std::function<void()> freeArchiveClient;
    // Downloads the software list to localFile; false on any failure.
    std::function<bool(const QString& localFile)> downloadSoftwareList;
    // The token request of the archive service.
    std::function<TokenAnswer(const QString& url, const QString& userId, const QString& password, const QString& otp)>
        getRegisterUser;
    // Signing-device window, modal; true when closed with OK.
    std::function<bool()> openDeviceConfiguration;
    // PAdES appearance window, modal; its result is not used.
    std::function<void()> openPadesAppearance;
    // Archive-service account window, modal; true when the account was completed.
    std::function<bool()> openAccountWindow;
};

// The services of this process (never null members: unset ones get the neutral default).
ShellServices& Services();
// Replaces the services; members left empty keep the neutral default.
void SetServices(const ShellServices& services);

// Checks the configured card against the last detection result. Returns true when the card is
// usable; otherwise false with the message for the user in message.
bool AnalizzaSmartCard(const SmartCardPresence& detected, const TRec_GV& gv, QString& message);

} // namespace telvar
