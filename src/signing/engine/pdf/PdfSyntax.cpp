/*
 * Reads and writes raw PDF and JPEG syntax without going through qpdf. It opens an input file,
 * finds the last cross-reference section from the file's tail, formats dates and numbers the way
 * PDF writes them, and reads a JPEG's frame size. Both ReadLastXref overloads end in the
 * descriptor version. That version reads only with pread, so the caller's file offset is left
 * where it was. Failures come back as Error values, never as exceptions.
 */
#include "signing/engine/pdf/PdfSyntax.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace telvar::engine::pdf {

namespace {
bool IsPdfSpace(char c)
{
    // These are the six PDF white-space characters, NUL included.
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}
} // namespace

Result<int> OpenPdfInput(const std::string& path)
{
    // O_CLOEXEC keeps the descriptor out of any child process started later.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Error{ErrorCode::Io, "cannot open " + path + ": " + std::strerror(errno)};
    struct stat st {};
    // Directories, pipes and devices are refused, so that st_size and the tail offsets computed
    // from it describe real file bytes.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Error{ErrorCode::Io, "not a regular file: " + path};
    }
    return fd;
}

Result<LastXref> ReadLastXref(const std::string& path)
{
    auto fd = OpenPdfInput(path);
    if (!fd)
        return fd.error();
    // The descriptor is closed whether the inner read succeeds or fails.
    auto last = ReadLastXref(*fd, path);
    ::close(*fd);
    return last;
}

Result<LastXref> ReadLastXref(int fd, const std::string& name)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return Error{ErrorCode::Io, "cannot read " + name};
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // Loops until the buffer is full and retries on EINTR. At end of file or on an error it stops
    // and shrinks buf to the bytes actually read, so callers see a short buffer rather than
    // trailing zero bytes.
    auto readAt = [fd](std::string& buf, std::uint64_t offset) {
        std::size_t done = 0;
        while (done < buf.size()) {
            const ssize_t n = ::pread(fd, buf.data() + done, buf.size() - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        buf.resize(done);
    };
    // Readers accept the end-of-file marker within the last 1024 bytes; some writers add trailing
    // junk, so look a little further.
    const std::uint64_t tail = std::min<std::uint64_t>(size, 2048);
    std::string buf(tail, '\0');
    // For a 500-byte file, tail is 500 and the read starts at offset 0; larger files give their
    // last 2048 bytes.
    readAt(buf, size - tail);
    // rfind picks the last "startxref", the one written by the latest update.
    const auto pos = buf.rfind("startxref");
    if (pos == std::string::npos)
        return Error{ErrorCode::InvalidInput, "no startxref at the end of the file"};
    // 9 is the length of "startxref".
    std::size_t i = pos + 9;
    while (i < buf.size() && IsPdfSpace(buf[i]))
        ++i;
    std::uint64_t offset = 0;
    const std::size_t digits = i;
    // Accumulation stops once the value reaches the file size, so a long digit run cannot
    // overflow. With size 5000 and digits "99999", it stops at 9999, which the next check rejects.
    while (i < buf.size() && buf[i] >= '0' && buf[i] <= '9' && offset < size)
        offset = offset * 10 + static_cast<std::uint64_t>(buf[i++] - '0');
    if (i == digits || offset >= size)
        return Error{ErrorCode::InvalidInput, "startxref does not give a valid offset"};

    // 32 bytes is enough to get past leading white space to either "xref" or the object number
    // that opens an xref stream object.
    std::string head(32, '\0');
    readAt(head, offset);
    std::size_t j = 0;
    while (j < head.size() && IsPdfSpace(head[j]))
        ++j;
    LastXref last;
    last.offset = offset;
    // head can be shorter than 32 bytes near the end of the file. Since j never exceeds
    // head.size(), compare does not throw and simply fails to match.
    if (head.compare(j, 4, "xref") == 0)
        last.kind = XrefKind::Table;
    else if (j < head.size() && head[j] >= '0' && head[j] <= '9')
        last.kind = XrefKind::Stream;
    else
        return Error{ErrorCode::InvalidInput, "startxref does not point at a cross-reference section"};
    return last;
}

std::string PdfDate(std::time_t when)
{
    std::tm local{};
    localtime_r(&when, &local);
    char date[32];
    std::strftime(date, sizeof date, "D:%Y%m%d%H%M%S", &local);
    // tm_gmtoff is seconds east of UTC, so UTC+2 gives 120 and the zone "+02'00'".
    const long offsetMinutes = local.tm_gmtoff / 60;
    std::string out = date;
    if (offsetMinutes == 0)
        return out + "Z";
    // Taking the value modulo one day keeps the hours below 24. For example, -330 minutes gives
    // "-05'30'".
    const int magnitude = static_cast<int>(std::labs(offsetMinutes) % (24 * 60));
    char zone[32];
    std::snprintf(zone, sizeof zone, "%c%02d'%02d'", offsetMinutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    return out + zone;
}

Result<JpegInfo> ReadJpegInfo(std::span<const std::uint8_t> jpeg)
{
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8)
        return Error{ErrorCode::InvalidInput, "the stamp picture is not a JPEG"};
    // Walks the marker segments after SOI. It skips stray non-0xFF bytes and fill bytes, steps
    // over markers that carry no length, and jumps over each other segment by its length until the
    // first SOFn.
    std::size_t i = 2;
    while (i + 4 <= jpeg.size()) {
        if (jpeg[i] != 0xFF) {
            ++i;
            continue;
        }
        const std::uint8_t marker = jpeg[i + 1];
        if (marker == 0xFF) { // fill byte
            ++i;
            continue;
        }
        // SOI, TEM and RST0..RST7 are standalone markers with no length field.
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            i += 2;
            continue;
        }
        const std::size_t length = (std::size_t{jpeg[i + 2]} << 8) | jpeg[i + 3];
        // C4, C8 and CC fall inside the SOFn range but are not frame headers.
        const bool isSof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (isSof) {
            // SOFn layout after the marker: length (2 bytes), sample precision (1), height (2),
            // width (2), components (1). The last of these sits at i+9.
            if (i + 10 > jpeg.size())
                break;
            JpegInfo info;
            info.height = (jpeg[i + 5] << 8) | jpeg[i + 6];
            info.width = (jpeg[i + 7] << 8) | jpeg[i + 8];
            info.components = jpeg[i + 9];
            if (info.width <= 0 || info.height <= 0 ||
                (info.components != 1 && info.components != 3 && info.components != 4))
                return Error{ErrorCode::InvalidInput, "unsupported JPEG frame"};
            return info;
        }
        // EOI or start-of-scan ends the search, since a frame header comes before the scan data.
        if (marker == 0xD9 || marker == 0xDA)
            break;
        // The length counts its own two bytes but not the two marker bytes, hence 2 + length.
        i += 2 + length;
    }
    return Error{ErrorCode::InvalidInput, "the JPEG has no frame header"};
}

std::string PdfNumber(double value)
{
    // Rounding happens before formatting, and the zero test turns -0.0 into 0, so -0.00001 prints
    // "0". Traces: 12.5 gives "12.5000" then "12.5"; 3.0 gives "3.0000", then "3.", then "3".
    const double rounded = std::round(value * 10000.0) / 10000.0;
    char text[64];
    std::snprintf(text, sizeof text, "%.4f", rounded == 0 ? 0.0 : rounded);
    std::string out = text;
    while (!out.empty() && out.back() == '0')
        out.pop_back();
    if (!out.empty() && out.back() == '.')
        out.pop_back();
    return out;
}

} // namespace telvar::engine::pdf
