#pragma once

// The verifiers of each format behind VerifyFile. Each one fills `report` (already carrying the
// file's path and detected format) with its signatures, or sets `report.failure`.

#include "signing/engine/verify/FileVerifier.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace telvar::engine::verify {

// The kinds of signed file VerifyFile tells apart by their first bytes.
enum class SignedFileKind { Unknown, Cms, Pdf, Xml, Json, CompactJws, Zip };
SignedFileKind DetectSignedFileKind(std::span<const std::uint8_t> head);

void VerifyCmsFile(FileReport& report, const TrustAnchors& anchors, const VerifyOptions& options); // .p7m/.p7s, nested
void VerifyPdfFile(FileReport& report, const TrustAnchors& anchors,
                   const VerifyOptions& options); // every PDF signature
void VerifyXmlFile(FileReport& report, const TrustAnchors& anchors,
                   const VerifyOptions& options); // XAdES enveloped/enveloping
void VerifyJoseFile(FileReport& report, const TrustAnchors& anchors,
                    const VerifyOptions& options); // JAdES compact/JSON
void VerifyAsicFile(FileReport& report, const TrustAnchors& anchors, const VerifyOptions& options); // ASiC-S/ASiC-E

// Streams the signed content to `sink` in chunks; an error ends the reading. Used for detached
// signatures whose content lives elsewhere (a file beside it, a container entry).
using ContentReader = std::function<Status(const std::function<Status(std::span<const std::uint8_t>)>& sink)>;

// One detached CMS signature (CAdES) over content read through `content`: the reports of its
// signer infos, numbered from `firstNumber`. ASiC with CAdES inside uses it for its signature
// entries; `format` and `location` are copied into the reports.
std::vector<SignatureReport> VerifyDetachedCms(std::span<const std::uint8_t> cmsDer, const ContentReader& content,
                                               const TrustAnchors& anchors, const std::string& format,
                                               const std::string& location, int firstNumber);

} // namespace telvar::engine::verify
