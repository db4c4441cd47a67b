// Signatures of a PDF: each signature field's CMS checked over the bytes its ByteRange covers, read
// from the file itself (never from what a parser made of it), and what the file gained after the
// revision it signed, told by comparing that revision with the document as it stands.

#include "signing/engine/crypto/Encoding.h"
#include "signing/engine/verify/CmsSignerCheck.h"
#include "signing/engine/verify/FormatVerifiers.h"

#include "signing/engine/pdf/PdfSyntax.h"
#include "signing/engine/pdf/QpdfInput.h"

#include <qpdf/InputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFExc.hh>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace telvar::engine::verify {

namespace {

// A signature's hole never comes near this: a CMS with a long chain and revocation data is some
// tens of kilobytes.
constexpr std::uint64_t MaxContentsHole = 8 * 1024 * 1024;
// More signatures than this in one file is no document anyone signs.
constexpr std::size_t MaxSignatures = 1000;

struct FileCloser {
    void operator()(std::FILE* file) const
    {
        if (file)
            std::fclose(file);
    }
};

// A file read only up to a given length: the revision a signature covers, seen as the whole file.
// Read with pread: the document's own reader shares the descriptor's offset, and both are read by
// turns while the revision is compared with the document.
class RevisionInputSource : public InputSource {
public:
    RevisionInputSource(int fd, std::string name, qpdf_offset_t length)
        : m_fd(fd), m_name(std::move(name)), m_length(length), m_buffer(64 * 1024)
    {
    }

    qpdf_offset_t findAndSkipNextEOL() override
    {
        char c = 0;
        while (read(&c, 1) == 1) {
            if (c == '\r' || c == '\n') {
                const qpdf_offset_t eol = tell() - 1;
                while (read(&c, 1) == 1)
                    if (c != '\r' && c != '\n') {
                        unreadCh(c);
                        break;
                    }
                return eol;
            }
        }
        return tell();
    }
    std::string const& getName() const override { return m_name; }
    qpdf_offset_t tell() override { return m_position; }
    void seek(qpdf_offset_t offset, int whence) override
    {
        qpdf_offset_t target = offset;
        if (whence == SEEK_CUR)
            target = m_position + offset;
        else if (whence == SEEK_END)
            target = m_length + offset;
        if (target < 0)
            throw std::runtime_error("seek before the start of " + m_name);
        m_position = std::min(target, m_length);
    }
    void rewind() override { m_position = 0; }
    size_t read(char* out, size_t length) override
    {
        last_offset = m_position;
        size_t done = 0;
        while (done < length && m_position < m_length) {
            if (m_position < m_bufferStart || m_position >= m_bufferStart + m_bufferFill)
                Fill();
            const auto from = static_cast<std::size_t>(m_position - m_bufferStart);
            const std::size_t n = std::min(length - done, static_cast<std::size_t>(m_bufferFill) - from);
            std::memcpy(out + done, m_buffer.data() + from, n);
            done += n;
            m_position += static_cast<qpdf_offset_t>(n);
        }
        return done;
    }
    void unreadCh(char) override
    {
        if (m_position > 0)
            --m_position;
    }

private:
    void Fill()
    {
        const std::size_t wanted = static_cast<std::size_t>(
            std::min<qpdf_offset_t>(static_cast<qpdf_offset_t>(m_buffer.size()), m_length - m_position));
        ssize_t n = 0;
        do
            n = ::pread(m_fd, m_buffer.data(), wanted, static_cast<off_t>(m_position));
        while (n < 0 && errno == EINTR);
        if (n <= 0)
            throw std::runtime_error("cannot read " + m_name);
        m_bufferStart = m_position;
        m_bufferFill = n;
    }

    int m_fd;
    std::string m_name;
    qpdf_offset_t m_length;
    qpdf_offset_t m_position = 0;
    std::vector<char> m_buffer;
    qpdf_offset_t m_bufferStart = 0;
    qpdf_offset_t m_bufferFill = 0;
};

Status ReadAt(int fd, std::uint64_t offset, std::uint8_t* out, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return Error{ErrorCode::Io, n < 0 ? std::strerror(errno) : "the file ends early"};
        out += n;
        offset += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    return Ok{};
}

// A PDF date "D:YYYYMMDDHHmmSSOHH'mm'" (everything after the year optional) as UTC.
std::optional<std::time_t> ParsePdfDate(const std::string& text)
{
    std::string_view s = text;
    if (s.rfind("D:", 0) == 0)
        s.remove_prefix(2);
    auto number = [&s](std::size_t digits, int fallback, int low, int high) -> std::optional<int> {
        if (s.size() < digits || !std::all_of(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(digits),
                                              [](char c) { return c >= '0' && c <= '9'; }))
            return fallback;
        int value = 0;
        for (std::size_t i = 0; i < digits; ++i)
            value = value * 10 + (s[i] - '0');
        s.remove_prefix(digits);
        if (value < low || value > high)
            return std::nullopt;
        return value;
    };
    if (s.size() < 4)
        return std::nullopt;
    auto year = number(4, -1, 1900, 9999);
    auto month = number(2, 1, 1, 12);
    auto day = number(2, 1, 1, 31);
    auto hour = number(2, 0, 0, 23);
    auto minute = number(2, 0, 0, 59);
    auto second = number(2, 0, 0, 60);
    if (!year || *year < 0 || !month || !day || !hour || !minute || !second)
        return std::nullopt;
    struct tm tm {};
    tm.tm_year = *year - 1900;
    tm.tm_mon = *month - 1;
    tm.tm_mday = *day;
    tm.tm_hour = *hour;
    tm.tm_min = *minute;
    tm.tm_sec = *second;
    std::time_t when = timegm(&tm);
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        const int sign = s[0] == '+' ? 1 : -1;
        s.remove_prefix(1);
        auto offsetHours = number(2, 0, 0, 23);
        if (!s.empty() && s[0] == '\'')
            s.remove_prefix(1);
        auto offsetMinutes = number(2, 0, 0, 59);
        if (!offsetHours || !offsetMinutes)
            return std::nullopt;
        when -= sign * (*offsetHours * 3600 + *offsetMinutes * 60);
    }
    return when;
}

// --- what changed after a signed revision --------------------------------------------------------
//
// Every object of the document as it stands is compared with the same object in the signed revision,
// wherever a later cross-reference table says its body is (an older body included). A changed object
// is judged by what it is used as in either version, never by the type it declares: a page or what a
// page shows, an annotation and its appearance, a form field, the catalog. Only the field, widget,
// appearance and value of a later signature, held in that signature's own signed bytes, count as
// that signature's.

enum class Use : std::uint8_t {
    Information,    // the trailer's /Info: producer and dates
    Metadata,       // the catalog's XMP stream
    ValidationData, // the catalog's /DSS and what it holds
    Catalog,
    PageTree,
    Page,
    PageContent,    // reached from a page (or a node of the page tree) other than through its annotations
    AnnotationList, // a page's /Annots, an array object of its own
    Annotation,
    Appearance, // reached from an annotation's or a field's /AP or /MK
    Form,       // the /AcroForm dictionary
    FormResources,
    FieldList, // the form's /Fields, an array object of its own
    Field,
    SignatureValue, // a signature field's /V
    DocumentPart,   // anything else the catalog refers to
};

struct UseAt {
    Use use;
    int page = 0;
};

using XRefTable = std::map<QPDFObjGen, QPDFXRefEntry>;

std::string NameOf(QPDFObjectHandle object, const char* key)
{
    if (!object.isDictionary())
        return {};
    QPDFObjectHandle value = object.getKey(key);
    return value.isName() ? value.getName() : std::string();
}

bool IsSignatureField(QPDFObjectHandle object)
{
    for (int depth = 0; depth < 16 && object.isDictionary(); ++depth) {
        if (object.hasKey("/FT"))
            return NameOf(object, "/FT") == "/Sig";
        object = object.getKey("/Parent");
    }
    return false;
}

bool HasAppearance(QPDFObjectHandle object)
{
    return object.isDictionary() && !object.getKey("/AP").isNull();
}

QPDFObjectHandle KeyOf(QPDFObjectHandle object, const char* key)
{
    return object.isDictionary() ? object.getKey(key) : QPDFObjectHandle::newNull();
}

// What each object of one version of the document is used as.
class Uses {
public:
    explicit Uses(QPDF& pdf)
    {
        QPDFObjectHandle trailer = pdf.getTrailer();
        Mark(trailer.getKey("/Info"), {Use::Information});
        QPDFObjectHandle root = pdf.getRoot();
        Mark(root, {Use::Catalog});
        int count = 0;
        PageTreeNode(root.getKey("/Pages"), 0, count);
        form = root.getKey("/AcroForm");
        if (form.isDictionary()) {
            Mark(form, {Use::Form});
            QPDFObjectHandle fields = form.getKey("/Fields");
            Mark(fields, {Use::FieldList});
            if (fields.isArray())
                for (QPDFObjectHandle& field : fields.getArrayAsVector())
                    FieldNode(field, {}, 0);
            Reach(form.getKey("/DR"), {Use::FormResources}, false);
            for (auto& [key, value] : form.getDictAsMap())
                if (key != "/Fields" && key != "/DR")
                    Reach(value, {Use::DocumentPart}, true);
        } else {
            form = QPDFObjectHandle::newNull();
        }
        // What is already a page, an annotation or a field keeps that use only.
        Reach(root.getKey("/DSS"), {Use::ValidationData}, true);
        Reach(root.getKey("/Metadata"), {Use::Metadata}, true);
        for (auto& [key, value] : root.getDictAsMap())
            if (key != "/Pages" && key != "/AcroForm" && key != "/DSS" && key != "/Metadata" && key != "/Extensions")
                Reach(value, {Use::DocumentPart}, true);
    }

    const std::vector<UseAt>* Of(QPDFObjGen id) const
    {
        auto found = m_uses.find(id);
        return found == m_uses.end() ? nullptr : &found->second;
    }
    bool Has(QPDFObjGen id, Use use) const { return m_marked.count({id, use}) > 0; }
    std::string FieldName(QPDFObjGen id) const
    {
        auto found = m_fieldNames.find(id);
        return found == m_fieldNames.end() ? std::string() : found->second;
    }

    QPDFObjectHandle form;                         // the /AcroForm dictionary, or null
    std::vector<QPDFObjectHandle> pages;           // in page order
    std::vector<QPDFObjectHandle> signatureFields; // fields (and widgets) with a signature dictionary as value

private:
    // False when `object` already had this use: what it refers to was followed then.
    bool Mark(QPDFObjectHandle object, UseAt at)
    {
        if (!object.isIndirect())
            return true;
        const QPDFObjGen id = object.getObjGen();
        if (!m_marked.insert({id, at.use}).second)
            return false;
        m_uses[id].push_back(at);
        return true;
    }

    // Every object reachable from `from` (not back to a parent or a page) gets the use `at`; with
    // `unusedOnly`, objects that already have a use are not followed.
    void Reach(QPDFObjectHandle from, UseAt at, bool unusedOnly)
    {
        std::vector<QPDFObjectHandle> stack{from};
        while (!stack.empty()) {
            QPDFObjectHandle object = stack.back();
            stack.pop_back();
            if (m_budget == 0)
                throw std::runtime_error("the document refers to too many objects");
            --m_budget;
            if (object.isIndirect() && unusedOnly && m_uses.count(object.getObjGen()))
                continue;
            if (!Mark(object, at))
                continue;
            if (object.isStream())
                object = object.getDict();
            if (object.isDictionary()) {
                for (auto& [key, value] : object.getDictAsMap())
                    if (key != "/Parent" && key != "/P")
                        stack.push_back(value);
            } else if (object.isArray()) {
                for (QPDFObjectHandle& item : object.getArrayAsVector())
                    stack.push_back(item);
            }
        }
    }

    void PageTreeNode(QPDFObjectHandle node, int depth, int& count)
    {
        if (!node.isDictionary() || depth > 64)
            return;
        QPDFObjectHandle kids = node.getKey("/Kids");
        if (kids.isArray() || NameOf(node, "/Type") == "/Pages") {
            if (!Mark(node, {Use::PageTree}))
                return; // a loop in the tree
            for (auto& [key, value] : node.getDictAsMap())
                if (key != "/Kids" && key != "/Parent")
                    Reach(value, {Use::PageContent, 0}, false); // inherited resources, boxes
            if (kids.isArray())
                for (QPDFObjectHandle& kid : kids.getArrayAsVector())
                    PageTreeNode(kid, depth + 1, count);
            return;
        }
        const int page = ++count;
        pages.push_back(node);
        Mark(node, {Use::Page, page});
        for (auto& [key, value] : node.getDictAsMap())
            if (key != "/Annots" && key != "/Parent")
                Reach(value, {Use::PageContent, page}, false);
        QPDFObjectHandle annots = node.getKey("/Annots");
        Mark(annots, {Use::AnnotationList, page});
        if (!annots.isArray())
            return;
        for (QPDFObjectHandle& annotation : annots.getArrayAsVector()) {
            Mark(annotation, {Use::Annotation, page});
            // A signature widget left out of the form's fields is still read as a signature.
            if (KeyOf(annotation, "/V").isDictionary() && IsSignatureField(annotation))
                signatureFields.push_back(annotation);
            for (const char* key : {"/AP", "/MK"})
                Reach(KeyOf(annotation, key), {Use::Appearance, page}, false);
        }
    }

    void FieldNode(QPDFObjectHandle field, const std::string& parentName, int depth)
    {
        if (!field.isDictionary() || depth > 32 || !Mark(field, {Use::Field}))
            return;
        QPDFObjectHandle partial = field.getKey("/T");
        const std::string own = partial.isString() ? partial.getUTF8Value() : std::string();
        const std::string name = parentName.empty() ? own : own.empty() ? parentName : parentName + "." + own;
        if (field.isIndirect())
            m_fieldNames.emplace(field.getObjGen(), name);
        for (const char* key : {"/AP", "/MK"})
            Reach(field.getKey(key), {Use::Appearance, 0}, false);
        QPDFObjectHandle value = field.getKey("/V");
        if (value.isDictionary() && IsSignatureField(field)) {
            Mark(value, {Use::SignatureValue});
            signatureFields.push_back(field);
        }
        QPDFObjectHandle kids = field.getKey("/Kids");
        if (kids.isArray())
            for (QPDFObjectHandle& kid : kids.getArrayAsVector())
                FieldNode(kid, name, depth + 1);
    }

    std::map<QPDFObjGen, std::vector<UseAt>> m_uses;
    std::set<std::pair<QPDFObjGen, Use>> m_marked;
    std::map<QPDFObjGen, std::string> m_fieldNames;
    std::size_t m_budget = 4'000'000; // objects followed, shared and repeated ones included
};

// Where the body of an object starts in the file (an object in a stream: where the stream does).
std::optional<qpdf_offset_t> BodyOffset(QPDFObjGen id, const XRefTable& table)
{
    auto entry = table.find(id);
    if (entry != table.end() && entry->second.getType() == 2)
        entry = table.find(QPDFObjGen(entry->second.getObjStreamNumber(), 0));
    if (entry == table.end() || entry->second.getType() != 1)
        return std::nullopt;
    return entry->second.getOffset();
}

// Both tables find the object at the same place: the same bytes, of the signed revision.
bool SameEntry(QPDFObjGen id, const XRefTable& before, const XRefTable& after)
{
    auto old = before.find(id);
    auto now = after.find(id);
    if (old == before.end() || now == after.end() || old->second.getType() != now->second.getType())
        return false;
    if (now->second.getType() == 1)
        return old->second.getOffset() == now->second.getOffset();
    if (now->second.getType() == 2) {
        const QPDFObjGen stream(now->second.getObjStreamNumber(), 0);
        return old->second.getObjStreamNumber() == now->second.getObjStreamNumber() &&
               old->second.getObjStreamIndex() == now->second.getObjStreamIndex() &&
               BodyOffset(stream, before) == BodyOffset(stream, after) && BodyOffset(stream, after).has_value();
    }
    return false;
}

std::string Unparsed(QPDFObjectHandle object)
{
    return object.isNull() ? std::string() : object.unparse();
}

bool SameObject(QPDFObjectHandle before, QPDFObjectHandle after)
{
    if (before.isStream() != after.isStream())
        return false;
    if (!after.isStream()) // the objects themselves, not references to them
        return (before.isNull() ? std::string() : before.unparseResolved()) ==
               (after.isNull() ? std::string() : after.unparseResolved());
    if (Unparsed(before.getDict()) != Unparsed(after.getDict()))
        return false;
    auto oldData = before.getRawStreamData();
    auto newData = after.getRawStreamData();
    return oldData && newData && oldData->getSize() == newData->getSize() &&
           std::memcmp(oldData->getBuffer(), newData->getBuffer(), oldData->getSize()) == 0;
}

// A signature value's byte range, when it is four offsets that leave out a hole.
bool ReadByteRange(QPDFObjectHandle value, std::uint64_t (&range)[4])
{
    QPDFObjectHandle byteRange = KeyOf(value, "/ByteRange");
    if (!byteRange.isArray() || byteRange.getArrayNItems() != 4 || !value.getKey("/Contents").isString())
        return false;
    for (int i = 0; i < 4; ++i) {
        QPDFObjectHandle item = byteRange.getArrayItem(i);
        if (!item.isInteger() || item.getIntValue() < 0)
            return false;
        range[i] = static_cast<std::uint64_t>(item.getIntValue());
    }
    return range[0] == 0 && range[1] > 0 && range[2] >= range[1] + 2 && range[3] <= UINT64_MAX - range[2];
}

// The objects later signatures added for themselves: the field, its widgets, their appearance and
// the value, each held in the bytes that signature signs beyond `signedEnd`.
std::set<QPDFObjGen> LaterSignatureObjects(const Uses& uses, const XRefTable& table, qpdf_offset_t signedEnd)
{
    std::set<QPDFObjGen> own;
    for (QPDFObjectHandle field : uses.signatureFields) {
        QPDFObjectHandle value = field.getKey("/V");
        std::uint64_t range[4] = {};
        if (!value.isIndirect() || !ReadByteRange(value, range))
            continue;
        const auto signedByIt = [&](QPDFObjGen id) {
            const auto at = BodyOffset(id, table);
            if (!at || *at < signedEnd)
                return false;
            const auto offset = static_cast<std::uint64_t>(*at);
            return offset < range[1] || (offset >= range[2] && offset - range[2] < range[3]);
        };
        if (!signedByIt(value.getObjGen()))
            continue; // a value from an earlier revision: no later signature
        own.insert(value.getObjGen());
        // The field and its widgets, then what their appearances are drawn from.
        std::vector<QPDFObjectHandle> parts{field};
        for (std::size_t i = 0; i < parts.size() && parts.size() < 256; ++i)
            if (QPDFObjectHandle kids = KeyOf(parts[i], "/Kids"); kids.isArray())
                for (QPDFObjectHandle& kid : kids.getArrayAsVector())
                    parts.push_back(kid);
        std::vector<QPDFObjectHandle> stack;
        for (QPDFObjectHandle& part : parts) {
            if (part.isIndirect() && signedByIt(part.getObjGen()))
                own.insert(part.getObjGen());
            for (const char* key : {"/AP", "/MK"})
                stack.push_back(KeyOf(part, key));
        }
        std::set<QPDFObjGen> seen;
        for (std::size_t budget = 100'000; !stack.empty() && budget > 0; --budget) {
            QPDFObjectHandle object = stack.back();
            stack.pop_back();
            if (object.isIndirect()) {
                if (!seen.insert(object.getObjGen()).second)
                    continue;
                if (signedByIt(object.getObjGen()))
                    own.insert(object.getObjGen());
            }
            if (object.isStream())
                object = object.getDict();
            if (object.isDictionary()) {
                for (auto& [key, item] : object.getDictAsMap())
                    if (key != "/Parent" && key != "/P")
                        stack.push_back(item);
            } else if (object.isArray()) {
                for (QPDFObjectHandle& item : object.getArrayAsVector())
                    stack.push_back(item);
            }
        }
    }
    return own;
}

struct Changes {
    bool signatures = false;  // later signatures' own fields and values, validation data
    bool annotations = false; // annotations and form fields
    bool other = false;
    std::set<PdfChange> named;

    void Annotations(PdfChange change)
    {
        annotations = true;
        named.insert(std::move(change));
    }
    void Other(PdfChange change)
    {
        other = true;
        named.insert(std::move(change));
    }
};

using Part = PdfChange::Part;

class RevisionComparison {
public:
    RevisionComparison(QPDF& revision, QPDF& document, qpdf_offset_t signedEnd)
        : m_revision(revision), m_document(document), m_before(revision), m_after(document),
          m_own(LaterSignatureObjects(m_after, document.getXRefTable(), signedEnd))
    {
    }

    Changes Run()
    {
        const XRefTable before = m_revision.getXRefTable();
        const XRefTable after = m_document.getXRefTable();
        std::set<QPDFObjGen> ids;
        for (const auto& [id, entry] : before)
            ids.insert(id);
        for (const auto& [id, entry] : after)
            ids.insert(id);
        for (const QPDFObjGen& id : ids) {
            if (SameEntry(id, before, after))
                continue;
            QPDFObjectHandle old = before.count(id) ? m_revision.getObject(id) : QPDFObjectHandle::newNull();
            QPDFObjectHandle now = after.count(id) ? m_document.getObject(id) : QPDFObjectHandle::newNull();
            if (SameObject(old, now))
                continue;
            for (const Uses* uses : {&m_before, &m_after})
                if (const std::vector<UseAt>* list = uses->Of(id))
                    for (const UseAt& at : *list)
                        Classify(id, old, now, at);
        }
        return m_changes;
    }

private:
    bool Own(QPDFObjectHandle object) const { return object.isIndirect() && m_own.count(object.getObjGen()); }
    bool IsAnnotation(QPDFObjGen id) const
    {
        return m_before.Has(id, Use::Annotation) || m_after.Has(id, Use::Annotation);
    }
    std::string FieldName(QPDFObjGen id) const
    {
        std::string name = m_after.FieldName(id);
        return name.empty() ? m_before.FieldName(id) : name;
    }

    void Classify(QPDFObjGen id, QPDFObjectHandle before, QPDFObjectHandle after, const UseAt& at)
    {
        switch (at.use) {
        case Use::Information:
        case Use::Metadata:
            return;
        case Use::ValidationData:
            m_changes.signatures = true;
            return;
        case Use::Catalog:
            CompareCatalog(before, after);
            return;
        case Use::PageTree:
            m_changes.Other({Part::PageTree});
            return;
        case Use::Page:
            ComparePage(before, after, at.page);
            return;
        case Use::PageContent:
            m_changes.Other({Part::PageContent, at.page});
            return;
        case Use::AnnotationList:
            ComparePageAnnotations(at.page);
            return;
        case Use::Annotation:
        case Use::Appearance:
            if (m_own.count(id))
                m_changes.signatures = true;
            else
                m_changes.Annotations({at.use == Use::Appearance || HasAppearance(after) || HasAppearance(before)
                                           ? Part::AnnotationAppearance
                                           : Part::Annotation,
                                       at.page});
            return;
        case Use::Form:
            CompareForm(m_before.form, m_after.form);
            return;
        case Use::FieldList:
            CompareMembers(KeyOf(m_before.form, "/Fields"), KeyOf(m_after.form, "/Fields"), true, 0);
            return;
        case Use::FormResources:
            FormResourcesChanged();
            return;
        case Use::Field:
            if (m_own.count(id))
                m_changes.signatures = true;
            else if (IsAnnotation(id))
                m_changes.annotations = true; // told as the annotation it also is
            else
                m_changes.Annotations({Part::FormField, 0, FieldName(id)});
            return;
        case Use::SignatureValue:
            if (m_own.count(id))
                m_changes.signatures = true;
            else if (!before.isNull())
                m_changes.Other({Part::SignatureData}); // an earlier signature's dictionary rewritten
            else
                m_changes.annotations = true; // told as the field that holds it
            return;
        case Use::DocumentPart:
            m_changes.Other({Part::Catalog});
            return;
        }
    }

    // Keys whose values differ between two dictionaries (a missing one taken as empty).
    static std::vector<std::string> ChangedKeys(QPDFObjectHandle before, QPDFObjectHandle after)
    {
        std::set<std::string> keys;
        for (QPDFObjectHandle object : {before, after})
            if (object.isDictionary())
                for (const std::string& key : object.getKeys())
                    keys.insert(key);
        std::vector<std::string> changed;
        for (const std::string& key : keys)
            if (Unparsed(KeyOf(before, key.c_str())) != Unparsed(KeyOf(after, key.c_str())))
                changed.push_back(key);
        return changed;
    }

    void CompareCatalog(QPDFObjectHandle before, QPDFObjectHandle after)
    {
        if (!before.isDictionary() || !after.isDictionary()) {
            m_changes.Other({Part::Catalog});
            return;
        }
        for (const std::string& key : ChangedKeys(before, after)) {
            if (key == "/AcroForm")
                CompareForm(m_before.form, m_after.form);
            else if (key == "/DSS")
                m_changes.signatures = true;
            else if (key != "/Extensions" && key != "/Metadata") // a signature extension's level; XMP
                m_changes.Other({Part::Catalog});
        }
    }

    void ComparePage(QPDFObjectHandle before, QPDFObjectHandle after, int page)
    {
        if (!before.isDictionary() || !after.isDictionary()) {
            m_changes.Other({Part::Page, page}); // a page added or removed
            return;
        }
        for (const std::string& key : ChangedKeys(before, after)) {
            if (key == "/Annots")
                CompareMembers(before.getKey(key), after.getKey(key), false, page);
            else if (key == "/Contents" || key == "/Resources")
                m_changes.Other({Part::PageContent, page});
            else
                m_changes.Other({Part::Page, page});
        }
    }

    void ComparePageAnnotations(int page)
    {
        const auto annotsOf = [page](const Uses& uses) {
            const auto index = static_cast<std::size_t>(page - 1);
            return page > 0 && index < uses.pages.size() ? KeyOf(uses.pages[index], "/Annots")
                                                         : QPDFObjectHandle::newNull();
        };
        CompareMembers(annotsOf(m_before), annotsOf(m_after), false, page);
    }

    void CompareForm(QPDFObjectHandle before, QPDFObjectHandle after)
    {
        if (!after.isDictionary()) {
            if (before.isDictionary())
                m_changes.Other({Part::FormSettings}); // the form taken away
            return;
        }
        for (const std::string& key : ChangedKeys(before, after)) {
            QPDFObjectHandle value = after.getKey(key);
            if (key == "/Fields")
                CompareMembers(KeyOf(before, "/Fields"), value, true, 0);
            else if (key == "/SigFlags" || (key == "/NeedAppearances" && !(value.isBool() && value.getBoolValue())))
                continue; // what signing sets: signatures present, appearances as they are
            else if (key == "/DR" || key == "/DA")
                FormResourcesChanged();
            else if (key == "/Q" || key == "/NeedAppearances")
                m_changes.Annotations({Part::FormSettings});
            else
                m_changes.Other({Part::FormSettings}); // form scripts, XFA, ...
        }
    }

    // Fonts for fields' appearances: what a tool adding a signature field adds beside it, else a
    // change to how the form's fields are drawn.
    void FormResourcesChanged()
    {
        if (!m_own.empty())
            m_changes.signatures = true;
        else
            m_changes.Annotations({Part::FormSettings});
    }

    static std::string MemberKey(QPDFObjectHandle item)
    {
        return item.isIndirect() ? item.getObjGen().unparse(' ') : item.unparse();
    }

    // A page's annotations or the form's fields: what was added, and whether any went.
    void CompareMembers(QPDFObjectHandle before, QPDFObjectHandle after, bool fields, int page)
    {
        if (!after.isArray() && !after.isNull()) {
            m_changes.Other(fields ? PdfChange{Part::FormSettings} : PdfChange{Part::Page, page});
            return;
        }
        std::multiset<std::string> remaining;
        if (before.isArray())
            for (QPDFObjectHandle& item : before.getArrayAsVector())
                remaining.insert(MemberKey(item));
        if (after.isArray())
            for (QPDFObjectHandle& item : after.getArrayAsVector()) {
                if (auto found = remaining.find(MemberKey(item)); found != remaining.end())
                    remaining.erase(found);
                else
                    AddedMember(item, fields, page);
            }
        if (!remaining.empty())
            m_changes.Annotations(fields ? PdfChange{Part::FormFieldRemoved}
                                         : PdfChange{Part::AnnotationRemoved, page});
    }

    void AddedMember(QPDFObjectHandle item, bool fields, int page)
    {
        if (Own(item)) {
            m_changes.signatures = true;
        } else if (!item.isDictionary()) {
            m_changes.Other(fields ? PdfChange{Part::FormSettings} : PdfChange{Part::Page, page});
        } else if (!fields) {
            m_changes.Annotations({HasAppearance(item) ? Part::AnnotationAppearance : Part::Annotation, page});
        } else if (item.isIndirect() && IsAnnotation(item.getObjGen())) {
            m_changes.annotations = true; // told as the annotation it also is
        } else {
            m_changes.Annotations(
                {Part::FormField, 0, item.isIndirect() ? FieldName(item.getObjGen()) : std::string()});
        }
    }

    QPDF& m_revision;
    QPDF& m_document;
    Uses m_before;
    Uses m_after;
    std::set<QPDFObjGen> m_own;
    Changes m_changes;
};

struct CoverageFound {
    PdfCoverage coverage = PdfCoverage::LaterOtherChanges;
    std::vector<PdfChange> changes;
};

CoverageFound Coverage(QPDF& document, int fd, const std::string& name, qpdf_offset_t signedEnd)
{
    QPDF revision;
    revision.setSuppressWarnings(true);
    try {
        revision.processInputSource(std::make_shared<RevisionInputSource>(fd, name, signedEnd));
        if (revision.getRoot().getObjGen() != document.getRoot().getObjGen())
            return {PdfCoverage::LaterOtherChanges, {PdfChange{Part::Catalog}}};
        const Changes changes = RevisionComparison(revision, document, signedEnd).Run();
        std::vector<PdfChange> named(changes.named.begin(), changes.named.end());
        if (changes.other)
            return {PdfCoverage::LaterOtherChanges, std::move(named)};
        if (changes.annotations)
            return {PdfCoverage::LaterAnnotations, std::move(named)};
        if (changes.signatures)
            return {PdfCoverage::LaterSignatures, {}};
        // Bytes after the signed revision that change nothing anyone can see still are not signed.
        return {PdfCoverage::LaterOtherChanges, {}};
    } catch (const std::exception&) {
        return {PdfCoverage::LaterOtherChanges, {}};
    }
}

// --- one signature -------------------------------------------------------------------------------

struct Field {
    std::string name;
    QPDFObjectHandle value; // the signature dictionary
    std::uint64_t range[4] = {};
    bool rangeRead = false;
};

// The one report of a signature field that could not be checked.
std::vector<SignatureReport> Broken(const Field& field, Reason reason, std::string detail)
{
    SignatureReport report;
    report.format = "PAdES";
    report.location = field.name;
    report.verdict = reason == Reason::UnsupportedAlgorithm ? Verdict::Indeterminate : Verdict::Invalid;
    report.reason = reason;
    report.detail = std::move(detail);
    return {report};
}

// The field's signature, followed by its countersignatures if its CMS carries any.
std::vector<SignatureReport> CheckField(QPDF& document, int fd, const std::string& name, std::uint64_t fileSize,
                                        Field& field, const TrustAnchors& anchors)
{
    QPDFObjectHandle value = field.value;
    const std::string subFilter = NameOf(value, "/SubFilter");
    QPDFObjectHandle byteRange = value.getKey("/ByteRange");
    if (!byteRange.isArray() || byteRange.getArrayNItems() != 4)
        return Broken(field, Reason::Malformed, "the signature has no byte range of four numbers");
    for (int i = 0; i < 4; ++i) {
        QPDFObjectHandle item = byteRange.getArrayItem(i);
        if (!item.isInteger() || item.getIntValue() < 0)
            return Broken(field, Reason::Malformed, "the byte range holds something other than offsets");
        field.range[i] = static_cast<std::uint64_t>(item.getIntValue());
    }
    const auto [start, firstLength, second, secondLength] = field.range;
    // The range starts at the first byte and leaves out exactly the hex string of /Contents.
    if (start != 0 || firstLength == 0 || second < firstLength + 2 || second > fileSize ||
        secondLength > fileSize - second)
        return Broken(field, Reason::Malformed, "the byte range does not fit the file");
    field.rangeRead = true;
    const std::uint64_t holeSize = second - firstLength;
    if (holeSize > MaxContentsHole)
        return Broken(field, Reason::Malformed, "the signature value is too large");
    Bytes hole(static_cast<std::size_t>(holeSize));
    if (auto read = ReadAt(fd, firstLength, hole.data(), hole.size()); !read)
        return Broken(field, Reason::Malformed, read.error().message);
    if (hole.front() != '<' || hole.back() != '>')
        return Broken(field, Reason::Malformed, "the byte range does not leave out the signature value");
    Bytes der;
    der.reserve(hole.size() / 2);
    int high = -1;
    for (std::size_t i = 1; i + 1 < hole.size(); ++i) {
        const std::uint8_t c = hole[i];
        if (c == ' ' || c == '\r' || c == '\n' || c == '\t')
            continue;
        const int digit = HexDigitValue(static_cast<char>(c));
        if (digit < 0)
            return Broken(field, Reason::Malformed, "the signature value is not a hexadecimal string");
        if (high < 0) {
            high = digit;
        } else {
            der.push_back(static_cast<std::uint8_t>(high << 4 | digit));
            high = -1;
        }
    }
    // What the byte range leaves out must be this signature's own value, not another string.
    QPDFObjectHandle contents = value.getKey("/Contents");
    if (!contents.isString() || contents.getStringValue() != std::string(der.begin(), der.end()))
        return Broken(field, Reason::Malformed, "the byte range leaves out another string than the signature value");
    if (subFilter != "/adbe.pkcs7.detached" && subFilter != "/ETSI.CAdES.detached")
        return Broken(field, Reason::UnsupportedAlgorithm,
                      subFilter.empty() ? "no signature kind (SubFilter)" : subFilter.substr(1));
    // The CMS is followed by the zeros that filled the reserved space.
    const unsigned char* p = der.data();
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed ||
        !std::all_of(der.begin() + (p - der.data()), der.end(), [](std::uint8_t b) { return b == 0; }))
        return Broken(field, Reason::Malformed, "the signature value is not a CMS signature: " + TakeOpenSslErrors());
    if (sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms.get())) != 1)
        return Broken(field, Reason::Malformed, "a PDF signature has exactly one signer");

    ContentDigests digests;
    digests.AddSignerAlgorithms(cms.get());
    std::vector<std::uint8_t> chunk(256 * 1024);
    for (const auto& [offset, length] : {std::pair{start, firstLength}, std::pair{second, secondLength}}) {
        for (std::uint64_t done = 0; done < length;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), length - done));
            if (auto read = ReadAt(fd, offset + done, chunk.data(), n); !read)
                return Broken(field, Reason::Malformed, read.error().message);
            if (auto hashed = digests.Update({chunk.data(), n}); !hashed)
                return Broken(field, Reason::Malformed, hashed.error().message);
            done += n;
        }
    }
    if (auto finished = digests.Finish(); !finished)
        return Broken(field, Reason::Malformed, finished.error().message);

    SignerCheckContext context;
    context.format = "PAdES";
    context.location = field.name;
    if (QPDFObjectHandle m = value.getKey("/M"); m.isString())
        context.fallbackTime = ParsePdfDate(m.getUTF8Value());
    // The older PDF signature kind predates the signing-certificate attribute.
    context.requireSigningCertificate = subFilter == "/ETSI.CAdES.detached";
    auto reports = CheckSignerInfos(cms.get(), digests, anchors, context);
    // What the PDF signature covers; a countersignature covers only its value.
    const std::uint64_t signedEnd = second + secondLength;
    if (signedEnd == fileSize) {
        reports.front().coverage = PdfCoverage::WholeDocument;
    } else {
        CoverageFound found = Coverage(document, fd, name, static_cast<qpdf_offset_t>(signedEnd));
        reports.front().coverage = found.coverage;
        reports.front().laterChanges = std::move(found.changes);
    }
    return reports;
}

} // namespace

void VerifyPdfFile(FileReport& report, const TrustAnchors& anchors, const VerifyOptions&)
{
    const std::string name = report.file.string();
    auto opened = pdf::OpenPdfInput(name);
    if (!opened) {
        report.failure = opened.error();
        return;
    }
    const int fd = *opened;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        report.failure = Error{ErrorCode::Io, "cannot read " + name + ": " + std::strerror(errno)};
        return;
    }
    const auto fileSize = static_cast<std::uint64_t>(info.st_size);

    try {
        QPDF document;
        document.setSuppressWarnings(true);
        pdf::ProcessDescriptor(document, fd, name);
        int revision = 0;
        int permissions = 0;
        if (document.isEncrypted(revision, permissions)) {
            report.failure = Error{ErrorCode::NotSupported, "the PDF is encrypted"};
            return;
        }
        std::vector<Field> fields;
        for (QPDFFormFieldObjectHelper& field : QPDFAcroFormDocumentHelper(document).getFormFields()) {
            if (field.getFieldType() != "/Sig" || !field.getValue().isDictionary())
                continue;
            if (fields.size() >= MaxSignatures) {
                report.failure = Error{ErrorCode::InvalidInput, "too many signatures"};
                return;
            }
            fields.push_back({field.getFullyQualifiedName(), field.getValue()});
        }
        std::vector<std::vector<SignatureReport>> signatures; // per field: its signature and countersignatures
        for (Field& field : fields)
            signatures.push_back(CheckField(document, fd, name, fileSize, field, anchors));
        // In the order they were made: by the end of the revision each one signed.
        std::vector<std::size_t> order(fields.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&fields](std::size_t a, std::size_t b) {
            const auto end = [](const Field& f) { return f.rangeRead ? f.range[2] + f.range[3] : UINT64_MAX; };
            return end(fields[a]) < end(fields[b]);
        });
        for (const std::size_t i : order) {
            NumberReports(signatures[i], static_cast<int>(report.signatures.size()) + 1);
            for (SignatureReport& signature : signatures[i])
                report.signatures.push_back(std::move(signature));
        }
    } catch (const QPDFExc& e) {
        report.signatures.clear();
        report.failure =
            Error{e.getErrorCode() == qpdf_e_password ? ErrorCode::NotSupported : ErrorCode::InvalidInput, e.what()};
    } catch (const std::exception& e) {
        report.signatures.clear();
        report.failure = Error{ErrorCode::InvalidInput, e.what()};
    }
}

} // namespace telvar::engine::verify
