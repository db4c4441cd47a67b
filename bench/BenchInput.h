#pragma once
// Inputs of the benchmarks: files of pseudo-random bytes, so no compression or cache trick flatters a
// run, and PDFs of a given size.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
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

// A PDF of about `size` bytes: one A4 page whose content stream is padded with comment lines.
inline bool WritePdf(const std::filesystem::path& path, std::uint64_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::uint64_t offsets[5] = {};
    auto pos = [&] { return static_cast<std::uint64_t>(out.tellp()); };
    out << "%PDF-1.7\n";
    offsets[1] = pos();
    out << "1 0 obj\n<</Type/Catalog/Pages 2 0 R>>\nendobj\n";
    offsets[2] = pos();
    out << "2 0 obj\n<</Type/Pages/Kids[3 0 R]/Count 1>>\nendobj\n";
    offsets[3] = pos();
    out << "3 0 obj\n<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]/Contents 4 0 R/Resources<<>>>>\nendobj\n";
    offsets[4] = pos();
    const std::uint64_t length = size > 1024 ? size - 1024 : 64;
    out << "4 0 obj\n<</Length " << length << ">>\nstream\n";
    std::mt19937_64 random(size);
    std::string line(127, 'x');
    for (std::uint64_t written = 0; written < length;) {
        const std::uint64_t n = std::min<std::uint64_t>(128, length - written);
        line[0] = '%';
        for (std::size_t i = 1; i + 1 < n; ++i)
            line[i] = static_cast<char>('A' + random() % 26);
        out.write(line.data(), static_cast<std::streamsize>(n - 1));
        out.put('\n');
        written += n;
    }
    out << "\nendstream\nendobj\n";
    const std::uint64_t xref = pos();
    out << "xref\n0 5\n0000000000 65535 f\r\n";
    char entry[32];
    for (int i = 1; i < 5; ++i) {
        std::snprintf(entry, sizeof entry, "%010llu 00000 n\r\n", static_cast<unsigned long long>(offsets[i]));
        out << entry;
    }
    out << "trailer\n<</Size 5/Root 1 0 R>>\nstartxref\n" << xref << "\n%%EOF\n";
    return static_cast<bool>(out);
}

} // namespace telvar::bench
