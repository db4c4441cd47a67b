#pragma once

#include "signing/engine/Result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace telvar::engine::xml {

// A namespace declaration as the parser reports it; the prefix is empty for the default namespace.
struct NamespaceDeclaration {
    std::string prefix;
    std::string uri;
};

// An attribute in the xml: namespace (xml:lang, xml:space, xml:base, xml:id).
struct XmlAttribute {
    std::string localName;
    std::string value;
};

// What a signature that becomes the last child of the document element needs of that element: the
// namespaces in scope inside it and the xml: attributes its descendants inherit in canonical form.
struct DocumentElement {
    std::string qualifiedName;
    std::vector<NamespaceDeclaration> namespaces; // in document order
    std::vector<XmlAttribute> xmlAttributes;      // in document order
};

struct StreamedDocument {
    DocumentElement root;
    // What the serialised document holds after the content of the document element: its end tag,
    // then the comments and processing instructions that follow it.
    std::string tail;
};

using ByteSink = std::function<Status(std::span<const std::uint8_t>)>;

// Reads an XML document once, from start to end, in memory bounded by the longest single attribute
// value, comment, processing instruction or CDATA section (text content streams through).
//
// `canonical` receives the canonical form of the whole document (Canonical XML 1.0 without
// comments), which is also the canonical form after the enveloped-signature transform once the
// signature is the document element's last child. `serialised` receives the document as UTF-8 in
// libxml2's serialisation (as xmlSaveDoc writes a parsed document, no formatting), up to and
// excluding the end tag of the document element, whose start tag is always closed with ">" so the
// signature can follow; the rest is in StreamedDocument::tail.
//
// Refused, with the messages the signer reports: a document type declaration or any entity other
// than the predefined ones, elements nested deeper than kMaxDepth, more than kMaxNamespacesInScope
// namespace declarations in scope, relative namespace names (canonical XML forbids them), and
// malformed XML. A sink's failure stops the pass and is returned as is.
Result<StreamedDocument> StreamDocument(const std::filesystem::path& input, const ByteSink& canonical,
                                        const ByteSink& serialised);

// The canonical form of a whole document that a same-document reference ("" URI) selects, as a
// verifier needs it, without comments.
struct DocumentForm {
    // Exclusive XML Canonicalization 1.0; otherwise Canonical XML 1.0, which gives the same octets as
    // 1.1 here: every element is either in the node set with all its ancestors or left out whole.
    bool exclusive = false;
    std::vector<std::string> inclusivePrefixes; // exclusive only; "#default" names the default namespace
    // The ds:Signature element left out with its subtree (the enveloped-signature transform), counted
    // from 0 over every ds:Signature element of the document in document order.
    std::optional<std::size_t> leftOutSignature;
};

// Receives the value of every identifier attribute (Id, ID, id, xml:id) of the elements that are not
// inside a ds:Signature element.
using IdentifierSink = std::function<void(std::string_view)>;

// Reads an XML document once, with the bounds and refusals of StreamDocument, in memory bounded by
// the longest single attribute value or CDATA section: `canonical` (when set) receives its canonical
// form as `form` asks, `identifiers` (when set) the identifiers outside the signatures.
Status CanonicaliseDocument(const std::filesystem::path& input, const DocumentForm& form, const ByteSink& canonical,
                            const IdentifierSink& identifiers);

// Canonicalisation and the parser recurse per level and look at every declaration in scope for each
// element, so a hostile document could exhaust the stack or take hours; signed documents hold a few
// dozen levels and declarations, far below these bounds.
inline constexpr int kMaxDepth = 256;
inline constexpr std::size_t kMaxNamespacesInScope = 64;

} // namespace telvar::engine::xml
