#pragma once

#include "signing/engine/Result.h"
#include "signing/engine/SignatureDevice.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace telvar::engine {

// JAdES baseline B in the JWS compact serialisation with the payload attached (base64url of the data
// file). Protected header: alg (RS256 or ES256), typ "jose", cty (the data file's media type),
// x5t#S256, x5c and the claimed signing time as iat.
//
// The data file is streamed: it is encoded and hashed in pieces, so its size is not bounded by memory.
class JAdESSigner {
public:
    std::filesystem::path DataFile;
    std::filesystem::path OutputFile;
    // The payload's media type for cty; when empty it is taken from the data file's extension.
    std::string ContentType;
    // The claimed signing time; the current time when not set.
    std::optional<std::chrono::system_clock::time_point> SigningTime;

    // Writes OutputFile completely or not at all; DataFile is never modified.
    Status Sign(SignatureDevice& device);
};

} // namespace telvar::engine
