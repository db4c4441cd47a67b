#pragma once

#include <QString>

class QIODevice;

namespace telvar {

struct TRec_GV;

// The last card-detection result as the configuration checks read it.
struct SmartCardPresence {
    bool SC_TrovataSC = false;
    QString SC_ATR;
};

// The answer of the archive service's token request or account registration.
struct TokenAnswer {
    bool MsgErr = false;
    QString MsgMsg;
    // The service's "error_code" (or the client's own code for a transport failure) when MsgErr.
    int MsgErrCode = 0;
    // False when this installation has no archive client: the request was not made, so it says
    // nothing about the password or the OTP.
    bool ServiceAvailable = true;
    // When MsgErr: what kept the request from getting an answer (a certificate not trusted, plain
    // http, a redirect elsewhere, an answer not understood), in words for the user; empty when the
    // service answered and refused, the only case that says something about what the user typed.
    QString Failure{};
};

// How a configuration window was closed.
enum class WindowOutcome {
    Confirmed,   // closed with OK or save
    Cancelled,   // closed without saving
    NotAvailable // this installation has no such window
};

// One Telvar document handed to the archive: service address, user and token, the input's name
// without folder and its digest, the encrypted copy's file name, the encrypted signer data (read
// from its start), the time stamp of the QR code and the signed file's digest.
struct TCaricamentoTelvar {
    QString URLTelvar;
    QString UserId;
    QString TockenId;
    QString FileName;
    QString FileNameSHA;
    QString FullFileNameCoded;
    QIODevice* DatiFirmatarioStream = nullptr;
    QString FormattedDateTime;
    QString SHASignedFile;
};

// What the PAdES batch hands the stamp placement window for one file: the file, its page count,
// the configured page (from 1), the configured position in points (origin at the lower-left
// corner of the page as shown) and that page's size truncated to whole points.
struct TRichiestaPosizionamento {
    QString fileName;
    int pageCount = 0;
    int pagina = 1;
    int X = 0;
    int Y = 0;
    int larghezzaPagina = 0;
    int altezzaPagina = 0;
};

// What the placement window hands back on OK: position and size in points, the page (from 1) and
// the keep-for-all-documents flag.
struct TPosizionamentoScelto {
    int X = 0;
    int Y = 0;
    int Pagina = 1;
    int Larghezza = 0;
    int Altezza = 0;
    bool MantieniPerTutti = false;
};

// RetCode of an upload that could not reach the service.
inline constexpr int kRetCodeServizioNonRaggiungibile = 11000;

// What the workflow asks of the subsystems around it: the card detection, the archive service and
// the configuration windows. NeutralShellServices answers for an installation that has none of
// them; the program installs its own implementation at start-up, tests install theirs.
class ShellServices {
public:
    virtual ~ShellServices() = default;

    // Creates the smart-card interface with the data folder.
    virtual void CreateSmartCardInterface(const QString& dataFolder) = 0;
    // Releases the PC/SC resources at shutdown.
    virtual void ReleaseSmartCard() = 0;
    // The last card-detection result.
    virtual SmartCardPresence SmartCardPresenceNow() = 0;

    // Creates and frees the archive-service client.
    virtual void CreateArchiveClient() = 0;
    virtual void FreeArchiveClient() = 0;
    // Downloads the software list to localFile; false on any failure.
    virtual bool DownloadSoftwareList(const QString& localFile) = 0;
    // The token request of the archive service.
    virtual TokenAnswer GetRegisterUser(const QString& url, const QString& userId, const QString& password,
                                        const QString& otp) = 0;
    // The account registration of the archive service.
    virtual TokenAnswer GetRegisterNewUser(const QString& url, const QString& username, const QString& password,
                                           const QString& email) = 0;
    // Uploads one signed Telvar document; returns the RetCode: 0 uploaded, 10000 + status an HTTP
    // status failure, kRetCodeServizioNonRaggiungibile when the service could not be reached.
    virtual int CaricaSuTelvarServer(const TCaricamentoTelvar& upload) = 0;

    // Signing-device window, modal.
    virtual WindowOutcome OpenDeviceConfiguration() = 0;
    // PAdES appearance window, modal.
    virtual WindowOutcome OpenPadesAppearance() = 0;
    // Stamp placement window, modal; on Confirmed `chosen` holds the user's placement.
    virtual WindowOutcome OpenPlacementWindow(const TRichiestaPosizionamento& request,
                                              TPosizionamentoScelto& chosen) = 0;
    // Archive-service account window, modal; Confirmed when the account was completed.
    virtual WindowOutcome OpenAccountWindow() = 0;

    // Opens a local file with the program the desktop associates with it; false when none opened it.
    virtual bool OpenDocument(const QString& path) = 0;
};

// The services of an installation without card detection, archive client or configuration windows:
// each call is logged and answers "not available" (nothing found, nothing uploaded, no window).
class NeutralShellServices : public ShellServices {
public:
    void CreateSmartCardInterface(const QString& dataFolder) override;
    void ReleaseSmartCard() override;
    SmartCardPresence SmartCardPresenceNow() override;
    void CreateArchiveClient() override;
    void FreeArchiveClient() override;
    bool DownloadSoftwareList(const QString& localFile) override;
    TokenAnswer GetRegisterUser(const QString& url, const QString& userId, const QString& password,
                                const QString& otp) override;
    TokenAnswer GetRegisterNewUser(const QString& url, const QString& username, const QString& password,
                                   const QString& email) override;
    int CaricaSuTelvarServer(const TCaricamentoTelvar& upload) override;
    WindowOutcome OpenDeviceConfiguration() override;
    WindowOutcome OpenPadesAppearance() override;
    WindowOutcome OpenPlacementWindow(const TRichiestaPosizionamento& request, TPosizionamentoScelto& chosen) override;
    WindowOutcome OpenAccountWindow() override;
    bool OpenDocument(const QString& path) override;
};

// The services of this process; a NeutralShellServices until one is installed.
ShellServices& Services();
// Installs the services (not owned; they must outlive their use). Null restores the neutral ones.
// Returns the services it replaces (null for the neutral ones).
ShellServices* SetServices(ShellServices* services);

// Checks the configured card against the last detection result. Returns true when the card is
// usable; otherwise false with the message for the user in message.
bool AnalizzaSmartCard(const SmartCardPresence& detected, const TRec_GV& gv, QString& message);

} // namespace telvar
