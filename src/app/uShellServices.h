#pragma once

#include <QString>

class QIODevice;

namespace telvar {

struct TRec_GV;

// The last card-detection result as the configuration checks read it.
struct SmartCardPresence {
    bool SC_TrovataSC = false;
    QString SC_ATR;
    // False when this installation has no card detection: nothing was looked for.
    bool DetectionAvailable = true;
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

// The workflow reaches the subsystems around it through four concerns, each its own interface: the
// card detection, the archive client, the configuration windows and the document opener. Each has
// a neutral form for an installation without it, which says "not available" rather than answering;
// the window program installs its own at start-up, tests install only the concern they play.

// The card detection of this process.
class CardDetection {
public:
    virtual ~CardDetection() = default;
    // Starts the detection with the data folder (its ATR table) and runs the first detection.
    virtual void CreateSmartCardInterface(const QString& dataFolder) = 0;
    // Releases the PC/SC resources at shutdown.
    virtual void ReleaseSmartCard() = 0;
    // The last detection result.
    virtual SmartCardPresence SmartCardPresenceNow() = 0;
};

// The archive service's client: the start-up token request and software list, the account
// registration and the upload of each Telvar document.
class ArchiveClient {
public:
    virtual ~ArchiveClient() = default;
    // Creates and frees the client.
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
    // Uploads one signed Telvar document; returns the RetCode of the client (kRetCodeStatoHttp and
    // kRetCodeErroreConnessione of remote/client/uInterfaceTelvarServer.h): 0 uploaded.
    virtual int CaricaSuTelvarServer(const TCaricamentoTelvar& upload) = 0;
};

// The configuration windows, each modal.
class ConfigurationWindows {
public:
    virtual ~ConfigurationWindows() = default;
    // Signing-device window.
    virtual WindowOutcome OpenDeviceConfiguration() = 0;
    // PAdES appearance window.
    virtual WindowOutcome OpenPadesAppearance() = 0;
    // Stamp placement window; on Confirmed `chosen` holds the user's placement.
    virtual WindowOutcome OpenPlacementWindow(const TRichiestaPosizionamento& request,
                                              TPosizionamentoScelto& chosen) = 0;
    // Archive-service account window; Confirmed when the account was completed.
    virtual WindowOutcome OpenAccountWindow() = 0;
};

// Opens a local file with the program the desktop associates with it.
class DocumentOpener {
public:
    virtual ~DocumentOpener() = default;
    // False when none opened it.
    virtual bool OpenDocument(const QString& path) = 0;
};

// No card detection: nothing is started, and the presence says the detection is not available.
class NeutralCardDetection : public CardDetection {
public:
    void CreateSmartCardInterface(const QString& dataFolder) override;
    void ReleaseSmartCard() override;
    SmartCardPresence SmartCardPresenceNow() override;
};

// No archive client: no request is made; a token answer says the service is not available, the
// software list is not downloaded and an upload fails as one that could not reach the service.
class NeutralArchiveClient : public ArchiveClient {
public:
    void CreateArchiveClient() override;
    void FreeArchiveClient() override;
    bool DownloadSoftwareList(const QString& localFile) override;
    TokenAnswer GetRegisterUser(const QString& url, const QString& userId, const QString& password,
                                const QString& otp) override;
    TokenAnswer GetRegisterNewUser(const QString& url, const QString& username, const QString& password,
                                   const QString& email) override;
    int CaricaSuTelvarServer(const TCaricamentoTelvar& upload) override;
};

// No configuration windows: each opening answers NotAvailable.
class NeutralConfigurationWindows : public ConfigurationWindows {
public:
    WindowOutcome OpenDeviceConfiguration() override;
    WindowOutcome OpenPadesAppearance() override;
    WindowOutcome OpenPlacementWindow(const TRichiestaPosizionamento& request, TPosizionamentoScelto& chosen) override;
    WindowOutcome OpenAccountWindow() override;
};

// No desktop to open documents with: nothing is opened.
class NeutralDocumentOpener : public DocumentOpener {
public:
    bool OpenDocument(const QString& path) override;
};

// The concerns installed in this process (not owned; each must outlive its use). A null member
// stands for the concern's neutral form.
struct ShellServices {
    CardDetection* cards = nullptr;
    ArchiveClient* archive = nullptr;
    ConfigurationWindows* windows = nullptr;
    DocumentOpener* documents = nullptr;
};

// Installs the four concerns at once; a null member restores that concern's neutral form. Returns
// the ones it replaces.
ShellServices SetServices(const ShellServices& services);

// The installed concern, or its neutral form when none is installed.
CardDetection& Cards();
ArchiveClient& Archive();
ConfigurationWindows& ConfigWindows();
DocumentOpener& Documents();

// Checks the configured card against the last detection result. Returns true when the card is
// usable; otherwise false with the message for the user in message.
bool AnalizzaSmartCard(const SmartCardPresence& detected, const TRec_GV& gv, QString& message);

} // namespace telvar
