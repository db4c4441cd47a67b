#pragma once

#include "signing/engine/cms/SignedDataBuilder.h"

#include <filesystem>
#include <string>
#include <vector>

namespace telvar::engine {

// ASiC containers with CAdES signatures.
//  - Simple (ASiC-S): one data file and META-INF/signature.p7s, a detached CAdES over its bytes.
//  - Extended (ASiC-E): any number of data files, META-INF/ASiCManifest001.xml listing them with
//    their SHA-256 digests, and META-INF/signature001.p7s, a detached CAdES over the manifest.
// The "mimetype" entry comes first and is stored uncompressed. Data files go in under their own
// names (no folders). The container appears only when it is complete.
class ASiCSigner {
public:
    enum class Kind { Automatic, Simple, Extended }; // Automatic: Simple for one file, else Extended

    std::vector<std::filesystem::path> SourceFiles;
    std::filesystem::path OutputFile;
    Kind ContainerKind = Kind::Automatic;
    SignedDataOptions Options;

    Status Sign(SignatureDevice& device);

    // The manifest of an ASiC-E container for (entry name, SHA-256) pairs, as it is signed.
    static std::string BuildManifest(const std::vector<std::pair<std::string, Bytes>>& entries,
                                     const std::string& signatureName);
};

// "application/pdf" and the like for a file name; "application/octet-stream" when unknown.
std::string MimeTypeForName(const std::string& name);

} // namespace telvar::engine
