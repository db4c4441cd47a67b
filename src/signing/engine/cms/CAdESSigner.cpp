#include "signing/engine/cms/CAdESSigner.h"

#include "signing/engine/crypto/HashFunction.h"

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

Status CAdESSigner::Sign(SignatureDevice& device)
{
    auto size = CheckSigningPaths(InputFile, OutputFile);
    if (!size)
        return size.error();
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
