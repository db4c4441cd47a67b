/*
 * Each overload overwrites the string's buffer with OPENSSL_cleanse, then empties it; a QString's
 * byte count is its length times sizeof(QChar).
 */
#include "foundation/WipeSecret.h"

#include <openssl/crypto.h>

namespace telvar {

void WipeSecret(QString& secret)
{
    if (!secret.isEmpty())
        OPENSSL_cleanse(secret.data(), static_cast<std::size_t>(secret.size()) * sizeof(QChar));
    secret.clear();
}

void WipeSecret(QByteArray& secret)
{
    if (!secret.isEmpty())
        OPENSSL_cleanse(secret.data(), static_cast<std::size_t>(secret.size()));
    secret.clear();
}

void WipeSecret(std::string& secret)
{
    if (!secret.empty())
        OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

} // namespace telvar
