#pragma once

// What every HTTPS client of this folder does with libcurl the same way: handle ownership, the
// one-time global set-up, the trust store with the deployment's extra authorities, the options that
// keep a request on verified HTTPS, and an answer buffer with a size limit. Internal to the clients.

#include <QString>

#include <curl/curl.h>

#include <memory>
#include <string>

namespace telvar::curl {

struct EasyFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using EasyHandle = std::unique_ptr<CURL, EasyFree>;
using HeaderList = std::unique_ptr<curl_slist, ListFree>;

// curl_global_init, once per process, before the first handle.
void EnsureGlobalInit();

// A new easy handle (null when libcurl cannot make one).
EasyHandle NewHandle();

// The PEM text of an extra authority bundle; empty (with an error line under unit) when the file cannot be read.
std::string ReadCaBundle(const QString& path, const QString& unit);

// HTTPS only, redirects followed to HTTPS only, server certificate and host name verified against the
// system store plus extraCas (PEM text, may be empty; must outlive the request), no signals. The
// connect and overall time-outs in milliseconds (0: libcurl's default).
void SetSecureOptions(CURL* c, const std::string& extraCas, long connectTimeoutMs, long totalTimeoutMs);

// Appends the answer body up to a limit; a larger answer aborts the transfer (CURLE_WRITE_ERROR).
struct BoundedSink {
    std::string* body = nullptr;
    long long limit = 0;
    bool tooLarge = false;

    static size_t Write(char* data, size_t size, size_t count, void* user);
    // Points the handle's write callback at this sink.
    void Attach(CURL* c);
};

// The text of a failed transfer: the size limit, curl's error buffer, or the result's own text.
QString TransferError(CURLcode result, const char* errorBuffer, const BoundedSink& sink);

} // namespace telvar::curl
