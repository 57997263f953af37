// The command line's standard streams and terminal: the password asked
// without echo, and on Windows the arguments and output as UTF-8.
#include "app/command_line.h"

#include <cstdio>

#include <cstdint>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace {

bool readStandardInputLine(std::string& line)
{
    line.clear();
    int c = std::fgetc(stdin);
    if (c == EOF) {
        return false;
    }
    while (c != EOF && c != '\n') {
        line += static_cast<char>(c);
        c = std::fgetc(stdin);
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return true;
}

// Standard input as bytes, untranslated, at most limitBytes of them.
bool readStandardInputBytes(size_t limitBytes, std::vector<uint8_t>& bytes)
{
#if defined(_WIN32)
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    bytes.clear();
    uint8_t buffer[65536];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
        if (got > limitBytes - bytes.size()) {
            return false;
        }
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    return std::ferror(stdin) == 0;
}

#if defined(_WIN32)

std::string utf8Of(const std::wstring& text)
{
    if (text.empty()) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

bool askTerminal(const std::string& prompt, std::string& answer)
{
    const HANDLE input =
        CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD mode = 0;
    if (!GetConsoleMode(input, &mode)) {
        CloseHandle(input);
        return false;
    }
    const HANDLE output =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    const std::wstring widePrompt(prompt.begin(), prompt.end());
    DWORD written = 0;
    if (output != INVALID_HANDLE_VALUE) {
        WriteConsoleW(output, widePrompt.data(), static_cast<DWORD>(widePrompt.size()), &written,
                      nullptr);
    }
    SetConsoleMode(input, (mode | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) &
                              ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    std::wstring typed;
    wchar_t buffer[256];
    DWORD got = 0;
    bool ended = false;
    while (!ended && ReadConsoleW(input, buffer, 256, &got, nullptr) && got > 0) {
        for (DWORD i = 0; i < got; ++i) {
            if (buffer[i] == L'\n') {
                ended = true;
                break;
            }
            if (buffer[i] != L'\r') {
                typed += buffer[i];
            }
        }
    }
    SetConsoleMode(input, mode);
    if (output != INVALID_HANDLE_VALUE) {
        WriteConsoleW(output, L"\r\n", 2, &written, nullptr);
        CloseHandle(output);
    }
    CloseHandle(input);
    answer = utf8Of(typed);
    return true;
}

#else

bool askTerminal(const std::string& prompt, std::string& answer)
{
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) {
        return false;
    }
    termios saved{};
    if (::tcgetattr(tty, &saved) != 0) {
        ::close(tty);
        return false;
    }
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    // Echo goes off before the prompt shows: an answer typed at the prompt
    // is then neither echoed nor thrown away by the flush.
    ::tcsetattr(tty, TCSAFLUSH, &quiet);
    (void)!::write(tty, prompt.data(), prompt.size());
    answer.clear();
    char c = 0;
    while (::read(tty, &c, 1) == 1 && c != '\n') {
        answer += c;
    }
    if (!answer.empty() && answer.back() == '\r') {
        answer.pop_back();
    }
    ::tcsetattr(tty, TCSAFLUSH, &saved);
    ::close(tty);
    return true;
}

#endif

void writeAll(std::FILE* stream, const std::string& text)
{
    if (!text.empty()) {
        std::fwrite(text.data(), 1, text.size(), stream);
    }
    std::fflush(stream);
}

} // namespace

int runCommandLineProgram(const std::vector<std::string>& arguments)
{
#if defined(_WIN32)
    // UTF-8 reaches a console as UTF-8 while the command runs; the console's
    // own code page comes back after it.
    const UINT outputCodePage = GetConsoleOutputCP();
    SetConsoleOutputCP(CP_UTF8);
#endif
    CommandIo io;
    io.readInputLine = readStandardInputLine;
    io.readInputBytes = readStandardInputBytes;
    io.askTerminal = askTerminal;
    const int status = runCommand(arguments, io);
#if defined(_WIN32)
    if (io.outIsPicture) {
        _setmode(_fileno(stdout), _O_BINARY);
    }
#endif
    writeAll(stdout, io.out);
    writeAll(stderr, io.err);
#if defined(_WIN32)
    if (outputCodePage != 0) {
        SetConsoleOutputCP(outputCodePage);
    }
#endif
    return status;
}
