#include "signing/engine/xml/StreamingCanonicalizer.h"

#include "signing/engine/crypto/FileIo.h"
#include "signing/engine/xml/ParserError.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/uri.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string_view>
#include <unistd.h>

namespace telvar::engine::xml {

namespace {

constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kDsNamespace = "http://www.w3.org/2000/09/xmldsig#";
// Output is handed to the sinks in blocks of about this size.
constexpr std::size_t kSinkBlock = 256 * 1024;

std::string_view View(const xmlChar* text)
{
    return text == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(text));
}

std::string_view View(const xmlChar* text, int length)
{
    return std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
}

// Replacements of the ASCII characters an output form escapes; nullptr keeps the character.
using EscapeTable = std::array<const char*, 128>;

constexpr EscapeTable MakeTable(std::initializer_list<std::pair<char, const char*>> entries)
{
    EscapeTable table{};
    for (const auto& [c, replacement] : entries)
        table[static_cast<unsigned char>(c)] = replacement;
    return table;
}

// Canonical XML 1.0, section 2.3 (as libxml2's canonicaliser writes it).
constexpr EscapeTable kCanonicalText = MakeTable({{'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'\r', "&#xD;"}});
constexpr EscapeTable kCanonicalAttribute =
    MakeTable({{'&', "&amp;"}, {'<', "&lt;"}, {'"', "&quot;"}, {'\t', "&#x9;"}, {'\n', "&#xA;"}, {'\r', "&#xD;"}});
constexpr EscapeTable kCanonicalInstruction = MakeTable({{'\r', "&#xD;"}});
// libxml2's serialiser with an output encoding: text content and attribute values.
constexpr EscapeTable kSavedText = MakeTable({{'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'\r', "&#13;"}});
constexpr EscapeTable kSavedAttribute = MakeTable(
    {{'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\t', "&#9;"}, {'\n', "&#10;"}, {'\r', "&#13;"}});

const char* Replacement(const EscapeTable& table, char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u < 128 ? table[u] : nullptr;
}

void AppendEscaped(std::string& out, std::string_view text, const EscapeTable& table)
{
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char* replacement = Replacement(table, text[i]);
        if (replacement == nullptr)
            continue;
        out.append(text.data() + run, i - run);
        out.append(replacement);
        run = i + 1;
    }
    out.append(text.data() + run, text.size() - run);
}

// Whether any of the eight bytes in `word` is one that text escapes (& < > CR): the zero-byte test
// of each comparison, which has no false answers. Text is most of a large document, and this lets
// the scan pass over it eight bytes at a time.
bool HasTextSpecial(std::uint64_t word)
{
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    const auto hasZero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    return (hasZero(word ^ (ones * '&')) | hasZero(word ^ (ones * '<')) | hasZero(word ^ (ones * '>')) |
            hasZero(word ^ (ones * '\r'))) != 0;
}

// Text content goes to both outputs (or to the canonical one only, without `saved`); both forms
// escape the same four characters, so one scan serves both.
template <bool withSaved>
void AppendText(std::string& canonical, [[maybe_unused]] std::string* saved, std::string_view text)
{
    std::size_t run = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (i + 8 <= text.size()) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, sizeof word);
            if (!HasTextSpecial(word)) {
                i += 8;
                continue;
            }
        }
        const std::size_t blockEnd = std::min(i + 8, text.size());
        for (; i < blockEnd; ++i) {
            const char* replacement = Replacement(kCanonicalText, text[i]);
            if (replacement == nullptr)
                continue;
            canonical.append(text.data() + run, i - run).append(replacement);
            if constexpr (withSaved)
                saved->append(text.data() + run, i - run).append(Replacement(kSavedText, text[i]));
            run = i + 1;
        }
    }
    canonical.append(text.data() + run, text.size() - run);
    if constexpr (withSaved)
        saved->append(text.data() + run, text.size() - run);
}

// libxml2 writes namespace names and the XML declaration's values between double quotes, or single
// quotes when the text holds a double one, without escaping anything else.
void AppendQuoted(std::string& out, std::string_view text)
{
    if (text.find('"') == std::string_view::npos) {
        out.append("\"").append(text).append("\"");
    } else if (text.find('\'') == std::string_view::npos) {
        out.append("'").append(text).append("'");
    } else {
        out.append("\"");
        for (char c : text) {
            if (c == '"')
                out.append("&quot;");
            else
                out.push_back(c);
        }
        out.append("\"");
    }
}

// The parser keeps an ampersand in an attribute value as "&#38;" and leaves decoding to the tree
// builder; no other reference survives parsing.
std::string AttributeValue(std::string_view raw)
{
    std::string value;
    value.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '&' && raw.substr(i, 5) == "&#38;") {
            value.push_back('&');
            i += 4;
        } else {
            value.push_back(raw[i]);
        }
    }
    return value;
}

std::string QualifiedName(const xmlChar* prefix, const xmlChar* localName)
{
    std::string name;
    if (prefix != nullptr) {
        name.append(View(prefix));
        name.push_back(':');
    }
    name.append(View(localName));
    return name;
}

// The input file, read in large blocks for the parser (libxml2 asks for about 4 KB at a time) into
// the run's reused read buffer: a fresh zero-filled megabyte per document would be faulted in anew
// for every file of a batch.
class InputFile {
public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    Status Open(const std::filesystem::path& path)
    {
        m_path = path;
        m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0)
            return Failure(errno);
        return Ok{};
    }

    // libxml2's read callback: bytes copied, 0 at the end, -1 on an error.
    static int Read(void* context, char* buffer, int length)
    {
        auto* self = static_cast<InputFile*>(context);
        if (self->m_begin == self->m_end) {
            ssize_t n;
            do
                n = ::read(self->m_fd, self->m_block.data(), kFileChunkSize);
            while (n < 0 && errno == EINTR);
            if (n < 0) {
                self->m_errno = errno;
                return -1;
            }
            self->m_begin = 0;
            self->m_end = static_cast<std::size_t>(n);
            if (n == 0)
                return 0;
        }
        const std::size_t count = std::min(static_cast<std::size_t>(length), self->m_end - self->m_begin);
        std::memcpy(buffer, self->m_block.data() + self->m_begin, count);
        self->m_begin += count;
        return static_cast<int>(count);
    }

    // The read error that stopped the parser, if any.
    std::optional<Error> ReadError() const
    {
        if (m_errno == 0)
            return std::nullopt;
        return Failure(m_errno).error();
    }

private:
    Status Failure(int err) const
    {
        return Error{ErrorCode::Io, "cannot read " + m_path.string() + ": " + std::strerror(err)};
    }

    std::filesystem::path m_path;
    int m_fd = -1;
    ReadBuffer m_block;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
    int m_errno = 0;
};

struct ParserCtxtFree {
    void operator()(xmlParserCtxt* ctxt) const
    {
        xmlFreeDoc(ctxt->myDoc);
        ctxt->myDoc = nullptr;
        xmlFreeParserCtxt(ctxt);
    }
};

struct UriFree {
    void operator()(xmlURI* uri) const { xmlFreeURI(uri); }
};

enum class Position {
    BeforeRoot,
    InsideRoot,
    AfterRoot,
};

struct Attribute {
    const xmlChar* prefix; // nullptr: no prefix
    const xmlChar* uri;    // nullptr: no namespace (also for a prefix that is not declared)
    const xmlChar* localName;
    std::string value; // as the tree would hold it
};

// One pass over the parser's events, writing the output forms asked for: the signer's canonical
// and serialised forms of the whole document, or a verifier's canonical form (possibly exclusive,
// possibly leaving out a signature) and the identifiers outside the signatures.
class Pass {
public:
    Pass(xmlParserCtxtPtr ctxt, const ByteSink& canonical, const ByteSink& serialised, const DocumentForm& form,
         const IdentifierSink& identifiers)
        : m_ctxt(ctxt), m_canonicalSink(canonical), m_serialisedSink(serialised), m_form(form),
          m_identifiers(identifiers), m_canonicalOn(static_cast<bool>(canonical)),
          m_serialise(static_cast<bool>(serialised))
    {
        // Room for a block and the event that overflows it, so the texts do not grow by copying.
        m_canonical.reserve(2 * kSinkBlock);
        m_saved.reserve(2 * kSinkBlock);
    }

    bool doctype = false;
    bool tooDeep = false;
    bool tooManyNamespaces = false;
    int relativeNamespaceLine = 0;
    Status sinkStatus = Ok{};
    bool sawRoot = false;
    StreamedDocument document;

    Status Finish()
    {
        CloseCdata();
        Flush(true);
        return sinkStatus;
    }

    void StartDocument()
    {
        if (!m_serialise)
            return;
        // The declaration libxml2 writes for a parsed document saved as UTF-8.
        m_saved.append("<?xml version=");
        AppendQuoted(m_saved, m_ctxt->version != nullptr ? View(m_ctxt->version) : std::string_view("1.0"));
        m_saved.append(" encoding=\"UTF-8\"");
        if (m_ctxt->standalone == 0)
            m_saved.append(" standalone=\"no\"");
        else if (m_ctxt->standalone == 1)
            m_saved.append(" standalone=\"yes\"");
        m_saved.append("?>\n");
    }

    void StartElement(const xmlChar* localName, const xmlChar* prefix, const xmlChar* elementUri, int nbNamespaces,
                      const xmlChar** namespaces, int nbAttributes, const xmlChar** attributes)
    {
        const std::size_t inScope =
            (m_namespacesInScope.empty() ? 0 : m_namespacesInScope.back()) + static_cast<std::size_t>(nbNamespaces);
        if (++m_depth > kMaxDepth) {
            tooDeep = true;
            Stop();
            return;
        }
        if (inScope > kMaxNamespacesInScope) {
            tooManyNamespaces = true;
            Stop();
            return;
        }
        m_namespacesInScope.push_back(inScope);

        std::vector<NamespaceDeclaration> declared;
        declared.reserve(static_cast<std::size_t>(nbNamespaces));
        for (int i = 0; i < nbNamespaces; ++i) {
            NamespaceDeclaration ns{std::string(View(namespaces[2 * i])), std::string(View(namespaces[2 * i + 1]))};
            // Canonical XML refuses relative namespace names.
            if (!ns.uri.empty()) {
                std::unique_ptr<xmlURI, UriFree> uri(xmlParseURI(ns.uri.c_str()));
                if (!uri || uri->scheme == nullptr || uri->scheme[0] == '\0') {
                    relativeNamespaceLine = xmlSAX2GetLineNumber(m_ctxt);
                    Stop();
                    return;
                }
            }
            declared.push_back(std::move(ns));
        }
        std::vector<Attribute> attrs;
        attrs.reserve(static_cast<std::size_t>(nbAttributes));
        for (int i = 0; i < nbAttributes; ++i) {
            const xmlChar** a = attributes + 5 * i;
            std::string_view raw(reinterpret_cast<const char*>(a[3]), static_cast<std::size_t>(a[4] - a[3]));
            attrs.push_back({a[1], a[1] != nullptr ? a[2] : nullptr, a[0],
                             raw.find('&') == std::string_view::npos ? std::string(raw) : AttributeValue(raw)});
        }

        const std::string name = QualifiedName(prefix, localName);
        if (m_serialise) {
            CloseOpenContent();
            WriteSavedStartTag(name, declared, attrs);
            WriteCanonicalStartTag(name, declared, attrs);
        } else {
            VerifierStartTag(name, localName, prefix, elementUri, declared, attrs);
        }
        if (m_depth == 1) {
            sawRoot = true;
            m_position = Position::InsideRoot;
            document.root.qualifiedName = name;
            document.root.namespaces = declared;
            for (const Attribute& attr : attrs)
                if (attr.uri != nullptr && View(attr.uri) == kXmlNamespace)
                    document.root.xmlAttributes.push_back({std::string(View(attr.localName)), attr.value});
        }
        m_scopeStart.push_back(m_bindings.size());
        for (auto& ns : declared)
            m_bindings.push_back(std::move(ns));
        m_startTagOpen = true;
        Flush(false);
    }

    void EndElement(const xmlChar* localName, const xmlChar* prefix)
    {
        if (!m_serialise)
            return VerifierEndTag(localName, prefix);
        CloseCdata();
        --m_depth;
        m_namespacesInScope.pop_back();
        m_bindings.resize(m_scopeStart.back());
        m_scopeStart.pop_back();
        const std::string name = QualifiedName(prefix, localName);
        m_canonical.append("</").append(name).append(">");
        if (m_depth == 0) {
            // The signature goes inside the document element, so its start tag is never closed
            // as an empty element and its end tag waits in the tail.
            if (m_startTagOpen)
                m_saved.append(">");
            m_startTagOpen = false;
            document.tail = "</" + name + ">\n";
            m_position = Position::AfterRoot;
        } else if (m_startTagOpen) {
            m_saved.append("/>");
            m_startTagOpen = false;
        } else {
            m_saved.append("</").append(name).append(">");
        }
        Flush(false);
    }

    void Characters(std::string_view text)
    {
        if (m_position != Position::InsideRoot)
            return;
        if (!m_serialise)
            return VerifierText(text);
        CloseOpenContent();
        AppendText<true>(m_canonical, &m_saved, text);
        Flush(false);
    }

    // The tree builder merges adjacent CDATA sections into one node, and the serialiser ends a
    // section after every "]]" that a ">" follows, starting the next one with the ">"; both are
    // followed so the output matches a saved tree.
    void Cdata(std::string_view text)
    {
        if (m_position != Position::InsideRoot)
            return;
        if (!m_serialise)
            return VerifierCdata(text);
        if (!m_cdataOpen) {
            CloseOpenContent();
            m_saved.append("<![CDATA[");
            m_cdataOpen = true;
            m_cdataTail.clear();
        }
        // The two characters before position i of the merged section.
        const auto before = [&](std::size_t i, std::size_t back) -> char {
            if (i >= back)
                return text[i - back];
            const std::size_t fromTail = back - i;
            return m_cdataTail.size() >= fromTail ? m_cdataTail[m_cdataTail.size() - fromTail] : '\0';
        };
        std::size_t run = 0;
        for (std::size_t i = text.find('>'); i != std::string_view::npos; i = text.find('>', i + 1)) {
            if (before(i, 1) == ']' && before(i, 2) == ']') {
                m_saved.append(text.data() + run, i - run).append("]]><![CDATA[");
                run = i;
            }
        }
        m_saved.append(text.data() + run, text.size() - run);
        m_cdataTail.append(text.substr(text.size() > 2 ? text.size() - 2 : 0));
        if (m_cdataTail.size() > 2)
            m_cdataTail.erase(0, m_cdataTail.size() - 2);
        AppendEscaped(m_canonical, text, kCanonicalText);
        Flush(false);
    }

    void Comment(std::string_view text)
    {
        if (!m_serialise)
            return; // no canonical form here keeps comments
        std::string saved = "<!--";
        saved.append(text).append("-->");
        Misc(saved, std::string());
    }

    void ProcessingInstruction(const xmlChar* target, const xmlChar* data)
    {
        if (!m_serialise) {
            if (Writing())
                Misc({}, CanonicalInstruction(target, data));
            return;
        }
        std::string saved = "<?";
        saved.append(View(target));
        if (data != nullptr)
            saved.append(" ").append(View(data));
        saved.append("?>");
        Misc(saved, CanonicalInstruction(target, data));
    }

    void Stop() { xmlStopParser(m_ctxt); }

private:
    static std::string CanonicalInstruction(const xmlChar* target, const xmlChar* data)
    {
        std::string canonical = "<?";
        canonical.append(View(target));
        if (data != nullptr && data[0] != '\0') {
            canonical.append(" ");
            AppendEscaped(canonical, View(data), kCanonicalInstruction);
        }
        canonical.append("?>");
        return canonical;
    }

    // A verifier's pass (no serialised form): kept out of line, so the signer's hot path is compiled
    // as it was before these existed.
    [[gnu::noinline]] void VerifierStartTag(const std::string& name, const xmlChar* localName, const xmlChar* prefix,
                                            const xmlChar* elementUri,
                                            const std::vector<NamespaceDeclaration>& declared,
                                            std::vector<Attribute>& attrs)
    {
        NoteSignatures(localName, elementUri, attrs);
        if (m_form.exclusive)
            m_renderedStart.push_back(m_rendered.size());
        if (!Writing())
            return;
        if (m_form.exclusive)
            WriteExclusiveStartTag(name, View(prefix), prefix != nullptr && elementUri == nullptr, declared, attrs);
        else
            WriteCanonicalStartTag(name, declared, attrs);
    }

    [[gnu::noinline]] void VerifierEndTag(const xmlChar* localName, const xmlChar* prefix)
    {
        --m_depth;
        m_namespacesInScope.pop_back();
        m_bindings.resize(m_scopeStart.back());
        m_scopeStart.pop_back();
        if (m_form.exclusive) {
            m_rendered.resize(m_renderedStart.back());
            m_renderedStart.pop_back();
        }
        if (Writing())
            m_canonical.append("</").append(QualifiedName(prefix, localName)).append(">");
        if (m_leftOutDepth == m_depth + 1)
            m_leftOutDepth = 0;
        if (m_signatureDepth == m_depth + 1)
            m_signatureDepth = 0;
        if (m_depth == 0)
            m_position = Position::AfterRoot;
        Flush(false);
    }

    [[gnu::noinline]] void VerifierText(std::string_view text)
    {
        if (Writing())
            AppendText<false>(m_canonical, nullptr, text);
        Flush(false);
    }

    [[gnu::noinline]] void VerifierCdata(std::string_view text)
    {
        if (Writing())
            AppendEscaped(m_canonical, text, kCanonicalText);
        Flush(false);
    }

    // Canonical output goes on unless this pass writes none or is inside the left-out signature.
    bool Writing() const { return m_canonicalOn && m_leftOutDepth == 0; }

    // Counts the ds:Signature elements (the left-out one starts its silence) and reports the
    // identifiers outside them.
    [[gnu::noinline]] void NoteSignatures(const xmlChar* localName, const xmlChar* elementUri,
                                          const std::vector<Attribute>& attrs)
    {
        if (elementUri != nullptr && View(localName) == "Signature" && View(elementUri) == kDsNamespace) {
            const std::size_t ordinal = m_signaturesSeen++;
            if (m_leftOutDepth == 0 && m_form.leftOutSignature == ordinal)
                m_leftOutDepth = m_depth;
            if (m_signatureDepth == 0)
                m_signatureDepth = m_depth;
        }
        if (m_identifiers && m_signatureDepth == 0)
            ReportIdentifiers(attrs);
    }

    void ReportIdentifiers(const std::vector<Attribute>& attrs) const
    {
        for (const Attribute& attr : attrs) {
            const std::string_view name = View(attr.localName);
            const bool plain =
                attr.uri == nullptr && attr.prefix == nullptr && (name == "Id" || name == "ID" || name == "id");
            const bool xmlId = attr.uri != nullptr && View(attr.uri) == kXmlNamespace && name == "id";
            if (plain || xmlId)
                m_identifiers(attr.value);
        }
    }
    // A comment or processing instruction: canonical form empty for a comment.
    void Misc(const std::string& saved, const std::string& canonical)
    {
        if (!m_serialise) {
            if (m_position == Position::BeforeRoot)
                m_canonical.append(canonical).append("\n");
            else if (m_position == Position::AfterRoot)
                m_canonical.append("\n").append(canonical);
            else
                m_canonical.append(canonical);
            Flush(false);
            return;
        }
        switch (m_position) {
        case Position::BeforeRoot:
            m_saved.append(saved).append("\n");
            if (!canonical.empty())
                m_canonical.append(canonical).append("\n");
            break;
        case Position::InsideRoot:
            CloseOpenContent();
            m_saved.append(saved);
            m_canonical.append(canonical);
            break;
        case Position::AfterRoot:
            document.tail.append(saved).append("\n");
            if (!canonical.empty())
                m_canonical.append("\n").append(canonical);
            break;
        }
        Flush(false);
    }

    // Before any child content: the parent's start tag gets its ">", a CDATA run ends.
    void CloseOpenContent()
    {
        CloseCdata();
        if (m_startTagOpen) {
            m_saved.append(">");
            m_startTagOpen = false;
        }
    }

    void CloseCdata()
    {
        if (!m_cdataOpen)
            return;
        m_saved.append("]]>");
        m_cdataOpen = false;
    }

    void WriteSavedStartTag(const std::string& name, const std::vector<NamespaceDeclaration>& declared,
                            const std::vector<Attribute>& attrs)
    {
        m_saved.append("<").append(name);
        for (const auto& ns : declared) {
            m_saved.append(ns.prefix.empty() ? " xmlns=" : " xmlns:" + ns.prefix + "=");
            AppendQuoted(m_saved, ns.uri);
        }
        for (const Attribute& attr : attrs) {
            m_saved.append(" ").append(QualifiedName(attr.prefix, attr.localName)).append("=\"");
            AppendEscaped(m_saved, attr.value, kSavedAttribute);
            m_saved.append("\"");
        }
    }

    // The binding of `prefix` in the parent's scope, nullptr when there is none.
    const NamespaceDeclaration* ParentBinding(const std::string& prefix) const
    {
        for (std::size_t i = m_bindings.size(); i-- > 0;)
            if (m_bindings[i].prefix == prefix)
                return &m_bindings[i];
        return nullptr;
    }

    // The binding of `prefix` inside the element that declares `declared`, nullptr when there is none.
    const NamespaceDeclaration* Binding(const std::string& prefix,
                                        const std::vector<NamespaceDeclaration>& declared) const
    {
        for (std::size_t i = declared.size(); i-- > 0;)
            if (declared[i].prefix == prefix)
                return &declared[i];
        return ParentBinding(prefix);
    }

    // The value the nearest ancestor rendered for `prefix`, nullptr when none did.
    const NamespaceDeclaration* RenderedBinding(const std::string& prefix) const
    {
        for (std::size_t i = m_rendered.size(); i-- > 0;)
            if (m_rendered[i].prefix == prefix)
                return &m_rendered[i];
        return nullptr;
    }

    // Exclusive canonicalisation renders a prefix where the element or one of its attributes uses
    // it, or where the caller lists it, unless the nearest ancestor that rendered the prefix gave
    // it the same value; an element without a default namespace undoes a rendered one.
    // Kept out of line: the signer's inclusive start tags are the hot path.
    [[gnu::noinline]] void ExclusiveNamespaces(std::string_view elementPrefix, bool undeclaredPrefix,
                                               const std::vector<NamespaceDeclaration>& declared,
                                               const std::vector<Attribute>& attrs,
                                               std::vector<const NamespaceDeclaration*>& rendered)
    {
        const std::size_t first = m_rendered.size();
        std::vector<std::string> used;
        // An element under a prefix no declaration binds is in no namespace, so it uses the default one.
        used.emplace_back(undeclaredPrefix ? std::string_view() : elementPrefix);
        for (const Attribute& attr : attrs)
            if (attr.prefix != nullptr && attr.uri != nullptr)
                used.emplace_back(View(attr.prefix));
        for (const std::string& listed : m_form.inclusivePrefixes)
            used.push_back(listed == "#default" ? std::string() : listed);
        std::sort(used.begin(), used.end());
        used.erase(std::unique(used.begin(), used.end()), used.end());
        for (const std::string& prefix : used) {
            if (prefix == "xml")
                continue;
            const NamespaceDeclaration* bound = Binding(prefix, declared);
            const std::string uri = bound != nullptr ? bound->uri : std::string();
            const NamespaceDeclaration* shown = RenderedBinding(prefix);
            const bool render = uri.empty() ? prefix.empty() && shown != nullptr && !shown->uri.empty()
                                            : shown == nullptr || shown->uri != uri;
            if (render)
                m_rendered.push_back({prefix, uri});
        }
        for (std::size_t i = first; i < m_rendered.size(); ++i)
            rendered.push_back(&m_rendered[i]);
    }

    void WriteCanonicalStartTag(const std::string& name, const std::vector<NamespaceDeclaration>& declared,
                                std::vector<Attribute>& attrs)
    {
        m_canonical.append("<").append(name);
        // Every element is in the node set, so a declaration is rendered when it changes what the
        // parent's scope binds the prefix to; xmlns="" only undoes a default namespace.
        std::vector<const NamespaceDeclaration*> rendered;
        for (const auto& ns : declared) {
            const NamespaceDeclaration* inherited = ParentBinding(ns.prefix);
            if (inherited != nullptr ? inherited->uri != ns.uri : !(ns.prefix.empty() && ns.uri.empty()))
                rendered.push_back(&ns);
        }
        WriteCanonicalNamespacesAndAttributes(rendered, attrs);
    }

    [[gnu::noinline]] void WriteExclusiveStartTag(const std::string& name, std::string_view prefix,
                                                  bool undeclaredPrefix,
                                                  const std::vector<NamespaceDeclaration>& declared,
                                                  std::vector<Attribute>& attrs)
    {
        m_canonical.append("<").append(name);
        std::vector<const NamespaceDeclaration*> rendered;
        ExclusiveNamespaces(prefix, undeclaredPrefix, declared, attrs, rendered);
        WriteCanonicalNamespacesAndAttributes(rendered, attrs);
    }

    void WriteCanonicalNamespacesAndAttributes(std::vector<const NamespaceDeclaration*>& rendered,
                                               std::vector<Attribute>& attrs)
    {
        std::sort(rendered.begin(), rendered.end(),
                  [](const NamespaceDeclaration* a, const NamespaceDeclaration* b) { return a->prefix < b->prefix; });
        for (const NamespaceDeclaration* ns : rendered) {
            m_canonical.append(ns->prefix.empty() ? " xmlns=\"" : " xmlns:" + ns->prefix + "=\"");
            m_canonical.append(ns->uri).append("\"");
        }
        // Attributes without a namespace first, by name; then by namespace name and local name.
        // Equal keys (one namespace under two prefixes) come in reverse document order, as libxml2
        // inserts each into its sorted list before the equal ones.
        std::reverse(attrs.begin(), attrs.end());
        std::stable_sort(attrs.begin(), attrs.end(), [](const Attribute& a, const Attribute& b) {
            if ((a.uri == nullptr) != (b.uri == nullptr))
                return a.uri == nullptr;
            if (a.uri == nullptr)
                return QualifiedName(a.prefix, a.localName) < QualifiedName(b.prefix, b.localName);
            if (const int byUri = View(a.uri).compare(View(b.uri)); byUri != 0)
                return byUri < 0;
            return View(a.localName) < View(b.localName);
        });
        for (const Attribute& attr : attrs) {
            m_canonical.append(" ").append(QualifiedName(attr.prefix, attr.localName)).append("=\"");
            AppendEscaped(m_canonical, attr.value, kCanonicalAttribute);
            m_canonical.append("\"");
        }
        m_canonical.append(">");
    }

    void Flush(bool all)
    {
        if (!sinkStatus)
            return;
        if (!m_canonicalOn)
            m_canonical.clear();
        else if (all || m_canonical.size() >= kSinkBlock) {
            sinkStatus = m_canonicalSink(
                std::span(reinterpret_cast<const std::uint8_t*>(m_canonical.data()), m_canonical.size()));
            m_canonical.clear();
        }
        if (sinkStatus && m_serialise && (all || m_saved.size() >= kSinkBlock)) {
            sinkStatus =
                m_serialisedSink(std::span(reinterpret_cast<const std::uint8_t*>(m_saved.data()), m_saved.size()));
            m_saved.clear();
        }
        if (!sinkStatus)
            Stop();
    }

    xmlParserCtxtPtr m_ctxt;
    const ByteSink& m_canonicalSink;
    const ByteSink& m_serialisedSink;
    const DocumentForm& m_form;
    const IdentifierSink& m_identifiers;
    const bool m_canonicalOn;
    const bool m_serialise;
    std::size_t m_signaturesSeen = 0;
    int m_leftOutDepth = 0;                       // depth of the left-out signature while inside it, else 0
    int m_signatureDepth = 0;                     // depth of the outermost open ds:Signature, else 0
    std::vector<NamespaceDeclaration> m_rendered; // exclusive form: declarations rendered by open elements
    std::vector<std::size_t> m_renderedStart;     // where each open element's rendered declarations begin
    std::string m_canonical;
    std::string m_saved;
    Position m_position = Position::BeforeRoot;
    int m_depth = 0;
    std::vector<std::size_t> m_namespacesInScope; // declarations in scope after each open element
    std::vector<NamespaceDeclaration> m_bindings; // declarations of the open elements, outermost first
    std::vector<std::size_t> m_scopeStart;        // where each open element's declarations begin
    bool m_startTagOpen = false;
    bool m_cdataOpen = false;
    std::string m_cdataTail; // the last two characters of the open CDATA run
};

Pass& PassOf(void* ctx)
{
    return *static_cast<Pass*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
}

// A document type declaration stops the parse before its internal subset is read: entity
// declarations (external ones above all) are never processed, and a document whose canonical form
// would depend on DTD processing is not signed at all.
void OnDoctype(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*)
{
    PassOf(ctx).doctype = true;
    PassOf(ctx).Stop();
}

xmlParserInputPtr OnResolveEntity(void* ctx, const xmlChar*, const xmlChar*)
{
    PassOf(ctx).doctype = true;
    PassOf(ctx).Stop();
    return nullptr;
}

void OnStartDocument(void* ctx)
{
    PassOf(ctx).StartDocument();
}

[[gnu::flatten]] void OnStartElement(void* ctx, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri,
                                     int nbNamespaces, const xmlChar** namespaces, int nbAttributes, int,
                                     const xmlChar** attributes)
{
    PassOf(ctx).StartElement(localName, prefix, uri, nbNamespaces, namespaces, nbAttributes, attributes);
}

[[gnu::flatten]] void OnEndElement(void* ctx, const xmlChar* localName, const xmlChar* prefix, const xmlChar*)
{
    PassOf(ctx).EndElement(localName, prefix);
}

[[gnu::flatten]] void OnCharacters(void* ctx, const xmlChar* text, int length)
{
    PassOf(ctx).Characters(View(text, length));
}

void OnCdata(void* ctx, const xmlChar* text, int length)
{
    PassOf(ctx).Cdata(View(text, length));
}

void OnComment(void* ctx, const xmlChar* text)
{
    PassOf(ctx).Comment(View(text));
}

void OnProcessingInstruction(void* ctx, const xmlChar* target, const xmlChar* data)
{
    PassOf(ctx).ProcessingInstruction(target, data);
}

} // namespace

namespace {

Result<StreamedDocument> RunPass(const std::filesystem::path& input, const ByteSink& canonical,
                                 const ByteSink& serialised, const DocumentForm& form,
                                 const IdentifierSink& identifiers)
{
    xmlInitParser();
    InputFile file;
    if (auto opened = file.Open(input); !opened)
        return opened.error();
    std::unique_ptr<xmlParserCtxt, ParserCtxtFree> ctxt(
        xmlCreateIOParserCtxt(nullptr, nullptr, InputFile::Read, nullptr, &file, XML_CHAR_ENCODING_NONE));
    if (!ctxt)
        return Error{ErrorCode::InvalidInput, "cannot start the XML parser"};
    // No network, no DTD loading, no entity substitution, no messages on stderr. HUGE lifts the size
    // limits on text nodes (large embedded attachments); entities never get that far. It also lifts
    // libxml2's depth limit, so depth and namespace declarations are bounded by our own handlers.
    xmlCtxtUseOptions(ctxt.get(), XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    ctxt->loadsubset = 0;
    ctxt->replaceEntities = 0;
    ctxt->validate = 0;

    // No tree: every event is written out as it comes.
    xmlSAXHandler* sax = ctxt->sax;
    sax->internalSubset = OnDoctype;
    sax->externalSubset = nullptr;
    sax->resolveEntity = OnResolveEntity;
    sax->reference = nullptr;
    sax->startDocument = OnStartDocument;
    sax->endDocument = nullptr;
    sax->startElementNs = OnStartElement;
    sax->endElementNs = OnEndElement;
    sax->characters = OnCharacters;
    sax->ignorableWhitespace = OnCharacters;
    sax->cdataBlock = OnCdata;
    sax->comment = OnComment;
    sax->processingInstruction = OnProcessingInstruction;

    Pass pass(ctxt.get(), canonical, serialised, form, identifiers);
    ctxt->_private = &pass;
    xmlParseDocument(ctxt.get());

    const std::string name = input.string();
    if (pass.doctype)
        return Error{ErrorCode::InvalidInput,
                     name + " has a document type declaration (DTD); such documents are not signed, "
                            "because their entities and default attributes would change what is signed"};
    if (pass.tooDeep)
        return Error{ErrorCode::InvalidInput, name + " has elements nested more than " + std::to_string(kMaxDepth) +
                                                  " levels deep; it is not signed"};
    if (pass.tooManyNamespaces)
        return Error{ErrorCode::InvalidInput, name + " declares more than " + std::to_string(kMaxNamespacesInScope) +
                                                  " namespaces in one scope; it is not signed"};
    if (pass.relativeNamespaceLine != 0)
        return Error{ErrorCode::InvalidInput, "the XML document cannot be canonicalised: the namespace name declared "
                                              "on line " +
                                                  std::to_string(pass.relativeNamespaceLine) +
                                                  " is not an absolute URI"};
    if (auto readError = file.ReadError())
        return *readError;
    if (auto finished = pass.Finish(); !finished)
        return finished.error();
    if (!ctxt->wellFormed) {
        return Error{ErrorCode::InvalidInput, MalformedXmlMessage(ctxt.get(), name)};
    }
    if (!pass.sawRoot)
        return Error{ErrorCode::InvalidInput, name + " has no root element"};
    // libxml2 takes a NUL byte for the end of its input: what follows one after the document
    // element would be silently left out of both the signature and the signed file.
    char probe;
    if (ctxt->input->cur < ctxt->input->end || InputFile::Read(&file, &probe, 1) != 0)
        return Error{ErrorCode::InvalidInput, "malformed XML in " + name + " (line " +
                                                  std::to_string(ctxt->input->line) +
                                                  "): a NUL byte ends the document before the end of the file"};
    return std::move(pass.document);
}

} // namespace

Result<StreamedDocument> StreamDocument(const std::filesystem::path& input, const ByteSink& canonical,
                                        const ByteSink& serialised)
{
    return RunPass(input, canonical, serialised, DocumentForm{}, IdentifierSink{});
}

Status CanonicaliseDocument(const std::filesystem::path& input, const DocumentForm& form, const ByteSink& canonical,
                            const IdentifierSink& identifiers)
{
    auto passed = RunPass(input, canonical, ByteSink{}, form, identifiers);
    if (!passed)
        return passed.error();
    return Ok{};
}

} // namespace telvar::engine::xml
