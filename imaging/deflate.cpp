// The deflater. The parse is the cheapest path through the literals and
// matches of the input, priced by a model of the previous parse's symbol
// frequencies and repeated while it gets smaller. Its nodes are the
// positions where a symbol may begin or end: in a run of equal bytes only
// the first two and the last two, and every 258th between, since the run's
// own match at distance 1 crosses the rest and a match that stops inside a
// run is never cheaper than one stopped at the run's second byte. A picture
// of a few colours is mostly runs, so its parse visits a small share of its
// bytes. Matches are found once for each node: with hash chains where the
// node's first three bytes are not all equal, and at the first byte of a
// run from the earlier runs of the same byte. Each segment is written as
// the smallest of a stored, a fixed and a dynamic block, the dynamic
// block's code lengths limited by package-merge.
#include "imaging/deflate_format.h"
#include "imaging/zlib_stream.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace {

static_assert(std::endian::native == std::endian::little, "words compare as little-endian");

// Parsed and written as one block; bounds the memory for its candidates.
constexpr size_t segmentBytes = 256 * 1024;

// Inputs up to this size are parsed twice after the first guess, larger
// ones three times.
constexpr size_t smallInputBytes = 64 * 1024;
constexpr int smallParsePasses = 2;
constexpr int largeParsePasses = 3;
// Candidates looked at in each chain.
constexpr int chainSteps = 12;
// Matches up to this long are priced at every length.
constexpr size_t everyLengthUpTo = 18;

// A literal when distance is 0, else a match.
struct Symbol {
    uint16_t lengthOrByte;
    uint16_t distance;
};

// For one node: lengths up to `length` (from the previous step's on) are
// matched at `distance`.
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

// The distance code of each distance by table: distances past 256 share a
// code in blocks of 128.
constexpr std::array<uint8_t, 512> distanceCodeTable = [] {
    std::array<uint8_t, 512> codes{};
    for (int i = 0; i < 256; ++i) {
        codes[static_cast<size_t>(i)] = static_cast<uint8_t>(deflateDistanceCode(i + 1));
        codes[static_cast<size_t>(256 + i)] =
            static_cast<uint8_t>(deflateDistanceCode(std::max(i, 2) * 128 + 1));
    }
    return codes;
}();

size_t distanceCodeOf(size_t distance)
{
    const size_t d = distance - 1;
    return d < 256 ? distanceCodeTable[d] : distanceCodeTable[256 + (d >> 7)];
}

Statistics statisticsOf(const std::vector<Symbol>& symbols)
{
    Statistics counts;
    for (const Symbol& s : symbols) {
        if (s.distance == 0) {
            ++counts.literalLength[s.lengthOrByte];
        } else {
            ++counts.literalLength[static_cast<size_t>(257 + lengthCodes[s.lengthOrByte])];
            ++counts.distance[distanceCodeOf(s.distance)];
        }
    }
    counts.literalLength[deflateEndOfBlock] = 1;
    return counts;
}

// ---- Matches ----

// A run of at least three equal bytes, [start, end), linked to the run
// before it of the same byte and to the one before it of the same byte
// followed by the same byte (each an index + 1, 0 for none).
struct Run {
    uint32_t start;
    uint32_t end;
    uint32_t sameByte;
    uint32_t samePair;
};

// A node whose first three bytes are not all the same, in its hash chain
// (`previous` an index + 1, 0 for none).
struct Hashed {
    uint32_t position;
    uint32_t previous;
};

struct MatchFinder {
    std::span<const uint8_t> data;
    unsigned hashShift = 0;
    std::vector<uint32_t> hashHead;
    std::vector<Hashed> hashed;
    std::vector<Run> runs;
    std::array<uint32_t, 256> lastRunOfByte{};
    std::vector<uint32_t> lastRunOfPair;
    // The run of equal bytes that holds the node found last.
    size_t runStart = 0;
    size_t runEnd = 0;
    // That node's longest match, which holds at later positions shorter.
    Step last{0, 0};
    size_t lastAt = 0;
};

constexpr unsigned pairHashBits = 10;

uint32_t hashAt(const MatchFinder& f, size_t i)
{
    const uint8_t* p = f.data.data() + i;
    const uint32_t v = p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
    return (v * 2654435761U) >> f.hashShift;
}

uint32_t pairHash(uint8_t byte, uint8_t next)
{
    return (((uint32_t{byte} << 8) | next) * 2654435761U) >> (32 - pairHashBits);
}

void startFinder(MatchFinder& f, std::span<const uint8_t> data)
{
    f.data = data;
    const auto sizeBits = static_cast<unsigned>(std::bit_width(data.size()));
    // Few positions of a picture of runs are hashed: a small table suffices
    // for a small input.
    const unsigned hashBits = std::clamp(sizeBits - 3, 10U, 15U);
    f.hashShift = 32 - hashBits;
    f.hashHead.assign(size_t{1} << hashBits, 0);
    f.lastRunOfPair.assign(size_t{1} << pairHashBits, 0);
}

// How many bytes from i on equal data[i], eight at a time.
size_t equalBytesFrom(std::span<const uint8_t> data, size_t i)
{
    const uint8_t* d = data.data();
    const uint64_t pattern = d[i] * 0x0101010101010101ULL;
    size_t n = 1;
    for (; i + n + 8 <= data.size(); n += 8) {
        uint64_t word = 0;
        std::memcpy(&word, d + i + n, sizeof word);
        if (word != pattern) {
            return n + static_cast<size_t>(std::countr_zero(word ^ pattern)) / 8;
        }
    }
    while (i + n < data.size() && d[i + n] == d[i]) {
        ++n;
    }
    return n;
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

// A match from one node to a later one, in a word: how many nodes later,
// less 1 (9 bits), the length less 3 (8 bits) and the distance less 1 (15
// bits).
using Edge = uint32_t;

constexpr Edge edgeOf(size_t nodesAhead, size_t length, size_t distance)
{
    return static_cast<Edge>(((nodesAhead - 1) << 23) | ((length - deflateMinMatch) << 15) |
                             (distance - 1));
}
constexpr size_t nodesAheadOf(Edge e)
{
    return (e >> 23) + 1;
}
constexpr size_t lengthOf(Edge e)
{
    return ((e >> 15) & 0xFFU) + deflateMinMatch;
}
constexpr size_t distanceOf(Edge e)
{
    return (e & 0x7FFFU) + 1;
}

// The segment's nodes with their steps and, made from those once the
// segment's nodes are known, their edges.
struct Candidates {
    // The nodes' positions, then the segment's end.
    std::vector<uint32_t> at;
    // One past each node's last step.
    std::vector<uint32_t> stepsEnd;
    std::vector<Step> steps;
    // One past each node's last edge; its edges in order of their ends.
    std::vector<uint32_t> edgesEnd;
    std::vector<Edge> edges;
    // For each position from the segment's start, the last node at or
    // before it.
    std::vector<uint32_t> lastNodeAt;

    void add(size_t length, size_t distance)
    {
        steps.push_back({static_cast<uint16_t>(length), static_cast<uint16_t>(distance)});
    }
};

// At the first byte of a run of `run` bytes: the earlier runs of the same
// byte give every length up to theirs, nearest from their last bytes. Only
// the longest of each run is kept, since a match that stops inside this run
// reaches no node.
void sameByteMatches(const MatchFinder& f, size_t i, size_t run, size_t limit, size_t& best,
                     Candidates& c)
{
    const size_t longest = std::min(run, limit);
    uint32_t link = f.lastRunOfByte[f.data[i]];
    for (int stepsLeft = chainSteps; link != 0 && stepsLeft > 0 && best < longest; --stepsLeft) {
        const Run& r = f.runs[link - 1];
        link = r.sameByte;
        const size_t reach = std::min<size_t>(r.end - r.start, longest);
        const size_t distance = i - r.end + reach;
        if (distance > deflateWindowBytes) {
            break;
        }
        if (reach > best) {
            best = reach;
            c.add(best, distance);
        }
    }
}

// At the first byte of a run that ends before the longest match: the
// earlier runs of the same byte at least as long and followed by the same
// byte, matched from as far before their end as this run is long and on
// past it.
void samePairMatches(const MatchFinder& f, size_t i, size_t run, size_t limit, size_t& best,
                     Candidates& c)
{
    const uint8_t* d = f.data.data();
    const size_t end = i + run;
    uint32_t link = f.lastRunOfPair[pairHash(d[i], d[end])];
    // Runs of another pair that share the hash are passed over, a few.
    int visits = 4 * chainSteps;
    for (int stepsLeft = chainSteps; link != 0 && stepsLeft > 0 && visits > 0 && best < limit;
         --visits) {
        const Run& r = f.runs[link - 1];
        link = r.samePair;
        if (r.end - r.start < run || d[r.start] != d[i] || d[r.end] != d[end]) {
            continue;
        }
        const size_t from = r.end - run;
        if (i - from > deflateWindowBytes) {
            break;
        }
        --stepsLeft;
        const size_t length = run + commonLength(d + r.end, d + end, limit - run);
        if (length > best) {
            best = length;
            c.add(length, i - from);
        }
    }
}

void hashMatches(const MatchFinder& f, size_t i, size_t limit, size_t& best, Candidates& c)
{
    if (i > f.runStart) {
        // The last bytes of a run: the next byte's matches, found there, come
        // back here with the run's bytes before them from the node before.
        return;
    }
    const uint8_t* d = f.data.data();
    uint32_t link = f.hashHead[hashAt(f, i)];
    for (int stepsLeft = chainSteps; link != 0 && stepsLeft > 0 && best < limit; --stepsLeft) {
        const Hashed& h = f.hashed[link - 1];
        link = h.previous;
        const size_t from = h.position;
        if (i - from > deflateWindowBytes) {
            break;
        }
        // Only a match longer than the best so far is kept.
        if (d[from + best] != d[i + best]) {
            continue;
        }
        const size_t length = commonLength(d + from, d + i, limit);
        if (length > best) {
            best = length;
            c.add(length, i - from);
        }
    }
}

// Appends node i's steps, then enters i in the chains.
void findMatches(MatchFinder& f, size_t i, Candidates& c)
{
    const std::span<const uint8_t> data = f.data;
    const size_t limit = std::min<size_t>(deflateMaxMatch, data.size() - i);
    const size_t first = c.steps.size();
    if (limit >= deflateMinMatch) {
        const size_t run = f.runEnd - i;
        const bool runStart = i == f.runStart;
        size_t best = deflateMinMatch - 1;
        if (!runStart && run >= deflateMinMatch) {
            // Inside a run the byte before gives it at distance 1.
            best = std::min(run, limit);
            c.add(best, 1);
        } else if (run >= deflateMinMatch) {
            sameByteMatches(f, i, run, limit, best, c);
        } else {
            hashMatches(f, i, limit, best, c);
        }
        // The last node's longest match, begun later.
        if (f.last.length > best + (i - f.lastAt)) {
            best = f.last.length - (i - f.lastAt);
            c.add(best, f.last.distance);
        }
        if (runStart && run >= deflateMinMatch && run < limit) {
            samePairMatches(f, i, run, limit, best, c);
        }
        if (run < deflateMinMatch) {
            const uint32_t hash = hashAt(f, i);
            f.hashed.push_back({static_cast<uint32_t>(i), f.hashHead[hash]});
            f.hashHead[hash] = static_cast<uint32_t>(f.hashed.size());
        } else if (runStart) {
            const uint8_t byte = data[i];
            const bool followed = f.runEnd < data.size();
            const uint32_t pair = followed ? pairHash(byte, data[f.runEnd]) : 0;
            f.runs.push_back({static_cast<uint32_t>(i), static_cast<uint32_t>(f.runEnd),
                              f.lastRunOfByte[byte], followed ? f.lastRunOfPair[pair] : 0});
            const auto index = static_cast<uint32_t>(f.runs.size());
            f.lastRunOfByte[byte] = index;
            if (followed) {
                f.lastRunOfPair[pair] = index;
            }
        }
    }
    f.last = c.steps.size() > first ? c.steps.back() : Step{0, 0};
    f.lastAt = i;
}

// The node after node i in a segment that ends at `end`: the next byte,
// unless that lies inside a run (past its second byte and three or more
// before its end and the segment's), which is crossed by distance 1 in
// matches of at most 258.
size_t nextNode(const MatchFinder& f, size_t i, size_t end)
{
    const size_t j = i + 1;
    const size_t stop = std::min(f.runEnd, end);
    if (j < f.runStart + 2 || j + deflateMinMatch > stop) {
        return j;
    }
    const size_t next = i + deflateMaxMatch;
    return next + deflateMinMatch <= stop ? next : stop - 2;
}

void findSegmentMatches(MatchFinder& f, size_t begin, size_t end, Candidates& c)
{
    c.at.clear();
    c.stepsEnd.clear();
    c.steps.clear();
    // Room for a node at every byte, as in a photograph, and a few steps
    // each; pages that are not written are not touched.
    c.at.reserve(end - begin + 1);
    c.stepsEnd.reserve(end - begin);
    c.steps.reserve(4 * (end - begin));
    for (size_t i = begin; i < end; i = nextNode(f, i, end)) {
        if (i >= f.runEnd) {
            f.runStart = i;
            f.runEnd = i + equalBytesFrom(f.data, i);
        }
        c.at.push_back(static_cast<uint32_t>(i));
        findMatches(f, i, c);
        c.stepsEnd.push_back(static_cast<uint32_t>(c.steps.size()));
    }
    c.at.push_back(static_cast<uint32_t>(end));
}

// The last node at or before each position of the segment, its end
// included, so that where a match of any length ends is a look-up.
void mapNodes(Candidates& c)
{
    const size_t nodes = c.at.size() - 1;
    const size_t begin = c.at[0];
    c.lastNodeAt.resize(c.at[nodes] - begin + 1);
    for (size_t j = 0; j < nodes; ++j) {
        std::fill(c.lastNodeAt.begin() + (c.at[j] - begin),
                  c.lastNodeAt.begin() + (c.at[j + 1] - begin), static_cast<uint32_t>(j));
    }
    c.lastNodeAt.back() = static_cast<uint32_t>(nodes);
}

// The edges of every node: where each of its steps is priced. A match
// ends on a node: at every length up to everyLengthUpTo, at the longest of
// each length code beyond, and at the last node it reaches, which stands
// for its full length when that ends inside a run. A match at distance 1
// is the run's own and goes to the run's end, or stops one or two bytes
// short, where matches of what follows begin.
void findEdges(Candidates& c)
{
    mapNodes(c);
    const size_t nodes = c.at.size() - 1;
    const uint32_t* at = c.at.data();
    const uint32_t* lastNodeAt = c.lastNodeAt.data();
    const size_t begin = at[0];
    const size_t end = at[nodes];
    c.edges.clear();
    c.edges.reserve(4 * nodes);
    c.edgesEnd.resize(nodes);
    uint32_t stepBegin = 0;
    for (size_t j = 0; j < nodes; ++j) {
        const size_t here = at[j];
        auto add = [&](size_t node, uint16_t distance) {
            c.edges.push_back(edgeOf(node - j, at[node] - here, distance));
        };
        size_t previous = deflateMinMatch - 1;
        // The first node past the lengths of the steps so far.
        size_t next = j + 1;
        for (uint32_t s = stepBegin; s < c.stepsEnd[j]; ++s) {
            const Step step = c.steps[s];
            const size_t longest = std::min<size_t>(step.length, end - here);
            if (longest <= previous) {
                continue;
            }
            const size_t last = lastNodeAt[here + longest - begin];
            while (next <= last && at[next] - here <= previous) {
                ++next;
            }
            if (step.distance == 1) {
                const size_t shortest = std::max(previous + 1, longest - 2);
                for (size_t node = std::max(next, last >= 2 ? last - 2 : 0); node <= last; ++node) {
                    if (at[node] - here >= shortest || node == last) {
                        add(node, 1);
                    }
                }
            } else {
                for (; next <= last && at[next] - here <= everyLengthUpTo; ++next) {
                    add(next, step.distance);
                }
                if (next <= last && last - next <= everyLengthUpTo) {
                    for (; next < last; ++next) {
                        const size_t length = at[next] - here;
                        if (lengthCodeEnds[length] == length) {
                            add(next, step.distance);
                        }
                    }
                    add(last, step.distance);
                } else if (next <= last) {
                    // Many nodes: only those at the end of a length code.
                    for (size_t length = lengthCodeEnds[at[next] - here]; length < longest;
                         length = lengthCodeEnds[length + 1]) {
                        const size_t node = lastNodeAt[here + length - begin];
                        if (at[node] == here + length && node != last) {
                            add(node, step.distance);
                        }
                    }
                    add(last, step.distance);
                }
            }
            next = std::max(next, last + 1);
            previous = longest;
        }
        stepBegin = c.stepsEnd[j];
        c.edgesEnd[j] = static_cast<uint32_t>(c.edges.size());
    }
}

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

// How the cheapest path found so far reaches a node: from node `from` by
// its edge `edge` + 1, or a literal when that is 0.
struct Arrival {
    uint32_t from;
    uint32_t edge;
};

struct ParseState {
    std::vector<float> cost;
    std::vector<Arrival> arrival;
};

// The cheapest parse of the segment under the model, over its edges.
void parseSegment(const MatchFinder& f, const Candidates& c, const CostModel& model,
                  ParseState& state, std::vector<Symbol>& symbols)
{
    const size_t nodes = c.at.size() - 1;
    constexpr float unreached = std::numeric_limits<float>::infinity();
    state.cost.assign(nodes + 1, unreached);
    state.arrival.resize(nodes + 1);
    float* cost = state.cost.data();
    Arrival* arrival = state.arrival.data();
    cost[0] = 0;
    const uint8_t* data = f.data.data();
    const uint32_t* at = c.at.data();
    const Edge* edges = c.edges.data();
    uint32_t edgeBegin = 0;
    for (size_t j = 0; j < nodes; ++j) {
        const uint32_t edgeEnd = c.edgesEnd[j];
        const float here = cost[j];
        if (here != unreached) {
            if (at[j + 1] == at[j] + 1) {
                const float literal = here + model.literal[data[at[j]]];
                if (literal < cost[j + 1]) {
                    cost[j + 1] = literal;
                    arrival[j + 1] = {static_cast<uint32_t>(j), 0};
                }
            }
            for (uint32_t e = edgeBegin; e < edgeEnd; ++e) {
                const Edge edge = edges[e];
                const size_t to = j + nodesAheadOf(edge);
                const float total = here + model.length[lengthOf(edge)] +
                                    model.distance[distanceCodeOf(distanceOf(edge))];
                if (total < cost[to]) {
                    cost[to] = total;
                    arrival[to] = {static_cast<uint32_t>(j), e + 1};
                }
            }
        }
        edgeBegin = edgeEnd;
    }
    symbols.clear();
    for (size_t node = nodes; node > 0;) {
        const Arrival a = arrival[node];
        symbols.push_back(a.edge == 0
                              ? Symbol{data[at[a.from]], 0}
                              : Symbol{static_cast<uint16_t>(lengthOf(edges[a.edge - 1])),
                                       static_cast<uint16_t>(distanceOf(edges[a.edge - 1]))});
        node = a.from;
    }
    std::reverse(symbols.begin(), symbols.end());
}

// The longest match at every node, cut back to the last node it reaches: a
// first parse to price from.
void greedyParse(const MatchFinder& f, const Candidates& c, std::vector<Symbol>& symbols)
{
    symbols.clear();
    const size_t nodes = c.at.size() - 1;
    for (size_t j = 0; j < nodes;) {
        const uint32_t edgeBegin = j > 0 ? c.edgesEnd[j - 1] : 0;
        if (c.edgesEnd[j] == edgeBegin) {
            symbols.push_back({f.data[c.at[j]], 0});
            ++j;
            continue;
        }
        const Edge longest = c.edges[c.edgesEnd[j] - 1];
        symbols.push_back(
            {static_cast<uint16_t>(lengthOf(longest)), static_cast<uint16_t>(distanceOf(longest))});
        j += nodesAheadOf(longest);
    }
}

// ---- Codes ----

// Huffman code lengths for the leaves (symbols sorted by count, all
// counts non-zero), built with two queues: the leaves, and the nodes made,
// which come out in order of weight. Returns the longest.
int huffmanLengths(std::span<const uint32_t> counts, std::span<const uint16_t> leaves,
                   std::span<uint8_t> lengths)
{
    constexpr size_t most = 2 * deflateFixedLiteralLengthSymbols;
    const size_t n = leaves.size();
    std::array<uint64_t, most> weight{};
    std::array<uint16_t, most> parent{};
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
        parent[pair[0]] = static_cast<uint16_t>(made);
        parent[pair[1]] = static_cast<uint16_t>(made);
    }
    // Parents come after their children: depths from the root down.
    std::array<uint8_t, most> depth{};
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
void packageMergeLengths(std::span<const uint32_t> counts, std::span<const uint16_t> leaves,
                         int maxBits, std::span<uint8_t> lengths)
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
    for (const uint16_t s : leaves) {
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
    for (const uint16_t s : leaves) {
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

// Code lengths of at most maxBits for the counts (at most 288), optimal for
// that limit. A lone symbol gets one bit.
void limitedCodeLengths(std::span<const uint32_t> counts, int maxBits, std::span<uint8_t> lengths)
{
    std::fill(lengths.begin(), lengths.end(), uint8_t{0});
    std::array<uint16_t, deflateFixedLiteralLengthSymbols> leafStore{};
    size_t leafCount = 0;
    for (size_t s = 0; s < counts.size() && leafCount < leafStore.size(); ++s) {
        if (counts[s] != 0) {
            leafStore[leafCount++] = static_cast<uint16_t>(s);
        }
    }
    const std::span<uint16_t> leaves(leafStore.data(), leafCount);
    if (leafCount == 1) {
        lengths[leaves[0]] = 1;
    }
    if (leafCount <= 1) {
        return;
    }
    // Ties in the order of the symbols, as a stable sort leaves them.
    std::sort(leaves.begin(), leaves.end(), [&](uint16_t a, uint16_t b) {
        return counts[a] != counts[b] ? counts[a] < counts[b] : a < b;
    });
    if (huffmanLengths(counts, leaves, lengths) > maxBits) {
        packageMergeLengths(counts, leaves, maxBits, lengths);
    }
}

// Canonical codes for the lengths, bit-reversed for writing first bit first.
template <size_t N> std::array<uint16_t, N> codesOf(const std::array<uint8_t, N>& lengths)
{
    std::array<uint16_t, N> codes{};
    deflateCanonicalCodes(lengths, codes);
    return codes;
}

// One entry of the run-length coded code lengths.
struct LengthToken {
    uint8_t symbol;
    uint8_t extra;
    uint8_t extraBits;
};

constexpr size_t mostCodeLengths = deflateLiteralLengthSymbols + deflateDistanceSymbols;
using LengthTokens = std::array<LengthToken, mostCodeLengths>;

// The tokens of the lengths, each covering at least one; their number.
size_t tokensOf(std::span<const uint8_t> lengths, bool use16, bool use17, bool use18,
                LengthTokens& tokens)
{
    size_t count = 0;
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
                tokens[count++] = {18, static_cast<uint8_t>(n - 11), 7};
                run -= n;
            }
            while (use17 && run >= 3) {
                const size_t n = std::min<size_t>(run, 10);
                tokens[count++] = {17, static_cast<uint8_t>(n - 3), 3};
                run -= n;
            }
        } else {
            tokens[count++] = {value, 0, 0};
            --run;
            while (use16 && run >= 3) {
                const size_t n = std::min<size_t>(run, 6);
                tokens[count++] = {16, static_cast<uint8_t>(n - 3), 2};
                run -= n;
            }
        }
        for (; run > 0; --run) {
            tokens[count++] = {value, 0, 0};
        }
    }
    return count;
}

// A dynamic block's codes and its header, ready to write.
struct DynamicCodes {
    std::array<uint8_t, deflateLiteralLengthSymbols> literalLengthLengths{};
    std::array<uint8_t, deflateDistanceSymbols> distanceLengths{};
    std::array<uint8_t, deflateCodeLengthSymbols> codeLengthLengths{};
    LengthTokens tokens{};
    size_t tokenCount = 0;
    size_t literalLengthCount = 0;
    size_t distanceCount = 0;
    size_t codeLengthCount = 0;
    uint64_t headerBits = 0;
};

// A code with a single symbol is given a second one, so that every code is
// complete, as some decoders insist.
void completeCode(std::span<uint8_t> lengths)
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

void dynamicCodesOf(const Statistics& counts, DynamicCodes& codes)
{
    limitedCodeLengths(counts.literalLength, deflateMaxCodeBits, codes.literalLengthLengths);
    limitedCodeLengths(counts.distance, deflateMaxCodeBits, codes.distanceLengths);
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
    std::array<uint8_t, mostCodeLengths> all{};
    std::copy_n(codes.literalLengthLengths.begin(), codes.literalLengthCount, all.begin());
    std::copy_n(codes.distanceLengths.begin(), codes.distanceCount,
                all.begin() + static_cast<ptrdiff_t>(codes.literalLengthCount));
    const std::span<const uint8_t> lengthsToSend(all.data(),
                                                 codes.literalLengthCount + codes.distanceCount);
    // Every choice of repeat codes, keeping the smallest header.
    codes.headerBits = std::numeric_limits<uint64_t>::max();
    LengthTokens tokens{};
    for (int choice = 0; choice < 8; ++choice) {
        const size_t tokenCount = tokensOf(lengthsToSend, (choice & 1) != 0, (choice & 2) != 0,
                                           (choice & 4) != 0, tokens);
        std::array<uint32_t, deflateCodeLengthSymbols> tokenCounts{};
        for (size_t t = 0; t < tokenCount; ++t) {
            ++tokenCounts[tokens[t].symbol];
        }
        std::array<uint8_t, deflateCodeLengthSymbols> lengths{};
        limitedCodeLengths(tokenCounts, deflateMaxCodeLengthBits, lengths);
        completeCode(lengths);
        size_t count = deflateCodeLengthSymbols;
        while (count > 4 && lengths[deflateCodeLengthOrder[count - 1]] == 0) {
            --count;
        }
        uint64_t bits = 5 + 5 + 4 + 3 * count;
        for (size_t t = 0; t < tokenCount; ++t) {
            bits += lengths[tokens[t].symbol] + tokens[t].extraBits;
        }
        if (bits < codes.headerBits) {
            codes.headerBits = bits;
            std::copy_n(tokens.begin(), tokenCount, codes.tokens.begin());
            codes.tokenCount = tokenCount;
            codes.codeLengthLengths = lengths;
            codes.codeLengthCount = count;
        }
    }
}

template <size_t L, size_t D>
uint64_t dataBits(const Statistics& counts, const std::array<uint8_t, L>& literalLengthBits,
                  const std::array<uint8_t, D>& distanceBits)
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

template <size_t L, size_t D>
void writeSymbols(BitWriter& w, const std::vector<Symbol>& symbols,
                  const std::array<uint8_t, L>& literalLengthBits,
                  const std::array<uint8_t, D>& distanceBits)
{
    const std::array<uint16_t, L> literalLengthCodes = codesOf(literalLengthBits);
    const std::array<uint16_t, D> distanceHuffmanCodes = codesOf(distanceBits);
    for (const Symbol& s : symbols) {
        if (s.distance == 0) {
            w.put(literalLengthCodes[s.lengthOrByte], literalLengthBits[s.lengthOrByte]);
            continue;
        }
        const size_t code = lengthCodes[s.lengthOrByte];
        w.put(literalLengthCodes[257 + code], literalLengthBits[257 + code]);
        w.put(s.lengthOrByte - deflateLengthBase[code], deflateLengthExtraBits[code]);
        const size_t d = distanceCodeOf(s.distance);
        w.put(distanceHuffmanCodes[d], distanceBits[d]);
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
    const std::array<uint16_t, deflateCodeLengthSymbols> tokenCodes =
        codesOf(codes.codeLengthLengths);
    for (size_t t = 0; t < codes.tokenCount; ++t) {
        const LengthToken& token = codes.tokens[t];
        w.put(tokenCodes[token.symbol], codes.codeLengthLengths[token.symbol]);
        w.put(token.extra, token.extraBits);
    }
    writeSymbols(w, symbols, codes.literalLengthLengths, codes.distanceLengths);
}

void writeFixed(BitWriter& w, const std::vector<Symbol>& symbols, bool last)
{
    w.put(last ? 1 : 0, 1);
    w.put(1, 2);
    writeSymbols(w, symbols, deflateFixedLiteralLengths, deflateFixedDistanceLengths);
}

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
    dynamicCodesOf(parse.counts, parse.codes);
    parse.dynamicBits = dynamicBlockBits(parse.counts, parse.codes);
}

// The segment's best parse, written as the smallest kind of block.
void writeSegment(BitWriter& w, std::span<const uint8_t> bytes, const Parse& parse, bool last)
{
    const uint64_t fixedBits =
        3 + dataBits(parse.counts, deflateFixedLiteralLengths, deflateFixedDistanceLengths);
    const uint64_t storedBlocks =
        (bytes.size() + deflateStoredMaxBytes - 1) / deflateStoredMaxBytes;
    const uint64_t storedBits = 8 * (bytes.size() + 5 * std::max<uint64_t>(storedBlocks, 1)) + 7;
    if (storedBits < fixedBits && storedBits < parse.dynamicBits) {
        writeStored(w, bytes, last);
    } else if (fixedBits <= parse.dynamicBits) {
        writeFixed(w, parse.symbols, last);
    } else {
        writeDynamic(w, parse.symbols, parse.codes, last);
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
            const int passes =
                bytes.size() <= smallInputBytes ? smallParsePasses : largeParsePasses;
            MatchFinder finder;
            startFinder(finder, bytes);
            Candidates candidates;
            ParseState state;
            Parse best;
            Parse next;
            for (size_t begin = 0; begin < bytes.size(); begin += segmentBytes) {
                const size_t end = std::min(bytes.size(), begin + segmentBytes);
                findSegmentMatches(finder, begin, end, candidates);
                findEdges(candidates);
                greedyParse(finder, candidates, best.symbols);
                priceParse(best);
                for (int pass = 0; pass < passes; ++pass) {
                    parseSegment(finder, candidates, costModelOf(best.counts), state, next.symbols);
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
