// Fuzzes the deflater: whatever bytes it is given come back whole through
// the inflater. The input is deflated as it is, and also read as pairs of a
// byte and a run length, since the deflater treats runs of equal bytes
// apart (they cross its parse by their own match, and every 258th byte of a
// long one is all it visits) and random bytes seldom hold a long run. The
// runs may add up to more than a parse segment (256 KB), so that a run the
// segment's edge cuts is met.
#include "imaging/zlib_stream.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

namespace {

void checkRoundTrip(std::span<const uint8_t> bytes)
{
    const std::vector<uint8_t> stream = deflateZlib(bytes);
    if (stream.empty()) {
        __builtin_trap();
    }
    std::vector<uint8_t> out(bytes.size());
    if (inflateZlib(stream, out) != InflateResult::Inflated ||
        !std::equal(out.begin(), out.end(), bytes.begin(), bytes.end())) {
        __builtin_trap();
    }
}

// A count byte below 240 is a run of 1 to 240 bytes; above, of 300 to
// 4,800, enough for a few of them to pass a segment's edge.
__attribute__((no_sanitize("coverage"))) std::vector<uint8_t> runsOf(std::span<const uint8_t> pairs)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
        const size_t count = pairs[i + 1];
        const size_t run = count < 240 ? count + 1 : (count - 239) * 300;
        bytes.insert(bytes.end(), run, pairs[i]);
    }
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> bytes(data, size);
    checkRoundTrip(bytes);
    checkRoundTrip(runsOf(bytes));
    return 0;
}
