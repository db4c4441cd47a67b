#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

namespace telvar {

namespace engine {
class CertificateStorage;
}

// The identity sent with every ARSS request. The remote signature sends the owner's user name,
// password and one-time password; the automatic one adds the delegate and its domain.
struct UserAuth {
    QString Dominio;     // delegated_domain (automatic only)
    QString typeHSM;     // "COSIGN"
    QString typeOtpAuth; // the provider-side domain of the user
    QString user;
    QString userPWD;     // secret
    QString Delegato;    // delegated_user (automatic only)
    QString DelegatoPWD; // delegated_password (automatic only), secret
    QString otpPwd;      // secret: the OTP, or the automatic signature's fixed value

    // Overwrites the three secrets and empties every field.
    void Wipe();
};

// The answer of a certificate request, and the certificate reference used when signing.
struct UserCert {
    QString ErrCode; // empty on success; provider status, "-1", "-2" or an HTTP status on failure
    QString ErrMsg;  // "OK" on success
    QString CertId;  // sent back as certID when signing
    QString CertB64; // the certificate (DER, Base64) as the provider returned it
    engine::CertificateStorage* Cert = nullptr; // owned by the caller; receives the certificate
};

// Where the client talks to and how patiently. The addresses are full endpoint URLs (path included).
struct TArubaConnection {
    QString providerUrl;
    QString relayUrl;
    QString caBundle; // PEM file of extra authorities trusted besides the system store; may be empty
    long connectTimeoutMs = 15000;
    long totalTimeoutMs = 90000;
    long long maxAnswerBytes = 4LL * 1024 * 1024;
};

// The path of the ARSS service on both endpoints.
inline constexpr char kArssServicePath[] = "/ArubaSignService/ArubaSignService";

// Client of the ARSS remote-signature SOAP service: listCert, opensession, signhash and closesession
// in the remote and the automatic identity flavour. HTTPS only, with the server certificate and host
// name verified; one connection kept alive per object, so a batch pays for one TLS handshake.
// Failures never throw: they come back through the outputs as described at each operation, and the
// details go to the log (never a password or OTP: they are masked while a request carries them).
// A redirect is followed only to the same scheme, host and port: the body holds the credentials.
// Single-threaded.
class TArubaServer {
public:
    explicit TArubaServer(TArubaConnection connection);
    ~TArubaServer();
    TArubaServer(const TArubaServer&) = delete;
    TArubaServer& operator=(const TArubaServer&) = delete;

    // listCert at the provider endpoint. On success ErrMsg is "OK" and the certificate is the only
    // one in EsitoCert.Cert; otherwise ErrMsg/ErrCode say why (empty ErrMsg after a transport failure).
    void GetUserCertificate(const UserAuth& Autenticazione, UserCert& EsitoCert);
    // opensession: the provider's session identifier; a text holding "KO-" when refused or not
    // understood; empty when the exchange itself failed.
    QString OpenSession(const UserAuth& Autenticazione);
    // closesession: true only when the provider answers "OK".
    bool CloseSession(const UserAuth& Autenticazione, const QString& Session);
    // signhash (SHA-256 hash): SignedHash receives the raw signature, or stays empty on any failure.
    void SignHash(const UserAuth& Autenticazione, const UserCert& Certificate, const QString& Session,
                  const QByteArray& Hash, QByteArray& SignedHash);
    // The automatic flavour at the relay endpoint.
    void GetCertificateAutomaticSignature(const UserAuth& Autenticazione, UserCert& EsitoCert);
    void SignHashAutomaticSignature(const UserAuth& Autenticazione, const UserCert& Certificate, const QString& Session,
                                    const QByteArray& Hash, QByteArray& SignedHash);

    // Connections (so TLS handshakes) this object has opened so far.
    long ConnectionsOpened() const;

    // Why the last operation got no usable answer, in words for the user ("Il certificato del server
    // non è valido..."): a transport failure, an HTTP error status, a redirect elsewhere, an answer
    // too large or not recognised. Empty when the provider answered, refusals included, so only then
    // can a failure be put down to the credentials.
    const QString& LastFailure() const;

    // The User-Agent of every request: "TelvarSign-" and the three-part version.
    static QString UserAgent();

private:
    struct Transport;
    void CertificateRequest(const QString& url, const QByteArray& envelope, UserCert& EsitoCert);
    void SignRequest(const QString& url, const QByteArray& envelope, QByteArray& SignedHash);

    TArubaConnection m_connection;
    std::unique_ptr<Transport> m_transport;
    QString m_lastFailure;
};

// The SOAP bodies, exposed for the tests of their shape. Values are XML-escaped.
namespace arss {
QByteArray ListCertEnvelope(const UserAuth& auth, bool automatic);
QByteArray OpenSessionEnvelope(const UserAuth& auth);
QByteArray CloseSessionEnvelope(const UserAuth& auth, const QString& session);
QByteArray SignHashEnvelope(const UserAuth& auth, const QString& certId, const QString& session, const QByteArray& hash,
                            bool automatic);
} // namespace arss

} // namespace telvar
