#pragma once

#include "signing/engine/Result.h"
#include "signing/engine/SignatureDevice.h"

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace telvar::engine {

// Upper case, two digits a byte, no separators.
std::string ToHex(std::span<const std::uint8_t> bytes);
// The value of one hexadecimal digit of either case, or -1.
int HexDigitValue(char c);
// Accepts either case; nullopt on an odd length or a non-hexadecimal character.
std::optional<Bytes> FromHex(std::string_view text);

// Standard alphabet with padding, no line breaks.
std::string ToBase64(std::span<const std::uint8_t> bytes);
std::optional<Bytes> FromBase64(std::string_view text);
// Base64url without padding (RFC 4648 section 5), written into `out` (its capacity is reused, its
// contents replaced). Pieces whose sizes are multiples of 3 join into the encoding of the whole.
void ToBase64UrlInto(std::span<const std::uint8_t> bytes, std::string& out);

// Base64url of a byte stream that arrives in pieces, handed to `sink` text by text: bytes that do not
// fill a group of three wait for the next piece, so the texts join into the encoding of the whole.
class Base64UrlStream {
public:
    using Sink = std::function<Status(std::string_view text)>;
    explicit Base64UrlStream(Sink sink) : m_sink(std::move(sink)) {}

    Status Feed(std::span<const std::uint8_t> piece);
    // The last one or two bytes, if any.
    Status Finish();

private:
    Status Emit(std::span<const std::uint8_t> bytes);

    Sink m_sink;
    std::uint8_t m_carry[3] = {};
    std::size_t m_carried = 0;
    std::string m_text; // one text buffer serves every piece
};

// Well-formed UTF-8: no stray continuation byte, no overlong form, no surrogate, nothing past U+10FFFF.
bool IsUtf8(std::string_view text);

inline std::span<const std::uint8_t> AsBytes(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace telvar::engine
