// A test program for the real window, driven line by line over stdin by
// test_window.py. Its answers go to stdout, one line each.
//
//   window_probe console   the console's own window with a known picture;
//                          commands: dump PATH, icon PATH, poll, tone, quit
//   window_probe events [MS]  the backend alone: prints every platform event
//                          until "quit" arrives on stdin, taking the events
//                          every MS milliseconds (10 by default)
//   window_probe tone HZ MS  plays one tone and prints how long it took
#include "console/console.h"
#include "console/console_probe.h"
#include "console/pixels.h"
#include "platform/platform.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

namespace {

// The program's title in Windows-1252: 0x97 is the em dash.
const std::string programTitle = "Velmarrow. (By Quembly \x97 January 2015.)";

void say(const std::string& line)
{
    std::cout << line << std::endl;
}

std::string hexOf(const std::string& bytes)
{
    std::string out;
    char digits[3] = {};
    for (const char c : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(c));
        out += digits;
    }
    return out;
}

bool writeWords(const std::string& path, const uint32_t* words, size_t count)
{
    std::ofstream out(path, std::ios::binary);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t w = words[i];
        const char bytes[4] = {static_cast<char>(w & 0xFF), static_cast<char>((w >> 8) & 0xFF),
                               static_cast<char>((w >> 16) & 0xFF), static_cast<char>(w >> 24)};
        out.write(bytes, 4);
    }
    return static_cast<bool>(out);
}

// Text in several colours, the last row and column of the grid, and pixels
// that differ only in their lowest bit or only in the ignored top byte.
void drawPicture()
{
    setTextSize(100, 37);
    setColour(0xFFFFFF, keepColour);
    printText("Velmarrow window test: white on black", true);
    setColour(0x28EDB2, keepColour);
    printText("green \x01\x02\x03 and the box characters \xC9\xCD\xBB", true);
    setColour(0xFF4040, 0x1F4FC8);
    printText("red on blue", true);
    setColour(0x6BB200, 0);
    moveCursor(37, 91);
    printText("last row!!", false);
    const auto put = [](int x, int y, uint32_t colour) {
        setPixel(static_cast<float>(x), static_cast<float>(y), colour);
    };
    for (int x = 0; x < 16; ++x) {
        put(100 + x, 594, x % 2 == 0 ? 0x00FFFEFF : 0x00FFFFFF);
    }
    put(0, 599, 0xFF123456);
    put(799, 599, 0x00FFFFFF);
    put(799, 0, 0x00FEFEFE);
}

int runConsole()
{
    setWindowTitle(programTitle);
    if (openWindow(800, 600, 24) != 0) {
        say("open failed: " + windowError());
        return 1;
    }
    drawPicture();
    say("ready");
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.rfind("dump ", 0) == 0) {
            const std::vector<uint32_t> pixels = surfacePixels();
            say(writeWords(line.substr(5), pixels.data(), pixels.size()) ? "dumped"
                                                                         : "dump failed");
        } else if (line.rfind("icon ", 0) == 0) {
            say(writeWords(line.substr(5), programIcon(), iconSize * iconSize) ? "dumped"
                                                                               : "dump failed");
        } else if (line == "poll") {
            say("key " + hexOf(pollKey()));
        } else if (line == "tone") {
            soundTone();
            say("toned");
        } else if (line == "quit") {
            break;
        } else {
            say("unknown command");
        }
    }
    closeWindow();
    say("closed");
    return 0;
}

constexpr const char* keyNames[] = {
    "None",        "Up",      "Down",      "Left",
    "Right",       "Home",    "End",       "PageUp",
    "PageDown",    "Insert",  "Delete",    "F1",
    "F2",          "F3",      "F4",        "F5",
    "F6",          "F7",      "F8",        "F9",
    "F10",         "F11",     "F12",       "Enter",
    "Escape",      "Tab",     "Backspace", "A",
    "B",           "C",       "D",         "E",
    "F",           "G",       "H",         "I",
    "J",           "K",       "L",         "M",
    "N",           "O",       "P",         "Q",
    "R",           "S",       "T",         "U",
    "V",           "W",       "X",         "Y",
    "Z",           "Keypad0", "Keypad1",   "Keypad2",
    "Keypad3",     "Keypad4", "Keypad5",   "Keypad6",
    "Keypad7",     "Keypad8", "Keypad9",   "KeypadPeriod",
    "KeypadEnter", "Shift",   "Control",   "Alt",
    "CapsLock",    "NumLock", "Other",
};
static_assert(std::size(keyNames) == static_cast<size_t>(Key::Other) + 1);

std::string modifierText(const KeyModifiers& m)
{
    std::string out;
    out += m.shift ? " shift" : "";
    out += m.ctrl ? " ctrl" : "";
    out += m.alt ? " alt" : "";
    out += m.numLock ? " numlock" : "";
    return out;
}

std::string describe(const PlatformEvent& e)
{
    char code[16] = {};
    switch (e.type) {
    case PlatformEventType::Repaint:
        return "repaint";
    case PlatformEventType::ActivationChanged:
        return e.active ? "active" : "inactive";
    case PlatformEventType::KeyDown:
        return std::string("key ") + keyNames[static_cast<size_t>(e.key)] +
               modifierText(e.modifiers) + (e.repeat ? " repeat" : "");
    case PlatformEventType::TextInput:
        std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(e.codePoint));
        return std::string("text ") + code + modifierText(e.modifiers);
    case PlatformEventType::CloseRequest:
        return "close";
    case PlatformEventType::Maximize:
        return "maximize";
    case PlatformEventType::FullScreenToggle:
        return "fullscreen";
    case PlatformEventType::None:
        break;
    }
    return "none";
}

// Lines of stdin, without blocking: false once "quit" or end of input came.
bool keepRunning(std::string& buffer, int intervalMs)
{
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (::poll(&input, 1, intervalMs) <= 0) {
        return true;
    }
    char chunk[256];
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n <= 0) {
        return false;
    }
    buffer.append(chunk, static_cast<size_t>(n));
    return buffer.find("quit") == std::string::npos;
}

int runEvents(int intervalMs)
{
    WindowRequest request;
    request.width = 800;
    request.height = 600;
    request.titleUtf8 = "Velmarrow events";
    std::string error;
    if (!openPlatformWindow(request, error)) {
        say("open failed: " + error);
        return 1;
    }
    say("ready");
    std::string input;
    PlatformEvent event;
    while (keepRunning(input, intervalMs)) {
        while (pollPlatformEvent(event)) {
            say(describe(event));
        }
    }
    closePlatformWindow();
    say("closed");
    return 0;
}

int runTone(int frequencyHz, int durationMs)
{
    const auto start = std::chrono::steady_clock::now();
    playTone(frequencyHz, durationMs);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    say("tone " + std::to_string(took.count()));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "console") {
        // As the program runs it: the window system on the main thread.
        return startProgramThread(runConsole) ? serveWindowSystem() : runConsole();
    }
    if (mode == "events") {
        return runEvents(argc > 2 ? std::stoi(argv[2]) : 10);
    }
    if (mode == "tone" && argc > 3) {
        return runTone(std::stoi(argv[2]), std::stoi(argv[3]));
    }
    std::cerr << "usage: window_probe console | events | tone HZ MS\n";
    return 2;
}
