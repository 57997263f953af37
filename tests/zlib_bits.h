// Hand-made zlib streams for the tests: bits packed first bit first, as
// deflate packs them, and the fixed code's symbols.
#pragma once

#include "imaging/zlib_stream.h"

#include <cstdint>
#include <vector>

struct ZlibBits {
    std::vector<uint8_t> bytes;
    uint32_t pending = 0;
    int count = 0;

    // The zlib header: deflate, a 32 KB window.
    ZlibBits()
    {
        bytes.push_back(0x78);
        bytes.push_back(0x01);
    }

    void put(uint32_t value, int n)
    {
        for (int i = 0; i < n; ++i) {
            pending |= ((value >> i) & 1U) << count;
            if (++count == 8) {
                bytes.push_back(static_cast<uint8_t>(pending));
                pending = 0;
                count = 0;
            }
        }
    }

    // A Huffman code, whose bits go most significant first.
    void code(uint32_t value, int n)
    {
        for (int i = n - 1; i >= 0; --i) {
            put((value >> i) & 1U, 1);
        }
    }

    // The last block of the fixed code.
    void startFixedBlock()
    {
        put(1, 1);
        put(1, 2);
    }

    // Literals below 144 and the end of the block.
    void literal(uint8_t value) { code(0x30U + value, 8); }
    void endOfBlock() { code(0, 7); }

    // `times` matches of 258 bytes at distance 1.
    void longestRepeats(int times)
    {
        for (int i = 0; i < times; ++i) {
            code(0xC5, 8); // length code 285
            code(0, 5);    // distance 1
        }
    }

    // The stream, ending with the checksum of what it should inflate to.
    std::vector<uint8_t> finish(const std::vector<uint8_t>& output)
    {
        if (count > 0) {
            bytes.push_back(static_cast<uint8_t>(pending));
            pending = 0;
            count = 0;
        }
        const uint32_t adler = adler32Of(output);
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes.push_back(static_cast<uint8_t>(adler >> shift));
        }
        return bytes;
    }
};
