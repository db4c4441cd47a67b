#pragma once

#include "signing/engine/verify/SignatureReport.h"
#include "signing/engine/verify/TrustAnchors.h"

#include <filesystem>

namespace telvar::engine::verify {

struct VerifyOptions {
    // When set, the signed content of enveloping formats (the document inside a .p7m, the files of
    // an ASiC container) is written into this existing folder, never replacing a file there.
    std::filesystem::path extractTo;
    // Container entries that no signature covers are left out of the extraction unless this is set.
    bool extractUncovered = false;
    // The content of a detached signature; empty: the signature's file name without its last
    // extension, beside it ("a.pdf.p7s" -> "a.pdf").
    std::filesystem::path detachedContent;
};

// Verifies every signature of one file, whatever its format (told by its content, not its name).
// Never throws and never reports a damaged or unknown file as valid.
FileReport VerifyFile(const std::filesystem::path& file, const TrustAnchors& anchors,
                      const VerifyOptions& options = {});

} // namespace telvar::engine::verify
