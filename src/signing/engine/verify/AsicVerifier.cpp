/*
 * Verifies the signatures in an ASiC container (a ZIP file) and reports, for each signature, what
 * it covers and, for the file, what no signature covers. Container opens the archive with libzip
 * and refuses unsafe, repeated or encrypted entries, after ZipLayout has checked on the raw file
 * that every byte belongs to an entry the central directory lists. VerifyAsicFile sorts entries
 * with KindOf and takes the simple or extended form from the mimetype entry or the layout. It
 * verifies CAdES files as detached CMS over a data file or a manifest, and XAdES files through a
 * resolver that maps URIs to data entries. The covered names gathered at the end list the
 * uncovered content and, on request, choose the data files to extract.
 */
#include "signing/engine/crypto/FileIo.h"
#include "signing/engine/crypto/HashFunction.h"
#include "signing/engine/verify/FormatVerifiers.h"
#include "signing/engine/verify/SignatureChecks.h"
#include "signing/engine/verify/XadesVerifier.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <map>
#include <set>

namespace telvar::engine::verify {

namespace {

// Compared byte for byte with the whole mimetype entry, so a trailing newline or space makes it
// not match.
constexpr std::string_view kMimeSimple = "application/vnd.etsi.asic-s+zip";
constexpr std::string_view kMimeExtended = "application/vnd.etsi.asic-e+zip";
// Includes the slash, so "META-INFO/x" or a plain file "META-INF" is not metadata.
constexpr std::string_view kMetaInf = "META-INF/";

// A container of signed files holds a few entries; its signature files and manifests are small and
// read whole, data files stream.
constexpr zip_int64_t kMaxEntries = 10000;
// Limit for entries read whole into memory (signature files and manifests), checked against the
// stated size before anything is allocated.
constexpr zip_uint64_t kMaxMetaEntrySize = 16 * 1024 * 1024;
constexpr zip_uint64_t kMaxMimetypeSize = 256;
// Size of the buffer Read allocates once per entry and refills for each chunk.
constexpr std::size_t kReadChunk = 256 * 1024;

// zip_discard closes the archive without writing anything back to the file.
struct ZipDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipDiscard>;

struct ZipFileClose {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFileClose>;

// An entry as libzip indexes it, with the uncompressed size its stat reports; Read holds the
// stream to exactly this size.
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

// Keeps what follows the last slash: "META-INF/signatures.xml" gives "signatures.xml"; a name with
// no slash comes back whole.
std::string FileNameOf(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// A ZIP's central directory lists its entries, but a reader that walks the local headers from the
// start of the file finds an entry left out of it too, which libzip never shows. Every byte of a
// container must belong to what its directory lists (each entry's local header, name, extra field,
// data and data descriptor), to the directory or to the end records, so that every reader sees the
// same entries; anything else is refused with the file. The directory is read here within the same
// bounds as libzip's, and its entries must be those libzip reads, by raw name and compressed size.
class ZipLayout {
public:
    // Opens the file a second time, apart from libzip's handle, to read raw records at any offset;
    // a non-regular file such as a pipe is refused.
    static Status Check(const std::filesystem::path& file, zip_t* archive)
    {
        ZipLayout layout;
        layout.m_fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (layout.m_fd < 0)
            return Error{ErrorCode::Io, "cannot read " + file.string()};
        struct stat st {};
        if (::fstat(layout.m_fd, &st) != 0 || !S_ISREG(st.st_mode))
            return Error{ErrorCode::Io, "not a regular file: " + file.string()};
        layout.m_size = static_cast<std::uint64_t>(st.st_size);
        return layout.Walk(archive);
    }

    ~ZipLayout()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ZipLayout(const ZipLayout&) = delete;
    ZipLayout& operator=(const ZipLayout&) = delete;

private:
    ZipLayout() = default;

    static constexpr std::uint32_t kLocalHeader = 0x04034b50;
    static constexpr std::uint32_t kCentralHeader = 0x02014b50;
    static constexpr std::uint32_t kEndRecord = 0x06054b50;
    static constexpr std::uint32_t kZip64EndRecord = 0x06064b50;
    static constexpr std::uint32_t kZip64Locator = 0x07064b50;
    static constexpr std::uint32_t kDataDescriptor = 0x08074b50;
    static constexpr std::size_t kEndRecordSize = 22;
    static constexpr std::size_t kZip64LocatorSize = 20;
    static constexpr std::size_t kZip64EndRecordSize = 56;
    static constexpr std::size_t kCentralHeaderSize = 46;
    static constexpr std::size_t kLocalHeaderSize = 30;
    static constexpr std::uint64_t kMaxCentralDirectory = 64ull * 1024 * 1024;

    // Reads width bytes at at as a little-endian number, starting from the highest byte: bytes 34
    // 12 with width 2 give 0x1234.
    static std::uint64_t Le(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t width)
    {
        std::uint64_t value = 0;
        for (std::size_t i = width; i-- > 0;)
            value = (value << 8) | bytes[at + i];
        return value;
    }

    static Error Damaged(const std::string& what)
    {
        return Error{ErrorCode::InvalidInput, "not a readable ZIP container: " + what};
    }

    // The bound is tested as length > m_size - offset, so a huge offset plus length cannot wrap
    // around and pass.
    Result<Bytes> ReadAt(std::uint64_t offset, std::uint64_t length) const
    {
        if (offset > m_size || length > m_size - offset)
            return Damaged("a record lies past the end of the file");
        Bytes bytes(static_cast<std::size_t>(length));
        std::size_t done = 0;
        // pread may return fewer bytes than asked, so it loops; EINTR retries, and 0 (the file
        // ended inside a range its size allowed) counts as a read error.
        while (done < bytes.size()) {
            const ssize_t n =
                ::pread(m_fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return Error{ErrorCode::Io, "cannot read the container"};
            done += static_cast<std::size_t>(n);
        }
        return bytes;
    }

    // A part of the file, [start, end), that the directory accounts for.
    Status Account(std::uint64_t start, std::uint64_t length)
    {
        // The same overflow-proof test as ReadAt; parts are half-open, so a 22-byte record at 78
        // is stored as [78, 100).
        if (start > m_size || length > m_size - start)
            return Damaged("a record lies past the end of the file");
        m_parts.emplace_back(start, start + length);
        return Ok{};
    }

    Status Walk(zip_t* archive)
    {
        // The end record closes the file: its comment runs to the last byte. Two records that both
        // could be the end make the container mean different things to different readers.
        const std::uint64_t tailSize = std::min<std::uint64_t>(m_size, kEndRecordSize + 0xffff);
        auto tail = ReadAt(m_size - tailSize, tailSize);
        if (!tail)
            return tail.error();
        std::optional<std::uint64_t> end;
        // Scans every start from the last one with room for a whole record back to the first. A
        // candidate counts only if its signature matches and its comment length makes it end on
        // the file's last byte: a 100-byte file with no comment gives i = 78, 78 + 22 + 0 = 100. A
        // tail under 22 bytes yields no candidate.
        for (std::size_t i = tail->size() >= kEndRecordSize ? tail->size() - kEndRecordSize + 1 : 0; i-- > 0;) {
            if (Le(*tail, i, 4) != kEndRecord || i + kEndRecordSize + Le(*tail, i + 20, 2) != tail->size())
                continue;
            if (end)
                return Damaged("more than one end of central directory record");
            end = m_size - tailSize + i;
        }
        if (!end)
            return Damaged("no end of central directory record");
        const auto record = std::span<const std::uint8_t>(*tail).subspan(
            static_cast<std::size_t>(*end - (m_size - tailSize)), kEndRecordSize);
        // The record and its comment run to the end of the file, so everything from end onward is
        // accounted at once.
        if (auto s = Account(*end, m_size - *end); !s)
            return s;
        std::uint64_t count = Le(record, 10, 2);
        std::uint64_t directorySize = Le(record, 12, 4);
        std::uint64_t directoryOffset = Le(record, 16, 4);
        // Both disk numbers must be zero and this disk's entry count must equal the total, so only
        // single-file archives pass.
        if (Le(record, 4, 2) != 0 || Le(record, 6, 2) != 0 || Le(record, 8, 2) != count)
            return Damaged("a container split over several files");

        // A ZIP64 locator, if present, sits right before the end record; its record's values
        // replace the narrower ones.
        if (*end >= kZip64LocatorSize) {
            auto locator = ReadAt(*end - kZip64LocatorSize, kZip64LocatorSize);
            if (!locator)
                return locator.error();
            if (Le(*locator, 0, 4) == kZip64Locator) {
                if (auto s = Account(*end - kZip64LocatorSize, kZip64LocatorSize); !s)
                    return s;
                const std::uint64_t at = Le(*locator, 8, 8);
                auto zip64 = ReadAt(at, kZip64EndRecordSize);
                if (!zip64)
                    return zip64.error();
                // The size field leaves out the signature and the size field itself, 12 bytes:
                // hence the minimum 56 - 12 = 44 and the 12 + recordSize accounted below.
                const std::uint64_t recordSize = Le(*zip64, 4, 8);
                if (Le(*zip64, 0, 4) != kZip64EndRecord || recordSize < kZip64EndRecordSize - 12 || recordSize > m_size)
                    return Damaged("a damaged ZIP64 end of central directory record");
                if (auto s = Account(at, 12 + recordSize); !s)
                    return s;
                // As in the plain record, the disk numbers must be zero and the entry counts for
                // this disk and for all disks must agree.
                if (Le(*zip64, 16, 4) != 0 || Le(*zip64, 20, 4) != 0 || Le(*zip64, 24, 8) != Le(*zip64, 32, 8))
                    return Damaged("a container split over several files");
                count = Le(*zip64, 32, 8);
                directorySize = Le(*zip64, 40, 8);
                directoryOffset = Le(*zip64, 48, 8);
            }
        }
        // libzip's count must match the one read here, or the two readers see different
        // directories.
        const zip_int64_t listed = zip_get_num_entries(archive, 0);
        if (listed < 0 || count != static_cast<std::uint64_t>(listed))
            return Damaged("the central directory does not hold the entries it counts");
        // Checked before ReadAt, so a declared size cannot make it allocate more than 64 MiB.
        if (directorySize > kMaxCentralDirectory)
            return Damaged("the central directory is too large");
        auto directory = ReadAt(directoryOffset, directorySize);
        if (!directory)
            return directory.error();
        if (auto s = Account(directoryOffset, directorySize); !s)
            return s;

        std::size_t at = 0;
        // Walks the headers one after another; each must start with the central signature and fit
        // whole, name, extra field and comment included, inside the declared directory.
        for (std::uint64_t index = 0; index < count; ++index) {
            if (directory->size() - at < kCentralHeaderSize || Le(*directory, at, 4) != kCentralHeader)
                return Damaged("a damaged central directory");
            const std::span<const std::uint8_t> header(directory->data() + at, directory->size() - at);
            const auto nameLength = static_cast<std::size_t>(Le(header, 28, 2));
            const auto extraLength = static_cast<std::size_t>(Le(header, 30, 2));
            const auto commentLength = static_cast<std::size_t>(Le(header, 32, 2));
            if (header.size() < kCentralHeaderSize + nameLength + extraLength + commentLength)
                return Damaged("a damaged central directory");
            const std::string_view name(reinterpret_cast<const char*>(header.data()) + kCentralHeaderSize, nameLength);
            if (auto s = AccountEntry(archive, index, header, name,
                                      header.subspan(kCentralHeaderSize + nameLength, extraLength));
                !s)
                return s;
            // Steps past the fixed 46 bytes and the three variable parts, e.g. 46 + 9 + 0 + 0 = 55
            // for a 9-byte name with no extra field or comment.
            at += kCentralHeaderSize + nameLength + extraLength + commentLength;
        }
        // Bytes left in the declared directory after the counted headers could hold another
        // header, so they are refused.
        if (at != directory->size())
            return Damaged("the central directory holds more than its entries");
        return Covered();
    }

    Status AccountEntry(zip_t* archive, std::uint64_t index, std::span<const std::uint8_t> header,
                        std::string_view name, std::span<const std::uint8_t> extra)
    {
        // Starts from the 32- and 16-bit values of the central header; those holding the overflow
        // marker are replaced from the ZIP64 extra field.
        std::uint64_t compressed = Le(header, 20, 4);
        std::uint64_t uncompressed = Le(header, 24, 4);
        std::uint64_t offset = Le(header, 42, 4);
        std::uint64_t disk = Le(header, 34, 2);
        bool zip64 = false;
        // The ZIP64 extra field holds, in this order, the values the header marks as too large.
        for (std::size_t at = 0; at + 4 <= extra.size();) {
            const std::uint64_t id = Le(extra, at, 2);
            const std::size_t length = static_cast<std::size_t>(Le(extra, at + 2, 2));
            if (at + 4 + length > extra.size())
                return Damaged("a damaged extra field in the central directory");
            if (id == 0x0001) {
                zip64 = true;
                std::size_t field = at + 4;
                // take reads the next value only when the header field holds the marker, in the
                // order uncompressed, compressed, offset, disk. With compressed and offset marked
                // but uncompressed not, the first 8 data bytes are compressed and the next 8 the
                // offset. A field too short for a marked value fails.
                auto take = [&](std::uint64_t& value, std::uint64_t marker, std::size_t width) {
                    if (value != marker)
                        return true;
                    if (field + width > at + 4 + length)
                        return false;
                    value = Le(extra, field, width);
                    field += width;
                    return true;
                };
                if (!take(uncompressed, 0xffffffff, 8) || !take(compressed, 0xffffffff, 8) ||
                    !take(offset, 0xffffffff, 8) || !take(disk, 0xffff, 4))
                    return Damaged("a damaged ZIP64 extra field");
            }
            at += 4 + length;
        }
        if (disk != 0)
            return Damaged("a container split over several files");

        // The entry libzip reads at this position must be this one.
        const char* libzipName = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (libzipName == nullptr || std::string_view(libzipName) != name ||
            zip_stat_index(archive, index, ZIP_FL_ENC_RAW, &stat) != 0 || !(stat.valid & ZIP_STAT_COMP_SIZE) ||
            stat.comp_size != compressed)
            return Damaged("the central directory reads differently from what libzip read");

        // The data start comes from the local header's own name and extra lengths, which may
        // differ from the central ones, so they are read from the file.
        auto local = ReadAt(offset, kLocalHeaderSize);
        if (!local)
            return local.error();
        if (Le(*local, 0, 4) != kLocalHeader)
            return Damaged("an entry without its local header");
        const std::uint64_t localFlags = Le(*local, 6, 2);
        const std::uint64_t localName = Le(*local, 26, 2);
        const std::uint64_t localExtra = Le(*local, 28, 2);
        // The local extra field is scanned only for the ZIP64 id, which widens the data
        // descriptor.
        if (localExtra > 0) {
            auto fields = ReadAt(offset + kLocalHeaderSize + localName, localExtra);
            if (!fields)
                return fields.error();
            for (std::size_t at = 0; at + 4 <= fields->size();
                 at += 4 + static_cast<std::size_t>(Le(*fields, at + 2, 2)))
                zip64 = zip64 || Le(*fields, at, 2) == 0x0001;
        }
        const std::uint64_t dataStart = offset + kLocalHeaderSize + localName + localExtra;
        // The stored data, at the compressed size from the central directory, must fit in the file
        // after its local header.
        if (dataStart > m_size || compressed > m_size - dataStart)
            return Damaged("an entry's data lies past the end of the file");
        // From the local header to the end of the data: offset 0, an 8-byte name, no extra and 100
        // compressed bytes give 30 + 8 + 100 = 138.
        std::uint64_t length = dataStart + compressed - offset;
        // Bit 0x0008 in either header's flags marks a descriptor: 12 bytes of CRC and 32-bit
        // sizes, or 20 with 64-bit sizes, plus 4 if it starts with its optional signature. A
        // failed read of those 4 bytes counts it as unsigned; Account still refuses a part past
        // the end.
        if (((Le(header, 8, 2) | localFlags) & 0x0008) != 0) {
            // A data descriptor follows the data: CRC and sizes, with or without its signature.
            std::uint64_t descriptor = zip64 ? 20 : 12;
            auto first = ReadAt(dataStart + compressed, 4);
            if (first && Le(*first, 0, 4) == kDataDescriptor)
                descriptor += 4;
            length += descriptor;
        }
        return Account(offset, length);
    }

    // The accounted parts, in file order, must meet end to end from the first byte to the last.
    Status Covered()
    {
        // Pairs sort by start, then by end. Example: [0,138) [138,300) [310,400) leaves 10
        // unlisted bytes at offset 300 and is refused; a part that starts before the previous one
        // ends is an overlap.
        std::sort(m_parts.begin(), m_parts.end());
        std::uint64_t next = 0;
        for (const auto& [start, end] : m_parts) {
            if (start > next)
                return Error{ErrorCode::InvalidInput,
                             "the container holds " + std::to_string(start - next) + " bytes at offset " +
                                 std::to_string(next) +
                                 " that its central directory does not list: an entry hidden from it, which "
                                 "other ZIP readers may extract"};
            if (start < next)
                return Damaged("entries that overlap");
            next = end;
        }
        if (next != m_size)
            return Damaged("data after the end of central directory record");
        return Ok{};
    }

    int m_fd = -1;
    std::uint64_t m_size = 0;
    // Half-open [start, end) ranges that Account collects and Covered sorts and checks once.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_parts;
};

class Container {
public:
    Status Open(const std::filesystem::path& file)
    {
        int code = 0;
        // Consistency checks: the central directory must agree with the local headers.
        m_zip.reset(zip_open(file.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
        // A failed open gives only an error code, which is turned into libzip's text through a
        // zip_error_t that is set up and released here.
        if (!m_zip) {
            zip_error_t error;
            zip_error_init_with_code(&error, code);
            std::string text = zip_error_strerror(&error);
            zip_error_fini(&error);
            return Error{ErrorCode::InvalidInput, "not a readable ZIP container: " + text};
        }
        const zip_int64_t count = zip_get_num_entries(m_zip.get(), 0);
        // The entry cap is checked before the layout check, which reads every central header.
        if (count < 0 || count > kMaxEntries)
            return Error{ErrorCode::InvalidInput, "the container has too many entries"};
        if (auto layout = ZipLayout::Check(file, m_zip.get()); !layout)
            return layout;
        std::set<std::string> seen;
        for (zip_int64_t i = 0; i < count; ++i) {
            zip_stat_t stat;
            zip_stat_init(&stat);
            if (zip_stat_index(m_zip.get(), static_cast<zip_uint64_t>(i), 0, &stat) != 0 ||
                !(stat.valid & ZIP_STAT_NAME) || !(stat.valid & ZIP_STAT_SIZE))
                return Error{ErrorCode::InvalidInput, "unreadable container entry"};
            const std::string name = stat.name;
            // Every entry, folder or file, must have a safe relative name that no other entry has
            // and must not be encrypted; the first one that fails refuses the whole container.
            if (!IsSafeRelativeName(name))
                return Error{ErrorCode::InvalidInput, "container entry with an unsafe name: \"" + name + "\""};
            if (!seen.insert(name).second)
                return Error{ErrorCode::InvalidInput, "container entry named twice: \"" + name + "\""};
            if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
                return Error{ErrorCode::InvalidInput, "encrypted container entry: \"" + name + "\""};
            // A name ending in '/' goes to folders; Find and the signature lookups only ever see
            // m_entries.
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

    // A linear search over files only; names are unique after Open, so the first match is the only
    // one.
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
            // Checked for each chunk, so an entry that inflates past its stated size stops before
            // the extra bytes reach the sink; the final check catches one that is short.
            if (total > entry.size)
                return Error{ErrorCode::InvalidInput, "entry \"" + entry.name + "\" longer than it says"};
            // A sink error, such as a hash or write failure, stops the stream and is returned
            // unchanged.
            if (auto fed = sink(std::span(buffer.data(), static_cast<std::size_t>(n))); !fed)
                return fed;
        }
        if (total != entry.size)
            return Error{ErrorCode::InvalidInput, "entry \"" + entry.name + "\" shorter than it says"};
        return Ok{};
    }

    Result<Bytes> ReadSmall(const Entry& entry, zip_uint64_t limit) const
    {
        // The stated size is checked before reserving, and Read stops the stream if the data grows
        // past it, so memory stays within limit.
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
        // The reader keeps a pointer to this container and a copy of the entry, so the container
        // must outlive every reader it hands out.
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
    // Order matters: only the exact root name is the type file, anything outside META-INF is data,
    // and anything in a folder below META-INF is unknown.
    if (name == "mimetype")
        return EntryKind::Mimetype;
    if (!name.starts_with(kMetaInf))
        return EntryKind::Data;
    if (name.find('/', kMetaInf.size()) != std::string_view::npos)
        return EntryKind::Unknown;
    const std::string file = FileNameOf(name);
    // "META-INF/signature0.p7s" is CAdES; "META-INF/signatures0.xml" is XAdES (it holds
    // "signature" but lacks .p7s); "META-INF/sub/signatures.xml" is already Unknown above.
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
    // If decoding fails, the URI is used as written; the name must be safe and a data entry, so a
    // URI cannot reach a signature, manifest or other META-INF file.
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
    // The report returned when the signature cannot be checked at all; it carries no chain and no
    // covered entries.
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
    // Takes the first manifest that reads, parses and names this signature file by its decoded
    // URI; manifests that fail to read or parse are skipped, not counted against the signature.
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
    // The CMS signs the manifest's stored bytes, streamed from its entry; the reports may include
    // countersignatures.
    auto reports = VerifyDetachedCms(cms.value(), container.ReaderOf(*manifestEntry), anchors, "ASiC-E/CAdES",
                                     signature.name, number);
    // What the manifest covers, each digest checked.
    std::vector<std::string> covered;
    std::optional<std::pair<Reason, std::string>> problem;
    // Stops at the first problem; entries checked before it are in covered, but all are dropped
    // below once a problem is found.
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
        // Each listed entry is hashed with the manifest's algorithm while it streams and compared
        // byte for byte with the stored value.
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
        // Only reports not already invalid change. A missing or differing entry makes one invalid;
        // an unsupported digest method makes only a valid one indeterminate, so an indeterminate
        // report keeps its own reason. Either way its chain is dropped.
        if (problem && report.verdict != Verdict::Invalid) {
            const Verdict verdict =
                problem->first == Reason::UnsupportedAlgorithm ? Verdict::Indeterminate : Verdict::Invalid;
            if (verdict == Verdict::Invalid || report.verdict == Verdict::Valid)
                SetVerdict(report, verdict, problem->first, problem->second);
            report.chain.clear();
        }
        // With any problem, no entry counts as covered by this signature, not even one that
        // checked out.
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
    // Files and folders are collected separately and sorted by index at the end, so the list
    // follows the container's order.
    std::vector<const Entry*> uncovered;
    for (const Entry& e : container.entries()) {
        const EntryKind kind = KindOf(e.name);
        // Unknown META-INF files are always listed; mimetype, signature files, manifests and other
        // format metadata never are.
        if ((kind == EntryKind::Data && !covered.contains(e.name)) || kind == EntryKind::Unknown)
            uncovered.push_back(&e);
    }
    for (const Entry& folder : container.folders()) {
        // A folder is on the path if it is META-INF itself or a prefix of a covered name, e.g.
        // "docs/" for "docs/a.pdf"; a folder carrying data is listed anyway.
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
        // Each folder level is made in turn and checked with symlink_status, so an existing link,
        // even one to a folder, stops this entry instead of being followed.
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
        // symlink_status also sees a dangling link, so no name that already exists in any form is
        // written over.
        if (fs::exists(fs::symlink_status(target, ec))) {
            report.extractionFailure = Error{ErrorCode::Io, "the file already exists: " + target.string()};
            continue;
        }
        // The file is opened, filled from the stream and committed only if each step succeeds; any
        // failure discards it and moves on to the next entry, and only the last failure stays in
        // extractionFailure.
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
    // A mimetype entry decides the kind outright, and any other value refuses the file; without
    // one, the kind comes from the layout below.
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
    // Without a mimetype, one data file and no manifest means simple; anything else means
    // extended.
    if (kind.empty())
        kind = data.size() == 1 && manifests.empty() ? "ASiC-S" : "ASiC-E";
    report.format = kind;
    if (cades.empty() && xades.empty()) {
        report.failure = Error{ErrorCode::InvalidInput, "no signature in the container"};
        return;
    }

    int number = 1;
    // Reports are numbered in the order they are added, CAdES files first, then XAdES; number
    // moves on by the size of each batch.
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
            // A simple container's CMS is detached over its single data file.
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
            // The data file counts as covered only for reports that did not fail on missing
            // content or malformed input, and never for countersignatures.
            for (auto& r : reports)
                if (r.reason != Reason::SignedContentMissing && r.reason != Reason::Malformed && !r.countersigns)
                    r.coveredEntries = {data[0]->name};
            add(std::move(reports));
        } else {
            add(VerifyExtendedCades(container, *signature, manifests, anchors, number));
        }
    }
    // What the signature files hold besides the signatures and what they sign (an unsigned
    // ds:Object beside a signed one): content no signature covers, like an added entry.
    std::vector<std::string> uncoveredInSignatures;
    for (const Entry* signature : xades) {
        XmlSignatureContext context;
        context.format = kind + "/XAdES";
        context.location = signature->name;
        context.firstNumber = number;
        // The resolver is the only way XAdES references reach container data, and only data
        // entries resolve; any other URI yields nothing.
        context.resolver = [&](const std::string& uri) -> std::optional<ContentReader> {
            const Entry* entry = DataEntryFor(container, uri);
            if (entry == nullptr)
                return std::nullopt;
            return container.ReaderOf(*entry);
        };
        auto bytes = container.ReadSmall(*signature, kMaxMetaEntrySize);
        auto verified =
            bytes ? VerifyXmlDocument(bytes.value(), anchors, context) : Result<XmlVerification>(bytes.error());
        if (!verified) {
            SignatureReport broken;
            broken.format = context.format;
            broken.location = signature->name;
            SetVerdict(broken, Verdict::Invalid, Reason::Malformed, verified.error().message);
            add({broken});
            continue;
        }
        // Places inside the signature file are named with it: "META-INF/signatures.xml:/a/b".
        const auto inSignatureFile = [&](const std::string& place) { return signature->name + ":" + place; };
        for (SignatureReport& r : verified->signatures) {
            // The resolver's URIs as the entry names they resolved to.
            for (std::string& name : r.coveredEntries) {
                // Names starting with '/' are places in the signature file and get its name as a
                // prefix; others are rewritten to the exact entry name they resolve to, so the
                // lookups below find them.
                if (name.starts_with('/'))
                    name = inSignatureFile(name);
                else if (const Entry* entry = DataEntryFor(container, name))
                    name = entry->name;
            }
            for (SignatureReport::SignedPart& part : r.signedParts)
                part.covers = inSignatureFile(part.covers);
        }
        for (const std::string& place : verified->uncoveredContent)
            uncoveredInSignatures.push_back(inSignatureFile(place));
        add(std::move(verified->signatures));
    }

    // Each signature holds for what it covers; what none covers is told for the file, which is then
    // not valid as a whole, and stays in the container unless asked for.
    std::set<std::string> covered;
    // Only names that are real entries count, so places inside signature files never mark an entry
    // covered.
    for (const SignatureReport& s : report.signatures)
        for (const std::string& name : s.coveredEntries)
            if (container.Find(name) != nullptr)
                covered.insert(name);
    report.uncoveredContent = UncoveredEntries(container, covered);
    // Places inside signature files come after the container's own entries in the list.
    report.uncoveredContent.insert(report.uncoveredContent.end(), uncoveredInSignatures.begin(),
                                   uncoveredInSignatures.end());

    // Extraction runs only when a folder is given; without extractUncovered, only covered data
    // files are written.
    if (!options.extractTo.empty())
        ExtractData(container, options.extractTo, covered, options.extractUncovered, report);
}

} // namespace telvar::engine::verify
