#pragma once

#include "signing/engine/SignatureDevice.h"

#include <cstdint>
#include <optional>
#include <span>

namespace telvar::engine::der {

// One TLV of a DER buffer (single-byte tags, definite lengths: all that CMS output uses).
struct Element {
    std::uint8_t tag = 0;
    std::size_t headerSize = 0;
    std::size_t contentSize = 0;
    std::span<const std::uint8_t> whole;   // header and content
    std::span<const std::uint8_t> content; // content only
};

// The element at the start of `data`, or nullopt if it is not well formed.
std::optional<Element> Read(std::span<const std::uint8_t> data);
// The children of a constructed element's content.
std::optional<std::vector<Element>> Children(std::span<const std::uint8_t> content);

// Tag and definite length (in the shortest form) of an element whose content is `contentSize` long.
Bytes Header(std::uint8_t tag, std::uint64_t contentSize);
std::uint64_t HeaderSize(std::uint64_t contentSize);

} // namespace telvar::engine::der
