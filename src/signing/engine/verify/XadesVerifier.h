#pragma once

// XML signatures (XAdES baseline B): every ds:Signature of one document, enveloped, enveloping or
// detached. Same-document references ("" and "#id") are resolved in the document; any other
// reference only through the caller's resolver (the entries of an ASiC container), never fetched.

#include "signing/engine/verify/FormatVerifiers.h"

#include <optional>

namespace telvar::engine::verify {

// The content of a detached reference, or nullopt when the caller has no such content. `uri` is
// the reference's URI as written (percent-encoded).
using ReferenceResolver = std::function<std::optional<ContentReader>(const std::string& uri)>;

struct XmlSignatureContext {
    ReferenceResolver resolver; // empty: every detached reference is missing content
    std::string format = "XAdES";
    std::string location;
    int firstNumber = 1;
};

// Larger XML signature files are refused, and so are documents of more than a few million
// elements: the document is checked as a tree in memory.
inline constexpr std::uint64_t kMaxXmlSignatureFile = 256ull * 1024 * 1024;

// The reports of every signature in the document (coveredEntries: the detached references resolved),
// or why the document could not be read as XML (hostile bounds, not well-formed, too large).
Result<std::vector<SignatureReport>> VerifyXmlSignatures(const std::filesystem::path& file, const TrustAnchors& anchors,
                                                         const XmlSignatureContext& context);
Result<std::vector<SignatureReport>> VerifyXmlSignatures(std::span<const std::uint8_t> document,
                                                         const TrustAnchors& anchors,
                                                         const XmlSignatureContext& context);

// An ASiC-E manifest (ASiCManifest*.xml): the signature it belongs to and the data objects it lists
// with their digests, URIs as written (percent-encoded). Parsed within the same bounds.
struct AsicManifest {
    struct DataObject {
        std::string uri;
        std::string digest; // OpenSSL name; empty when the method is not supported
        Bytes value;
    };
    std::string signatureUri;
    std::vector<DataObject> objects;
};
Result<AsicManifest> ReadAsicManifest(std::span<const std::uint8_t> document, const std::string& name);

// A relative URI reference percent-decoded; nullopt for a URI with a scheme, a query or a fragment.
std::optional<std::string> DecodeRelativeUri(const std::string& uri);

} // namespace telvar::engine::verify
