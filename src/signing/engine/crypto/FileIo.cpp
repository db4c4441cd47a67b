#include "signing/engine/crypto/FileIo.h"

#include <openssl/rand.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace telvar::engine {

namespace {

Error IoError(const std::string& what, const std::filesystem::path& path, int err)
{
    return Error{ErrorCode::Io, what + " " + path.string() + ": " + std::strerror(err),
                 static_cast<unsigned long>(err)};
}

std::atomic<bool> g_unnamedTemporaryFiles{true};

// A large output is sent to the disk in windows of this size while it is still being written, so
// the disk works while the signer reads, hashes and encodes; the flush at the end then waits only
// for the last window.
constexpr std::uint64_t kWritebackWindow = 8 * 1024 * 1024;

// The read buffer of this thread, allocated once and never cleared: a fresh zero-filled megabyte per
// read would be faulted in and handed back to the kernel for every file of a batch.
struct ThreadReadBuffer {
    std::unique_ptr<std::uint8_t[]> bytes;
    bool inUse = false;
};
thread_local ThreadReadBuffer t_readBuffer;

Status WriteAll(int fd, std::span<const std::uint8_t> data, const std::filesystem::path& shownPath)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return IoError("cannot write", shownPath, errno);
        }
        done += static_cast<std::size_t>(n);
    }
    return Ok{};
}

// The new name is on disk too: without this a crash right after "signed" could lose the output's
// folder entry although its bytes were synced. File systems that cannot sync a folder say EINVAL.
Status SyncFolderOf(const std::filesystem::path& file)
{
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return IoError("cannot sync the folder", folder, errno);
    const int synced = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    if (synced != 0 && err != EINVAL)
        return IoError("cannot sync the folder", folder, err);
    return Ok{};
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

ReadBuffer::ReadBuffer()
{
    if (!t_readBuffer.inUse) {
        if (!t_readBuffer.bytes)
            t_readBuffer.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(kFileChunkSize);
        t_readBuffer.inUse = true;
        m_data = t_readBuffer.bytes.get();
    } else {
        m_own = std::make_unique_for_overwrite<std::uint8_t[]>(kFileChunkSize);
        m_data = m_own.get();
    }
}

ReadBuffer::~ReadBuffer()
{
    if (!m_own)
        t_readBuffer.inUse = false;
}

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
    const ReadBuffer buffer;
    for (;;) {
        const ssize_t n = ::read(file.fd, buffer.data(), kFileChunkSize);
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

mode_t PermissionBits(const std::filesystem::path& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return 0666;
    return st.st_mode & 0666;
}

void SetUnnamedTemporaryFiles(bool enabled)
{
    g_unnamedTemporaryFiles.store(enabled);
}

Status AtomicFileWriter::Open(const std::filesystem::path& target, mode_t mode)
{
    Discard();
    m_target = target;
    mode &= 0777;
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    if (g_unnamedTemporaryFiles.load()) {
        m_fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
        if (m_fd >= 0) {
            m_open = true;
            return Ok{};
        }
        // Only a file system without unnamed files takes the fallback; any other error is the answer.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return IoError("cannot create a file in", folder, errno);
    }
    return OpenNamed(folder, mode);
}

Status AtomicFileWriter::OpenNamed(const std::filesystem::path& folder, mode_t mode)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        unsigned char random[6];
        if (RAND_bytes(random, sizeof random) != 1)
            return Error{ErrorCode::Crypto, "no random bytes"};
        std::string suffix(1, '.');
        for (const unsigned char c : random) {
            suffix.push_back("0123456789abcdef"[c >> 4]);
            suffix.push_back("0123456789abcdef"[c & 0x0F]);
        }
        suffix.append(".part");
        // The output's own name when it leaves room for the suffix, else a short one: a name near the
        // file system's limit must not make the output impossible.
        std::string name = "." + m_target.filename().string();
        if (name.size() + suffix.size() > NAME_MAX)
            name = ".telvarsign";
        m_temporary = folder / (name + suffix);
        m_fd = ::open(m_temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (m_fd >= 0) {
            m_open = true;
            return Ok{};
        }
        if (errno != EEXIST) {
            const int err = errno;
            const std::filesystem::path failed = m_temporary;
            m_temporary.clear();
            return IoError("cannot create", failed, err);
        }
    }
    m_temporary.clear();
    return Error{ErrorCode::Io, "cannot create a temporary file beside " + m_target.string()};
}

Status AtomicFileWriter::WriteBuffered()
{
    if (m_buffer.empty())
        return Ok{};
    if (auto written = WriteOut(m_buffer); !written)
        return written;
    m_buffer.clear();
    return Ok{};
}

Status AtomicFileWriter::WriteOut(std::span<const std::uint8_t> data)
{
    if (auto written = WriteAll(m_fd, data, m_temporary.empty() ? m_target : m_temporary); !written)
        return written;
    m_written += data.size();
    if (m_written - m_writebackStart >= kWritebackWindow) {
        // Starts the writeback without waiting for it; Commit's fdatasync still makes the whole
        // file durable. A file system that cannot do this leaves everything to that flush.
        ::sync_file_range(m_fd, static_cast<off_t>(m_writebackStart), static_cast<off_t>(m_written - m_writebackStart),
                          SYNC_FILE_RANGE_WRITE);
        m_writebackStart = m_written;
    }
    return Ok{};
}

Status AtomicFileWriter::Write(std::span<const std::uint8_t> data)
{
    if (!m_open || m_fd < 0)
        return Error{ErrorCode::Io, "output file not open"};
    // Small pieces (headers, separators) are gathered; large ones go straight to the file.
    if (m_buffer.size() + data.size() <= kWriteGatherSize) {
        if (m_buffer.capacity() < kWriteGatherSize)
            m_buffer.reserve(kWriteGatherSize);
        m_buffer.insert(m_buffer.end(), data.begin(), data.end());
        return Ok{};
    }
    if (auto flushed = WriteBuffered(); !flushed)
        return flushed;
    if (data.size() >= kWriteGatherSize)
        return WriteOut(data);
    m_buffer.assign(data.begin(), data.end());
    return Ok{};
}

Status AtomicFileWriter::Commit()
{
    if (!m_open || m_fd < 0)
        return Error{ErrorCode::Io, "output file not open"};
    if (auto flushed = WriteBuffered(); !flushed)
        return flushed;
    // On disk before it gets its name, so a crash never leaves an empty or partial file under the name.
    if (::fdatasync(m_fd) != 0)
        return IoError("cannot write", m_temporary.empty() ? m_target : m_temporary, errno);
    if (m_temporary.empty()) {
        // linkat fails on an existing name: nothing is ever replaced. Through /proc no privilege is
        // needed; AT_EMPTY_PATH is the way when /proc is not mounted.
        const std::string self = "/proc/self/fd/" + std::to_string(m_fd);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, m_target.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            int err = errno;
            if (err == ENOENT && ::linkat(m_fd, "", AT_FDCWD, m_target.c_str(), AT_EMPTY_PATH) == 0)
                err = 0;
            else if (err == ENOENT)
                err = errno;
            if (err != 0)
                return IoError(err == EEXIST ? "a file already exists at" : "cannot create", m_target, err);
        }
    } else if (auto moved = MoveIntoPlace(m_temporary, m_target); !moved) {
        return moved;
    }
    const int fd = m_fd;
    m_fd = -1;
    m_open = false;
    m_temporary.clear();
    if (::close(fd) != 0)
        return IoError("cannot write", m_target, errno);
    return SyncFolderOf(m_target);
}

Result<int> AtomicFileWriter::Descriptor()
{
    if (!m_open || m_fd < 0)
        return Error{ErrorCode::Io, "output file not open"};
    if (auto flushed = WriteBuffered(); !flushed)
        return flushed.error();
    return m_fd;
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
    m_written = 0;
    m_writebackStart = 0;
}

} // namespace telvar::engine
