#include "signing/engine/crypto/FileIo.h"
#include "signing/engine/crypto/HashFunction.h"
#include "signing/engine/verify/FormatVerifiers.h"
#include "signing/engine/verify/SignatureChecks.h"
#include "signing/engine/verify/XadesVerifier.h"

#include <zip.h>

#include <algorithm>
#include <map>
#include <set>

namespace telvar::engine::verify {

namespace {

constexpr std::string_view kMimeSimple = "application/vnd.etsi.asic-s+zip";
constexpr std::string_view kMimeExtended = "application/vnd.etsi.asic-e+zip";
constexpr std::string_view kMetaInf = "META-INF/";

// A container of signed files holds a few entries; its signature files and manifests are small and
// read whole, data files stream.
constexpr zip_int64_t kMaxEntries = 10000;
constexpr zip_uint64_t kMaxMetaEntrySize = 16 * 1024 * 1024;
constexpr zip_uint64_t kMaxMimetypeSize = 256;
constexpr std::size_t kReadChunk = 256 * 1024;

struct ZipDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipDiscard>;

struct ZipFileClose {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFileClose>;

struct Entry {
    zip_uint64_t index = 0;
    std::string name;
    zip_uint64_t size = 0;
};

// What a container entry is to the format: the container's own files are told by their exact
// names; everything else is content a signature has to cover.
enum class EntryKind {
    Data,
    Mimetype,
    CadesSignature,
    XadesSignatures,
    Manifest,      // ASiCManifest*.xml
    OtherMetadata, // other files of META-INF the formats define: archive manifests, time assertions,
                   // evidence records, the OpenDocument manifest and the OCF descriptions
    Unknown,       // anything else in META-INF, or in a folder of it
};

bool EndsWith(std::string_view text, std::string_view tail)
{
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::string FileNameOf(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

class Container {
public:
    Status Open(const std::filesystem::path& file)
    {
        int code = 0;
        // Consistency checks: the central directory must agree with the local headers.
        m_zip.reset(zip_open(file.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
        if (!m_zip) {
            zip_error_t error;
            zip_error_init_with_code(&error, code);
            std::string text = zip_error_strerror(&error);
            zip_error_fini(&error);
            return Error{ErrorCode::InvalidInput, "not a readable ZIP container: " + text};
        }
        const zip_int64_t count = zip_get_num_entries(m_zip.get(), 0);
        if (count < 0 || count > kMaxEntries)
            return Error{ErrorCode::InvalidInput, "the container has too many entries"};
        std::set<std::string> seen;
        for (zip_int64_t i = 0; i < count; ++i) {
            zip_stat_t stat;
            zip_stat_init(&stat);
            if (zip_stat_index(m_zip.get(), static_cast<zip_uint64_t>(i), 0, &stat) != 0 ||
                !(stat.valid & ZIP_STAT_NAME) || !(stat.valid & ZIP_STAT_SIZE))
                return Error{ErrorCode::InvalidInput, "unreadable container entry"};
            const std::string name = stat.name;
            if (!IsSafeRelativeName(name))
                return Error{ErrorCode::InvalidInput, "container entry with an unsafe name: \"" + name + "\""};
            if (!seen.insert(name).second)
                return Error{ErrorCode::InvalidInput, "container entry named twice: \"" + name + "\""};
            if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
                return Error{ErrorCode::InvalidInput, "encrypted container entry: \"" + name + "\""};
            if (name.back() == '/')
                m_folders.push_back({static_cast<zip_uint64_t>(i), name, stat.size});
            else
                m_entries.push_back({static_cast<zip_uint64_t>(i), name, stat.size});
        }
        return Ok{};
    }

    const std::vector<Entry>& entries() const { return m_entries; }
    // Entries whose names end in "/": folders, though a ZIP lets them carry data too.
    const std::vector<Entry>& folders() const { return m_folders; }

    const Entry* Find(std::string_view name) const
    {
        for (const Entry& e : m_entries)
            if (e.name == name)
                return &e;
        return nullptr;
    }

    // Streams an entry; libzip checks its CRC at the end.
    Status Read(const Entry& entry, const std::function<Status(std::span<const std::uint8_t>)>& sink) const
    {
        ZipFilePtr file(zip_fopen_index(m_zip.get(), entry.index, 0));
        if (!file)
            return Error{ErrorCode::InvalidInput,
                         "cannot open the entry \"" + entry.name + "\": " + zip_strerror(m_zip.get())};
        std::vector<std::uint8_t> buffer(kReadChunk);
        zip_uint64_t total = 0;
        for (;;) {
            const zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
            if (n < 0)
                return Error{ErrorCode::InvalidInput,
                             "damaged entry \"" + entry.name + "\": " + zip_file_strerror(file.get())};
            if (n == 0)
                break;
            total += static_cast<zip_uint64_t>(n);
            if (total > entry.size)
                return Error{ErrorCode::InvalidInput, "entry \"" + entry.name + "\" longer than it says"};
            if (auto fed = sink(std::span(buffer.data(), static_cast<std::size_t>(n))); !fed)
                return fed;
        }
        if (total != entry.size)
            return Error{ErrorCode::InvalidInput, "entry \"" + entry.name + "\" shorter than it says"};
        return Ok{};
    }

    Result<Bytes> ReadSmall(const Entry& entry, zip_uint64_t limit) const
    {
        if (entry.size > limit)
            return Error{ErrorCode::InvalidInput, "entry \"" + entry.name + "\" is too large"};
        Bytes data;
        data.reserve(static_cast<std::size_t>(entry.size));
        auto read = Read(entry, [&](std::span<const std::uint8_t> bytes) -> Status {
            data.insert(data.end(), bytes.begin(), bytes.end());
            return Ok{};
        });
        if (!read)
            return read.error();
        return data;
    }

    ContentReader ReaderOf(const Entry& entry) const
    {
        return [this, entry](const std::function<Status(std::span<const std::uint8_t>)>& sink) {
            return Read(entry, sink);
        };
    }

private:
    ZipPtr m_zip;
    std::vector<Entry> m_entries;
    std::vector<Entry> m_folders;
};

EntryKind KindOf(std::string_view name)
{
    if (name == "mimetype")
        return EntryKind::Mimetype;
    if (!name.starts_with(kMetaInf))
        return EntryKind::Data;
    if (name.find('/', kMetaInf.size()) != std::string_view::npos)
        return EntryKind::Unknown;
    const std::string file = FileNameOf(name);
    if (file.find("signature") != std::string::npos && EndsWith(file, ".p7s"))
        return EntryKind::CadesSignature;
    if (file.find("signatures") != std::string::npos && EndsWith(file, ".xml"))
        return EntryKind::XadesSignatures;
    if (file.starts_with("ASiCManifest") && EndsWith(file, ".xml"))
        return EntryKind::Manifest;
    if ((file.starts_with("ASiCArchiveManifest") && EndsWith(file, ".xml")) ||
        (file.starts_with("timestamp") && EndsWith(file, ".tst")) ||
        (file.starts_with("evidencerecord") && (EndsWith(file, ".ers") || EndsWith(file, ".xml"))) ||
        file == "manifest.xml" || file == "container.xml" || file == "metadata.xml")
        return EntryKind::OtherMetadata;
    return EntryKind::Unknown;
}

bool IsData(const Entry& e)
{
    return KindOf(e.name) == EntryKind::Data;
}

// The data entry a signature's URI names: the URI percent-decoded once, relative to the container's
// root, then compared byte for byte with the stored names (no case folding, no normalisation), so
// that a look-alike entry is never taken for the signed one.
const Entry* DataEntryFor(const Container& container, const std::string& uri)
{
    // A decoded NUL would cut the name short and name another entry.
    if (uri.find("%00") != std::string::npos)
        return nullptr;
    auto decoded = DecodeRelativeUri(uri);
    const std::string name = decoded ? *decoded : uri;
    if (!IsSafeRelativeName(name))
        return nullptr;
    const Entry* entry = container.Find(name);
    return entry != nullptr && IsData(*entry) ? entry : nullptr;
}

void SetVerdict(SignatureReport& report, Verdict verdict, Reason reason, std::string detail)
{
    report.verdict = verdict;
    report.reason = reason;
    report.detail = std::move(detail);
}

// An ASiC-E CAdES signature is over its manifest; the manifest's digests are then checked against
// the entries it lists. Invalid from the signature wins; a wrong entry makes a valid one invalid.
std::vector<SignatureReport> VerifyExtendedCades(const Container& container, const Entry& signature,
                                                 const std::vector<const Entry*>& manifests,
                                                 const TrustAnchors& anchors, int number)
{
    SignatureReport failed;
    failed.number = number;
    failed.format = "ASiC-E/CAdES";
    failed.location = signature.name;
    auto cms = container.ReadSmall(signature, kMaxMetaEntrySize);
    if (!cms) {
        SetVerdict(failed, Verdict::Invalid, Reason::Malformed, cms.error().message);
        return {failed};
    }
    const Entry* manifestEntry = nullptr;
    AsicManifest manifest;
    for (const Entry* candidate : manifests) {
        auto bytes = container.ReadSmall(*candidate, kMaxMetaEntrySize);
        if (!bytes)
            continue;
        auto parsed = ReadAsicManifest(bytes.value(), candidate->name);
        if (!parsed)
            continue;
        const auto named = DecodeRelativeUri(parsed->signatureUri);
        if (named && *named == signature.name) {
            manifestEntry = candidate;
            manifest = std::move(parsed.value());
            break;
        }
    }
    if (manifestEntry == nullptr) {
        SetVerdict(failed, Verdict::Invalid, Reason::Malformed, "no ASiCManifest names " + signature.name);
        return {failed};
    }
    auto reports = VerifyDetachedCms(cms.value(), container.ReaderOf(*manifestEntry), anchors, "ASiC-E/CAdES",
                                     signature.name, number);
    // What the manifest covers, each digest checked.
    std::vector<std::string> covered;
    std::optional<std::pair<Reason, std::string>> problem;
    for (const auto& object : manifest.objects) {
        const Entry* entry = DataEntryFor(container, object.uri);
        if (entry == nullptr) {
            problem = {Reason::SignedContentMissing, "the manifest lists \"" + object.uri + "\", not in the container"};
            break;
        }
        if (object.digest.empty()) {
            problem = {Reason::UnsupportedAlgorithm, "digest method of \"" + entry->name + "\" in the manifest"};
            break;
        }
        HashFunction hash(object.digest);
        Status read = hash.Reset();
        if (read)
            read = container.Read(*entry, [&](std::span<const std::uint8_t> bytes) { return hash.Update(bytes); });
        auto digest = read ? hash.Finish() : Result<Bytes>(read.error());
        if (!digest) {
            problem = {Reason::Malformed, digest.error().message};
            break;
        }
        if (digest.value() != object.value) {
            problem = {Reason::ContentDigestMismatch, "\"" + entry->name + "\" differs from what was signed"};
            break;
        }
        covered.push_back(entry->name);
    }
    for (SignatureReport& report : reports) {
        // A countersignature signs its parent's value, not the manifest or the entries.
        if (report.countersigns)
            continue;
        report.coveredEntries = covered;
        if (problem && report.verdict != Verdict::Invalid) {
            const Verdict verdict =
                problem->first == Reason::UnsupportedAlgorithm ? Verdict::Indeterminate : Verdict::Invalid;
            if (verdict == Verdict::Invalid || report.verdict == Verdict::Valid)
                SetVerdict(report, verdict, problem->first, problem->second);
            report.chain.clear();
        }
        if (problem)
            report.coveredEntries.clear();
    }
    return reports;
}

// What a container holds that no signature covers, in the container's order: data files no
// signature lists, folders that are neither META-INF nor on the path of a covered file (or that carry
// data), and files in META-INF that are not the format's own.
std::vector<std::string> UncoveredEntries(const Container& container, const std::set<std::string>& covered)
{
    std::vector<const Entry*> uncovered;
    for (const Entry& e : container.entries()) {
        const EntryKind kind = KindOf(e.name);
        if ((kind == EntryKind::Data && !covered.contains(e.name)) || kind == EntryKind::Unknown)
            uncovered.push_back(&e);
    }
    for (const Entry& folder : container.folders()) {
        bool onPath = folder.name == kMetaInf;
        for (const std::string& name : covered)
            onPath = onPath || name.starts_with(folder.name);
        if (!onPath || folder.size != 0)
            uncovered.push_back(&folder);
    }
    std::sort(uncovered.begin(), uncovered.end(), [](const Entry* a, const Entry* b) { return a->index < b->index; });
    std::vector<std::string> names;
    for (const Entry* e : uncovered)
        names.push_back(e->name);
    return names;
}

// Data entries written into the extraction folder under their own names (folders made inside it,
// never through a link), never replacing a file there: those a signature covers, or every one with
// `all`.
void ExtractData(const Container& container, const std::filesystem::path& folder, const std::set<std::string>& covered,
                 bool all, FileReport& report)
{
    namespace fs = std::filesystem;
    for (const Entry& entry : container.entries()) {
        if (!IsData(entry) || (!all && !covered.contains(entry.name)))
            continue;
        const fs::path target = folder / fs::path(entry.name);
        std::error_code ec;
        fs::path parent = folder;
        for (const auto& part : fs::path(entry.name).parent_path()) {
            parent /= part;
            const auto status = fs::symlink_status(parent, ec);
            if (status.type() == fs::file_type::not_found)
                fs::create_directory(parent, ec);
            else if (status.type() != fs::file_type::directory)
                ec = std::make_error_code(std::errc::not_a_directory);
            if (ec)
                break;
        }
        if (ec) {
            report.extractionFailure = Error{ErrorCode::Io, "cannot make the folder for " + target.string()};
            continue;
        }
        if (fs::exists(fs::symlink_status(target, ec))) {
            report.extractionFailure = Error{ErrorCode::Io, "the file already exists: " + target.string()};
            continue;
        }
        AtomicFileWriter writer;
        Status written = writer.Open(target, 0644);
        if (written)
            written = container.Read(entry, [&](std::span<const std::uint8_t> bytes) { return writer.Write(bytes); });
        if (written)
            written = writer.Commit();
        if (!written) {
            writer.Discard();
            report.extractionFailure = written.error();
            continue;
        }
        report.extracted.push_back(target);
    }
}

} // namespace

void VerifyAsicFile(FileReport& report, const TrustAnchors& anchors, const VerifyOptions& options)
{
    Container container;
    if (auto opened = container.Open(report.file); !opened) {
        report.failure = opened.error();
        return;
    }

    // The container's kind: its mimetype entry, else its layout.
    std::string kind;
    if (const Entry* mimetype = container.Find("mimetype")) {
        auto text = container.ReadSmall(*mimetype, kMaxMimetypeSize);
        if (!text) {
            report.failure = text.error();
            return;
        }
        const std::string_view value(reinterpret_cast<const char*>(text->data()), text->size());
        if (value == kMimeSimple)
            kind = "ASiC-S";
        else if (value == kMimeExtended)
            kind = "ASiC-E";
        else {
            report.failure = Error{ErrorCode::InvalidInput,
                                   "not a signature container (mimetype " + std::string(value.substr(0, 64)) + ")"};
            return;
        }
    }

    std::vector<const Entry*> data, cades, xades, manifests;
    for (const Entry& e : container.entries()) {
        switch (KindOf(e.name)) {
        case EntryKind::Data:
            data.push_back(&e);
            break;
        case EntryKind::CadesSignature:
            cades.push_back(&e);
            break;
        case EntryKind::XadesSignatures:
            xades.push_back(&e);
            break;
        case EntryKind::Manifest:
            manifests.push_back(&e);
            break;
        case EntryKind::Mimetype:
        case EntryKind::OtherMetadata:
        case EntryKind::Unknown:
            break;
        }
    }
    if (kind.empty())
        kind = data.size() == 1 && manifests.empty() ? "ASiC-S" : "ASiC-E";
    report.format = kind;
    if (cades.empty() && xades.empty()) {
        report.failure = Error{ErrorCode::InvalidInput, "no signature in the container"};
        return;
    }

    int number = 1;
    auto add = [&](std::vector<SignatureReport> reports) {
        NumberReports(reports, number);
        number += static_cast<int>(reports.size());
        for (auto& r : reports)
            report.signatures.push_back(std::move(r));
    };
    for (const Entry* signature : cades) {
        if (kind == "ASiC-S") {
            // Over the one data file; a simple container with several is not one.
            if (data.size() != 1) {
                SignatureReport broken;
                broken.number = number;
                broken.format = "ASiC-S/CAdES";
                broken.location = signature->name;
                SetVerdict(broken, Verdict::Invalid, Reason::Malformed,
                           "a simple container must hold exactly one data file");
                add({broken});
                continue;
            }
            auto cms = container.ReadSmall(*signature, kMaxMetaEntrySize);
            std::vector<SignatureReport> reports;
            if (cms) {
                reports = VerifyDetachedCms(cms.value(), container.ReaderOf(*data[0]), anchors, "ASiC-S/CAdES",
                                            signature->name, number);
            } else {
                SignatureReport broken;
                broken.format = "ASiC-S/CAdES";
                broken.location = signature->name;
                SetVerdict(broken, Verdict::Invalid, Reason::Malformed, cms.error().message);
                reports.push_back(std::move(broken));
            }
            for (auto& r : reports)
                if (r.reason != Reason::SignedContentMissing && r.reason != Reason::Malformed && !r.countersigns)
                    r.coveredEntries = {data[0]->name};
            add(std::move(reports));
        } else {
            add(VerifyExtendedCades(container, *signature, manifests, anchors, number));
        }
    }
    for (const Entry* signature : xades) {
        XmlSignatureContext context;
        context.format = kind + "/XAdES";
        context.location = signature->name;
        context.firstNumber = number;
        context.resolver = [&](const std::string& uri) -> std::optional<ContentReader> {
            const Entry* entry = DataEntryFor(container, uri);
            if (entry == nullptr)
                return std::nullopt;
            return container.ReaderOf(*entry);
        };
        auto bytes = container.ReadSmall(*signature, kMaxMetaEntrySize);
        auto reports = bytes ? VerifyXmlSignatures(bytes.value(), anchors, context)
                             : Result<std::vector<SignatureReport>>(bytes.error());
        if (!reports) {
            SignatureReport broken;
            broken.format = context.format;
            broken.location = signature->name;
            SetVerdict(broken, Verdict::Invalid, Reason::Malformed, reports.error().message);
            add({broken});
            continue;
        }
        for (SignatureReport& r : reports.value()) {
            // The resolver's URIs as the entry names they resolved to.
            for (std::string& name : r.coveredEntries)
                if (const Entry* entry = DataEntryFor(container, name))
                    name = entry->name;
        }
        add(std::move(reports.value()));
    }

    // Each signature holds for what it covers; what none covers is told for the file, which is then
    // not valid as a whole, and stays in the container unless asked for.
    std::set<std::string> covered;
    for (const SignatureReport& s : report.signatures)
        covered.insert(s.coveredEntries.begin(), s.coveredEntries.end());
    report.uncoveredContent = UncoveredEntries(container, covered);

    if (!options.extractTo.empty())
        ExtractData(container, options.extractTo, covered, options.extractUncovered, report);
}

} // namespace telvar::engine::verify
