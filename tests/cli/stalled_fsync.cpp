// An LD_PRELOAD library for the command-line tests: every fsync waits until a
// signal ends the process, so a test can catch a save while it syncs and send
// that signal itself, with no race against the save finishing first.
#include <cerrno>
#include <ctime>

extern "C" int fsync(int)
{
    for (;;) {
        timespec wait{3600, 0};
        while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
        }
    }
}
