#pragma once

#include "signing/engine/SignatureDevice.h"
#include "signing/engine/crypto/OpenSsl.h"

#include <array>
#include <filesystem>

namespace telvar::engine {

// AES-256 in CBC mode with PKCS#7 padding (the cipher's usual default), usable in one shot or in
// pieces. The key and the initialisation vector are wiped when the object goes away.
class SymmetricCrypto {
public:
    static constexpr std::size_t kKeySize = 32;
    static constexpr std::size_t kBlockSize = 16;

    SymmetricCrypto() = default;
    ~SymmetricCrypto();
    SymmetricCrypto(const SymmetricCrypto&) = delete;
    SymmetricCrypto& operator=(const SymmetricCrypto&) = delete;

    // 32 bytes of key and 16 of initialisation vector.
    Status SetKey(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv);

    // In pieces: Begin, any number of Update, then Finish. Output is appended to `out`.
    Status Begin(bool encrypt);
    Status Update(std::span<const std::uint8_t> in, Bytes& out);
    Status Finish(Bytes& out);

    Result<Bytes> Encrypt(std::span<const std::uint8_t> plain);
    Result<Bytes> Decrypt(std::span<const std::uint8_t> cipher);

    // Streams `prefix` then the whole input file through the cipher into `output` (written under a
    // temporary name and renamed on success).
    Status EncryptFile(const std::filesystem::path& input, const std::filesystem::path& output,
                       std::span<const std::uint8_t> prefix = {});
    Status DecryptFile(const std::filesystem::path& input, const std::filesystem::path& output);

private:
    Status TransformFile(bool encrypt, const std::filesystem::path& input, const std::filesystem::path& output,
                         std::span<const std::uint8_t> prefix);

    std::array<std::uint8_t, kKeySize> m_key{};
    std::array<std::uint8_t, kBlockSize> m_iv{};
    bool m_hasKey = false;
    EvpCipherCtxPtr m_ctx;
};

} // namespace telvar::engine
