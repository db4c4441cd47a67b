/*
 * Opens and serves remote and automatic signing sessions with the ARSS service, and runs the
 * device window's credential checks. Each activation asks for credentials through UserPrompts and
 * creates a SigningSession that owns a TSessioneArss. It fetches the certificate, and the remote
 * kind also opens a service session. TakeServiceCertificate then gives the session certificate 0
 * and a device factory. The engine's device calls back into EseguiFirmaRemota or
 * EseguiFirmaAutomatica, which send the hash through the TArubaServer client. ChiudiSessione, run
 * by the destructor, closes the remote session, drops the client and wipes the secrets.
 */
#include "remote/uFirmaRemotaAruba.h"

#include "app/UserPrompts.h"
#include "app/session/SigningDevices.h"
#include "app/session/uFirmaCommonCode.h"
#include "foundation/DeploymentSettings.h"
#include "foundation/WipeSecret.h"
#include "foundation/uGlobalDefinitions.h"
#include "foundation/uLogger.h"
#include "signing/engine/crypto/ExternalSignatureDevice.h"
#include "signing/engine/pkcs11/CertificateStorage.h"

#include <QUrl>

#include <memory>

namespace telvar {

namespace {

const QString kUnit = QStringLiteral("uFirmaRemotaAruba");
const QString kTypeHsm = QStringLiteral("COSIGN");

const QString kMsgCredenzialiFirma =
    QStringLiteral("Credenziali, Passprd e/o OTP, errati\r\nLa sessione di firma viene interrotta.\r\nRiprovare.");
const QString kMsgOtp = QStringLiteral("OTP errata o scaduta\r\nLa sessione di firma viene interrotta.\r\nRiprovare.");
const QString kMsgCredenzialiVerifica =
    QStringLiteral("Credenziali Utente e/o Passprd  errati\r\nLa sessione di firma viene interrotta.\r\nRiprovare.");

// What the automatic verification of the device window leaves for the window to show.
struct VerificationState {
    // Signer text built from the certificate, returned by DescrizioneVerifica.
    QString description;
    // Holds the certificate that the last automatic check received; UserCert::Cert points here
    // during the request.
    engine::CertificateStorage storage;
};

VerificationState& Verification()
{
    // Built on first use and shared by GetCetificateAutomaticoARUBA, DescrizioneVerifica and
    // Reset, so its data outlive the check that filled them.
    static VerificationState state;
    return state;
}

void ShowError(UserPrompts& prompts, const QString& text)
{
    prompts.MessageDlg(text, TMsgDlgType::Error, Buttons(TMsgDlgBtn::OK));
}

// The words for a failed request: the credentials only when the service answered and refused them;
// otherwise what failed (a certificate, plain http, a redirect elsewhere, an answer not understood).
QString FailureMessage(const QString& failure, const QString& credentialsText)
{
    // An empty failure means the service did answer, so the refusal is blamed on the credentials
    // text chosen by the caller.
    if (failure.isEmpty())
        return credentialsText;
    return QStringLiteral("Errore di comunicazione con il servizio di firma remota.\r\n") + failure +
           QStringLiteral("\r\nLa sessione di firma viene interrotta.\r\nRiprovare.");
}

// "mario.rossi@dominio" -> "mario.rossi"; a name without an at-sign gives the empty text.
QString BeforeAtSign(const QString& name)
{
    const qsizetype at = name.indexOf(QLatin1Char('@'));
    // An at-sign in first place also gives the empty text: "@dominio" has at = 0, so left(0) is
    // empty.
    return at < 0 ? QString() : name.left(at);
}

QString Endpoint(const QString& configured)
{
    QUrl url(configured);
    if (url.path().isEmpty() || url.path() == QLatin1String("/"))
        url.setPath(QString::fromLatin1(kArssServicePath));
    return url.toString();
}

void SetAutomaticIdentity(UserAuth& identity, const QString& owner, const QString& delegate,
                          const QString& delegatePassword)
{
    // Wiping first means nothing from an earlier use of the identity stays. Only the delegate's
    // password is set; the owner's stays empty.
    FRARUBA::InitAutenticazione(identity);
    identity.typeHSM = kTypeHsm;
    identity.Dominio = Deployment().automaticSignDomain;
    identity.typeOtpAuth = Deployment().automaticSignDomain;
    identity.user = BeforeAtSign(owner);
    identity.userPWD.clear();
    identity.Delegato = BeforeAtSign(delegate);
    identity.DelegatoPWD = delegatePassword;
    identity.otpPwd = Deployment().automaticSignOtp;
}

// The engine's device for a session with the service: the certificate the activation imported,
// signatures from the session's handler. The engine checks each returned signature against this
// certificate.
engine::Result<std::unique_ptr<engine::SignatureDevice>> CreateDevice(SigningSession& session, TSessioneArss& service,
                                                                      bool automatic)
{
    // The index was set by TakeServiceCertificate; it is checked again here because the storage
    // may hold no certificates.
    const int index = session.IndiceCertificato();
    engine::CertificateStorage& storage = session.Storage();
    if (index < 0 || static_cast<std::size_t>(index) >= storage.Certificates().size())
        return engine::Error{engine::ErrorCode::NoCertificate, "the remote service gave no signing certificate"};
    const engine::Certificate& cert = storage.Certificates()[static_cast<std::size_t>(index)];
    // The service signs RSA keys with PKCS#1 v1.5; any other key would need a declared form.
    if (cert.KeyAlgorithm != "RSA")
        return engine::Error{engine::ErrorCode::NotSupported,
                             "the remote service's certificate has a " + cert.KeyAlgorithm + " key (RSA expected)"};
    // The device goes before the service (SigningSession ends them in that order), so the handler
    // never outlives what it signs with.
    auto handler = [&service, automatic](const engine::ExternalSignRequest& request) -> engine::Result<std::string> {
        // Runs once per signature; request.data is passed on as the hexadecimal text that
        // HexToBytes reads.
        QString signedData;
        const QString data = QString::fromStdString(request.data);
        if (automatic)
            service.EseguiFirmaAutomatica(data, signedData);
        else
            service.EseguiFirmaRemota(data, signedData);
        // Both service calls clear signedData first and fill it only with a non-empty signature,
        // so empty is the only sign of failure here.
        if (signedData.isEmpty())
            return engine::Error{engine::ErrorCode::Device, "the remote signing service returned no signature"};
        return signedData.toStdString();
    };
    // The device keeps the certificate's DER and the handler; the handler holds the service by
    // reference and the mode by value.
    return std::unique_ptr<engine::SignatureDevice>(
        new engine::ExternalSignatureDevice(cert.Der, engine::SignatureEncoding::RsaPkcs1, std::move(handler)));
}

// The certificate the service gave for the session becomes its signing certificate, and the device
// that signs through the service is made; false (message shown) when the service gave none.
bool TakeServiceCertificate(UserPrompts& prompts, SigningSession& session, TSessioneArss& service, bool automatic)
{
    // "OK" is the only answer that counts as success; any other ErrMsg, including an empty one,
    // ends the activation.
    if (service.CertificatoCorrente().ErrMsg != QLatin1String("OK")) {
        ShowError(prompts, FailureMessage(service.UltimoGuasto(), kMsgCredenzialiFirma));
        return false;
    }
    // Index 0 is the first certificate that the service's answer placed in the session's storage.
    session.ImpostaCertificato(0);
    // The session gets a factory rather than a device; the factory captures the session and the
    // service by reference, so both must still exist whenever it runs.
    session.ImpostaDispositivo([&session, &service, automatic] { return CreateDevice(session, service, automatic); });
    return true;
}

// The remote and automatic kinds of the signing-device table.
class RemoteSigningDevice final : public SigningDeviceKind {
public:
    // The flag chooses which activation Open runs; one instance exists for each kind.
    explicit RemoteSigningDevice(bool automatic) : m_automatic(automatic) {}

    AperturaSessione Open(UserPrompts& prompts, const DeviceSettings& settings) override
    {
        return m_automatic ? FRARUBA::AttivaFirmaAutomaticaARUBA(prompts, settings)
                           : FRARUBA::AttivaFirmaRemotaARUBA(prompts, settings);
    }

private:
    bool m_automatic;
};

} // namespace

// Both endpoints go through Endpoint, so an address saved without a path still reaches the service
// path.
TArubaConnection ConnessioneArss()
{
    const DeploymentSettings& d = Deployment();
    TArubaConnection connection;
    connection.providerUrl = Endpoint(d.arssProviderUrl);
    connection.relayUrl = Endpoint(d.arssRelayUrl);
    connection.caBundle = d.extraCaBundle;
    return connection;
}

QByteArray HexToBytes(const QString& Data)
{
    // The size is rounded down to even before decoding: "ABC" (3 digits) keeps "AB" and gives the
    // single byte 0xAB.
    return QByteArray::fromHex(Data.left(Data.size() & ~qsizetype(1)).toLatin1());
}

QString BytesToHex(const QByteArray& bytes)
{
    // toHex gives lower case, so the bytes {0xab, 0x01} become "ab01" and then "AB01".
    return QString::fromLatin1(bytes.toHex().toUpper());
}

void FRARUBA::InitAutenticazione(UserAuth& Auenticazione)
{
    Auenticazione.Wipe();
}

// The client is built here, so an activation can send requests as soon as it holds the object.
TSessioneArss::TSessioneArss(bool automatic, engine::CertificateStorage& storage)
    : m_automatic(automatic), m_client(std::make_unique<TArubaServer>(ConnessioneArss()))
{
    // Certificates in the answer are written into the SigningSession's storage, which is passed in
    // by the caller.
    m_certificate.Cert = &storage;
}

TSessioneArss::~TSessioneArss()
{
    ChiudiSessione();
}

long TSessioneArss::Connessioni() const
{
    // After ChiudiSessione has dropped the client, this returns the count saved just before the
    // drop.
    return m_client ? m_client->ConnectionsOpened() : m_connections;
}

QString TSessioneArss::UltimoGuasto() const
{
    return m_client ? m_client->LastFailure() : QString();
}

void TSessioneArss::EseguiFirmaRemota(const QString& Data, QString& SignedData)
{
    LogScope scope(kUnit, QStringLiteral("EseguiFirmaRemota"));
    // Cleared first, so an empty result is returned whenever there is no client or no signature.
    SignedData.clear();
    QByteArray signature;
    if (m_client)
        m_client->SignHash(m_identity, m_certificate, m_session, HexToBytes(Data), signature);
    if (!signature.isEmpty())
        SignedData = BytesToHex(signature);
}

void TSessioneArss::EseguiFirmaAutomatica(const QString& Data, QString& SignedData)
{
    // Same flow as EseguiFirmaRemota, but through the automatic-signature request, which uses the
    // owner and delegate identity.
    LogScope scope(kUnit, QStringLiteral("EseguiFirmaAutomatica"));
    SignedData.clear();
    QByteArray signature;
    if (m_client)
        m_client->SignHashAutomaticSignature(m_identity, m_certificate, m_session, HexToBytes(Data), signature);
    if (!signature.isEmpty())
        SignedData = BytesToHex(signature);
}

bool TSessioneArss::ChiudiSessione()
{
    const QString routine = QStringLiteral("ChiudiSessione");
    LogScope scope(kUnit, routine);
    bool closed = true;
    // m_sessionOpen is set only after opensession succeeded, so automatic sessions and failed
    // activations send nothing.
    if (m_sessionOpen && m_client) {
        closed = m_client->CloseSession(m_identity, m_session);
        if (!closed)
            WriteLogLine(TLogKind::Error, kUnit, routine, QStringLiteral("Chiusura sessione non riuscita"));
    }
    // Cleared before the client goes, so a second call finds nothing to close and returns true.
    m_sessionOpen = false;
    if (m_client)
        m_connections = m_client->ConnectionsOpened();
    m_client.reset();
    WipeSecret(m_identity.userPWD);
    WipeSecret(m_identity.DelegatoPWD);
    WipeSecret(m_identity.otpPwd);
    // Detached so that the answer no longer points into storage the SigningSession may already
    // have released.
    m_certificate.Cert = nullptr; // the storage ends with the session
    return closed;
}

AperturaSessione FRARUBA::AttivaFirmaRemotaARUBA(UserPrompts& prompts, const DeviceSettings& settings)
{
    const QString routine = QStringLiteral("AttivaFirmaRemotaARUBA");
    LogScope scope(kUnit, routine);
    AperturaSessione result;
    // Made before the prompt because the service must be built on this session's storage.
    auto session = std::make_unique<SigningSession>();

    std::optional<RemoteCredentials> credentials =
        prompts.AskRemoteCredentials(QStringLiteral("Firma"), settings.FR_UserName);
    if (!credentials) {
        WriteLogLine(TLogKind::Info, kUnit, routine, QStringLiteral("Credenziali non inserite"));
        // A default AperturaSessione with no sessione means that nothing was opened.
        return result;
    }
    auto owned = std::make_unique<TSessioneArss>(false, session->Storage());
    TSessioneArss& s = *owned;
    // Ownership moves to the session at once. s stays valid because the object lives on the heap,
    // and each early return below drops the session together with its service.
    session->ImpostaServizio(std::move(owned));
    s.m_identity.typeHSM = kTypeHsm;
    s.m_identity.typeOtpAuth = settings.FR_Dominio;
    s.m_identity.user = credentials->user;
    s.m_identity.userPWD = credentials->password;
    s.m_identity.otpPwd = credentials->otp;
    // The identity now holds its own copies, so the prompt's copies are wiped straight away.
    WipeSecret(credentials->password);
    WipeSecret(credentials->otp);

    s.m_client->GetUserCertificate(s.m_identity, s.m_certificate);
    if (!TakeServiceCertificate(prompts, *session, s, false))
        return result;

    // Only the remote kind opens a session; its identifier is then sent with every signature.
    s.m_session = s.m_client->OpenSession(s.m_identity);
    // An exchange that failed in transport gives no identifier: going on would fail every file,
    // so it ends the activation like a refused session.
    if (s.m_session.isEmpty() || s.m_session.contains(QLatin1String("KO-"))) {
        WriteLogLine(TLogKind::Error, kUnit, routine,
                     s.m_session.isEmpty() ? QStringLiteral("Sessione non aperta: errore di comunicazione")
                                           : QStringLiteral("Sessione rifiutata: ") + s.m_session);
        ShowError(prompts, FailureMessage(s.UltimoGuasto(), kMsgOtp));
        return result;
    }
    // Set only here, so ChiudiSessione sends closesession only after this point.
    s.m_sessionOpen = true;
    result.sessione = std::move(session);
    return result;
}

AperturaSessione FRARUBA::AttivaFirmaAutomaticaARUBA(UserPrompts& prompts, const DeviceSettings& settings)
{
    const QString routine = QStringLiteral("AttivaFirmaAutomaticaARUBA");
    LogScope scope(kUnit, routine);
    AperturaSessione result;
    auto session = std::make_unique<SigningSession>();

    std::optional<QString> password =
        prompts.AskPassword(QStringLiteral("Richiesta password Delegato"),
                            QStringLiteral("Inserire la Password del Delegato per firmare."));
    if (!password) {
        WriteLogLine(TLogKind::Info, kUnit, routine, QStringLiteral("Password del delegato non inserita"));
        return result;
    }
    auto owned = std::make_unique<TSessioneArss>(true, session->Storage());
    TSessioneArss& s = *owned;
    session->ImpostaServizio(std::move(owned));
    // The typed password becomes the delegate's; the owner gets none.
    SetAutomaticIdentity(s.m_identity, settings.FA_User, settings.FA_Delegato, *password);
    WipeSecret(*password);

    // No opensession follows, so m_sessionOpen stays false and closing sends nothing.
    s.m_client->GetCertificateAutomaticSignature(s.m_identity, s.m_certificate);
    if (!TakeServiceCertificate(prompts, *session, s, true))
        return result;
    result.sessione = std::move(session);
    return result;
}

bool FRARUBA::GetCertificateARUBA(const QString& UtenteConf, const QString& DominioConf)
{
    const QString routine = QStringLiteral("GetCertificateARUBA");
    LogScope scope(kUnit, routine);
    engine::CertificateStorage storage;
    UserCert answer;
    // The answer writes into this local storage, which ends with the function after its data were
    // copied out.
    answer.Cert = &storage;

    std::optional<RemoteCredentials> credentials =
        Prompts().AskRemoteCredentials(QStringLiteral("Verifica"), UtenteConf);
    if (!credentials)
        return false;
    UserAuth identity;
    identity.typeHSM = kTypeHsm;
    identity.typeOtpAuth = DominioConf;
    identity.user = credentials->user;
    identity.userPWD = credentials->password;
    identity.otpPwd = credentials->otp;
    WipeSecret(credentials->password);
    WipeSecret(credentials->otp);

    TArubaServer client(ConnessioneArss());
    client.GetUserCertificate(identity, answer);
    // Wiped right after the request, before the answer is checked, so the secrets are cleared on
    // both paths.
    InitAutenticazione(identity);
    if (answer.ErrMsg != QLatin1String("OK")) {
        ShowError(Prompts(), FailureMessage(client.LastFailure(), kMsgCredenzialiVerifica));
        return false;
    }
    TFirmaCommonCode& common = FirmaCommonCode();
    // Reads certificate 0 of the answer into the shared certificate data used by the device
    // window.
    common.ExtractCertInfo(storage, 0, common.DatiCertificato());
    common.SetDatiCert(common.DatiCertificato(), common.DatiCert());
    // The typed name is stored only when the service accepted it.
    GV.FR_UserName = credentials->user;
    return true;
}

bool FRARUBA::GetCetificateAutomaticoARUBA(TRec_GV& ConfTemp)
{
    const QString routine = QStringLiteral("GetCetificateAutomaticoARUBA");
    LogScope scope(kUnit, routine);
    VerificationState& v = Verification();
    // Cleared first, so a failed check leaves no storage or description from an earlier one.
    v.storage.Close();
    v.description.clear();
    UserAuth identity;
    UserCert answer;
    // Points into the static state, so the received certificate outlives this call for the window
    // to show.
    answer.Cert = &v.storage;
    // The password comes from the settings being edited, not from a prompt, so no window opens.
    SetAutomaticIdentity(identity, ConfTemp.FA_User, ConfTemp.FA_Delegato, ConfTemp.FA_Password);

    TArubaServer client(ConnessioneArss());
    client.GetCertificateAutomaticSignature(identity, answer);
    InitAutenticazione(identity);
    if (answer.ErrMsg != QLatin1String("OK")) {
        ShowError(Prompts(), FailureMessage(client.LastFailure(), kMsgCredenzialiVerifica));
        return false;
    }
    TFirmaCommonCode& common = FirmaCommonCode();
    // Certificate 0 of the answer becomes the signing certificate read below.
    common.SetIndiceCertificatoFirma(0);
    v.description = common.GetCertificateInfo(v.storage, common.DatiCertificato(), common.DatiCert());
    return true;
}

const QString& FRARUBA::DescrizioneVerifica()
{
    return Verification().description;
}

void FRARUBA::Reset()
{
    VerificationState& v = Verification();
    v.description.clear();
    // Same clearing as the start of GetCetificateAutomaticoARUBA.
    v.storage.Close();
}

void RegisterRemoteSigningDevices()
{
    // Statics, because the table keeps their addresses for the rest of the program; a second call
    // registers the same two objects again.
    static RemoteSigningDevice remote(false);
    static RemoteSigningDevice automatic(true);
    RegistraDispositivoFirma(TipoSSCDCode::FirmaRemota, &remote);
    RegistraDispositivoFirma(TipoSSCDCode::FirmaAutomatica, &automatic);
}

} // namespace telvar
