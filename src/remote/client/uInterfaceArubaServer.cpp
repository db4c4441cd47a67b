/*
 * Builds the SOAP requests for the ARSS operations listCert, opensession, closesession and
 * signhash, posts them over one reused libcurl handle, and reads the XML answers with libxml2 into
 * a certificate, a session identifier, a flag or a raw signature. Each public operation follows
 * the same order. It masks the request's secrets in the log for its own scope and clears
 * m_lastFailure. It builds the envelope through the arss functions, which wipe their intermediate
 * identity buffers. It posts the envelope, either through CertificateRequest or SignRequest or
 * directly, and then wipes it. Transport::Post follows redirects only as curl::RedirectTarget
 * allows and turns every other redirect into a transport failure. ArssAnswer answers yes/no
 * questions by walking the parsed tree depth first. m_lastFailure receives a user-facing text only
 * when no recognisable provider answer came back.
 */
#include "remote/client/uInterfaceArubaServer.h"

#include "foundation/LogRedaction.h"
#include "foundation/WipeSecret.h"
#include "foundation/uLogger.h"
#include "remote/client/CurlSupport.h"
#include "signing/engine/pkcs11/CertificateStorage.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>
#include <openssl/crypto.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace telvar {

namespace {

const QString kUnit = QStringLiteral("uInterfaceArubaServer");
constexpr char kSoapEnvelopeNs[] = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr char kArssNs[] = "http://arubasignservice.arubapec.it/";
// Logged answers are cut here: the start of an answer says what it is; the rest would only bring
// more of whatever the peer chose to echo.
constexpr qsizetype kLoggedBodyChars = 300;

// Decodes the body as UTF-8 and cuts it at kLoggedBodyChars through LogExcerpt; used where an
// answer is logged because it was unexpected or refused.
QString LoggedBody(const std::string& body)
{
    return LogExcerpt(QString::fromUtf8(body.data(), static_cast<qsizetype>(body.size())), kLoggedBodyChars);
}

// ---- envelopes ----------------------------------------------------------------------------------

// <name>value</name> with the value XML-escaped; the escaped copy is wiped (it may be a password).
void AppendElement(QByteArray& out, const char* name, const QString& value)
{
    // The plain UTF-8 copy is what libxml escapes, so it holds the value in clear and is wiped at
    // the end.
    QByteArray raw = value.toUtf8();
    // With no document, libxml replaces the XML special characters by entity references in a new
    // buffer, e.g. "a<b" becomes "a&lt;b" and gives <otpPwd>a&lt;b</otpPwd>; if the call yields
    // null the element is still closed, only empty.
    xmlChar* escaped = xmlEncodeSpecialChars(nullptr, reinterpret_cast<const xmlChar*>(raw.constData()));
    out += '<';
    out += name;
    out += '>';
    if (escaped) {
        const std::size_t length = std::strlen(reinterpret_cast<const char*>(escaped));
        out.append(reinterpret_cast<const char*>(escaped), static_cast<qsizetype>(length));
        // The escaped buffer is NUL-terminated, so strlen gives its length; it is cleansed before
        // libxml frees it because it still holds the value.
        OPENSSL_cleanse(escaped, length);
        xmlFree(escaped);
    }
    out += "</";
    out += name;
    out += '>';
    WipeSecret(raw);
}

// The children are inserted verbatim, so they must already be escaped; the operation element
// carries the arub prefix bound to the service namespace. The fixed markup fits in the extra
// reserved room, so the appends normally do not reallocate.
QByteArray Envelope(const char* operation, const QByteArray& children)
{
    QByteArray out;
    out.reserve(children.size() + 400);
    out += "<?xml version=\"1.0\"?><soapenv:Envelope xmlns:soapenv=\"";
    out += kSoapEnvelopeNs;
    out += "\" xmlns:arub=\"";
    out += kArssNs;
    out += "\"><soapenv:Header/><soapenv:Body><arub:";
    out += operation;
    out += '>';
    out += children;
    out += "</arub:";
    out += operation;
    out += "></soapenv:Body></soapenv:Envelope>";
    return out;
}

// The remote identity: otpPwd, typeHSM, typeOtpAuth, user, userPWD in that order. typeHSM is a
// parameter rather than auth.typeHSM so that signhash can force COSIGN.
QByteArray RemoteIdentity(const char* element, const UserAuth& auth, const QString& typeHSM)
{
    QByteArray out;
    out += '<';
    out += element;
    out += '>';
    AppendElement(out, "otpPwd", auth.otpPwd);
    AppendElement(out, "typeHSM", typeHSM);
    AppendElement(out, "typeOtpAuth", auth.typeOtpAuth);
    AppendElement(out, "user", auth.user);
    AppendElement(out, "userPWD", auth.userPWD);
    out += "</";
    out += element;
    out += '>';
    return out;
}

// The automatic identity adds the delegate's domain, user and password. With withHsmAndPassword
// false, typeHSM and userPWD are left out, which is how signhash sends it.
QByteArray AutomaticIdentity(const char* element, const UserAuth& auth, bool withHsmAndPassword)
{
    QByteArray out;
    out += '<';
    out += element;
    out += '>';
    AppendElement(out, "delegated_domain", auth.Dominio);
    AppendElement(out, "delegated_password", auth.DelegatoPWD);
    AppendElement(out, "delegated_user", auth.Delegato);
    AppendElement(out, "otpPwd", auth.otpPwd);
    if (withHsmAndPassword)
        AppendElement(out, "typeHSM", auth.typeHSM);
    AppendElement(out, "typeOtpAuth", auth.typeOtpAuth);
    AppendElement(out, "user", auth.user);
    if (withHsmAndPassword)
        AppendElement(out, "userPWD", auth.userPWD);
    out += "</";
    out += element;
    out += '>';
    return out;
}

// ---- answers ------------------------------------------------------------------------------------

struct XmlDocFree {
    // Lets unique_ptr release the document with libxml's own free function.
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

// An ARSS answer read with libxml2 (no network, no DTD, no entity expansion). The questions it
// answers are the text tests the service's answers are judged by: a "<xxx:opResponse" element with
// a three-character prefix, and unprefixed tags such as <status> or <signature> anywhere.
class ArssAnswer {
public:
    explicit ArssAnswer(const std::string& body)
    {
        // NONET forbids network fetches during parsing; NOERROR and NOWARNING keep libxml from
        // printing its reports; NOCDATA merges CDATA sections into text nodes, so a value in CDATA
        // reads like plain text.
        constexpr int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
        // A body that does not parse leaves m_doc null, and then every question below answers
        // false or empty.
        m_doc.reset(xmlReadMemory(body.data(), static_cast<int>(body.size()), nullptr, nullptr, options));
        // A document type declaration has no place in a SOAP answer (and could define entities).
        if (m_doc && m_doc->intSubset)
            m_doc.reset();
    }

    bool HasResponse(const char* operation) const
    {
        // e.g. "listCert" gives "listCertResponse".
        const std::string wanted = std::string(operation) + "Response";
        return Find([&](xmlNode* n) {
                   // The prefix must be exactly three characters, so ns2:listCertResponse matches,
                   // while an unprefixed listCertResponse or one with a four-character prefix does
                   // not.
                   return n->ns && n->ns->prefix && std::strlen(reinterpret_cast<const char*>(n->ns->prefix)) == 3 &&
                          Named(n, wanted.c_str());
               }) != nullptr;
    }

    // True when any unprefixed element of that name exists at any depth.
    bool Has(const char* name) const { return FirstPlain(name) != nullptr; }

    // The content of the first unprefixed element of that name; empty when there is none.
    QString Content(const char* name) const { return ContentOf(FirstPlain(name)); }

    // <status>KO</status>
    bool StatusKo() const
    {
        // The whole text content must be exactly "KO"; "KO " or "ko" does not count.
        return Find([](xmlNode* n) { return Plain(n, "status") && ContentOf(n) == QLatin1String("KO"); }) != nullptr;
    }

    // <description>Error...
    bool DescriptionError() const
    {
        // The first child must be a text node, so <description><b>Error</b></description> is not
        // counted; the match on "Error" is case-sensitive.
        return Find([](xmlNode* n) {
                   return Plain(n, "description") && n->children && n->children->type == XML_TEXT_NODE &&
                          ContentOf(n).startsWith(QLatin1String("Error"));
               }) != nullptr;
    }

    // <return><app1><id>
    bool HasCertificateEntry() const
    {
        // children is the first child node of any kind, so this matches only when <app1> is the
        // first child of <return> and <id> the first child of <app1>, with no text node in front
        // of either.
        return Find([](xmlNode* n) {
                   xmlNode* app1 = n->children;
                   xmlNode* id = app1 ? app1->children : nullptr;
                   return Plain(n, "return") && app1 && Plain(app1, "app1") && id && Plain(id, "id");
               }) != nullptr;
    }

private:
    // libxml keeps the prefix out of name, so "ns2:status" and "status" both have the name
    // "status"; only element nodes qualify.
    static bool Named(xmlNode* n, const char* name)
    {
        return n->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0;
    }
    // An element in a default namespace has no prefix, so <status xmlns="..."> still counts as
    // plain.
    static bool Plain(xmlNode* n, const char* name) { return Named(n, name) && (!n->ns || !n->ns->prefix); }
    // xmlNodeGetContent concatenates the text of every descendant into a new buffer, which is
    // copied into a QString and then freed; a null node gives an empty string.
    static QString ContentOf(xmlNode* n)
    {
        if (!n)
            return {};
        xmlChar* content = xmlNodeGetContent(n);
        QString text = QString::fromUtf8(reinterpret_cast<const char*>(content));
        xmlFree(content);
        return text;
    }
    xmlNode* FirstPlain(const char* name) const
    {
        return Find([&](xmlNode* n) { return Plain(n, name); });
    }
    // A document that failed to parse or carried a DTD is null here, so every search finds
    // nothing.
    template <typename Pred> xmlNode* Find(const Pred& pred) const
    {
        if (!m_doc)
            return nullptr;
        return Walk(xmlDocGetRootElement(m_doc.get()), pred);
    }
    // Pre-order depth-first over a sibling chain: each element is tested before its children, so
    // the result is the first match in document order. Recursion depth follows the nesting depth
    // of the answer.
    template <typename Pred> static xmlNode* Walk(xmlNode* node, const Pred& pred)
    {
        for (xmlNode* n = node; n; n = n->next) {
            if (n->type != XML_ELEMENT_NODE)
                continue;
            if (pred(n))
                return n;
            if (xmlNode* found = Walk(n->children, pred))
                return found;
        }
        return nullptr;
    }

    // Null when parsing failed or the answer declared a document type.
    std::unique_ptr<xmlDoc, XmlDocFree> m_doc;
};

} // namespace

// ---- transport ----------------------------------------------------------------------------------

struct HttpAnswer {
    bool transported = false; // false: no HTTP answer at all (see error)
    // The HTTP status, read only when the transfer completed.
    long status = 0;
    std::string body;
    QString error;
    // Why the transfer failed, as curl::Classify judged it, or RedirectRefused when Post refused
    // to follow.
    curl::Failure failure = curl::Failure::None;
};

// One libcurl handle (and so one kept-alive connection) per client object.
struct TArubaServer::Transport {
    // Reused for every request of the object, so libcurl can keep the connection open between
    // them.
    curl::EasyHandle handle;
    std::string extraCas; // PEM text of the deployment's extra authorities
    // Sum of CURLINFO_NUM_CONNECTS over every transfer; a transfer on a kept connection adds 0.
    long connections = 0;

    // Posts the body; a redirect is followed only to the same scheme, host and port (the body
    // holds the credentials), at most kMaxRedirects times.
    HttpAnswer Post(const TArubaConnection& connection, const QString& url, const QByteArray& body)
    {
        std::string address = url.toStdString();
        for (int redirects = 0;; ++redirects) {
            HttpAnswer answer = PostOnce(connection, address, body);
            // A failed transfer or a status IsRedirect does not count as a redirect is returned
            // unchanged.
            if (!answer.transported || !curl::IsRedirect(answer.status))
                return answer;
            QString refused;
            // An empty target means the redirect is not followed, and refused then holds the
            // reason.
            const std::string target = curl::RedirectTarget(handle.get(), address, refused);
            // redirects counts the redirects already followed, so once kMaxRedirects have been
            // followed, the next redirect answer becomes a failure.
            if (target.empty() || redirects >= curl::kMaxRedirects) {
                // Marked as not transported so callers take the transport branch and report the
                // redirect through LastFailure.
                answer.transported = false;
                answer.body.clear();
                answer.failure = curl::Failure::RedirectRefused;
                answer.error = curl::RedirectNotFollowed(answer.status,
                                                         target.empty() ? refused : QStringLiteral("troppi rinvii"));
                return answer;
            }
            // The same body, credentials included, is posted again to the new address.
            address = target;
        }
    }

    // The handle is not reset, so options from earlier requests stay set unless overwritten here
    // or cleared after the transfer.
    HttpAnswer PostOnce(const TArubaConnection& connection, const std::string& address, const QByteArray& body)
    {
        HttpAnswer answer;
        CURL* c = handle.get();
        // curl::NewHandle can leave the handle null; no transfer is attempted then.
        if (!c) {
            answer.error = QStringLiteral("HTTP client not available");
            answer.failure = curl::Failure::Other;
            return answer;
        }
        const QByteArray agent = ("User-Agent: " + UserAgent()).toUtf8();
        curl::HeaderList headers;
        for (const char* line :
             {agent.constData(), "Content-Type: text/xml; charset=utf-8", "SOAPAction: \"\"", "Expect:"})
            headers.reset(curl_slist_append(headers.release(), line));

        // The sink collects the answer into answer.body within maxAnswerBytes; TransferError and
        // Classify consult it afterwards.
        curl::BoundedSink sink{&answer.body, connection.maxAnswerBytes};
        // libcurl writes its failure message here during the transfer.
        char errorText[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(c, CURLOPT_URL, address.c_str());
        curl::SetSecureOptions(c, extraCas, connection.connectTimeoutMs, connection.totalTimeoutMs);
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        // libcurl does not copy POSTFIELDS, so body must stay alive until curl_easy_perform
        // returns.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.constData());
        // The explicit size keeps libcurl from measuring the body with strlen.
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
        sink.Attach(c);
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);

        const CURLcode result = curl_easy_perform(c);
        long opened = 0;
        if (curl_easy_getinfo(c, CURLINFO_NUM_CONNECTS, &opened) == CURLE_OK)
            connections += opened;
        // The request held secrets: nothing of it stays referenced by the handle.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, nullptr);
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
        // The sink and errorText are locals of this call, so the handle must not keep pointers to
        // them after it returns.
        curl_easy_setopt(c, CURLOPT_WRITEDATA, nullptr);
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
        // Whatever arrived before the failure is dropped, so a failed answer never carries a
        // partial body.
        if (result != CURLE_OK) {
            answer.body.clear();
            answer.error = curl::TransferError(result, errorText, sink);
            answer.failure = curl::Classify(result, sink);
            return answer;
        }
        // Read only after a completed transfer; an HTTP error status is still a completed
        // transfer.
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
        answer.transported = true;
        return answer;
    }
};

namespace {

// Writes the HTTPReturnCode line; true for 200 and 201, which both mean success.
bool HttpOk(const HttpAnswer& answer, const QString& routine)
{
    // Logs the status at Info level when it is 200 or 201 and at Error level otherwise.
    const bool ok = answer.status == 200 || answer.status == 201;
    WriteLogLine(ok ? TLogKind::Info : TLogKind::Error, kUnit, routine,
                 QStringLiteral("HTTPReturnCode = ") + QString::number(answer.status));
    return ok;
}

void TransportFailure(const HttpAnswer& answer, const QString& routine)
{
    // The transport failure goes to the log as an exception line carrying libcurl's text.
    WriteExceptionLine(kUnit, routine, QStringLiteral("EHttpTransportError"), answer.error);
}

QString HttpStatusText(long status)
{
    // User-facing text that puts the status into LastFailure.
    return QStringLiteral("Il server ha risposto con l'errore HTTP %1.").arg(status);
}

// LastFailure text used when the answer was not the expected response or its certificate was
// unusable.
const QString kUnrecognised = QStringLiteral("La risposta del server non è stata riconosciuta.");

// The secrets a request of `auth` carries, masked in the log while it is under way.
QStringList SecretsOf(const UserAuth& auth)
{
    // RedactedSecrets masks these values in log lines while the returned object lives.
    return {auth.userPWD, auth.DelegatoPWD, auth.otpPwd};
}

} // namespace

// ---- UserAuth -----------------------------------------------------------------------------------

void UserAuth::Wipe()
{
    // The three secrets are overwritten through WipeSecret; the other fields are only cleared.
    WipeSecret(userPWD);
    WipeSecret(DelegatoPWD);
    WipeSecret(otpPwd);
    Dominio.clear();
    typeHSM.clear();
    typeOtpAuth.clear();
    user.clear();
    Delegato.clear();
}

// ---- envelopes ----------------------------------------------------------------------------------

namespace arss {

QByteArray ListCertEnvelope(const UserAuth& auth, bool automatic)
{
    // Both flavours use the capitalised "Identity" element; only the automatic one carries the
    // delegate members.
    QByteArray identity =
        automatic ? AutomaticIdentity("Identity", auth, true) : RemoteIdentity("Identity", auth, auth.typeHSM);
    QByteArray envelope = Envelope("listCert", identity);
    // The envelope holds its own copy of the identity, so the intermediate copy is wiped here and
    // the envelope is left for the caller to wipe.
    WipeSecret(identity);
    return envelope;
}

QByteArray OpenSessionEnvelope(const UserAuth& auth)
{
    QByteArray identity = RemoteIdentity("Identity", auth, auth.typeHSM);
    QByteArray envelope = Envelope("opensession", identity);
    WipeSecret(identity);
    return envelope;
}

QByteArray CloseSessionEnvelope(const UserAuth& auth, const QString& session)
{
    QByteArray children = RemoteIdentity("Identity", auth, auth.typeHSM);
    // The session identifier follows the identity inside the closesession element.
    AppendElement(children, "sessionid", session);
    QByteArray envelope = Envelope("closesession", children);
    WipeSecret(children);
    return envelope;
}

QByteArray SignHashEnvelope(const UserAuth& auth, const QString& certId, const QString& session, const QByteArray& hash,
                            bool automatic)
{
    QByteArray request = "<SignHashRequest>";
    AppendElement(request, "certID", certId);
    // The hash travels as Base64 and is labelled SHA256 whatever its length.
    AppendElement(request, "hash", QString::fromLatin1(hash.toBase64()));
    AppendElement(request, "hashtype", QStringLiteral("SHA256"));
    // The signing identity is the lower-case "identity"; the remote one always says COSIGN, the
    // automatic one sends neither the device kind nor the owner's password.
    request += automatic ? AutomaticIdentity("identity", auth, false)
                         : RemoteIdentity("identity", auth, QStringLiteral("COSIGN"));
    // The order of members is certID, hash, hashtype, identity, requirecert, session_id.
    AppendElement(request, "requirecert", QStringLiteral("false"));
    AppendElement(request, "session_id", session);
    request += "</SignHashRequest>";
    QByteArray envelope = Envelope("signhash", request);
    WipeSecret(request);
    return envelope;
}

} // namespace arss

// ---- TArubaServer -------------------------------------------------------------------------------

TArubaServer::TArubaServer(TArubaConnection connection)
    : m_connection(std::move(connection)), m_transport(std::make_unique<Transport>())
{
    // A null handle is not an error here; each request then fails with "HTTP client not
    // available".
    m_transport->handle = curl::NewHandle();
    // The extra authorities are read once, as PEM text, and given to every transfer.
    m_transport->extraCas = curl::ReadCaBundle(m_connection.caBundle, kUnit);
}

TArubaServer::~TArubaServer() = default;

const QString& TArubaServer::LastFailure() const
{
    return m_lastFailure;
}

long TArubaServer::ConnectionsOpened() const
{
    // Counts across every request this object has made.
    return m_transport->connections;
}

QString TArubaServer::UserAgent()
{
    // TELVAR_VERSION_SHORT is a string literal joined to the prefix at compile time.
    return QStringLiteral("TelvarSign-" TELVAR_VERSION_SHORT);
}

void TArubaServer::CertificateRequest(const QString& url, const QByteArray& envelope, UserCert& EsitoCert)
{
    // Both certificate flavours log under this routine name.
    const QString routine = QStringLiteral("GetUserCertificate2");
    LogScope scope(kUnit, routine);
    // The text outputs are cleared first, so a failure leaves no stale identifier or certificate
    // text; Cert itself is cleared only at import.
    EsitoCert.ErrCode.clear();
    EsitoCert.ErrMsg.clear();
    EsitoCert.CertId.clear();
    EsitoCert.CertB64.clear();

    const HttpAnswer answer = m_transport->Post(m_connection, url, envelope);
    // After a transport failure ErrMsg and ErrCode stay empty; only LastFailure says why.
    if (!answer.transported) {
        TransportFailure(answer, routine);
        m_lastFailure = curl::FailureText(answer.failure);
        return;
    }
    // e.g. status 500 gives ErrMsg "Errore HTTP " and ErrCode "500".
    if (!HttpOk(answer, routine)) {
        m_lastFailure = HttpStatusText(answer.status);
        EsitoCert.ErrMsg = QStringLiteral("Errore HTTP ");
        EsitoCert.ErrCode = QString::number(answer.status);
        return;
    }
    const ArssAnswer xml(answer.body);
    // Not a listCert response: ErrCode "-1" and LastFailure set.
    if (!xml.HasResponse("listCert")) {
        WriteLogLine(TLogKind::Error, kUnit, routine,
                     QStringLiteral("XML di risposta non riconosciuto") + LoggedBody(answer.body));
        m_lastFailure = kUnrecognised;
        EsitoCert.ErrMsg = QStringLiteral("Errore XML ");
        EsitoCert.ErrCode = QStringLiteral("-1");
        return;
    }
    // A provider refusal: its description and status become ErrMsg and ErrCode, and LastFailure
    // stays empty so the refusal can be put down to the credentials.
    if (xml.DescriptionError()) {
        EsitoCert.ErrMsg = xml.Content("description");
        EsitoCert.ErrCode = xml.Content("status");
        return;
    }
    if (!xml.HasCertificateEntry()) {
        // Recognised, but neither an error nor a certificate: ErrMsg stays empty, and it is no refusal.
        m_lastFailure = kUnrecognised;
        return;
    }
    // The first unprefixed <id> and <value> anywhere in the answer are taken, not only those
    // inside the <return> entry.
    EsitoCert.CertId = xml.Content("id");
    EsitoCert.CertB64 = xml.Content("value");
    // Without a storage to receive it, the identifier and Base64 text stay filled, ErrCode is
    // "-2", and LastFailure is not set.
    if (!EsitoCert.Cert) {
        WriteLogLine(TLogKind::Error, kUnit, routine,
                     QStringLiteral("Il parametro Cert non è stato inizzializzato.") + LoggedBody(answer.body));
        EsitoCert.ErrCode = QStringLiteral("-2");
        EsitoCert.ErrMsg = QStringLiteral("Error : The Cert parameter has not been inizzialized.");
        return;
    }
    // Surrounding whitespace is trimmed; with AbortOnBase64DecodingErrors any character outside
    // Base64 makes the decoding result false.
    const auto der =
        QByteArray::fromBase64Encoding(EsitoCert.CertB64.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Cleared first so that the storage can hold only what this answer brings.
    EsitoCert.Cert->Clear();
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(der.decoded.constData()),
                                 static_cast<std::size_t>(der.decoded.size()));
    // A Base64 failure is turned into an error Status so that both failures take the single check
    // below.
    const engine::Status imported =
        der ? EsitoCert.Cert->ImportFromStream(bytes)
            : engine::Status(engine::Error{engine::ErrorCode::InvalidInput, "certificate not in Base64"});
    // Anything but exactly one imported certificate makes the answer unusable.
    if (!imported || EsitoCert.Cert->Certificates().size() != 1) {
        // A certificate that cannot be read is no certificate: the answer is not usable.
        WriteExceptionLine(kUnit, routine, QStringLiteral("ECertificateImport"),
                           imported ? QStringLiteral("the answer holds more than one certificate")
                                    : QString::fromStdString(imported.error().message));
        // Nothing of a rejected import stays in the storage; the outcome reads like an
        // unrecognised answer, with ErrCode "-1".
        EsitoCert.Cert->Clear();
        m_lastFailure = kUnrecognised;
        EsitoCert.ErrMsg = QStringLiteral("Errore XML ");
        EsitoCert.ErrCode = QStringLiteral("-1");
        return;
    }
    // Success: ErrCode stays empty from the reset at the start.
    EsitoCert.ErrMsg = QStringLiteral("OK");
}

void TArubaServer::GetUserCertificate(const UserAuth& Autenticazione, UserCert& EsitoCert)
{
    // The masking lasts until the function returns, covering the envelope build and every log line
    // of the request.
    const RedactedSecrets masked(SecretsOf(Autenticazione));
    m_lastFailure.clear();
    // false selects the remote identity; it goes to the provider endpoint.
    QByteArray envelope = arss::ListCertEnvelope(Autenticazione, false);
    CertificateRequest(m_connection.providerUrl, envelope, EsitoCert);
    // The envelope holds the password and OTP in clear.
    WipeSecret(envelope);
}

void TArubaServer::GetCertificateAutomaticSignature(const UserAuth& Autenticazione, UserCert& EsitoCert)
{
    const RedactedSecrets masked(SecretsOf(Autenticazione));
    m_lastFailure.clear();
    QByteArray envelope = arss::ListCertEnvelope(Autenticazione, true);
    // The automatic identity goes to the relay endpoint.
    CertificateRequest(m_connection.relayUrl, envelope, EsitoCert);
    WipeSecret(envelope);
}

QString TArubaServer::OpenSession(const UserAuth& Autenticazione)
{
    const QString routine = QStringLiteral("OpenSession");
    LogScope scope(kUnit, routine);
    const RedactedSecrets masked(SecretsOf(Autenticazione));
    m_lastFailure.clear();
    QByteArray envelope = arss::OpenSessionEnvelope(Autenticazione);
    // opensession is posted directly, without a shared request helper.
    const HttpAnswer answer = m_transport->Post(m_connection, m_connection.providerUrl, envelope);
    // Wiped as soon as it is sent, before any answer is examined.
    WipeSecret(envelope);
    if (!answer.transported) {
        TransportFailure(answer, routine);
        m_lastFailure = curl::FailureText(answer.failure);
        // Empty for a transport or HTTP failure; "KO-" below marks an answer that was not
        // understood.
        return {};
    }
    if (!HttpOk(answer, routine)) {
        m_lastFailure = HttpStatusText(answer.status);
        return {};
    }
    const ArssAnswer xml(answer.body);
    if (!xml.HasResponse("opensession") || !xml.Has("return")) {
        m_lastFailure = kUnrecognised;
        // "KO-" is also what callers test for a refusal.
        return QStringLiteral("KO-");
    }
    // A refusal by the provider arrives as the text of <return> and is returned unchanged.
    return xml.Content("return");
}

bool TArubaServer::CloseSession(const UserAuth& Autenticazione, const QString& Session)
{
    const QString routine = QStringLiteral("CloseSession");
    LogScope scope(kUnit, routine);
    const RedactedSecrets masked(SecretsOf(Autenticazione));
    m_lastFailure.clear();
    QByteArray envelope = arss::CloseSessionEnvelope(Autenticazione, Session);
    const HttpAnswer answer = m_transport->Post(m_connection, m_connection.providerUrl, envelope);
    WipeSecret(envelope);
    if (!answer.transported) {
        TransportFailure(answer, routine);
        m_lastFailure = curl::FailureText(answer.failure);
        return false;
    }
    if (!HttpOk(answer, routine)) {
        m_lastFailure = HttpStatusText(answer.status);
        return false;
    }
    const ArssAnswer xml(answer.body);
    // True only for a closesession response with an unprefixed <return> whose whole text is "OK";
    // any other answer gives false with LastFailure left empty.
    return xml.HasResponse("closesession") && xml.Has("return") && xml.Content("return") == QLatin1String("OK");
}

void TArubaServer::SignRequest(const QString& url, const QByteArray& envelope, QByteArray& SignedHash)
{
    const QString routine = QStringLiteral("SignHash");
    LogScope scope(kUnit, routine);
    // SignedHash is assigned only at the very end, so on every failure it keeps what the caller
    // passed in.
    const HttpAnswer answer = m_transport->Post(m_connection, url, envelope);
    if (!answer.transported) {
        TransportFailure(answer, routine);
        m_lastFailure = curl::FailureText(answer.failure);
        return;
    }
    if (!HttpOk(answer, routine)) {
        // The refused answer's start is logged, since it says why.
        WriteLogLine(TLogKind::Error, kUnit, routine, QStringLiteral("ARSSReturnCode = ") + LoggedBody(answer.body));
        m_lastFailure = HttpStatusText(answer.status);
        return;
    }
    const ArssAnswer xml(answer.body);
    // Only an answer that is not a signhash response counts as unrecognised; a <status>KO</status>
    // refusal is logged but leaves LastFailure empty.
    if (!xml.HasResponse("signhash"))
        m_lastFailure = kUnrecognised;
    if (!xml.HasResponse("signhash") || xml.StatusKo()) {
        WriteLogLine(TLogKind::Error, kUnit, routine, QStringLiteral("ARSSReturnCode = ") + LoggedBody(answer.body));
        return;
    }
    // The existing comment covers this; the check is on an unprefixed <signature> element.
    if (!xml.Has("signature"))
        return; // success with no signature: the caller sees an empty one
    const auto decoded = QByteArray::fromBase64Encoding(xml.Content("signature").trimmed().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    // A signature that is not valid Base64 leaves SignedHash untouched and LastFailure empty.
    if (!decoded) {
        WriteExceptionLine(kUnit, routine, QStringLiteral("EBase64Error"),
                           QStringLiteral("the signature is not Base64"));
        return;
    }
    SignedHash = decoded.decoded;
}

void TArubaServer::SignHash(const UserAuth& Autenticazione, const UserCert& Certificate, const QString& Session,
                            const QByteArray& Hash, QByteArray& SignedHash)
{
    const RedactedSecrets masked(SecretsOf(Autenticazione));
    m_lastFailure.clear();
    // The remote flavour sends COSIGN as the device kind, along with the owner's password.
    QByteArray envelope = arss::SignHashEnvelope(Autenticazione, Certificate.CertId, Session, Hash, false);
    SignRequest(m_connection.providerUrl, envelope, SignedHash);
    // The envelope held the credentials in clear.
    WipeSecret(envelope);
}

void TArubaServer::SignHashAutomaticSignature(const UserAuth& Autenticazione, const UserCert& Certificate,
                                              const QString& Session, const QByteArray& Hash, QByteArray& SignedHash)
{
    const RedactedSecrets masked(SecretsOf(Autenticazione));
    m_lastFailure.clear();
    // The automatic flavour sends the delegate and omits typeHSM and userPWD.
    QByteArray envelope = arss::SignHashEnvelope(Autenticazione, Certificate.CertId, Session, Hash, true);
    SignRequest(m_connection.relayUrl, envelope, SignedHash);
    WipeSecret(envelope);
}

} // namespace telvar
