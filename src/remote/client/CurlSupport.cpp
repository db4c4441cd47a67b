/*
 * Gathers the libcurl pieces the HTTPS clients share. NewHandle runs the once-only global set-up
 * before making a handle. SetSecureOptions limits the handle to verified HTTPS and adds the
 * optional extra PEM authorities through an SSL context callback. BoundedSink collects the body up
 * to a limit. After a transfer, Classify and FailureText turn the result into a failure kind and
 * its Italian text, and RedirectTarget decides whether a redirect stays on the same origin.
 */
#include "remote/client/CurlSupport.h"

#include "foundation/uLogger.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <QFile>

#include <cctype>
#include <mutex>

namespace telvar::curl {

namespace {

// Adds the extra authorities to the trust store curl has already filled from the system's.
CURLcode AddExtraAuthorities(CURL*, void* sslCtx, void* user)
{
    // user is the extraCas string that SetSecureOptions registered as SSL context data. The store
    // is the one libcurl has already filled.
    const auto* pem = static_cast<const std::string*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslCtx));
    BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
    if (!bio)
        return CURLE_OUT_OF_MEMORY;
    // Certificates are read until none are left or one fails to parse. Each one is freed after
    // adding, since the store holds its own reference.
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(store, cert); // a certificate already there is not an error worth failing on
        X509_free(cert);
    }
    // The read that ends the loop leaves an error on OpenSSL's queue; clearing it keeps it from
    // surfacing in later TLS calls on this thread.
    ERR_clear_error();
    BIO_free(bio);
    return CURLE_OK;
}

} // namespace

void EnsureGlobalInit()
{
    static std::once_flag once;
    // call_once makes concurrent first calls wait for a single curl_global_init.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

EasyHandle NewHandle()
{
    EnsureGlobalInit();
    return EasyHandle(curl_easy_init());
}

std::string ReadCaBundle(const QString& path, const QString& unit)
{
    // No path means no extra authorities, and no log line is written.
    if (path.isEmpty())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        WriteLogLine(TLogKind::Error, unit, QStringLiteral("Create"),
                     QStringLiteral("Bundle CA non leggibile: ") + path);
        return {};
    }
    return file.readAll().toStdString();
}

void SetSecureOptions(CURL* c, const std::string& extraCas, long connectTimeoutMs, long totalTimeoutMs)
{
    // Both the request and any redirect are limited to https, so an http address fails with
    // CURLE_UNSUPPORTED_PROTOCOL, which Classify reports as NotHttps.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 requires the certificate to match the host name.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // This stops libcurl from using signals for its time-outs, which threaded use requires.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, totalTimeoutMs);
    if (!extraCas.empty()) {
        curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &AddExtraAuthorities);
        curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &extraCas);
    } else {
        // Cleared explicitly so a handle reused after a call with authorities keeps no callback
        // pointing at the old string.
        curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, nullptr);
        curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, nullptr);
    }
}

bool IsRedirect(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

namespace {

struct UrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlFree>;

struct Origin {
    std::string scheme;
    std::string host;
    std::string port;
    bool valid = false;
};

std::string Part(CURLU* u, CURLUPart part, unsigned flags = 0)
{
    char* text = nullptr;
    if (curl_url_get(u, part, &text, flags) != CURLUE_OK || !text)
        return {};
    std::string value(text);
    curl_free(text);
    return value;
}

Origin OriginOf(const char* url)
{
    Origin origin;
    UrlHandle u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url, 0) != CURLUE_OK)
        return origin;
    origin.scheme = Part(u.get(), CURLUPART_SCHEME);
    origin.host = Part(u.get(), CURLUPART_HOST);
    // CURLU_DEFAULT_PORT fills in the scheme's port when the address names none, so an https
    // address without a port and one with :443 compare equal.
    origin.port = Part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    for (char& ch : origin.scheme)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    for (char& ch : origin.host)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // Any missing part makes the origin invalid, and an invalid origin never matches.
    origin.valid = !origin.scheme.empty() && !origin.host.empty() && !origin.port.empty();
    return origin;
}

} // namespace

std::string RedirectTarget(CURL* c, const std::string& fromUrl, QString& refused)
{
    refused.clear();
    char* location = nullptr;
    // With FOLLOWLOCATION off, CURLINFO_REDIRECT_URL holds where the answer points; null or empty
    // means the answer named no target.
    if (curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || !location || !*location) {
        refused = QStringLiteral("(nessuna destinazione)");
        return {};
    }
    const Origin from = OriginOf(fromUrl.c_str());
    const Origin to = OriginOf(location);
    // Scheme and host were lower-cased, so a target that differs only in the host's letter case or
    // spells out the default port is still followed.
    if (from.valid && to.valid && from.scheme == to.scheme && from.host == to.host && from.port == to.port)
        return location;
    // Only scheme, host and port go into the reason, never the path or the query.
    refused = to.valid ? QString::fromStdString(to.scheme + "://" + to.host + ":" + to.port)
                       : QStringLiteral("(destinazione non valida)");
    return {};
}

Failure Classify(CURLcode result, const BoundedSink& sink)
{
    // This is checked first because the sink's abort makes libcurl report CURLE_WRITE_ERROR, which
    // would otherwise fall to Other.
    if (sink.tooLarge)
        return Failure::TooLarge;
    switch (result) {
    case CURLE_OK:
        return Failure::None;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return Failure::Certificate;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return Failure::NotHttps;
    case CURLE_OPERATION_TIMEDOUT:
        return Failure::TimedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return Failure::Unreachable;
    default:
        return Failure::Other;
    }
}

QString FailureText(Failure failure)
{
    switch (failure) {
    case Failure::None:
        return {};
    case Failure::Certificate:
        return QStringLiteral("Il certificato del server non è valido o non è attendibile: "
                              "la connessione sicura non è stata stabilita.");
    case Failure::NotHttps:
        return QStringLiteral("L'indirizzo del servizio non usa una connessione sicura (https).");
    case Failure::RedirectRefused:
        return QStringLiteral("Il server ha rinviato la richiesta a un altro indirizzo: "
                              "le credenziali non vi sono state inviate.");
    case Failure::TooLarge:
        return QStringLiteral("La risposta del server supera la dimensione consentita.");
    case Failure::TimedOut:
        return QStringLiteral("Il server non ha risposto in tempo.");
    case Failure::Unreachable:
        return QStringLiteral("Il server non è raggiungibile.");
    case Failure::Other:
        return QStringLiteral("La connessione con il server non è riuscita.");
    }
    return {};
}

size_t BoundedSink::Write(char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<BoundedSink*>(user);
    const size_t bytes = size * count;
    // The new chunk is counted before it is appended. With a limit of 1000 and 900 bytes held, a
    // 200-byte chunk gives 1100, so it is refused and none of it is kept.
    if (static_cast<long long>(sink->body->size() + bytes) > sink->limit) {
        sink->tooLarge = true;
        return 0; // aborts the transfer
    }
    sink->body->append(data, bytes);
    return bytes;
}

void BoundedSink::Attach(CURL* c)
{
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &BoundedSink::Write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
}

QString TransferError(CURLcode result, const char* errorBuffer, const BoundedSink& sink)
{
    if (sink.tooLarge)
        return QStringLiteral("answer larger than %1 bytes").arg(sink.limit);
    // An empty error buffer falls back to curl's text for the result code.
    return QString::fromUtf8(errorBuffer && errorBuffer[0] ? errorBuffer : curl_easy_strerror(result));
}

QString RedirectNotFollowed(long status, const QString& reason)
{
    return QStringLiteral("HTTP %1: rinvio a %2 non seguito").arg(status).arg(reason);
}

} // namespace telvar::curl
