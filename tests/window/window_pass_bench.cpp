// The window thread's pass on the real backend: copy the changed rows, then
// take every pending event. Run it under an X server (bench/window_pass.sh).
#include "platform/platform.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

namespace {

constexpr int width = 800;
constexpr int height = 600;

std::vector<uint32_t> surface(static_cast<size_t>(width) * height, 0);

void takeEvents()
{
    // One event object is reused until pollPlatformEvent returns false, so a pass ends only when
    // nothing is pending.
    PlatformEvent event;
    while (pollPlatformEvent(event)) {
        benchmark::DoNotOptimize(event);
    }
}

void drawSomething(int frame)
{
    for (int y = 0; y < height; ++y) {
        // Inverts one pixel per row in column frame % 800, so every row differs from the last
        // frame; frame 801 returns to column 1 and undoes frame 1.
        surface[static_cast<size_t>(y) * width + static_cast<size_t>(frame % width)] ^= 0x00FFFFFF;
    }
}

void passWithoutChangedRows(benchmark::State& state)
{
    for (auto _ : state) {
        takeEvents();
    }
}

// rows changed rows from the top, then the events.
void passWithChangedRows(benchmark::State& state)
{
    const int rows = static_cast<int>(state.range(0));
    const bool fullScreen = state.range(1) != 0;
    if (fullScreen && !setFullScreen(true)) {
        state.SkipWithError("no full-screen presentation");
        return;
    }
    int frame = 0;
    for (auto _ : state) {
        drawSomething(++frame);
        // The last row is inclusive: 16 rows are 0 to 15. All 600 are drawn either way, so the
        // drawing costs the same in each case.
        presentRows(surface.data(), 0, rows - 1);
        takeEvents();
    }
    if (fullScreen) {
        // The benchmarks share one window, so the mode must not leak into a later run.
        setFullScreen(false);
    }
    // Four bytes per pixel: 600 rows count as 1,920,000 bytes an iteration.
    state.SetBytesProcessed(state.iterations() * rows * width * 4);
}

BENCHMARK(passWithoutChangedRows);
BENCHMARK(passWithChangedRows)
    ->ArgNames({"rows", "fullScreen"})
    ->Args({16, 0})
    ->Args({600, 0})
    ->Args({600, 1});

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    WindowRequest request;
    request.width = width;
    request.height = height;
    request.titleUtf8 = "Velmarrow window pass";
    std::string error;
    if (!openPlatformWindow(request, error)) {
        std::fprintf(stderr, "window_pass_bench: %s\n", error.c_str());
        return 1;
    }
    // Takes the events that opening the window queued, so the first measured pass doesn't pay for
    // them.
    takeEvents();
    benchmark::RunSpecifiedBenchmarks();
    closePlatformWindow();
    benchmark::Shutdown();
    return 0;
}
