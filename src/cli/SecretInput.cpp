/*
 * Reads one secret line from standard input a byte at a time into a locked buffer. When standard
 * input is a terminal, echo is turned off for the read and restored on return, or on SIGINT or
 * SIGTERM. The line is copied once into the caller's string after its storage has been reserved
 * and locked.
 */
#include "cli/SecretInput.h"

#include "foundation/LockedSecret.h"
#include "foundation/WipeSecret.h"

#include <cerrno>
#include <csignal>
#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>

namespace telvar::cli {

namespace {

// The terminal settings to put back if the user interrupts the prompt.
termios g_savedTerminal{};

// Installed only while echo is off: puts the saved terminal settings back, then re-raises the
// signal with its default action so the process ends as the signal would have.
extern "C" void RestoreTerminalAndExit(int signal)
{
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_savedTerminal);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Writes with write(2) directly rather than through a stream, retrying on EINTR and continuing
// after partial writes; any other failure ends the write quietly.
void WriteError(const char* text)
{
    std::size_t length = 0;
    while (text[length] != '\0')
        ++length;
    while (length > 0) {
        const ssize_t written = ::write(STDERR_FILENO, text, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

// One byte of standard input: 1 read, 0 end of input, -1 error.
int ReadByte(char& c)
{
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        return got > 0 ? 1 : (got == 0 ? 0 : -1);
    }
}

} // namespace

SecretRead ReadSecretLine(const char* prompt, std::string& secret, std::size_t maxLength)
{
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    termios saved{};
    const bool quietened = terminal && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (quietened) {
        // Stored before the handlers are installed, so an interrupt arriving at once already finds
        // the original settings.
        g_savedTerminal = saved;
        std::signal(SIGINT, RestoreTerminalAndExit);
        std::signal(SIGTERM, RestoreTerminalAndExit);
        termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        WriteError(prompt);
    }
    // With the default 256, a line of 256 characters ending in "\r\n" fills 257 bytes, and the
    // carriage return is dropped below.
    LockedSecret line(maxLength + 1); // room for a final carriage return
    bool read = false;
    // A buffer that could not be allocated is reported as TooLong.
    bool tooLong = !line.valid();
    char c = '\0';
    while (ReadByte(c) == 1) {
        read = true;
        if (c == '\n')
            break;
        // Reading goes on after an overflow, so the rest of the line is consumed and the next call
        // starts at the next line.
        if (!line.push_back(c))
            tooLong = true;
    }
    if (quietened) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        WriteError("\n");
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (tooLong || line.size() > maxLength)
        return SecretRead::TooLong;
    // read stays false at end of input with no byte read; an empty line is Missing too.
    if (!read || line.empty())
        return SecretRead::Missing;
    // One allocation, locked, then the one copy the caller wipes.
    WipeSecret(secret);
    // line.size() is at most maxLength here, so assign stays within the reserved, locked storage.
    secret.reserve(maxLength);
    ::mlock(secret.data(), secret.capacity());
    secret.assign(line.data(), line.size());
    return SecretRead::Ok;
}

} // namespace telvar::cli
