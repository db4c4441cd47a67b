#pragma once

#include "signing/engine/Result.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace telvar::engine::pdf {

using Bytes = std::vector<std::uint8_t>;

// How the stamp rectangle is given.
enum class PlacementSpace {
    // As the page is shown (after /Rotate), origin at the shown lower-left corner of the visible
    // area. The writer maps it to user space and turns the appearance so the picture stands upright.
    Displayed,
    // Raw user-space coordinates; the picture is drawn unturned (the caller has rotated it).
    User,
};

struct VisibleStamp {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    PlacementSpace space = PlacementSpace::Displayed;
    Bytes jpeg; // the stamp picture, embedded unchanged as /DCTDecode
};

struct PadesSignRequest {
    std::string inputPath;
    std::string outputPath; // must differ from inputPath; written through a temporary file
    int pageIndex = 0;      // page (from 0) that carries the signature widget
    // When set, chooses pageIndex from the document's page count, learned in the signer's own parse.
    std::function<int(int pageCount)> pageFor;
    std::optional<VisibleStamp> stamp;   // none: an invisible signature
    std::time_t signingTime = 0;         // written as /M
    std::string signerName;              // optional /Name, UTF-8
    std::string reason;                  // optional /Reason, UTF-8
    std::string location;                // optional /Location, UTF-8
    std::size_t contentsReserve = 16384; // bytes kept for the CMS in /Contents
};

// Builds the detached CMS (no signing-time attribute) for the SHA-256 digest of the signed byte ranges.
using CmsBuilder = std::function<Result<Bytes>(std::span<const std::uint8_t> sha256)>;

struct SignedPdf {
    std::uint64_t byteRange[4] = {};
    std::string fieldName;
};

// Appends a PAdES signature to a copy of the input as an incremental update: the input's bytes are
// the unchanged prefix of the output, every earlier signature stays valid. Refuses encrypted,
// permission-restricted, certified-without-changes and damaged files. The input is never modified;
// on failure no output file is left behind.
Result<SignedPdf> SignPdf(const PadesSignRequest& request, const CmsBuilder& buildCms);

// Tests: called by SignPdf once the input was checked, before the update is planned.
void SetInputCheckedHookForTests(std::function<void()> hook);

} // namespace telvar::engine::pdf
