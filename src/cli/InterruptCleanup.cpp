/*
 * Keeps a fixed table of up to eight paths that a signal handler removes when SIGINT, SIGTERM,
 * SIGHUP or SIGQUIT arrives, then re-raises the signal with its default action so the process ends
 * as it would have. Registering and forgetting change the table only while those signals are
 * blocked, so the handler only ever sees a complete entry. InstallInterruptCleanup must run before
 * the table has any effect.
 */
#include "cli/InterruptCleanup.h"

#include <array>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace telvar::cli {

namespace {

// A slot is free while used is 0; path holds a NUL-terminated name shorter than 4096 bytes, as
// RemoveOnInterrupt checks.
struct Entry {
    // Written only while the signals are blocked, so the handler never sees half an entry.
    volatile sig_atomic_t used = 0;
    bool folder = false;
    char path[4096] = {};
};

// Eight slots; a registration made while all of them are used is dropped without notice.
std::array<Entry, 8> g_entries;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Files are unlinked before folders, because rmdir succeeds only on an empty folder. Resetting to
// the default action before raising makes the signal end the process instead of calling this
// handler again.
extern "C" void CleanUpAndEnd(int signal)
{
    for (const Entry& entry : g_entries)
        if (entry.used && !entry.folder)
            ::unlink(entry.path);
    for (const Entry& entry : g_entries)
        if (entry.used && entry.folder)
            ::rmdir(entry.path);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Blocks the handled signals for the lifetime of the object.
class SignalsBlocked {
public:
    SignalsBlocked()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int s : kSignals)
            sigaddset(&set, s);
        ::sigprocmask(SIG_BLOCK, &set, &m_saved);
    }
    ~SignalsBlocked() { ::sigprocmask(SIG_SETMASK, &m_saved, nullptr); }

private:
    sigset_t m_saved;
};

} // namespace

void InstallInterruptCleanup()
{
    // The handler runs with all four signals blocked, so a second signal cannot interrupt a
    // cleanup half way.
    struct sigaction action {};
    action.sa_handler = CleanUpAndEnd;
    sigemptyset(&action.sa_mask);
    for (int s : kSignals)
        sigaddset(&action.sa_mask, s);
    for (int s : kSignals)
        ::sigaction(s, &action, nullptr);
}

void RemoveOnInterrupt(const std::string& path, bool folder)
{
    // An empty path, or one that would not fit with its terminating NUL, is not registered.
    if (path.empty() || path.size() >= sizeof(Entry::path))
        return;
    SignalsBlocked blocked;
    for (Entry& entry : g_entries) {
        if (entry.used)
            continue;
        // size() + 1 bytes copies the NUL terminator as well; used is set only after the path and
        // kind are in place.
        std::memcpy(entry.path, path.c_str(), path.size() + 1);
        entry.folder = folder;
        entry.used = 1;
        return;
    }
}

void ForgetOnInterrupt(const std::string& path)
{
    SignalsBlocked blocked;
    // Clears every matching slot, so a path registered twice is forgotten completely.
    for (Entry& entry : g_entries)
        if (entry.used && path == entry.path)
            entry.used = 0;
}

} // namespace telvar::cli
