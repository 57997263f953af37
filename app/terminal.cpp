// The command line's standard streams and terminal: the password asked
// without echo, and on Windows the arguments and output as UTF-8. A signal
// that ends the command (Ctrl+C, a hang-up, kill) first gives the terminal
// its echo back and removes the file a save was writing; a failed write of
// standard output is reported like any other.
#include "app/command_line.h"
#include "files/file_ops.h"

#include <cerrno>
#include <cstdio>

#include <cstdint>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace {

int readStandardInputByte()
{
    const int c = std::fgetc(stdin);
    return c == EOF ? -1 : c;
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

// The console's mode while its echo is off, for the Ctrl+C handler, which
// runs in a thread of its own.
struct ConsolePrompt {
    HANDLE input = INVALID_HANDLE_VALUE;
    DWORD mode = 0;
    volatile LONG active = 0;
};
ConsolePrompt consolePrompt;

BOOL WINAPI restoreConsoleOnBreak(DWORD)
{
    if (InterlockedCompareExchange(&consolePrompt.active, 0, 1) == 1) {
        SetConsoleMode(consolePrompt.input, consolePrompt.mode);
    }
    return FALSE; // and the process ends as it would have
}

LineRead askTerminal(const std::string& prompt, std::string& answer)
{
    answer.clear();
    const HANDLE input =
        CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE) {
        return LineRead::NoLine;
    }
    DWORD mode = 0;
    if (!GetConsoleMode(input, &mode)) {
        CloseHandle(input);
        return LineRead::NoLine;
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
    consolePrompt.input = input;
    consolePrompt.mode = mode;
    InterlockedExchange(&consolePrompt.active, 1);
    SetConsoleCtrlHandler(restoreConsoleOnBreak, TRUE);
    SetConsoleMode(input, (mode | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) &
                              ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    std::wstring typed;
    wchar_t buffer[256];
    DWORD got = 0;
    bool ended = false;
    bool tooLong = false;
    while (!ended && ReadConsoleW(input, buffer, 256, &got, nullptr) && got > 0) {
        for (DWORD i = 0; i < got; ++i) {
            if (buffer[i] == L'\n') {
                ended = true;
                break;
            }
            // Every UTF-16 unit is at least a byte of UTF-8.
            tooLong = tooLong || typed.size() == passwordLineLimitBytes();
            if (buffer[i] != L'\r' && !tooLong) {
                typed += buffer[i];
            }
        }
    }
    if (InterlockedExchange(&consolePrompt.active, 0) == 1) {
        SetConsoleMode(input, mode);
    }
    SetConsoleCtrlHandler(restoreConsoleOnBreak, FALSE);
    if (output != INVALID_HANDLE_VALUE) {
        WriteConsoleW(output, L"\r\n", 2, &written, nullptr);
        CloseHandle(output);
    }
    CloseHandle(input);
    if (tooLong) {
        return LineRead::TooLong;
    }
    answer = utf8Of(typed);
    return LineRead::Line;
}

void handleEndingSignals() {}

void takeClosedStandardDescriptors() {}

#else

// The terminal while its echo is off, for the signal handlers.
struct TerminalPrompt {
    int tty = -1;
    termios saved{};
    termios quiet{};
    const char* prompt = nullptr;
    size_t promptBytes = 0;
    volatile std::sig_atomic_t active = 0;
};
TerminalPrompt terminalPrompt;

LineRead askTerminal(const std::string& prompt, std::string& answer)
{
    answer.clear();
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) {
        return LineRead::NoLine;
    }
    termios saved{};
    if (::tcgetattr(tty, &saved) != 0) {
        ::close(tty);
        return LineRead::NoLine;
    }
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    terminalPrompt.tty = tty;
    terminalPrompt.saved = saved;
    terminalPrompt.quiet = quiet;
    terminalPrompt.prompt = prompt.data();
    terminalPrompt.promptBytes = prompt.size();
    terminalPrompt.active = 1;
    // Echo goes off before the prompt shows: an answer typed at the prompt
    // is then neither echoed nor thrown away by the flush.
    ::tcsetattr(tty, TCSAFLUSH, &quiet);
    (void)!::write(tty, prompt.data(), prompt.size());
    const LineRead read = readPasswordLine(
        [tty] {
            unsigned char c = 0;
            ssize_t got = 0;
            do {
                got = ::read(tty, &c, 1);
            } while (got < 0 && errno == EINTR);
            return got == 1 ? int{c} : -1;
        },
        answer);
    // A line cut short is still a line: Ctrl+D, or a terminal gone.
    ::tcsetattr(tty, TCSAFLUSH, &saved);
    terminalPrompt.active = 0;
    ::close(tty);
    return read == LineRead::TooLong ? LineRead::TooLong : LineRead::Line;
}

// Undoes what the command has under way, then ends as the signal would have.
void endOnSignal(int signalNumber)
{
    const int error = errno;
    removeSaveUnderWay();
    if (terminalPrompt.active != 0) {
        ::tcsetattr(terminalPrompt.tty, TCSAFLUSH, &terminalPrompt.saved);
        // The prompt's line ends, as Enter would have ended it.
        (void)!::write(terminalPrompt.tty, "\n", 1);
    }
    errno = error;
    // The handler was reset on entry (SA_RESETHAND) and does not block the
    // signal (SA_NODEFER): this ends the process.
    ::raise(signalNumber);
}

// Ctrl+Z at the prompt: the shell gets its terminal back with echo on while
// the command is stopped, and the prompt asks again, echo off, once it goes on.
void stopOnSignal(int signalNumber)
{
    const int error = errno;
    const bool prompting = terminalPrompt.active != 0;
    if (prompting) {
        ::tcsetattr(terminalPrompt.tty, TCSANOW, &terminalPrompt.saved);
        (void)!::write(terminalPrompt.tty, "\n", 1);
    }
    // Stopped as the default action stops, here, until SIGCONT.
    struct sigaction handler {};
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    ::sigaction(signalNumber, &stop, &handler);
    sigset_t only{};
    sigset_t before{};
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    ::sigprocmask(SIG_UNBLOCK, &only, &before);
    ::raise(signalNumber);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    ::sigaction(signalNumber, &handler, nullptr);
    if (prompting && terminalPrompt.active != 0) {
        ::tcsetattr(terminalPrompt.tty, TCSANOW, &terminalPrompt.quiet);
        (void)!::write(terminalPrompt.tty, terminalPrompt.prompt, terminalPrompt.promptBytes);
    }
    errno = error;
}

// A standard descriptor closed before the start would be the number the next
// file opened gets, and so where output went: a save's temporary file could
// become standard output. Each closed one is taken by the null device,
// opened the other way round, so that using it fails as a closed one does.
// (The Windows runtime keeps its three numbers whatever their handles.)
void takeClosedStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            // The lowest free number: this one.
            ::open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
        }
    }
}

// Signals that someone left ignored (nohup, a background job) stay ignored.
void handleEndingSignals()
{
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction previous {};
        if (::sigaction(signalNumber, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action {};
        action.sa_handler = endOnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND | SA_NODEFER;
        ::sigaction(signalNumber, &action, nullptr);
    }
    struct sigaction previous {};
    if (::sigaction(SIGTSTP, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN) {
        struct sigaction action {};
        action.sa_handler = stopOnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGTSTP, &action, nullptr);
    }
}

#endif

// The errno of a failed write: the C runtime on Windows calls a pipe whose
// reader has gone an invalid argument.
int writeError()
{
#if defined(_WIN32)
    const DWORD error = GetLastError();
    if (errno == EINVAL && (error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE ||
                            error == ERROR_PIPE_NOT_CONNECTED)) {
        return EPIPE;
    }
#endif
    return errno != 0 ? errno : EIO;
}

// Writes text and closes the stream, the command's last step with it: 0, or
// the errno of the write, flush or close that failed. A stream closed
// before the program started, with nothing to write, is no failure.
int writeAndClose(std::FILE* stream, const std::string& text)
{
    int error = 0;
    errno = 0;
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stream) != text.size()) {
        error = writeError();
    }
    if (std::fflush(stream) != 0 && error == 0) {
        error = writeError();
    }
    errno = 0;
    if (std::fclose(stream) != 0 && error == 0 && (!text.empty() || errno != EBADF)) {
        error = writeError();
    }
    return error;
}

} // namespace

int runCommandLineProgram(const std::vector<std::string>& arguments)
{
    takeClosedStandardDescriptors();
    handleEndingSignals();
#if defined(_WIN32)
    // UTF-8 reaches a console as UTF-8 while the command runs; the console's
    // own code page comes back after it.
    const UINT outputCodePage = GetConsoleOutputCP();
    SetConsoleOutputCP(CP_UTF8);
#endif
    CommandIo io;
    io.readInputByte = readStandardInputByte;
    io.readInputBytes = readStandardInputBytes;
    io.askTerminal = askTerminal;
    int status = runCommand(arguments, io);
#if defined(_WIN32)
    if (io.outIsPicture) {
        _setmode(_fileno(stdout), _O_BINARY);
    }
#endif
    if (const int error = writeAndClose(stdout, io.out)) {
        io.err += "velmarrow: standard output: cannot be written (" + systemReason(error) + ")\n";
        status = status == 0 ? 1 : status;
    }
    writeAndClose(stderr, io.err);
#if defined(_WIN32)
    if (outputCodePage != 0) {
        SetConsoleOutputCP(outputCodePage);
    }
#endif
    return status;
}
