// What a screen reader costs per refresh pass that changed the text, beside
// the pass's own copy of the changed rows to the screen.
//
// handOver is the window thread's share under a reader: the cells and their
// colours copied (under the screen lock, in the program), the codes turned
// into characters, and the result copied for the accessibility thread (under
// that thread's lock). typedKey is the
// accessibility thread's share for one typed key: the text built, the change
// against the text before found, and the two signals (the insertion and the
// caret) written as bus messages. fullScreen is the same for a screen drawn
// anew (a clear and a full page of text). rowCopy, one changed text row's 16
// pixel rows copied as presentRows does on the fake backend, is the
// yardstick: the counter "perRowCopy" gives each figure against it.
#include "platform/accessible_text.h"
#include "platform/atspi.h"
#include "text/encoding.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr int columns = 100;
constexpr int rows = 37;
using Clock = std::chrono::steady_clock;

std::vector<uint8_t> menuCells()
{
    std::vector<uint8_t> cells(static_cast<size_t>(columns * rows), ' ');
    const char* lines[] = {"                                 Welcome to Quembly's Velmarrow.",
                           "",
                           "Please choose an option:",
                           "1. Make a hidden message image.",
                           "2. Read a hidden message image.",
                           "3. Convert the ToHide.txt file to a hidden message image.",
                           "4. Quit."};
    for (size_t row = 0; row < 7; ++row) {
        const std::string line = lines[row];
        std::copy(line.begin(), line.end(), cells.begin() + static_cast<ptrdiff_t>(row * columns));
    }
    return cells;
}

ScreenText screenOf(const std::vector<uint8_t>& cells, int caretColumn)
{
    ScreenText screen;
    screen.columns = columns;
    screen.rows = rows;
    screen.cells.resize(cells.size());
    std::transform(cells.begin(), cells.end(), screen.cells.begin(), codePage437Glyph);
    screen.colours.assign(cells.size(), 0x6BB200);
    screen.caretRow = 7;
    screen.caretColumn = caretColumn;
    return screen;
}

// 16 pixel rows of 800 pixels copied, as a changed text row reaches the screen.
struct RowCopy {
    std::vector<uint32_t> from = std::vector<uint32_t>(800 * 16, 0x123456);
    std::vector<uint32_t> to = std::vector<uint32_t>(800 * 16);
    void operator()(int i)
    {
        from[static_cast<size_t>(i % 16)] = static_cast<uint32_t>(i);
        std::copy(from.begin(), from.end(), to.begin());
        benchmark::DoNotOptimize(to.data());
    }
};

double rowCopySeconds()
{
    static const double seconds = [] {
        RowCopy copy;
        constexpr int rounds = 20000;
        const auto start = Clock::now();
        for (int i = 0; i < rounds; ++i) {
            copy(i);
        }
        return std::chrono::duration<double>(Clock::now() - start).count() / rounds;
    }();
    return seconds;
}

void report(benchmark::State& state, double seconds, int64_t count)
{
    state.counters["perRowCopy"] = seconds / static_cast<double>(count) / rowCopySeconds();
}

void rowCopy(benchmark::State& state)
{
    RowCopy copy;
    int i = 0;
    for (auto _ : state) {
        copy(i++);
    }
}

void handOver(benchmark::State& state)
{
    std::vector<uint8_t> cells = menuCells();
    const std::vector<uint32_t> colours(cells.size(), 0x6BB200);
    std::vector<uint8_t> copiedCells;
    std::vector<uint32_t> copiedColours;
    ScreenText screen;
    screen.columns = columns;
    screen.rows = rows;
    ScreenText handedOver;
    double seconds = 0;
    int64_t count = 0;
    for (auto _ : state) {
        cells[7 * columns + static_cast<size_t>(count % 90)] = 'w';
        const auto start = Clock::now();
        copiedCells.assign(cells.begin(), cells.end());
        copiedColours.assign(colours.begin(), colours.end());
        const std::array<char32_t, 256>& glyphs = codePage437Glyphs();
        screen.cells.resize(copiedCells.size());
        std::transform(copiedCells.begin(), copiedCells.end(), screen.cells.begin(),
                       [&glyphs](uint8_t code) { return glyphs[code]; });
        screen.colours.assign(copiedColours.begin(), copiedColours.end());
        handedOver = screen;
        benchmark::DoNotOptimize(handedOver.cells.data());
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        ++count;
    }
    report(state, seconds, count);
}

// The text built, compared with the one before, and the events encoded.
void passEvents(const AccessibleText& before, const AccessibleText& after)
{
    const TextEvents events = textEvents(before, after);
    for (const TextChange& change : events.changes) {
        const std::vector<uint8_t> bytes = encodeDbusMessage(textChangedSignal(change));
        benchmark::DoNotOptimize(bytes.data());
    }
    if (events.caretMoved) {
        const std::vector<uint8_t> bytes = encodeDbusMessage(caretMovedSignal(after.caret));
        benchmark::DoNotOptimize(bytes.data());
    }
}

void typedKey(benchmark::State& state)
{
    std::vector<uint8_t> cells = menuCells();
    AccessibleText before = accessibleText(screenOf(cells, 0), 0);
    double seconds = 0;
    int64_t count = 0;
    for (auto _ : state) {
        const int column = static_cast<int>(count % 90);
        cells[7 * columns + static_cast<size_t>(column)] = 'w';
        const ScreenText screen = screenOf(cells, column + 1);
        const auto start = Clock::now();
        AccessibleText after = accessibleText(screen, before.caret);
        passEvents(before, after);
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        before = std::move(after);
        if (column == 89) {
            std::fill(cells.begin() + 7 * columns, cells.begin() + 8 * columns, ' ');
            before = accessibleText(screenOf(cells, 0), 0);
        }
        ++count;
    }
    report(state, seconds, count);
}

void fullScreen(benchmark::State& state)
{
    std::vector<uint8_t> page(static_cast<size_t>(columns * rows));
    for (size_t i = 0; i < page.size(); ++i) {
        page[i] = static_cast<uint8_t>(33 + i % 94);
    }
    const AccessibleText menu = accessibleText(screenOf(menuCells(), 0), 0);
    const ScreenText full = screenOf(page, 0);
    double seconds = 0;
    int64_t count = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const AccessibleText after = accessibleText(full, menu.caret);
        passEvents(menu, after);
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        ++count;
    }
    report(state, seconds, count);
}

} // namespace

BENCHMARK(rowCopy);
BENCHMARK(handOver);
BENCHMARK(typedKey);
BENCHMARK(fullScreen);
