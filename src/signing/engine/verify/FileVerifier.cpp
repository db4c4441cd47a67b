/*
 * Classifies a file by its first bytes and hands it to the matching format verifier. VerifyFile
 * checks that the path is a regular file, reads at most HeadSize bytes, and passes them to
 * DetectSignedFileKind. It then labels the report with a format name and calls that format's
 * verifier, which fills the report in place. A run that ends with no failure and no signatures is
 * still turned into a failure.
 */
#include "signing/engine/verify/FileVerifier.h"

#include "signing/engine/verify/FormatVerifiers.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>

namespace telvar::engine::verify {

namespace {

// Only this many leading bytes are classified, so the Base64 test in DetectSignedFileKind judges
// at most these bytes, or the whole file when it is shorter.
constexpr std::size_t HeadSize = 64;

// Drops one UTF-8 byte order mark, then any leading spaces, tabs, CR and LF; e.g. BOM + "\r\n<x"
// becomes "<x".
std::span<const std::uint8_t> SkipBlanks(std::span<const std::uint8_t> bytes)
{
    static constexpr std::array<std::uint8_t, 3> Bom{0xEF, 0xBB, 0xBF};
    if (bytes.size() >= Bom.size() && std::equal(Bom.begin(), Bom.end(), bytes.begin()))
        bytes = bytes.subspan(Bom.size());
    while (!bytes.empty() && (bytes[0] == ' ' || bytes[0] == '\t' || bytes[0] == '\r' || bytes[0] == '\n'))
        bytes = bytes.subspan(1);
    return bytes;
}

bool StartsWith(std::span<const std::uint8_t> bytes, std::string_view prefix)
{
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

} // namespace

SignedFileKind DetectSignedFileKind(std::span<const std::uint8_t> head)
{
    if (StartsWith(head, "%PDF-"))
        return SignedFileKind::Pdf;
    if (StartsWith(head, "PK\x03\x04"))
        return SignedFileKind::Zip;
    // Tested on the raw bytes before SkipBlanks, so a binary DER file is never mistaken for text.
    if (!head.empty() && head[0] == 0x30) // DER SEQUENCE: a CMS ContentInfo
        return SignedFileKind::Cms;
    const auto text = SkipBlanks(head);
    // The same in Base64, bare ("MI" is a SEQUENCE with a long or indefinite length) or as PEM.
    if (StartsWith(text, "-----BEGIN PKCS7-----") || StartsWith(text, "-----BEGIN CMS-----") ||
        (StartsWith(text, "MI") && std::all_of(text.begin(), text.end(), [](std::uint8_t c) {
             return std::isalnum(c) || c == '+' || c == '/' || c == '=' || c == '\r' || c == '\n';
         })))
        return SignedFileKind::Cms;
    if (StartsWith(text, "<"))
        return SignedFileKind::Xml;
    if (StartsWith(text, "{"))
        return SignedFileKind::Json;
    if (StartsWith(text, "eyJ")) // Base64url of '{"': a compact JWS header
        return SignedFileKind::CompactJws;
    return SignedFileKind::Unknown;
}

FileReport VerifyFile(const std::filesystem::path& file, const TrustAnchors& anchors, const VerifyOptions& options)
{
    FileReport report;
    report.file = file;
    // Only the first headSize bytes are meaningful, because a short or empty file leaves the rest
    // unread.
    std::array<std::uint8_t, HeadSize> head{};
    std::size_t headSize = 0;
    {
        std::error_code error;
        // The error_code overload does not throw; a missing path or a query error also yields
        // false.
        if (!std::filesystem::is_regular_file(file, error)) {
            report.failure = Error{ErrorCode::Io, "not a readable file: " + file.string()};
            return report;
        }
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            report.failure = Error{ErrorCode::Io, "cannot open " + file.string()};
            return report;
        }
        in.read(reinterpret_cast<char*>(head.data()), head.size());
        // gcount is below 64 for short files and 0 for an empty one, which DetectSignedFileKind
        // classifies as Unknown.
        headSize = static_cast<std::size_t>(in.gcount());
    }
    switch (DetectSignedFileKind(std::span(head.data(), headSize))) {
    case SignedFileKind::Cms:
        report.format = "CAdES";
        VerifyCmsFile(report, anchors, options);
        break;
    case SignedFileKind::Pdf:
        report.format = "PAdES";
        VerifyPdfFile(report, anchors, options);
        break;
    case SignedFileKind::Xml:
        report.format = "XAdES";
        VerifyXmlFile(report, anchors, options);
        break;
    case SignedFileKind::Json:
    case SignedFileKind::CompactJws:
        report.format = "JAdES";
        VerifyJoseFile(report, anchors, options);
        break;
    case SignedFileKind::Zip:
        report.format = "ASiC";
        VerifyAsicFile(report, anchors, options);
        break;
    case SignedFileKind::Unknown:
        report.failure = Error{ErrorCode::InvalidInput, "not a signed file of a known format"};
        break;
    }
    // A verifier that sets no failure but finds nothing must not leave the report looking
    // successful.
    if (!report.failure && report.signatures.empty())
        report.failure = Error{ErrorCode::InvalidInput, "no signature found"};
    return report;
}

} // namespace telvar::engine::verify
