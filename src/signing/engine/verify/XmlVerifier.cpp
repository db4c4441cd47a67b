/*
 * Verifies the XML signatures (XAdES baseline B) of one document and lists the content no verified
 * reference covers. A document up to streamAbove is parsed whole by ParseBounded, within bounds on
 * depth, namespaces, elements and signatures. A larger file is parsed as a skeleton that keeps
 * only the ds:Signature elements and their ancestors' start tags, then streamed once for each
 * whole-document reference to get its digest. SignatureChecker checks the signatures in document
 * order: it picks the signer, digests the content references, verifies SignedInfo, then checks the
 * signed properties and the chain, and each verified signature adds its coverage. UncoveredFinder
 * then walks the tree once with that coverage, and a skeleton adds the places it dropped.
 */
#include "signing/engine/crypto/Encoding.h"
#include "signing/engine/crypto/FileIo.h"
#include "signing/engine/crypto/HashFunction.h"
#include "signing/engine/crypto/X509Certificate.h"
#include "signing/engine/verify/SignatureChecks.h"
#include "signing/engine/verify/XadesVerifier.h"
#include "signing/engine/xml/ParserError.h"
#include "signing/engine/xml/StreamingCanonicalizer.h"

#include <libxml/c14n.h>
#include <libxml/dict.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/uri.h>

#include <openssl/err.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

namespace telvar::engine::verify {

namespace {

// These URIs are compared byte for byte with namespace hrefs and Algorithm attributes, with no
// normalisation.
constexpr std::string_view kDsNs = "http://www.w3.org/2000/09/xmldsig#";
constexpr std::string_view kXadesNs = "http://uri.etsi.org/01903/v1.3.2#";
constexpr std::string_view kExcC14nNs = "http://www.w3.org/2001/10/xml-exc-c14n#";
constexpr std::string_view kSignedPropertiesType = "http://uri.etsi.org/01903#SignedProperties";
constexpr std::string_view kEnveloped = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
constexpr std::string_view kBase64Transform = "http://www.w3.org/2000/09/xmldsig#base64";

// The same bounds as the signer's parser (depth and namespace declarations in scope).
using xml::kMaxDepth;
using xml::kMaxNamespacesInScope;
// The document is held as a tree of a few hundred bytes an element with its attributes and text:
// this bounds the tree of a hostile document of many small elements (text content costs no more
// than its size, within the file size bound).
constexpr std::size_t kMaxElements = 1'000'000;
// Each reference may canonicalise the whole document; more than these is no honest signature.
constexpr std::size_t kMaxSignatures = 32;
// A signature with more references is Invalid (Malformed), while more than kMaxSignatures
// signatures refuses the whole document.
constexpr std::size_t kMaxReferences = 64;
// Content a transform needs whole (base64-decoded objects, canonical forms before a further step).
constexpr std::size_t kMaxBufferedContent = 64 * 1024 * 1024;

// A null pointer gives an empty view, so an absent prefix, name or value compares equal to "".
std::string_view View(const xmlChar* text)
{
    return text == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(text));
}

const xmlChar* X(const char* text)
{
    return reinterpret_cast<const xmlChar*>(text);
}

struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

// Also frees a document the parser left in myDoc. ParseBounded nulls myDoc once it takes the
// document, so the document is never freed twice.
struct ParserFree {
    void operator()(xmlParserCtxt* ctxt) const
    {
        xmlFreeDoc(ctxt->myDoc);
        ctxt->myDoc = nullptr;
        xmlFreeParserCtxt(ctxt);
    }
};
using ParserPtr = std::unique_ptr<xmlParserCtxt, ParserFree>;

struct XmlFree {
    void operator()(xmlChar* text) const { xmlFree(text); }
};
using XmlText = std::unique_ptr<xmlChar, XmlFree>;

// ---- Parsing within bounds -------------------------------------------------------------------

// The names a streamed document may bring into the parser's dictionary: element and attribute
// names, which honest documents repeat. A hostile one making every name new would otherwise grow
// it without bound, and libxml2's dictionary slows down with every name past a few thousand (a
// million distinct names take minutes).
constexpr std::size_t kMaxSkeletonNames = 1024 * 1024;

// Content outside what is signed is listed up to this many places; the rest is counted.
constexpr std::size_t kMaxUncoveredListed = 64;
// A name longer than this is cut in a path (a path is for reading, not for lookup).
constexpr std::size_t kMaxNameInPath = 256;

// Gives "prefix:local", or the local name alone, for a path step; for example, prefix "p" and name
// "Fattura" give "p:Fattura". A name past 256 characters is cut and ends in "...", so a very long
// name cannot inflate every path that contains it.
std::string QualifiedName(const xmlChar* prefix, const xmlChar* localName)
{
    std::string name = prefix != nullptr ? std::string(View(prefix)) + ":" + std::string(View(localName))
                                         : std::string(View(localName));
    if (name.size() > kMaxNameInPath)
        name = name.substr(0, kMaxNameInPath) + "...";
    return name;
}

// What a skeleton kept of the elements outside the signatures: each kept element's step of a path
// ("name[position]", counting the siblings it dropped), and the paths of what it dropped there.
struct SkeletonRecord {
    // Maps each skeleton node outside the signatures (and each outermost ds:Signature) to the step
    // recorded as it was parsed. GuardedEnd erases an entry before freeing its node, since a later
    // node may reuse the address.
    std::map<xmlNodePtr, std::string> steps;
    std::vector<std::string> dropped; // outermost dropped elements, and "PATH/text()" of kept ones
    std::size_t moreDropped = 0;      // past kMaxUncoveredListed
};

// State the SAX callbacks share through the parser's _private pointer for one parse. It lives on
// ParseBounded's stack, so it is valid only while xmlParseDocument runs.
struct ParseGuard {
    int depth = 0;
    std::size_t elements = 0;
    // Holds one entry per open element: the namespace declarations in scope there, which is the
    // parent's count plus the element's own.
    std::vector<std::size_t> namespacesInScope;
    // The first reason to stop; Refuse ignores any later one.
    std::string refusal;
    // A skeleton keeps only the ds:Signature elements whole and the start tags of their ancestors;
    // every other node is dropped as soon as it ends, so memory follows the signatures, not the file.
    bool skeleton = false;
    int signatureDepth = 0;           // depth of the outermost open ds:Signature, 0 outside one
    std::vector<bool> holdsSignature; // per open element: a ds:Signature is kept below it
    // Bytes of text, comments and instructions kept inside signatures. Past kMaxXmlSignatureFile
    // the parse is refused.
    std::uint64_t keptText = 0;
    std::size_t signatures = 0; // outermost ds:Signature elements kept
    // Skeleton: the document, then each open element outside the signatures and the outermost open
    // ds:Signature, with what was dropped directly inside it.
    struct Open {
        std::string step;
        std::map<std::string, int, std::less<>> childCounts;
        std::vector<std::string> dropped; // steps of dropped children
        std::size_t moreDropped = 0;
        bool text = false; // text other than blanks directly inside
    };
    // Starts with one entry for the document itself, so a top-level element always has a parent
    // entry to count it and collect what it drops.
    std::vector<Open> open = std::vector<Open>(1);
    SkeletonRecord* record = nullptr;
};

// `ctx` is always the parser context, whose _private ParseBounded pointed at its guard.
ParseGuard& GuardOf(void* ctx)
{
    return *static_cast<ParseGuard*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
}

// Keeps the first reason and stops the parser. Each caller returns at once, so the refused event
// never reaches libxml2's tree builder.
void Refuse(void* ctx, std::string why)
{
    auto& guard = GuardOf(ctx);
    if (guard.refusal.empty())
        guard.refusal = std::move(why);
    xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
}

// Runs for every start tag before libxml2 builds the node. It checks depth, signature count,
// element count and namespaces. In a skeleton it then numbers the element among its same-named
// siblings, and xmlSAX2StartElementNs builds the node.
void GuardedStart(void* ctx, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri, int nbNamespaces,
                  const xmlChar** namespaces, int nbAttributes, int nbDefaulted, const xmlChar** attributes)
{
    auto& guard = GuardOf(ctx);
    // For example, a parent with 3 declarations in scope and a start tag declaring 2 more gives 5.
    const std::size_t inScope =
        (guard.namespacesInScope.empty() ? 0 : guard.namespacesInScope.back()) + static_cast<std::size_t>(nbNamespaces);
    // The root is depth 1, and GuardedEnd undoes the increment.
    if (++guard.depth > kMaxDepth)
        return Refuse(ctx, "elements nested more than " + std::to_string(kMaxDepth) + " levels deep");
    // Only an outermost ds:Signature is counted here. A signature nested in a kept one is caught
    // by SignaturesOf, which counts them all.
    if (guard.skeleton && guard.signatureDepth == 0 && View(uri) == kDsNs && View(localName) == "Signature") {
        // Refused as soon as there are too many, rather than once a tree of them is held.
        if (++guard.signatures > kMaxSignatures)
            return Refuse(ctx, "more than " + std::to_string(kMaxSignatures) + " signatures");
        guard.signatureDepth = guard.depth;
        // Every open ancestor now holds a signature, so GuardedEnd keeps it instead of dropping
        // it.
        std::fill(guard.holdsSignature.begin(), guard.holdsSignature.end(), true);
    }
    // A tree parse counts every element; a skeleton counts only those inside a signature, the
    // ds:Signature itself included, since signatureDepth was just set.
    if ((!guard.skeleton || guard.signatureDepth != 0) && ++guard.elements > kMaxElements)
        return Refuse(ctx, "more than " + std::to_string(kMaxElements) + " elements" +
                               (guard.skeleton ? " in its signatures" : ""));
    if (inScope > kMaxNamespacesInScope)
        return Refuse(ctx, "more than " + std::to_string(kMaxNamespacesInScope) + " namespaces in one scope");
    guard.namespacesInScope.push_back(inScope);
    if (guard.skeleton)
        guard.holdsSignature.push_back(false);
    // Steps are recorded for elements outside signatures and for the outermost ds:Signature.
    // Elements inside a signature get theirs from PathOf, which reads the tree.
    const bool tracked = guard.skeleton && (guard.signatureDepth == 0 || guard.signatureDepth == guard.depth);
    if (tracked) {
        std::string name = QualifiedName(prefix, localName);
        // The count covers every same-named child, dropped ones included, so positions match the
        // whole document. For example, a second Allegato child gets "Allegato[2]" even after the
        // first was freed.
        const int position = ++guard.open.back().childCounts[name];
        guard.open.push_back({name + "[" + std::to_string(position) + "]", {}, {}, 0, false});
    }
    xmlSAX2StartElementNs(ctx, localName, prefix, uri, nbNamespaces, namespaces, nbAttributes, nbDefaulted, attributes);
    // After xmlSAX2StartElementNs, ctxt->node is the element just built, which is the key for its
    // recorded step.
    xmlNodePtr started = static_cast<xmlParserCtxtPtr>(ctx)->node;
    if (tracked && guard.record != nullptr && started != nullptr)
        guard.record->steps[started] = guard.open.back().step;
}

// The end of an element a skeleton tracked: a dropped one is listed in its parent; a kept one
// hands on what was dropped inside it.
void EndTracked(ParseGuard& guard, bool dropped)
{
    // The document's own entry is never popped.
    if (guard.open.size() < 2)
        return;
    ParseGuard::Open ended = std::move(guard.open.back());
    guard.open.pop_back();
    // A dropped element is listed in its parent only by its step, up to kMaxUncoveredListed, and
    // counted past that. Its path is completed when a kept ancestor ends.
    if (dropped) {
        auto& parent = guard.open.back();
        if (parent.dropped.size() < kMaxUncoveredListed)
            parent.dropped.push_back(std::move(ended.step));
        else
            ++parent.moreDropped;
        return;
    }
    // A kept element turns its dropped children into full paths built from the open stack, for
    // example "/Fattura[1]/Allegato[2]" plus "/Nota[1]", and the "text()" it held.
    if (guard.record == nullptr)
        return;
    std::string path;
    for (std::size_t i = 1; i < guard.open.size(); ++i)
        path += "/" + guard.open[i].step;
    path += "/" + ended.step;
    auto& list = guard.record->dropped;
    if (ended.text)
        ended.dropped.push_back("text()");
    for (const std::string& step : ended.dropped)
        if (list.size() < kMaxUncoveredListed)
            list.push_back(path + "/" + step);
        else
            ++guard.record->moreDropped;
    // Overflow counts move up into the record unchanged.
    guard.record->moreDropped += ended.moreDropped;
}

// Reads ctxt->node before xmlSAX2EndElementNs moves it to the parent, because that node is the one
// a skeleton may free.
void GuardedEnd(void* ctx, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri)
{
    auto& guard = GuardOf(ctx);
    xmlNodePtr ended = static_cast<xmlParserCtxtPtr>(ctx)->node;
    xmlSAX2EndElementNs(ctx, localName, prefix, uri);
    if (guard.skeleton && !guard.holdsSignature.empty()) {
        const bool holds = guard.holdsSignature.back();
        guard.holdsSignature.pop_back();
        // The outermost signature ends here, whole with everything inside it. Elements nested
        // deeper in it fall through both branches and are kept.
        if (guard.signatureDepth == guard.depth) {
            guard.signatureDepth = 0; // a signature ends: kept whole
            EndTracked(guard, false);
        } else if (guard.signatureDepth == 0) {
            // An element outside signatures is dropped when it holds no signature, is not the root
            // (which keeps the skeleton a document) and was actually built.
            const bool drop = !holds && guard.depth > 1 && ended != nullptr;
            EndTracked(guard, drop);
            if (drop) {
                if (guard.record != nullptr)
                    guard.record->steps.erase(ended);
                // The element is unlinked and freed with its subtree, so memory follows the
                // signatures rather than the file. Its step entry was erased first.
                xmlUnlinkNode(ended);
                xmlFreeNode(ended);
            }
        }
    }
    --guard.depth;
    if (!guard.namespacesInScope.empty())
        guard.namespacesInScope.pop_back();
}

// Only ASCII space, tab, CR and LF count as blank, and an empty text is blank.
bool Blank(std::string_view text)
{
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Content events of a skeleton: kept inside signatures only, within the size a tree is checked in.
// Text outside them is noted where it stands.
bool KeepContent(void* ctx, std::size_t length, std::string_view text = " ")
{
    auto& guard = GuardOf(ctx);
    // Outside signatures nothing is kept. Non-blank text marks the open element as holding text.
    // Comments and instructions pass the default " ", so they never mark it.
    if (guard.signatureDepth == 0) {
        if (!Blank(text))
            guard.open.back().text = true;
        return false;
    }
    guard.keptText += length;
    // The total kept inside signatures is bounded like a tree-checked file, here 256 MiB.
    if (guard.keptText > kMaxXmlSignatureFile) {
        Refuse(ctx, "its signatures hold more than " + std::to_string(kMaxXmlSignatureFile >> 20) + " MiB of text");
        return false;
    }
    return true;
}

// Also installed for ignorable whitespace, so blank runs inside signatures are kept as text.
void SkeletonCharacters(void* ctx, const xmlChar* text, int length)
{
    const std::string_view content(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
    if (KeepContent(ctx, content.size(), content))
        xmlSAX2Characters(ctx, text, length);
}

void SkeletonCdata(void* ctx, const xmlChar* text, int length)
{
    const std::string_view content(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
    if (KeepContent(ctx, content.size(), content))
        xmlSAX2CDataBlock(ctx, text, length);
}

void SkeletonComment(void* ctx, const xmlChar* text)
{
    if (KeepContent(ctx, View(text).size()))
        xmlSAX2Comment(ctx, text);
}

void SkeletonInstruction(void* ctx, const xmlChar* target, const xmlChar* data)
{
    if (KeepContent(ctx, View(target).size() + View(data).size()))
        xmlSAX2ProcessingInstruction(ctx, target, data);
}

// A document type declaration stops the parse before its internal subset: no entity is ever
// declared, so none can expand or reach outside.
void RefuseDoctype(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*)
{
    Refuse(ctx, "a document type declaration (DTD)");
}

// Runs one parse with the guard's callbacks. With `skeleton` set, content outside signatures is
// dropped as it streams in and its places are recorded there. A refusal always wins over a
// well-formedness error. The document is moved out of myDoc, so ParserFree does not free it.
Result<DocPtr> ParseBounded(ParserPtr ctxt, const std::string& name, SkeletonRecord* skeleton = nullptr)
{
    if (!ctxt)
        return Error{ErrorCode::InvalidInput, "cannot start the XML parser for " + name};
    ParseGuard guard;
    guard.skeleton = skeleton != nullptr;
    guard.record = skeleton;
    // HUGE lifts libxml2's own limits on text nodes (large embedded objects) and depth; depth and
    // namespace declarations are bounded by the guard instead.
    xmlCtxtUseOptions(ctxt.get(),
                      XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT);
    // The external subset is not loaded, entities are not substituted and nothing is validated.
    // Together with the DTD refusal, the parse stays within the given bytes.
    ctxt->loadsubset = 0;
    ctxt->replaceEntities = 0;
    ctxt->validate = 0;
    // The guard is reached from every callback through _private.
    ctxt->_private = &guard;
    ctxt->sax->startElementNs = GuardedStart;
    ctxt->sax->endElementNs = GuardedEnd;
    ctxt->sax->internalSubset = RefuseDoctype;
    // Null handlers mean no external subset or entity is ever requested.
    ctxt->sax->externalSubset = nullptr;
    ctxt->sax->resolveEntity = nullptr;
    if (skeleton) {
        ctxt->sax->characters = SkeletonCharacters;
        ctxt->sax->ignorableWhitespace = SkeletonCharacters;
        ctxt->sax->cdataBlock = SkeletonCdata;
        ctxt->sax->comment = SkeletonComment;
        ctxt->sax->processingInstruction = SkeletonInstruction;
        // Caps the dictionary of distinct names a skeleton parse may grow.
        if (ctxt->dict != nullptr)
            xmlDictSetLimit(ctxt->dict, kMaxSkeletonNames);
    }
    xmlParseDocument(ctxt.get());
    // A malformed skeleton whose dictionary use is within 64 KiB of the cap is taken as having
    // reached it. It is refused with that reason instead of a syntax message. The cap reads as
    // 1024 "KiB" because it is shifted by 10.
    if (skeleton && !ctxt->wellFormed && ctxt->dict != nullptr &&
        xmlDictGetUsage(ctxt->dict) + 64 * 1024 > kMaxSkeletonNames)
        guard.refusal = "more than " + std::to_string(kMaxSkeletonNames >> 10) + " KiB of distinct names";
    if (!guard.refusal.empty())
        return Error{ErrorCode::InvalidInput, name + " is refused: " + guard.refusal};
    // A well-formed parse with no root element is reported as malformed too.
    if (!ctxt->wellFormed || ctxt->myDoc == nullptr || xmlDocGetRootElement(ctxt->myDoc) == nullptr) {
        return Error{ErrorCode::InvalidInput, xml::MalformedXmlMessage(ctxt.get(), name)};
    }
    DocPtr doc(ctxt->myDoc);
    ctxt->myDoc = nullptr;
    return doc;
}

// ---- Tree helpers ----------------------------------------------------------------------------

bool Is(const xmlNode* node, std::string_view ns, std::string_view name)
{
    // Matches by namespace href and local name; the prefix is ignored. A null or non-element node
    // gives false.
    return node != nullptr && node->type == XML_ELEMENT_NODE && node->ns != nullptr && View(node->ns->href) == ns &&
           View(node->name) == name;
}

// Direct children only, in document order.
std::vector<xmlNodePtr> Children(xmlNodePtr parent, std::string_view ns, std::string_view name)
{
    std::vector<xmlNodePtr> found;
    for (xmlNodePtr c = parent ? parent->children : nullptr; c != nullptr; c = c->next)
        if (Is(c, ns, name))
            found.push_back(c);
    return found;
}

// The first matching direct child, or null, which is also the result for a null parent.
xmlNodePtr Child(xmlNodePtr parent, std::string_view ns, std::string_view name)
{
    for (xmlNodePtr c = parent ? parent->children : nullptr; c != nullptr; c = c->next)
        if (Is(c, ns, name))
            return c;
    return nullptr;
}

// Reads only an attribute without namespace. Absent gives nullopt, so an empty value differs from
// a missing one: URI="" selects the whole document, while no URI is Malformed.
std::optional<std::string> Attribute(xmlNodePtr node, const char* name)
{
    XmlText value(xmlGetNoNsProp(node, X(name)));
    if (!value)
        return std::nullopt;
    return std::string(View(value.get()));
}

// The concatenated text of the node and all its descendants.
std::string Text(xmlNodePtr node)
{
    XmlText value(xmlNodeGetContent(node));
    return std::string(View(value.get()));
}

// XML whitespace is removed before decoding; any other stray character is left for FromBase64 to
// reject.
std::optional<Bytes> Base64Text(xmlNodePtr node)
{
    std::string text = Text(node);
    std::erase_if(text, [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
    return FromBase64(text);
}

// Next node in document order, without recursion.
xmlNodePtr NextInOrder(xmlNodePtr node, xmlNodePtr top)
{
    // Only element children are descended into, and attributes are never visited.
    if (node->children != nullptr && node->type == XML_ELEMENT_NODE)
        return node->children;
    // Climbs until a next sibling is found. Reaching `top` ends the walk, so it never leaves top's
    // subtree.
    while (node != nullptr && node != top) {
        if (node->next != nullptr)
            return node->next;
        node = node->parent;
    }
    return nullptr;
}

// The elements by identifier ("Id", "ID", "id", xml:id); an identifier given twice resolves to
// nothing, so a signature can never be pointed at a look-alike copy of what it signed.
// In a skeleton only the elements inside signatures are indexed; `outside` counts the identifiers
// the stream found on the other elements.
struct IdIndex {
    // Holds the first element found for each identifier.
    std::map<std::string, xmlNodePtr, std::less<>> byId;
    // Counts further occurrences of an identifier; any entry here makes Find refuse it.
    std::map<std::string, int, std::less<>> duplicates;
    // Filled only in streamed mode, by the second pass's identifier scan.
    std::map<std::string, int, std::less<>> outside;

    // Indexes attributes named Id, ID or id with no namespace, and an "id" whose namespace prefix
    // is "xml". With insideSignaturesOnly, elements outside any ds:Signature are skipped.
    explicit IdIndex(xmlNodePtr root, bool insideSignaturesOnly = false)
    {
        for (xmlNodePtr n = root; n != nullptr; n = NextInOrder(n, root)) {
            if (n->type != XML_ELEMENT_NODE)
                continue;
            if (insideSignaturesOnly && !InsideSignature(n))
                continue;
            for (xmlAttrPtr a = n->properties; a != nullptr; a = a->next) {
                const std::string_view name = View(a->name);
                const bool plain = a->ns == nullptr && (name == "Id" || name == "ID" || name == "id");
                const bool xmlId = a->ns != nullptr && name == "id" && View(a->ns->prefix) == "xml";
                if (!plain && !xmlId)
                    continue;
                XmlText value(xmlNodeListGetString(n->doc, a->children, 1));
                const std::string id(View(value.get()));
                // The first element stays in byId, but the duplicate count makes Find refuse it.
                if (!byId.emplace(id, n).second)
                    ++duplicates[id];
            }
        }
    }

    // Refuses an identifier given twice, or one the stream also found outside the signatures. For
    // example, "p1" on a signature's SignedProperties and again on a dropped element resolves to
    // nothing.
    xmlNodePtr Find(std::string_view id) const
    {
        if (duplicates.contains(id) || outside.contains(id))
            return nullptr;
        auto found = byId.find(id);
        return found == byId.end() ? nullptr : found->second;
    }

    // The identifier names one element, outside the signatures of a skeleton.
    bool OnlyOutside(std::string_view id) const
    {
        // Tells an element outside the signatures, which a streamed check leaves Indeterminate,
        // from a missing or ambiguous identifier, which is Malformed.
        auto found = outside.find(id);
        return found != outside.end() && found->second == 1 && !byId.contains(id);
    }

    // Includes the node itself, and stops at the first non-element ancestor.
    static bool InsideSignature(xmlNodePtr node)
    {
        for (xmlNodePtr p = node; p != nullptr && p->type == XML_ELEMENT_NODE; p = p->parent)
            if (Is(p, kDsNs, "Signature"))
                return true;
        return false;
    }
};

// ---- Algorithms ------------------------------------------------------------------------------

struct C14nMethod {
    int mode = XML_C14N_1_0;
    bool withComments = false;
};

// Six canonicalisation URIs map to a libxml2 mode and a comments flag. Any other gives nullopt,
// which callers turn into UnsupportedAlgorithm or a refused plan.
std::optional<C14nMethod> C14nFor(std::string_view uri)
{
    if (uri == "http://www.w3.org/TR/2001/REC-xml-c14n-20010315")
        return C14nMethod{XML_C14N_1_0, false};
    if (uri == "http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments")
        return C14nMethod{XML_C14N_1_0, true};
    if (uri == "http://www.w3.org/2006/12/xml-c14n11")
        return C14nMethod{XML_C14N_1_1, false};
    if (uri == "http://www.w3.org/2006/12/xml-c14n11#WithComments")
        return C14nMethod{XML_C14N_1_1, true};
    if (uri == "http://www.w3.org/2001/10/xml-exc-c14n#")
        return C14nMethod{XML_C14N_EXCLUSIVE_1_0, false};
    if (uri == "http://www.w3.org/2001/10/xml-exc-c14n#WithComments")
        return C14nMethod{XML_C14N_EXCLUSIVE_1_0, true};
    return std::nullopt;
}

// OpenSSL's name of an XML digest method; SHA-1 and unknown ones are not accepted.
std::optional<std::string> DigestFor(std::string_view uri)
{
    return DigestForXmlUri(uri);
}

struct SignatureMethod {
    std::string digest;
    SignatureScheme scheme;
    std::string display;
};

// Accepts rsa-sha256/384/512 and ecdsa-sha256/384/512 under the 2001/04 xmldsig-more namespace,
// and sha256/384/512-rsa-MGF1 under 2007/05. For example, "...xmldsig-more#ecdsa-sha384" gives
// digest SHA384, scheme EcdsaRaw and display "ECDSA". Every other URI gives nullopt.
std::optional<SignatureMethod> SignatureMethodFor(std::string_view uri)
{
    constexpr std::string_view more = "http://www.w3.org/2001/04/xmldsig-more#";
    if (uri.starts_with(more)) {
        const std::string_view name = uri.substr(more.size());
        for (std::string_view bits : {"256", "384", "512"}) {
            const std::string digest = "SHA" + std::string(bits);
            if (name == "rsa-sha" + std::string(bits))
                return SignatureMethod{digest, SignatureScheme::RsaPkcs1, "RSA"};
            if (name == "ecdsa-sha" + std::string(bits))
                return SignatureMethod{digest, SignatureScheme::EcdsaRaw, "ECDSA"};
        }
    }
    constexpr std::string_view mgf1 = "http://www.w3.org/2007/05/xmldsig-more#sha";
    if (uri.starts_with(mgf1) && uri.ends_with("-rsa-MGF1"))
        for (std::string_view bits : {"256", "384", "512"})
            if (uri == std::string(mgf1) + std::string(bits) + "-rsa-MGF1")
                return SignatureMethod{"SHA" + std::string(bits), SignatureScheme::RsaPss, "RSA-PSS"};
    return std::nullopt;
}

// ---- Canonical forms -------------------------------------------------------------------------

// The nodes a same-document reference selects: the subtree under `apex` (the whole document when
// null), less the subtree of `excluded` (the enveloped-signature transform).
struct NodeSet {
    xmlNodePtr apex = nullptr;
    xmlNodePtr excluded = nullptr;
};

// True when `node` is `ancestor` or lies below it. The climb stops at the document node.
bool Within(xmlNodePtr node, xmlNodePtr ancestor)
{
    for (xmlNodePtr p = node; p != nullptr; p = p->parent) {
        if (p == ancestor)
            return true;
        if (p->type == XML_DOCUMENT_NODE)
            break;
    }
    return false;
}

// libxml2's canonicaliser asks this for every node; 1 includes it and 0 leaves it out. Both bounds
// are tested by walking ancestors, so each call costs the node's depth.
int IsVisible(void* data, xmlNodePtr node, xmlNodePtr parent)
{
    const auto* set = static_cast<const NodeSet*>(data);
    // Namespace nodes are xmlNs records and attributes are asked with their element as `parent`.
    xmlNodePtr element = (node->type == XML_NAMESPACE_DECL || node->type == XML_ATTRIBUTE_NODE) ? parent : node;
    if (set->apex != nullptr && !Within(element, set->apex))
        return 0;
    if (set->excluded != nullptr && Within(element, set->excluded))
        return 0;
    return 1;
}

// `context` is the sink std::function in Canonicalise's frame. Returning -1 tells libxml2 the
// write failed.
int SinkWrite(void* context, const char* buffer, int length)
{
    auto* sink = static_cast<std::function<Status(std::span<const std::uint8_t>)>*>(context);
    if (!(*sink)(std::span(reinterpret_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(length))))
        return -1;
    return length;
}

// The sink belongs to Canonicalise's frame, so closing has nothing to release.
int NoClose(void*)
{
    return 0;
}

// Streams the canonical form of `set` to `sink` without holding it whole. The prefix list is
// null-terminated and passed only for exclusive canonicalisation. The output buffer is closed
// before return, so the callback never outlives `sink`.
Status Canonicalise(xmlDocPtr doc, const NodeSet& set, const C14nMethod& method,
                    const std::vector<std::string>& inclusivePrefixes,
                    std::function<Status(std::span<const std::uint8_t>)> sink)
{
    xmlOutputBufferPtr out = xmlOutputBufferCreateIO(SinkWrite, NoClose, &sink, nullptr);
    if (out == nullptr)
        return Error{ErrorCode::Crypto, "cannot canonicalise the XML document"};
    std::vector<xmlChar*> prefixes;
    for (const auto& p : inclusivePrefixes)
        prefixes.push_back(const_cast<xmlChar*>(X(p.c_str())));
    prefixes.push_back(nullptr);
    NodeSet copy = set;
    const int rc = xmlC14NExecute(doc, IsVisible, &copy, method.mode,
                                  method.mode == XML_C14N_EXCLUSIVE_1_0 ? prefixes.data() : nullptr,
                                  method.withComments ? 1 : 0, out);
    // Closing flushes the last bytes to the sink, so a failure there counts like a
    // canonicalisation failure.
    const int closed = xmlOutputBufferClose(out);
    if (rc < 0 || closed < 0)
        return Error{ErrorCode::InvalidInput, "the XML document cannot be canonicalised"};
    return Ok{};
}

// Splits the PrefixList of an ec:InclusiveNamespaces child on whitespace, so runs of spaces give
// no empty entries. For example, "ds  xades" gives {"ds", "xades"}. Without the child the list is
// empty.
std::vector<std::string> InclusivePrefixes(xmlNodePtr transformOrMethod)
{
    std::vector<std::string> prefixes;
    xmlNodePtr inclusive = Child(transformOrMethod, kExcC14nNs, "InclusiveNamespaces");
    if (inclusive == nullptr)
        return prefixes;
    const std::string list = Attribute(inclusive, "PrefixList").value_or("");
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t end = list.find_first_of(" \t\r\n", start);
        if (end == std::string::npos)
            end = list.size();
        if (end > start)
            prefixes.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return prefixes;
}

// ---- One signature ---------------------------------------------------------------------------

// Why a reference could not be checked, as the verdict it gives.
struct ReferenceProblem {
    Verdict verdict;
    Reason reason;
    std::string detail;
};

struct ReferenceOutcome {
    // When set, the reference's verdict is final and matches is not consulted.
    std::optional<ReferenceProblem> problem;
    bool matches = false;
    std::string externalName; // the URI of a detached reference resolved through the resolver
    // A same-document reference: the nodes it selected (the enveloped-signature transform applied),
    // whether a Base64 transform then took only their text, and the octets digested while within
    // the budget of what is shown.
    bool sameDocument = false;
    NodeSet nodes;
    bool textOnly = false;
    std::string content;
    // False for detached content, for a whole document checked as a stream, or once the shown
    // budget is passed.
    bool contentComplete = false;
};

// What a verified signature's same-document reference covers.
struct Coverage {
    xmlNodePtr apex;     // null: the whole document
    xmlNodePtr excluded; // left out (the enveloped signature), or null
    bool textOnly;       // only the text below apex, not the elements under it
};

// A path to `node` for the reader: qualified names as written, with the position among same-named
// siblings where there are several, or always in a skeleton (whose steps were recorded as parsed).
std::string PathOf(xmlNodePtr node, const SkeletonRecord* record)
{
    // Builds the steps from the node up, then reverses them.
    std::vector<std::string> steps;
    for (xmlNodePtr n = node; n != nullptr && n->type == XML_ELEMENT_NODE; n = n->parent) {
        // A step recorded at parse time counts siblings the skeleton has since dropped, so it is
        // used whenever one exists.
        if (record != nullptr)
            if (auto found = record->steps.find(n); found != record->steps.end()) {
                steps.push_back(found->second);
                continue;
            }
        const std::string name = QualifiedName(n->ns != nullptr ? n->ns->prefix : nullptr, n->name);
        // Siblings are compared by local name and prefix as written, not by namespace URI. For
        // example, the second of three "Allegato" siblings gives "Allegato[2]", and a lone one
        // gives "Allegato".
        int position = 0, count = 0;
        for (xmlNodePtr sibling = n->parent != nullptr ? n->parent->children : n; sibling != nullptr;
             sibling = sibling->next)
            if (sibling->type == XML_ELEMENT_NODE && View(sibling->name) == View(n->name) &&
                View(sibling->ns != nullptr ? sibling->ns->prefix : nullptr) ==
                    View(n->ns != nullptr ? n->ns->prefix : nullptr) &&
                (sibling->ns != nullptr && sibling->ns->prefix != nullptr) ==
                    (n->ns != nullptr && n->ns->prefix != nullptr)) {
                ++count;
                if (sibling == n)
                    position = count;
            }
        // In a skeleton every step carries a position, matching the recorded ones.
        steps.push_back(record != nullptr || count > 1 ? name + "[" + std::to_string(position) + "]" : name);
    }
    std::string path;
    for (auto it = steps.rbegin(); it != steps.rend(); ++it)
        path += "/" + *it;
    // A node that is not an element gives "/".
    return path.empty() ? "/" : path;
}

// The places of a document that no verified reference covers, less the signatures' own structure
// (ds:SignedInfo, ds:SignatureValue, ds:KeyInfo, xades:QualifyingProperties): the outermost such
// elements, and the text of elements that are only partly covered. One walk down from the root
// that carries the references whose subtree it is in, so a hostile document of many signatures and
// elements costs no more than a walk per reference.
class UncoveredFinder {
public:
    // Keeps each distinct coverage once and marks the tree where the walk must act. Each apex is
    // marked and its ancestors made partial. When the excluded subtree lies under the apex, it is
    // marked too, along with the elements from it up to the apex. Signatures and their ancestors
    // are made partial so the walk descends into them. For example, "" with the enveloped
    // transform marks the root as apex and aboveExcluded, and the ds:Signature as excludedOf.
    UncoveredFinder(xmlDocPtr doc, std::vector<Coverage> coverage, const std::vector<xmlNodePtr>& signatures,
                    const SkeletonRecord* record)
        : m_root(xmlDocGetRootElement(doc)), m_record(record)
    {
        for (const Coverage& c : coverage)
            if (std::none_of(m_coverage.begin(), m_coverage.end(), [&](const Coverage& o) {
                    return o.apex == c.apex && o.excluded == c.excluded && o.textOnly == c.textOnly;
                }))
                m_coverage.push_back(c);
        for (std::size_t i = 0; i < m_coverage.size(); ++i) {
            const Coverage& c = m_coverage[i];
            const xmlNodePtr apex = ApexOf(c);
            m_marks[apex].apexOf.push_back(i);
            // An ancestor of covered content is never reported whole; its other children and its
            // text are judged one by one.
            for (xmlNodePtr p = apex->parent; p != nullptr && p->type == XML_ELEMENT_NODE; p = p->parent)
                m_marks[p].partial = true;
            // An exclusion outside the apex leaves nothing of the apex out, so it is ignored.
            if (c.excluded != nullptr && Within(c.excluded, apex)) {
                m_marks[c.excluded].excludedOf.push_back(i);
                for (xmlNodePtr p = c.excluded->parent; p != nullptr && p->type == XML_ELEMENT_NODE; p = p->parent) {
                    m_marks[p].aboveExcluded.push_back(i);
                    if (p == apex)
                        break;
                }
            }
        }
        // Signatures are never reported whole: their structure is skipped in Visit, and any other
        // content inside them is still judged.
        for (xmlNodePtr signature : signatures)
            for (xmlNodePtr p = signature; p != nullptr && p->type == XML_ELEMENT_NODE; p = p->parent)
                m_marks[p].partial = true;
    }

    // The output pointers are valid only during this call.
    void Find(std::vector<std::string>& places, std::size_t& more)
    {
        m_places = &places;
        m_more = &more;
        if (m_root != nullptr)
            Visit(m_root, {});
    }

private:
    // None: nothing covers the node. OwnText: its own text is covered but its children are judged.
    // A full cover returns before this is used.
    enum class Cover { None, OwnText, Full };

    struct Marks {
        std::vector<std::size_t> apexOf;        // references whose subtree starts here
        std::vector<std::size_t> excludedOf;    // references that leave this subtree out
        std::vector<std::size_t> aboveExcluded; // references that leave out a subtree below
        bool partial = false;                   // above something covered, or a signature or above it
    };

    // A null apex is the whole document, walked from the root.
    xmlNodePtr ApexOf(const Coverage& c) const { return c.apex != nullptr ? c.apex : m_root; }

    // SignedInfo, SignatureValue and KeyInfo directly under ds:Signature, and QualifyingProperties
    // directly in a ds:Object of a ds:Signature. None of these is ever reported, though no
    // reference covers them.
    static bool IsSignatureStructure(xmlNodePtr node)
    {
        xmlNodePtr parent = node->parent;
        if (Is(parent, kDsNs, "Signature"))
            return Is(node, kDsNs, "SignedInfo") || Is(node, kDsNs, "SignatureValue") || Is(node, kDsNs, "KeyInfo");
        return Is(node, kXadesNs, "QualifyingProperties") && Is(parent, kDsNs, "Object") &&
               Is(parent->parent, kDsNs, "Signature");
    }

    // Such an ds:Object is descended into instead of being reported whole. Its
    // QualifyingProperties is then skipped, and any other child it holds is still judged.
    static bool HoldsQualifyingProperties(xmlNodePtr node)
    {
        return Is(node, kDsNs, "Object") && Is(node->parent, kDsNs, "Signature") &&
               Child(node, kXadesNs, "QualifyingProperties") != nullptr;
    }

    // Past kMaxUncoveredListed places only the count grows.
    void Report(std::string place)
    {
        if (m_places->size() < kMaxUncoveredListed)
            m_places->push_back(std::move(place));
        else
            ++*m_more;
    }

    // `inherited`: the references whose subtree holds the parent.
    void Visit(xmlNodePtr node, const std::vector<std::size_t>& inherited)
    {
        const auto marks = m_marks.find(node);
        const Marks* here = marks != m_marks.end() ? &marks->second : nullptr;
        // The active list is copied only at marked nodes. Elsewhere the parent's list is passed by
        // reference, so an unmarked subtree costs no copies.
        std::vector<std::size_t> changed;
        if (here != nullptr) {
            changed = inherited;
            changed.insert(changed.end(), here->apexOf.begin(), here->apexOf.end());
            // References that leave this subtree out stop applying here and below.
            std::erase_if(changed, [&](std::size_t i) {
                return std::find(here->excludedOf.begin(), here->excludedOf.end(), i) != here->excludedOf.end();
            });
        }
        const std::vector<std::size_t>& active = here != nullptr ? changed : inherited;

        Cover cover = Cover::None;
        // Any active reference that is not text-only and leaves nothing out below covers the whole
        // subtree, so the walk returns. A text-only reference covers only its apex's own text and
        // never stops the walk.
        for (std::size_t i : active) {
            if (m_coverage[i].textOnly) {
                if (node == ApexOf(m_coverage[i]))
                    cover = Cover::OwnText; // its text, not the elements under it
                continue;
            }
            if (here != nullptr &&
                std::find(here->aboveExcluded.begin(), here->aboveExcluded.end(), i) != here->aboveExcluded.end()) {
                cover = Cover::OwnText; // its own text and attributes; its children each judged
                continue;
            }
            return; // the whole subtree covered
        }
        // An uncovered element that is not signature structure is reported whole, unless it is
        // partial, a ds:Signature or a properties-holding ds:Object; in those cases the walk
        // descends.
        if (cover == Cover::None) {
            if (IsSignatureStructure(node))
                return;
            if ((here == nullptr || !here->partial) && !Is(node, kDsNs, "Signature") &&
                !HoldsQualifyingProperties(node))
                return Report(PathOf(node, m_record));
        }
        // An element's uncovered text is reported once, as "PATH/text()", when it has a non-blank
        // text or CDATA child.
        bool textReported = false;
        for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
            if (child->type == XML_ELEMENT_NODE) {
                Visit(child, active);
            } else if ((child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) &&
                       cover == Cover::None && !textReported && !Blank(View(child->content))) {
                Report(PathOf(node, m_record) + "/text()");
                textReported = true;
            }
        }
    }

    xmlNodePtr m_root;
    // Marks refer to coverages by their index in this list.
    std::vector<Coverage> m_coverage; // without repeats
    const SkeletonRecord* m_record;
    std::map<xmlNodePtr, Marks> m_marks;
    std::vector<std::string>* m_places = nullptr;
    std::size_t* m_more = nullptr;
};

// A file checked as a skeleton: the digests the second pass computed for the "" references with
// the enveloped-signature transform, by their ds:Reference element in the skeleton.
struct StreamedContent {
    // Keyed by the ds:Reference element in the skeleton, as CheckReference looks them up.
    std::map<xmlNodePtr, Bytes> wholeDocumentDigests;
    std::uint64_t streamAbove = 0;
    const SkeletonRecord* record = nullptr;

    // For example, 2 MiB gives "in an XML document larger than 2 MiB". A bound under 1 MiB is
    // given in bytes.
    std::string TooLarge() const
    {
        return "in an XML document larger than " + (streamAbove >= (1u << 20)
                                                        ? std::to_string(streamAbove >> 20) + " MiB"
                                                        : std::to_string(streamAbove) + " bytes");
    }
};

// What a reference selects as its transforms go: a node set of the document, octets in memory, or
// the octets of a detached object read through the resolver.
enum class Kind { Nodes, Octets, External };

// Checks the signatures of one document one at a time. Across calls it accumulates the coverage of
// every signature whose value verified, and a single budget for the content shown for the whole
// file. It holds references to its arguments, which must outlive it.
class SignatureChecker {
public:
    SignatureChecker(xmlDocPtr doc, const IdIndex& ids, const XmlSignatureContext& context, const TrustAnchors& anchors,
                     const StreamedContent* streamed)
        : m_doc(doc), m_ids(ids), m_context(context), m_anchors(anchors), m_streamed(streamed)
    {
    }

    // Each failed step sets the verdict and returns, so no later step runs. The order is structure
    // and methods, certificates, signer, content references, SignedInfo's value, signed
    // properties, then the chain.
    void Check(xmlNodePtr signature, SignatureReport& report)
    {
        xmlNodePtr signedInfo = Child(signature, kDsNs, "SignedInfo");
        xmlNodePtr signatureValue = Child(signature, kDsNs, "SignatureValue");
        if (signedInfo == nullptr || signatureValue == nullptr)
            return MarkInvalid(report, Reason::Malformed, "ds:Signature without ds:SignedInfo or ds:SignatureValue");
        xmlNodePtr c14nNode = Child(signedInfo, kDsNs, "CanonicalizationMethod");
        xmlNodePtr methodNode = Child(signedInfo, kDsNs, "SignatureMethod");
        const auto references = Children(signedInfo, kDsNs, "Reference");
        if (c14nNode == nullptr || methodNode == nullptr || references.empty())
            return MarkInvalid(report, Reason::Malformed, "ds:SignedInfo lacks its method or references");
        if (references.size() > kMaxReferences)
            return MarkInvalid(report, Reason::Malformed, "too many references in one signature");
        const std::string c14nUri = Attribute(c14nNode, "Algorithm").value_or("");
        const auto c14n = C14nFor(c14nUri);
        // An unsupported algorithm gives Indeterminate, not Invalid.
        if (!c14n)
            return MarkIndeterminate(report, Reason::UnsupportedAlgorithm, "canonicalisation " + c14nUri);
        const std::string methodUri = Attribute(methodNode, "Algorithm").value_or("");
        const auto method = SignatureMethodFor(methodUri);
        if (!method)
            return MarkIndeterminate(report, Reason::UnsupportedAlgorithm, "signature method " + methodUri);
        // The algorithm names reach the report even when a later step fails.
        report.digestAlgorithm = DigestDisplayName(method->digest);
        report.signatureAlgorithm = method->display;

        // The signer's certificate (and others the signature carries for the chain).
        X509StackPtr carried(sk_X509_new_null());
        // These own the certificates. `signer` and the carried stack point into them, so they must
        // outlive both.
        std::vector<X509Ptr> certificates;
        for (xmlNodePtr keyInfo : Children(signature, kDsNs, "KeyInfo"))
            for (xmlNodePtr data : Children(keyInfo, kDsNs, "X509Data"))
                for (xmlNodePtr certNode : Children(data, kDsNs, "X509Certificate")) {
                    auto der = Base64Text(certNode);
                    // Any unreadable certificate makes the signature Invalid, even one that is not
                    // the signer's.
                    auto cert = der ? ParseCertificate(*der) : Result<X509Ptr>(Error{ErrorCode::InvalidInput, ""});
                    if (!cert)
                        return MarkInvalid(report, Reason::Malformed, "unreadable ds:X509Certificate");
                    certificates.push_back(std::move(cert.value()));
                }

        // The signed properties name the signer's certificate; without them the first one given. The
        // signer is known before any digest is compared, so a changed document still says who signed it.
        xmlNodePtr propertiesReference = nullptr;
        // At most one reference may carry the SignedProperties type.
        for (xmlNodePtr reference : references)
            if (Attribute(reference, "Type").value_or("") == kSignedPropertiesType) {
                if (propertiesReference != nullptr)
                    return MarkInvalid(report, Reason::Malformed, "two references to signed properties");
                propertiesReference = reference;
            }
        xmlNodePtr signedProperties = nullptr;
        if (propertiesReference != nullptr) {
            const std::string uri = Attribute(propertiesReference, "URI").value_or("");
            // The URI must be "#id", resolve to a single xades:SignedProperties and lie inside
            // this signature. Otherwise the check ends as Malformed, so another signature's
            // properties cannot be used.
            if (uri.size() > 1 && uri[0] == '#')
                signedProperties = m_ids.Find(std::string_view(uri).substr(1));
            if (!Is(signedProperties, kXadesNs, "SignedProperties") || !Within(signedProperties, signature))
                return MarkInvalid(report, Reason::Malformed,
                                   "the signed-properties reference does not point into this signature");
        }
        X509* signer = PickSigner(certificates, signedProperties);
        if (signer != nullptr)
            FillSignerFacts(report, signer);

        // Content references first, then the signature value, then the signed properties.
        std::vector<ReferenceOutcome> outcomes;
        // References are checked in SignedInfo order, skipping the properties reference. The first
        // problem or mismatch ends the check; for example, a mismatch on the second gives
        // ContentDigestMismatch naming its URI.
        for (xmlNodePtr reference : references) {
            if (reference == propertiesReference)
                continue;
            ReferenceOutcome outcome = CheckReference(signature, reference);
            if (outcome.problem)
                return Conclude(report, *outcome.problem);
            if (!outcome.matches)
                return MarkInvalid(report, Reason::ContentDigestMismatch,
                                   "the content of reference \"" + Attribute(reference, "URI").value_or("") +
                                       "\" differs from what was signed");
            // coveredEntries gets either the detached URI or the same-document path. Only
            // same-document references also add a signed part.
            if (!outcome.externalName.empty()) {
                report.coveredEntries.push_back(outcome.externalName);
            } else if (outcome.sameDocument) {
                std::string covers = outcome.nodes.apex != nullptr
                                         ? PathOf(outcome.nodes.apex, m_streamed ? m_streamed->record : nullptr)
                                         : "/";
                report.coveredEntries.push_back(covers);
                report.signedParts.push_back({std::move(covers), std::move(outcome.content), outcome.contentComplete});
            }
            outcomes.push_back(std::move(outcome));
        }
        // A SignedInfo with only the properties reference covers no content, so it is Malformed.
        if (outcomes.empty())
            return MarkInvalid(report, Reason::Malformed, "the signature covers no data object");
        // Without any certificate there is no signer, and the missing element's path is the
        // detail.
        if (signer == nullptr)
            return MarkInvalid(report, Reason::SignedAttributeMissing, "ds:KeyInfo/ds:X509Data/ds:X509Certificate");
        // Each other certificate gets its own reference before it is pushed, and that reference is
        // released if the push fails. The stack and the vector therefore each own theirs.
        for (auto& cert : certificates)
            if (cert.get() != signer && X509_up_ref(cert.get()) == 1 && sk_X509_push(carried.get(), cert.get()) == 0)
                X509_free(cert.get());

        // SignedInfo as signed, checked with the signer's key (none when the certificate is damaged).
        EVP_PKEY* key = X509_get0_pubkey(signer);
        // Reading the key may leave OpenSSL errors, which SignerKeyUnreadable clears.
        if (key == nullptr)
            return MarkInvalid(report, Reason::Malformed, SignerKeyUnreadable());
        StreamingSignatureCheck check;
        if (auto started = check.Start(key, method->digest, method->scheme); !started)
            return MarkInvalid(report, Reason::SignatureValueMismatch, started.error().message);
        // SignedInfo is canonicalised with the CanonicalizationMethod and its prefixes, and
        // streamed straight into the signature check.
        auto canonical = Canonicalise(m_doc, NodeSet{signedInfo, nullptr}, *c14n, InclusivePrefixes(c14nNode),
                                      [&](std::span<const std::uint8_t> bytes) { return check.Update(bytes); });
        if (!canonical)
            return MarkInvalid(report, Reason::Malformed, canonical.error().message);
        // A SignatureValue that is not Base64 is treated as one that does not verify.
        auto value = Base64Text(signatureValue);
        if (!value || !check.Finish(*value))
            return MarkInvalid(report, Reason::SignatureValueMismatch,
                               "ds:SignatureValue does not verify with the signer's key");
        // From here the signer vouches for what the references selected.
        m_verifiedAny = true;
        // Coverage is recorded here, before the signed properties and the chain are checked. A
        // signature that later ends Invalid or Indeterminate still counts its same-document
        // references as covered.
        for (const ReferenceOutcome& outcome : outcomes)
            if (outcome.sameDocument)
                m_coverage.push_back({outcome.nodes.apex, outcome.nodes.excluded, outcome.textOnly});

        // Signed properties: unchanged since signing, and the ones baseline B requires.
        if (propertiesReference == nullptr)
            return MarkInvalid(report, Reason::SignedAttributeMissing, "xades:SignedProperties");
        // The properties reference is dereferenced like a content one. A mismatch here gives
        // SignatureValueMismatch rather than ContentDigestMismatch.
        ReferenceOutcome props = CheckReference(signature, propertiesReference);
        if (props.problem)
            return Conclude(report, *props.problem);
        if (!props.matches)
            return MarkInvalid(report, Reason::SignatureValueMismatch,
                               "the signed properties were changed after signing");
        std::optional<std::time_t> claimed;
        // On failure CheckSignedProperties has already set the verdict.
        if (!CheckSignedProperties(signedProperties, signer, report, claimed))
            return;
        CheckChainAndConclude(report, m_anchors, signer, carried.get(), claimed);
    }

    const std::vector<Coverage>& coverage() const { return m_coverage; }
    bool verifiedAny() const { return m_verifiedAny; }

private:
    // Copies a reference problem into the report as its final verdict.
    static void Conclude(SignatureReport& report, const ReferenceProblem& problem)
    {
        report.verdict = problem.verdict;
        report.reason = problem.reason;
        report.detail = problem.detail;
    }

    // The certificate the signed properties' digest names, else the first one given.
    X509* PickSigner(const std::vector<X509Ptr>& certificates, xmlNodePtr signedProperties) const
    {
        // No certificate gives no signer.
        if (certificates.empty())
            return nullptr;
        // Returns the first given certificate that one of the Cert digests names, with
        // SigningCertificateV2 entries tried before SigningCertificate. Without a match it falls
        // back to the first certificate, which CheckSignedProperties then rejects as a mismatch.
        for (const auto& digest : CertificateDigests(signedProperties))
            for (const auto& cert : certificates)
                if (DigestOf(cert.get(), digest.first) == digest.second)
                    return cert.get();
        return certificates.front().get();
    }

    // (OpenSSL digest name, value) of every xades:Cert of SigningCertificateV2 or SigningCertificate.
    static std::vector<std::pair<std::string, Bytes>> CertificateDigests(xmlNodePtr signedProperties)
    {
        // A Cert with an unsupported or unreadable digest is skipped. Null properties give an
        // empty list, because Child and Children accept a null parent.
        std::vector<std::pair<std::string, Bytes>> digests;
        xmlNodePtr ssp = Child(signedProperties, kXadesNs, "SignedSignatureProperties");
        for (const char* name : {"SigningCertificateV2", "SigningCertificate"})
            for (xmlNodePtr sc : Children(ssp, kXadesNs, name))
                for (xmlNodePtr cert : Children(sc, kXadesNs, "Cert")) {
                    xmlNodePtr certDigest = Child(cert, kXadesNs, "CertDigest");
                    xmlNodePtr method = Child(certDigest, kDsNs, "DigestMethod");
                    xmlNodePtr value = Child(certDigest, kDsNs, "DigestValue");
                    auto digest = DigestFor(method ? Attribute(method, "Algorithm").value_or("") : "");
                    auto bytes = value ? Base64Text(value) : std::nullopt;
                    if (digest && bytes)
                        digests.emplace_back(*digest, *bytes);
                }
        return digests;
    }

    // The named digest over the certificate's DER. Empty bytes when it cannot be encoded or
    // hashed.
    static Bytes DigestOf(X509* cert, const std::string& digest)
    {
        auto der = CertificateDer(cert);
        if (!der)
            return {};
        HashFunction hash(digest);
        auto value = hash.Hash(der.value());
        return value ? value.value() : Bytes{};
    }

    // Requires exactly one parseable SigningTime with a zone, and a SigningCertificateV2 or
    // SigningCertificate with a digest of the signer's certificate. On success `claimed` and the
    // report's claimedSigningTime are set; on failure the report is marked and false is returned.
    bool CheckSignedProperties(xmlNodePtr signedProperties, X509* signer, SignatureReport& report,
                               std::optional<std::time_t>& claimed) const
    {
        xmlNodePtr ssp = Child(signedProperties, kXadesNs, "SignedSignatureProperties");
        const auto times = Children(ssp, kXadesNs, "SigningTime");
        if (times.size() != 1) {
            MarkInvalid(report, times.empty() ? Reason::SignedAttributeMissing : Reason::Malformed,
                        times.empty() ? "xades:SigningTime" : "more than one xades:SigningTime");
            return false;
        }
        std::string timeText = Text(times[0]);
        // Whitespace around or inside the time is removed first, so " 2026-12-12T22:06:27Z\n"
        // parses.
        std::erase_if(timeText, [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
        claimed = ParseDateTime(timeText);
        if (!claimed) {
            MarkInvalid(report, Reason::Malformed, "xades:SigningTime is not a date and time: " + timeText);
            return false;
        }
        report.claimedSigningTime = FormatReportTime(*claimed);
        // Either form is accepted, though the missing-attribute detail names only the V2 one.
        const bool hasReference = !Children(ssp, kXadesNs, "SigningCertificateV2").empty() ||
                                  !Children(ssp, kXadesNs, "SigningCertificate").empty();
        if (!hasReference) {
            MarkInvalid(report, Reason::SignedAttributeMissing, "xades:SigningCertificateV2");
            return false;
        }
        // Properties that name only other certificates, or none readably, give
        // SignerCertificateMismatch.
        const auto digests = CertificateDigests(signedProperties);
        for (const auto& digest : digests)
            if (DigestOf(signer, digest.first) == digest.second)
                return true;
        MarkInvalid(report, Reason::SignerCertificateMismatch,
                    digests.empty() ? "xades:CertDigest unreadable or with an unsupported digest"
                                    : "xades:SigningCertificateV2 names another certificate than the signer's");
        return false;
    }

    // Dereferences one ds:Reference, applies its transforms and compares the digest.
    ReferenceOutcome CheckReference(xmlNodePtr signature, xmlNodePtr reference)
    {
        // Every early return goes through `fail`, so a problem always carries its verdict, reason
        // and detail.
        ReferenceOutcome outcome;
        auto fail = [&](Verdict verdict, Reason reason, std::string detail) {
            outcome.problem = ReferenceProblem{verdict, reason, std::move(detail)};
            return std::move(outcome);
        };
        xmlNodePtr digestMethod = Child(reference, kDsNs, "DigestMethod");
        xmlNodePtr digestValue = Child(reference, kDsNs, "DigestValue");
        if (digestMethod == nullptr || digestValue == nullptr)
            return fail(Verdict::Invalid, Reason::Malformed, "ds:Reference without its digest");
        const std::string digestUri = Attribute(digestMethod, "Algorithm").value_or("");
        const auto digest = DigestFor(digestUri);
        // An unsupported digest leaves the reference Indeterminate. SHA-1 is one of these, since
        // DigestFor rejects it.
        if (!digest)
            return fail(Verdict::Indeterminate, Reason::UnsupportedAlgorithm, "digest method " + digestUri);
        const auto expected = Base64Text(digestValue);
        if (!expected)
            return fail(Verdict::Invalid, Reason::Malformed, "ds:DigestValue is not Base64");
        const auto uriAttribute = Attribute(reference, "URI");
        // No URI at all is Malformed, while URI="" selects the whole document.
        if (!uriAttribute)
            return fail(Verdict::Invalid, Reason::Malformed, "ds:Reference without URI");
        const std::string& uri = *uriAttribute;

        // What the reference selects: a node set of this document, or the octets of a detached object.
        Kind kind = Kind::Nodes;
        NodeSet nodes;
        ContentReader external;
        Bytes octets;
        // URI "" selects the whole document. "#id" selects one element by identifier. Any other
        // URI is detached content that only the resolver can supply.
        if (uri.empty()) {
            nodes.apex = nullptr;
        } else if (uri[0] == '#') {
            nodes.apex = m_ids.Find(std::string_view(uri).substr(1));
            // In a skeleton, an identifier found only outside the signatures names content not
            // held in memory. It is Indeterminate with the size that caused streaming, not
            // Malformed.
            if (nodes.apex == nullptr && m_streamed != nullptr && m_ids.OnlyOutside(std::string_view(uri).substr(1)))
                return fail(Verdict::Indeterminate, Reason::UnsupportedAlgorithm,
                            "reference \"" + uri + "\" names an element outside the signatures, which is not checked " +
                                m_streamed->TooLarge());
            if (nodes.apex == nullptr)
                return fail(Verdict::Invalid, Reason::Malformed,
                            "reference \"" + uri + "\" names no single element of the document");
        } else {
            // Detached content: only through the caller (container entries), never fetched.
            std::optional<ContentReader> resolved;
            // An empty resolver makes every detached reference Invalid as SignedContentMissing.
            if (m_context.resolver)
                resolved = m_context.resolver(uri);
            if (!resolved)
                return fail(Verdict::Invalid, Reason::SignedContentMissing,
                            "the detached content \"" + uri + "\" is not at hand (never fetched)");
            kind = Kind::External;
            external = std::move(*resolved);
            outcome.externalName = uri;
        }

        // Transforms: the enveloped-signature transform and canonicalisation on the node set, Base64
        // decoding; anything else (XPath, XSLT) is not supported.
        std::optional<C14nMethod> method;
        std::vector<std::string> prefixes;
        // Transform order matters. The enveloped transform is allowed only on a node set before
        // any canonicalisation, and canonicalisation only once on a node set. Base64 turns the
        // selection into octets. For example, enveloped then exc-c14n is accepted, while c14n then
        // enveloped is Malformed.
        for (xmlNodePtr transforms : Children(reference, kDsNs, "Transforms"))
            for (xmlNodePtr transform : Children(transforms, kDsNs, "Transform")) {
                const std::string algorithm = Attribute(transform, "Algorithm").value_or("");
                if (algorithm == kEnveloped) {
                    if (kind != Kind::Nodes || method)
                        return fail(Verdict::Invalid, Reason::Malformed, "enveloped-signature transform out of place");
                    nodes.excluded = signature;
                } else if (auto c14n = C14nFor(algorithm)) {
                    if (kind != Kind::Nodes || method)
                        return fail(Verdict::Indeterminate, Reason::UnsupportedAlgorithm,
                                    "canonicalisation of octets in reference \"" + uri + "\"");
                    // Same-document references select no comments, whatever the method says.
                    method = C14nMethod{c14n->mode, false};
                    prefixes = InclusivePrefixes(transform);
                } else if (algorithm == kBase64Transform) {
                    // A streamed whole document is never held, so its text cannot be decoded.
                    if (m_streamed != nullptr && kind == Kind::Nodes && nodes.apex == nullptr)
                        return fail(Verdict::Indeterminate, Reason::UnsupportedAlgorithm,
                                    "the Base64 transform of the whole document is not applied " +
                                        m_streamed->TooLarge());
                    auto decoded = DecodeBase64Step(kind, nodes, method, prefixes, external, octets);
                    if (!decoded)
                        return fail(Verdict::Invalid, Reason::Malformed, decoded.error().message);
                    // Base64 applied to a node set means only that set's text was signed, which
                    // the coverage records.
                    outcome.textOnly = outcome.textOnly || kind == Kind::Nodes;
                    kind = Kind::Octets;
                    method.reset();
                } else {
                    return fail(Verdict::Indeterminate, Reason::UnsupportedAlgorithm, "transform " + algorithm);
                }
            }

        // A reference without an external reader selected part of this document. Only such content
        // is kept for display.
        outcome.sameDocument = external == nullptr;
        outcome.nodes = nodes;
        outcome.contentComplete = outcome.sameDocument;
        // Keeps the digested octets while the file-wide budget allows. Once it is passed, the
        // reference keeps no content and is marked incomplete. For example, with 1 MiB left, a 600
        // KiB part is kept and a following 500 KiB part is not.
        auto keep = [&](std::span<const std::uint8_t> bytes) {
            if (!outcome.contentComplete)
                return;
            if (outcome.content.size() + bytes.size() > m_shownBudget) {
                outcome.content = std::string();
                outcome.contentComplete = false;
                return;
            }
            outcome.content.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        };

        // A skeleton holds only the signatures: the whole document's digest comes from the stream.
        if (m_streamed != nullptr && kind == Kind::Nodes && nodes.apex == nullptr) {
            outcome.contentComplete = false;
            auto found = m_streamed->wholeDocumentDigests.find(reference);
            if (found == m_streamed->wholeDocumentDigests.end() || nodes.excluded != signature)
                return fail(Verdict::Indeterminate, Reason::UnsupportedAlgorithm,
                            "the transforms of reference \"\" are not applied " + m_streamed->TooLarge());
            outcome.matches = found->second == *expected;
            return outcome;
        }

        HashFunction hash(*digest);
        if (auto reset = hash.Reset(); !reset)
            return fail(Verdict::Indeterminate, Reason::UnsupportedAlgorithm, reset.error().message);
        Status fed = Ok{};
        switch (kind) {
        case Kind::Nodes:
            // Without a canonicalisation transform the node set uses C14nMethod's default:
            // inclusive 1.0 without comments.
            fed = Canonicalise(m_doc, nodes, method.value_or(C14nMethod{}), prefixes,
                               [&](std::span<const std::uint8_t> bytes) {
                                   keep(bytes);
                                   return hash.Update(bytes);
                               });
            break;
        case Kind::Octets:
            keep(octets);
            fed = hash.Update(octets);
            break;
        case Kind::External:
            // Detached content is streamed into the hash and never kept for display.
            fed = external([&](std::span<const std::uint8_t> bytes) { return hash.Update(bytes); });
            break;
        }
        if (!fed)
            return fail(Verdict::Invalid, Reason::Malformed,
                        "reference \"" + uri + "\" cannot be read: " + fed.error().message);
        auto actual = hash.Finish();
        if (!actual)
            return fail(Verdict::Indeterminate, Reason::UnsupportedAlgorithm, actual.error().message);
        outcome.matches = actual.value() == *expected;
        // The budget shrinks only by content actually kept whole.
        if (outcome.contentComplete)
            m_shownBudget -= outcome.content.size();
        return outcome;
    }

    // Clears the errors a failed key read queued, so none reaches a later OpenSSL call.
    static std::string SignerKeyUnreadable()
    {
        ERR_clear_error();
        return "the signer's certificate holds no public key that can be read";
    }

    // The Base64 transform: the text of a node set, or octets, decoded (bounded: held whole).
    Status DecodeBase64Step(Kind kind, const NodeSet& nodes, const std::optional<C14nMethod>& method,
                            const std::vector<std::string>& prefixes, const ContentReader& external, Bytes& octets)
    {
        // The input is buffered whole, up to kMaxBufferedContent (64 MiB), because decoding needs
        // it at once.
        std::string text;
        auto collect = [&](std::span<const std::uint8_t> bytes) -> Status {
            if (text.size() + bytes.size() > kMaxBufferedContent)
                return Error{ErrorCode::InvalidInput, "Base64 object too large"};
            text.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            return Ok{};
        };
        if (kind == Kind::Nodes) { // a node set: its text content
            // After a canonicalisation, the canonical octets are the input. Otherwise the input is
            // the text and CDATA of the set in document order, without the enveloped signature's
            // text.
            if (method) {
                if (auto c = Canonicalise(m_doc, nodes, *method, prefixes, collect); !c)
                    return c;
            } else {
                xmlNodePtr top = nodes.apex ? nodes.apex : xmlDocGetRootElement(m_doc);
                for (xmlNodePtr n = top; n != nullptr; n = NextInOrder(n, top))
                    if ((n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) &&
                        !(nodes.excluded && Within(n, nodes.excluded)))
                        if (auto c = collect(
                                std::span(reinterpret_cast<const std::uint8_t*>(n->content), View(n->content).size()));
                            !c)
                            return c;
            }
        } else if (kind == Kind::Octets) {
            // Octets from an earlier Base64 step are decoded again.
            text.assign(octets.begin(), octets.end());
        } else if (auto read = external(collect); !read) {
            return read;
        }
        // XML whitespace is removed so line-wrapped Base64 decodes.
        std::erase_if(text, [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
        auto decoded = FromBase64(text);
        if (!decoded)
            return Error{ErrorCode::InvalidInput, "the Base64 transform's input is not Base64"};
        octets = std::move(*decoded);
        return Ok{};
    }

    xmlDocPtr m_doc;
    const IdIndex& m_ids;
    const XmlSignatureContext& m_context;
    const TrustAnchors& m_anchors;
    const StreamedContent* m_streamed; // null: the whole document is the tree
    std::vector<Coverage> m_coverage;  // of the signatures whose value verified
    bool m_verifiedAny = false;
    // One budget for every signature this checker sees, and so for the whole file.
    std::size_t m_shownBudget = kMaxSignedContentShown;
};

// Every ds:Signature of a document (or skeleton), in document order.
Result<std::vector<xmlNodePtr>> SignaturesOf(xmlDocPtr doc)
{
    // Nested signatures are included, inner after outer.
    xmlNodePtr root = xmlDocGetRootElement(doc);
    std::vector<xmlNodePtr> signatures;
    for (xmlNodePtr n = root; n != nullptr; n = NextInOrder(n, root))
        if (Is(n, kDsNs, "Signature"))
            signatures.push_back(n);
    // Too many signatures refuses the whole document instead of giving verdicts.
    if (signatures.size() > kMaxSignatures)
        return Error{ErrorCode::InvalidInput, "more than " + std::to_string(kMaxSignatures) + " signatures"};
    return signatures;
}

// Numbers the reports from firstNumber in document order and appends each signature's Id to the
// location; for example, location "entry" and Id "S1" give "entry S1". Uncovered content is then
// gathered only when at least one signature value verified.
XmlVerification CheckSignatures(xmlDocPtr doc, const std::vector<xmlNodePtr>& signatures, const IdIndex& ids,
                                const TrustAnchors& anchors, const XmlSignatureContext& context,
                                const StreamedContent* streamed)
{
    XmlVerification result;
    SignatureChecker checker(doc, ids, context, anchors, streamed);
    for (xmlNodePtr signature : signatures) {
        SignatureReport report;
        report.number = context.firstNumber + static_cast<int>(result.signatures.size());
        report.format = context.format;
        report.location = context.location;
        if (auto id = Attribute(signature, "Id"))
            report.location += (report.location.empty() ? "" : " ") + *id;
        checker.Check(signature, report);
        result.signatures.push_back(std::move(report));
    }
    // A document without signatures has no uncovered content listed.
    if (signatures.empty())
        return result;

    // What no verified reference covers. A skeleton dropped the content outside the signatures as
    // it went, noting where: all of it covered by a verified reference to the whole document.
    if (!checker.verifiedAny())
        return result; // no signature holds: nothing is covered, and the verdicts say so
    const SkeletonRecord* record = streamed != nullptr ? streamed->record : nullptr;
    std::size_t more = 0;
    // Finds uncovered places in the tree as held. In a skeleton these lie only around the
    // signatures.
    UncoveredFinder(doc, checker.coverage(), signatures, record).Find(result.uncoveredContent, more);
    // A verified whole-document reference covers everything the skeleton dropped, so the
    // skeleton's places are added only without one.
    const bool wholeDocument = std::any_of(checker.coverage().begin(), checker.coverage().end(),
                                           [](const Coverage& c) { return c.apex == nullptr; });
    if (record != nullptr && !wholeDocument) {
        for (const std::string& place : record->dropped)
            if (result.uncoveredContent.size() < kMaxUncoveredListed)
                result.uncoveredContent.push_back(place);
            else
                ++more;
        more += record->moreDropped;
    }
    // A single "+N" ends the list, counting the finder's overflow and the skeleton's together.
    if (more > 0)
        result.uncoveredContent.push_back("+" + std::to_string(more));
    return result;
}

// The tree case: identifiers are indexed over the whole document, and no streamed digests are
// involved.
Result<XmlVerification> VerifyParsed(Result<DocPtr> parsed, const TrustAnchors& anchors,
                                     const XmlSignatureContext& context)
{
    if (!parsed)
        return parsed.error();
    auto signatures = SignaturesOf(parsed->get());
    if (!signatures)
        return signatures.error();
    const IdIndex ids(xmlDocGetRootElement(parsed->get()));
    return CheckSignatures(parsed->get(), *signatures, ids, anchors, context, nullptr);
}

// ---- Large files, as a stream ------------------------------------------------------------------

// A "" reference the second pass can digest: the enveloped-signature transform first, then at most
// one canonicalisation (comments never selected), with a supported digest.
struct WholeDocumentJob {
    // The ds:Reference in the skeleton, which is the key for its digest in StreamedContent.
    xmlNodePtr reference;
    xml::DocumentForm form;
    std::string digest;
};

// Accepts a "" reference with a supported digest whose transforms are exactly enveloped, or
// enveloped then one canonicalisation. Anything else gives nullopt, and CheckReference later
// reports it Indeterminate. The ordinal tells the stream which signature to leave out, counted in
// the same document order as SignaturesOf.
std::optional<WholeDocumentJob> PlanWholeDocument(xmlNodePtr reference, std::size_t signatureOrdinal)
{
    xmlNodePtr digestMethod = Child(reference, kDsNs, "DigestMethod");
    const auto digest = DigestFor(digestMethod ? Attribute(digestMethod, "Algorithm").value_or("") : "");
    if (!digest)
        return std::nullopt;
    std::vector<xmlNodePtr> steps;
    for (xmlNodePtr transforms : Children(reference, kDsNs, "Transforms"))
        for (xmlNodePtr transform : Children(transforms, kDsNs, "Transform"))
            steps.push_back(transform);
    if (steps.empty() || steps.size() > 2 || Attribute(steps[0], "Algorithm").value_or("") != kEnveloped)
        return std::nullopt;
    WholeDocumentJob job{reference, {}, *digest};
    job.form.leftOutSignature = signatureOrdinal;
    if (steps.size() == 2) {
        const auto method = C14nFor(Attribute(steps[1], "Algorithm").value_or(""));
        if (!method)
            return std::nullopt;
        job.form.exclusive = method->mode == XML_C14N_EXCLUSIVE_1_0;
        if (job.form.exclusive)
            job.form.inclusivePrefixes = InclusivePrefixes(steps[1]);
    }
    return job;
}

// Pass one keeps a skeleton: the signatures whole and their ancestors' start tags, which give the
// signatures' own canonical forms and references exactly as in the whole document. Pass two
// streams the document once per "" reference for its digest, and finds the identifiers outside
// the signatures that the references name (to tell an element outside from a missing or
// ambiguous one).
Result<XmlVerification> VerifyStreamed(const std::filesystem::path& file, const TrustAnchors& anchors,
                                       const XmlSignatureContext& context)
{
    // Filled during pass one with the recorded steps and dropped places.
    SkeletonRecord record;
    auto skeleton = ParseBounded(ParserPtr(xmlCreateFileParserCtxt(file.c_str())), file.string(), &record);
    if (!skeleton)
        return skeleton.error();
    xmlDocPtr doc = skeleton->get();
    auto signatures = SignaturesOf(doc);
    if (!signatures)
        return signatures.error();
    // Without signatures, pass two is skipped and the result is empty.
    if (signatures->empty())
        return XmlVerification{};

    std::vector<WholeDocumentJob> jobs;
    std::set<std::string, std::less<>> named;
    // Collects the "" references to plan and the identifiers "#id" references name, so the stream
    // looks only for those.
    for (std::size_t i = 0; i < signatures->size(); ++i)
        for (xmlNodePtr reference : Children(Child((*signatures)[i], kDsNs, "SignedInfo"), kDsNs, "Reference")) {
            const auto uri = Attribute(reference, "URI");
            if (uri && uri->empty()) {
                if (auto job = PlanWholeDocument(reference, i))
                    jobs.push_back(std::move(*job));
            } else if (uri && uri->size() > 1 && (*uri)[0] == '#') {
                named.insert(uri->substr(1));
            }
        }

    // Only elements inside signatures are in the skeleton's index. Outside identifiers come from
    // the stream.
    IdIndex ids(xmlDocGetRootElement(doc), true);
    // Each identifier the stream reports that a reference names is counted in ids.outside, which
    // Find and OnlyOutside consult.
    const xml::IdentifierSink countNamed = [&](std::string_view id) {
        if (auto found = named.find(id); found != named.end())
            ++ids.outside[*found];
    };
    StreamedContent streamed;
    streamed.streamAbove = context.streamAbove;
    streamed.record = &record;
    // One pass per job, and at least one. Only the first collects identifiers. Without jobs, a
    // single pass with no form or sink just scans; with two jobs the file is read twice more.
    for (std::size_t j = 0; j < std::max<std::size_t>(jobs.size(), 1); ++j) {
        const xml::IdentifierSink& identifiers = j == 0 ? countNamed : xml::IdentifierSink{};
        if (jobs.empty()) {
            if (auto scanned = xml::CanonicaliseDocument(file, {}, {}, identifiers); !scanned)
                return scanned.error();
            break;
        }
        HashFunction hash(jobs[j].digest);
        if (auto reset = hash.Reset(); !reset)
            return reset.error();
        const xml::ByteSink toHash = [&](std::span<const std::uint8_t> bytes) { return hash.Update(bytes); };
        if (auto streamedPass = xml::CanonicaliseDocument(file, jobs[j].form, toHash, identifiers); !streamedPass)
            return streamedPass.error();
        auto value = hash.Finish();
        if (!value)
            return value.error();
        // The digest is keyed by the reference node for CheckReference.
        streamed.wholeDocumentDigests[jobs[j].reference] = std::move(value.value());
    }
    return CheckSignatures(doc, *signatures, ids, anchors, context, &streamed);
}

} // namespace

// Size decides the path. A file above streamAbove is streamed whatever its size; otherwise one
// above kMaxXmlSignatureFile is refused, and the rest is parsed whole.
Result<XmlVerification> VerifyXmlDocument(const std::filesystem::path& file, const TrustAnchors& anchors,
                                          const XmlSignatureContext& context)
{
    // Initialises libxml2 before any parser is created.
    xmlInitParser();
    auto size = RegularFileSize(file);
    if (!size)
        return size.error();
    if (size.value() > context.streamAbove)
        return VerifyStreamed(file, anchors, context);
    if (size.value() > kMaxXmlSignatureFile)
        return Error{ErrorCode::InvalidInput, file.string() + " is larger than the " +
                                                  std::to_string(kMaxXmlSignatureFile >> 20) +
                                                  " MiB an XML signature is checked in"};
    return VerifyParsed(ParseBounded(ParserPtr(xmlCreateFileParserCtxt(file.c_str())), file.string()), anchors,
                        context);
}

// An in-memory document is always parsed whole. The size bound also keeps the int length passed to
// libxml2 in range.
Result<XmlVerification> VerifyXmlDocument(std::span<const std::uint8_t> document, const TrustAnchors& anchors,
                                          const XmlSignatureContext& context)
{
    xmlInitParser();
    if (document.size() > kMaxXmlSignatureFile)
        return Error{ErrorCode::InvalidInput, "XML signature too large"};
    ParserPtr ctxt(
        xmlCreateMemoryParserCtxt(reinterpret_cast<const char*>(document.data()), static_cast<int>(document.size())));
    return VerifyParsed(
        ParseBounded(std::move(ctxt), context.location.empty() ? "the XML signature" : context.location), anchors,
        context);
}

// These wrappers drop the uncovered content and keep only the reports.
Result<std::vector<SignatureReport>> VerifyXmlSignatures(const std::filesystem::path& file, const TrustAnchors& anchors,
                                                         const XmlSignatureContext& context)
{
    auto verified = VerifyXmlDocument(file, anchors, context);
    if (!verified)
        return verified.error();
    return std::move(verified->signatures);
}

Result<std::vector<SignatureReport>> VerifyXmlSignatures(std::span<const std::uint8_t> document,
                                                         const TrustAnchors& anchors,
                                                         const XmlSignatureContext& context)
{
    auto verified = VerifyXmlDocument(document, anchors, context);
    if (!verified)
        return verified.error();
    return std::move(verified->signatures);
}

// Requires the root ASiCManifest in the ASiC namespace, exactly one SigReference and at least one
// DataObjectReference. Each object needs a URI, a DigestMethod and a Base64 DigestValue. An
// unsupported digest method keeps the object with an empty digest name.
Result<AsicManifest> ReadAsicManifest(std::span<const std::uint8_t> document, const std::string& name)
{
    constexpr std::string_view kAsicNs = "http://uri.etsi.org/02918/v1.2.1#";
    xmlInitParser();
    if (document.size() > kMaxXmlSignatureFile)
        return Error{ErrorCode::InvalidInput, name + " is too large"};
    ParserPtr ctxt(
        xmlCreateMemoryParserCtxt(reinterpret_cast<const char*>(document.data()), static_cast<int>(document.size())));
    auto parsed = ParseBounded(std::move(ctxt), name);
    if (!parsed)
        return parsed.error();
    xmlNodePtr root = xmlDocGetRootElement(parsed->get());
    if (!Is(root, kAsicNs, "ASiCManifest"))
        return Error{ErrorCode::InvalidInput, name + " is not an ASiC manifest"};
    AsicManifest manifest;
    const auto sigReferences = Children(root, kAsicNs, "SigReference");
    if (sigReferences.size() != 1)
        return Error{ErrorCode::InvalidInput, name + " does not name exactly one signature"};
    manifest.signatureUri = Attribute(sigReferences[0], "URI").value_or("");
    for (xmlNodePtr object : Children(root, kAsicNs, "DataObjectReference")) {
        AsicManifest::DataObject entry;
        entry.uri = Attribute(object, "URI").value_or("");
        xmlNodePtr method = Child(object, kDsNs, "DigestMethod");
        xmlNodePtr value = Child(object, kDsNs, "DigestValue");
        auto bytes = value ? Base64Text(value) : std::nullopt;
        if (entry.uri.empty() || method == nullptr || !bytes)
            return Error{ErrorCode::InvalidInput, name + " lists a data object without its URI or digest"};
        entry.digest = DigestFor(Attribute(method, "Algorithm").value_or("")).value_or("");
        entry.value = std::move(*bytes);
        manifest.objects.push_back(std::move(entry));
    }
    if (manifest.objects.empty())
        return Error{ErrorCode::InvalidInput, name + " lists no data object"};
    return manifest;
}

// Refuses a URI with a scheme, server, query or fragment, or containing any '#', then
// percent-decodes the rest; for example, "dir/a%20b.pdf" gives "dir/a b.pdf".
std::optional<std::string> DecodeRelativeUri(const std::string& uri)
{
    std::unique_ptr<xmlURI, void (*)(xmlURIPtr)> parsed(xmlParseURI(uri.c_str()), xmlFreeURI);
    if (!parsed || parsed->scheme != nullptr || parsed->server != nullptr || parsed->query != nullptr ||
        parsed->fragment != nullptr || uri.find('#') != std::string::npos)
        return std::nullopt;
    XmlText decoded(reinterpret_cast<xmlChar*>(xmlURIUnescapeString(uri.c_str(), 0, nullptr)));
    if (!decoded)
        return std::nullopt;
    return std::string(View(decoded.get()));
}

// Uses the default context: no resolver, so every detached reference is missing content, and
// numbering starts at 1. A failed read sets the report's failure and leaves its signatures empty.
void VerifyXmlFile(FileReport& report, const TrustAnchors& anchors, const VerifyOptions&)
{
    XmlSignatureContext context;
    auto verified = VerifyXmlDocument(report.file, anchors, context);
    if (!verified) {
        report.failure = verified.error();
        return;
    }
    report.signatures = std::move(verified->signatures);
    report.uncoveredContent = std::move(verified->uncoveredContent);
}

} // namespace telvar::engine::verify
