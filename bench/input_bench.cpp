// The line editor's echo and readField's speed over a file.
#include "console/console.h"
#include "console/line_editor.h"
#include "files/files.h"
#include "text/fields.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr int32_t backspaceKey = 8;
constexpr int32_t homeKey = 0x47 * 256 + 255;

// A line of length characters typed from row 8, column 1, as the make flow
// shows its message line.
LineEditor typedLine(size_t length)
{
    clearScreen();
    moveCursor(8, 1);
    LineEditor editor = startLineEditor(false);
    for (size_t i = 0; i < length; ++i) {
        applyEditorKey(editor, static_cast<int32_t>('a' + i % 26));
    }
    return editor;
}

template <typename Action> double secondsOf(Action&& action)
{
    const auto start = std::chrono::steady_clock::now();
    action();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The 600th character typed at the end: one cell echoed. Backspace (not
// timed) takes it away again.
void echoKeyAtEndOf600(benchmark::State& state)
{
    openWindow(800, 600, 24);
    setTextSize(100, 37);
    LineEditor editor = typedLine(599);
    for (auto _ : state) {
        state.SetIterationTime(secondsOf([&] { applyEditorKey(editor, 'x'); }));
        applyEditorKey(editor, backspaceKey);
    }
    closeWindow();
}
BENCHMARK(echoKeyAtEndOf600)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A character inserted before a 600-character line: the whole tail, 601
// cells, is drawn again.
void insertKeyAtStartOf600(benchmark::State& state)
{
    openWindow(800, 600, 24);
    setTextSize(100, 37);
    LineEditor editor = typedLine(600);
    applyEditorKey(editor, homeKey);
    for (auto _ : state) {
        state.SetIterationTime(secondsOf([&] { applyEditorKey(editor, 'x'); }));
        applyEditorKey(editor, backspaceKey);
    }
    closeWindow();
}
BENCHMARK(insertKeyAtStartOf600)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A full 4096-byte field from a file: open, bind, read the field, close.
void readFieldOf4096FromFile(benchmark::State& state)
{
    std::string folder =
        (std::filesystem::temp_directory_path() / "velmarrow-bench-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string path = folder + "/ToHide.txt";
    std::ofstream(path, std::ios::binary) << std::string(fieldLimit, 'm') << "\r\n";
    std::string field;
    for (auto _ : state) {
        openFile(path, FileMode::Input, 1);
        beginFileInput(1);
        readField(field);
        closeFile(1);
        benchmark::DoNotOptimize(field.data());
    }
    if (field.size() != fieldLimit) {
        state.SkipWithError("the field was not read whole");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(fieldLimit));
    std::filesystem::remove_all(folder);
}
BENCHMARK(readFieldOf4096FromFile)->Unit(benchmark::kMicrosecond);

// The same field from memory: the reader and the text rules without the
// open and close.
void readFieldOf4096FromMemory(benchmark::State& state)
{
    const std::string contents = std::string(fieldLimit, 'm') + "\r\n";
    std::string field;
    for (auto _ : state) {
        openMemoryFile(contents, 1);
        beginFileInput(1);
        readField(field);
        closeFile(1);
        benchmark::DoNotOptimize(field.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(fieldLimit));
}
BENCHMARK(readFieldOf4096FromMemory)->Unit(benchmark::kMicrosecond);

} // namespace
