// Long-session driver: runs the program's make and read flows in-process for
// many cycles in a fresh working directory, checks that every line read back
// reaches Messages.txt, and prints the memory figures at cycle 1 and at the
// end. Built on the fake backend (velmarrow_soak) and, where SDL is built, on
// the real one (velmarrow_soak_sdl; SDL_VIDEODRIVER=dummy needs no display).
//
//   velmarrow_soak [--cycles N] [--max-growth-kb K] [--keep]
//
// Exit code 0 when every cycle kept its lines and the peak memory grew by at
// most K kB (when given) from cycle 1 to the last; 1 otherwise.
#include "platform/platform.h"
#include "tools/soak_session.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

struct Options {
    uint32_t cycles = 1000;
    long maxGrowthKb = -1; // no limit
    bool keep = false;
};

bool parseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--cycles" && i + 1 < argc) {
            options.cycles = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (argument == "--max-growth-kb" && i + 1 < argc) {
            options.maxGrowthKb = std::strtol(argv[++i], nullptr, 10);
        } else if (argument == "--keep") {
            options.keep = true;
        } else {
            return false;
        }
    }
    return options.cycles > 0;
}

Options options;

// The session, on the thread the window system gives the program.
int runSoak()
{
    std::string folder =
        (std::filesystem::temp_directory_path() / "velmarrow-soak-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr || chdir(folder.c_str()) != 0) {
        std::perror("velmarrow_soak: working directory");
        return 2;
    }

    ProgramState state;
    if (!startProgram(state)) {
        std::fprintf(stderr, "velmarrow_soak: cannot open the window: %s\n", windowError().c_str());
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    size_t messagesBytes = 0;
    long firstPeakKb = 0;
    long firstResidentKb = 0;
    std::string problem;
    uint32_t done = 0;
    for (uint32_t cycle = 1; cycle <= options.cycles && problem.empty(); ++cycle) {
        problem = runSoakCycle(state, cycle, messagesBytes);
        done = cycle;
        if (cycle == 1) {
            firstPeakKb = statusKilobytes("VmHWM");
            firstResidentKb = statusKilobytes("VmRSS");
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long lastPeakKb = statusKilobytes("VmHWM");
    const long lastResidentKb = statusKilobytes("VmRSS");
    closeWindow();

    std::printf("cycles: %u (each: typed make, read, make from ToHide.txt, read)\n", done);
    std::printf("time: %.1f s, %.2f ms per cycle\n", seconds, 1000.0 * seconds / done);
    std::printf("Messages.txt: %zu bytes, %u lines, all as read back\n", messagesBytes,
                problem.empty() ? 2 * done : 2 * (done - 1));
    std::printf("VmHWM (peak): %ld kB after cycle 1, %ld kB after cycle %u (%+ld kB)\n",
                firstPeakKb, lastPeakKb, done, lastPeakKb - firstPeakKb);
    std::printf("VmRSS: %ld kB after cycle 1, %ld kB after cycle %u (%+ld kB)\n", firstResidentKb,
                lastResidentKb, done, lastResidentKb - firstResidentKb);

    if (options.keep) {
        std::printf("working directory kept: %s\n", folder.c_str());
    } else {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    if (!problem.empty()) {
        std::printf("FAILED: %s\n", problem.c_str());
        return 1;
    }
    if (options.maxGrowthKb >= 0 && lastPeakKb - firstPeakKb > options.maxGrowthKb) {
        std::printf("FAILED: the peak grew by more than %ld kB\n", options.maxGrowthKb);
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (!parseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: %s [--cycles N] [--max-growth-kb K] [--keep]\n", argv[0]);
        return 2;
    }
    return startProgramThread(runSoak) ? serveWindowSystem() : runSoak();
}
