#pragma once
// Inputs of the benchmarks: files of pseudo-random bytes, so no compression or cache trick flatters a run.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

namespace telvar::bench {

inline constexpr std::uint64_t MB = 1024 * 1024;

// `size` bytes seeded by the size, so the same size always gives the same file.
inline bool WriteInput(const std::filesystem::path& path, std::uint64_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::mt19937_64 random(size);
    std::vector<std::uint64_t> block(MB / sizeof(std::uint64_t));
    for (std::uint64_t written = 0; written < size;) {
        for (auto& word : block)
            word = random();
        const std::uint64_t n = std::min<std::uint64_t>(MB, size - written);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        written += n;
    }
    return static_cast<bool>(out);
}

} // namespace telvar::bench
