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

// The flow state shared by the activations, the handlers and the session close.
struct FlowState {
    UserAuth identity;
    UserCert certificate;
    QString session;
    bool sessionOpen = false; // a remote session of the running batch that still needs closing
    std::unique_ptr<TArubaServer> client;
    long lastConnections = 0;
    QString verificationDescription;
    // Storage of a verification that has no batch to hand it to.
    engine::CertificateStorage verificationStorage;
};

FlowState& State()
{
    static FlowState state;
    return state;
}

void ShowError(const QString& text)
{
    Prompts().MessageDlg(text, TMsgDlgType::Error, Buttons(TMsgDlgBtn::OK));
}

// The words for a failed request: the credentials only when the service answered and refused them;
// otherwise what failed (a certificate, plain http, a redirect elsewhere, an answer not understood).
QString FailureMessage(const TArubaServer& client, const QString& credentialsText)
{
    if (client.LastFailure().isEmpty())
        return credentialsText;
    return QStringLiteral("Errore di comunicazione con il servizio di firma remota.\r\n") + client.LastFailure() +
           QStringLiteral("\r\nLa sessione di firma viene interrotta.\r\nRiprovare.");
}

// "mario.rossi@dominio" -> "mario.rossi"; a name without an at-sign gives the empty text.
QString BeforeAtSign(const QString& name)
{
    const qsizetype at = name.indexOf(QLatin1Char('@'));
    return at < 0 ? QString() : name.left(at);
}

QString Endpoint(const QString& configured)
{
    QUrl url(configured);
    if (url.path().isEmpty() || url.path() == QLatin1String("/"))
        url.setPath(QString::fromLatin1(kArssServicePath));
    return url.toString();
}

// Lets go of the batch's client (and its connection) and of the secrets the batch needed.
void EndBatch(FlowState& s)
{
    if (s.client)
        s.lastConnections = s.client->ConnectionsOpened();
    s.client.reset();
    s.sessionOpen = false;
    WipeSecret(s.identity.userPWD);
    WipeSecret(s.identity.DelegatoPWD);
    WipeSecret(s.identity.otpPwd);
}

// The signer's lines from the certificate the service gave for the batch; false (batch ended, message
// shown) when it gave none.
bool TakeServiceCertificate(FlowState& s, engine::CertificateStorage& storage, QString& signerLines)
{
    if (s.certificate.ErrMsg != QLatin1String("OK")) {
        const QString message = s.client ? FailureMessage(*s.client, kMsgCredenzialiFirma) : kMsgCredenzialiFirma;
        EndBatch(s);
        ShowError(message);
        return false;
    }
    FirmaCommonCode().SetIndiceCertificatoFirma(0);
    signerLines = FirmaCommonCode().GetCertificateInfo(storage, FirmaCommonCode().DatiCertificato(),
                                                       FirmaCommonCode().DatiCert());
    return true;
}

void SetAutomaticIdentity(UserAuth& identity, const TRec_GV& conf, const QString& delegatePassword)
{
    FRARUBA::InitAutenticazione(identity);
    identity.typeHSM = kTypeHsm;
    identity.Dominio = Deployment().automaticSignDomain;
    identity.typeOtpAuth = Deployment().automaticSignDomain;
    identity.user = BeforeAtSign(conf.FA_User);
    identity.userPWD.clear();
    identity.Delegato = BeforeAtSign(conf.FA_Delegato);
    identity.DelegatoPWD = delegatePassword;
    identity.otpPwd = Deployment().automaticSignOtp;
}

void Sign(bool automatic, const QString& Data, QString& SignedData)
{
    FlowState& s = State();
    SignedData.clear();
    const QByteArray hash = HexToBytes(Data);
    QByteArray signature;
    // A handler called outside a batch still gets an answer (a failure), never a crash.
    std::unique_ptr<TArubaServer> ownClient;
    TArubaServer* client = s.client.get();
    if (!client) {
        ownClient = std::make_unique<TArubaServer>(ConnessioneArss());
        client = ownClient.get();
    }
    if (automatic)
        client->SignHashAutomaticSignature(s.identity, s.certificate, s.session, hash, signature);
    else
        client->SignHash(s.identity, s.certificate, s.session, hash, signature);
    if (!signature.isEmpty())
        SignedData = BytesToHex(signature);
}

// The engine's device for a remote kind: the certificate the activation imported, signatures from
// the flow's handler. The engine checks each returned signature against this certificate.
class RemoteSigningDevice final : public SigningDeviceKind {
public:
    explicit RemoteSigningDevice(bool automatic) : m_automatic(automatic) {}

    bool Activate(TFirmaCommonCode&, engine::CertificateStorage& storage, QString& DatiFirmatarioStr) override
    {
        return m_automatic ? FRARUBA::AttivaFirmaAutomaticaARUBA(GV, storage, DatiFirmatarioStr)
                           : FRARUBA::AttivaFirmaRemotaARUBA(storage, DatiFirmatarioStr);
    }

    engine::Result<std::unique_ptr<engine::SignatureDevice>> CreateDevice(const TFirmaCommonCode& session,
                                                                          engine::CertificateStorage& storage) override
    {
        const int index = session.IndiceCertificatoFirma();
        if (index < 0 || static_cast<std::size_t>(index) >= storage.Certificates().size())
            return engine::Error{engine::ErrorCode::NoCertificate, "the remote service gave no signing certificate"};
        const engine::Certificate& cert = storage.Certificates()[static_cast<std::size_t>(index)];
        // The service signs RSA keys with PKCS#1 v1.5; any other key would need a declared form.
        if (cert.KeyAlgorithm != "RSA")
            return engine::Error{engine::ErrorCode::NotSupported,
                                 "the remote service's certificate has a " + cert.KeyAlgorithm + " key (RSA expected)"};
        const bool automatic = m_automatic;
        auto handler = [automatic](const engine::ExternalSignRequest& request) -> engine::Result<std::string> {
            QString signedData;
            const QString data = QString::fromStdString(request.data);
            if (automatic)
                FRARUBA::EseguiFirmaAutomatica(data, signedData);
            else
                FRARUBA::EseguiFirmaRemota(data, signedData);
            if (signedData.isEmpty())
                return engine::Error{engine::ErrorCode::Device, "the remote signing service returned no signature"};
            return signedData.toStdString();
        };
        return std::unique_ptr<engine::SignatureDevice>(
            new engine::ExternalSignatureDevice(cert.Der, engine::SignatureEncoding::RsaPkcs1, std::move(handler)));
    }

    void CloseSession() override { FRARUBA::ChiudiSessione(); }

private:
    bool m_automatic;
};

} // namespace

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
    return QByteArray::fromHex(Data.left(Data.size() & ~qsizetype(1)).toLatin1());
}

QString BytesToHex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex().toUpper());
}

void FRARUBA::InitAutenticazione(UserAuth& Auenticazione)
{
    Auenticazione.Wipe();
}

bool FRARUBA::AttivaFirmaRemotaARUBA(engine::CertificateStorage& Fcertstorage, QString& DatiFirmatarioStr)
{
    const QString routine = QStringLiteral("AttivaFirmaRemotaARUBA");
    LogScope scope(kUnit, routine);
    FlowState& s = State();
    if (s.sessionOpen)
        ChiudiSessione(); // a batch that did not end cleanly leaves no session open at the service
    EndBatch(s);
    s.certificate = UserCert{};
    s.certificate.Cert = &Fcertstorage;
    DatiFirmatarioStr.clear();

    std::optional<RemoteCredentials> credentials =
        Prompts().AskRemoteCredentials(QStringLiteral("Firma"), GV.FR_UserName);
    if (!credentials) {
        WriteLogLine(TLogKind::Info, kUnit, routine, QStringLiteral("Credenziali non inserite"));
        return false;
    }
    s.identity.typeHSM = kTypeHsm;
    s.identity.typeOtpAuth = GV.FR_Dominio;
    s.identity.user = credentials->user;
    s.identity.userPWD = credentials->password;
    s.identity.otpPwd = credentials->otp;
    WipeSecret(credentials->password);
    WipeSecret(credentials->otp);

    s.client = std::make_unique<TArubaServer>(ConnessioneArss());
    s.client->GetUserCertificate(s.identity, s.certificate);
    if (!TakeServiceCertificate(s, Fcertstorage, DatiFirmatarioStr))
        return false;

    s.session = s.client->OpenSession(s.identity);
    // An exchange that failed in transport gives no identifier: going on would fail every file,
    // so it ends the activation like a refused session.
    if (s.session.isEmpty() || s.session.contains(QLatin1String("KO-"))) {
        WriteLogLine(TLogKind::Error, kUnit, routine,
                     s.session.isEmpty() ? QStringLiteral("Sessione non aperta: errore di comunicazione")
                                         : QStringLiteral("Sessione rifiutata: ") + s.session);
        const QString message = FailureMessage(*s.client, kMsgOtp);
        EndBatch(s);
        ShowError(message);
        return false;
    }
    s.sessionOpen = true;
    return true;
}

bool FRARUBA::AttivaFirmaAutomaticaARUBA(TRec_GV& ConfTemp, engine::CertificateStorage& Fcertstorage,
                                         QString& DatiFirmatarioStr)
{
    const QString routine = QStringLiteral("AttivaFirmaAutomaticaARUBA");
    LogScope scope(kUnit, routine);
    FlowState& s = State();
    if (s.sessionOpen)
        ChiudiSessione();
    EndBatch(s);
    InitAutenticazione(s.identity);
    s.certificate = UserCert{};
    s.certificate.Cert = &Fcertstorage;
    DatiFirmatarioStr.clear();

    std::optional<QString> password =
        Prompts().AskPassword(QStringLiteral("Richiesta password Delegato"),
                              QStringLiteral("Inserire la Password del Delegato per firmare."));
    if (!password) {
        WriteLogLine(TLogKind::Info, kUnit, routine, QStringLiteral("Password del delegato non inserita"));
        return false;
    }
    SetAutomaticIdentity(s.identity, ConfTemp, *password);
    WipeSecret(*password);

    s.client = std::make_unique<TArubaServer>(ConnessioneArss());
    s.client->GetCertificateAutomaticSignature(s.identity, s.certificate);
    return TakeServiceCertificate(s, Fcertstorage, DatiFirmatarioStr);
}

void FRARUBA::EseguiFirmaRemota(const QString& Data, QString& SignedData)
{
    LogScope scope(kUnit, QStringLiteral("EseguiFirmaRemota"));
    Sign(false, Data, SignedData);
}

void FRARUBA::EseguiFirmaAutomatica(const QString& Data, QString& SignedData)
{
    LogScope scope(kUnit, QStringLiteral("EseguiFirmaAutomatica"));
    Sign(true, Data, SignedData);
}

bool FRARUBA::ChiudiSessione()
{
    const QString routine = QStringLiteral("ChiudiSessione");
    LogScope scope(kUnit, routine);
    FlowState& s = State();
    bool closed = true;
    if (s.sessionOpen && s.client) {
        closed = s.client->CloseSession(s.identity, s.session);
        if (!closed)
            WriteLogLine(TLogKind::Error, kUnit, routine, QStringLiteral("Chiusura sessione non riuscita"));
    }
    EndBatch(s);
    s.certificate.Cert = nullptr; // the batch's storage ends with the batch
    return closed;
}

bool FRARUBA::GetCertificateARUBA(const QString& UtenteConf, const QString& DominioConf)
{
    const QString routine = QStringLiteral("GetCertificateARUBA");
    LogScope scope(kUnit, routine);
    FlowState& s = State();
    engine::CertificateStorage storage;
    UserCert answer;
    answer.Cert = &storage;

    std::optional<RemoteCredentials> credentials =
        Prompts().AskRemoteCredentials(QStringLiteral("Verifica"), UtenteConf);
    if (!credentials)
        return false;
    UserAuth& identity = s.identity;
    identity.typeHSM = kTypeHsm;
    identity.typeOtpAuth = DominioConf;
    identity.user = credentials->user;
    identity.userPWD = credentials->password;
    identity.otpPwd = credentials->otp;
    WipeSecret(credentials->password);
    WipeSecret(credentials->otp);

    TArubaServer client(ConnessioneArss());
    client.GetUserCertificate(identity, answer);
    WipeSecret(identity.userPWD);
    WipeSecret(identity.otpPwd);
    if (answer.ErrMsg != QLatin1String("OK")) {
        ShowError(FailureMessage(client, kMsgCredenzialiVerifica));
        return false;
    }
    TFirmaCommonCode& common = FirmaCommonCode();
    common.ExtractCertInfo(storage, 0, common.DatiCertificato());
    common.SetDatiCert(common.DatiCertificato(), common.DatiCert());
    GV.FR_UserName = credentials->user;
    return true;
}

bool FRARUBA::GetCetificateAutomaticoARUBA(TRec_GV& ConfTemp)
{
    const QString routine = QStringLiteral("GetCetificateAutomaticoARUBA");
    LogScope scope(kUnit, routine);
    FlowState& s = State();
    s.verificationStorage.Close();
    s.verificationDescription.clear();
    s.certificate = UserCert{};
    s.certificate.Cert = &s.verificationStorage;
    SetAutomaticIdentity(s.identity, ConfTemp, ConfTemp.FA_Password);

    TArubaServer client(ConnessioneArss());
    client.GetCertificateAutomaticSignature(s.identity, s.certificate);
    WipeSecret(s.identity.DelegatoPWD);
    if (s.certificate.ErrMsg != QLatin1String("OK")) {
        ShowError(FailureMessage(client, kMsgCredenzialiVerifica));
        return false;
    }
    TFirmaCommonCode& common = FirmaCommonCode();
    common.SetIndiceCertificatoFirma(0);
    s.verificationDescription =
        common.GetCertificateInfo(s.verificationStorage, common.DatiCertificato(), common.DatiCert());
    return true;
}

const QString& FRARUBA::SessioneCorrente()
{
    return State().session;
}

const UserCert& FRARUBA::CertificatoCorrente()
{
    return State().certificate;
}

const QString& FRARUBA::DescrizioneVerifica()
{
    return State().verificationDescription;
}

long FRARUBA::ConnessioniBatch()
{
    const FlowState& s = State();
    return s.client ? s.client->ConnectionsOpened() : s.lastConnections;
}

void FRARUBA::Reset()
{
    FlowState& s = State();
    EndBatch(s);
    InitAutenticazione(s.identity);
    s.certificate = UserCert{};
    s.session.clear();
    s.lastConnections = 0;
    s.verificationDescription.clear();
    s.verificationStorage.Close();
}

void RegisterRemoteSigningDevices()
{
    static RemoteSigningDevice remote(false);
    static RemoteSigningDevice automatic(true);
    RegistraDispositivoFirma(TipoSSCDCode::FirmaRemota, &remote);
    RegistraDispositivoFirma(TipoSSCDCode::FirmaAutomatica, &automatic);
}

} // namespace telvar
