#pragma once

#include "signing/engine/SignatureDevice.h"
#include "signing/engine/crypto/OpenSsl.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

// The digest methods of XML signatures by URI, which ASiC manifests and JAdES certificate digests
// name too. The signers write SHA-256.
inline constexpr char kXmlDigestSha224[] = "http://www.w3.org/2001/04/xmldsig-more#sha224";
inline constexpr char kXmlDigestSha256[] = "http://www.w3.org/2001/04/xmlenc#sha256";
inline constexpr char kXmlDigestSha384[] = "http://www.w3.org/2001/04/xmldsig-more#sha384";
inline constexpr char kXmlDigestSha512[] = "http://www.w3.org/2001/04/xmlenc#sha512";

// OpenSSL's name of the digest such a URI names ("SHA256"); nullopt for SHA-1 and unknown methods.
inline std::optional<std::string> DigestForXmlUri(std::string_view uri)
{
    if (uri == kXmlDigestSha256)
        return "SHA256";
    if (uri == kXmlDigestSha384)
        return "SHA384";
    if (uri == kXmlDigestSha512)
        return "SHA512";
    if (uri == kXmlDigestSha224)
        return "SHA224";
    return std::nullopt;
}

// SHA-256 shortcuts for the signers.
Result<Bytes> Sha256(std::span<const std::uint8_t> data);
Result<Bytes> Sha256File(const std::filesystem::path& path);

} // namespace telvar::engine
