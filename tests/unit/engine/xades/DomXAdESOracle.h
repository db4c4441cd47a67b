#pragma once
// The enveloped XAdES signature as the signer made it on a whole parsed tree before it streamed:
// parse, add the signature, canonicalise with libxml2's tree canonicaliser, save the tree. Kept
// only as the oracle the streaming signer is compared with, byte for byte.

#include "signing/engine/Result.h"
#include "signing/engine/SignatureDevice.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace telvar::test {

struct DomSignRequest {
    std::filesystem::path input;
    std::filesystem::path output;
    std::string mimeType = "text/xml";
    std::chrono::system_clock::time_point signingTime;
    std::string idBase;
};

engine::Status DomSign(engine::SignatureDevice& device, const DomSignRequest& request);

// Canonical XML 1.0 without comments of a whole document, from its parsed tree.
engine::Result<std::string> DomCanonicalForm(const std::string& xml);

// The whole document without comments, less the subtree of its `leftOut`-th ds:Signature element
// (document order, from 0), in inclusive or exclusive canonical form (with `prefixes` as the
// InclusiveNamespaces list), by libxml2's tree canonicaliser.
engine::Result<std::string> DomDocumentForm(const std::string& xml, bool exclusive,
                                            const std::vector<std::string>& prefixes,
                                            std::optional<std::size_t> leftOut);

} // namespace telvar::test
