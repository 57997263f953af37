#include "program.h"

#if !defined(_WIN32)
#include <csignal>
#endif

int main()
{
#if !defined(_WIN32)
    // Past a file-size limit a write should fail, so that a save keeps the old
    // image, rather than end the program.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    return runProgram();
}
