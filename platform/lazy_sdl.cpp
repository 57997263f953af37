// SDL2 loaded when the window first needs it rather than when the program
// starts: libSDL2 pulls in some fifty libraries (X11, Wayland, PulseAudio and
// theirs), and mapping them costs about 9 ms, several times the whole of a
// command-line run, which never opens a window.
//
// Every function the library exports gets a trampoline of its own name here,
// listed at build time from the library itself (sdl_trampolines.inc), so the
// backend calls SDL as usual and links without -lSDL2. A trampoline jumps
// through its table entry; an empty entry goes to the resolver, which loads
// the library once, looks up that one function, fills its entry and jumps on
// with the caller's registers as they were. Only the fifty or so functions
// the window calls are ever looked up, not the eight hundred SDL has, whose
// names alone would be pages to read at start. x86-64 System V only.
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <dlfcn.h>

#ifndef VELMARROW_SDL_SONAME
#error "VELMARROW_SDL_SONAME names the SDL2 library to load"
#endif

namespace {

// clang-format off
constexpr const char* sdlNames[] = {
#define VELMARROW_SDL_TRAMPOLINE(name, index) #name,
#include "sdl_trampolines.inc"
#undef VELMARROW_SDL_TRAMPOLINE
};
// clang-format on
constexpr size_t sdlCount = sizeof sdlNames / sizeof sdlNames[0];

std::once_flag loaded;
void* library = nullptr;

void loadSdl();

} // namespace

extern "C" {

// Read by the trampolines; each entry is filled when its function is first
// called, before that call goes on.
__attribute__((visibility("hidden"))) void* velmarrowSdlTable[sdlCount] = {};

__attribute__((visibility("hidden"), used)) void* velmarrowSdlAddress(unsigned index)
{
    std::call_once(loaded, loadSdl);
    if (index >= sdlCount) {
        std::fprintf(stderr, "velmarrow: an SDL function is missing from %s\n",
                     VELMARROW_SDL_SONAME);
        std::_Exit(1);
    }
    // Trampolines read their entry without a lock: one that finds it empty
    // while another thread looks the function up looks it up too, and both
    // store the same address, whole.
    void* address = __atomic_load_n(&velmarrowSdlTable[index], __ATOMIC_ACQUIRE);
    if (address == nullptr) {
        address = dlsym(library, sdlNames[index]);
        __atomic_store_n(&velmarrowSdlTable[index], address, __ATOMIC_RELEASE);
    }
    if (address == nullptr) {
        std::fprintf(stderr, "velmarrow: %s is missing from %s\n", sdlNames[index],
                     VELMARROW_SDL_SONAME);
        std::_Exit(1);
    }
    return address;
}
}

namespace {

void loadSdl()
{
    library = dlopen(VELMARROW_SDL_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "velmarrow: the window needs %s: %s\n", VELMARROW_SDL_SONAME,
                     dlerror());
        std::_Exit(1);
    }
}

} // namespace

// The resolver keeps every argument register: the six integer ones, %rax (the
// vector count of a variadic call) and %xmm0 to %xmm7. On entry %rsp is 8 past
// a multiple of 16; seven pushes and 128 bytes bring it to one for the call.
// clang-format off
#define VELMARROW_SDL_TRAMPOLINE(name, index)                                                      \
    "\n.globl " #name "\n.type " #name ", @function\n" #name ":\n"                                 \
    "  endbr64\n"                                                                                  \
    "  movq velmarrowSdlTable+8*" #index "(%rip), %r11\n"                                          \
    "  testq %r11, %r11\n"                                                                         \
    "  jz 1f\n"                                                                                    \
    "  jmp *%r11\n"                                                                                \
    "1:\n"                                                                                         \
    "  movl $" #index ", %r11d\n"                                                                  \
    "  jmp velmarrowSdlResolve\n"                                                                  \
    ".size " #name ", .-" #name "\n"
__asm__(
    ".text\n"
    ".hidden velmarrowSdlTable\n"
    ".hidden velmarrowSdlAddress\n"
    ".p2align 4\n"
    "velmarrowSdlResolve:\n"
    "  pushq %rdi\n  pushq %rsi\n  pushq %rdx\n  pushq %rcx\n  pushq %r8\n  pushq %r9\n  pushq %rax\n"
    "  subq $128, %rsp\n"
    "  movdqu %xmm0, 0(%rsp)\n  movdqu %xmm1, 16(%rsp)\n  movdqu %xmm2, 32(%rsp)\n"
    "  movdqu %xmm3, 48(%rsp)\n  movdqu %xmm4, 64(%rsp)\n  movdqu %xmm5, 80(%rsp)\n"
    "  movdqu %xmm6, 96(%rsp)\n  movdqu %xmm7, 112(%rsp)\n"
    "  movl %r11d, %edi\n"
    "  call velmarrowSdlAddress\n"
    "  movq %rax, %r11\n"
    "  movdqu 0(%rsp), %xmm0\n  movdqu 16(%rsp), %xmm1\n  movdqu 32(%rsp), %xmm2\n"
    "  movdqu 48(%rsp), %xmm3\n  movdqu 64(%rsp), %xmm4\n  movdqu 80(%rsp), %xmm5\n"
    "  movdqu 96(%rsp), %xmm6\n  movdqu 112(%rsp), %xmm7\n"
    "  addq $128, %rsp\n"
    "  popq %rax\n  popq %r9\n  popq %r8\n  popq %rcx\n  popq %rdx\n  popq %rsi\n  popq %rdi\n"
    "  jmp *%r11\n"
#include "sdl_trampolines.inc"
);
#undef VELMARROW_SDL_TRAMPOLINE
// clang-format on
