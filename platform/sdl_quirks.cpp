// Fixes for the libraries under SDL: Xlib's window titles and ALSA's
// complaints.
#include "platform/sdl_window.h"

#include <clocale>
#include <string_view>

#if defined(__linux__)
#include <dlfcn.h>
#include <langinfo.h>
#endif

#if defined(__linux__)
namespace {

void ignoreAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

} // namespace

// Xlib encodes window titles in the C library's character type locale, which
// stays "C" unless a program changes it: SDL's UTF-8 title then becomes a
// mangled WM_NAME and no _NET_WM_NAME at all. A UTF-8 character type fixes
// both; the byte classes of <cctype> stay those of "C" for all 256 bytes.
void useUtf8CharacterType()
{
    const char* codeset = nl_langinfo(CODESET);
    if (codeset != nullptr && std::string_view(codeset) == "UTF-8") {
        return;
    }
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) {
        std::setlocale(LC_CTYPE, "C.utf8");
    }
}

// ALSA reports a missing sound card with a page of lines on stderr. Silence
// it through its own error hook, in the copy that SDL has already loaded.
void silenceAlsa()
{
    const char* driver = SDL_GetCurrentAudioDriver();
    if (driver == nullptr || std::string_view(driver) != "alsa") {
        return;
    }
    void* alsa = dlopen("libasound.so.2", RTLD_LAZY | RTLD_NOLOAD);
    if (alsa == nullptr) {
        return;
    }
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    if (void* symbol = dlsym(alsa, "snd_lib_error_set_handler")) {
        reinterpret_cast<SetHandler>(symbol)(ignoreAlsaMessage);
    }
    dlclose(alsa);
}
#else
void useUtf8CharacterType() {}
void silenceAlsa() {}
#endif
