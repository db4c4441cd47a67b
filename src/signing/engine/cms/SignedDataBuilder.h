#pragma once

#include "signing/engine/SignatureDevice.h"
#include "signing/engine/crypto/FileIo.h"

#include <ctime>
#include <filesystem>
#include <optional>
#include <vector>

namespace telvar::engine {

struct SignedDataOptions {
    // CAdES carries signing-time; PAdES must not (the PDF's /M holds the time).
    bool includeSigningTime = true;
    std::optional<std::time_t> signingTime;    // default: now
    std::vector<Bytes> additionalCertificates; // chain certificates to embed besides the signer's
};

// The bytes of an enclosing SignedData before and after its content.
struct AttachedEnvelope {
    Bytes prefix; // up to and with the header of the content's OCTET STRING
    Bytes suffix; // certificates and signer infos
};

// A CMS SignedData over content of type id-data, signed by a SignatureDevice (external signing):
// one SignerInfo with content-type, message-digest, signing-certificate-v2 and, when asked,
// signing-time; SHA-256; the device's signature checked against the certificate before it is used.
class SignedDataBuilder {
public:
    // ContentInfo DER with the content left out (detached); `contentDigest` is the SHA-256 of the
    // content, computed by the caller.
    static Result<Bytes> BuildDetached(std::span<const std::uint8_t> contentDigest, SignatureDevice& device,
                                       const SignedDataOptions& options = {});

    // The envelope of `detached` with a content of `contentSize` bytes enclosed, in DER.
    static Result<AttachedEnvelope> AttachedAround(std::span<const std::uint8_t> detached, std::uint64_t contentSize);

    // Writes `detached` with the content of `contentFile` embedded, streaming it, in DER. The content
    // is hashed again while it is copied and must still match `contentDigest`, so a file changed
    // after it was signed never yields an envelope that does not verify.
    static Status WriteAttached(std::span<const std::uint8_t> detached, const std::filesystem::path& contentFile,
                                std::span<const std::uint8_t> contentDigest, AtomicFileWriter& out);
};

} // namespace telvar::engine
