#pragma once

#include "signing/engine/cms/SignedDataBuilder.h"

#include <filesystem>

namespace telvar::engine {

// CAdES baseline B: the input file signed into a DER .p7m envelope (content enclosed) or a
// detached .p7s. The output appears only when it is complete; on any failure there is none.
class CAdESSigner {
public:
    std::filesystem::path InputFile;
    std::filesystem::path OutputFile;
    bool Detached = false;
    SignedDataOptions Options; // signing-time on by default

    Status Sign(SignatureDevice& device);

private:
    Status SignEnclosedSinglePass(SignatureDevice& device, std::uint64_t contentSize);
};

// Checks shared by the file signers: the input is a readable, non-empty regular file and the output
// is another file. Returns the input's size.
Result<std::uint64_t> CheckSigningPaths(const std::filesystem::path& input, const std::filesystem::path& output);

} // namespace telvar::engine
