// The deflater. Matches are found once with hash chains; a run of equal
// bytes is matched through a second chain keyed by the byte and the run's
// length, since plain chains grow long and useless there. The parse is the
// cheapest path through every literal and match, priced by a model of the
// previous parse's symbol frequencies and repeated while it gets smaller.
// Each segment is written as the smallest of a stored, a fixed and a
// dynamic block, the dynamic block's code lengths limited by package-merge.
#include "imaging/deflate_format.h"
#include "imaging/zlib_stream.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace {

static_assert(std::endian::native == std::endian::little, "words compare as little-endian");

// Runs longer than a match can be all count as this long.
constexpr int longRun = deflateMaxMatch + 1;
// Parsed and written as one block; bounds the memory for its candidates.
constexpr size_t segmentBytes = 256 * 1024;

// Inputs up to this size get the slower, more thorough settings.
constexpr size_t smallInputBytes = 64 * 1024;
constexpr int smallChainSteps = 8;
constexpr int largeChainSteps = 8;
constexpr int smallParsePasses = 2;
// Matches up to this long are priced at every length.
constexpr size_t everyLengthUpTo = 18;
constexpr int largeParsePasses = 3;

// A literal when distance is 0, else a match.
struct Symbol {
    uint16_t lengthOrByte;
    uint16_t distance;
};

// For one position: lengths up to `length` (from the previous step's on)
// are matched at `distance`, the nearest that gives them.
struct Step {
    uint16_t length;
    uint16_t distance;
};

struct Statistics {
    std::array<uint32_t, deflateLiteralLengthSymbols> literalLength{};
    std::array<uint32_t, deflateDistanceSymbols> distance{};
};

constexpr std::array<uint8_t, deflateMaxMatch + 1> makeLengthCodes()
{
    std::array<uint8_t, deflateMaxMatch + 1> codes{};
    for (int length = deflateMinMatch; length <= deflateMaxMatch; ++length) {
        codes[static_cast<size_t>(length)] = static_cast<uint8_t>(deflateLengthCode(length));
    }
    return codes;
}

constexpr std::array<uint8_t, deflateMaxMatch + 1> lengthCodes = makeLengthCodes();

// The longest length with the same length code as each length.
constexpr std::array<uint16_t, deflateMaxMatch + 1> makeLengthCodeEnds()
{
    std::array<uint16_t, deflateMaxMatch + 1> ends{};
    for (int length = deflateMaxMatch; length >= deflateMinMatch; --length) {
        const auto l = static_cast<size_t>(length);
        ends[l] = length == deflateMaxMatch || lengthCodes[l + 1] != lengthCodes[l]
                      ? static_cast<uint16_t>(length)
                      : ends[l + 1];
    }
    return ends;
}

constexpr std::array<uint16_t, deflateMaxMatch + 1> lengthCodeEnds = makeLengthCodeEnds();

Statistics statisticsOf(const std::vector<Symbol>& symbols)
{
    Statistics counts;
    for (const Symbol& s : symbols) {
        if (s.distance == 0) {
            ++counts.literalLength[s.lengthOrByte];
        } else {
            ++counts.literalLength[static_cast<size_t>(257 + lengthCodes[s.lengthOrByte])];
            ++counts.distance[static_cast<size_t>(deflateDistanceCode(s.distance))];
        }
    }
    counts.literalLength[deflateEndOfBlock] = 1;
    return counts;
}

// ---- Matches ----

struct MatchFinder {
    std::span<const uint8_t> data;
    int chainSteps = 0;
    // The tables grow with the input up to their full sizes, so that a
    // small input does not pay for clearing large ones.
    unsigned hashShift = 0;
    unsigned runHashShift = 0;
    size_t windowMask = 0;
    std::vector<int32_t> head;
    std::vector<int32_t> runHead;
    // Written for a position when it enters its chain, read only after.
    std::unique_ptr<int32_t[]> previous;
    std::unique_ptr<int32_t[]> runPrevious;
    // Bytes equal to data[i] from i on, at most longRun.
    std::vector<uint16_t> run;
};

uint32_t hashAt(const MatchFinder& f, size_t i)
{
    const uint8_t* p = f.data.data() + i;
    const uint32_t v = p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
    return (v * 2654435761U) >> f.hashShift;
}

// The run chain's key: the byte, the run's length and the byte after the
// run, which a candidate must share to match past the run.
uint32_t runKeyAt(const MatchFinder& f, size_t i)
{
    const size_t after = i + f.run[i];
    const uint32_t next = after < f.data.size() ? f.data[after] : 256U;
    const uint32_t key = (uint32_t{f.data[i]} << 20) ^ (uint32_t{f.run[i]} << 9) ^ next;
    return (key * 2654435761U) >> f.runHashShift;
}

void startFinder(MatchFinder& f, std::span<const uint8_t> data, int chainSteps)
{
    f.data = data;
    f.chainSteps = chainSteps;
    const auto sizeBits = static_cast<unsigned>(std::bit_width(data.size()));
    const unsigned hashBits = std::clamp(sizeBits - 2, 10U, 15U);
    const unsigned runHashBits = std::clamp(sizeBits - 3, 8U, 15U);
    f.hashShift = 32 - hashBits;
    f.runHashShift = 32 - runHashBits;
    const size_t windowSlots = std::min<size_t>(deflateWindowBytes, std::bit_ceil(data.size()));
    f.windowMask = windowSlots - 1;
    f.head.assign(size_t{1} << hashBits, -1);
    f.runHead.assign(size_t{1} << runHashBits, -1);
    f.previous.reset(new int32_t[windowSlots]);
    f.runPrevious.reset(new int32_t[windowSlots]);
    f.run.resize(data.size());
    for (size_t start = 0; start < data.size();) {
        size_t end = start + 1;
        while (end < data.size() && data[end] == data[start]) {
            ++end;
        }
        for (size_t i = start; i < end; ++i) {
            f.run[i] = static_cast<uint16_t>(std::min<size_t>(end - i, longRun));
        }
        start = end;
    }
}

// Eight bytes at a time; the first differing bit of the words shows the
// first differing byte (the words load as little-endian).
size_t commonLength(const uint8_t* a, const uint8_t* b, size_t limit)
{
    size_t n = 0;
    for (; n + 8 <= limit; n += 8) {
        uint64_t x = 0;
        uint64_t y = 0;
        std::memcpy(&x, a + n, sizeof x);
        std::memcpy(&y, b + n, sizeof y);
        if (x != y) {
            return n + static_cast<size_t>(std::countr_zero(x ^ y)) / 8;
        }
    }
    while (n < limit && a[n] == b[n]) {
        ++n;
    }
    return n;
}

// The length at which a candidate at `from` matches position i, known
// from the runs where they differ.
size_t matchLength(const MatchFinder& f, size_t from, size_t i, size_t limit)
{
    const uint8_t* d = f.data.data();
    if (d[from] != d[i]) {
        return 0;
    }
    const size_t runFrom = f.run[from];
    const size_t runHere = f.run[i];
    if (runFrom != runHere || runHere == longRun) {
        return std::min({runFrom, runHere, limit});
    }
    if (runHere >= limit) {
        return limit;
    }
    return runHere + commonLength(d + from + runHere, d + i + runHere, limit - runHere);
}

// Steps of positions [begin, end) of the segment; starts[k] to starts[k + 1]
// are position begin + k's. Grown by hand, so that adding one stays a
// store and a compare in the finder's loop.
struct Candidates {
    std::vector<uint32_t> starts;
    std::vector<Step> steps;
    size_t count = 0;
    // Whether position begin + k lies past a run's first two bytes, where
    // the run's own match is the way on.
    std::vector<uint8_t> deep;

    void add(Step step)
    {
        if (count == steps.size()) {
            steps.resize(std::max<size_t>(1024, 2 * steps.size()));
        }
        steps[count++] = step;
    }
};

// Appends position i's steps, then enters i in the chains. `before` is the
// longest match of the position before, which holds here one byte shorter.
void findMatches(MatchFinder& f, size_t i, Step before, Candidates& c)
{
    const size_t size = f.data.size();
    const size_t limit = std::min<size_t>(deflateMaxMatch, size - i);
    if (limit < deflateMinMatch) {
        return;
    }
    const size_t runHere = f.run[i];
    size_t best = deflateMinMatch - 1;
    auto walk = [&](int32_t from, const int32_t* links, int stepsLeft) {
        for (; from >= 0 && best < limit && i - static_cast<size_t>(from) <= deflateWindowBytes &&
               stepsLeft-- > 0;
             from = links[static_cast<size_t>(from) & f.windowMask]) {
            const size_t length = matchLength(f, static_cast<size_t>(from), i, limit);
            if (length > best) {
                best = length;
                c.add({static_cast<uint16_t>(length), static_cast<uint16_t>(i - from)});
            }
        }
    };
    const bool inRun = i > 0 && f.data[i - 1] == f.data[i] && runHere >= deflateMinMatch;
    if (inRun) {
        // The byte before gives the run at distance 1, the nearest there is.
        best = std::min(runHere, limit);
        c.add({static_cast<uint16_t>(best), 1});
    } else {
        walk(f.head[hashAt(f, i)], f.previous.get(), f.chainSteps);
    }
    if (before.length > best + 1) {
        best = before.length - 1U;
        c.add({static_cast<uint16_t>(best), before.distance});
    }
    if (!inRun && runHere >= deflateMinMatch && runHere < limit) {
        // At a run's start: only a candidate whose run is as long, followed
        // by the same byte, can match beyond the run. Inside the run the
        // match found here goes on, one byte shorter each byte.
        walk(f.runHead[runKeyAt(f, i)], f.runPrevious.get(), f.chainSteps);
    }
    const uint32_t hash = hashAt(f, i);
    f.previous[i & f.windowMask] = f.head[hash];
    f.head[hash] = static_cast<int32_t>(i);
    // A run longer than any match is never looked up in the run chain.
    if (runHere >= deflateMinMatch && runHere < longRun) {
        const uint32_t key = runKeyAt(f, i);
        f.runPrevious[i & f.windowMask] = f.runHead[key];
        f.runHead[key] = static_cast<int32_t>(i);
    }
}

void findSegmentMatches(MatchFinder& f, size_t begin, size_t end, Candidates& c)
{
    c.starts.resize(end - begin + 1);
    c.count = 0;
    if (c.steps.size() < 2 * (end - begin)) {
        c.steps.resize(2 * (end - begin));
    }
    Step before{0, 0};
    for (size_t i = begin; i < end; ++i) {
        const size_t first = c.count;
        c.starts[i - begin] = static_cast<uint32_t>(first);
        if (i > 0 && f.run[i] == longRun && f.data[i - 1] == f.data[i]) {
            // Deep in a run: the longest match at distance 1, and nothing
            // in the chains, where the run's last bytes serve better.
            c.add({deflateMaxMatch, 1});
        } else {
            findMatches(f, i, before, c);
        }
        before = c.count > first ? c.steps[c.count - 1] : Step{0, 0};
    }
    c.starts[end - begin] = static_cast<uint32_t>(c.count);
    c.deep.assign(end - begin + 1, 0);
    for (size_t i = std::max<size_t>(begin, 2); i < end; ++i) {
        const uint8_t* d = f.data.data();
        c.deep[i - begin] =
            d[i - 2] == d[i] && d[i - 1] == d[i] && f.run[i] >= deflateMinMatch ? 1 : 0;
    }
}

// ---- Parsing ----

struct CostModel {
    std::array<float, 256> literal{};
    std::array<float, deflateMaxMatch + 1> length{};
    std::array<float, deflateDistanceSymbols> distance{};
};

// Bits of each symbol as its share of the counts says; a symbol not seen
// costs as much as one seen once.
CostModel costModelOf(const Statistics& counts)
{
    CostModel model;
    auto priced = [](const auto& table, auto& out) {
        double total = 0;
        for (const uint32_t n : table) {
            total += n;
        }
        const double logTotal = std::log2(std::max(total, 1.0));
        for (size_t s = 0; s < table.size(); ++s) {
            out[s] =
                static_cast<float>(table[s] == 0 ? logTotal + 1 : logTotal - std::log2(table[s]));
        }
    };
    std::array<float, deflateLiteralLengthSymbols> literalLength{};
    priced(counts.literalLength, literalLength);
    priced(counts.distance, model.distance);
    for (size_t b = 0; b < 256; ++b) {
        model.literal[b] = literalLength[b];
    }
    for (int length = deflateMinMatch; length <= deflateMaxMatch; ++length) {
        const size_t code = lengthCodes[static_cast<size_t>(length)];
        model.length[static_cast<size_t>(length)] =
            literalLength[257 + code] + static_cast<float>(deflateLengthExtraBits[code]);
    }
    for (size_t d = 0; d < model.distance.size(); ++d) {
        model.distance[d] += static_cast<float>(deflateDistanceExtraBits[d]);
    }
    return model;
}

struct ParseState {
    std::vector<float> cost;
    std::vector<Symbol> arrival;
};

// The cheapest parse of the segment under the model, given its candidates.
//
// Runs are where the positions are, and most of them need no pricing: a
// path that walks into a run from its first bytes is never cheaper than the
// run's own match at distance 1 from its second byte, which goes to the
// run's end (or stops one or two bytes short, where matches of what follows
// the run begin). So past a run's second byte only paths that a match from
// before the run brought there, or that continue a run longer than a match,
// are followed.
void parseSegment(const MatchFinder& f, size_t begin, size_t end, const Candidates& c,
                  const CostModel& model, ParseState& state, std::vector<Symbol>& symbols)
{
    const size_t n = end - begin;
    constexpr float unreached = std::numeric_limits<float>::infinity();
    state.cost.assign(n + 1, unreached);
    state.arrival.assign(n + 1, Symbol{0, 0});
    state.cost[0] = 0;
    const uint8_t* data = f.data.data();
    size_t runStart = begin;
    for (size_t k = 0; k < n; ++k) {
        const size_t i = begin + k;
        if (i == 0 || data[i - 1] != data[i]) {
            runStart = i;
        }
        const float here = state.cost[k];
        if (here == unreached) {
            continue;
        }
        const bool inRun = i > runStart && f.run[i] >= deflateMinMatch;
        if (inRun && i > runStart + 1) {
            const Symbol a = state.arrival[k];
            const bool fromBefore = a.distance != 0 && a.lengthOrByte > i - runStart;
            const bool goesOn = a.distance == 1 && a.lengthOrByte == deflateMaxMatch;
            if (!fromBefore && !goesOn) {
                continue;
            }
        }
        auto relax = [&](size_t length, float base, uint16_t distance) {
            const float total = base + model.length[length];
            if (total < state.cost[k + length]) {
                state.cost[k + length] = total;
                state.arrival[k + length] = {static_cast<uint16_t>(length), distance};
            }
        };
        const float literal = here + model.literal[data[i]];
        if (literal < state.cost[k + 1]) {
            state.cost[k + 1] = literal;
            state.arrival[k + 1] = {data[i], 0};
        }
        size_t previous = deflateMinMatch - 1;
        for (uint32_t s = c.starts[k]; s < c.starts[k + 1]; ++s) {
            const Step step = c.steps[s];
            const size_t longest = std::min<size_t>(step.length, n - k);
            const float base =
                here + model.distance[static_cast<size_t>(deflateDistanceCode(step.distance))];
            if (inRun && step.distance == 1) {
                for (size_t length = longest > previous + 2 ? longest - 2 : previous + 1;
                     length <= longest; ++length) {
                    relax(length, base, 1);
                }
                previous = longest;
                continue;
            }
            // A match is not made to stop deep in a run, where the run's own
            // match goes on for less.
            auto stopsDeepInRun = [&](size_t length) {
                return length != longest && c.deep[k + length] != 0;
            };
            size_t length = previous + 1;
            for (; length <= longest && length <= everyLengthUpTo; ++length) {
                if (!stopsDeepInRun(length)) {
                    relax(length, base, step.distance);
                }
            }
            // Longer lengths of one length code cost the same: only the
            // longest of each code, and the step's own, are worth pricing.
            while (length <= longest) {
                const size_t codeEnd = std::min<size_t>(lengthCodeEnds[length], longest);
                if (!stopsDeepInRun(codeEnd)) {
                    relax(codeEnd, base, step.distance);
                }
                length = codeEnd + 1;
            }
            previous = longest;
        }
    }
    symbols.clear();
    for (size_t k = n; k > 0;) {
        const Symbol s = state.arrival[k];
        symbols.push_back(s);
        k -= s.distance == 0 ? 1 : s.lengthOrByte;
    }
    std::reverse(symbols.begin(), symbols.end());
}

// The longest match at every position: a first parse to price from.
void greedyParse(const MatchFinder& f, size_t begin, size_t end, const Candidates& c,
                 std::vector<Symbol>& symbols)
{
    symbols.clear();
    for (size_t k = 0; k < end - begin;) {
        const bool matched = c.starts[k] != c.starts[k + 1];
        const Step longest = matched ? c.steps[c.starts[k + 1] - 1] : Step{0, 0};
        const size_t length = std::min<size_t>(longest.length, end - begin - k);
        if (length < deflateMinMatch) {
            symbols.push_back({f.data[begin + k], 0});
            ++k;
            continue;
        }
        symbols.push_back({static_cast<uint16_t>(length), longest.distance});
        k += length;
    }
}

// ---- Codes ----

// Huffman code lengths for the leaves (symbols sorted by count, all
// counts non-zero), built with two queues: the leaves, and the nodes made,
// which come out in order of weight. Returns the longest.
int huffmanLengths(std::span<const uint32_t> counts, const std::vector<size_t>& leaves,
                   std::vector<uint8_t>& lengths)
{
    const size_t n = leaves.size();
    std::vector<uint64_t> weight(2 * n - 1);
    std::vector<size_t> parent(2 * n - 1, 0);
    for (size_t i = 0; i < n; ++i) {
        weight[i] = counts[leaves[i]];
    }
    size_t nextLeaf = 0;
    size_t nextNode = n;
    for (size_t made = n; made < 2 * n - 1; ++made) {
        size_t pair[2] = {0, 0};
        for (size_t& pick : pair) {
            if (nextLeaf < n && (nextNode == made || weight[nextLeaf] <= weight[nextNode])) {
                pick = nextLeaf++;
            } else {
                pick = nextNode++;
            }
        }
        weight[made] = weight[pair[0]] + weight[pair[1]];
        parent[pair[0]] = made;
        parent[pair[1]] = made;
    }
    // Parents come after their children: depths from the root down.
    std::vector<uint8_t> depth(2 * n - 1, 0);
    int longest = 0;
    for (size_t node = 2 * n - 1; node-- > 0;) {
        if (node != 2 * n - 2) {
            depth[node] = static_cast<uint8_t>(std::min(depth[parent[node]] + 1, 255));
        }
        if (node < n) {
            lengths[leaves[node]] = depth[node];
            longest = std::max<int>(longest, depth[node]);
        }
    }
    return longest;
}

// Code lengths of at most maxBits for the leaves, optimal for that limit
// (package-merge), for when the plain Huffman code is too deep.
void packageMergeLengths(std::span<const uint32_t> counts, const std::vector<size_t>& leaves,
                         int maxBits, std::vector<uint8_t>& lengths)
{
    // A node is a leaf (symbol >= 0) or a package of two nodes.
    struct Node {
        uint64_t weight;
        int symbol;
        int left;
        int right;
    };
    std::vector<Node> nodes;
    std::vector<int> list;
    for (const size_t s : leaves) {
        nodes.push_back({counts[s], static_cast<int>(s), -1, -1});
        list.push_back(static_cast<int>(nodes.size()) - 1);
    }
    const size_t leafCount = leaves.size();
    for (int level = 1; level < maxBits; ++level) {
        std::vector<int> packages;
        for (size_t p = 0; p + 1 < list.size(); p += 2) {
            const Node& a = nodes[static_cast<size_t>(list[p])];
            const Node& b = nodes[static_cast<size_t>(list[p + 1])];
            nodes.push_back({a.weight + b.weight, -1, list[p], list[p + 1]});
            packages.push_back(static_cast<int>(nodes.size()) - 1);
        }
        std::vector<int> merged;
        merged.reserve(leafCount + packages.size());
        size_t a = 0;
        size_t b = 0;
        while (a < leafCount || b < packages.size()) {
            if (b == packages.size() ||
                (a < leafCount &&
                 nodes[a].weight <= nodes[static_cast<size_t>(packages[b])].weight)) {
                merged.push_back(static_cast<int>(a++));
            } else {
                merged.push_back(packages[b++]);
            }
        }
        list = std::move(merged);
    }
    for (const size_t s : leaves) {
        lengths[s] = 0;
    }
    std::vector<int> stack;
    const size_t chosen = std::min(2 * leafCount - 2, list.size());
    for (size_t item = 0; item < chosen; ++item) {
        stack.push_back(list[item]);
        while (!stack.empty()) {
            const Node node = nodes[static_cast<size_t>(stack.back())];
            stack.pop_back();
            if (node.symbol >= 0) {
                ++lengths[static_cast<size_t>(node.symbol)];
            } else {
                stack.push_back(node.left);
                stack.push_back(node.right);
            }
        }
    }
}

// Code lengths of at most maxBits for the counts, optimal for that limit.
// A lone symbol gets one bit.
std::vector<uint8_t> limitedCodeLengths(std::span<const uint32_t> counts, int maxBits)
{
    std::vector<uint8_t> lengths(counts.size(), 0);
    std::vector<size_t> leaves;
    for (size_t s = 0; s < counts.size(); ++s) {
        if (counts[s] != 0) {
            leaves.push_back(s);
        }
    }
    if (leaves.size() == 1) {
        lengths[leaves[0]] = 1;
    }
    if (leaves.size() <= 1) {
        return lengths;
    }
    std::stable_sort(leaves.begin(), leaves.end(),
                     [&](size_t a, size_t b) { return counts[a] < counts[b]; });
    if (huffmanLengths(counts, leaves, lengths) > maxBits) {
        packageMergeLengths(counts, leaves, maxBits, lengths);
    }
    return lengths;
}

// Canonical codes for the lengths, bit-reversed for writing first bit first.
std::vector<uint16_t> codesOf(const std::vector<uint8_t>& lengths)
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
    std::vector<uint16_t> codes(lengths.size(), 0);
    for (size_t s = 0; s < lengths.size(); ++s) {
        const uint8_t l = lengths[s];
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
    return codes;
}

// One entry of the run-length coded code lengths.
struct LengthToken {
    uint8_t symbol;
    uint8_t extra;
    uint8_t extraBits;
};

std::vector<LengthToken> tokensOf(const std::vector<uint8_t>& lengths, bool use16, bool use17,
                                  bool use18)
{
    std::vector<LengthToken> tokens;
    tokens.reserve(lengths.size());
    for (size_t i = 0; i < lengths.size();) {
        const uint8_t value = lengths[i];
        size_t run = 1;
        while (i + run < lengths.size() && lengths[i + run] == value) {
            ++run;
        }
        i += run;
        if (value == 0) {
            while (use18 && run >= 11) {
                const size_t n = std::min<size_t>(run, 138);
                tokens.push_back({18, static_cast<uint8_t>(n - 11), 7});
                run -= n;
            }
            while (use17 && run >= 3) {
                const size_t n = std::min<size_t>(run, 10);
                tokens.push_back({17, static_cast<uint8_t>(n - 3), 3});
                run -= n;
            }
        } else {
            tokens.push_back({value, 0, 0});
            --run;
            while (use16 && run >= 3) {
                const size_t n = std::min<size_t>(run, 6);
                tokens.push_back({16, static_cast<uint8_t>(n - 3), 2});
                run -= n;
            }
        }
        for (; run > 0; --run) {
            tokens.push_back({value, 0, 0});
        }
    }
    return tokens;
}

// A dynamic block's codes and its header, ready to write.
struct DynamicCodes {
    std::vector<uint8_t> literalLengthLengths;
    std::vector<uint8_t> distanceLengths;
    std::vector<uint8_t> codeLengthLengths;
    std::vector<LengthToken> tokens;
    size_t literalLengthCount = 0;
    size_t distanceCount = 0;
    size_t codeLengthCount = 0;
    uint64_t headerBits = 0;
};

// A code with a single symbol is given a second one, so that every code is
// complete, as some decoders insist.
void completeCode(std::vector<uint8_t>& lengths)
{
    size_t used = 0;
    for (const uint8_t l : lengths) {
        used += l != 0 ? 1 : 0;
    }
    for (size_t s = 0; used < 2 && s < lengths.size(); ++s) {
        if (lengths[s] == 0) {
            lengths[s] = 1;
            ++used;
        }
    }
}

DynamicCodes dynamicCodesOf(const Statistics& counts)
{
    DynamicCodes codes;
    codes.literalLengthLengths = limitedCodeLengths(counts.literalLength, deflateMaxCodeBits);
    codes.distanceLengths = limitedCodeLengths(counts.distance, deflateMaxCodeBits);
    completeCode(codes.literalLengthLengths);
    completeCode(codes.distanceLengths);
    codes.literalLengthCount = deflateLiteralLengthSymbols;
    while (codes.literalLengthCount > 257 &&
           codes.literalLengthLengths[codes.literalLengthCount - 1] == 0) {
        --codes.literalLengthCount;
    }
    codes.distanceCount = deflateDistanceSymbols;
    while (codes.distanceCount > 1 && codes.distanceLengths[codes.distanceCount - 1] == 0) {
        --codes.distanceCount;
    }
    std::vector<uint8_t> all(codes.literalLengthLengths.begin(),
                             codes.literalLengthLengths.begin() +
                                 static_cast<ptrdiff_t>(codes.literalLengthCount));
    all.insert(all.end(), codes.distanceLengths.begin(),
               codes.distanceLengths.begin() + static_cast<ptrdiff_t>(codes.distanceCount));
    // Every choice of repeat codes, keeping the smallest header.
    codes.headerBits = std::numeric_limits<uint64_t>::max();
    for (int choice = 0; choice < 8; ++choice) {
        std::vector<LengthToken> tokens =
            tokensOf(all, (choice & 1) != 0, (choice & 2) != 0, (choice & 4) != 0);
        std::array<uint32_t, deflateCodeLengthSymbols> tokenCounts{};
        for (const LengthToken& t : tokens) {
            ++tokenCounts[t.symbol];
        }
        std::vector<uint8_t> lengths = limitedCodeLengths(tokenCounts, deflateMaxCodeLengthBits);
        completeCode(lengths);
        size_t count = deflateCodeLengthSymbols;
        while (count > 4 && lengths[deflateCodeLengthOrder[count - 1]] == 0) {
            --count;
        }
        uint64_t bits = 5 + 5 + 4 + 3 * count;
        for (const LengthToken& t : tokens) {
            bits += lengths[t.symbol] + t.extraBits;
        }
        if (bits < codes.headerBits) {
            codes.headerBits = bits;
            codes.tokens = std::move(tokens);
            codes.codeLengthLengths = std::move(lengths);
            codes.codeLengthCount = count;
        }
    }
    return codes;
}

uint64_t dataBits(const Statistics& counts, const std::vector<uint8_t>& literalLengthBits,
                  const std::vector<uint8_t>& distanceBits)
{
    uint64_t bits = 0;
    for (size_t s = 0; s < counts.literalLength.size(); ++s) {
        bits += uint64_t{counts.literalLength[s]} * literalLengthBits[s];
        if (s > deflateEndOfBlock) {
            bits += uint64_t{counts.literalLength[s]} * deflateLengthExtraBits[s - 257];
        }
    }
    for (size_t s = 0; s < counts.distance.size(); ++s) {
        bits += uint64_t{counts.distance[s]} * (distanceBits[s] + deflateDistanceExtraBits[s]);
    }
    return bits;
}

std::vector<uint8_t> fixedLiteralLengthBits()
{
    std::vector<uint8_t> bits(deflateFixedLiteralLengthSymbols);
    for (int s = 0; s < deflateFixedLiteralLengthSymbols; ++s) {
        bits[static_cast<size_t>(s)] = deflateFixedLiteralLengthBits(s);
    }
    return bits;
}

uint64_t dynamicBlockBits(const Statistics& counts, const DynamicCodes& codes)
{
    return 3 + codes.headerBits +
           dataBits(counts, codes.literalLengthLengths, codes.distanceLengths);
}

// ---- Writing ----

struct BitWriter {
    std::vector<uint8_t>& out;
    uint64_t bits = 0;
    unsigned count = 0;

    void put(uint32_t value, unsigned n)
    {
        bits |= static_cast<uint64_t>(value) << count;
        count += n;
        while (count >= 8) {
            out.push_back(static_cast<uint8_t>(bits));
            bits >>= 8;
            count -= 8;
        }
    }

    void toByteBoundary()
    {
        if (count > 0) {
            put(0, 8 - count);
        }
    }
};

void writeSymbols(BitWriter& w, const std::vector<Symbol>& symbols,
                  const std::vector<uint8_t>& literalLengthBits,
                  const std::vector<uint16_t>& literalLengthCodes,
                  const std::vector<uint8_t>& distanceBits,
                  const std::vector<uint16_t>& distanceCodes)
{
    for (const Symbol& s : symbols) {
        if (s.distance == 0) {
            w.put(literalLengthCodes[s.lengthOrByte], literalLengthBits[s.lengthOrByte]);
            continue;
        }
        const size_t code = lengthCodes[s.lengthOrByte];
        w.put(literalLengthCodes[257 + code], literalLengthBits[257 + code]);
        w.put(s.lengthOrByte - deflateLengthBase[code], deflateLengthExtraBits[code]);
        const auto d = static_cast<size_t>(deflateDistanceCode(s.distance));
        w.put(distanceCodes[d], distanceBits[d]);
        w.put(s.distance - deflateDistanceBase[d], deflateDistanceExtraBits[d]);
    }
    w.put(literalLengthCodes[deflateEndOfBlock], literalLengthBits[deflateEndOfBlock]);
}

void writeStored(BitWriter& w, std::span<const uint8_t> bytes, bool last)
{
    size_t offset = 0;
    do {
        const size_t n = std::min<size_t>(bytes.size() - offset, deflateStoredMaxBytes);
        const bool final = last && offset + n == bytes.size();
        w.put(final ? 1 : 0, 1);
        w.put(0, 2);
        w.toByteBoundary();
        w.put(static_cast<uint32_t>(n), 16);
        w.put(static_cast<uint32_t>(~n & 0xFFFFU), 16);
        w.out.insert(w.out.end(), bytes.begin() + static_cast<ptrdiff_t>(offset),
                     bytes.begin() + static_cast<ptrdiff_t>(offset + n));
        offset += n;
    } while (offset < bytes.size());
}

void writeDynamic(BitWriter& w, const std::vector<Symbol>& symbols, const DynamicCodes& codes,
                  bool last)
{
    w.put(last ? 1 : 0, 1);
    w.put(2, 2);
    w.put(static_cast<uint32_t>(codes.literalLengthCount - 257), 5);
    w.put(static_cast<uint32_t>(codes.distanceCount - 1), 5);
    w.put(static_cast<uint32_t>(codes.codeLengthCount - 4), 4);
    for (size_t i = 0; i < codes.codeLengthCount; ++i) {
        w.put(codes.codeLengthLengths[deflateCodeLengthOrder[i]], 3);
    }
    const std::vector<uint16_t> tokenCodes = codesOf(codes.codeLengthLengths);
    for (const LengthToken& t : codes.tokens) {
        w.put(tokenCodes[t.symbol], codes.codeLengthLengths[t.symbol]);
        w.put(t.extra, t.extraBits);
    }
    writeSymbols(w, symbols, codes.literalLengthLengths, codesOf(codes.literalLengthLengths),
                 codes.distanceLengths, codesOf(codes.distanceLengths));
}

void writeFixed(BitWriter& w, const std::vector<Symbol>& symbols, bool last)
{
    w.put(last ? 1 : 0, 1);
    w.put(1, 2);
    const std::vector<uint8_t> literalLengthBits = fixedLiteralLengthBits();
    const std::vector<uint8_t> distanceBits(deflateFixedDistanceSymbols, deflateFixedDistanceBits);
    writeSymbols(w, symbols, literalLengthBits, codesOf(literalLengthBits), distanceBits,
                 codesOf(distanceBits));
}

// The segment's best parse, written as the smallest kind of block.
// A parse with its counts, its dynamic codes and the size they give.
struct Parse {
    std::vector<Symbol> symbols;
    Statistics counts;
    DynamicCodes codes;
    uint64_t dynamicBits = 0;
};

void priceParse(Parse& parse)
{
    parse.counts = statisticsOf(parse.symbols);
    parse.codes = dynamicCodesOf(parse.counts);
    parse.dynamicBits = dynamicBlockBits(parse.counts, parse.codes);
}

void writeSegment(BitWriter& w, std::span<const uint8_t> bytes, const Parse& parse, bool last)
{
    const std::vector<Symbol>& symbols = parse.symbols;
    const Statistics& counts = parse.counts;
    const uint64_t dynamicBits = parse.dynamicBits;
    const uint64_t fixedBits =
        3 + dataBits(counts, fixedLiteralLengthBits(),
                     std::vector<uint8_t>(deflateFixedDistanceSymbols, deflateFixedDistanceBits));
    const uint64_t storedBlocks =
        (bytes.size() + deflateStoredMaxBytes - 1) / deflateStoredMaxBytes;
    const uint64_t storedBits = 8 * (bytes.size() + 5 * std::max<uint64_t>(storedBlocks, 1)) + 7;
    if (storedBits < fixedBits && storedBits < dynamicBits) {
        writeStored(w, bytes, last);
    } else if (fixedBits <= dynamicBits) {
        writeFixed(w, symbols, last);
    } else {
        writeDynamic(w, symbols, parse.codes, last);
    }
}

} // namespace

std::vector<uint8_t> deflateZlib(std::span<const uint8_t> bytes)
{
    std::vector<uint8_t> out;
    try {
        // Window 32 KB, best compression; 0x78DA is a multiple of 31.
        out = {0x78, 0xDA};
        BitWriter w{out};
        if (bytes.empty()) {
            writeFixed(w, {}, true);
        } else {
            const bool small = bytes.size() <= smallInputBytes;
            MatchFinder finder;
            startFinder(finder, bytes, small ? smallChainSteps : largeChainSteps);
            const int passes = small ? smallParsePasses : largeParsePasses;
            Candidates candidates;
            ParseState state;
            Parse best;
            Parse next;
            for (size_t begin = 0; begin < bytes.size(); begin += segmentBytes) {
                const size_t end = std::min(bytes.size(), begin + segmentBytes);
                findSegmentMatches(finder, begin, end, candidates);
                greedyParse(finder, begin, end, candidates, best.symbols);
                priceParse(best);
                for (int pass = 0; pass < passes; ++pass) {
                    parseSegment(finder, begin, end, candidates, costModelOf(best.counts), state,
                                 next.symbols);
                    priceParse(next);
                    if (next.dynamicBits >= best.dynamicBits) {
                        break;
                    }
                    std::swap(best, next);
                }
                writeSegment(w, bytes.subspan(begin, end - begin), best, end == bytes.size());
            }
        }
        w.toByteBoundary();
        const uint32_t adler = adler32Of(bytes);
        for (int shift = 24; shift >= 0; shift -= 8) {
            out.push_back(static_cast<uint8_t>(adler >> shift));
        }
    } catch (const std::bad_alloc&) {
        return {};
    }
    return out;
}
