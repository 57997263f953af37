#include "app/command_line.h"
#include "app/program.h"
#include "platform/platform.h"

#include <cstdio>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>

#include <shellapi.h>
#else
#include <csignal>
#endif

namespace {

// The arguments after the program's name, as UTF-8 on every platform.
std::vector<std::string> argumentsOf(int argc, char** argv)
{
#if defined(_WIN32)
    (void)argc;
    (void)argv;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 1; wide != nullptr && i < count; ++i) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string argument(static_cast<size_t>(size > 0 ? size - 1 : 0), '\0');
        WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, argument.data(), size, nullptr, nullptr);
        arguments.push_back(argument);
    }
    LocalFree(wide);
    return arguments;
#else
    // A program may be started with no arguments at all, not even its name.
    if (argc < 2) {
        return {};
    }
    return std::vector<std::string>(argv + 1, argv + argc);
#endif
}

} // namespace

int main(int argc, char** argv)
{
#if !defined(_WIN32)
    // Past a file-size limit a write should fail, so that a save keeps the old
    // image, rather than end the program.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    const std::vector<std::string> arguments = argumentsOf(argc, argv);
    if (!arguments.empty()) {
#if defined(VELMARROW_COMMANDS_ELSEWHERE)
        // Commands are the command-line program's, which starts this one.
        std::fputs("velmarrow: the window program takes no command; run velmarrow COMMAND\n",
                   stderr);
        return 2;
#else
        return runCommandLineProgram(arguments);
#endif
    }
    // The window system decides which thread the program runs on: with SDL
    // this one serves the window system, elsewhere it runs the menu.
    if (startProgramThread(runProgram)) {
        return serveWindowSystem();
    }
    return runProgram();
}
