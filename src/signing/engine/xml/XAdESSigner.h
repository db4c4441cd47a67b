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
// The document is read once and never held in memory: it is written out while its canonical form
// is digested (xml/StreamingCanonicalizer.h), and the signature follows before the document
// element's end tag. Memory does not grow with the document, only with its largest single attribute
// value, comment, processing instruction or CDATA section, which the parser holds whole.
class XAdESSigner {
public:
    std::filesystem::path InputFile;
    std::filesystem::path OutputFile;
    std::string MimeType = "text/xml";
    // The claimed signing time; the current time when not set.
    std::optional<std::chrono::system_clock::time_point> SigningTime;
    // The signature's identifiers derive from this text; empty, as in normal use, draws random ones.
    // Tests fix it to compare two signed outputs byte for byte.
    std::string IdBase;

    // Writes OutputFile completely or not at all; InputFile is never modified.
    Status Sign(SignatureDevice& device);
};

} // namespace telvar::engine
