#pragma once

// The secrets of a command-line run (PIN, password, OTP, access token) read from standard input:
// byte by byte with read(2) into a locked buffer, so no stream buffer keeps a copy of them and
// nothing beyond the line is consumed (the next line is the next secret).

#include <cstddef>
#include <string>

namespace telvar::cli {

// No PIN, password or OTP comes anywhere near this long; a longer line is refused before any token or
// service is asked.
inline constexpr std::size_t kMaxSecretLine = 256;
// An archive access token is the service's own text, longer than a password can be.
inline constexpr std::size_t kMaxTokenLine = 8192;

enum class SecretRead { Ok, Missing, TooLong };

// The next line of standard input, at most maxLength bytes (a final carriage return dropped), into
// `secret`, whose storage is reserved once and locked in memory; not echoed when standard input is a
// terminal, where `prompt` asks for it on standard error. The caller wipes `secret`.
SecretRead ReadSecretLine(const char* prompt, std::string& secret, std::size_t maxLength = kMaxSecretLine);

} // namespace telvar::cli
