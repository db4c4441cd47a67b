#pragma once

#include <QDate>
#include <QString>

#include <memory>

class QIODevice;

namespace telvar {

// The result of one GET exchange with the archive service.
struct TEsito {
    int HTTPCode = 0;  // the HTTP status, or the answer's "http_code"; 0 when no answer came
    QString HTTPCodeM; // the reason phrase, or after a connection failure the error's class and message
    bool MsgErr = true;
    int MsgErrCode = 0; // the service's "error_code", kEsitoErroreHttp or kEsitoErroreConnessione
    QString MsgMsg;     // the answer body, or the value of its "TOKEN", "STATUS" or "UPLOAD"
};

// Puts the record in the state callers start a call from (failure flag set, everything else empty).
void ClearEsito(TEsito& Esito);

// MsgErrCode of an HTTP status other than 200/201, of an exchange that got no usable answer, and of
// an answer that read but lacks what a success needs ("error": false, and the token of a token request).
inline constexpr int kEsitoErroreHttp = 1010;
inline constexpr int kEsitoErroreConnessione = 1020;
inline constexpr int kEsitoRispostaIncompleta = 1030;

// RetCode of an upload: 0 archived, the service's own "error_code", 10000 + an HTTP status other
// than 200/201, 11000 when the service could not be reached or its answer not read, or 11001 when
// the answer did not say the document was archived ("error": false and its "UPLOAD" identifier).
inline constexpr int kRetCodeStatoHttp = 10000;
inline constexpr int kRetCodeErroreConnessione = 11000;
inline constexpr int kRetCodeRispostaIncompleta = 11001;

// How the client reaches the service.
struct TTelvarConnection {
    QString caBundle;              // PEM file of extra authorities trusted besides the system store; may be empty
    QString registrationCheckText; // the text shared with the service that vouches for a registration
    long connectTimeoutMs = 5000;
    long socketTimeoutSeconds = 5; // no byte moving for this long ends a GET exchange as a time-out
    // The same for an upload: after its body the service stores and checks the document before it
    // answers, which for a large one takes longer than a GET may wait; giving up then would report a
    // failure (and remove the signed file) for a document the service archives.
    long uploadSocketTimeoutSeconds = 120;
    long getTimeoutMs = 60000;     // overall bound of one GET
    long uploadTimeoutMs = 900000; // overall bound of one upload
    long long maxAnswerBytes = 1024 * 1024;

    // The CA bundle and the check text of the deployment settings.
    static TTelvarConnection FromDeployment();
};

// Client of the archive service under "/telvarclient": access tokens, account registration, the
// upload of one encrypted signed document, and the download of a plain text file. HTTPS only, with
// the server certificate and host name verified; one kept-alive connection per object; a redirect
// followed only to the same scheme, host and port. Nothing throws: GET results come back in TEsito,
// uploads as RetCode. Passwords, OTPs and tokens never reach the log (masked while a request
// carries them). Single-threaded.
class TTelvarServer {
public:
    explicit TTelvarServer(TTelvarConnection connection);
    ~TTelvarServer();
    TTelvarServer(const TTelvarServer&) = delete;
    TTelvarServer& operator=(const TTelvarServer&) = delete;

    // GET Request into Esito. A time-out is tried once more; after a second one Esito stays as it
    // was. Members the answer does not carry leave their fields as they were.
    void DoGet(const QString& Request, TEsito& Esito);
    // The access token request, with the one-time value when OTP is not empty. On success MsgErr is
    // false and MsgMsg holds the token.
    void GetRegisterUser(const QString& URLTelvar, const QString& Userid, const QString& Password, const QString& OTP,
                         TEsito& Esito);
    // The registration of a new account, vouched for by the check value of today's date.
    void GetRegisterNewUser(const QString& URLTelvar, const QString& username, const QString& password,
                            const QString& email, TEsito& Esito);
    // Uploads one encrypted signed document. The file FullFileNameCoded is streamed, not loaded;
    // DatiFirmatarioStream is sent from its start. RetCode as tabled above.
    void CaricaSuTelvarServer(const QString& URLTelvar, const QString& UserId, const QString& TockenId,
                              const QString& FileName, const QString& FileNameSHA, const QString& FullFileNameCoded,
                              QIODevice& DatiFirmatarioStream, const QString& FormattedDateTime,
                              const QString& SHASignedFile, int& RetCode);
    // Fetches URLSourceFile once and writes its body and a line break to DestFile; true on success.
    // On any failure DestFile is left as it was.
    bool GetFileSBBnew_software_list(const QString& URLSourceFile, const QString& DestFile);

    // Connections (so TLS handshakes) this object has opened so far.
    long ConnectionsOpened() const;

    // Why the last token request, registration or upload got no usable answer, in words for the user
    // (a certificate not trusted, plain http, a redirect elsewhere, an answer too large or not
    // understood, an HTTP error); empty when the service answered, refusals included.
    const QString& LastFailure() const;

private:
    struct Transport;
    // DoGet; a success must also carry requiredMember ("TOKEN"), when given.
    void Get(const QString& Request, TEsito& Esito, const char* requiredMember);

    TTelvarConnection m_connection;
    std::unique_ptr<Transport> m_transport;
    QString m_lastFailure;
};

namespace telvarserver {
// The password as the service reads it in a path: its UTF-8 bytes in upper-case hex.
QString HexPassword(const QString& password);
// The registration check value of `day`: SHA-256 of "yyyymmdd" + checkText, upper-case hex.
QString RegistrationCheckValue(const QString& checkText, const QDate& day);
// A server answer fit for the log: tokens redacted, long Base64 runs shortened, the whole bounded.
QString LoggedAnswer(const QByteArray& body);
} // namespace telvarserver

} // namespace telvar
