// Signatures of a PDF: each signature field's CMS checked over the bytes its ByteRange covers, read
// from the file itself (never from what a parser made of it), and what the file gained after the
// revision it signed, told by comparing that revision with the document as it stands.

#include "signing/engine/crypto/Encoding.h"
#include "signing/engine/verify/CmsSignerCheck.h"
#include "signing/engine/verify/FormatVerifiers.h"

#include "signing/engine/pdf/PdfSyntax.h"
#include "signing/engine/pdf/QpdfInput.h"

#include <qpdf/FileInputSource.hh>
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
class RevisionInputSource : public InputSource {
public:
    RevisionInputSource(int fd, const std::string& name, qpdf_offset_t length) : m_length(length)
    {
        const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        std::FILE* file = copy >= 0 ? ::fdopen(copy, "rb") : nullptr;
        if (file == nullptr) {
            if (copy >= 0)
                ::close(copy);
            throw std::runtime_error("cannot read " + name);
        }
        m_file.setFile(name.c_str(), file, true);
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
    std::string const& getName() const override { return m_file.getName(); }
    qpdf_offset_t tell() override { return m_file.tell(); }
    void seek(qpdf_offset_t offset, int whence) override
    {
        qpdf_offset_t target = offset;
        if (whence == SEEK_CUR)
            target = tell() + offset;
        else if (whence == SEEK_END)
            target = m_length + offset;
        if (target < 0)
            throw std::runtime_error("seek before the start of " + getName());
        m_file.seek(std::min(target, m_length), SEEK_SET);
    }
    void rewind() override { m_file.seek(0, SEEK_SET); }
    size_t read(char* out, size_t length) override
    {
        const qpdf_offset_t at = tell();
        last_offset = at;
        if (at >= m_length)
            return 0;
        return m_file.read(
            out, static_cast<size_t>(std::min<qpdf_offset_t>(static_cast<qpdf_offset_t>(length), m_length - at)));
    }
    void unreadCh(char ch) override { m_file.unreadCh(ch); }

private:
    FileInputSource m_file;
    qpdf_offset_t m_length;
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

struct Changes {
    bool signatures = false;  // signature fields and values, DSS
    bool annotations = false; // annotations and form-field values
    bool other = false;
};

std::string NameOf(QPDFObjectHandle object, const char* key)
{
    if (!object.isDictionary())
        return {};
    QPDFObjectHandle value = object.getKey(key);
    return value.isName() ? value.getName() : std::string();
}

bool IsSignatureDictionary(QPDFObjectHandle object)
{
    if (!object.isDictionary())
        return false;
    const std::string type = NameOf(object, "/Type");
    return type == "/Sig" || type == "/DocTimeStamp" || (object.hasKey("/ByteRange") && object.hasKey("/Contents"));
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

bool IsAnnotationOrField(QPDFObjectHandle object)
{
    if (!object.isDictionary())
        return false;
    return NameOf(object, "/Type") == "/Annot" || (object.hasKey("/Subtype") && object.hasKey("/Rect")) ||
           object.hasKey("/FT") || object.hasKey("/Parent") || object.hasKey("/T");
}

// An element added to /Annots or /Fields.
void ClassifyAddedElement(QPDFObjectHandle element, Changes& changes)
{
    if (IsSignatureField(element))
        changes.signatures = true;
    else if (IsAnnotationOrField(element))
        changes.annotations = true;
    else
        changes.other = true;
}

std::vector<std::string> Elements(QPDFObjectHandle array)
{
    std::vector<std::string> items;
    if (!array.isArray())
        return items;
    for (int i = 0; i < array.getArrayNItems(); ++i) {
        QPDFObjectHandle item = array.getArrayItem(i);
        items.push_back(item.isIndirect() ? item.getObjGen().unparse(' ') : item.unparse());
    }
    return items;
}

// An array of annotations or fields that changed: what it gained, and whether it lost anything.
void CompareMemberArrays(QPDFObjectHandle before, QPDFObjectHandle after, Changes& changes)
{
    if (!after.isArray() && !after.isNull()) {
        changes.other = true;
        return;
    }
    const std::vector<std::string> old = Elements(before);
    const std::multiset<std::string> oldSet(old.begin(), old.end());
    std::multiset<std::string> remaining = oldSet;
    for (int i = 0; after.isArray() && i < after.getArrayNItems(); ++i) {
        QPDFObjectHandle item = after.getArrayItem(i);
        const std::string key = item.isIndirect() ? item.getObjGen().unparse(' ') : item.unparse();
        if (auto found = remaining.find(key); found != remaining.end())
            remaining.erase(found);
        else
            ClassifyAddedElement(item, changes);
    }
    if (!remaining.empty())
        changes.annotations = true; // annotations or fields removed
}

std::string Unparsed(QPDFObjectHandle object)
{
    return object.isNull() ? std::string() : object.unparse();
}

// Dictionaries that differ only in the keys `allowed` lets pass (each compared by `allowed`).
void CompareDictionaries(QPDFObjectHandle before, QPDFObjectHandle after, Changes& changes,
                         const std::function<bool(const std::string&, QPDFObjectHandle, QPDFObjectHandle)>& allowed)
{
    std::set<std::string> keys = after.getKeys();
    for (const std::string& key : before.getKeys())
        keys.insert(key);
    for (const std::string& key : keys) {
        QPDFObjectHandle oldValue = before.getKey(key);
        QPDFObjectHandle newValue = after.getKey(key);
        if (Unparsed(oldValue) == Unparsed(newValue))
            continue;
        if (!allowed(key, oldValue, newValue))
            changes.other = true;
    }
}

void CompareAcroForm(QPDFObjectHandle before, QPDFObjectHandle after, Changes& changes)
{
    if (!after.isDictionary()) {
        changes.other = true;
        return;
    }
    if (!before.isDictionary())
        before = QPDFObjectHandle::newDictionary();
    CompareDictionaries(before, after, changes,
                        [&changes](const std::string& key, QPDFObjectHandle oldValue, QPDFObjectHandle newValue) {
                            if (key == "/Fields") {
                                CompareMemberArrays(oldValue, newValue, changes);
                                return true;
                            }
                            if (key == "/SigFlags" || key == "/NeedAppearances" || key == "/DR" || key == "/DA")
                                return true;
                            return false;
                        });
}

bool SameObjectStreamOrAfter(const QPDFXRefEntry& entry, const std::map<QPDFObjGen, QPDFXRefEntry>& table,
                             qpdf_offset_t signedEnd)
{
    if (entry.getType() == 1)
        return entry.getOffset() >= signedEnd;
    if (entry.getType() == 2) {
        auto stream = table.find(QPDFObjGen(entry.getObjStreamNumber(), 0));
        return stream == table.end() || stream->second.getType() != 1 || stream->second.getOffset() >= signedEnd;
    }
    return false;
}

void ClassifyNewObject(QPDFObjectHandle object, Changes& changes)
{
    if (IsSignatureDictionary(object)) {
        changes.signatures = true;
        return;
    }
    if (object.isDictionary() && !object.isStream() && IsAnnotationOrField(object)) {
        if (IsSignatureField(object))
            changes.signatures = true;
        else
            changes.annotations = true;
    }
    // Anything else new (appearance streams, fonts, validation data, cross-reference streams) does
    // nothing unless an existing object comes to refer to it, and that object is compared below.
}

void ClassifyChangedObject(QPDFObjectHandle before, QPDFObjectHandle after, QPDFObjectHandle infoDictionary,
                           Changes& changes)
{
    if (before.isStream() && after.isStream()) {
        const std::string type = NameOf(after.getDict(), "/Type");
        if (type == "/XRef" || type == "/ObjStm" || type == "/Metadata")
            return;
        auto oldData = before.getRawStreamData();
        auto newData = after.getRawStreamData();
        const bool sameData = oldData && newData && oldData->getSize() == newData->getSize() &&
                              std::memcmp(oldData->getBuffer(), newData->getBuffer(), oldData->getSize()) == 0;
        if (!sameData || Unparsed(before.getDict()) != Unparsed(after.getDict()))
            changes.other = true;
        return;
    }
    if (Unparsed(before) == Unparsed(after))
        return; // written again unchanged
    if (infoDictionary.isIndirect() && after.getObjGen() == infoDictionary.getObjGen())
        return; // document information (producer, dates): metadata, not content
    if (before.isArray() && after.isArray()) {
        // An indirect /Annots or /Fields array: only members added or removed.
        bool members = true;
        for (QPDFObjectHandle array : {before, after})
            for (int i = 0; i < array.getArrayNItems(); ++i)
                if (!IsAnnotationOrField(array.getArrayItem(i)))
                    members = false;
        if (members)
            CompareMemberArrays(before, after, changes);
        else
            changes.other = true;
        return;
    }
    if (!before.isDictionary() || !after.isDictionary()) {
        changes.other = true;
        return;
    }
    const std::string type = NameOf(after, "/Type");
    if (type == "/Catalog") {
        CompareDictionaries(before, after, changes,
                            [&changes](const std::string& key, QPDFObjectHandle oldValue, QPDFObjectHandle newValue) {
                                if (key == "/AcroForm") {
                                    // Indirect in both: the AcroForm object itself is compared where it changed.
                                    if (!(oldValue.isIndirect() && newValue.isIndirect() &&
                                          oldValue.getObjGen() == newValue.getObjGen()))
                                        CompareAcroForm(oldValue, newValue, changes);
                                    return true;
                                }
                                if (key == "/DSS") {
                                    changes.signatures = true;
                                    return true;
                                }
                                return key == "/Extensions"; // the declaration of a signature extension
                            });
        return;
    }
    if (type == "/Page") {
        CompareDictionaries(before, after, changes,
                            [&changes](const std::string& key, QPDFObjectHandle oldValue, QPDFObjectHandle newValue) {
                                if (key != "/Annots")
                                    return false;
                                CompareMemberArrays(oldValue, newValue, changes);
                                return true;
                            });
        return;
    }
    if (after.hasKey("/Fields") && before.hasKey("/Fields")) {
        CompareAcroForm(before, after, changes);
        return;
    }
    if (IsSignatureDictionary(before)) {
        changes.other = true; // an existing signature's dictionary rewritten
        return;
    }
    if (IsAnnotationOrField(before) && IsAnnotationOrField(after)) {
        // An empty signature field that received its signature, or any other field or annotation edited.
        if (IsSignatureField(after) && before.getKey("/V").isNull() && !after.getKey("/V").isNull())
            changes.signatures = true;
        else
            changes.annotations = true;
        return;
    }
    if (type == "/DSS" || type == "/VRI") {
        changes.signatures = true;
        return;
    }
    changes.other = true;
}

PdfCoverage Coverage(QPDF& document, int fd, const std::string& name, qpdf_offset_t signedEnd)
{
    QPDF revision;
    revision.setSuppressWarnings(true);
    try {
        revision.processInputSource(std::make_shared<RevisionInputSource>(fd, name, signedEnd));
        if (revision.getRoot().getObjGen() != document.getRoot().getObjGen())
            return PdfCoverage::LaterOtherChanges;
        const auto before = revision.getXRefTable();
        const auto after = document.getXRefTable();
        Changes changes;
        for (const auto& [id, entry] : before)
            if (after.find(id) == after.end())
                changes.other = true; // an object deleted
        QPDFObjectHandle info = document.getTrailer().getKey("/Info");
        for (const auto& [id, entry] : after) {
            if (!SameObjectStreamOrAfter(entry, after, signedEnd))
                continue;
            QPDFObjectHandle now = document.getObject(id);
            if (before.find(id) == before.end())
                ClassifyNewObject(now, changes);
            else
                ClassifyChangedObject(revision.getObject(id), now, info, changes);
            if (changes.other)
                break;
        }
        if (changes.other)
            return PdfCoverage::LaterOtherChanges;
        if (changes.annotations)
            return PdfCoverage::LaterAnnotations;
        if (changes.signatures)
            return PdfCoverage::LaterSignatures;
        // Bytes after the signed revision that change nothing anyone can see still are not signed.
        return PdfCoverage::LaterOtherChanges;
    } catch (const std::exception&) {
        return PdfCoverage::LaterOtherChanges;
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
    reports.front().coverage = signedEnd == fileSize
                                   ? PdfCoverage::WholeDocument
                                   : Coverage(document, fd, name, static_cast<qpdf_offset_t>(signedEnd));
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
