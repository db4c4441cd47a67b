#pragma once

#include "signing/engine/Result.h"
#include "signing/engine/SignatureDevice.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace telvar::engine {

// XAdES baseline B, enveloped: the ds:Signature becomes the last child of the signed document's root
// element. Canonical XML 1.0 without comments, SHA-256, signing time, signing certificate (v2) and the
// data object's media type as signed properties. The device signs the digest of the canonical
// SignedInfo.
//
// An enveloped signature needs the whole document in memory (parsed tree and canonical forms), so
// inputs above MaxInputSize are refused with a clear error instead of exhausting memory.
class XAdESSigner {
public:
    static constexpr std::uint64_t kDefaultMaxInputSize = 256ull * 1024 * 1024;

    std::filesystem::path InputFile;
    std::filesystem::path OutputFile;
    std::string MimeType = "text/xml";
    // The claimed signing time; the current time when not set.
    std::optional<std::chrono::system_clock::time_point> SigningTime;
    std::uint64_t MaxInputSize = kDefaultMaxInputSize;

    // Writes OutputFile completely or not at all; InputFile is never modified.
    Status Sign(SignatureDevice& device);
};

} // namespace telvar::engine
