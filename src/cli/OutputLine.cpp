/*
 * Escapes text into one output line: a backslash and the common controls become \\, \n, \r and \t,
 * other bytes below 0x20 and 0x7F become \xHH, and every other byte, including UTF-8 bytes above
 * 0x7F, passes unchanged.
 */
#include "cli/OutputLine.h"

namespace telvar::cli {

std::string OneLine(std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            // For example, the byte 0x1B is written as the four characters \x1b.
            if (c < 0x20 || c == 0x7F) {
                out += "\\x";
                out += hex[c >> 4];
                out += hex[c & 0x0F];
            } else {
                out += ch;
            }
        }
    }
    return out;
}

std::string OneLine(const QString& text)
{
    // Converted to UTF-8 first, so non-ASCII names stay readable in the output.
    const QByteArray utf8 = text.toUtf8();
    return OneLine(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

} // namespace telvar::cli
