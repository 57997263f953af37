// The raw reference pictures that tests/imaging/reference_pictures.py makes
// from a corpus's PNGs with Pillow, for the conformance tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

inline std::vector<uint8_t> readTestFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct ReferencePicture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;

    uint32_t at(uint32_t x, uint32_t y) const
    {
        const uint8_t* p = rgb.data() + 3 * (static_cast<size_t>(y) * width + x);
        return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    }
};

// The fixture's format: width and height as 32-bit little-endian words, then
// the red, green and blue bytes of every pixel, rows top first. Width 0 when
// the file is missing or does not hold what it states.
inline ReferencePicture readReferencePicture(const std::filesystem::path& path)
{
    const std::vector<uint8_t> bytes = readTestFile(path);
    ReferencePicture reference;
    if (bytes.size() < 8) {
        return reference;
    }
    for (int i = 3; i >= 0; --i) {
        reference.width = (reference.width << 8) | bytes[static_cast<size_t>(i)];
        reference.height = (reference.height << 8) | bytes[4 + static_cast<size_t>(i)];
    }
    reference.rgb.assign(bytes.begin() + 8, bytes.end());
    if (reference.rgb.size() != 3 * static_cast<size_t>(reference.width) * reference.height) {
        return {};
    }
    return reference;
}
