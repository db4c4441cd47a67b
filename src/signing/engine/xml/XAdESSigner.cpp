/*
 * Signs an XML document with an enveloped XAdES signature while reading the input only once.
 * StreamDocument copies the input into the output file up to the document element's end tag and
 * feeds the document's canonical form into a SHA-256 digest. The signature is then built in a
 * small libxml2 tree under a copy of that element. Its SignedProperties and SignedInfo digests
 * come from canonicalising those subtrees, in that order. The device signs the SignedInfo digest,
 * and the signature subtree and the streamed tail are then appended to the same file before it is
 * committed.
 */
#include "signing/engine/xml/XAdESSigner.h"

#include "signing/engine/cms/CAdESSigner.h"
#include "signing/engine/crypto/Encoding.h"
#include "signing/engine/crypto/FileIo.h"
#include "signing/engine/crypto/HashFunction.h"
#include "signing/engine/xml/SigningSupport.h"
#include "signing/engine/xml/StreamingCanonicalizer.h"

#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <openssl/rand.h>

#include <memory>
#include <vector>

namespace telvar::engine {

namespace {

using namespace support;

constexpr const char* kDsNs = "http://www.w3.org/2000/09/xmldsig#";
constexpr const char* kXadesNs = "http://uri.etsi.org/01903/v1.3.2#";
constexpr const char* kC14n = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
constexpr const char* kEnveloped = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
constexpr const char* kSha256 = kXmlDigestSha256;
constexpr const char* kRsaSha256 = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
constexpr const char* kEcdsaSha256 = "http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256";
constexpr const char* kSignedPropertiesType = "http://uri.etsi.org/01903#SignedProperties";

// libxml2 takes xmlChar strings, which are unsigned bytes, so UTF-8 char text is only
// reinterpreted, not converted.
const xmlChar* X(const char* text)
{
    return reinterpret_cast<const xmlChar*>(text);
}

struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

// Selects what a canonical form contains: either the subtree under `apex`, or (exclude) the whole
// document without it, which is the enveloped-signature transform.
struct NodeSet {
    xmlNodePtr apex;
    bool exclude;
};

// Visibility callback for xmlC14NExecute, which asks it about every node, namespace and attribute
// it meets. It answers from whether the owning element lies at or below `apex`, inverted when
// `exclude` is set.
int IsVisible(void* data, xmlNodePtr node, xmlNodePtr parent)
{
    const auto* set = static_cast<const NodeSet*>(data);
    // Namespace nodes are xmlNs records; their element comes as `parent`. Attributes likewise.
    xmlNodePtr element = node;
    if (node->type == XML_NAMESPACE_DECL || node->type == XML_ATTRIBUTE_NODE)
        element = parent;
    bool inside = false;
    // Walks up from the element itself, so the apex counts as inside its own subtree. The walk
    // stops at the document node.
    for (xmlNodePtr p = element; p != nullptr; p = p->parent) {
        if (p == set->apex) {
            inside = true;
            break;
        }
        if (p->type == XML_DOCUMENT_NODE)
            break;
    }
    return set->exclude ? !inside : inside;
}

// Output callback that moves canonical bytes into the hash. Returning -1 on a failed update makes
// libxml2 stop writing, so the failure shows as an error from the canonicaliser.
int HashWrite(void* context, const char* buffer, int length)
{
    auto* hash = static_cast<HashFunction*>(context);
    if (!hash->Update(std::span(reinterpret_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(length))))
        return -1;
    return length;
}

// The contexts are stack objects owned by the caller, so closing the output has nothing to
// release.
int NoClose(void*)
{
    return 0;
}

// SHA-256 of the canonical form (C14N 1.0, no comments), streamed into the digest.
Result<Bytes> CanonicalDigest(xmlDocPtr doc, xmlNodePtr apex, bool exclude)
{
    HashFunction hash("SHA256");
    if (auto reset = hash.Reset(); !reset)
        return reset.error();
    // Canonical bytes go straight into the hash, so the canonical form is never held in memory.
    xmlOutputBufferPtr out = xmlOutputBufferCreateIO(HashWrite, NoClose, &hash, nullptr);
    if (out == nullptr)
        return Error{ErrorCode::Crypto, "cannot canonicalise the XML document"};
    NodeSet set{apex, exclude};
    int rc = xmlC14NExecute(doc, IsVisible, &set, XML_C14N_1_0, nullptr, 0, out);
    // The buffer is closed before `rc` is checked so it is released on both paths. Closing also
    // flushes any bytes still buffered into the hash, so Finish must come after it.
    int closed = xmlOutputBufferClose(out);
    if (rc < 0 || closed < 0)
        return Error{ErrorCode::InvalidInput, "the XML document cannot be canonicalised"};
    return hash.Finish();
}

// Eight random bytes give a 16-character lowercase hex string, e.g. byte 0xa7 yields "a7". It
// returns empty when the generator fails, and Sign treats that as an error.
std::string RandomId()
{
    std::uint8_t random[8];
    if (RAND_bytes(random, sizeof random) != 1)
        return {};
    std::string id;
    for (std::uint8_t b : random) {
        static constexpr char hex[] = "0123456789abcdef";
        id += hex[b >> 4];
        id += hex[b & 15];
    }
    return id;
}

// xmlNewTextChild escapes special characters in `text`; with no text the child is created empty.
xmlNodePtr Add(xmlNodePtr parent, xmlNsPtr ns, const char* name, const std::string* text = nullptr)
{
    return xmlNewTextChild(parent, ns, X(name), text ? X(text->c_str()) : nullptr);
}

void Attr(xmlNodePtr node, const char* name, const std::string& value)
{
    xmlNewProp(node, X(name), X(value.c_str()));
}

// The first write error is kept in `status`. Later writes then fail at once without touching the
// file, so Sign can report the file's own error rather than a generic one.
struct SaveState {
    AtomicFileWriter* file;
    Status status = Ok{};
};

int SaveWrite(void* context, const char* buffer, int length)
{
    auto* state = static_cast<SaveState*>(context);
    if (!state->status)
        return -1;
    state->status =
        state->file->Write(std::span(reinterpret_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(length)));
    return state->status ? length : -1;
}

// The document element as far as the signature inside it sees it: its namespace declarations (in
// scope for the signature's canonical fragments) and its xml: attributes (inherited by them).
xmlNodePtr RecreateDocumentElement(xmlDocPtr doc, const xml::DocumentElement& element)
{
    // The element has no namespace of its own and keeps the qualified name as written. Only its
    // declarations and xml: attributes matter, because the digests cover subtrees below it.
    xmlNodePtr root = xmlNewDocNode(doc, nullptr, X(element.qualifiedName.c_str()), nullptr);
    xmlDocSetRootElement(doc, root);
    for (const auto& ns : element.namespaces)
        xmlNewNs(root, X(ns.uri.c_str()), ns.prefix.empty() ? nullptr : X(ns.prefix.c_str()));
    if (!element.xmlAttributes.empty()) {
        // The predefined xml prefix needs no declaration in the source; the search resolves it so
        // the attributes are created in the xml namespace.
        xmlNsPtr xmlNs = xmlSearchNs(doc, root, X("xml"));
        for (const auto& attr : element.xmlAttributes)
            xmlSetNsProp(root, xmlNs, X(attr.localName.c_str()), X(attr.value.c_str()));
    }
    return root;
}

Status WriteBytes(AtomicFileWriter& file, std::string_view text)
{
    return file.Write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

} // namespace

Status XAdESSigner::Sign(SignatureDevice& device)
{
    xmlInitParser();
    if (auto paths = CheckSigningPaths(InputFile, OutputFile); !paths)
        return paths.error();

    auto cert = ReadSignerCertificate(device.certificate());
    if (!cert)
        return cert.error();

    // With IdBase "abc", the identifiers become "xmldsig-abc", "xmldsig-abc-ref0" and
    // "xmldsig-abc-signedprops".
    const std::string base = IdBase.empty() ? RandomId() : IdBase;
    if (base.empty())
        return Error{ErrorCode::Crypto, "no random bytes for the signature identifiers"};
    const std::string signatureId = "xmldsig-" + base;
    const std::string referenceId = signatureId + "-ref0";
    const std::string propertiesId = signatureId + "-signedprops";

    // One pass over the input: the document is written out while its canonical form is digested,
    // up to the end tag of the document element, where the signature goes.
    AtomicFileWriter file;
    // The output keeps the permission bits of the input file.
    if (auto opened = file.Open(OutputFile, PermissionBits(InputFile)); !opened)
        return opened.error();
    HashFunction documentHash("SHA256");
    if (auto reset = documentHash.Reset(); !reset)
        return reset.error();
    // StreamDocument's canonical form already equals the enveloped-signature result, because the
    // signature will be the document element's last child. That is why this digest matches the two
    // transforms declared on the document reference.
    auto streamed = xml::StreamDocument(
        InputFile, [&](std::span<const std::uint8_t> bytes) { return documentHash.Update(bytes); },
        [&](std::span<const std::uint8_t> bytes) { return file.Write(bytes); });
    if (!streamed)
        return streamed.error();
    auto docDigest = documentHash.Finish();
    if (!docDigest)
        return docDigest.error();

    // The signature is built in a small tree of its own under a copy of the document element, so
    // its fragments are canonicalised in the namespace context they have in the document.
    DocPtr doc(xmlNewDoc(X("1.0")));
    if (!doc)
        return Error{ErrorCode::Crypto, "cannot build the XML signature"};
    // Setting the encoding makes the fragment serialise as it would inside the whole document
    // saved as UTF-8.
    doc->encoding = xmlStrdup(X("UTF-8")); // as when the whole document is saved as UTF-8
    xmlNodePtr root = RecreateDocumentElement(doc.get(), streamed->root);
    xmlNodePtr signature = xmlNewDocNode(doc.get(), nullptr, X("Signature"), nullptr);
    xmlNsPtr ds = xmlNewNs(signature, X(kDsNs), X("ds"));
    xmlSetNs(signature, ds);
    // The signature is the only child of the copied element, just as it will follow the streamed
    // content in the output.
    xmlAddChild(root, signature);
    Attr(signature, "Id", signatureId);

    xmlNodePtr signedInfo = Add(signature, ds, "SignedInfo");
    Attr(Add(signedInfo, ds, "CanonicalizationMethod"), "Algorithm", kC14n);
    Attr(Add(signedInfo, ds, "SignatureMethod"), "Algorithm", cert->kind == KeyKind::Rsa ? kRsaSha256 : kEcdsaSha256);

    xmlNodePtr documentRef = Add(signedInfo, ds, "Reference");
    Attr(documentRef, "Id", referenceId);
    // An empty URI selects the whole document, which with the enveloped transform is what
    // documentHash covered.
    Attr(documentRef, "URI", "");
    xmlNodePtr transforms = Add(documentRef, ds, "Transforms");
    Attr(Add(transforms, ds, "Transform"), "Algorithm", kEnveloped);
    Attr(Add(transforms, ds, "Transform"), "Algorithm", kC14n);
    Attr(Add(documentRef, ds, "DigestMethod"), "Algorithm", kSha256);
    const std::string documentDigest = ToBase64(*docDigest);
    Add(documentRef, ds, "DigestValue", &documentDigest);

    xmlNodePtr propertiesRef = Add(signedInfo, ds, "Reference");
    Attr(propertiesRef, "Type", kSignedPropertiesType);
    Attr(propertiesRef, "URI", "#" + propertiesId);
    Attr(Add(Add(propertiesRef, ds, "Transforms"), ds, "Transform"), "Algorithm", kC14n);
    Attr(Add(propertiesRef, ds, "DigestMethod"), "Algorithm", kSha256);
    // Left empty for now; it is filled from the canonical SignedProperties digest before
    // SignedInfo is digested.
    xmlNodePtr propertiesDigest = Add(propertiesRef, ds, "DigestValue");

    xmlNodePtr signatureValue = Add(signature, ds, "SignatureValue");
    Attr(signatureValue, "Id", signatureId + "-sigvalue");

    const std::string certBase64 = ToBase64(cert->der);
    Add(Add(Add(signature, ds, "KeyInfo"), ds, "X509Data"), ds, "X509Certificate", &certBase64);

    xmlNodePtr object = Add(signature, ds, "Object");
    // QualifyingProperties is created without a namespace and then gets the xades namespace,
    // declared on itself.
    xmlNodePtr qualifying = xmlNewChild(object, nullptr, X("QualifyingProperties"), nullptr);
    xmlNsPtr xades = xmlNewNs(qualifying, X(kXadesNs), X("xades"));
    xmlSetNs(qualifying, xades);
    Attr(qualifying, "Target", "#" + signatureId);
    xmlNodePtr signedProperties = Add(qualifying, xades, "SignedProperties");
    Attr(signedProperties, "Id", propertiesId);
    xmlNodePtr signatureProperties = Add(signedProperties, xades, "SignedSignatureProperties");
    // Without an explicit SigningTime, the current time is used.
    const std::string signingTime = UtcTimestamp(SigningTime.value_or(std::chrono::system_clock::now()));
    Add(signatureProperties, xades, "SigningTime", &signingTime);
    xmlNodePtr certNode = Add(Add(signatureProperties, xades, "SigningCertificateV2"), xades, "Cert");
    xmlNodePtr certDigest = Add(certNode, xades, "CertDigest");
    // The certificate digest uses ds elements inside xades content, resolved through the ds
    // declaration on the signature.
    Attr(Add(certDigest, ds, "DigestMethod"), "Algorithm", kSha256);
    const std::string certHash = ToBase64(cert->sha256);
    Add(certDigest, ds, "DigestValue", &certHash);
    const std::string issuerSerial = ToBase64(cert->issuerSerialDer);
    Add(certNode, xades, "IssuerSerialV2", &issuerSerial);
    xmlNodePtr dataFormat = Add(Add(signedProperties, xades, "SignedDataObjectProperties"), xades, "DataObjectFormat");
    Attr(dataFormat, "ObjectReference", "#" + referenceId);
    Add(dataFormat, xades, "MimeType", &MimeType);

    // This digest must come first, because SignedInfo contains its value and is digested next.
    // Reversing the order would sign an empty DigestValue.
    auto spDigest = CanonicalDigest(doc.get(), signedProperties, false);
    if (!spDigest)
        return spDigest.error();
    xmlNodeAddContent(propertiesDigest, X(ToBase64(*spDigest).c_str()));

    auto infoDigest = CanonicalDigest(doc.get(), signedInfo, false);
    if (!infoDigest)
        return infoDigest.error();
    // Only the SignedInfo digest goes to the device; the signature bytes then complete
    // SignatureValue, which is outside SignedInfo.
    auto signatureBytes = SignDigest(device, *cert, *infoDigest);
    if (!signatureBytes)
        return signatureBytes.error();
    xmlNodeAddContent(signatureValue, X(ToBase64(*signatureBytes).c_str()));

    SaveState state{&file};
    // No formatting: added whitespace would change the signed content.
    xmlSaveCtxtPtr save = xmlSaveToIO(SaveWrite, NoClose, &state, "UTF-8", 0);
    if (save == nullptr)
        return Error{ErrorCode::Io, "cannot write " + OutputFile.string()};
    // Only the signature subtree is written. It follows directly after the streamed content, whose
    // document element start tag is already closed, and it carries its own ds declaration.
    long saved = xmlSaveTree(save, signature);
    int closed = xmlSaveClose(save);
    // A file write failure is reported in preference to libxml2's generic result.
    if (!state.status)
        return state.status.error();
    if (saved < 0 || closed < 0)
        return Error{ErrorCode::Io, "cannot serialise the XML signature"};
    // The document element's end tag and any trailing comments or processing instructions close
    // the document, after the signature.
    if (auto tail = WriteBytes(file, streamed->tail); !tail)
        return tail.error();
    // The output is committed only when every step above has succeeded.
    return file.Commit();
}

} // namespace telvar::engine
