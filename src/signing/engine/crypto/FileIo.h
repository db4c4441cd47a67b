#pragma once

#include "signing/engine/SignatureDevice.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

namespace telvar::engine {

inline constexpr std::size_t kFileChunkSize = 1024 * 1024;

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

// A file written under a temporary name beside its target and moved into place by Commit, so a
// reader never sees a half-written output and a failed run leaves nothing behind. Not committed:
// the temporary file is removed when the writer goes away.
class AtomicFileWriter {
public:
    AtomicFileWriter() = default;
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // Creates the temporary file (mode 0666 less the umask) in the target's folder.
    Status Open(const std::filesystem::path& target);
    Status Write(std::span<const std::uint8_t> data);
    // Flushes to disk and renames over the target.
    Status Commit();
    // Closes and removes the temporary file (also done by the destructor).
    void Discard();

    const std::filesystem::path& temporaryPath() const { return m_temporary; }
    // For writers that produce the temporary file themselves (a ZIP library): closes our descriptor
    // and leaves the name reserved.
    void ReleaseDescriptor();

private:
    Status WriteBuffered();

    std::filesystem::path m_target;
    std::filesystem::path m_temporary;
    int m_fd = -1;
    bool m_open = false;
    Bytes m_buffer;
};

} // namespace telvar::engine
