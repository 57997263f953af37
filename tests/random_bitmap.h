// Bitmap files of random rows for the tests that compare a bitmap read in
// pieces with the whole decoder, in any depth the decoder takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

struct RandomBitmap {
    int width = 1;
    int height = 1; // negative for rows top first
    unsigned bits = 24;
    bool bitFields = false; // 32 bits with the standard masks
    size_t gapBytes = 0;    // between the colour table and the rows
};

// Mostly 0xFF bytes in the rows and white among the table's colours, so that
// whole white pixels, the hidden message's markers, are common.
inline std::vector<uint8_t> randomBitmap(std::mt19937& random, const RandomBitmap& shape)
{
    std::vector<uint8_t> bytes(54, 0);
    const auto put = [&bytes](size_t at, uint32_t value) {
        if (bytes.size() < at + 4) {
            bytes.resize(at + 4);
        }
        for (size_t i = 0; i < 4; ++i) {
            bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
        }
    };
    bytes[0] = 'B';
    bytes[1] = 'M';
    put(14, 40);
    put(18, static_cast<uint32_t>(shape.width));
    put(22, static_cast<uint32_t>(shape.height));
    bytes[26] = 1;
    bytes[28] = static_cast<uint8_t>(shape.bits);
    if (shape.bitFields) {
        put(30, 3);
        for (const uint32_t mask : {0x00FF0000U, 0x0000FF00U, 0x000000FFU}) {
            put(bytes.size(), mask);
        }
    }
    if (shape.bits <= 8) {
        for (unsigned i = 0; i < (1U << shape.bits); ++i) {
            put(bytes.size(), i % 5 == 0 ? 0xFFFFFFU : static_cast<uint32_t>(random()) & 0xFFFFFFU);
        }
    }
    bytes.resize(bytes.size() + shape.gapBytes, 0xEE);
    put(10, static_cast<uint32_t>(bytes.size()));
    const size_t rowBytes = (static_cast<size_t>(shape.width) * shape.bits + 31) / 32 * 4;
    const size_t rows = static_cast<size_t>(shape.height < 0 ? -shape.height : shape.height);
    for (size_t i = 0; i < rowBytes * rows; ++i) {
        bytes.push_back(random() % 3 == 0 ? static_cast<uint8_t>(random()) : 0xFF);
    }
    put(2, static_cast<uint32_t>(bytes.size()));
    return bytes;
}
