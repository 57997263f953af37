// The screen saver stays off while the window is open; the setting found
// when it was suspended comes back when it is restored.
#include "platform/platform.h"

#include <SDL.h>

namespace {

struct ScreenSaver {
    bool suspended = false;
    bool wasEnabled = false;
};

ScreenSaver screenSaver;

} // namespace

void suspendScreenSaver()
{
    if (screenSaver.suspended) {
        return;
    }
    screenSaver.wasEnabled = SDL_IsScreenSaverEnabled() == SDL_TRUE;
    SDL_DisableScreenSaver();
    screenSaver.suspended = true;
}

void restoreScreenSaver()
{
    if (!screenSaver.suspended) {
        return;
    }
    if (screenSaver.wasEnabled) {
        SDL_EnableScreenSaver();
    }
    screenSaver.suspended = false;
}
