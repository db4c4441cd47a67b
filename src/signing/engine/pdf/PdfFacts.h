#pragma once

#include "signing/engine/Result.h"

#include <string>
#include <vector>

namespace telvar::engine::pdf {

// Kind of the file's last cross-reference section (the one "startxref" points at). A hybrid file
// whose trailer also names an xref stream counts as a table.
enum class XrefKind { Table, Stream };

struct PageFacts {
    // The visible area (CropBox, else the inherited MediaBox) in user space, before rotation.
    double left = 0, bottom = 0, right = 0, top = 0;
    // Its width and height truncated to whole points, before rotation.
    int width = 0;
    int height = 0;
    // /Rotate (inherited from /Pages when the page has none) as quarter turns clockwise, 0..3.
    int rotation = 0;

    // Width and height as the page is shown, after rotation.
    int displayedWidth() const { return rotation % 2 ? height : width; }
    int displayedHeight() const { return rotation % 2 ? width : height; }
};

struct PdfFacts {
    std::string version; // "1.7"
    bool encrypted = false;
    // The /P permission bits of the encryption dictionary; -1 when the file is not encrypted.
    int permissions = -1;
    // The file could only be read after qpdf reconstructed it (broken xref, truncated file, ...).
    bool needsRepair = false;
    XrefKind lastXref = XrefKind::Table;
    // Signature fields that hold a signature value.
    int signatureCount = 0;
    // A certification signature forbids any change (DocMDP P = 1).
    bool certifiedNoChanges = false;
    std::vector<PageFacts> pages;

    int pageCount() const { return static_cast<int>(pages.size()); }
    bool unrestricted() const { return !encrypted && permissions == -1; }
};

// Reads the facts the signer needs. Files that need a password to open give ErrorCode::NotSupported;
// files qpdf cannot read at all give ErrorCode::InvalidInput; a missing file gives ErrorCode::Io.
Result<PdfFacts> ReadPdfFacts(const std::string& path);
// The same from an open file; `name` is for messages.
Result<PdfFacts> ReadPdfFacts(int fd, const std::string& name);

// Page box coordinates are clamped to this many points either side of the origin (a box of absurd
// size would overflow the placement arithmetic; no real page comes near it).
inline constexpr double kMaxPageCoordinate = 1000000.0;

// Writes the document qpdf reads from `input` (after reconstructing a damaged one) to `output` as a
// clean file: one cross-reference table, no object streams, no leftovers of earlier updates. Only
// for unsigned files: a rewrite breaks the byte ranges of any existing signature.
Status RewritePdf(const std::string& input, const std::string& output);

} // namespace telvar::engine::pdf
