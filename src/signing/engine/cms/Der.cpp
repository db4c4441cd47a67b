/*
 * Reads and writes the DER tag-and-length framing that the CMS code needs. Read parses the element
 * at the front of a buffer into spans over that same buffer, so the buffer must outlive the
 * element. Children splits a constructed element's content into the elements that follow one
 * another in it. Header and HeaderSize produce the shortest definite-length header for a content
 * size, and they agree byte for byte.
 */
#include "signing/engine/cms/Der.h"

namespace telvar::engine::der {

std::optional<Element> Read(std::span<const std::uint8_t> data)
{
    if (data.size() < 2)
        return std::nullopt;
    Element e;
    e.tag = data[0];
    if ((e.tag & 0x1F) == 0x1F)
        return std::nullopt; // multi-byte tags do not occur here
    std::size_t pos = 1;
    const std::uint8_t first = data[pos++];
    std::uint64_t length = 0;
    if (first < 0x80) {
        length = first;
    } else {
        const std::size_t count = first & 0x7F;
        // In long form the low seven bits give how many big-endian length bytes follow; more than
        // 8 could overflow the 64-bit length.
        if (count == 0 || count > 8 || pos + count > data.size())
            return std::nullopt; // no indefinite lengths
        for (std::size_t i = 0; i < count; ++i)
            length = length << 8 | data[pos++];
    }
    // Compared against the bytes left rather than adding to pos, so a huge declared length cannot
    // wrap around.
    if (length > data.size() - pos)
        return std::nullopt;
    e.headerSize = pos;
    e.contentSize = static_cast<std::size_t>(length);
    e.whole = data.subspan(0, pos + e.contentSize);
    e.content = data.subspan(pos, e.contentSize);
    return e;
}

std::optional<std::vector<Element>> Children(std::span<const std::uint8_t> content)
{
    std::vector<Element> children;
    while (!content.empty()) {
        auto child = Read(content);
        if (!child)
            return std::nullopt;
        children.push_back(*child);
        // Each element is at least two bytes long, so the loop always moves forward; empty content
        // yields an empty vector.
        content = content.subspan(child->whole.size());
    }
    return children;
}

std::uint64_t HeaderSize(std::uint64_t contentSize)
{
    // Short form up to 127. From 128 the long form needs one byte per significant length byte: 200
    // gives 3, 300 (0x012C) gives 4.
    if (contentSize < 0x80)
        return 2;
    std::uint64_t bytes = 0;
    for (std::uint64_t v = contentSize; v != 0; v >>= 8)
        ++bytes;
    return 2 + bytes;
}

Bytes Header(std::uint8_t tag, std::uint64_t contentSize)
{
    Bytes header{tag};
    if (contentSize < 0x80) {
        header.push_back(static_cast<std::uint8_t>(contentSize));
        return header;
    }
    Bytes length;
    // Big-endian, most significant byte first, with no leading zeros: 300 becomes 82 01 2C after
    // the tag.
    for (std::uint64_t v = contentSize; v != 0; v >>= 8)
        length.insert(length.begin(), static_cast<std::uint8_t>(v));
    header.push_back(static_cast<std::uint8_t>(0x80 | length.size()));
    header.insert(header.end(), length.begin(), length.end());
    return header;
}

} // namespace telvar::engine::der
