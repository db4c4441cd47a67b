#include "remote/client/CurlSupport.h"

#include "foundation/uLogger.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <QFile>

#include <mutex>

namespace telvar::curl {

namespace {

// Adds the extra authorities to the trust store curl has already filled from the system's.
CURLcode AddExtraAuthorities(CURL*, void* sslCtx, void* user)
{
    const auto* pem = static_cast<const std::string*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslCtx));
    BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
    if (!bio)
        return CURLE_OUT_OF_MEMORY;
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(store, cert); // a certificate already there is not an error worth failing on
        X509_free(cert);
    }
    ERR_clear_error();
    BIO_free(bio);
    return CURLE_OK;
}

} // namespace

void EnsureGlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

EasyHandle NewHandle()
{
    EnsureGlobalInit();
    return EasyHandle(curl_easy_init());
}

std::string ReadCaBundle(const QString& path, const QString& unit)
{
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
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, totalTimeoutMs);
    if (!extraCas.empty()) {
        curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &AddExtraAuthorities);
        curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &extraCas);
    } else {
        curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, nullptr);
        curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, nullptr);
    }
}

size_t BoundedSink::Write(char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<BoundedSink*>(user);
    const size_t bytes = size * count;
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
    return QString::fromUtf8(errorBuffer && errorBuffer[0] ? errorBuffer : curl_easy_strerror(result));
}

} // namespace telvar::curl
