#include "signing/engine/crypto/FileIo.h"

#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace telvar::engine {

namespace {

Error IoError(const std::string& what, const std::filesystem::path& path, int err)
{
    return Error{ErrorCode::Io, what + " " + path.string() + ": " + std::strerror(err),
                 static_cast<unsigned long>(err)};
}

// Owns a file descriptor for the readers below.
struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

Result<std::uint64_t> RegularFileSize(const std::filesystem::path& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return IoError("cannot read", path, errno);
    if (!S_ISREG(st.st_mode))
        return Error{ErrorCode::Io, "not a regular file: " + path.string()};
    return static_cast<std::uint64_t>(st.st_size);
}

Status ReadFileChunks(const std::filesystem::path& path,
                      const std::function<Status(std::span<const std::uint8_t>)>& sink)
{
    Fd file;
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file.fd < 0)
        return IoError("cannot open", path, errno);
    struct stat st {};
    if (::fstat(file.fd, &st) != 0)
        return IoError("cannot read", path, errno);
    if (!S_ISREG(st.st_mode))
        return Error{ErrorCode::Io, "not a regular file: " + path.string()};
    ::posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    Bytes buffer(kFileChunkSize);
    for (;;) {
        const ssize_t n = ::read(file.fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return IoError("cannot read", path, errno);
        }
        if (n == 0)
            break;
        if (auto status = sink({buffer.data(), static_cast<std::size_t>(n)}); !status)
            return status;
    }
    return Ok{};
}

Result<Bytes> ReadWholeFile(const std::filesystem::path& path)
{
    Bytes content;
    const Status read = ReadFileChunks(path, [&content](std::span<const std::uint8_t> chunk) {
        content.insert(content.end(), chunk.begin(), chunk.end());
        return Status(Ok{});
    });
    if (!read)
        return read.error();
    return content;
}

AtomicFileWriter::~AtomicFileWriter()
{
    Discard();
}

Status MoveIntoPlace(const std::filesystem::path& temporary, const std::filesystem::path& target)
{
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return Ok{};
    if (errno != EINVAL && errno != ENOSYS)
        return IoError(errno == EEXIST ? "a file already exists at" : "cannot rename to", target, errno);
    // A file system without the exclusive rename: a hard link fails the same way on an existing name.
    if (::link(temporary.c_str(), target.c_str()) != 0)
        return IoError(errno == EEXIST ? "a file already exists at" : "cannot rename to", target, errno);
    ::unlink(temporary.c_str());
    return Ok{};
}

Status AtomicFileWriter::Open(const std::filesystem::path& target)
{
    Discard();
    m_target = target;
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    for (int attempt = 0; attempt < 16; ++attempt) {
        unsigned char random[6];
        if (RAND_bytes(random, sizeof random) != 1)
            return Error{ErrorCode::Crypto, "no random bytes"};
        std::string name(1, '.');
        name.append(target.filename().string());
        name.push_back('.');
        for (const unsigned char c : random)
            name.push_back("0123456789abcdef"[c & 0x0F]);
        name.append(".part");
        m_temporary = folder / name;
        m_fd = ::open(m_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (m_fd >= 0) {
            m_open = true;
            m_buffer.reserve(kFileChunkSize);
            return Ok{};
        }
        if (errno != EEXIST)
            return IoError("cannot create", m_temporary, errno);
    }
    return Error{ErrorCode::Io, "cannot create a temporary file beside " + target.string()};
}

Status AtomicFileWriter::WriteBuffered()
{
    std::size_t done = 0;
    while (done < m_buffer.size()) {
        const ssize_t n = ::write(m_fd, m_buffer.data() + done, m_buffer.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return IoError("cannot write", m_temporary, errno);
        }
        done += static_cast<std::size_t>(n);
    }
    m_buffer.clear();
    return Ok{};
}

Status AtomicFileWriter::Write(std::span<const std::uint8_t> data)
{
    if (!m_open || m_fd < 0)
        return Error{ErrorCode::Io, "output file not open"};
    if (m_buffer.size() + data.size() > kFileChunkSize) {
        if (auto flushed = WriteBuffered(); !flushed)
            return flushed;
    }
    if (data.size() >= kFileChunkSize) {
        m_buffer.assign(data.begin(), data.end());
        return WriteBuffered();
    }
    m_buffer.insert(m_buffer.end(), data.begin(), data.end());
    return Ok{};
}

Status AtomicFileWriter::Commit()
{
    if (!m_open)
        return Error{ErrorCode::Io, "output file not open"};
    if (m_fd >= 0) {
        if (auto flushed = WriteBuffered(); !flushed)
            return flushed;
        // On disk before the rename, so a crash never leaves an empty or partial file under the name.
        if (::fdatasync(m_fd) != 0)
            return IoError("cannot write", m_temporary, errno);
        const int fd = m_fd;
        m_fd = -1;
        if (::close(fd) != 0)
            return IoError("cannot write", m_temporary, errno);
    } else {
        // Written by someone else (a ZIP library): synced the same way before the rename.
        Fd file;
        file.fd = ::open(m_temporary.c_str(), O_RDONLY | O_CLOEXEC);
        if (file.fd < 0 || ::fdatasync(file.fd) != 0)
            return IoError("cannot write", m_temporary, errno);
    }
    if (auto moved = MoveIntoPlace(m_temporary, m_target); !moved)
        return moved;
    m_open = false;
    m_temporary.clear();
    return Ok{};
}

void AtomicFileWriter::ReleaseDescriptor()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void AtomicFileWriter::Discard()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (m_open && !m_temporary.empty())
        ::unlink(m_temporary.c_str());
    m_open = false;
    m_temporary.clear();
    m_buffer.clear();
}

} // namespace telvar::engine
