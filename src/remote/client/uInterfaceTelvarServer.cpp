/*
 * Talks to the registration and archiving service over HTTPS. It sends GET requests whose path
 * carries the user id, the hex password, the OTP or a daily check value, and one POST that uploads
 * an encrypted file as JSON streamed from disk. Transport::Perform resets the shared libcurl
 * handle for each transfer, follows redirects only as curl::RedirectTarget allows, and rewinds an
 * upload before sending it again. JSON answers pass through the SAX reader AnswerReader into
 * TelvarAnswer; Get copies them into the caller's TEsito record, and CaricaSuTelvarServer turns
 * them into RetCode. URLs, tokens and passwords are wiped after use and masked in the log through
 * RedactedSecrets and LoggedAnswer.
 */
#include "remote/client/uInterfaceTelvarServer.h"

#include "foundation/DeploymentSettings.h"
#include "foundation/LogRedaction.h"
#include "foundation/WipeSecret.h"
#include "foundation/uLogger.h"
#include "remote/client/CurlSupport.h"

#include <nlohmann/json.hpp>

#include <QCryptographicHash>
#include <QFile>
#include <QIODevice>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace telvar {

namespace {

const QString kUnit = QStringLiteral("TTelvarServer");
const QString kTransportError = QStringLiteral("EHttpTransportError");
const QString kReaderError = QStringLiteral("EJsonReaderError");
// User-facing LastFailure text for an answer that was unreadable or lacked the members that mark
// success.
const QString kUnrecognisedAnswer = QStringLiteral("La risposta del server non è stata riconosciuta.");
// Path segment placed between the caller's base URL and each operation name.
constexpr char kPrefix[] = "/telvarclient";
// Past this length the upload is noted in the log (it goes ahead all the same).
constexpr qint64 kLongRequestChars = 4000000;
// Bytes of the encrypted file encoded per step of the upload: a multiple of 3, so the pieces
// concatenate into one Base64 text without padding in between.
constexpr qint64 kUploadChunkBytes = 3 * 64 * 1024;
// A logged answer is cut here: its start says what it is, the rest would only bring more of
// whatever the peer chose to echo.
constexpr qsizetype kLoggedAnswerChars = 300;

bool IsSuccess(long status)
{
    // 200 and 201 both mean the request was served.
    return status == 200 || status == 201;
}

QString Segment(const QString& value)
{
    // Percent-encodes every byte outside the unreserved set, so "a b/c" becomes "a%20b%2Fc" and a
    // value can never add a path segment.
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// "Name.ext" -> "Name": the digests arrive with the extension of the file they were named after.
QString WithoutExtension(const QString& name)
{
    // Only the last dot counts: "a.tar.gz" gives "a.tar", a name without a dot is unchanged, and
    // ".x" gives "".
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.left(dot);
}

// One member of the upload body: the name, a colon and a blank, the value as a JSON string.
void AppendMember(std::string& out, const char* name, const QString& value, bool first = false)
{
    // Every member but the first is preceded by the comma separator.
    if (!first)
        out += ',';
    out += '"';
    out += name;
    out += "\": ";
    std::string raw = value.toStdString();
    // A JSON string is dumped quoted and escaped, so Ab"c becomes "Ab\"c"; with ensure_ascii off
    // non-ASCII stays as UTF-8, and invalid UTF-8 is replaced rather than thrown on.
    std::string quoted = nlohmann::json(raw).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    out += quoted;
    // Both copies are wiped because the value can be the token.
    WipeSecret(raw);
    WipeSecret(quoted);
}

// ---- answers ------------------------------------------------------------------------------------

// The members of a service answer, read token by token from the start up to the first end of an
// object. Names are compared exactly; of "TOKEN", "STATUS" and "UPLOAD" the last one read wins; a
// member of another JSON type than its own is not taken.
struct TelvarAnswer {
    // Set only by a JSON boolean named "error"; "error": "false" as a string is not taken.
    std::optional<bool> error;
    // Set only from an integer that fits in int; 200.0 is a float and is ignored.
    std::optional<int> httpCode;
    std::optional<int> errorCode;
    std::optional<QString> message;
    // The message keeps only the last of these strings, so this list is what tells which member it
    // came from.
    std::vector<std::string> messageMembers; // which of "TOKEN", "STATUS" and "UPLOAD" were read
    QString readError;                       // not empty when the text is not JSON up to that point, or not an object

    // Never throws: a parse failure or an exception ends up in readError.
    static TelvarAnswer Read(const std::string& body);
    bool Has(const char* member) const
    {
        return std::find(messageMembers.begin(), messageMembers.end(), member) != messageMembers.end();
    }
};

// Returning false from any callback stops nlohmann's parse at once, which is how reading ends at
// the first end of an object.
class AnswerReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit AnswerReader(TelvarAnswer& answer) : m_answer(answer) {}

    bool null() override { return Value(); }
    bool boolean(bool value) override
    {
        if (!Begin(false))
            return false;
        // Only a key read just before this value is matched, since Value clears it after every
        // value.
        if (m_key == "error")
            m_answer.error = value;
        return Value();
    }
    bool number_integer(number_integer_t value) override
    {
        if (!Begin(false))
            return false;
        Integer(value);
        return Value();
    }
    // nlohmann reports non-negative integers as unsigned; values above INT_MAX are dropped rather
    // than wrapped.
    bool number_unsigned(number_unsigned_t value) override
    {
        if (!Begin(false))
            return false;
        if (value <= static_cast<number_unsigned_t>(std::numeric_limits<int>::max()))
            Integer(static_cast<number_integer_t>(value));
        return Value();
    }
    bool number_float(number_float_t, const string_t&) override { return Begin(false) && Value(); }
    // Every string is wiped after it is read because the TOKEN value is a credential.
    bool string(string_t& value) override
    {
        if (!Begin(false)) {
            WipeSecret(value);
            return false;
        }
        // e.g. {"STATUS":"x","TOKEN":"t"} gives message "t" and members STATUS then TOKEN.
        if (m_key == "TOKEN" || m_key == "STATUS" || m_key == "UPLOAD") {
            m_answer.message = QString::fromStdString(value);
            m_answer.messageMembers.push_back(m_key);
        }
        WipeSecret(value);
        return Value();
    }
    bool binary(binary_t&) override { return Begin(false) && Value(); }
    bool start_object(std::size_t) override { return Begin(true) && Value(); }
    // One key slot serves every nesting depth, so a member is matched by name wherever it sits
    // before the first end of an object.
    bool key(string_t& name) override
    {
        m_key = name;
        return true;
    }
    bool end_object() override
    {
        m_ended = true;
        // The first closing brace at any depth ends the reading: in {"x":{},"error":false},
        // "error" is never read.
        return false; // reading stops at the first end of an object
    }
    bool start_array(std::size_t) override { return Begin(false) && Value(); }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override
    {
        // Only the first error is kept, and none once an object has ended; a body such as "<html>"
        // or an empty body fails at its first character.
        if (!m_ended && m_answer.readError.isEmpty())
            m_answer.readError = QString::fromUtf8(error.what());
        return false;
    }

private:
    // The answer is one JSON object: a first value of another kind ends the reading as unreadable
    // (an array holding an object that looks like an answer is not one).
    bool Begin(bool object)
    {
        // Only the first value of the text decides whether the answer is an object.
        if (m_begun)
            return true;
        m_begun = true;
        if (!object)
            m_answer.readError = QStringLiteral("the answer is not a JSON object");
        return object;
    }
    // A value (or the start of a container) consumes the pending member name.
    bool Value()
    {
        // Clears the pending name so that the next value has no key until a new key callback.
        m_key.clear();
        return true;
    }
    void Integer(number_integer_t value)
    {
        // number_integer values are 64-bit; anything outside int is ignored rather than truncated.
        if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
            return;
        if (m_key == "http_code")
            m_answer.httpCode = static_cast<int>(value);
        else if (m_key == "error_code")
            m_answer.errorCode = static_cast<int>(value);
    }

    TelvarAnswer& m_answer;
    std::string m_key;
    bool m_ended = false;
    bool m_begun = false;
};

TelvarAnswer TelvarAnswer::Read(const std::string& body)
{
    TelvarAnswer answer;
    AnswerReader reader(answer);
    try {
        // sax_parse reports a stop requested by the reader only through its return value, which is
        // not needed here; readError already records what went wrong.
        nlohmann::json::sax_parse(body, &reader);
    } catch (const std::exception& e) {
        // Exceptions raised during the parse become readError, so Read never throws.
        answer.readError = QString::fromUtf8(e.what());
    }
    return answer;
}

// ---- upload body --------------------------------------------------------------------------------

// The upload body as libcurl reads it: the small members, the encrypted file in Base64 encoded
// piece by piece as it is sent, and the signer data. The file is never held whole in memory.
class UploadBody {
public:
    // The head holds the token, which is why the destructor wipes it and the pending piece that
    // may be a copy of it.
    UploadBody(std::string head, const QString& fileName, std::string tail)
        : m_head(std::move(head)), m_tail(std::move(tail)), m_file(fileName)
    {
    }
    ~UploadBody()
    {
        WipeSecret(m_head);
        WipeSecret(m_pending);
    }
    UploadBody(const UploadBody&) = delete;
    UploadBody& operator=(const UploadBody&) = delete;

    // The file size is taken once at open; Size and the Base64 length are fixed from it for the
    // whole upload.
    bool Open(QString& error)
    {
        if (!m_file.open(QIODevice::ReadOnly)) {
            error = m_file.errorString() + QStringLiteral(": ") + m_file.fileName();
            return false;
        }
        m_fileBytes = m_file.size();
        return true;
    }

    // The exact byte count announced to libcurl as the POST size, so the stream must produce just
    // this many bytes.
    qint64 Size() const
    {
        return static_cast<qint64>(m_head.size()) + FileBase64Chars() + static_cast<qint64>(m_tail.size());
    }
    // Base64 length for n bytes is 4*ceil(n/3): 10 bytes give 16 characters, 0 bytes give 0.
    qint64 FileBase64Chars() const { return 4 * ((m_fileBytes + 2) / 3); }
    const QString& Error() const { return m_error; }

    // libcurl's read callback fills up to size*count bytes. A short count (0 at the end) signals
    // the end of the body, and CURL_READFUNC_ABORT stops the transfer when Refill recorded an
    // error.
    static size_t Read(char* buffer, size_t size, size_t count, void* user)
    {
        auto* self = static_cast<UploadBody*>(user);
        const size_t room = size * count;
        size_t written = 0;
        while (written < room) {
            if (self->m_pendingPos == self->m_pending.size() && !self->Refill())
                return self->m_error.isEmpty() ? written : CURL_READFUNC_ABORT;
            const size_t take = std::min(room - written, self->m_pending.size() - self->m_pendingPos);
            std::memcpy(buffer + written, self->m_pending.data() + self->m_pendingPos, take);
            self->m_pendingPos += take;
            written += take;
        }
        return written;
    }

    // Only a rewind to the start is needed (a redirect, a request replayed on a new connection).
    static int Seek(void* user, curl_off_t offset, int origin)
    {
        auto* self = static_cast<UploadBody*>(user);
        // Any offset other than the start is refused; m_error is not cleared, so an earlier read
        // failure still stands.
        if (offset != 0 || origin != SEEK_SET || !self->m_file.seek(0))
            return CURL_SEEKFUNC_CANTSEEK;
        self->m_stage = Stage::Head;
        self->m_fileRead = 0;
        self->m_pending.clear();
        self->m_pendingPos = 0;
        return CURL_SEEKFUNC_OK;
    }

private:
    enum class Stage { Head, File, Tail, Done };

    // The next piece of the body into m_pending; false at the end or on an error (m_error).
    bool Refill()
    {
        // Each refill replaces the whole pending piece and starts it from its first byte.
        m_pendingPos = 0;
        switch (m_stage) {
        case Stage::Head:
            m_pending = m_head;
            m_stage = Stage::File;
            return true;
        case Stage::File: {
            // At most 192 KiB per step; the last chunk takes what remains, and an empty file gives
            // an empty chunk.
            QByteArray chunk(static_cast<qsizetype>(std::min(kUploadChunkBytes, m_fileBytes - m_fileRead)), '\0');
            qint64 filled = 0;
            // QFile::read may return fewer bytes than asked, so it is repeated until the chunk is
            // full or reading stops.
            while (filled < chunk.size()) {
                const qint64 got = m_file.read(chunk.data() + filled, chunk.size() - filled);
                if (got <= 0)
                    break;
                filled += got;
            }
            if (filled != chunk.size()) {
                // The file changed under the upload: the announced length can no longer be met.
                m_error = QStringLiteral("lettura interrotta del file ") + m_file.fileName();
                return false;
            }
            m_fileRead += filled;
            // Full chunks are a multiple of 3 bytes, so padding can appear only after the last
            // one: a full chunk of 196608 bytes gives 262144 characters.
            m_pending = chunk.toBase64().toStdString();
            if (m_fileRead == m_fileBytes)
                m_stage = Stage::Tail;
            // An empty piece moves straight on to the tail: for an empty file the chunk is empty,
            // m_fileRead equals m_fileBytes, and the recursion returns the tail.
            return !m_pending.empty() || Refill();
        }
        case Stage::Tail:
            m_pending = m_tail;
            m_stage = Stage::Done;
            return true;
        case Stage::Done:
            m_pending.clear();
            return false;
        }
        // Reached only for a Stage value outside the enumeration.
        return false;
    }

    std::string m_head;
    std::string m_tail;
    QFile m_file;
    qint64 m_fileBytes = 0;
    // Bytes of the file already encoded; when it reaches m_fileBytes the tail follows.
    qint64 m_fileRead = 0;
    Stage m_stage = Stage::Head;
    // The piece being handed to libcurl, and m_pendingPos how much of it has been handed over.
    std::string m_pending;
    size_t m_pendingPos = 0;
    QString m_error;
};

} // namespace

// ---- transport ----------------------------------------------------------------------------------

namespace {

struct Exchange {
    bool transported = false; // false: no HTTP answer (see error)
    // Set for CURLE_OPERATION_TIMEDOUT, which also covers the low-speed abort set in PerformOnce.
    bool timedOut = false;    // the failure was a time-out (connect or socket)
    long status = 0;
    // The reason phrase that ReadHeader took from the last status line.
    QString reason;
    std::string body;
    QString error;
    curl::Failure failure = curl::Failure::None;
};

// The reason phrase of the last status line ("HTTP/1.1 404 Not Found" -> "Not Found").
size_t ReadHeader(char* data, size_t size, size_t count, void* user)
{
    // libcurl calls this once per header line, status lines included, so after an interim or
    // redirected response the last status line's phrase wins. Returning bytes lets the transfer go
    // on.
    const size_t bytes = size * count;
    const QByteArray line = QByteArray(data, static_cast<qsizetype>(bytes)).trimmed();
    if (line.startsWith("HTTP/")) {
        auto* reason = static_cast<QString*>(user);
        const qsizetype first = line.indexOf(' ');
        // "HTTP/2 200" has no second blank and so gives an empty reason; trimming removed the CRLF
        // first.
        const qsizetype second = first < 0 ? -1 : line.indexOf(' ', first + 1);
        *reason = second < 0 ? QString() : QString::fromLatin1(line.mid(second + 1));
    }
    return bytes;
}

} // namespace

struct TTelvarServer::Transport {
    curl::EasyHandle handle;
    std::string extraCas;
    long connections = 0;

    // One GET (upload null) or POST of the upload body. Every option is set afresh, so nothing of an
    // earlier request (its body, its buffers) stays referenced; the live connection is kept.
    // A redirect is followed only to the same scheme, host and port (the address or the body holds
    // the password, the OTP or the token), at most kMaxRedirects times; an upload is sent again from
    // its start.
    Exchange Perform(const TTelvarConnection& connection, const QByteArray& url, UploadBody* upload)
    {
        std::string address = url.toStdString();
        struct Wiped {
            std::string& text;
            ~Wiped() { WipeSecret(text); }
        } wiped{address}; // the address may hold the hex password and the OTP
        for (int redirects = 0;; ++redirects) {
            std::string target;
            QString refused;
            // The redirect target is filled inside PerformOnce because the handle is reset before
            // that function returns.
            Exchange answer = PerformOnce(connection, address, upload, target, refused);
            if (!answer.transported || !curl::IsRedirect(answer.status))
                return answer;
            // A GET needs no rewind; an upload has to start again from its head or the redirect is
            // refused.
            const bool rewound = !upload || UploadBody::Seek(upload, 0, SEEK_SET) == CURL_SEEKFUNC_OK;
            if (target.empty() || redirects >= curl::kMaxRedirects || !rewound) {
                answer.transported = false;
                answer.body.clear();
                answer.failure = curl::Failure::RedirectRefused;
                answer.error = curl::RedirectNotFollowed(answer.status, target.empty() ? refused
                                                                        : redirects >= curl::kMaxRedirects
                                                                            ? QStringLiteral("troppi rinvii")
                                                                            : QStringLiteral("invio non ripetibile"));
                return answer;
            }
            // The old address is wiped before being replaced, and the target after it has been
            // copied, since either can carry the password and the OTP.
            WipeSecret(address);
            address = target;
            WipeSecret(target);
        }
    }

    Exchange PerformOnce(const TTelvarConnection& connection, const std::string& url, UploadBody* upload,
                         std::string& redirectTarget, QString& redirectRefused)
    {
        Exchange answer;
        CURL* c = handle.get();
        if (!c) {
            answer.error = QStringLiteral("HTTP client not available");
            answer.failure = curl::Failure::Other;
            return answer;
        }
        curl_easy_reset(c);
        curl::BoundedSink sink{&answer.body, connection.maxAnswerBytes};
        char errorText[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        // An upload gets its own overall time-out; every other request uses getTimeoutMs.
        curl::SetSecureOptions(c, extraCas, connection.connectTimeoutMs,
                               upload ? connection.uploadTimeoutMs : connection.getTimeoutMs);
        // A transfer slower than 1 byte per second for the configured number of seconds is aborted
        // with CURLE_OPERATION_TIMEDOUT.
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME,
                         upload ? connection.uploadSocketTimeoutSeconds : connection.socketTimeoutSeconds);
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &ReadHeader);
        // ReadHeader writes the reason straight into this exchange.
        curl_easy_setopt(c, CURLOPT_HEADERDATA, &answer.reason);
        sink.Attach(c);
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
        curl::HeaderList headers;
        if (upload) {
            // The header list lives until the end of this call, after the reset below has removed
            // libcurl's pointer to it.
            headers.reset(curl_slist_append(headers.release(), "Content-Type: application/json; charset=utf-8"));
            curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
            curl_easy_setopt(c, CURLOPT_POST, 1L);
            // Must equal what UploadBody::Read delivers, which is why Size is computed from the
            // file size taken at Open.
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(upload->Size()));
            curl_easy_setopt(c, CURLOPT_READFUNCTION, &UploadBody::Read);
            curl_easy_setopt(c, CURLOPT_READDATA, upload);
            curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, &UploadBody::Seek);
            curl_easy_setopt(c, CURLOPT_SEEKDATA, upload);
        } else {
            curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
        }

        const CURLcode result = curl_easy_perform(c);
        long opened = 0;
        if (curl_easy_getinfo(c, CURLINFO_NUM_CONNECTS, &opened) == CURLE_OK)
            connections += opened;
        if (result == CURLE_OK)
            curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
        // The target is read while the handle still holds this transfer, before the reset below.
        if (result == CURLE_OK && curl::IsRedirect(answer.status))
            redirectTarget = curl::RedirectTarget(c, url, redirectRefused);
        // Drops the handle's pointers to the locals of this call (sink, errorText, headers,
        // reason) and to the upload; the open connection survives the reset.
        curl_easy_reset(c);

        if (result != CURLE_OK) {
            answer.body.clear();
            // Get retries a time-out once, so only a time-out is marked.
            answer.timedOut = result == CURLE_OPERATION_TIMEDOUT;
            answer.error =
                upload && !upload->Error().isEmpty() ? upload->Error() : curl::TransferError(result, errorText, sink);
            answer.failure = curl::Classify(result, sink);
            return answer;
        }
        answer.transported = true;
        return answer;
    }
};

// ---- TEsito, connection ---------------------------------------------------------------------------

void ClearEsito(TEsito& Esito)
{
    // MsgErr starts true, so the record counts as failed until an answer says otherwise.
    Esito.HTTPCode = 0;
    Esito.HTTPCodeM.clear();
    Esito.MsgErr = true;
    Esito.MsgErrCode = 0;
    Esito.MsgMsg.clear();
}

TTelvarConnection TTelvarConnection::FromDeployment()
{
    // Only the CA bundle and the registration check text come from the deployment; time-outs and
    // limits keep their defaults.
    TTelvarConnection connection;
    connection.caBundle = Deployment().extraCaBundle;
    connection.registrationCheckText = Deployment().registrationCheckText;
    return connection;
}

namespace telvarserver {

QString HexPassword(const QString& password)
{
    // e.g. "ab" gives "6162" and "é" gives "C3A9": the uppercase hex of the UTF-8 bytes, safe in a
    // path without escaping.
    QByteArray utf8 = password.toUtf8();
    QByteArray hex = utf8.toHex().toUpper();
    QString text = QString::fromLatin1(hex);
    WipeSecret(utf8);
    WipeSecret(hex);
    return text;
}

QString RegistrationCheckValue(const QString& checkText, const QDate& day)
{
    // The eight-digit day followed by the check text, hashed with SHA-256 into 64 uppercase hex
    // characters.
    const QByteArray text = (day.toString(QStringLiteral("yyyyMMdd")) + checkText).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex().toUpper());
}

QString LoggedAnswer(const QByteArray& body)
{
    // Keeps the name and its spacing and replaces the quoted value of TOKEN or TokenID with "***".
    static const QRegularExpression token(QStringLiteral("\"(TOKEN|TokenID)\"(\\s*:\\s*)\"[^\"]*\""));
    // Runs of 120 or more Base64 characters, with optional padding, are treated as payload.
    static const QRegularExpression base64(QStringLiteral("[A-Za-z0-9+/]{120,}={0,2}"));
    // At most the first 64 KiB is examined, after RedactSecrets has masked the secrets registered
    // at the time.
    QString text = RedactSecrets(QString::fromUtf8(body.left(64 * 1024)));
    text.replace(token, QStringLiteral("\"\\1\"\\2\"***\""));
    QString shortened;
    qsizetype from = 0;
    for (auto it = base64.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch run = it.next();
        shortened += QStringView(text).mid(from, run.capturedStart() - from);
        shortened += QStringView(text).mid(run.capturedStart(), 16);
        // A run of 500 characters is logged as its first 16 followed by "...(500 caratteri)".
        shortened += QStringLiteral("...(%1 caratteri)").arg(run.capturedLength());
        from = run.capturedEnd();
    }
    shortened += QStringView(text).mid(from);
    // The byte count shown is the size of the whole body, not of the logged text.
    if (shortened.size() > kLoggedAnswerChars || body.size() > 64 * 1024)
        shortened = shortened.left(kLoggedAnswerChars) + QStringLiteral("... (%1 bytes)").arg(body.size());
    return shortened;
}

} // namespace telvarserver

// ---- TTelvarServer ------------------------------------------------------------------------------

TTelvarServer::TTelvarServer(TTelvarConnection connection)
    : m_connection(std::move(connection)), m_transport(std::make_unique<Transport>())
{
    m_transport->handle = curl::NewHandle();
    // The PEM text is read once and used by every transfer of this object.
    m_transport->extraCas = curl::ReadCaBundle(m_connection.caBundle, kUnit);
}

TTelvarServer::~TTelvarServer() = default;

const QString& TTelvarServer::LastFailure() const
{
    return m_lastFailure;
}

long TTelvarServer::ConnectionsOpened() const
{
    return m_transport->connections;
}

void TTelvarServer::DoGet(const QString& Request, TEsito& Esito)
{
    // No member is required, so success needs only "error": false.
    Get(Request, Esito, nullptr);
}

// The record is not cleared here; fields are only overwritten, so a second time-out leaves it
// exactly as the caller passed it.
void TTelvarServer::Get(const QString& Request, TEsito& Esito, const char* requiredMember)
{
    const QString routine = QStringLiteral("DoGet");
    LogScope scope(kUnit, routine);
    QByteArray url = Request.toUtf8();
    for (int attempt = 1;; ++attempt) {
        const Exchange exchange = m_transport->Perform(m_connection, url, nullptr);
        if (!exchange.transported) {
            WriteLogLine(TLogKind::Info, kUnit, routine,
                         QStringLiteral("Exception ") + kTransportError +
                             QStringLiteral(" error raised, with message : ") + exchange.error +
                             QStringLiteral(" DoMaxRetry = ") + QString::number(attempt));
            // A time-out is retried once; after the second, LastFailure also stays as it was.
            if (exchange.timedOut) {
                if (attempt < 2)
                    continue;
                break; // two time-outs: the record stays as it was
            }
            Esito.MsgErr = true;
            Esito.MsgErrCode = kEsitoErroreConnessione;
            // HTTPCodeM carries the error name and libcurl's text instead of a reason phrase.
            Esito.HTTPCodeM = kTransportError + QLatin1Char(' ') + exchange.error;
            m_lastFailure = curl::FailureText(exchange.failure);
            break;
        }
        // Status, reason and raw body are copied before any check, so an HTTP error leaves the raw
        // body in MsgMsg.
        Esito.HTTPCode = static_cast<int>(exchange.status);
        Esito.HTTPCodeM = exchange.reason;
        Esito.MsgMsg = QString::fromStdString(exchange.body);
        if (!IsSuccess(exchange.status)) {
            WriteLogLine(TLogKind::Info, kUnit, routine,
                         QStringLiteral("msg = ") +
                             telvarserver::LoggedAnswer(QByteArray::fromStdString(exchange.body)));
            Esito.MsgErr = true;
            // The request failed at HTTP level; the body is not read as JSON.
            Esito.MsgErrCode = kEsitoErroreHttp;
            m_lastFailure = QStringLiteral("Il server ha risposto con l'errore HTTP %1.").arg(exchange.status);
            break;
        }
        // Members are copied even from a partly read answer; an unreadable one then has them
        // overwritten just below.
        const TelvarAnswer answer = TelvarAnswer::Read(exchange.body);
        if (answer.error)
            Esito.MsgErr = *answer.error;
        if (answer.errorCode)
            Esito.MsgErrCode = *answer.errorCode;
        if (answer.message)
            Esito.MsgMsg = *answer.message;
        // An http_code member overrides the status of the exchange.
        if (answer.httpCode)
            Esito.HTTPCode = *answer.httpCode;
        if (!answer.readError.isEmpty()) {
            // An answer that cannot be read is no answer: reported as the exchange failing.
            WriteExceptionLine(kUnit, routine, kReaderError, answer.readError);
            Esito.MsgErr = true;
            Esito.MsgErrCode = kEsitoErroreConnessione;
            Esito.HTTPCodeM = kReaderError + QLatin1Char(' ') + answer.readError;
            m_lastFailure = kUnrecognisedAnswer;
        } else if (!answer.error.value_or(false) &&
                   (!answer.error || (requiredMember &&
                                      (!answer.Has(requiredMember) || !answer.message || answer.message->isEmpty())))) {
            // Success is said, not inferred: an answer without "error": false (and the member the
            // request is for) is no success, whatever the record held before.
            WriteLogLine(TLogKind::Info, kUnit, routine,
                         QStringLiteral("Risposta incompleta: ") +
                             telvarserver::LoggedAnswer(QByteArray::fromStdString(exchange.body)));
            // Cases: "error": true is a refusal and is left as read; a missing "error" is
            // incomplete; "error": false with a required TOKEN needs a TOKEN member and a
            // non-empty message, so {"error":false,"STATUS":"x"} or {"error":false,"TOKEN":""} is
            // incomplete.
            Esito.MsgErr = true;
            Esito.MsgErrCode = kEsitoRispostaIncompleta;
            m_lastFailure = kUnrecognisedAnswer;
        }
        break;
    }
    // The URL carried the hex password and possibly the OTP.
    WipeSecret(url);
}

void TTelvarServer::GetRegisterUser(const QString& URLTelvar, const QString& Userid, const QString& Password,
                                    const QString& OTP, TEsito& Esito)
{
    LogScope scope(kUnit, QStringLiteral("GetRegisterUser"));
    m_lastFailure.clear();
    QString hex = telvarserver::HexPassword(Password);
    // The plain password, its hex form and the OTP are all masked, since the logged URL holds the
    // hex form.
    const RedactedSecrets masked({Password, hex, OTP});
    // With an OTP: getregisteruser/<user>/<hex>/<otp>; without:
    // getregisteruserpassword/<user>/<hex>. The hex form needs no percent-encoding.
    QString address = OTP.isEmpty() ? URLTelvar + QLatin1String(kPrefix) + QStringLiteral("/getregisteruserpassword/") +
                                          Segment(Userid) + QLatin1Char('/') + hex
                                    : URLTelvar + QLatin1String(kPrefix) + QStringLiteral("/getregisteruser/") +
                                          Segment(Userid) + QLatin1Char('/') + hex + QLatin1Char('/') + Segment(OTP);
    // A TOKEN string is required for success.
    Get(address, Esito, "TOKEN");
    WipeSecret(address);
    WipeSecret(hex);
}

void TTelvarServer::GetRegisterNewUser(const QString& URLTelvar, const QString& username, const QString& password,
                                       const QString& email, TEsito& Esito)
{
    LogScope scope(kUnit, QStringLiteral("GetRegisterNewUser"));
    // The value changes with the local calendar day.
    const QString check =
        telvarserver::RegistrationCheckValue(m_connection.registrationCheckText, QDate::currentDate());
    m_lastFailure.clear();
    QString hex = telvarserver::HexPassword(password);
    const RedactedSecrets masked({password, hex});
    QString address = URLTelvar + QLatin1String(kPrefix) + QStringLiteral("/getregisternewuser/") + Segment(username) +
                      QLatin1Char('/') + hex + QLatin1Char('/') + Segment(email) + QLatin1Char('/') + check;
    DoGet(address, Esito);
    WipeSecret(address);
    WipeSecret(hex);
}

void TTelvarServer::CaricaSuTelvarServer(const QString& URLTelvar, const QString& UserId, const QString& TockenId,
                                         const QString& FileName, const QString& FileNameSHA,
                                         const QString& FullFileNameCoded, QIODevice& DatiFirmatarioStream,
                                         const QString& FormattedDateTime, const QString& SHASignedFile, int& RetCode)
{
    const QString routine = QStringLiteral("CaricaSuTelvarServer");
    LogScope scope(kUnit, routine);
    // RetCode is 0 only on success or before the first step; every early return below overwrites
    // it.
    RetCode = 0;
    m_lastFailure.clear();
    // The token appears in the upload body and in the logged request.
    const RedactedSecrets masked({TockenId});

    // Everything before the file's Base64, and everything after it; the log gets the token hidden.
    const auto head = [&](const QString& token) {
        std::string text = "{";
        AppendMember(text, "UserID", UserId, true);
        AppendMember(text, "TokenID", token);
        AppendMember(text, "FileName", FileName);
        AppendMember(text, "FileNameSHA256", WithoutExtension(FileNameSHA));
        AppendMember(text, "FileNameSHA256PADES", WithoutExtension(SHASignedFile));
        AppendMember(text, "FileNameDateTime", FormattedDateTime);
        // The FileBase64 string is left open; the file's Base64 is streamed after it, and Base64
        // characters need no JSON escaping.
        text += ",\"FileBase64\": \"";
        return text;
    };
    std::string tail = "\",\"SignerUser\": \"";
    // The signer data is read from its start wherever the stream was left; a stream that cannot
    // seek fails the upload.
    if (!DatiFirmatarioStream.seek(0)) {
        WriteExceptionLine(kUnit, routine, QStringLiteral("EStreamError"),
                           QStringLiteral("i dati del firmatario non sono leggibili"));
        RetCode = kRetCodeErroreConnessione;
        return;
    }
    // The signer data is read whole into memory, unlike the file.
    tail += DatiFirmatarioStream.readAll().toBase64().toStdString();
    tail += "\"}";

    // The file is opened by Open, not here; the head holding the token is wiped when body goes out
    // of scope.
    UploadBody body(head(TockenId), FullFileNameCoded, tail);
    QString openError;
    if (!body.Open(openError)) {
        WriteExceptionLine(kUnit, routine, QStringLiteral("EFOpenError"), openError);
        RetCode = kRetCodeErroreConnessione;
        return;
    }
    if (body.Size() > kLongRequestChars)
        WriteLogLine(TLogKind::Info, kUnit, routine,
                     QStringLiteral("lunghezza della richiesta FileInB64 =  ") + QString::number(body.Size()));

    const QString address = URLTelvar + QLatin1String(kPrefix) + QStringLiteral("/postuploadsinglefilev3");
    // Set before sending so that an HTTP error adds the status to it, e.g. kRetCodeStatoHttp +
    // 404.
    RetCode = kRetCodeStatoHttp;
    const Exchange exchange = m_transport->Perform(m_connection, address.toUtf8(), &body);
    if (!exchange.transported) {
        WriteExceptionLine(kUnit, routine, kTransportError, exchange.error);
        RetCode = kRetCodeErroreConnessione;
        m_lastFailure = curl::FailureText(exchange.failure);
        return;
    }
    if (!IsSuccess(exchange.status)) {
        m_lastFailure = QStringLiteral("Il server ha risposto con l'errore HTTP %1.").arg(exchange.status);
        WriteLogLine(TLogKind::Info, kUnit, routine,
                     QStringLiteral("HTTPReturnCode = ") + QString::number(exchange.status) +
                         QStringLiteral(" msg = ") +
                         telvarserver::LoggedAnswer(QByteArray::fromStdString(exchange.body)));
        RetCode = kRetCodeStatoHttp + static_cast<int>(exchange.status);
        return;
    }
    const TelvarAnswer answer = TelvarAnswer::Read(exchange.body);
    if (!answer.readError.isEmpty()) {
        WriteExceptionLine(kUnit, routine, kReaderError, answer.readError);
        RetCode = kRetCodeErroreConnessione;
        m_lastFailure = kUnrecognisedAnswer;
        return;
    }
    if (answer.error.value_or(false)) {
        // A refusal without a code of its own must not read as 0, "archived".
        RetCode = answer.errorCode.value_or(0) != 0 ? *answer.errorCode
                                                    : kRetCodeStatoHttp + static_cast<int>(exchange.status);
        // The logged request has the token masked and the file replaced by its Base64 length.
        std::string logged = head(QStringLiteral("***"));
        logged += QStringLiteral("<%1 caratteri Base64>").arg(body.FileBase64Chars()).toStdString();
        logged += tail;
        WriteLogLine(TLogKind::Info, kUnit, routine, QStringLiteral("Error ") + QString::number(RetCode));
        WriteLogLine(TLogKind::Info, kUnit, routine, QStringLiteral("Request ") + address);
        WriteLogLine(TLogKind::Info, kUnit, routine,
                     QStringLiteral("Data ") + telvarserver::LoggedAnswer(QByteArray::fromStdString(logged)));
        return;
    }
    if (!answer.error || !answer.Has("UPLOAD") || !answer.message || answer.message->isEmpty()) {
        // Archived is what the service says, with "error": false and the upload's identifier; an
        // answer without them ({} or an array) does not say it.
        WriteLogLine(TLogKind::Info, kUnit, routine,
                     QStringLiteral("Risposta incompleta: ") +
                         telvarserver::LoggedAnswer(QByteArray::fromStdString(exchange.body)));
        RetCode = kRetCodeRispostaIncompleta;
        m_lastFailure = kUnrecognisedAnswer;
        return;
    }
    // Only an answer with "error": false and a non-empty UPLOAD string reaches this point.
    RetCode = 0;
}

// Downloads the whole answer into memory and writes it, plus a trailing newline, to DestFile;
// LastFailure is not touched.
bool TTelvarServer::GetFileSBBnew_software_list(const QString& URLSourceFile, const QString& DestFile)
{
    const QString routine = QStringLiteral("GetFileSBBnew_software_list");
    LogScope scope(kUnit, routine);
    const Exchange exchange = m_transport->Perform(m_connection, URLSourceFile.toUtf8(), nullptr);
    if (!exchange.transported) {
        WriteExceptionLine(kUnit, routine, kTransportError, exchange.error);
        return false;
    }
    if (!IsSuccess(exchange.status)) {
        WriteLogLine(TLogKind::Info, kUnit, routine,
                     QStringLiteral("HTTPReturnCode = ") + QString::number(exchange.status));
        return false;
    }
    QSaveFile file(DestFile);
    // QSaveFile writes to a temporary file and replaces DestFile only on commit, so any failure in
    // the chain leaves an existing DestFile unchanged.
    const bool written = file.open(QIODevice::WriteOnly) &&
                         file.write(exchange.body.data(), static_cast<qint64>(exchange.body.size())) ==
                             static_cast<qint64>(exchange.body.size()) &&
                         file.write("\n", 1) == 1 && file.commit();
    if (!written) {
        WriteExceptionLine(kUnit, routine, QStringLiteral("EFCreateError"),
                           file.errorString() + QStringLiteral(": ") + DestFile);
        return false;
    }
    return true;
}

} // namespace telvar
