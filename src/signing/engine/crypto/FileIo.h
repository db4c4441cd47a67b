#pragma once

#include "signing/engine/SignatureDevice.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <sys/types.h>

namespace telvar::engine {

inline constexpr std::size_t kFileChunkSize = 1024 * 1024;
// Writes smaller than this are gathered by AtomicFileWriter before they reach the file.
inline constexpr std::size_t kWriteGatherSize = 64 * 1024;

// A buffer of kFileChunkSize bytes, uninitialised, for reading files: the thread's own one, reused by
// every reader of a run, or a fresh one while that is taken (a reader inside another's sink).
class ReadBuffer {
public:
    ReadBuffer();
    ~ReadBuffer();
    ReadBuffer(const ReadBuffer&) = delete;
    ReadBuffer& operator=(const ReadBuffer&) = delete;
    std::uint8_t* data() const { return m_data; }

private:
    std::unique_ptr<std::uint8_t[]> m_own;
    std::uint8_t* m_data = nullptr;
};

// Size of a regular file; an error for a missing file, a folder or an unreadable path.
Result<std::uint64_t> RegularFileSize(const std::filesystem::path& path);

// Reads a file from start to end in chunks of kFileChunkSize and hands each to `sink`; stops at the
// first error the sink returns.
Status ReadFileChunks(const std::filesystem::path& path,
                      const std::function<Status(std::span<const std::uint8_t>)>& sink);

Result<Bytes> ReadWholeFile(const std::filesystem::path& path);

// Gives a finished temporary file its final name, refusing to replace a file that appeared under that
// name meanwhile: outputs are named so that they never replace anything.
Status MoveIntoPlace(const std::filesystem::path& temporary, const std::filesystem::path& target);

// The read and write permission bits of a file, for an output that must not be more readable than
// its input (a signed copy is no program: execute bits are not carried over); 0666 when the file
// cannot be read.
mode_t PermissionBits(const std::filesystem::path& path);

// An output file that appears under its name only when it is complete. It is written as an unnamed
// file in the target's folder (O_TMPFILE) and linked into place by Commit, so a failed run, and even
// a killed one, leaves nothing behind. Where the file system has no unnamed files, it is written under
// a hidden temporary name instead, removed when the writer goes away uncommitted.
class AtomicFileWriter {
public:
    AtomicFileWriter() = default;
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // Creates the file with `mode` less the umask.
    Status Open(const std::filesystem::path& target, mode_t mode = 0666);
    Status Write(std::span<const std::uint8_t> data);
    // Flushes to disk, gives the file its name (never replacing a file already there) and syncs the
    // folder, so an output reported as written survives a crash.
    Status Commit();
    // Closes and forgets the file (also done by the destructor).
    void Discard();

    // For writers that write the file themselves (a ZIP library): the descriptor, open for reading
    // and writing, after Write's buffer was flushed. Still owned by this writer.
    Result<int> Descriptor();
    // The hidden temporary name; empty for an unnamed file.
    const std::filesystem::path& temporaryPath() const { return m_temporary; }

private:
    Status WriteBuffered();
    Status WriteOut(std::span<const std::uint8_t> data);
    Status OpenNamed(const std::filesystem::path& folder, mode_t mode);

    std::filesystem::path m_target;
    std::filesystem::path m_temporary;
    int m_fd = -1;
    bool m_open = false;
    Bytes m_buffer;
    std::uint64_t m_written = 0;        // bytes handed to the file so far
    std::uint64_t m_writebackStart = 0; // where the range not yet sent to the disk begins
};

// Tests: false makes AtomicFileWriter take its fallback (a hidden temporary name) as on a file system
// without unnamed files.
void SetUnnamedTemporaryFiles(bool enabled);

} // namespace telvar::engine
