// The fault seam of os_file.h. Only tests arm it; otherwise each call costs a
// counter increment and a comparison.
#include "files/os_file.h"

#include <array>
#include <cerrno>

namespace {

constexpr size_t callKinds = static_cast<size_t>(OsCall::Close) + 1;

struct FaultState {
    bool armed = false;
    OsCall call = OsCall::Open;
    int count = 0;
    int errorCode = 0;
    std::array<int, callKinds> made{};
};

FaultState& faultState()
{
    static FaultState state;
    return state;
}

} // namespace

void osArmFault(OsCall call, int count, int errorCode)
{
    faultState() = FaultState{true, call, count, errorCode, {}};
}

void osDisarmFault()
{
    faultState() = FaultState{};
}

int osCallsMade(OsCall call)
{
    return faultState().made[static_cast<size_t>(call)];
}

bool osFaultHits(OsCall call)
{
    FaultState& state = faultState();
    const int made = ++state.made[static_cast<size_t>(call)];
    if (!state.armed || state.call != call || made != state.count) {
        return false;
    }
    errno = state.errorCode;
    return true;
}
