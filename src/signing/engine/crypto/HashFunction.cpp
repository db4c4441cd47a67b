/*
 * Wraps an OpenSSL digest context for hashing data in pieces. Reset looks the digest up by name
 * and initialises the context. Update and Finish call Reset themselves when no digest is in
 * progress, and Finish ends the digest, so the next Update starts a fresh one. Hash and HashFile
 * always Reset first, which discards any unfinished digest.
 */
#include "signing/engine/crypto/HashFunction.h"

#include "signing/engine/crypto/FileIo.h"

namespace telvar::engine {

// If EVP_MD_CTX_new fails, m_ctx stays null, and Reset reports it as an OpenSSL error.
HashFunction::HashFunction(std::string algorithm) : m_algorithm(std::move(algorithm)), m_ctx(EVP_MD_CTX_new()) {}

Status HashFunction::Reset()
{
    const EVP_MD* md = EVP_get_digestbyname(m_algorithm.c_str());
    if (md == nullptr)
        return Error{ErrorCode::NotSupported, "unknown hash algorithm " + m_algorithm};
    if (!m_ctx || EVP_DigestInit_ex(m_ctx.get(), md, nullptr) != 1)
        return OpenSslError("hash init");
    m_started = true;
    return Ok{};
}

Status HashFunction::Update(std::span<const std::uint8_t> data)
{
    if (!m_started) {
        if (auto reset = Reset(); !reset)
            return reset;
    }
    if (EVP_DigestUpdate(m_ctx.get(), data.data(), data.size()) != 1)
        return OpenSslError("hash update");
    return Ok{};
}

Result<Bytes> HashFunction::Finish()
{
    if (!m_started) {
        if (auto reset = Reset(); !reset)
            return reset.error();
    }
    // Sized to the largest digest and then shrunk to the real size, for example 32 bytes for
    // SHA256.
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    // m_started is cleared before finalising, so even a failed final makes the next use start
    // over.
    m_started = false;
    if (EVP_DigestFinal_ex(m_ctx.get(), digest.data(), &size) != 1)
        return OpenSslError("hash final");
    digest.resize(size);
    return digest;
}

Result<Bytes> HashFunction::Hash(std::span<const std::uint8_t> data)
{
    if (auto reset = Reset(); !reset)
        return reset.error();
    if (auto update = Update(data); !update)
        return update.error();
    return Finish();
}

Result<Bytes> HashFunction::HashFile(const std::filesystem::path& path)
{
    if (auto reset = Reset(); !reset)
        return reset.error();
    const Status read = ReadFileChunks(path, [this](std::span<const std::uint8_t> chunk) { return Update(chunk); });
    if (!read) {
        // A failed read leaves the context partway through a digest, and clearing the flag makes
        // the next Update Reset it.
        m_started = false;
        return read.error();
    }
    return Finish();
}

Result<Bytes> Sha256(std::span<const std::uint8_t> data)
{
    return HashFunction("SHA256").Hash(data);
}

Result<Bytes> Sha256File(const std::filesystem::path& path)
{
    return HashFunction("SHA256").HashFile(path);
}

} // namespace telvar::engine
