// The text console's drawing costs on the fake backend, with the window
// thread running as in the program.
//
// clearWholeScreen is the yardstick: one clearScreen writes all 480,000
// pixels. printFullScreen and scrollOneRow time their own operation and, in
// the same loop, a clearScreen with a manual clock, and report the ratio of
// the two as the counter "perClear", so that the figure does not depend on the
// machine.
//
// refreshPass times what the window thread does in one pass under the screen
// lock, without its 10 ms sleep: the scan of the changed-row flags, the copy
// of the flagged span with presentRows, the clearing of the flags and one
// empty event poll (and, for all rows, setting the 600 flags first). The pass itself lives inside
// window.cpp, so this is a copy of its steps on a private surface of the same size, with the fake's
// presentRows (a plain copy into its memory framebuffer).
#include "console/console.h"
#include "platform/fake_platform.h"
#include "platform/platform.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr int surfaceWidth = 800;
constexpr int surfaceHeight = 600;
constexpr int gridColumns = 100;
constexpr int gridRows = 37;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Every printable byte in turn, so that many different glyphs are drawn.
std::string screenfulOfText()
{
    std::string text;
    for (int i = 0; i < gridColumns * gridRows; ++i) {
        text += static_cast<char>(33 + i % 94);
    }
    return text;
}

void openConsole()
{
    resetFakePlatform();
    openWindow(surfaceWidth, surfaceHeight, 24);
    setTextSize(gridColumns, gridRows);
}

void clearWholeScreen(benchmark::State& state)
{
    openConsole();
    for (auto _ : state) {
        clearScreen();
    }
    closeWindow();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * surfaceWidth *
                            surfaceHeight * 4);
}
BENCHMARK(clearWholeScreen);

// Runs operation and a clearScreen alternately; the reported time is the
// operation's alone.
template <typename Operation> void timeAgainstClear(benchmark::State& state, Operation operation)
{
    double operationSeconds = 0;
    double clearSeconds = 0;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        clearScreen();
        clearSeconds += secondsSince(start);
        start = Clock::now();
        operation();
        const double seconds = secondsSince(start);
        operationSeconds += seconds;
        state.SetIterationTime(seconds);
    }
    state.counters["perClear"] = clearSeconds > 0 ? operationSeconds / clearSeconds : 0;
}

// 37 rows of 100 characters from row 1, column 1, in one write: the grid
// filled exactly, which ends in a deferred scroll that the next clear drops.
void printFullScreen(benchmark::State& state)
{
    openConsole();
    const std::string text = screenfulOfText();
    timeAgainstClear(state, [&text] {
        writeConsole(reinterpret_cast<const uint8_t*>(text.data()), text.size(), false);
    });
    closeWindow();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * gridColumns * gridRows);
}
BENCHMARK(printFullScreen)->UseManualTime();

// The same screenful as 37 printText calls of one row each, as the program
// prints, with a colour change before every row.
void printFullScreenByRows(benchmark::State& state)
{
    openConsole();
    const std::string text = screenfulOfText();
    std::vector<std::string> rows;
    for (int row = 0; row < gridRows; ++row) {
        rows.push_back(text.substr(static_cast<size_t>(row) * gridColumns, gridColumns));
    }
    timeAgainstClear(state, [&rows] {
        int32_t colour = 0x102030;
        for (const std::string& row : rows) {
            setColour(colour, keepColour);
            printText(row, false);
            colour += 0x010101;
        }
    });
    closeWindow();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * gridColumns * gridRows);
}
BENCHMARK(printFullScreenByRows)->UseManualTime();

// A line end on row 37: the grid moves up one text row (16 pixel rows).
void scrollOneRow(benchmark::State& state)
{
    openConsole();
    static constexpr uint8_t lineEnd[] = {13, 10};
    timeAgainstClear(state, [] {
        moveCursor(gridRows, 1);
        writeConsole(lineEnd, sizeof lineEnd, false);
    });
    closeWindow();
}
BENCHMARK(scrollOneRow)->UseManualTime();

// One window-thread pass: see the note at the top of the file.
void refreshPass(benchmark::State& state)
{
    resetFakePlatform();
    WindowRequest request;
    request.width = surfaceWidth;
    request.height = surfaceHeight;
    std::string error;
    if (!openPlatformWindow(request, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const bool allRowsChanged = state.range(0) != 0;
    std::vector<uint32_t> pixels(static_cast<size_t>(surfaceWidth) * surfaceHeight, 0x00123456);
    std::vector<uint8_t> changedRows(surfaceHeight, 0);
    std::mutex lock;
    const auto rowChanged = [](uint8_t flag) { return flag != 0; };
    for (auto _ : state) {
        if (allRowsChanged) {
            std::fill(changedRows.begin(), changedRows.end(), uint8_t{1}); // a clearScreen's marks
        }
        std::lock_guard guard(lock);
        const auto first = std::find_if(changedRows.begin(), changedRows.end(), rowChanged);
        if (first != changedRows.end()) {
            const auto last = std::find_if(changedRows.rbegin(), changedRows.rend(), rowChanged);
            presentRows(pixels.data(), static_cast<int>(first - changedRows.begin()),
                        static_cast<int>(changedRows.rend() - last) - 1);
            std::fill(first, last.base(), uint8_t{0});
        }
        PlatformEvent event;
        benchmark::DoNotOptimize(pollPlatformEvent(event));
    }
    closePlatformWindow();
    state.SetLabel(allRowsChanged ? "all 600 rows changed" : "no row changed");
}
BENCHMARK(refreshPass)->Arg(0)->Arg(1);

} // namespace
