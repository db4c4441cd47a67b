/*
 * Builds, on a fully parsed libxml2 tree, the reference outputs that the streaming signer and
 * canonicaliser are compared against. Parse reads bytes with fixed options. Canonical runs
 * libxml2's Canonical XML 1.0 into a string through AppendWrite and NoClose, and IsVisible narrows
 * it either to one subtree (the apex) or to everything outside it. DomCanonicalForm canonicalises
 * a whole document, and DomDocumentForm finds the chosen ds:Signature in document order and leaves
 * it out, in inclusive or exclusive form. DomSign appends an empty signature skeleton to the root
 * and fills its digests in a fixed order, signing SignedInfo last; it then saves the tree and
 * commits the file.
 */
#include "DomXAdESOracle.h"

#include "signing/engine/crypto/Encoding.h"
#include "signing/engine/crypto/FileIo.h"
#include "signing/engine/crypto/HashFunction.h"
#include "signing/engine/xml/SigningSupport.h"

#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <memory>

namespace telvar::test {

namespace {

using namespace engine;
using namespace engine::support;

// Algorithm and namespace URIs written into the signature. Every canonicalisation below passes
// XML_C14N_1_0 or exclusive mode with comments off, which is the form kC14n names.
constexpr const char* kDsNs = "http://www.w3.org/2000/09/xmldsig#";
constexpr const char* kXadesNs = "http://uri.etsi.org/01903/v1.3.2#";
constexpr const char* kC14n = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
constexpr const char* kEnveloped = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
constexpr const char* kSha256 = "http://www.w3.org/2001/04/xmlenc#sha256";
constexpr const char* kRsaSha256 = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
constexpr const char* kEcdsaSha256 = "http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256";
constexpr const char* kSignedPropertiesType = "http://uri.etsi.org/01903#SignedProperties";

// Reinterprets the bytes of a C string as libxml2's xmlChar type. No copy is made, so the result
// is valid only while the argument lives.
const xmlChar* X(const char* text)
{
    return reinterpret_cast<const xmlChar*>(text);
}

// Deleter for DocPtr. It frees the whole tree, including every node DomSign attaches to it, on
// each early error return as well as on success.
struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

// The parse options of the signer (no network, no entities, huge text nodes allowed).
DocPtr Parse(const std::string& xml)
{
    // A null result means the bytes are not well-formed. Errors and warnings are silenced, so
    // callers turn a null into their own InvalidInput message.
    return DocPtr(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
}

// Filter state for the canonicaliser callback. With exclude false only the apex subtree is
// visible; with exclude true only nodes outside it are.
struct NodeSet {
    xmlNodePtr apex;
    bool exclude;
};

// libxml2 calls this for every element, text, attribute and namespace declaration. A namespace
// node has no parent link of its own, so attributes and namespace nodes are placed by the parent
// argument. For example, with apex set to ds:Signature and exclude true, the root element gives 1
// and the Signature's Id attribute gives 0.
int IsVisible(void* data, xmlNodePtr node, xmlNodePtr parent)
{
    const auto* set = static_cast<const NodeSet*>(data);
    xmlNodePtr element = node;
    if (node->type == XML_NAMESPACE_DECL || node->type == XML_ATTRIBUTE_NODE)
        element = parent;
    bool inside = false;
    for (xmlNodePtr p = element; p != nullptr; p = p->parent) {
        if (p == set->apex) {
            inside = true;
            break;
        }
        // Reaching the document node without meeting apex means the node lies outside the subtree.
        if (p->type == XML_DOCUMENT_NODE)
            break;
    }
    return set->exclude ? !inside : inside;
}

// Output callback that appends each chunk to the std::string passed as context. It reports the
// full length as written, so libxml2 never sees a short write.
int AppendWrite(void* context, const char* buffer, int length)
{
    static_cast<std::string*>(context)->append(buffer, static_cast<std::size_t>(length));
    return length;
}

// The string belongs to the caller, so closing the buffer has nothing to release.
int NoClose(void*)
{
    return 0;
}

// A null apex installs no callback, so the whole document is canonicalised and exclude is ignored.
// The buffer is closed before the result is checked, so it is flushed and freed on both paths; a
// negative result from either step becomes InvalidInput.
Result<std::string> Canonical(xmlDocPtr doc, xmlNodePtr apex, bool exclude)
{
    std::string text;
    xmlOutputBufferPtr out = xmlOutputBufferCreateIO(AppendWrite, NoClose, &text, nullptr);
    NodeSet set{apex, exclude};
    int rc = xmlC14NExecute(doc, apex == nullptr ? nullptr : IsVisible, &set, XML_C14N_1_0, nullptr, 0, out);
    int closed = xmlOutputBufferClose(out);
    if (rc < 0 || closed < 0)
        return Error{ErrorCode::InvalidInput, "the XML document cannot be canonicalised"};
    return text;
}

// SHA-256 of the canonical bytes of the selected node set. A canonicalisation error is passed
// through unchanged.
Result<Bytes> CanonicalDigest(xmlDocPtr doc, xmlNodePtr apex, bool exclude)
{
    auto text = Canonical(doc, apex, exclude);
    if (!text)
        return text.error();
    return Sha256(std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()));
}

// Creates a child element in ns. A non-null text becomes its escaped content, and the new node is
// returned so that calls can nest.
xmlNodePtr Add(xmlNodePtr parent, xmlNsPtr ns, const char* name, const std::string* text = nullptr)
{
    return xmlNewTextChild(parent, ns, X(name), text ? X(text->c_str()) : nullptr);
}

void Attr(xmlNodePtr node, const char* name, const std::string& value)
{
    xmlNewProp(node, X(name), X(value.c_str()));
}

} // namespace

// Whole-document reference for the streaming canonicaliser. Malformed input gives InvalidInput;
// otherwise Canonical runs with no filter.
Result<std::string> DomCanonicalForm(const std::string& xml)
{
    DocPtr doc = Parse(xml);
    if (!doc)
        return Error{ErrorCode::InvalidInput, "malformed XML"};
    return Canonical(doc.get(), nullptr, false);
}

Result<std::string> DomDocumentForm(const std::string& xml, bool exclusive, const std::vector<std::string>& prefixes,
                                    std::optional<std::size_t> leftOut)
{
    DocPtr doc = Parse(xml);
    if (!doc)
        return Error{ErrorCode::InvalidInput, "malformed XML"};
    // Starts with no apex and exclude true. If leftOut is empty or names a Signature that does not
    // exist, apex stays null and the whole document is canonicalised.
    NodeSet set{nullptr, true};
    std::size_t seen = 0;
    xmlNodePtr root = xmlDocGetRootElement(doc.get());
    // Iterative pre-order walk that runs only when leftOut is set. seen counts ds:Signature
    // elements in document order, and a Signature that is counted but not chosen is still
    // descended into. So with leftOut = 1 and one Signature nested in another, the inner one
    // becomes the apex.
    for (xmlNodePtr n = root; n != nullptr && leftOut;) {
        if (n->type == XML_ELEMENT_NODE && n->ns != nullptr && xmlStrEqual(n->ns->href, X(kDsNs)) &&
            xmlStrEqual(n->name, X("Signature")) && seen++ == *leftOut) {
            set.apex = n;
            break;
        }
        // Only elements are descended into; text and other leaves go straight to the sibling step.
        if (n->type == XML_ELEMENT_NODE && n->children != nullptr) {
            n = n->children;
            continue;
        }
        // Climbs while the node has no next sibling and stops at the root. Reaching the root ends
        // the walk, so it never leaves the root's subtree.
        while (n != nullptr && n != root && n->next == nullptr)
            n = n->parent;
        n = (n == nullptr || n == root) ? nullptr : n->next;
    }
    // The InclusiveNamespaces prefixes as the null-terminated array that xmlC14NExecute takes. The
    // pointers borrow from prefixes, which outlives the call, and the list is passed only in
    // exclusive mode.
    std::vector<xmlChar*> list;
    for (const auto& p : prefixes)
        list.push_back(const_cast<xmlChar*>(X(p.c_str())));
    list.push_back(nullptr);
    std::string text;
    xmlOutputBufferPtr out = xmlOutputBufferCreateIO(AppendWrite, NoClose, &text, nullptr);
    int rc =
        xmlC14NExecute(doc.get(), set.apex == nullptr ? nullptr : IsVisible, &set,
                       exclusive ? XML_C14N_EXCLUSIVE_1_0 : XML_C14N_1_0, exclusive ? list.data() : nullptr, 0, out);
    int closed = xmlOutputBufferClose(out);
    if (rc < 0 || closed < 0)
        return Error{ErrorCode::InvalidInput, "the XML document cannot be canonicalised"};
    return text;
}

Status DomSign(SignatureDevice& device, const DomSignRequest& request)
{
    // The certificate is read before the input, so a failing certificate returns before any file
    // is read.
    auto cert = ReadSignerCertificate(device.certificate());
    if (!cert)
        return cert.error();
    auto content = ReadWholeFile(request.input);
    if (!content)
        return content.error();
    DocPtr doc = Parse(std::string(content->begin(), content->end()));
    if (!doc)
        return Error{ErrorCode::InvalidInput, "malformed XML"};

    // Ids derive from idBase. For example, "abc" gives xmldsig-abc, xmldsig-abc-ref0 and
    // xmldsig-abc-signedprops. The test gives both signers the same base so their outputs can be
    // equal.
    const std::string signatureId = "xmldsig-" + request.idBase;
    const std::string referenceId = signatureId + "-ref0";
    const std::string propertiesId = signatureId + "-signedprops";

    xmlNodePtr root = xmlDocGetRootElement(doc.get());
    // The element is created without a namespace and then takes the ds namespace declared on
    // itself. The xmlns:ds declaration therefore sits on ds:Signature, not on the root, and the
    // Signature becomes the root's last child.
    xmlNodePtr signature = xmlNewDocNode(doc.get(), nullptr, X("Signature"), nullptr);
    xmlNsPtr ds = xmlNewNs(signature, X(kDsNs), X("ds"));
    xmlSetNs(signature, ds);
    xmlAddChild(root, signature);
    Attr(signature, "Id", signatureId);

    xmlNodePtr signedInfo = Add(signature, ds, "SignedInfo");
    Attr(Add(signedInfo, ds, "CanonicalizationMethod"), "Algorithm", kC14n);
    // RSA keys get rsa-sha256; every other key kind gets ecdsa-sha256.
    Attr(Add(signedInfo, ds, "SignatureMethod"), "Algorithm", cert->kind == KeyKind::Rsa ? kRsaSha256 : kEcdsaSha256);
    xmlNodePtr documentRef = Add(signedInfo, ds, "Reference");
    Attr(documentRef, "Id", referenceId);
    // An empty URI selects the whole document. Its enveloped transform is mirrored by the
    // exclude=true digest below, which drops the entire Signature.
    Attr(documentRef, "URI", "");
    xmlNodePtr transforms = Add(documentRef, ds, "Transforms");
    Attr(Add(transforms, ds, "Transform"), "Algorithm", kEnveloped);
    Attr(Add(transforms, ds, "Transform"), "Algorithm", kC14n);
    Attr(Add(documentRef, ds, "DigestMethod"), "Algorithm", kSha256);
    // Left empty here and filled only after the whole tree exists.
    xmlNodePtr documentDigest = Add(documentRef, ds, "DigestValue");
    xmlNodePtr propertiesRef = Add(signedInfo, ds, "Reference");
    Attr(propertiesRef, "Type", kSignedPropertiesType);
    Attr(propertiesRef, "URI", "#" + propertiesId);
    Attr(Add(Add(propertiesRef, ds, "Transforms"), ds, "Transform"), "Algorithm", kC14n);
    Attr(Add(propertiesRef, ds, "DigestMethod"), "Algorithm", kSha256);
    xmlNodePtr propertiesDigest = Add(propertiesRef, ds, "DigestValue");
    xmlNodePtr signatureValue = Add(signature, ds, "SignatureValue");
    Attr(signatureValue, "Id", signatureId + "-sigvalue");
    const std::string certBase64 = ToBase64(cert->der);
    Add(Add(Add(signature, ds, "KeyInfo"), ds, "X509Data"), ds, "X509Certificate", &certBase64);
    xmlNodePtr object = Add(signature, ds, "Object");
    // QualifyingProperties declares the xades namespace on itself, inside ds:Object. Its
    // DigestMethod and DigestValue children are still placed in ds.
    xmlNodePtr qualifying = xmlNewChild(object, nullptr, X("QualifyingProperties"), nullptr);
    xmlNsPtr xades = xmlNewNs(qualifying, X(kXadesNs), X("xades"));
    xmlSetNs(qualifying, xades);
    Attr(qualifying, "Target", "#" + signatureId);
    xmlNodePtr signedProperties = Add(qualifying, xades, "SignedProperties");
    Attr(signedProperties, "Id", propertiesId);
    xmlNodePtr signatureProperties = Add(signedProperties, xades, "SignedSignatureProperties");
    const std::string signingTime = UtcTimestamp(request.signingTime);
    Add(signatureProperties, xades, "SigningTime", &signingTime);
    xmlNodePtr certNode = Add(Add(signatureProperties, xades, "SigningCertificateV2"), xades, "Cert");
    xmlNodePtr certDigest = Add(certNode, xades, "CertDigest");
    Attr(Add(certDigest, ds, "DigestMethod"), "Algorithm", kSha256);
    const std::string certHash = ToBase64(cert->sha256);
    Add(certDigest, ds, "DigestValue", &certHash);
    const std::string issuerSerial = ToBase64(cert->issuerSerialDer);
    Add(certNode, xades, "IssuerSerialV2", &issuerSerial);
    xmlNodePtr dataFormat = Add(Add(signedProperties, xades, "SignedDataObjectProperties"), xades, "DataObjectFormat");
    // DataObjectFormat points back at the document reference through that reference's Id.
    Attr(dataFormat, "ObjectReference", "#" + referenceId);
    Add(dataFormat, xades, "MimeType", &request.mimeType);

    // The order is required. The document digest leaves the whole Signature out, so it does not
    // depend on anything filled later. SignedProperties holds no DigestValue. SignedInfo contains
    // both DigestValue texts, so it must be hashed last.
    auto docDigest = CanonicalDigest(doc.get(), signature, true);
    if (!docDigest)
        return docDigest.error();
    xmlNodeAddContent(documentDigest, X(ToBase64(*docDigest).c_str()));
    auto spDigest = CanonicalDigest(doc.get(), signedProperties, false);
    if (!spDigest)
        return spDigest.error();
    xmlNodeAddContent(propertiesDigest, X(ToBase64(*spDigest).c_str()));
    auto infoDigest = CanonicalDigest(doc.get(), signedInfo, false);
    if (!infoDigest)
        return infoDigest.error();
    // Only SignedInfo's digest goes to the device. SignatureValue lies outside SignedInfo, so
    // filling it afterwards changes none of the three digests.
    auto signatureBytes = SignDigest(device, *cert, *infoDigest);
    if (!signatureBytes)
        return signatureBytes.error();
    xmlNodeAddContent(signatureValue, X(ToBase64(*signatureBytes).c_str()));

    std::string saved;
    // Serialises the finished tree to a string as UTF-8 with no save options. A null context or a
    // failing save or close gives Io.
    xmlSaveCtxtPtr save = xmlSaveToIO(AppendWrite, NoClose, &saved, "UTF-8", 0);
    if (save == nullptr || xmlSaveDoc(save, doc.get()) < 0 || xmlSaveClose(save) < 0)
        return Error{ErrorCode::Io, "cannot serialise the signed XML document"};
    // Open, Write and Commit run in that order, and any failing step returns its error without
    // reaching Commit.
    AtomicFileWriter file;
    if (auto opened = file.Open(request.output); !opened)
        return opened.error();
    if (auto written = file.Write(std::span(reinterpret_cast<const std::uint8_t*>(saved.data()), saved.size()));
        !written)
        return written.error();
    return file.Commit();
}

} // namespace telvar::test
