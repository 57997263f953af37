// CRC-32 eight bytes at a time (a table per byte position, made at compile
// time) and Adler-32 with its modulo taken as rarely as the sums allow.
#include "imaging/zlib_stream.h"

#include <array>

namespace {

using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr CrcTables makeCrcTables()
{
    CrcTables tables{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int bit = 0; bit < 8; ++bit) {
            c = (c >> 1) ^ (0xEDB88320U & (0U - (c & 1U)));
        }
        tables[0][n] = c;
    }
    for (size_t k = 1; k < 8; ++k) {
        for (size_t n = 0; n < 256; ++n) {
            const uint32_t previous = tables[k - 1][n];
            tables[k][n] = (previous >> 8) ^ tables[0][previous & 0xFFU];
        }
    }
    return tables;
}

constexpr CrcTables crcTables = makeCrcTables();

// The largest run of bytes whose sums cannot overflow 32 bits before the
// modulo.
constexpr size_t adlerRunBytes = 5552;
constexpr uint32_t adlerModulus = 65521;

} // namespace

uint32_t crc32Of(std::span<const uint8_t> bytes, uint32_t crc)
{
    crc = ~crc;
    const uint8_t* p = bytes.data();
    size_t left = bytes.size();
    for (; left >= 8; left -= 8, p += 8) {
        const uint32_t low = crc ^ (uint32_t{p[0]} | (uint32_t{p[1]} << 8) |
                                    (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24));
        crc = crcTables[7][low & 0xFFU] ^ crcTables[6][(low >> 8) & 0xFFU] ^
              crcTables[5][(low >> 16) & 0xFFU] ^ crcTables[4][low >> 24] ^ crcTables[3][p[4]] ^
              crcTables[2][p[5]] ^ crcTables[1][p[6]] ^ crcTables[0][p[7]];
    }
    for (; left > 0; --left, ++p) {
        crc = (crc >> 8) ^ crcTables[0][(crc ^ *p) & 0xFFU];
    }
    return ~crc;
}

uint32_t adler32Of(std::span<const uint8_t> bytes, uint32_t adler)
{
    uint32_t a = adler & 0xFFFFU;
    uint32_t b = adler >> 16;
    const uint8_t* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const size_t run = left < adlerRunBytes ? left : adlerRunBytes;
        for (size_t i = 0; i < run; ++i) {
            a += p[i];
            b += a;
        }
        p += run;
        left -= run;
        a %= adlerModulus;
        b %= adlerModulus;
    }
    return (b << 16) | a;
}
