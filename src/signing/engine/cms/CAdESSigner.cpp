#include "signing/engine/cms/CAdESSigner.h"

#include "signing/engine/cms/Der.h"
#include "signing/engine/crypto/HashFunction.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace telvar::engine {

Result<std::uint64_t> CheckSigningPaths(const std::filesystem::path& input, const std::filesystem::path& output)
{
    if (input.empty())
        return Error{ErrorCode::InvalidInput, "no input file"};
    if (output.empty())
        return Error{ErrorCode::InvalidInput, "no output file"};
    auto size = RegularFileSize(input);
    if (!size)
        return size.error();
    if (size.value() == 0)
        return Error{ErrorCode::InvalidInput, "the input file is empty: " + input.string()};
    std::error_code ec;
    if (std::filesystem::equivalent(input, output, ec))
        return Error{ErrorCode::InvalidInput, "the output would replace the input: " + output.string()};
    return size;
}

namespace {

// Below this size the second read costs nothing worth the guesswork of the single pass.
constexpr std::uint64_t kSinglePassMinimum = 64 * 1024;

// Length of the envelope's bytes before the content, estimated before the signature exists: the
// fixed fields (content types, version, SHA-256 digest algorithm) and the DER headers, whose lengths
// depend on the sizes only in steps of 256. The estimate is checked against the real prefix.
std::uint64_t EstimatedPrefixSize(std::uint64_t contentSize, std::uint64_t suffixEstimate)
{
    using der::HeaderSize;
    constexpr std::uint64_t contentTypeOid = 11, version = 3, digestAlgorithms = 15;
    const std::uint64_t octet = HeaderSize(contentSize) + contentSize;
    const std::uint64_t explicitContent = HeaderSize(octet) + octet;
    const std::uint64_t encap = contentTypeOid + explicitContent;
    const std::uint64_t signedData = HeaderSize(encap) + encap + version + digestAlgorithms + suffixEstimate;
    const std::uint64_t wrapper = HeaderSize(signedData) + signedData;
    const std::uint64_t contentInfo = contentTypeOid + HeaderSize(wrapper) + wrapper;
    return HeaderSize(contentInfo) + contentTypeOid + HeaderSize(wrapper) + HeaderSize(signedData) + version +
           digestAlgorithms + HeaderSize(encap) + contentTypeOid + HeaderSize(octet) + HeaderSize(contentSize);
}

Status PwriteAll(int fd, std::span<const std::uint8_t> data, std::uint64_t offset, const std::filesystem::path& shown)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return Error{ErrorCode::Io, "cannot write " + shown.string() + ": " + std::strerror(n < 0 ? errno : EIO),
                         static_cast<unsigned long>(n < 0 ? errno : EIO)};
        done += static_cast<std::size_t>(n);
    }
    return Ok{};
}

} // namespace

// The enclosed envelope in one read of the input: the content is hashed while it is copied to where
// it will sit in the output, and the envelope's head and tail are written around it once signed.
// What is signed is exactly what was copied, so a file changing meanwhile cannot break the envelope.
// When the head turns out longer or shorter than estimated (sizes next to a DER length step), the
// output is written again the two-pass way.
Status CAdESSigner::SignEnclosedSinglePass(SignatureDevice& device, std::uint64_t contentSize)
{
    AtomicFileWriter out;
    if (auto s = out.Open(OutputFile, PermissionBits(InputFile)); !s)
        return s;
    auto fd = out.Descriptor();
    if (!fd)
        return fd.error();
    std::uint64_t suffixEstimate = 1024 + device.certificate().size();
    for (const Bytes& extra : Options.additionalCertificates)
        suffixEstimate += extra.size();
    const std::uint64_t offset = EstimatedPrefixSize(contentSize, suffixEstimate);

    HashFunction hash("SHA256");
    if (auto s = hash.Reset(); !s)
        return s;
    std::uint64_t copied = 0;
    const Status streamed = ReadFileChunks(InputFile, [&](std::span<const std::uint8_t> chunk) {
        if (copied + chunk.size() > contentSize)
            return Status(Error{ErrorCode::Io, "the input file grew while it was signed"});
        if (auto s = hash.Update(chunk); !s)
            return s;
        auto written = PwriteAll(*fd, chunk, offset + copied, OutputFile);
        copied += chunk.size();
        return written;
    });
    if (!streamed)
        return streamed;
    if (copied != contentSize)
        return Error{ErrorCode::Io, "the input file changed while it was signed"};
    auto digest = hash.Finish();
    if (!digest)
        return digest.error();
    auto detached = SignedDataBuilder::BuildDetached(digest.value(), device, Options);
    if (!detached)
        return detached.error();
    auto envelope = SignedDataBuilder::AttachedAround(detached.value(), contentSize);
    if (!envelope)
        return envelope.error();
    if (envelope->prefix.size() == offset) {
        if (auto s = PwriteAll(*fd, envelope->prefix, 0, OutputFile); !s)
            return s;
        if (auto s = PwriteAll(*fd, envelope->suffix, offset + contentSize, OutputFile); !s)
            return s;
        return out.Commit();
    }
    if (::ftruncate(*fd, 0) != 0)
        return Error{ErrorCode::Io, "cannot write " + OutputFile.string() + ": " + std::strerror(errno)};
    if (auto s = SignedDataBuilder::WriteAttached(detached.value(), InputFile, digest.value(), out); !s)
        return s;
    return out.Commit();
}

Status CAdESSigner::Sign(SignatureDevice& device)
{
    auto size = CheckSigningPaths(InputFile, OutputFile);
    if (!size)
        return size.error();
    if (!Detached && size.value() >= kSinglePassMinimum)
        return SignEnclosedSinglePass(device, size.value());
    auto digest = Sha256File(InputFile);
    if (!digest)
        return digest.error();
    auto detached = SignedDataBuilder::BuildDetached(digest.value(), device, Options);
    if (!detached)
        return detached.error();

    AtomicFileWriter out;
    if (auto s = out.Open(OutputFile, PermissionBits(InputFile)); !s)
        return s;
    if (Detached) {
        if (auto s = out.Write(detached.value()); !s)
            return s;
    } else {
        if (auto s = SignedDataBuilder::WriteAttached(detached.value(), InputFile, digest.value(), out); !s)
            return s;
    }
    return out.Commit();
}

} // namespace telvar::engine
