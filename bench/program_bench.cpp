// The work behind each answer of the program, on the fake backend: making (the
// image made, drawn, captured and saved whole to disk) and reading (the image
// placed, the image area captured and decoded, the message printed); the
// command line's read and save, streamed and whole.
#include "app/program.h"
#include "console/console.h"
#include "console/pixels.h"
#include "hiding/layout.h"
#include "hiding/pipeline.h"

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
    const std::string fileName = (place.directory / "WhiteSample.bmp").string();
    for (auto _ : state) {
        const ImageBuffer made = bufferOf(encodeMessage(message600, "password"));
        placeImage(0, 0, made);
        captureRegion(0, 0, messageImageWidth - 1, messageImageHeight - 1, *place.image);
        benchmark::DoNotOptimize(saveBitmap(fileName, *place.image));
    }
}
BENCHMARK(makeMessageImage)->Unit(benchmark::kMillisecond)->UseRealTime();

// The read flow from the accepted password to the message and the append
// question on the screen (placed, captured, decoded, printed).
void readFlowAfterPassword(benchmark::State& state)
{
    Workplace place;
    ProgramState program;
    program.messageImage = createImage(messageImageWidth, messageImageHeight, noColour);
    *program.messageImage = bufferOf(encodeMessage(message600, "password"));
    for (auto _ : state) {
        const std::string decoded = showHiddenMessage(program, "password");
        if (decoded.size() != message600.size()) {
            state.SkipWithError("decoded message differs");
        }
    }
}
BENCHMARK(readFlowAfterPassword)->Unit(benchmark::kMillisecond)->UseRealTime();

// The command line's steps on files: read streamed row by row against the
// whole decode (the general path every format takes), and the hidden
// picture saved with its rows made as they are written against the whole
// picture encoded first. Message lengths 1, 100 and 600.
std::string messageOf(benchmark::State& state)
{
    return message600.substr(0, static_cast<size_t>(state.range(0)));
}

void readPicture(benchmark::State& state, PictureReading reading)
{
    Workplace place;
    const std::string fileName = (place.directory / "WhiteSample.bmp").string();
    const std::string message = messageOf(state);
    saveHiddenMessage(fileName, message, "password");
    for (auto _ : state) {
        if (shownMessage(readPictureFile(fileName, reading), "password").size() != message.size()) {
            state.SkipWithError("decoded message differs");
        }
    }
}
void readPictureStreamed(benchmark::State& state)
{
    readPicture(state, PictureReading::Streamed);
}
void readPictureWhole(benchmark::State& state)
{
    readPicture(state, PictureReading::Whole);
}
BENCHMARK(readPictureStreamed)->Arg(1)->Arg(100)->Arg(600)->Unit(benchmark::kMicrosecond);
BENCHMARK(readPictureWhole)->Arg(1)->Arg(100)->Arg(600)->Unit(benchmark::kMicrosecond);

void saveMessageStreamed(benchmark::State& state)
{
    Workplace place;
    const std::string fileName = (place.directory / "WhiteSample.bmp").string();
    const std::string message = messageOf(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(saveHiddenMessage(fileName, message, "password"));
    }
}
void saveMessageWhole(benchmark::State& state)
{
    Workplace place;
    const std::string fileName = (place.directory / "WhiteSample.bmp").string();
    const std::string message = messageOf(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(saveHiddenPicture(fileName, encodeMessage(message, "password")));
    }
}
BENCHMARK(saveMessageStreamed)
    ->Arg(1)
    ->Arg(100)
    ->Arg(600)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(saveMessageWhole)
    ->Arg(1)
    ->Arg(100)
    ->Arg(600)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The layout alone, on pictures in memory.
void encodeMessageOnly(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(encodeMessage(message600, "password"));
    }
}
BENCHMARK(encodeMessageOnly)->Unit(benchmark::kMicrosecond);

void decodeMessageOnly(benchmark::State& state)
{
    const Image image = encodeMessage(message600, "password");
    for (auto _ : state) {
        benchmark::DoNotOptimize(decodeMessage(image, "password"));
    }
}
BENCHMARK(decodeMessageOnly)->Unit(benchmark::kMicrosecond);

} // namespace
