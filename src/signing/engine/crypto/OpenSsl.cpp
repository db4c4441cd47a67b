/*
 * Drains OpenSSL's error queue into one string joined with "; ". OpenSslError appends that detail
 * to a Crypto error and leaves it out when the queue is empty.
 */
#include "signing/engine/crypto/OpenSsl.h"

#include <openssl/err.h>

namespace telvar::engine {

std::string TakeOpenSslErrors()
{
    std::string text;
    unsigned long code = 0;
    char buffer[256];
    // Draining empties the queue, so stale errors don't appear in later messages.
    while ((code = ERR_get_error()) != 0) {
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.empty())
            text += "; ";
        text += buffer;
    }
    return text;
}

Error OpenSslError(const std::string& what)
{
    const std::string detail = TakeOpenSslErrors();
    return Error{ErrorCode::Crypto, detail.empty() ? what : what + ": " + detail};
}

} // namespace telvar::engine
