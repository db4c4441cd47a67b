/*
 * Encrypts and decrypts with AES-256-CBC, either on whole buffers or on streamed files. SetKey
 * stores the key and IV. Begin builds a fresh cipher context from them, Update feeds data, and
 * Finish emits the last padded block and drops the context, so each run needs its own Begin.
 * Encrypt, Decrypt and TransformFile each drive that sequence once, and every run starts from the
 * same stored IV.
 */
#include "signing/engine/crypto/SymmetricCrypto.h"

#include "signing/engine/crypto/FileIo.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <climits>

namespace telvar::engine {

SymmetricCrypto::~SymmetricCrypto()
{
    // Wipes the key material so it does not linger in freed memory. The cipher context is released
    // by its own deleter.
    OPENSSL_cleanse(m_key.data(), m_key.size());
    OPENSSL_cleanse(m_iv.data(), m_iv.size());
}

Status SymmetricCrypto::SetKey(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv)
{
    if (key.size() != kKeySize)
        return Error{ErrorCode::InvalidInput, "AES-256 needs a 32-byte key"};
    if (iv.size() != kBlockSize)
        return Error{ErrorCode::InvalidInput, "AES-CBC needs a 16-byte IV"};
    std::copy(key.begin(), key.end(), m_key.begin());
    std::copy(iv.begin(), iv.end(), m_iv.begin());
    m_hasKey = true;
    return Ok{};
}

Status SymmetricCrypto::Begin(bool encrypt)
{
    if (!m_hasKey)
        return Error{ErrorCode::InvalidInput, "no key set"};
    // Replacing the context restarts the cipher from the stored key and IV and discards any
    // unfinished run.
    m_ctx.reset(EVP_CIPHER_CTX_new());
    if (!m_ctx ||
        EVP_CipherInit_ex(m_ctx.get(), EVP_aes_256_cbc(), nullptr, m_key.data(), m_iv.data(), encrypt ? 1 : 0) != 1)
        return OpenSslError("cipher init");
    return Ok{};
}

Status SymmetricCrypto::Update(std::span<const std::uint8_t> in, Bytes& out)
{
    if (!m_ctx)
        return Error{ErrorCode::InvalidInput, "cipher not started"};
    while (!in.empty()) {
        // EVP_CipherUpdate takes an int length and may write up to a block more than it reads, so
        // each piece stays a block below INT_MAX.
        const std::size_t piece = std::min<std::size_t>(in.size(), INT_MAX - kBlockSize);
        const std::size_t before = out.size();
        // Makes room for the piece plus one block, then trims to what was written. Encrypting 20
        // fresh bytes writes 16 and keeps 4 inside the context for later.
        out.resize(before + piece + kBlockSize);
        int written = 0;
        if (EVP_CipherUpdate(m_ctx.get(), out.data() + before, &written, in.data(), static_cast<int>(piece)) != 1) {
            out.resize(before);
            return OpenSslError("cipher update");
        }
        out.resize(before + static_cast<std::size_t>(written));
        in = in.subspan(piece);
    }
    return Ok{};
}

Status SymmetricCrypto::Finish(Bytes& out)
{
    if (!m_ctx)
        return Error{ErrorCode::InvalidInput, "cipher not started"};
    const std::size_t before = out.size();
    out.resize(before + kBlockSize);
    int written = 0;
    const int ok = EVP_CipherFinal_ex(m_ctx.get(), out.data() + before, &written);
    // The context is dropped whether or not this succeeds. Any later Update or Finish fails until
    // Begin is called again.
    m_ctx.reset();
    if (ok != 1) {
        out.resize(before);
        // When decrypting, a failure here usually means the padding of the last block did not
        // check out.
        return OpenSslError("cipher final (wrong key or damaged data)");
    }
    out.resize(before + static_cast<std::size_t>(written));
    return Ok{};
}

Result<Bytes> SymmetricCrypto::Encrypt(std::span<const std::uint8_t> plain)
{
    Bytes out;
    if (auto s = Begin(true); !s)
        return s.error();
    if (auto s = Update(plain, out); !s)
        return s.error();
    if (auto s = Finish(out); !s)
        return s.error();
    return out;
}

Result<Bytes> SymmetricCrypto::Decrypt(std::span<const std::uint8_t> cipher)
{
    Bytes out;
    if (auto s = Begin(false); !s)
        return s.error();
    if (auto s = Update(cipher, out); !s)
        return s.error();
    if (auto s = Finish(out); !s)
        return s.error();
    return out;
}

Status SymmetricCrypto::TransformFile(bool encrypt, const std::filesystem::path& input,
                                      const std::filesystem::path& output, std::span<const std::uint8_t> prefix)
{
    // The size itself is unused. The call only rejects an input it cannot size, before any output
    // is opened.
    if (auto size = RegularFileSize(input); !size)
        return size.error();
    AtomicFileWriter writer;
    if (auto s = writer.Open(output); !s)
        return s;
    if (auto s = Begin(encrypt); !s)
        return s;
    // One buffer is cleared and reused for each chunk, so output is written out as soon as it is
    // produced.
    Bytes out;
    out.reserve(kFileChunkSize + kBlockSize);
    // The prefix passes through the cipher ahead of the file, so it is encrypted along with it.
    // DecryptFile passes none.
    if (auto s = Update(prefix, out); !s)
        return s;
    if (auto s = writer.Write(out); !s)
        return s;
    const Status read = ReadFileChunks(input, [&](std::span<const std::uint8_t> chunk) {
        out.clear();
        if (auto s = Update(chunk, out); !s)
            return s;
        return writer.Write(out);
    });
    // Any early return leaves the writer uncommitted, so the output file does not appear.
    if (!read)
        return read;
    out.clear();
    if (auto s = Finish(out); !s)
        return s;
    if (auto s = writer.Write(out); !s)
        return s;
    return writer.Commit();
}

Status SymmetricCrypto::EncryptFile(const std::filesystem::path& input, const std::filesystem::path& output,
                                    std::span<const std::uint8_t> prefix)
{
    return TransformFile(true, input, output, prefix);
}

Status SymmetricCrypto::DecryptFile(const std::filesystem::path& input, const std::filesystem::path& output)
{
    return TransformFile(false, input, output, {});
}

} // namespace telvar::engine
