#pragma once

#include "signing/engine/SignatureDevice.h"
#include "signing/engine/crypto/OpenSsl.h"

#include <filesystem>
#include <string>

namespace telvar::engine {

// A message digest fed in pieces, so large files are hashed without being held in memory.
class HashFunction {
public:
    // An OpenSSL digest name; "SHA256" is the one the system uses.
    explicit HashFunction(std::string algorithm = "SHA256");

    const std::string& algorithm() const { return m_algorithm; }

    Status Reset();
    Status Update(std::span<const std::uint8_t> data);
    // The digest of everything given since the last Reset; the object must be Reset before reuse.
    Result<Bytes> Finish();

    // One-shot forms.
    Result<Bytes> Hash(std::span<const std::uint8_t> data);
    Result<Bytes> HashFile(const std::filesystem::path& path);

private:
    std::string m_algorithm;
    EvpMdCtxPtr m_ctx;
    bool m_started = false;
};

// SHA-256 shortcuts for the signers.
Result<Bytes> Sha256(std::span<const std::uint8_t> data);
Result<Bytes> Sha256File(const std::filesystem::path& path);

} // namespace telvar::engine
