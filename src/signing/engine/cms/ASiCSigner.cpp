#include "signing/engine/cms/ASiCSigner.h"

#include "signing/engine/cms/CAdESSigner.h"
#include "signing/engine/crypto/Encoding.h"
#include "signing/engine/crypto/HashFunction.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fcntl.h>
#include <memory>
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

// A ZIP source that reads a file and hashes what it hands to libzip, so the bytes stored in the
// container can be compared with the digests that were signed (a file changed in between is caught).
struct HashingFileSource {
    std::filesystem::path path;
    int fd = -1;
    HashFunction hash{"SHA256"};
    Bytes digest; // of the last complete read
    bool atEnd = false;
    zip_error_t error{};

    static zip_int64_t Callback(void* userdata, void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        auto* self = static_cast<HashingFileSource*>(userdata);
        switch (command) {
        case ZIP_SOURCE_OPEN:
            self->fd = ::open(self->path.c_str(), O_RDONLY | O_CLOEXEC);
            if (self->fd < 0) {
                zip_error_set(&self->error, ZIP_ER_OPEN, errno);
                return -1;
            }
            self->atEnd = false;
            self->digest.clear();
            if (!self->hash.Reset()) {
                zip_error_set(&self->error, ZIP_ER_INTERNAL, 0);
                return -1;
            }
            return 0;
        case ZIP_SOURCE_READ: {
            ssize_t n = 0;
            do {
                n = ::read(self->fd, data, length);
            } while (n < 0 && errno == EINTR);
            if (n < 0) {
                zip_error_set(&self->error, ZIP_ER_READ, errno);
                return -1;
            }
            if (n == 0)
                self->atEnd = true;
            if (n > 0 && !self->hash.Update({static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(n)})) {
                zip_error_set(&self->error, ZIP_ER_INTERNAL, 0);
                return -1;
            }
            return n;
        }
        case ZIP_SOURCE_CLOSE:
            if (self->fd >= 0)
                ::close(self->fd);
            self->fd = -1;
            if (self->atEnd) {
                auto finished = self->hash.Finish();
                if (finished)
                    self->digest = std::move(finished.value());
            }
            return 0;
        case ZIP_SOURCE_STAT: {
            if (length < sizeof(zip_stat_t)) {
                zip_error_set(&self->error, ZIP_ER_INVAL, 0);
                return -1;
            }
            struct stat st {};
            if (::stat(self->path.c_str(), &st) != 0) {
                zip_error_set(&self->error, ZIP_ER_READ, errno);
                return -1;
            }
            auto* zst = static_cast<zip_stat_t*>(data);
            zip_stat_init(zst);
            zst->mtime = st.st_mtime;
            zst->valid |= ZIP_STAT_MTIME;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&self->error, data, length);
        case ZIP_SOURCE_FREE:
            if (self->fd >= 0)
                ::close(self->fd);
            self->fd = -1;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&self->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }
};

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
               "\"><ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><ds:DigestValue>" +
               ToBase64(digest) + "</ds:DigestValue></asic:DataObjectReference>";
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

    std::vector<std::pair<std::string, Bytes>> entries;
    std::set<std::string> names;
    for (const auto& source : SourceFiles) {
        auto size = CheckSigningPaths(source, OutputFile);
        if (!size)
            return size.error();
        const std::string name = source.filename().string();
        if (name == "mimetype" || !names.insert(name).second)
            return Error{ErrorCode::InvalidInput, "two files would have the same name in the container: " + name};
        auto digest = Sha256File(source);
        if (!digest)
            return digest.error();
        entries.emplace_back(name, std::move(digest.value()));
    }

    std::string manifest;
    Bytes signedDigest;
    if (extended) {
        manifest = BuildManifest(entries, kSignatureExtended);
        auto digest = Sha256(AsBytes(manifest));
        if (!digest)
            return digest.error();
        signedDigest = std::move(digest.value());
    } else {
        signedDigest = entries.front().second;
    }
    auto signature = SignedDataBuilder::BuildDetached(signedDigest, device, Options);
    if (!signature)
        return signature.error();

    // Declared before the ZIP handle, which refers to them until it is closed or discarded.
    std::vector<HashingFileSource> readers(SourceFiles.size());
    AtomicFileWriter out;
    if (auto s = out.Open(OutputFile); !s)
        return s;
    out.ReleaseDescriptor(); // libzip writes the file itself
    int zipError = 0;
    ZipPtr za(zip_open(out.temporaryPath().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zipError));
    if (!za) {
        zip_error_t error;
        zip_error_init_with_code(&error, zipError);
        const std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return Error{ErrorCode::Io, "cannot create the container: " + text};
    }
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
        const std::string& name = entries[i].first;
        readers[i].path = SourceFiles[i];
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
    if (extended) {
        if (auto s = addBuffer(kManifest, manifest.data(), manifest.size(), false); !s)
            return s;
    }
    if (auto s =
            addBuffer(extended ? kSignatureExtended : kSignatureSimple, signature->data(), signature->size(), false);
        !s)
        return s;
    if (zip_close(za.get()) != 0)
        return fail("cannot write the container");
    za.release(); // closed

    // The ZIP writer read the files again: what it stored must be what was signed.
    for (std::size_t i = 0; i < SourceFiles.size(); ++i) {
        if (readers[i].digest != entries[i].second)
            return Error{ErrorCode::Io, "the input file changed while it was signed: " + SourceFiles[i].string()};
    }
    return out.Commit();
}

} // namespace telvar::engine
