#include "signing/engine/xml/XAdESSigner.h"

#include "signing/engine/cms/CAdESSigner.h"
#include "signing/engine/crypto/Encoding.h"
#include "signing/engine/crypto/FileIo.h"
#include "signing/engine/crypto/HashFunction.h"
#include "signing/engine/xml/SigningSupport.h"

#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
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
constexpr const char* kSha256 = "http://www.w3.org/2001/04/xmlenc#sha256";
constexpr const char* kRsaSha256 = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
constexpr const char* kEcdsaSha256 = "http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256";
constexpr const char* kSignedPropertiesType = "http://uri.etsi.org/01903#SignedProperties";

const xmlChar* X(const char* text)
{
    return reinterpret_cast<const xmlChar*>(text);
}

struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

struct ParserCtxtFree {
    void operator()(xmlParserCtxt* ctxt) const { xmlFreeParserCtxt(ctxt); }
};

Result<Bytes> ReadDocument(const std::filesystem::path& path, std::uint64_t maxSize)
{
    auto size = RegularFileSize(path);
    if (!size)
        return size.error();
    if (*size == 0)
        return Error{ErrorCode::InvalidInput, path.string() + " is empty"};
    if (*size > maxSize)
        return Error{ErrorCode::InvalidInput, path.string() + " is too large for an enveloped XML signature (" +
                                                  std::to_string(*size) + " bytes; the limit is " +
                                                  std::to_string(maxSize) + " bytes)"};
    auto content = ReadWholeFile(path);
    if (!content)
        return content.error();
    if (content->empty())
        return Error{ErrorCode::InvalidInput, path.string() + " is empty"};
    if (content->size() > maxSize)
        return Error{ErrorCode::InvalidInput, path.string() + " grew while being read"};
    return content;
}

// Canonicalisation recurses once per level and looks at every namespace declaration in scope for
// every element, so a hostile document can exhaust the stack or take hours. Documents that are
// signed hold a few dozen levels and declarations; these bounds are far above that.
constexpr int kMaxDepth = 256;
constexpr std::size_t kMaxNamespacesInScope = 64;

struct ParseState {
    bool doctype = false;
    bool tooDeep = false;
    bool tooManyNamespaces = false;
    int depth = 0;
    // Declarations in scope after each open element.
    std::vector<std::size_t> namespacesInScope;
    startElementNsSAX2Func startElement = nullptr;
    endElementNsSAX2Func endElement = nullptr;
};

// A document type declaration stops the parse before its internal subset is read: entity
// declarations (external ones above all) are never processed, and a document whose canonical form
// would depend on DTD processing is not signed at all.
void RefuseDoctype(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*)
{
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    static_cast<ParseState*>(ctxt->_private)->doctype = true;
    xmlStopParser(ctxt);
}

xmlParserInputPtr RefuseEntity(void* ctx, const xmlChar*, const xmlChar*)
{
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    static_cast<ParseState*>(ctxt->_private)->doctype = true;
    xmlStopParser(ctxt);
    return nullptr;
}

void BoundedStartElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                         int nbNamespaces, const xmlChar** namespaces, int nbAttributes, int nbDefaulted,
                         const xmlChar** attributes)
{
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    auto* state = static_cast<ParseState*>(ctxt->_private);
    const std::size_t inScope = (state->namespacesInScope.empty() ? 0 : state->namespacesInScope.back()) +
                                static_cast<std::size_t>(nbNamespaces);
    if (++state->depth > kMaxDepth) {
        state->tooDeep = true;
        xmlStopParser(ctxt);
        return;
    }
    if (inScope > kMaxNamespacesInScope) {
        state->tooManyNamespaces = true;
        xmlStopParser(ctxt);
        return;
    }
    state->namespacesInScope.push_back(inScope);
    state->startElement(ctx, localname, prefix, uri, nbNamespaces, namespaces, nbAttributes, nbDefaulted, attributes);
}

void BoundedEndElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri)
{
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    auto* state = static_cast<ParseState*>(ctxt->_private);
    --state->depth;
    if (!state->namespacesInScope.empty())
        state->namespacesInScope.pop_back();
    state->endElement(ctx, localname, prefix, uri);
}

Result<DocPtr> ParseDocument(const Bytes& content, const std::filesystem::path& path)
{
    if (content.size() > static_cast<std::size_t>(INT32_MAX))
        return Error{ErrorCode::InvalidInput, path.string() + " is too large"};
    std::unique_ptr<xmlParserCtxt, ParserCtxtFree> ctxt(
        xmlCreateMemoryParserCtxt(reinterpret_cast<const char*>(content.data()), static_cast<int>(content.size())));
    if (!ctxt)
        return Error{ErrorCode::InvalidInput, "cannot start the XML parser"};
    // No network, no DTD loading, no entity substitution, no messages on stderr. HUGE lifts the size
    // limits on text nodes (large embedded attachments); entities never get that far. It also lifts
    // libxml2's depth limit, so depth and namespace declarations are bounded by our own handlers.
    xmlCtxtUseOptions(ctxt.get(), XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    ctxt->loadsubset = 0;
    ctxt->replaceEntities = 0;
    ctxt->validate = 0;
    ParseState state;
    ctxt->_private = &state;
    ctxt->sax->internalSubset = RefuseDoctype;
    ctxt->sax->externalSubset = nullptr;
    ctxt->sax->resolveEntity = RefuseEntity;
    state.startElement = ctxt->sax->startElementNs;
    state.endElement = ctxt->sax->endElementNs;
    ctxt->sax->startElementNs = BoundedStartElement;
    ctxt->sax->endElementNs = BoundedEndElement;

    xmlParseDocument(ctxt.get());
    DocPtr doc(ctxt->myDoc);
    ctxt->myDoc = nullptr;
    if (state.doctype)
        return Error{ErrorCode::InvalidInput,
                     path.string() + " has a document type declaration (DTD); such documents are not signed, "
                                     "because their entities and default attributes would change what is signed"};
    if (state.tooDeep)
        return Error{ErrorCode::InvalidInput, path.string() + " has elements nested more than " +
                                                  std::to_string(kMaxDepth) + " levels deep; it is not signed"};
    if (state.tooManyNamespaces)
        return Error{ErrorCode::InvalidInput, path.string() + " declares more than " +
                                                  std::to_string(kMaxNamespacesInScope) +
                                                  " namespaces in one scope; it is not signed"};
    if (!ctxt->wellFormed || !doc) {
        std::string message = "malformed XML in " + path.string();
        const xmlError* error = xmlCtxtGetLastError(ctxt.get());
        if (error != nullptr && error->message != nullptr) {
            std::string text = error->message;
            while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
                text.pop_back();
            message += " (line " + std::to_string(error->line) + "): " + text;
        }
        return Error{ErrorCode::InvalidInput, message};
    }
    if (xmlDocGetRootElement(doc.get()) == nullptr)
        return Error{ErrorCode::InvalidInput, path.string() + " has no root element"};
    return doc;
}

// Selects what a canonical form contains: either the subtree under `apex`, or (exclude) the whole
// document without it, which is the enveloped-signature transform.
struct NodeSet {
    xmlNodePtr apex;
    bool exclude;
};

int IsVisible(void* data, xmlNodePtr node, xmlNodePtr parent)
{
    const auto* set = static_cast<const NodeSet*>(data);
    // Namespace nodes are xmlNs records; their element comes as `parent`. Attributes likewise.
    xmlNodePtr element = node;
    if (node->type == XML_NAMESPACE_DECL || node->type == XML_ATTRIBUTE_NODE)
        element = parent;
    bool inside = false;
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

int HashWrite(void* context, const char* buffer, int length)
{
    auto* hash = static_cast<HashFunction*>(context);
    if (!hash->Update(std::span(reinterpret_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(length))))
        return -1;
    return length;
}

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
    xmlOutputBufferPtr out = xmlOutputBufferCreateIO(HashWrite, NoClose, &hash, nullptr);
    if (out == nullptr)
        return Error{ErrorCode::Crypto, "cannot canonicalise the XML document"};
    NodeSet set{apex, exclude};
    int rc = xmlC14NExecute(doc, IsVisible, &set, XML_C14N_1_0, nullptr, 0, out);
    int closed = xmlOutputBufferClose(out);
    if (rc < 0 || closed < 0)
        return Error{ErrorCode::InvalidInput, "the XML document cannot be canonicalised"};
    return hash.Finish();
}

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

xmlNodePtr Add(xmlNodePtr parent, xmlNsPtr ns, const char* name, const std::string* text = nullptr)
{
    return xmlNewTextChild(parent, ns, X(name), text ? X(text->c_str()) : nullptr);
}

void Attr(xmlNodePtr node, const char* name, const std::string& value)
{
    xmlNewProp(node, X(name), X(value.c_str()));
}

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

} // namespace

Status XAdESSigner::Sign(SignatureDevice& device)
{
    xmlInitParser();
    if (auto paths = CheckSigningPaths(InputFile, OutputFile); !paths)
        return paths.error();

    auto cert = ReadSignerCertificate(device.certificate());
    if (!cert)
        return cert.error();

    DocPtr doc;
    {
        auto content = ReadDocument(InputFile, MaxInputSize);
        if (!content)
            return content.error();
        auto parsed = ParseDocument(*content, InputFile);
        if (!parsed)
            return parsed.error();
        doc = std::move(parsed).value();
    } // the raw bytes are released before the signature is built

    const std::string base = RandomId();
    if (base.empty())
        return Error{ErrorCode::Crypto, "no random bytes for the signature identifiers"};
    const std::string signatureId = "xmldsig-" + base;
    const std::string referenceId = signatureId + "-ref0";
    const std::string propertiesId = signatureId + "-signedprops";

    xmlNodePtr root = xmlDocGetRootElement(doc.get());
    xmlNodePtr signature = xmlNewDocNode(doc.get(), nullptr, X("Signature"), nullptr);
    xmlNsPtr ds = xmlNewNs(signature, X(kDsNs), X("ds"));
    xmlSetNs(signature, ds);
    xmlAddChild(root, signature);
    Attr(signature, "Id", signatureId);

    xmlNodePtr signedInfo = Add(signature, ds, "SignedInfo");
    Attr(Add(signedInfo, ds, "CanonicalizationMethod"), "Algorithm", kC14n);
    Attr(Add(signedInfo, ds, "SignatureMethod"), "Algorithm", cert->kind == KeyKind::Rsa ? kRsaSha256 : kEcdsaSha256);

    xmlNodePtr documentRef = Add(signedInfo, ds, "Reference");
    Attr(documentRef, "Id", referenceId);
    Attr(documentRef, "URI", "");
    xmlNodePtr transforms = Add(documentRef, ds, "Transforms");
    Attr(Add(transforms, ds, "Transform"), "Algorithm", kEnveloped);
    Attr(Add(transforms, ds, "Transform"), "Algorithm", kC14n);
    Attr(Add(documentRef, ds, "DigestMethod"), "Algorithm", kSha256);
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
    xmlNodePtr qualifying = xmlNewChild(object, nullptr, X("QualifyingProperties"), nullptr);
    xmlNsPtr xades = xmlNewNs(qualifying, X(kXadesNs), X("xades"));
    xmlSetNs(qualifying, xades);
    Attr(qualifying, "Target", "#" + signatureId);
    xmlNodePtr signedProperties = Add(qualifying, xades, "SignedProperties");
    Attr(signedProperties, "Id", propertiesId);
    xmlNodePtr signatureProperties = Add(signedProperties, xades, "SignedSignatureProperties");
    const std::string signingTime = UtcTimestamp(SigningTime.value_or(std::chrono::system_clock::now()));
    Add(signatureProperties, xades, "SigningTime", &signingTime);
    xmlNodePtr certNode = Add(Add(signatureProperties, xades, "SigningCertificateV2"), xades, "Cert");
    xmlNodePtr certDigest = Add(certNode, xades, "CertDigest");
    Attr(Add(certDigest, ds, "DigestMethod"), "Algorithm", kSha256);
    const std::string certHash = ToBase64(cert->sha256);
    Add(certDigest, ds, "DigestValue", &certHash);
    const std::string issuerSerial = ToBase64(cert->issuerSerialDer);
    Add(certNode, xades, "IssuerSerialV2", &issuerSerial);
    xmlNodePtr dataFormat = Add(Add(signedProperties, xades, "SignedDataObjectProperties"), xades, "DataObjectFormat");
    Attr(dataFormat, "ObjectReference", "#" + referenceId);
    Add(dataFormat, xades, "MimeType", &MimeType);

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
    auto signatureBytes = SignDigest(device, *cert, *infoDigest);
    if (!signatureBytes)
        return signatureBytes.error();
    xmlNodeAddContent(signatureValue, X(ToBase64(*signatureBytes).c_str()));

    AtomicFileWriter file;
    if (auto opened = file.Open(OutputFile, PermissionBits(InputFile)); !opened)
        return opened.error();
    SaveState state{&file};
    // No formatting: added whitespace would change the signed content.
    xmlSaveCtxtPtr save = xmlSaveToIO(SaveWrite, NoClose, &state, "UTF-8", 0);
    if (save == nullptr)
        return Error{ErrorCode::Io, "cannot write " + OutputFile.string()};
    long saved = xmlSaveDoc(save, doc.get());
    int closed = xmlSaveClose(save);
    if (!state.status)
        return state.status.error();
    if (saved < 0 || closed < 0)
        return Error{ErrorCode::Io, "cannot serialise the signed XML document"};
    return file.Commit();
}

} // namespace telvar::engine
