// The entry point of `velmarrow` on Linux: the command line linked on its
// own, without the window and the libraries it loads, so that a command
// costs little more than starting a process. Without a command it becomes
// the window program, which lies in the libexec folder once installed and
// in the build folder's libexec/velmarrow beside it.
#include "app/command_line.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#ifndef VELMARROW_INSTALLED_WINDOW_PROGRAM
#define VELMARROW_INSTALLED_WINDOW_PROGRAM "../libexec/velmarrow/velmarrow"
#endif
#ifndef VELMARROW_BUILT_WINDOW_PROGRAM
#define VELMARROW_BUILT_WINDOW_PROGRAM "libexec/velmarrow/velmarrow"
#endif

namespace {

// The folder this program was started from, with its final slash: where
// the running file is, links followed, or else the folder argv[0] names.
std::string ownFolder(const char* argv0)
{
    std::string path(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    if (length > 0 && static_cast<size_t>(length) < path.size()) {
        path.resize(static_cast<size_t>(length));
    } else {
        path = argv0 != nullptr ? argv0 : "";
    }
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Replaces this process with the window program; returns only when neither
// place holds one that starts.
int openWindow(char** argv)
{
    const std::string folder = ownFolder(argv[0]);
    int error = ENOENT;
    for (const char* relative :
         {VELMARROW_INSTALLED_WINDOW_PROGRAM, VELMARROW_BUILT_WINDOW_PROGRAM}) {
        const std::string program = folder + relative;
        ::execv(program.c_str(), argv);
        if (errno != ENOENT) {
            error = errno;
        }
    }
    std::fprintf(stderr, "velmarrow: cannot start the window program %s%s (%s)\n", folder.c_str(),
                 VELMARROW_INSTALLED_WINDOW_PROGRAM, std::strerror(error));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        return openWindow(argv);
    }
    // Past a file-size limit a write should fail, so that a save keeps the old
    // image, rather than end the program.
    std::signal(SIGXFSZ, SIG_IGN);
    return runCommandLineProgram(std::vector<std::string>(argv + 1, argv + argc));
}
