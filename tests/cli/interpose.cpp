// An LD_PRELOAD library for the command-line tests, which catch a save at its
// worst moments; the environment chooses what it does:
//   VELMARROW_STALL_FSYNC=1     every fsync waits until a signal ends the
//                               process, so a test can signal a save while
//                               it syncs, with no race against it finishing
//   VELMARROW_SIGNAL_AT_LOCK=N  the first flock, which locks a save's new
//                               temporary file, sends signal N to the
//                               process as soon as the lock is taken
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

bool chosen(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

} // namespace

extern "C" int fsync(int fd)
{
    if (chosen("VELMARROW_STALL_FSYNC")) {
        for (;;) {
            timespec wait{3600, 0};
            while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
            }
        }
    }
    return static_cast<int>(syscall(SYS_fsync, fd));
}

extern "C" int flock(int fd, int operation)
{
    static bool signalled = false;
    const int result = static_cast<int>(syscall(SYS_flock, fd, operation));
    if (!signalled && chosen("VELMARROW_SIGNAL_AT_LOCK")) {
        signalled = true;
        kill(getpid(), std::atoi(std::getenv("VELMARROW_SIGNAL_AT_LOCK")));
    }
    return result;
}
