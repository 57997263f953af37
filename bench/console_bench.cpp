#include "console.h"

#include <benchmark/benchmark.h>

static void clearWholeScreen(benchmark::State& state)
{
    openWindow(800, 600, 24);
    setTextSize(100, 37);
    for (auto _ : state) {
        clearScreen();
    }
    closeWindow();
}
BENCHMARK(clearWholeScreen);
