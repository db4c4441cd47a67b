#pragma once

#include "app/session/SigningSession.h"
#include "remote/client/uInterfaceArubaServer.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace telvar {

struct TRec_GV;
class UserPrompts;

namespace engine {
class CertificateStorage;
}

// The ARSS connection of this installation: the provider and relay endpoints and the extra CA
// bundle of the deployment settings. An address given without a path gets the service path.
TArubaConnection ConnessioneArss();

// The value to sign as the signing library hands it (hexadecimal, either case; a last odd digit
// is ignored) and the signature as it expects it back (upper-case hexadecimal).
QByteArray HexToBytes(const QString& Data);
QString BytesToHex(const QByteArray& bytes);

// The service's side of a remote (TipoSSCD 2) or automatic (3) signing session: the client of the
// batch, the identity with its secrets, the certificate answer and the session identifier. It lives
// in the batch's SigningSession; destroying it closes the remote session (closesession) when its
// activation opened one, and wipes the secrets. GUI thread only.
class TSessioneArss final : public SigningSession::Service {
public:
    TSessioneArss(bool automatic, engine::CertificateStorage& storage);
    ~TSessioneArss() override;

    // The signing handlers the engine calls for each signature: sign the hexadecimal value Data with
    // the session's identity and certificate; SignedData receives the signature in upper-case
    // hexadecimal, or the empty text on any failure.
    void EseguiFirmaRemota(const QString& Data, QString& SignedData);
    void EseguiFirmaAutomatica(const QString& Data, QString& SignedData);

    // closesession when the activation opened a remote session, then the client is let go and the
    // secrets of the identity are wiped; automatic sessions send nothing. True when there was nothing
    // to close or the provider answered "OK". Called by the destructor; a second call sends nothing.
    bool ChiudiSessione();

    const QString& SessioneCorrente() const { return m_session; }
    const UserCert& CertificatoCorrente() const { return m_certificate; }
    // Connections the session's client has opened.
    long Connessioni() const;
    // What failed in the client's last request when the service did not answer it (empty when the
    // service answered, or when the client is gone).
    QString UltimoGuasto() const;

private:
    friend class FRARUBA;
    bool m_automatic;
    UserAuth m_identity;
    UserCert m_certificate;
    QString m_session;
    bool m_sessionOpen = false;
    std::unique_ptr<TArubaServer> m_client;
    long m_connections = 0;
};

// The remote (TipoSSCD 2) and automatic (3) signature: the activations that open a batch's session
// and the credential checks of the device window. The user is asked only through UserPrompts.
class FRARUBA {
public:
    // Empties every field of an identity (wiping its secrets).
    static void InitAutenticazione(UserAuth& Auenticazione);

    // Credentials window in "Firma" mode, listCert and opensession with the provider. The session holds
    // the signing certificate, the signer description and the device that signs through the service.
    static AperturaSessione AttivaFirmaRemotaARUBA(UserPrompts& prompts, const DeviceSettings& settings);
    // Delegate password window and listCert at the relay, for the owner FA_User and the delegate
    // FA_Delegato (each cut at its first at-sign). No session is opened at the service.
    static AperturaSessione AttivaFirmaAutomaticaARUBA(UserPrompts& prompts, const DeviceSettings& settings);

    // The device window's checks. Remote: credentials window in "Verifica" mode and listCert; on
    // success the shared certificate data are filled and FR_UserName takes the typed name.
    static bool GetCertificateARUBA(const QString& UtenteConf, const QString& DominioConf);
    // Automatic: listCert at the relay with FA_User, FA_Delegato and FA_Password of ConfTemp (no window).
    static bool GetCetificateAutomaticoARUBA(TRec_GV& ConfTemp);

    // The signer description of the last automatic verification.
    static const QString& DescrizioneVerifica();
    // Empties what the last verification left (program end, tests).
    static void Reset();
};

// Puts the remote (2) and automatic (3) kinds in the signing-device table, in place of the
// "not available" ones. Called once at start-up by the program and the CLI.
void RegisterRemoteSigningDevices();

} // namespace telvar
