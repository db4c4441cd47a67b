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

// Files larger than this are checked without a tree of the whole document (see below).
inline constexpr std::uint64_t kStreamedXmlAbove = 2ull * 1024 * 1024;

struct XmlSignatureContext {
    ReferenceResolver resolver; // empty: every detached reference is missing content
    std::string format = "XAdES";
    std::string location;
    int firstNumber = 1;
    // A file larger than this is read twice as a stream instead of as one tree: first for its
    // signatures (kept whole, with the start tags around them), then for the digest of each ""
    // reference with the enveloped-signature transform; other references to content outside the
    // signatures are indeterminate there. Tests lower it to check small files both ways.
    std::uint64_t streamAbove = kStreamedXmlAbove;
};

// Larger XML signatures checked as a tree (in memory, and files up to streamAbove) are refused, and
// so are trees of more than a million elements; so are signatures of more than a million elements
// in a streamed file.
inline constexpr std::uint64_t kMaxXmlSignatureFile = 256ull * 1024 * 1024;

// The reports of every signature in the document (coveredEntries: what each content reference
// covers, signedParts: the same-document content as digested) and what the document holds outside
// everything the verified signatures cover (as FileReport::uncoveredContent). Or why the document
// could not be read as XML (hostile bounds, not well-formed, too large).
struct XmlVerification {
    std::vector<SignatureReport> signatures;
    std::vector<std::string> uncoveredContent;
};
Result<XmlVerification> VerifyXmlDocument(const std::filesystem::path& file, const TrustAnchors& anchors,
                                          const XmlSignatureContext& context);
Result<XmlVerification> VerifyXmlDocument(std::span<const std::uint8_t> document, const TrustAnchors& anchors,
                                          const XmlSignatureContext& context);

// The reports alone.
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
