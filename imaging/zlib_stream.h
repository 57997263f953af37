// The zlib stream a PNG file keeps its pixels in, over memory: the two
// checksums, an inflater that fills a buffer of the size the caller expects
// and never more, and a deflater that spends time to make small files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// CRC-32 as PNG chunks and zlib use it; pass the previous value to go on.
uint32_t crc32Of(std::span<const uint8_t> bytes, uint32_t crc = 0);
// Adler-32, the checksum that ends a zlib stream.
uint32_t adler32Of(std::span<const uint8_t> bytes, uint32_t adler = 1);

enum class InflateResult {
    Inflated, // exactly the expected bytes, checksum right
    CutShort, // the stream stops before its last block or its checksum
    Damaged,  // a bad header, block, code, distance or checksum
    TooShort, // the stream ends properly before the expected bytes
    TooLong,  // the stream holds more than the expected bytes
};

// Inflates a zlib stream into `out`, which must end up exactly full.
// Nothing is written past `out`, whatever the stream says; bytes after the
// stream's checksum are ignored.
InflateResult inflateZlib(std::span<const uint8_t> stream, std::span<uint8_t> out);

// A zlib stream of the bytes, as small as a few passes of optimal parsing
// make it; empty when there is no memory.
std::vector<uint8_t> deflateZlib(std::span<const uint8_t> bytes);
