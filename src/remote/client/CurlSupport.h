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

// HTTPS only, server certificate and host name verified against the system store plus extraCas (PEM
// text, may be empty; must outlive the request), no signals, no redirect followed by libcurl (the
// clients follow one themselves, see RedirectTarget). The connect and overall time-outs in
// milliseconds (0: libcurl's default).
void SetSecureOptions(CURL* c, const std::string& extraCas, long connectTimeoutMs, long totalTimeoutMs);

// At most this many redirects are followed for one request.
inline constexpr int kMaxRedirects = 5;

// True for the statuses that send the client elsewhere (301, 302, 303, 307, 308).
bool IsRedirect(long status);

// Where a redirect answer of the last transfer on `c` sends the request, when that is the same
// scheme, host and port as `fromUrl`: a request carries a password, an OTP or a token, which must
// never go to anyone but the peer it was addressed to. Empty when the target is elsewhere or
// missing; `refused` then says where it pointed (scheme, host and port only, never the path).
std::string RedirectTarget(CURL* c, const std::string& fromUrl, QString& refused);
// Why a redirect answered with `status` was not followed: `refused` (RedirectTarget's reason) or the
// given reason when a target was found but cannot be taken.
QString RedirectNotFollowed(long status, const QString& reason);

struct BoundedSink;

// Why a request got no usable answer, for the log and for the words the user reads.
enum class Failure {
    None,
    Certificate,     // the server's certificate is not trusted or not for that host, or TLS failed
    NotHttps,        // the address (or a redirect) is not https
    RedirectRefused, // a redirect to another scheme, host or port, not followed
    TooLarge,        // the answer passed the size limit
    TimedOut,
    Unreachable, // no connection (name not found, refused)
    Other,
};

// The kind of a failed transfer.
Failure Classify(CURLcode result, const BoundedSink& sink);

// The Italian words for a failure kind ("il certificato del servizio non è valido...").
QString FailureText(Failure failure);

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
