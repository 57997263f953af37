// The work behind each answer of the program, on the fake backend: making (the
// image drawn, captured and saved whole to disk) and reading (the image placed
// and decoded from the surface).
#include "console.h"
#include "pixels.h"
#include "layout.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

const std::string message600 = [] {
    std::string text;
    for (int i = 0; i < 600; ++i) {
        text += static_cast<char>(32 + (i * 7) % 96);
    }
    return text;
}();

struct Workplace {
    std::filesystem::path directory;
    std::unique_ptr<ImageBuffer> image;

    Workplace()
    {
        directory = std::filesystem::temp_directory_path() /
                    ("velmarrow_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(directory);
        openWindow(800, 600, 24);
        setTextSize(100, 37);
        image = createImage(messageImageWidth, messageImageHeight, noColour);
    }
    ~Workplace()
    {
        closeWindow();
        std::filesystem::remove_all(directory);
    }
};

void makeMessageImage(benchmark::State& state)
{
    Workplace place;
    CodeTable codeTable{};
    const std::string fileName = (place.directory / "WhiteSample.bmp").string();
    for (auto _ : state) {
        encodeMessage(message600, "password", codeTable);
        captureRegion(0, 0, messageImageWidth - 1, messageImageHeight - 1, *place.image);
        benchmark::DoNotOptimize(saveBitmap(fileName, *place.image));
    }
}
BENCHMARK(makeMessageImage)->Unit(benchmark::kMillisecond)->UseRealTime();

void readMessageImage(benchmark::State& state)
{
    Workplace place;
    CodeTable codeTable{};
    encodeMessage(message600, "password", codeTable);
    captureRegion(0, 0, messageImageWidth - 1, messageImageHeight - 1, *place.image);
    for (auto _ : state) {
        placeImage(0, 0, *place.image);
        const std::string decoded = decodeMessage("password");
        if (decoded.size() != message600.size()) {
            state.SkipWithError("decoded message differs");
        }
    }
}
BENCHMARK(readMessageImage)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
