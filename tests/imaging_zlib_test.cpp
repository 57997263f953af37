// The zlib stream under PNG: the checksums, every kind of input the
// deflater meets coming back whole, and the inflater refusing damaged
// streams and never writing past what the caller expects.
#include "imaging/zlib_stream.h"
#include "tests/zlib_bits.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const std::string& text)
{
    return {text.begin(), text.end()};
}

InflateResult inflateInto(const Bytes& stream, size_t expected, Bytes& out)
{
    out.assign(expected, 0);
    return inflateZlib(stream, out);
}

TEST(ImagingZlib, ChecksumsHaveTheirKnownValues)
{
    EXPECT_EQ(crc32Of(bytesOf("123456789")), 0xCBF43926U);
    EXPECT_EQ(adler32Of(bytesOf("Wikipedia")), 0x11E60398U);
    EXPECT_EQ(crc32Of({}), 0U);
    EXPECT_EQ(adler32Of({}), 1U);
    // Going on from a previous value is the same as one call.
    const Bytes all = bytesOf("123456789");
    const std::span<const uint8_t> whole(all);
    EXPECT_EQ(crc32Of(whole.subspan(3), crc32Of(whole.first(3))), crc32Of(whole));
    EXPECT_EQ(adler32Of(whole.subspan(3), adler32Of(whole.first(3))), adler32Of(whole));
    // Long enough for the deferred modulo to matter.
    const Bytes ones(100000, 0xFF);
    uint32_t a = 1;
    uint32_t b = 0;
    for (const uint8_t byte : ones) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    EXPECT_EQ(adler32Of(ones), (b << 16) | a);
}

TEST(ImagingZlib, EveryKindOfInputComesBackWhole)
{
    std::mt19937 random(20);
    struct Case {
        const char* what;
        Bytes bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"nothing", {}});
    cases.push_back({"one byte", {0x42}});
    cases.push_back({"two bytes", {0, 0}});
    Bytes noise(70000);
    for (uint8_t& b : noise) {
        b = static_cast<uint8_t>(random());
    }
    cases.push_back({"noise, more than a stored block", noise});
    cases.push_back({"a run longer than the window", Bytes(100000, 7)});
    Bytes sparse(19800, 0);
    for (size_t i = 40; i < sparse.size(); i += 33) {
        sparse[i] = static_cast<uint8_t>(1U << (i % 8));
    }
    cases.push_back({"a hidden picture's rows", sparse});
    Bytes repeats(50000);
    for (size_t i = 0; i < repeats.size(); ++i) {
        repeats[i] = i < 300 ? static_cast<uint8_t>(random() % 4) : repeats[i - 1 - random() % 300];
    }
    cases.push_back({"repeats near and far", repeats});
    // Past one parse segment, with matches across its edge.
    Bytes large(600000);
    for (size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<uint8_t>((i / 7) % 5 == 0 ? random() : i % 251);
    }
    cases.push_back({"larger than a segment", large});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes stream = deflateZlib(c.bytes);
        ASSERT_FALSE(stream.empty());
        Bytes out;
        ASSERT_EQ(inflateInto(stream, c.bytes.size(), out), InflateResult::Inflated);
        EXPECT_EQ(out, c.bytes);
    }
    // Incompressible bytes cost little more than themselves.
    EXPECT_LT(deflateZlib(noise).size(), noise.size() + noise.size() / 1000 + 16);
}

// The deflater parses 256 KB at a time and crosses runs with their own
// match: a run that the edge cuts, of a byte not seen before (so its first
// bytes have no match of their own), must still be written whole. Short
// runs of a few bytes before it make the cheapest parse differ from the
// first guess, which such a cut once broke.
TEST(ImagingZlib, RunsCutByTheParseSegmentsEdgeComeBackWhole)
{
    constexpr size_t segmentBytes = 256 * 1024;
    std::mt19937 random(25);
    Bytes before;
    while (before.size() < segmentBytes - 8) {
        const uint32_t value = random();
        before.insert(before.end(), 1 + (value >> 8) % 39, static_cast<uint8_t>(value % 4));
    }
    before.resize(segmentBytes - 8);
    for (const size_t length : {3, 4, 5, 6, 7, 258, 259, 261, 263, 520}) {
        for (size_t start = segmentBytes - 6; start <= segmentBytes + 1; ++start) {
            SCOPED_TRACE("run of " + std::to_string(length) + " from " + std::to_string(start));
            Bytes bytes = before;
            bytes.resize(start, 1);
            bytes.insert(bytes.end(), length, 0xAB);
            bytes.insert(bytes.end(), {2, 3, 0, 1, 2, 2, 2});
            const Bytes stream = deflateZlib(bytes);
            Bytes out;
            ASSERT_EQ(inflateInto(stream, bytes.size(), out), InflateResult::Inflated);
            ASSERT_EQ(out, bytes);
        }
    }
}

TEST(ImagingZlib, OutputIsBoundedByWhatTheCallerExpects)
{
    const Bytes data(1000, 3);
    const Bytes stream = deflateZlib(data);
    Bytes out;
    EXPECT_EQ(inflateInto(stream, 999, out), InflateResult::TooLong);
    EXPECT_EQ(inflateInto(stream, 1001, out), InflateResult::TooShort);
    EXPECT_EQ(inflateInto(stream, 0, out), InflateResult::TooLong);

    // Ten megabytes from a few kilobytes of stream stop at the bound.
    ZlibBits bits;
    bits.startFixedBlock();
    bits.literal(0);
    bits.longestRepeats(40000);
    bits.endOfBlock();
    const Bytes bomb = bits.finish(Bytes(1 + 40000 * 258, 0));
    ASSERT_LT(bomb.size(), 70000U);
    EXPECT_EQ(inflateInto(bomb, 4096, out), InflateResult::TooLong);
    EXPECT_EQ(inflateInto(bomb, 1 + 40000 * 258, out), InflateResult::Inflated);
}

TEST(ImagingZlib, DamagedStreamsAreRefused)
{
    const Bytes data = bytesOf("hidden hidden hidden message");
    const Bytes good = deflateZlib(data);
    Bytes out;
    ASSERT_EQ(inflateInto(good, data.size(), out), InflateResult::Inflated);

    struct Case {
        const char* what;
        Bytes stream;
        InflateResult result;
    };
    std::vector<Case> cases;
    Bytes badAdler = good;
    badAdler.back() ^= 1;
    cases.push_back({"wrong checksum", badAdler, InflateResult::Damaged});
    Bytes badHeader = good;
    badHeader[1] ^= 1;
    cases.push_back({"header check", badHeader, InflateResult::Damaged});
    cases.push_back({"not deflate", {0x79, 0x9C, 3, 0, 0, 0, 0, 1}, InflateResult::Damaged});
    cases.push_back({"preset dictionary", {0x78, 0xBB, 0, 0, 0, 1, 3, 0}, InflateResult::Damaged});
    cases.push_back({"window over 32 KB", {0x88, 0x98, 3, 0, 0, 0, 0, 1}, InflateResult::Damaged});
    {
        ZlibBits bits;
        bits.put(1, 1);
        bits.put(3, 2); // block type 3
        cases.push_back({"block type 3", bits.finish({}), InflateResult::Damaged});
    }
    {
        // A stored block whose length and its complement disagree.
        Bytes stored = {0x78, 0x01, 0x01, 0x05, 0x00, 0xFA, 0xEE};
        stored.insert(stored.end(), 5, 'x');
        cases.push_back({"stored length", stored, InflateResult::Damaged});
    }
    {
        ZlibBits bits;
        bits.startFixedBlock();
        bits.literal('a');
        bits.code(0x02, 7); // length 4
        bits.code(1, 5);    // distance 2: before the start
        bits.endOfBlock();
        cases.push_back(
            {"distance too far", bits.finish(bytesOf("aaaaa")), InflateResult::Damaged});
    }
    {
        ZlibBits bits;
        bits.startFixedBlock();
        bits.literal('a');
        bits.code(0x02, 7);
        bits.code(30, 5); // distance code 30 does not exist
        bits.endOfBlock();
        cases.push_back({"distance code 30", bits.finish({}), InflateResult::Damaged});
    }
    {
        // A dynamic block whose code-length code is over-subscribed: three
        // codes of one bit.
        ZlibBits bits;
        bits.put(1, 1);
        bits.put(2, 2);
        bits.put(0, 5);
        bits.put(0, 5);
        bits.put(0, 4); // four code-length code lengths
        bits.put(1, 3);
        bits.put(1, 3);
        bits.put(1, 3);
        bits.put(0, 3);
        cases.push_back({"over-subscribed code", bits.finish({}), InflateResult::Damaged});
    }
    {
        // Every literal/length symbol 8 bits except the end-of-block one,
        // which has none: lengths 0-255 of 8, 256 of 0, then 1 distance.
        // Code-length code: symbols 8 and 0 of one bit each.
        ZlibBits bits;
        bits.put(1, 1);
        bits.put(2, 2);
        bits.put(0, 5);  // 257 literal/length lengths
        bits.put(0, 5);  // one distance length
        bits.put(15, 4); // all 19 code-length code lengths
        for (int i = 0; i < 19; ++i) {
            const int symbol =
                std::array<int, 19>{16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                    11, 4,  12, 3, 13, 2, 14, 1, 15}[static_cast<size_t>(i)];
            bits.put(symbol == 0 || symbol == 8 ? 1 : 0, 3);
        }
        for (int i = 0; i < 256; ++i) {
            bits.code(1, 1); // length 8
        }
        bits.code(0, 1); // 256: length 0
        bits.code(0, 1); // the distance: length 0
        cases.push_back({"no end-of-block code", bits.finish({}), InflateResult::Damaged});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(inflateInto(c.stream, data.size(), out), c.result);
    }
}

TEST(ImagingZlib, AStreamCutAnywhereIsRefused)
{
    Bytes data(5000);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i * i % 17);
    }
    const Bytes noise = [] {
        std::mt19937 random(3);
        Bytes bytes(3000);
        for (uint8_t& b : bytes) {
            b = static_cast<uint8_t>(random());
        }
        return bytes;
    }();
    for (const Bytes& input : {data, noise}) {
        const Bytes stream = deflateZlib(input);
        Bytes out;
        for (size_t length = 0; length < stream.size(); ++length) {
            const Bytes cut(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(length));
            const InflateResult result = inflateInto(cut, input.size(), out);
            ASSERT_NE(result, InflateResult::Inflated) << "cut at " << length;
        }
    }
}

} // namespace
