// CAdES files: attached (.p7m), detached (.p7s) and nested (.p7m.p7m). The enclosed content is
// streamed and hashed as it is read, never held in memory; a content that is itself a signed
// envelope is verified in the same pass, level by level. Only the parts around the content
// (certificates, signer infos) are read into memory, within a bound, and handed to OpenSSL.

#include "signing/engine/verify/CmsSignerCheck.h"
#include "signing/engine/verify/FormatVerifiers.h"

#include "signing/engine/crypto/FileIo.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace telvar::engine::verify {

namespace {

// Envelopes inside envelopes beyond this are not a signed document but an attack on the reader.
constexpr int MaxNestedLevels = 8;
// BER nesting inside the parts read whole (certificates, attributes).
constexpr int MaxBerDepth = 32;
// Everything of one level but its content: certificates, CRLs and signer infos.
constexpr std::uint64_t MaxSignatureParts = 16 * 1024 * 1024;
// A detached signature file holds no content: anything larger is not one.
constexpr std::uint64_t MaxDetachedSignatureFile = 16 * 1024 * 1024;
constexpr std::size_t ReaderBufferSize = 64 * 1024;
constexpr std::size_t ContentChunkSize = 256 * 1024;

// DER of the OID id-signedData (1.2.840.113549.1.7.2).
constexpr std::array<std::uint8_t, 11> SignedDataOid{0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};

Error Damaged(const std::string& what)
{
    return Error{ErrorCode::InvalidInput, what};
}

// Bytes read in order, in pieces of any size; 0 at the end.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual Result<std::size_t> Read(std::uint8_t* out, std::size_t size) = 0;
};

class FileSource : public ByteSource {
public:
    explicit FileSource(int fd) : m_fd(fd) {}
    Result<std::size_t> Read(std::uint8_t* out, std::size_t size) override
    {
        for (;;) {
            const ssize_t n = ::read(m_fd, out, size);
            if (n >= 0)
                return static_cast<std::size_t>(n);
            if (errno != EINTR)
                return Error{ErrorCode::Io, std::string("read: ") + std::strerror(errno)};
        }
    }

private:
    int m_fd;
};

// Base64 text, bare or as PEM between its BEGIN and END lines, decoded as it is read (line breaks
// and blanks ignored), so an envelope sent as text is verified as its binary form is.
class Base64Source : public ByteSource {
public:
    explicit Base64Source(ByteSource& text) : m_text(text), m_context(EVP_ENCODE_CTX_new())
    {
        if (m_context)
            EVP_DecodeInit(m_context.get());
    }

    Result<std::size_t> Read(std::uint8_t* out, std::size_t size) override
    {
        while (m_pendingAt == m_pending.size()) {
            if (m_finished)
                return std::size_t{0};
            if (auto decoded = DecodeMore(); !decoded)
                return decoded.error();
        }
        const std::size_t n = std::min(size, m_pending.size() - m_pendingAt);
        std::memcpy(out, m_pending.data() + m_pendingAt, n);
        m_pendingAt += n;
        return n;
    }

private:
    Status DecodeMore()
    {
        if (!m_context)
            return OpenSslError("Base64");
        m_pending.clear();
        m_pendingAt = 0;
        std::array<std::uint8_t, 64 * 1024> text{};
        auto n = m_text.Read(text.data(), text.size());
        if (!n)
            return n.error();
        Bytes letters;
        letters.reserve(*n);
        for (std::size_t i = 0; i < *n && !m_footer; ++i) {
            const std::uint8_t c = text[i];
            if (m_skippingLine) { // the PEM BEGIN line
                m_skippingLine = c != '\n';
                continue;
            }
            if (c == '-') {
                if (!m_started && letters.empty()) {
                    m_skippingLine = true;
                    continue;
                }
                m_footer = true; // the END line: nothing after it counts
                break;
            }
            if (c == 0xEF && !m_started && letters.empty()) { // a byte-order mark: EF BB BF
                m_bomLeft = 2;
                continue;
            }
            if (m_bomLeft > 0) {
                --m_bomLeft;
                continue;
            }
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
                continue;
            if (!(std::isalnum(c) || c == '+' || c == '/' || c == '='))
                return Damaged("the signature is neither DER nor Base64");
            letters.push_back(c);
        }
        if (!letters.empty())
            m_started = true;
        int length = 0;
        // The decoder also flushes the letters it kept from the previous call (less than one
        // 80-character block).
        m_pending.resize((letters.size() + 80) / 4 * 3 + 3);
        if (!letters.empty() && EVP_DecodeUpdate(m_context.get(), m_pending.data(), &length, letters.data(),
                                                 static_cast<int>(letters.size())) < 0)
            return Damaged("the signature's Base64 text is damaged");
        m_pending.resize(static_cast<std::size_t>(length));
        if (*n == 0 || m_footer) {
            Bytes last(80); // what the decoder still holds: less than one block
            int lastLength = 0;
            if (EVP_DecodeFinal(m_context.get(), last.data(), &lastLength) < 0)
                return Damaged("the signature's Base64 text is damaged");
            m_pending.insert(m_pending.end(), last.begin(), last.begin() + lastLength);
            m_finished = true;
        }
        return Ok{};
    }

    ByteSource& m_text;
    std::unique_ptr<EVP_ENCODE_CTX, OpenSslDeleter<EVP_ENCODE_CTX_free>> m_context;
    Bytes m_pending;
    std::size_t m_pendingAt = 0;
    bool m_started = false;
    bool m_skippingLine = false;
    bool m_footer = false;
    int m_bomLeft = 0;
    bool m_finished = false;
};

// A few bytes already read, then the rest of another source.
class PrefixedSource : public ByteSource {
public:
    PrefixedSource(std::span<const std::uint8_t> prefix, ByteSource& rest) : m_prefix(prefix), m_rest(rest) {}
    Result<std::size_t> Read(std::uint8_t* out, std::size_t size) override
    {
        if (m_prefix.empty())
            return m_rest.Read(out, size);
        const std::size_t n = std::min(size, m_prefix.size());
        std::memcpy(out, m_prefix.data(), n);
        m_prefix = m_prefix.subspan(n);
        return n;
    }

private:
    std::span<const std::uint8_t> m_prefix;
    ByteSource& m_rest;
};

// A buffered reader with the position it reached, for the BER headers around the content.
class Reader {
public:
    explicit Reader(ByteSource& source) : m_source(source), m_buffer(ReaderBufferSize) {}

    std::uint64_t position() const { return m_position; }

    // Makes `count` (<= the buffer size) bytes available; false at the end of the source.
    Result<bool> Fill(std::size_t count)
    {
        if (m_end - m_begin >= count)
            return true;
        if (m_begin > 0) {
            std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
            m_end -= m_begin;
            m_begin = 0;
        }
        while (m_end < count) {
            auto n = m_source.Read(m_buffer.data() + m_end, m_buffer.size() - m_end);
            if (!n)
                return n.error();
            if (*n == 0)
                return false;
            m_end += *n;
        }
        return true;
    }

    Result<std::uint8_t> Byte()
    {
        auto filled = Fill(1);
        if (!filled)
            return filled.error();
        if (!*filled)
            return Damaged("the signature ends too early");
        ++m_position;
        return m_buffer[m_begin++];
    }

    Status Append(std::uint64_t count, Bytes& out)
    {
        while (count > 0) {
            auto filled = Fill(1);
            if (!filled)
                return filled.error();
            if (!*filled)
                return Damaged("the signature ends too early");
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, m_end - m_begin));
            out.insert(out.end(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_begin),
                       m_buffer.begin() + static_cast<std::ptrdiff_t>(m_begin + n));
            m_begin += n;
            m_position += n;
            count -= n;
        }
        return Ok{};
    }

    // Up to `size` bytes; 0 only at the end of the source.
    Result<std::size_t> ReadSome(std::uint8_t* out, std::size_t size)
    {
        if (m_begin == m_end) {
            if (size >= m_buffer.size()) { // large reads skip the buffer
                auto n = m_source.Read(out, size);
                if (n)
                    m_position += *n;
                return n;
            }
            auto filled = Fill(1);
            if (!filled)
                return filled.error();
            if (!*filled)
                return std::size_t{0};
        }
        const std::size_t n = std::min(size, m_end - m_begin);
        std::memcpy(out, m_buffer.data() + m_begin, n);
        m_begin += n;
        m_position += n;
        return n;
    }

    Result<bool> AtEnd()
    {
        auto filled = Fill(1);
        if (!filled)
            return filled.error();
        return !*filled;
    }

    // The next two bytes are an end-of-contents marker (not consumed).
    Result<bool> AtEndOfContents()
    {
        auto filled = Fill(2);
        if (!filled)
            return filled.error();
        return *filled && m_buffer[m_begin] == 0 && m_buffer[m_begin + 1] == 0;
    }

private:
    ByteSource& m_source;
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
    std::uint64_t m_position = 0;
};

struct Header {
    std::uint8_t tag = 0;
    bool indefinite = false;
    std::uint64_t length = 0;
    Bytes raw;
    bool constructed() const { return (tag & 0x20) != 0; }
};

Result<Header> ReadHeader(Reader& reader)
{
    Header header;
    auto tag = reader.Byte();
    if (!tag)
        return tag.error();
    header.tag = *tag;
    header.raw.push_back(*tag);
    if ((header.tag & 0x1F) == 0x1F)
        return Damaged("a multi-byte tag where the signature structure has none");
    auto first = reader.Byte();
    if (!first)
        return first.error();
    header.raw.push_back(*first);
    if (*first == 0x80) {
        if (!header.constructed())
            return Damaged("an indefinite length on a primitive element");
        header.indefinite = true;
        return header;
    }
    if (*first < 0x80) {
        header.length = *first;
        return header;
    }
    const int count = *first & 0x7F;
    if (count > 8)
        return Damaged("an element length beyond 64 bits");
    for (int i = 0; i < count; ++i) {
        auto next = reader.Byte();
        if (!next)
            return next.error();
        header.raw.push_back(*next);
        if (header.length >> 56)
            return Damaged("an element length beyond 64 bits");
        header.length = (header.length << 8) | *next;
    }
    return header;
}

// One whole element (header and content, indefinite lengths included) appended to `out`, as long as
// `out` stays within `limit`.
Status ReadElement(Reader& reader, Bytes& out, std::uint64_t limit, int depth = 0)
{
    if (depth > MaxBerDepth)
        return Damaged("the signature structure is nested too deeply");
    auto header = ReadHeader(reader);
    if (!header)
        return header.error();
    out.insert(out.end(), header->raw.begin(), header->raw.end());
    if (!header->indefinite) {
        if (header->length > limit || out.size() + header->length > limit)
            return Damaged("the signature's certificates and attributes are too large");
        return reader.Append(header->length, out);
    }
    for (;;) {
        auto end = reader.AtEndOfContents();
        if (!end)
            return end.error();
        if (*end)
            return reader.Append(2, out);
        if (auto child = ReadElement(reader, out, limit, depth + 1); !child)
            return child;
    }
}

// A constructed element being read: its end is a position (definite length) or a marker.
struct Container {
    bool indefinite = false;
    std::uint64_t end = 0;
};

Result<Container> Open(Reader& reader, std::uint8_t tag, const char* what)
{
    auto header = ReadHeader(reader);
    if (!header)
        return header.error();
    if (header->tag != tag)
        return Damaged(std::string("not a signed envelope: unexpected element for ") + what);
    return Container{header->indefinite, reader.position() + header->length};
}

// True (and the marker consumed) when `container` has no further element.
Result<bool> Ends(Reader& reader, const Container& container)
{
    if (!container.indefinite) {
        if (reader.position() > container.end)
            return Damaged("an element overruns its parent");
        return reader.position() == container.end;
    }
    auto end = reader.AtEndOfContents();
    if (!end)
        return end.error();
    if (*end) {
        Bytes marker;
        if (auto read = reader.Append(2, marker); !read)
            return read.error();
    }
    return *end;
}

Status Close(Reader& reader, const Container& container)
{
    auto end = Ends(reader, container);
    if (!end)
        return end.error();
    if (!*end)
        return Damaged("unexpected data inside the signed envelope");
    return Ok{};
}

// The octets of the enclosed content, primitive or in segments, with every digest of its level
// updated as they pass. An error stays: every later read repeats it.
class ContentSource : public ByteSource {
public:
    ContentSource(Reader& reader, const Header& octets, ContentDigests& digests) : m_reader(reader), m_digests(digests)
    {
        if (octets.tag == 0x04)
            m_remaining = octets.length;
        else if (octets.tag == 0x24)
            m_frames.push_back({octets.indefinite, reader.position() + octets.length});
        else
            m_error = Damaged("the enclosed content is not an octet string");
    }

    Result<std::size_t> Read(std::uint8_t* out, std::size_t size) override
    {
        if (m_error)
            return *m_error;
        auto n = ReadSegment(out, size);
        if (!n) {
            m_error = n.error();
            return *m_error;
        }
        if (*n > 0)
            if (auto hashed = m_digests.Update({out, *n}); !hashed) {
                m_error = hashed.error();
                return *m_error;
            }
        return n;
    }

private:
    Result<std::size_t> ReadSegment(std::uint8_t* out, std::size_t size)
    {
        while (m_remaining == 0) {
            if (m_frames.empty())
                return std::size_t{0};
            const Container frame = m_frames.back();
            auto end = Ends(m_reader, frame);
            if (!end)
                return end.error();
            if (*end) {
                m_frames.pop_back();
                continue;
            }
            auto header = ReadHeader(m_reader);
            if (!header)
                return header.error();
            if (header->tag == 0x04) {
                m_remaining = header->length;
            } else if (header->tag == 0x24 && m_frames.size() < static_cast<std::size_t>(MaxBerDepth)) {
                m_frames.push_back({header->indefinite, m_reader.position() + header->length});
            } else {
                return Damaged("the enclosed content is not an octet string");
            }
        }
        auto n = m_reader.ReadSome(out, static_cast<std::size_t>(std::min<std::uint64_t>(size, m_remaining)));
        if (!n)
            return n.error();
        if (*n == 0)
            return Damaged("the signature ends inside its content");
        m_remaining -= *n;
        return n;
    }

    Reader& m_reader;
    ContentDigests& m_digests;
    std::vector<Container> m_frames;
    std::uint64_t m_remaining = 0;
    std::optional<Error> m_error;
};

Status Drain(ByteSource& source, const std::function<Status(std::span<const std::uint8_t>)>& sink)
{
    std::vector<std::uint8_t> chunk(ContentChunkSize);
    for (;;) {
        auto n = source.Read(chunk.data(), chunk.size());
        if (!n)
            return n.error();
        if (*n == 0)
            return Ok{};
        if (sink)
            if (auto written = sink({chunk.data(), *n}); !written)
                return written;
    }
}

bool LooksLikeSignedData(std::span<const std::uint8_t> head)
{
    // SEQUENCE header (short, long or indefinite length) followed by the id-signedData OID.
    if (head.size() < 2 || head[0] != 0x30)
        return false;
    std::size_t at = 2;
    if (head[1] > 0x80)
        at += head[1] & 0x7F;
    return head.size() >= at + SignedDataOid.size() &&
           std::equal(SignedDataOid.begin(), SignedDataOid.end(), head.begin() + static_cast<std::ptrdiff_t>(at));
}

Bytes Wrap(std::uint8_t tag, const Bytes& content)
{
    Bytes out;
    out.push_back(tag);
    const std::uint64_t size = content.size();
    if (size < 0x80) {
        out.push_back(static_cast<std::uint8_t>(size));
    } else {
        int count = 0;
        for (std::uint64_t v = size; v > 0; v >>= 8)
            ++count;
        out.push_back(static_cast<std::uint8_t>(0x80 | count));
        for (int i = count - 1; i >= 0; --i)
            out.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// A ContentInfo in DER around the parts of a SignedData read from a file (`body`: version and digest
// algorithms; `rest`: certificates, CRLs, signer infos), with the content left out.
Bytes DetachedContentInfo(const Bytes& body, const Bytes& contentType, const Bytes& rest)
{
    Bytes signedData = body;
    const Bytes encapsulated = Wrap(0x30, contentType);
    signedData.insert(signedData.end(), encapsulated.begin(), encapsulated.end());
    signedData.insert(signedData.end(), rest.begin(), rest.end());
    Bytes contentInfo(SignedDataOid.begin(), SignedDataOid.end());
    const Bytes explicitContent = Wrap(0xA0, Wrap(0x30, signedData));
    contentInfo.insert(contentInfo.end(), explicitContent.begin(), explicitContent.end());
    return Wrap(0x30, contentInfo);
}

// Reads what follows the encapsulated content (certificates, CRLs, signer infos) up to the end of
// the ContentInfo, and returns the envelope in DER without its content.
Result<Bytes> ReadSignatureParts(Reader& reader, const Container& signedData, const Container& explicitContent,
                                 const Container& contentInfo, const Bytes& body, const Bytes& contentType)
{
    Bytes rest;
    for (;;) {
        auto end = Ends(reader, signedData);
        if (!end)
            return end.error();
        if (*end)
            break;
        if (auto read = ReadElement(reader, rest, MaxSignatureParts); !read)
            return read.error();
    }
    if (auto closed = Close(reader, explicitContent); !closed)
        return closed.error();
    if (auto closed = Close(reader, contentInfo); !closed)
        return closed.error();
    return DetachedContentInfo(body, contentType, rest);
}

void FreeAlgorithms(X509_ALGORS* algorithms)
{
    sk_X509_ALGOR_pop_free(algorithms, X509_ALGOR_free);
}
using AlgorithmsPtr = std::unique_ptr<X509_ALGORS, OpenSslDeleter<FreeAlgorithms>>;

// Where the innermost content goes with --extract.
struct Extraction {
    std::filesystem::path target; // empty: no extraction
    AtomicFileWriter writer;
    bool open = false;
    std::optional<Error> failure;
};

// One envelope level, read from `reader`: the reports of its signatures and of every level inside.
struct Level {
    std::vector<SignatureReport> signatures;
    std::optional<Error> failure; // the level could not be read: no signature of it to report
    int levels = 1;               // levels read, this one included
    bool detached = false;
    Bytes detachedCms; // a level without content: its signature alone, for the caller to check
};

Level ReadLevel(Reader& reader, int level, const TrustAnchors& anchors, Extraction& extraction);

// The content of a level: another envelope, or the document itself (extracted when asked).
Status ReadContent(ContentSource& content, Level& result, int level, const TrustAnchors& anchors,
                   Extraction& extraction)
{
    std::array<std::uint8_t, 32> head{};
    std::size_t headSize = 0;
    while (headSize < head.size()) {
        auto n = content.Read(head.data() + headSize, head.size() - headSize);
        if (!n)
            return n.error();
        if (*n == 0)
            break;
        headSize += *n;
    }
    const std::span<const std::uint8_t> prefix(head.data(), headSize);
    if (LooksLikeSignedData(prefix) && level >= MaxNestedLevels) {
        // Not verified, so not passed off as a document either.
        SignatureReport tooDeep;
        tooDeep.format = "CAdES";
        tooDeep.location = "livello " + std::to_string(level + 1);
        tooDeep.verdict = Verdict::Invalid;
        tooDeep.reason = Reason::Malformed;
        tooDeep.detail = "signed envelopes nested more than " + std::to_string(MaxNestedLevels) + " deep";
        result.signatures.push_back(std::move(tooDeep));
        result.levels += 1;
        return Drain(content, {});
    }
    if (LooksLikeSignedData(prefix)) {
        PrefixedSource inner(prefix, content);
        Reader innerReader(inner);
        Level nested = ReadLevel(innerReader, level + 1, anchors, extraction);
        if (!nested.failure) {
            auto atEnd = innerReader.AtEnd();
            if (!atEnd || !*atEnd)
                nested.failure = Damaged("data after the end of the signature");
        }
        result.levels += nested.levels;
        if (nested.failure) {
            SignatureReport broken;
            broken.format = "CAdES";
            broken.location = "livello " + std::to_string(level + 1);
            broken.verdict = Verdict::Invalid;
            broken.reason = Reason::Malformed;
            broken.detail = nested.failure->message;
            nested.signatures.push_back(std::move(broken));
        } else if (nested.detached) {
            SignatureReport missing;
            missing.format = "CAdES";
            missing.location = "livello " + std::to_string(level + 1);
            missing.verdict = Verdict::Invalid;
            missing.reason = Reason::SignedContentMissing;
            missing.detail = "an enclosed signature without its content";
            nested.signatures.push_back(std::move(missing));
        }
        for (auto& s : nested.signatures)
            result.signatures.push_back(std::move(s));
        return Drain(content, {}); // what the inner level left still counts for this level's digest
    }

    std::function<Status(std::span<const std::uint8_t>)> sink;
    if (!extraction.target.empty() && !extraction.failure) {
        if (auto opened = extraction.writer.Open(extraction.target); !opened)
            extraction.failure = opened.error();
        else
            extraction.open = true;
    }
    if (extraction.open)
        sink = [&extraction](std::span<const std::uint8_t> data) -> Status {
            if (extraction.failure)
                return Ok{};
            if (auto written = extraction.writer.Write(data); !written) {
                extraction.failure = written.error();
                extraction.writer.Discard();
            }
            return Ok{};
        };
    if (sink)
        if (auto written = sink(prefix); !written)
            return written;
    return Drain(content, sink);
}

Level ReadLevelOrFail(Reader& reader, int level, const TrustAnchors& anchors, Extraction& extraction, Level& result)
{
    auto fail = [&result](const Error& error) {
        result.failure = error;
        result.signatures.clear();
        return std::move(result);
    };
    auto contentInfo = Open(reader, 0x30, "ContentInfo");
    if (!contentInfo)
        return fail(contentInfo.error());
    Bytes oid;
    if (auto read = ReadElement(reader, oid, 64); !read)
        return fail(read.error());
    if (!std::equal(oid.begin(), oid.end(), SignedDataOid.begin(), SignedDataOid.end()))
        return fail(Damaged("the CMS structure is not signed data"));
    auto explicitContent = Open(reader, 0xA0, "the signed data");
    if (!explicitContent)
        return fail(explicitContent.error());
    auto signedData = Open(reader, 0x30, "SignedData");
    if (!signedData)
        return fail(signedData.error());
    Bytes body;                                           // SignedData without the content
    if (auto read = ReadElement(reader, body, 64); !read) // version
        return fail(read.error());
    const std::size_t digestAlgorithmsAt = body.size();
    if (auto read = ReadElement(reader, body, 64 * 1024); !read)
        return fail(read.error());
    auto encapsulated = Open(reader, 0x30, "the encapsulated content");
    if (!encapsulated)
        return fail(encapsulated.error());
    Bytes contentType;
    if (auto read = ReadElement(reader, contentType, 256); !read)
        return fail(read.error());
    auto detached = Ends(reader, *encapsulated);
    if (!detached)
        return fail(detached.error());
    result.detached = *detached;

    if (!result.detached) {
        // The content is hashed with every algorithm the SignedData announces, before its signer
        // infos (which come after it) are read.
        ContentDigests digests;
        {
            // A SET OF AlgorithmIdentifier, read as the SEQUENCE OF that OpenSSL decodes.
            Bytes set(body.begin() + static_cast<std::ptrdiff_t>(digestAlgorithmsAt), body.end());
            if (set.empty() || set[0] != 0x31)
                return fail(Damaged("the digest algorithms of the signature are not a set"));
            set[0] = 0x30;
            const unsigned char* p = set.data();
            AlgorithmsPtr algorithms(d2i_X509_ALGORS(nullptr, &p, static_cast<long>(set.size())));
            if (!algorithms)
                return fail(Damaged("the digest algorithms of the signature are damaged: " + TakeOpenSslErrors()));
            for (int i = 0; i < sk_X509_ALGOR_num(algorithms.get()); ++i) {
                const ASN1_OBJECT* object = nullptr;
                X509_ALGOR_get0(&object, nullptr, nullptr, sk_X509_ALGOR_value(algorithms.get(), i));
                digests.Add(OBJ_obj2nid(object));
            }
        }
        auto explicitOctets = Open(reader, 0xA0, "the enclosed content");
        if (!explicitOctets)
            return fail(explicitOctets.error());
        auto octets = ReadHeader(reader);
        if (!octets)
            return fail(octets.error());
        ContentSource content(reader, *octets, digests);
        if (auto read = ReadContent(content, result, level, anchors, extraction); !read)
            return fail(read.error());
        if (auto finished = digests.Finish(); !finished)
            return fail(finished.error());
        if (auto closed = Close(reader, *explicitOctets); !closed)
            return fail(closed.error());
        if (auto closed = Close(reader, *encapsulated); !closed)
            return fail(closed.error());

        auto der = ReadSignatureParts(reader, *signedData, *explicitContent, *contentInfo, body, contentType);
        if (!der)
            return fail(der.error());

        std::string error;
        CmsPtr cms = ParseCms(*der, error);
        if (!cms)
            return fail(Damaged(error));
        SignerCheckContext context;
        context.format = "CAdES";
        context.location = "livello " + std::to_string(level);
        auto own = CheckSignerInfos(cms.get(), digests, anchors, context);
        if (own.empty())
            return fail(Damaged("the signature has no signer"));
        // Outer signatures first.
        own.insert(own.end(), std::make_move_iterator(result.signatures.begin()),
                   std::make_move_iterator(result.signatures.end()));
        result.signatures = std::move(own);
        return std::move(result);
    }

    // Detached: the rest is kept whole, for a check against content found elsewhere.
    auto der = ReadSignatureParts(reader, *signedData, *explicitContent, *contentInfo, body, contentType);
    if (!der)
        return fail(der.error());
    result.detachedCms = std::move(der.value());
    return std::move(result);
}

Level ReadLevel(Reader& reader, int level, const TrustAnchors& anchors, Extraction& extraction)
{
    Level result;
    return ReadLevelOrFail(reader, level, anchors, extraction, result);
}

// "contratto.pdf.p7m.p7m" -> "contratto.pdf"; a name without the extension gets ".content" instead.
std::filesystem::path ExtractedName(const std::filesystem::path& file)
{
    std::string name = file.filename().string();
    bool stripped = false;
    for (;;) {
        if (name.size() <= 4)
            break;
        std::string tail = name.substr(name.size() - 4);
        std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
        if (tail != ".p7m")
            break;
        name.resize(name.size() - 4);
        stripped = true;
    }
    return stripped ? name : name + ".content";
}

ContentReader FileContent(const std::filesystem::path& path)
{
    return [path](const std::function<Status(std::span<const std::uint8_t>)>& sink) -> Status {
        return ReadFileChunks(path, sink);
    };
}

} // namespace

std::vector<SignatureReport> VerifyDetachedCms(std::span<const std::uint8_t> cmsDer, const ContentReader& content,
                                               const TrustAnchors& anchors, const std::string& format,
                                               const std::string& location, int firstNumber)
{
    SignerCheckContext context;
    context.format = format;
    context.location = location;
    context.firstNumber = firstNumber;
    auto broken = [&](Reason reason, std::string detail) {
        SignatureReport report;
        report.number = firstNumber;
        report.format = format;
        report.location = location;
        report.verdict = Verdict::Invalid;
        report.reason = reason;
        report.detail = std::move(detail);
        return std::vector<SignatureReport>{std::move(report)};
    };
    std::string error;
    CmsPtr cms = ParseCms(cmsDer, error);
    if (!cms)
        return broken(Reason::Malformed, error);
    if (sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms.get())) <= 0)
        return broken(Reason::Malformed, "the signature has no signer");

    ContentDigests digests;
    digests.AddSignerAlgorithms(cms.get());
    Status read = content ? content([&digests](std::span<const std::uint8_t> data) { return digests.Update(data); })
                          : Status(Error{ErrorCode::Io, "no content"});
    if (read)
        read = digests.Finish();
    auto reports = CheckSignerInfos(cms.get(), digests, anchors, context);
    if (!read)
        for (SignatureReport& report : reports) {
            // A countersignature signs its parent's value, which is at hand.
            if (report.countersigns)
                continue;
            report.verdict = Verdict::Invalid;
            report.reason = Reason::SignedContentMissing;
            report.detail = read.error().message;
            report.chain.clear();
        }
    return reports;
}

void VerifyCmsFile(FileReport& report, const TrustAnchors& anchors, const VerifyOptions& options)
{
    const int fd = ::open(report.file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        report.failure = Error{ErrorCode::Io, "cannot open " + report.file.string() + ": " + std::strerror(errno)};
        return;
    }
    FileSource file(fd);
    // A DER envelope starts with its SEQUENCE; anything else is read as Base64 text.
    std::uint8_t first = 0;
    const bool binary = ::pread(fd, &first, 1, 0) == 1 && first == 0x30;
    Base64Source text(file);
    Reader reader(binary ? static_cast<ByteSource&>(file) : static_cast<ByteSource&>(text));
    Extraction extraction;
    if (!options.extractTo.empty()) {
        extraction.target = options.extractTo / ExtractedName(report.file);
        std::error_code ec;
        if (std::filesystem::exists(std::filesystem::symlink_status(extraction.target, ec)))
            extraction.failure = Error{ErrorCode::Io, "the file already exists: " + extraction.target.string()};
    }
    Level level = ReadLevel(reader, 1, anchors, extraction);
    if (!level.failure) {
        auto atEnd = reader.AtEnd();
        if (!atEnd || !*atEnd)
            level.failure = Damaged("data after the end of the signature");
    }
    ::close(fd);
    if (level.failure) {
        report.failure = level.failure;
        return;
    }

    if (level.detached) {
        if (reader.position() > MaxDetachedSignatureFile) {
            report.failure = Damaged("a detached signature this large is not one");
            return;
        }
        std::filesystem::path content = options.detachedContent;
        if (content.empty())
            content = report.file.parent_path() / report.file.stem();
        report.signatures = VerifyDetachedCms(level.detachedCms, FileContent(content), anchors, "CAdES", {}, 1);
        return;
    }

    report.signatures = std::move(level.signatures);
    // Levels are named only where there is more than one.
    const bool nested = level.levels > 1;
    NumberReports(report.signatures, 1);
    if (!nested)
        for (SignatureReport& signature : report.signatures)
            signature.location.clear();

    if (extraction.open && !extraction.failure) {
        if (auto committed = extraction.writer.Commit(); !committed)
            extraction.failure = committed.error();
        else
            report.extracted.push_back(extraction.target);
    }
    if (extraction.failure)
        report.extractionFailure = extraction.failure;
}

} // namespace telvar::engine::verify
