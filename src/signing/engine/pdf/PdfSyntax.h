#pragma once

#include "signing/engine/Result.h"
#include "signing/engine/pdf/PdfFacts.h"

#include <cstdint>
#include <ctime>
#include <span>
#include <string>

namespace telvar::engine::pdf {

// What the file's last "startxref" says: the offset of the last cross-reference section and its kind.
struct LastXref {
    std::uint64_t offset = 0;
    XrefKind kind = XrefKind::Table;
};
Result<LastXref> ReadLastXref(const std::string& path);
// The same from an open file (read with pread; the descriptor's offset is left alone).
Result<LastXref> ReadLastXref(int fd, const std::string& name);

// Opens a PDF for reading: a regular file, or an error naming it.
Result<int> OpenPdfInput(const std::string& path);

// A PDF date "D:YYYYMMDDHHmmSS+HH'mm'" of the local time (Z when the offset is zero).
std::string PdfDate(std::time_t when);

// Width, height and colour components of a baseline or progressive JPEG, from its SOFn marker.
struct JpegInfo {
    int width = 0;
    int height = 0;
    int components = 0;
};
Result<JpegInfo> ReadJpegInfo(std::span<const std::uint8_t> jpeg);

// A real number as PDF writes it: no exponent, at most four decimals, no trailing zeros.
std::string PdfNumber(double value);

} // namespace telvar::engine::pdf
