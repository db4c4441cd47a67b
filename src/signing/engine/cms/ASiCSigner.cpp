#include "signing/engine/cms/ASiCSigner.h"

#include "signing/engine/cms/CAdESSigner.h"
#include "signing/engine/crypto/Encoding.h"
#include "signing/engine/crypto/FileIo.h"
#include "signing/engine/crypto/HashFunction.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace telvar::engine {

namespace {

constexpr char kMimeSimple[] = "application/vnd.etsi.asic-s+zip";
constexpr char kMimeExtended[] = "application/vnd.etsi.asic-e+zip";
constexpr char kSignatureSimple[] = "META-INF/signature.p7s";
constexpr char kSignatureExtended[] = "META-INF/signature001.p7s";
constexpr char kManifest[] = "META-INF/ASiCManifest001.xml";

struct ZipDiscard {
    void operator()(zip_t* za) const { zip_discard(za); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipDiscard>;

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string Extension(const std::string& name)
{
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : Lower(name.substr(dot + 1));
}

// Data that is compressed already (media, archives, most PDFs, random bytes) gains nothing from
// DEFLATE and only costs time (DEFLATE runs at some 20 MB/s on such data): judged by compressing
// the first 256 KB.
bool WorthCompressing(const std::filesystem::path& path)
{
    constexpr std::size_t kSample = 256 * 1024;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return true;
    Bytes sample(kSample);
    const std::size_t n = std::fread(sample.data(), 1, sample.size(), file);
    std::fclose(file);
    if (n < 1024)
        return true;
    uLongf packedSize = compressBound(static_cast<uLong>(n));
    Bytes packed(packedSize);
    if (compress2(packed.data(), &packedSize, sample.data(), static_cast<uLong>(n), 1) != Z_OK)
        return true;
    return packedSize < n * 9 / 10;
}

// RFC 3986 relative reference: everything but the unreserved characters and the path separator is
// percent-encoded (UTF-8 bytes).
std::string PercentEncode(const std::string& text)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0x0F];
        }
    }
    return out;
}

std::string ZipErrorText(zip_t* za)
{
    return za != nullptr ? zip_error_strerror(zip_get_error(za)) : "unknown ZIP error";
}

// What the container's read-only sources answer alike, apart from opening and reading: their size
// and time, their last error and the commands they support.
zip_int64_t AnswerReadSource(zip_error_t& error, time_t mtime, zip_uint64_t size, void* data, zip_uint64_t length,
                             zip_source_cmd_t command)
{
    switch (command) {
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
        return 0;
    case ZIP_SOURCE_STAT: {
        if (length < sizeof(zip_stat_t)) {
            zip_error_set(&error, ZIP_ER_INVAL, 0);
            return -1;
        }
        auto* zst = static_cast<zip_stat_t*>(data);
        zip_stat_init(zst);
        zst->mtime = mtime;
        zst->size = size;
        zst->valid |= ZIP_STAT_MTIME | ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error, data, length);
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
        zip_error_set(&error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

// A ZIP source that reads a file and hashes what it hands to libzip, so the bytes stored in the
// container can be compared with the digests that were signed (a file changed in between is caught).
// The file is opened once and its size given to libzip, which then writes local headers that agree
// with the central directory (without a size it writes ZIP64 local headers that strict readers refuse).
struct HashingFileSource {
    int fd = -1;
    std::uint64_t size = 0;
    std::uint64_t delivered = 0;
    time_t mtime = 0;
    HashFunction hash{"SHA256"};
    Bytes digest;                  // of the last complete read
    std::uint8_t* block = nullptr; // kFileChunkSize bytes read ahead, shared by the sources of a container
    std::size_t blockUsed = 0;
    std::size_t blockFilled = 0;
    zip_error_t error{};

    HashingFileSource() = default;
    HashingFileSource(const HashingFileSource&) = delete;
    HashingFileSource& operator=(const HashingFileSource&) = delete;
    ~HashingFileSource()
    {
        if (fd >= 0)
            ::close(fd);
    }

    Status Open(const std::filesystem::path& path)
    {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0)
            return Error{ErrorCode::Io, "cannot read " + path.string() + ": " + std::strerror(errno)};
        size = static_cast<std::uint64_t>(st.st_size);
        mtime = st.st_mtime;
        return Ok{};
    }

    static zip_int64_t Callback(void* userdata, void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        auto* self = static_cast<HashingFileSource*>(userdata);
        switch (command) {
        case ZIP_SOURCE_OPEN:
            self->delivered = 0;
            self->blockUsed = self->blockFilled = 0;
            self->digest.clear();
            if (!self->hash.Reset()) {
                zip_error_set(&self->error, ZIP_ER_INTERNAL, 0);
                return -1;
            }
            return 0;
        case ZIP_SOURCE_READ: {
            // libzip asks for a few kilobytes at a time; the file is read a megabyte ahead. Never more
            // than the size announced: a file that grew is caught by its digest.
            if (self->blockUsed == self->blockFilled) {
                const std::uint64_t left = self->size - self->delivered;
                const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kFileChunkSize, left));
                ssize_t n = 0;
                if (want > 0) {
                    do {
                        n = ::pread(self->fd, self->block, want, static_cast<off_t>(self->delivered));
                    } while (n < 0 && errno == EINTR);
                }
                if (n < 0) {
                    zip_error_set(&self->error, ZIP_ER_READ, errno);
                    return -1;
                }
                if (n > 0 && !self->hash.Update({self->block, static_cast<std::size_t>(n)})) {
                    zip_error_set(&self->error, ZIP_ER_INTERNAL, 0);
                    return -1;
                }
                self->blockUsed = 0;
                self->blockFilled = static_cast<std::size_t>(n);
                if (n == 0 && self->delivered == self->size) {
                    auto finished = self->hash.Finish();
                    if (finished)
                        self->digest = std::move(finished.value());
                    return 0;
                }
                if (n == 0)
                    return 0;
            }
            const std::size_t give =
                std::min<std::size_t>(static_cast<std::size_t>(length), self->blockFilled - self->blockUsed);
            std::memcpy(data, self->block + self->blockUsed, give);
            self->blockUsed += give;
            self->delivered += give;
            return static_cast<zip_int64_t>(give);
        }
        default:
            return AnswerReadSource(self->error, self->mtime, self->size, data, length, command);
        }
    }
};

// An entry made only when libzip comes to write it: the manifest and the signature, which need the
// digests of the data entries written before them. So every input is read once, and what is signed
// is exactly what the container holds. A failure to make it (the device's answer) is kept for Sign.
struct DeferredEntry {
    std::function<Result<Bytes>()> make;
    Bytes data;
    bool made = false;
    std::optional<Error> failure;
    std::size_t delivered = 0;
    time_t mtime = std::time(nullptr);
    zip_error_t error{};

    bool Ensure()
    {
        if (!made && !failure) {
            auto result = make();
            if (result) {
                data = std::move(result.value());
                made = true;
            } else {
                failure = result.error();
            }
        }
        if (failure) {
            zip_error_set(&error, ZIP_ER_INTERNAL, 0);
            return false;
        }
        return true;
    }

    static zip_int64_t Callback(void* userdata, void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        auto* self = static_cast<DeferredEntry*>(userdata);
        switch (command) {
        case ZIP_SOURCE_OPEN:
            self->delivered = 0;
            return self->Ensure() ? 0 : -1;
        case ZIP_SOURCE_READ: {
            const std::size_t give =
                std::min<std::size_t>(static_cast<std::size_t>(length), self->data.size() - self->delivered);
            std::memcpy(data, self->data.data() + self->delivered, give);
            self->delivered += give;
            return static_cast<zip_int64_t>(give);
        }
        case ZIP_SOURCE_STAT:
            if (!self->Ensure())
                return -1;
            [[fallthrough]];
        default:
            return AnswerReadSource(self->error, self->mtime, self->data.size(), data, length, command);
        }
    }
};

// The container as libzip writes it, into the output writer's descriptor: an unnamed file that gets
// its name only when complete, so no temporary file of libzip's own is ever left beside the output.
// libzip hands over a few kilobytes at a time; they are gathered into large writes.
struct DescriptorArchive {
    static constexpr std::size_t kGather = 1024 * 1024;
    int fd = -1;
    std::uint64_t writePos = 0;
    Bytes pending;                 // bytes not yet in the file,
    std::uint64_t pendingFrom = 0; // which start at this offset
    zip_error_t error{};

    zip_int64_t Fail(int zipCode, int err)
    {
        zip_error_set(&error, zipCode, err);
        return -1;
    }

    bool Flush()
    {
        std::size_t done = 0;
        while (done < pending.size()) {
            const ssize_t n =
                ::pwrite(fd, pending.data() + done, pending.size() - done, static_cast<off_t>(pendingFrom + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                zip_error_set(&error, ZIP_ER_WRITE, n < 0 ? errno : EIO);
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        pending.clear();
        return true;
    }

    static zip_int64_t Callback(void* userdata, void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        auto* self = static_cast<DescriptorArchive*>(userdata);
        switch (command) {
        case ZIP_SOURCE_STAT:
            // A new archive: nothing to read before writing.
            return self->Fail(ZIP_ER_READ, ENOENT);
        case ZIP_SOURCE_BEGIN_WRITE:
            self->writePos = 0;
            self->pending.clear();
            self->pending.reserve(kGather);
            if (::ftruncate(self->fd, 0) != 0)
                return self->Fail(ZIP_ER_WRITE, errno);
            return 0;
        case ZIP_SOURCE_WRITE: {
            // Bytes that do not follow the gathered ones (libzip went back to fix a header) or would
            // overfill the buffer send the gathered ones to the file first.
            if (!self->pending.empty() &&
                (self->writePos != self->pendingFrom + self->pending.size() ||
                 self->pending.size() + length > kGather) &&
                !self->Flush())
                return -1;
            if (self->pending.empty())
                self->pendingFrom = self->writePos;
            const auto* bytes = static_cast<const std::uint8_t*>(data);
            self->pending.insert(self->pending.end(), bytes, bytes + length);
            self->writePos += length;
            return static_cast<zip_int64_t>(length);
        }
        case ZIP_SOURCE_SEEK_WRITE: {
            auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, length, &self->error);
            if (args == nullptr)
                return -1;
            std::int64_t base = 0;
            if (args->whence == SEEK_CUR) {
                base = static_cast<std::int64_t>(self->writePos);
            } else if (args->whence == SEEK_END) {
                if (!self->Flush())
                    return -1;
                struct stat st {};
                if (::fstat(self->fd, &st) != 0)
                    return self->Fail(ZIP_ER_SEEK, errno);
                base = st.st_size;
            }
            const std::int64_t target = base + args->offset;
            if (target < 0)
                return self->Fail(ZIP_ER_INVAL, 0);
            self->writePos = static_cast<std::uint64_t>(target);
            return 0;
        }
        case ZIP_SOURCE_TELL_WRITE:
            return static_cast<zip_int64_t>(self->writePos);
        case ZIP_SOURCE_COMMIT_WRITE:
            // The output writer syncs and names the file.
            return self->Flush() ? 0 : -1;
        case ZIP_SOURCE_ROLLBACK_WRITE:
            self->pending.clear();
            return 0;
        case ZIP_SOURCE_REMOVE:
        case ZIP_SOURCE_FREE:
            // The output writer forgets the file.
            return 0;
        case ZIP_SOURCE_OPEN:
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_READ:
            return 0;
        case ZIP_SOURCE_SEEK:
            return 0;
        case ZIP_SOURCE_TELL:
            return 0;
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&self->error, data, length);
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                                  ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_WRITE,
                                                  ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_COMMIT_WRITE,
                                                  ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_REMOVE, -1);
        default:
            return self->Fail(ZIP_ER_OPNOTSUPP, 0);
        }
    }
};

// Why a file cannot go into a container under its own name, or nothing. ZIP entry names separate
// folders with "/" only (readers on Windows take "\\" for one too), "META-INF" holds the signatures and
// "mimetype" is the container's own first entry; the names are stored as UTF-8.
std::optional<std::string> UnusableEntryName(const std::string& name)
{
    const std::string lower = Lower(name);
    if (lower == "meta-inf" || lower == "mimetype")
        return "the name is reserved in a signature container";
    if (name.find('\\') != std::string::npos)
        return "the name contains a backslash";
    if (std::any_of(name.begin(), name.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; }))
        return "the name contains a control character";
    if (!IsUtf8(name))
        return "the name is not valid UTF-8";
    return std::nullopt;
}

} // namespace

std::string MimeTypeForName(const std::string& name)
{
    static const std::pair<const char*, const char*> kinds[] = {
        {"pdf", "application/pdf"},
        {"xml", "text/xml"},
        {"txt", "text/plain"},
        {"json", "application/json"},
        {"p7m", "application/pkcs7-mime"},
        {"p7s", "application/pkcs7-signature"},
        {"zip", "application/zip"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"png", "image/png"},
        {"doc", "application/msword"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"xls", "application/vnd.ms-excel"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"odt", "application/vnd.oasis.opendocument.text"},
        {"html", "text/html"},
        {"htm", "text/html"},
    };
    const std::string extension = Extension(name);
    for (const auto& [ext, type] : kinds) {
        if (extension == ext)
            return type;
    }
    return "application/octet-stream";
}

std::string ASiCSigner::BuildManifest(const std::vector<std::pair<std::string, Bytes>>& entries,
                                      const std::string& signatureName)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
                      "<asic:ASiCManifest xmlns:asic=\"http://uri.etsi.org/02918/v1.2.1#\" "
                      "xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\">";
    xml += "<asic:SigReference URI=\"" + PercentEncode(signatureName) + "\" MimeType=\"application/pkcs7-signature\"/>";
    for (const auto& [name, digest] : entries) {
        // URIs are percent-encoded, so no XML escaping is needed inside the attribute.
        xml += "<asic:DataObjectReference URI=\"" + PercentEncode(name) + "\" MimeType=\"" + MimeTypeForName(name) +
               "\"><ds:DigestMethod Algorithm=\"" + kXmlDigestSha256 + "\"/><ds:DigestValue>" + ToBase64(digest) +
               "</ds:DigestValue></asic:DataObjectReference>";
    }
    xml += "</asic:ASiCManifest>";
    return xml;
}

Status ASiCSigner::Sign(SignatureDevice& device)
{
    if (SourceFiles.empty())
        return Error{ErrorCode::InvalidInput, "no file to put in the container"};
    const bool extended =
        ContainerKind == Kind::Extended || (ContainerKind == Kind::Automatic && SourceFiles.size() > 1);
    if (!extended && SourceFiles.size() > 1)
        return Error{ErrorCode::NotSupported, "an ASiC-S container holds exactly one file"};

    std::vector<std::string> entryNames;
    std::set<std::string> names;
    mode_t permissions = 0777;
    for (const auto& source : SourceFiles) {
        auto size = CheckSigningPaths(source, OutputFile);
        if (!size)
            return size.error();
        const std::string name = source.filename().string();
        if (auto unusable = UnusableEntryName(name))
            return Error{ErrorCode::InvalidInput, source.string() + " cannot go into the container: " + *unusable};
        // Readers that extract on a file system without case see one file where the names differ by case.
        if (!names.insert(Lower(name)).second)
            return Error{ErrorCode::InvalidInput, "two files would have the same name in the container: " + name};
        permissions &= PermissionBits(source);
        entryNames.push_back(name);
    }

    // Declared before the ZIP handle, which refers to them until it is closed or discarded.
    // libzip reads the sources one after the other: one read-ahead buffer serves them all.
    const ReadBuffer readAhead;
    std::vector<HashingFileSource> readers(SourceFiles.size());
    for (std::size_t i = 0; i < SourceFiles.size(); ++i) {
        if (auto opened = readers[i].Open(SourceFiles[i]); !opened)
            return opened;
        readers[i].block = readAhead.data();
    }
    // The digests of the data entries as libzip stored them; a file that shrank meanwhile has none.
    auto storedDigests = [&]() -> Result<std::vector<std::pair<std::string, Bytes>>> {
        std::vector<std::pair<std::string, Bytes>> entries;
        for (std::size_t i = 0; i < readers.size(); ++i) {
            if (readers[i].digest.empty() || readers[i].delivered != readers[i].size)
                return Error{ErrorCode::Io, "the input file changed while it was signed: " + SourceFiles[i].string()};
            entries.emplace_back(entryNames[i], readers[i].digest);
        }
        return entries;
    };
    DeferredEntry manifest;
    manifest.make = [&]() -> Result<Bytes> {
        auto entries = storedDigests();
        if (!entries)
            return entries.error();
        const std::string xml = BuildManifest(*entries, kSignatureExtended);
        return Bytes(xml.begin(), xml.end());
    };
    DeferredEntry signature;
    signature.make = [&]() -> Result<Bytes> {
        Bytes signedDigest;
        if (extended) {
            if (!manifest.Ensure())
                return *manifest.failure;
            auto digest = Sha256(manifest.data);
            if (!digest)
                return digest.error();
            signedDigest = std::move(digest.value());
        } else {
            auto entries = storedDigests();
            if (!entries)
                return entries.error();
            signedDigest = entries->front().second;
        }
        return SignedDataBuilder::BuildDetached(signedDigest, device, Options);
    };

    AtomicFileWriter out;
    if (auto s = out.Open(OutputFile, permissions); !s)
        return s;
    auto fd = out.Descriptor();
    if (!fd)
        return fd.error();
    DescriptorArchive archive;
    archive.fd = *fd;
    zip_error_t openError;
    zip_error_init(&openError);
    zip_source_t* archiveSource = zip_source_function_create(&DescriptorArchive::Callback, &archive, &openError);
    ZipPtr za(archiveSource ? zip_open_from_source(archiveSource, ZIP_CREATE | ZIP_TRUNCATE, &openError) : nullptr);
    if (!za) {
        if (archiveSource)
            zip_source_free(archiveSource);
        const std::string text = zip_error_strerror(&openError);
        zip_error_fini(&openError);
        return Error{ErrorCode::Io, "cannot create the container: " + text};
    }
    zip_error_fini(&openError);
    auto fail = [&za](const std::string& what) {
        return Status(Error{ErrorCode::Io, what + ": " + ZipErrorText(za.get())});
    };
    // Buffers handed to libzip stay alive (and unchanged) until zip_close.
    const char* mime = extended ? kMimeExtended : kMimeSimple;
    auto addBuffer = [&](const char* name, const void* data, std::size_t size, bool store) -> Status {
        zip_source_t* source = zip_source_buffer(za.get(), data, size, 0);
        if (source == nullptr)
            return fail(std::string("cannot add ") + name);
        const zip_int64_t index = zip_file_add(za.get(), name, source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            return fail(std::string("cannot add ") + name);
        }
        if (zip_set_file_compression(za.get(), static_cast<zip_uint64_t>(index), store ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                     0) != 0)
            return fail(std::string("cannot set compression of ") + name);
        return Ok{};
    };
    if (auto s = addBuffer("mimetype", mime, std::char_traits<char>::length(mime), true); !s)
        return s;
    for (std::size_t i = 0; i < SourceFiles.size(); ++i) {
        const std::string& name = entryNames[i];
        zip_source_t* source = zip_source_function(za.get(), &HashingFileSource::Callback, &readers[i]);
        if (source == nullptr)
            return fail("cannot read " + SourceFiles[i].string());
        const zip_int64_t index = zip_file_add(za.get(), name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            return fail("cannot add " + name);
        }
        if (zip_set_file_compression(za.get(), static_cast<zip_uint64_t>(index),
                                     WorthCompressing(SourceFiles[i]) ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) != 0)
            return fail("cannot set compression of " + name);
    }
    auto addDeferred = [&](const char* name, DeferredEntry& entry) -> Status {
        zip_source_t* source = zip_source_function(za.get(), &DeferredEntry::Callback, &entry);
        if (source == nullptr)
            return fail(std::string("cannot add ") + name);
        const zip_int64_t index = zip_file_add(za.get(), name, source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            return fail(std::string("cannot add ") + name);
        }
        if (zip_set_file_compression(za.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0)
            return fail(std::string("cannot set compression of ") + name);
        return Ok{};
    };
    if (extended) {
        if (auto s = addDeferred(kManifest, manifest); !s)
            return s;
    }
    if (auto s = addDeferred(extended ? kSignatureExtended : kSignatureSimple, signature); !s)
        return s;
    if (zip_close(za.get()) != 0) {
        // The device's or the input's own reason rather than libzip's "internal error".
        for (const DeferredEntry* entry : {&manifest, &signature})
            if (entry->failure)
                return *entry->failure;
        return fail("cannot write the container");
    }
    za.release(); // closed
    // Both were made from what libzip stored, after it stored it.
    if (!signature.made || (extended && !manifest.made))
        return Error{ErrorCode::Io, "the container was written without its signature"};
    return out.Commit();
}

} // namespace telvar::engine
