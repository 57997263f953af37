// The inflater: a zlib stream into a buffer of the expected size. Every
// field is checked before it is used; input is read through a bit buffer
// that pads with zeros past the end and notices when a padding bit is used,
// and output is never written past the buffer.
#include "imaging/deflate_format.h"
#include "imaging/zlib_stream.h"

#include <array>
#include <bit>
#include <cstring>

namespace {

static_assert(std::endian::native == std::endian::little,
              "the bit buffer loads words as little-endian");

// Codes of up to this many bits are found with one look-up.
constexpr int fastBits = 10;
constexpr uint32_t fastMask = (1U << fastBits) - 1;

struct BitReader {
    const uint8_t* next = nullptr;
    const uint8_t* end = nullptr;
    uint64_t bits = 0;
    unsigned count = 0;
    // Zero bits put in past the end, at the top of the buffer.
    unsigned padded = 0;

    // At least 57 bits in the buffer afterwards.
    void refill()
    {
        if (end - next >= 8) {
            uint64_t word = 0;
            std::memcpy(&word, next, sizeof word);
            bits |= word << count;
            next += (63 - count) / 8;
            count |= 56;
            return;
        }
        while (count <= 56) {
            if (next != end) {
                bits |= static_cast<uint64_t>(*next++) << count;
            } else {
                padded += 8;
            }
            count += 8;
        }
    }

    // The caller has refilled for these bits; n is at most 32.
    uint32_t take(unsigned n)
    {
        const auto value = static_cast<uint32_t>(bits & ((uint64_t{1} << n) - 1));
        bits >>= n;
        count -= n;
        return value;
    }

    // Whether a bit past the end of the input has been used.
    bool overran() const { return count < padded; }

    // Drops the bits up to the next byte boundary and gives the whole bytes
    // still in the buffer back to the input, so that bytes can be read as
    // they stand; false when the input ended before the boundary.
    bool toByteBoundary()
    {
        take(count % 8);
        if (overran()) {
            return false;
        }
        next -= (count - padded) / 8;
        bits = 0;
        count = 0;
        padded = 0;
        return true;
    }
};

// A canonical Huffman code for decoding.
struct HuffmanCode {
    // By the code's first fastBits bits as read: symbol * 16 + length, or 0
    // where the code is longer (or not a code at all).
    std::array<uint16_t, 1U << fastBits> fast{};
    std::array<uint16_t, deflateMaxCodeBits + 1> counts{};
    std::array<uint16_t, deflateFixedLiteralLengthSymbols> symbols{};
};

// False for lengths that are no code: over-subscribed, or incomplete but for
// the single one-bit code that deflate allows. No lengths at all give a code
// that decodes nothing.
constexpr bool buildCode(const uint8_t* lengths, int symbolCount, HuffmanCode& code)
{
    code = HuffmanCode{};
    for (int i = 0; i < symbolCount; ++i) {
        ++code.counts[lengths[i]];
    }
    code.counts[0] = 0;
    int left = 1;
    int used = 0;
    for (int length = 1; length <= deflateMaxCodeBits; ++length) {
        left = 2 * left - code.counts[static_cast<size_t>(length)];
        used += code.counts[static_cast<size_t>(length)];
        if (left < 0) {
            return false;
        }
    }
    if (left > 0 && used != 0 && !(used == 1 && code.counts[1] == 1)) {
        return false;
    }
    std::array<uint16_t, deflateMaxCodeBits + 2> offsets{};
    for (int length = 1; length <= deflateMaxCodeBits; ++length) {
        const auto l = static_cast<size_t>(length);
        offsets[l + 1] = static_cast<uint16_t>(offsets[l] + code.counts[l]);
    }
    std::array<uint16_t, deflateFixedLiteralLengthSymbols> reversed{};
    const auto count = static_cast<size_t>(symbolCount);
    deflateCanonicalCodes(std::span<const uint8_t>(lengths, count),
                          std::span<uint16_t>(reversed.data(), count));
    for (int symbol = 0; symbol < symbolCount; ++symbol) {
        const int length = lengths[symbol];
        if (length == 0) {
            continue;
        }
        const auto l = static_cast<size_t>(length);
        code.symbols[offsets[l]++] = static_cast<uint16_t>(symbol);
        if (length > fastBits) {
            continue;
        }
        for (uint32_t entry = reversed[static_cast<size_t>(symbol)]; entry <= fastMask;
             entry += 1U << length) {
            code.fast[entry] = static_cast<uint16_t>(symbol * 16 + length);
        }
    }
    return true;
}

// The symbol, or -1 for bits that are no code. Refills first.
int decodeSymbol(BitReader& in, const HuffmanCode& code)
{
    in.refill();
    const uint16_t entry = code.fast[in.bits & fastMask];
    if (entry != 0) {
        in.take(entry & 15U);
        return entry >> 4;
    }
    // Longer codes, one bit at a time in canonical order.
    uint64_t bits = in.bits;
    int value = 0;
    int first = 0;
    int index = 0;
    for (int length = 1; length <= deflateMaxCodeBits; ++length) {
        value |= static_cast<int>(bits & 1U);
        bits >>= 1;
        const int count = code.counts[static_cast<size_t>(length)];
        if (value - count < first) {
            in.take(static_cast<unsigned>(length));
            return code.symbols[static_cast<size_t>(index + value - first)];
        }
        index += count;
        first = (first + count) << 1;
        value <<= 1;
    }
    return -1;
}

struct FixedCodes {
    HuffmanCode literalLength;
    HuffmanCode distance;
};

constexpr FixedCodes makeFixedCodes()
{
    FixedCodes codes;
    buildCode(deflateFixedLiteralLengths.data(), deflateFixedLiteralLengthSymbols,
              codes.literalLength);
    buildCode(deflateFixedDistanceLengths.data(), deflateFixedDistanceSymbols, codes.distance);
    return codes;
}

constexpr FixedCodes fixedCodes = makeFixedCodes();

struct Output {
    uint8_t* bytes = nullptr;
    size_t size = 0;
    size_t written = 0;
};

InflateResult storedBlock(BitReader& in, Output& out)
{
    if (!in.toByteBoundary() || in.end - in.next < 4) {
        return InflateResult::CutShort;
    }
    const uint32_t length = in.next[0] | (uint32_t{in.next[1]} << 8);
    const uint32_t complement = in.next[2] | (uint32_t{in.next[3]} << 8);
    if (length != (~complement & 0xFFFFU)) {
        return InflateResult::Damaged;
    }
    in.next += 4;
    if (static_cast<size_t>(in.end - in.next) < length) {
        return InflateResult::CutShort;
    }
    if (length > out.size - out.written) {
        return InflateResult::TooLong;
    }
    if (length != 0) {
        std::memcpy(out.bytes + out.written, in.next, length);
    }
    in.next += length;
    out.written += length;
    return InflateResult::Inflated;
}

InflateResult codedBlock(BitReader& in, const HuffmanCode& literalLength,
                         const HuffmanCode& distanceCode, Output& out)
{
    for (;;) {
        const int symbol = decodeSymbol(in, literalLength);
        if (in.overran()) {
            return InflateResult::CutShort;
        }
        if (symbol < 0) {
            return InflateResult::Damaged;
        }
        if (symbol < deflateEndOfBlock) {
            if (out.written == out.size) {
                return InflateResult::TooLong;
            }
            out.bytes[out.written++] = static_cast<uint8_t>(symbol);
            continue;
        }
        if (symbol == deflateEndOfBlock) {
            return InflateResult::Inflated;
        }
        const auto lengthCode = static_cast<size_t>(symbol - deflateEndOfBlock - 1);
        if (lengthCode >= deflateLengthBase.size()) {
            return InflateResult::Damaged;
        }
        // The symbol's refill left enough bits for its extra bits.
        const size_t length =
            deflateLengthBase[lengthCode] + in.take(deflateLengthExtraBits[lengthCode]);
        const int distanceSymbol = decodeSymbol(in, distanceCode);
        if (in.overran()) {
            return InflateResult::CutShort;
        }
        if (distanceSymbol < 0 || distanceSymbol >= deflateDistanceSymbols) {
            return InflateResult::Damaged;
        }
        const auto d = static_cast<size_t>(distanceSymbol);
        const size_t distance = deflateDistanceBase[d] + in.take(deflateDistanceExtraBits[d]);
        if (in.overran()) {
            return InflateResult::CutShort;
        }
        if (distance > out.written) {
            return InflateResult::Damaged;
        }
        if (length > out.size - out.written) {
            return InflateResult::TooLong;
        }
        uint8_t* to = out.bytes + out.written;
        const uint8_t* from = to - distance;
        if (distance >= length) {
            std::memcpy(to, from, length);
        } else if (distance == 1) {
            std::memset(to, *from, length);
        } else {
            // Overlapping: each byte may be one just copied.
            for (size_t i = 0; i < length; ++i) {
                to[i] = from[i];
            }
        }
        out.written += length;
    }
}

InflateResult dynamicBlock(BitReader& in, Output& out)
{
    in.refill();
    const int literalLengthCount = static_cast<int>(in.take(5)) + 257;
    const int distanceCount = static_cast<int>(in.take(5)) + 1;
    const int codeLengthCount = static_cast<int>(in.take(4)) + 4;
    if (literalLengthCount > deflateLiteralLengthSymbols ||
        distanceCount > deflateDistanceSymbols) {
        return InflateResult::Damaged;
    }
    std::array<uint8_t, deflateCodeLengthSymbols> codeLengthLengths{};
    for (int i = 0; i < codeLengthCount; ++i) {
        in.refill();
        codeLengthLengths[deflateCodeLengthOrder[static_cast<size_t>(i)]] =
            static_cast<uint8_t>(in.take(3));
    }
    if (in.overran()) {
        return InflateResult::CutShort;
    }
    HuffmanCode codeLengthCode;
    if (!buildCode(codeLengthLengths.data(), deflateCodeLengthSymbols, codeLengthCode)) {
        return InflateResult::Damaged;
    }
    std::array<uint8_t, deflateLiteralLengthSymbols + deflateDistanceSymbols> lengths{};
    const int total = literalLengthCount + distanceCount;
    int i = 0;
    while (i < total) {
        const int symbol = decodeSymbol(in, codeLengthCode);
        if (in.overran()) {
            return InflateResult::CutShort;
        }
        if (symbol < 0) {
            return InflateResult::Damaged;
        }
        if (symbol < 16) {
            lengths[static_cast<size_t>(i++)] = static_cast<uint8_t>(symbol);
            continue;
        }
        uint8_t repeated = 0;
        int times = 0;
        if (symbol == 16) {
            if (i == 0) {
                return InflateResult::Damaged;
            }
            repeated = lengths[static_cast<size_t>(i - 1)];
            times = 3 + static_cast<int>(in.take(2));
        } else if (symbol == 17) {
            times = 3 + static_cast<int>(in.take(3));
        } else {
            times = 11 + static_cast<int>(in.take(7));
        }
        if (in.overran()) {
            return InflateResult::CutShort;
        }
        if (times > total - i) {
            return InflateResult::Damaged;
        }
        for (; times > 0; --times) {
            lengths[static_cast<size_t>(i++)] = repeated;
        }
    }
    if (lengths[deflateEndOfBlock] == 0) {
        return InflateResult::Damaged;
    }
    HuffmanCode literalLength;
    HuffmanCode distance;
    if (!buildCode(lengths.data(), literalLengthCount, literalLength) ||
        !buildCode(lengths.data() + literalLengthCount, distanceCount, distance)) {
        return InflateResult::Damaged;
    }
    return codedBlock(in, literalLength, distance, out);
}

} // namespace

InflateResult inflateZlib(std::span<const uint8_t> stream, std::span<uint8_t> out)
{
    if (stream.size() < 2) {
        return InflateResult::CutShort;
    }
    const unsigned method = stream[0];
    const unsigned flags = stream[1];
    // Deflate with a window of at most 32 KB, a header check that holds, and
    // no preset dictionary (which PNG forbids).
    if ((method & 0x0FU) != 8 || (method >> 4) > 7 || ((method << 8) | flags) % 31 != 0 ||
        (flags & 0x20U) != 0) {
        return InflateResult::Damaged;
    }
    BitReader in;
    in.next = stream.data() + 2;
    in.end = stream.data() + stream.size();
    Output output{out.data(), out.size(), 0};
    bool last = false;
    do {
        in.refill();
        last = in.take(1) != 0;
        const uint32_t type = in.take(2);
        if (in.overran()) {
            return InflateResult::CutShort;
        }
        InflateResult result = InflateResult::Damaged;
        if (type == 0) {
            result = storedBlock(in, output);
        } else if (type == 1) {
            result = codedBlock(in, fixedCodes.literalLength, fixedCodes.distance, output);
        } else if (type == 2) {
            result = dynamicBlock(in, output);
        }
        if (result != InflateResult::Inflated) {
            return result;
        }
    } while (!last);
    if (!in.toByteBoundary() || in.end - in.next < 4) {
        return InflateResult::CutShort;
    }
    const uint32_t stated = (uint32_t{in.next[0]} << 24) | (uint32_t{in.next[1]} << 16) |
                            (uint32_t{in.next[2]} << 8) | in.next[3];
    if (stated != adler32Of(out.first(output.written))) {
        return InflateResult::Damaged;
    }
    return output.written == out.size() ? InflateResult::Inflated : InflateResult::TooShort;
}
