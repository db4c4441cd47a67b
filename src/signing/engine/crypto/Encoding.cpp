/*
 * Hex, Base64 and Base64url encoding and decoding, plus a UTF-8 well-formedness check. The OpenSSL
 * block encoder and decoder do the Base64 work. ToBase64UrlInto encodes the standard alphabet in
 * slices, swaps '+' and '/' through a lookup table, and then trims the padding. Base64UrlStream
 * sits on top of it: it carries up to two leftover bytes between Feed calls, so every Emit except
 * the one from Finish gets a multiple of three bytes. The unpadded texts it hands the sink
 * therefore join into the encoding of the whole stream, and one string buffer is reused for every
 * Emit.
 */
#include "signing/engine/crypto/Encoding.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>

namespace telvar::engine {

std::string ToHex(std::span<const std::uint8_t> bytes)
{
    // The high nibble picks the first digit and the low nibble the second, so 0xA7 becomes "A7".
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 0x0F];
    }
    return text;
}

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<Bytes> FromHex(std::string_view text)
{
    // Each byte needs exactly two digits, so an odd length is rejected before any decoding starts.
    if (text.size() % 2 != 0)
        return std::nullopt;
    Bytes bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = HexDigitValue(text[i]);
        const int lo = HexDigitValue(text[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        // For "7f", hi is 7 and lo is 15, which gives 0x7F.
        bytes.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return bytes;
}

std::string ToBase64(std::span<const std::uint8_t> bytes)
{
    // Every started group of three bytes takes four characters, and one more is for the
    // terminating NUL that EVP_EncodeBlock writes. For 4 bytes that is 2 groups, 8 characters plus
    // 1; the resize to n then drops the NUL.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(), static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(n));
    return text;
}

namespace {

// Every byte to itself but '+' and '/', which the URL alphabet writes '-' and '_': a lookup instead
// of comparisons that random text keeps mispredicting.
constexpr std::array<unsigned char, 256> kUrlAlphabet = [] {
    std::array<unsigned char, 256> table{};
    for (std::size_t c = 0; c < table.size(); ++c)
        table[c] = static_cast<unsigned char>(c);
    table['+'] = '-';
    table['/'] = '_';
    return table;
}();

} // namespace

void ToBase64UrlInto(std::span<const std::uint8_t> bytes, std::string& out)
{
    // OpenSSL's block encoder, then the two letters of the URL alphabet swapped in place, slice by
    // slice so that the swap finds the text still in the cache.
    constexpr std::size_t kSlice = 3 * 16 * 1024;
    // The same size rule as ToBase64 applies here. kSlice is a multiple of 3, so only the last
    // slice can produce '=' padding, and each slice's text starts exactly where the previous one
    // ended.
    out.resize(4 * ((bytes.size() + 2) / 3) + 1);
    auto* text = reinterpret_cast<unsigned char*>(out.data());
    std::size_t written = 0;
    for (std::size_t done = 0; done < bytes.size();) {
        const std::size_t take = std::min(kSlice, bytes.size() - done);
        const auto n =
            static_cast<std::size_t>(EVP_EncodeBlock(text + written, bytes.data() + done, static_cast<int>(take)));
        // The '=' padding characters map to themselves in the table and are trimmed afterwards.
        for (std::size_t i = written; i < written + n; ++i)
            text[i] = kUrlAlphabet[text[i]];
        written += n;
        done += take;
    }
    // There are at most two '=', and only from the final slice; empty input leaves written at 0
    // and out empty.
    while (written > 0 && out[written - 1] == '=')
        --written;
    out.resize(written);
}

std::optional<Bytes> FromBase64(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    // Three bytes come out for every four characters; this is the size before the padding is
    // subtracted.
    Bytes bytes(text.size() / 4 * 3);
    const int n = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0)
        return std::nullopt;
    // EVP_DecodeBlock counts the padding as zero bytes.
    std::size_t size = static_cast<std::size_t>(n);
    // For "QQ==", n is 3 and both '=' are subtracted, leaving 1 byte. The empty check guards
    // back() on an empty text.
    if (!text.empty() && text.back() == '=')
        --size;
    if (text.size() >= 2 && text[text.size() - 2] == '=')
        --size;
    bytes.resize(size);
    return bytes;
}

Status Base64UrlStream::Emit(std::span<const std::uint8_t> bytes)
{
    ToBase64UrlInto(bytes, m_text);
    return m_sink(m_text);
}

Status Base64UrlStream::Feed(std::span<const std::uint8_t> piece)
{
    // Bytes left over from the previous piece are first topped up to a full group of three.
    if (m_carried > 0) {
        const std::size_t fill = std::min(3 - m_carried, piece.size());
        std::copy_n(piece.begin(), fill, m_carry + m_carried);
        m_carried += fill;
        piece = piece.subspan(fill);
        // The piece was too short to fill the group, so the bytes wait for the next Feed.
        if (m_carried < 3)
            return Ok{};
        if (auto emitted = Emit({m_carry, 3}); !emitted)
            return emitted;
        m_carried = 0;
    }
    // This rounds down to a multiple of 3, so the emitted text has no padding. With a 4-byte
    // piece, 3 bytes are emitted and 1 is carried.
    const std::size_t whole = piece.size() - piece.size() % 3;
    if (whole > 0)
        if (auto emitted = Emit(piece.first(whole)); !emitted)
            return emitted;
    m_carried = piece.size() - whole;
    std::copy_n(piece.begin() + static_cast<std::ptrdiff_t>(whole), m_carried, m_carry);
    return Ok{};
}

Status Base64UrlStream::Finish()
{
    // Finish emits one or two carried bytes, and their text is left unpadded. m_carried is cleared
    // first, so a second call emits nothing.
    if (m_carried == 0)
        return Ok{};
    const std::size_t last = m_carried;
    m_carried = 0;
    return Emit({m_carry, last});
}

bool IsUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // Leads 0xC0, 0xC1 and 0xF5 and above are rejected outright, because they can only start
        // overlong or out-of-range forms.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is rejected.
        if (text.size() - i < length)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (c & 0x3F);
        }
        // The smallest code point each length may carry catches overlong forms. E0 80 80 decodes
        // to 0 but needs at least 0x800, and ED A0 80 decodes to 0xD800, which the surrogate check
        // rejects.
        const std::uint32_t smallest = length == 3 ? 0x800 : length == 4 ? 0x10000 : 0x80;
        if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

} // namespace telvar::engine
