// The constants of the deflate format that the inflater and the deflater
// share: the length and distance codes with their extra bits, the order of
// the code-length code's lengths and the fixed codes' lengths.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr int deflateMinMatch = 3;
inline constexpr int deflateMaxMatch = 258;
inline constexpr int deflateWindowBytes = 32768;
inline constexpr int deflateMaxCodeBits = 15;
inline constexpr int deflateMaxCodeLengthBits = 7;
inline constexpr int deflateEndOfBlock = 256;
inline constexpr int deflateLiteralLengthSymbols = 286; // 286 and 287 never appear
inline constexpr int deflateFixedLiteralLengthSymbols = 288;
inline constexpr int deflateDistanceSymbols = 30; // 30 and 31 never appear
inline constexpr int deflateFixedDistanceSymbols = 32;
inline constexpr int deflateCodeLengthSymbols = 19;
inline constexpr int deflateStoredMaxBytes = 65535;

inline constexpr std::array<uint16_t, 29> deflateLengthBase = {
    3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr std::array<uint8_t, 29> deflateLengthExtraBits = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
inline constexpr std::array<uint16_t, 30> deflateDistanceBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
inline constexpr std::array<uint8_t, 30> deflateDistanceExtraBits = {
    0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
inline constexpr std::array<uint8_t, 19> deflateCodeLengthOrder = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// The fixed codes' lengths: literal/length 8 bits for 0-143, 9 for 144-255,
// 7 for 256-279, 8 for 280-287; every distance 5 bits.
inline constexpr std::array<uint8_t, deflateFixedLiteralLengthSymbols> deflateFixedLiteralLengths =
    [] {
        std::array<uint8_t, deflateFixedLiteralLengthSymbols> bits{};
        for (size_t s = 0; s < bits.size(); ++s) {
            bits[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        }
        return bits;
    }();
inline constexpr std::array<uint8_t, deflateFixedDistanceSymbols> deflateFixedDistanceLengths = [] {
    std::array<uint8_t, deflateFixedDistanceSymbols> bits{};
    bits.fill(5);
    return bits;
}();

// The canonical code of each symbol from the code lengths (0 for none),
// bit-reversed, since deflate sends a code from its first bit on: codes[s]
// for lengths[s]. The lengths must make a code, as the inflater checks.
constexpr void deflateCanonicalCodes(std::span<const uint8_t> lengths, std::span<uint16_t> codes)
{
    std::array<uint16_t, deflateMaxCodeBits + 1> counts{};
    for (const uint8_t l : lengths) {
        ++counts[l];
    }
    counts[0] = 0;
    std::array<uint32_t, deflateMaxCodeBits + 1> next{};
    uint32_t code = 0;
    for (size_t l = 1; l <= deflateMaxCodeBits; ++l) {
        code = (code + counts[l - 1]) << 1;
        next[l] = code;
    }
    for (size_t s = 0; s < lengths.size(); ++s) {
        const uint8_t l = lengths[s];
        codes[s] = 0;
        if (l == 0) {
            continue;
        }
        const uint32_t value = next[l]++;
        uint32_t reversed = 0;
        for (int bit = 0; bit < l; ++bit) {
            reversed |= ((value >> bit) & 1U) << (l - 1 - bit);
        }
        codes[s] = static_cast<uint16_t>(reversed);
    }
}

// The length code (0 to 28, add 257 for the symbol) of a match length from 3
// to 258.
constexpr int deflateLengthCode(int length)
{
    int code = 0;
    while (code + 1 < static_cast<int>(deflateLengthBase.size()) &&
           deflateLengthBase[static_cast<size_t>(code) + 1] <= length) {
        ++code;
    }
    return code;
}

// The distance code (0 to 29) of a distance from 1 to 32768.
constexpr int deflateDistanceCode(int distance)
{
    if (distance <= 4) {
        return distance - 1;
    }
    const auto d = static_cast<unsigned>(distance - 1);
    const int high = static_cast<int>(std::bit_width(d)) - 1;
    return 2 * high + static_cast<int>((d >> (high - 1)) & 1U);
}
