// Presenting through the window's own framebuffer, where the video driver
// has one (X11): rows are copied into SDL's window surface and only they are
// sent to the display; a window or a screen larger than the picture gets it
// enlarged by whole steps and centred on black.
#include "platform/sdl_window.h"
#include "platform/window_scale.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// Copies count pixels of 0xAARRGGBB into one surface row.
void copyToSurface(SDL_Surface* surface, const uint32_t* source, int count, int x, int y)
{
    auto* destination = static_cast<uint8_t*>(surface->pixels) +
                        static_cast<ptrdiff_t>(y) * surface->pitch +
                        static_cast<ptrdiff_t>(x) * surface->format->BytesPerPixel;
    if (surface->format->format == SDL_PIXELFORMAT_XRGB8888) {
        std::memcpy(destination, source, static_cast<size_t>(count) * 4);
    } else {
        SDL_ConvertPixels(count, 1, SDL_PIXELFORMAT_XRGB8888, source, count * 4,
                          surface->format->format, destination, surface->pitch);
    }
}

void copyRowsWindowed(SdlWindow& sdl, SDL_Surface* surface, const uint32_t* pixels, int firstRow,
                      int lastRow, const uint8_t* blackRows)
{
    const int width = std::min(sdl.width, surface->w);
    lastRow = std::min(lastRow, surface->h - 1);
    if (width <= 0 || lastRow < firstRow) {
        return;
    }
    // A black row over a surface row that is black already is left alone:
    // the window's first picture touches the surface only where it is not
    // black, as a program that draws straight into it would.
    std::vector<uint8_t>& surfaceBlack = sdl.blackSurfaceRows;
    for (int y = firstRow; y <= lastRow; ++y) {
        const auto row = static_cast<size_t>(y);
        const bool black = blackRows != nullptr && blackRows[row] != 0;
        if (black && row < surfaceBlack.size() && surfaceBlack[row] != 0) {
            continue;
        }
        copyToSurface(surface, pixels + row * static_cast<size_t>(sdl.width), width, 0, y);
        if (row < surfaceBlack.size()) {
            surfaceBlack[row] = black && width == surface->w ? 1 : 0;
        }
    }
    SDL_Rect rect{0, firstRow, width, lastRow - firstRow + 1};
    SDL_UpdateWindowSurfaceRects(sdl.window, &rect, 1);
}

// Each pixel repeated scale times across and down (nearest neighbour).
void copyRowsScaled(SdlWindow& sdl, SDL_Surface* surface, const Placement& p,
                    const uint32_t* pixels, int firstRow, int lastRow)
{
    // The surface's rows no longer follow the picture's one for one.
    std::fill(sdl.blackSurfaceRows.begin(), sdl.blackSurfaceRows.end(), uint8_t{0});
    const int scaledWidth = std::min(sdl.width * p.scale, surface->w - p.x);
    const bool wholePicture = firstRow == 0 && lastRow == sdl.height - 1;
    if (wholePicture && leavesMargins(p, surface->w, surface->h, sdl.width, sdl.height)) {
        SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    }
    sdl.scaledRow.resize(static_cast<size_t>(sdl.width) * static_cast<size_t>(p.scale));
    int lastY = -1;
    for (int row = firstRow; row <= lastRow; ++row) {
        const uint32_t* source = pixels + static_cast<size_t>(row) * static_cast<size_t>(sdl.width);
        for (int x = 0; x < sdl.width; ++x) {
            std::fill_n(sdl.scaledRow.begin() + static_cast<ptrdiff_t>(x) * p.scale, p.scale,
                        source[x]);
        }
        for (int k = 0; k < p.scale; ++k) {
            const int y = p.y + row * p.scale + k;
            if (y >= surface->h) {
                break;
            }
            copyToSurface(surface, sdl.scaledRow.data(), scaledWidth, p.x, y);
            lastY = y;
        }
    }
    if (wholePicture) {
        SDL_UpdateWindowSurface(sdl.window);
    } else if (lastY >= 0) {
        const int topY = p.y + firstRow * p.scale;
        SDL_Rect rect{p.x, topY, scaledWidth, lastY - topY + 1};
        SDL_UpdateWindowSurfaceRects(sdl.window, &rect, 1);
    }
}

// Whether the memory a fresh surface's pixels lie in could be made zero
// without writing it: shared memory (X11's, most often) gives its pages
// back, a private buffer drops them, and either reads as zero after; the
// parts of pages at its ends are written. False when neither works (device
// memory, say) or the pages did not go, and then nothing is known.
bool blankWithoutTouching(void* pixels, size_t bytes)
{
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pageSize <= 0) {
        return false;
    }
    const auto pageBytes = static_cast<uintptr_t>(pageSize);
    const auto start = reinterpret_cast<uintptr_t>(pixels);
    const uintptr_t end = start + bytes;
    const uintptr_t firstPage = (start + pageBytes - 1) / pageBytes * pageBytes;
    const uintptr_t endPage = end / pageBytes * pageBytes;
    if (endPage <= firstPage) {
        return false;
    }
    void* pages = reinterpret_cast<void*>(firstPage);
    const size_t pagesBytes = endPage - firstPage;
    if (madvise(pages, pagesBytes, MADV_REMOVE) != 0 &&
        madvise(pages, pagesBytes, MADV_DONTNEED) != 0) {
        return false;
    }
    // Dropped pages of a private buffer are no longer resident; pages that
    // stayed (a shared mapping that gives none back) still hold their bytes.
    std::vector<unsigned char> resident(pagesBytes / pageBytes);
    if (mincore(pages, pagesBytes, resident.data()) != 0 ||
        std::any_of(resident.begin(), resident.end(),
                    [](unsigned char page) { return (page & 1) != 0; })) {
        return false;
    }
    std::memset(pixels, 0, firstPage - start);
    std::memset(reinterpret_cast<void*>(endPage), 0, end - endPage);
    return true;
}

// Notes which rows of the window surface are black: every one of a fresh
// surface made zero, none of one that could not be.
void knowSurface(SdlWindow& sdl, SDL_Surface* surface)
{
    if (surface->pixels == sdl.blankedPixels) {
        return;
    }
    sdl.blankedPixels = surface->pixels;
    const bool blank =
        surface->format->format == SDL_PIXELFORMAT_XRGB8888 && !SDL_MUSTLOCK(surface) &&
        blankWithoutTouching(surface->pixels,
                             static_cast<size_t>(surface->pitch) * static_cast<size_t>(surface->h));
    sdl.blackSurfaceRows.assign(static_cast<size_t>(surface->h), blank ? 1 : 0);
}

// SDL makes the surface on first use and anew after every size change.
bool startFramebuffer(SdlWindow& sdl, std::string& error)
{
    if (SDL_GetWindowSurface(sdl.window) == nullptr) {
        error = std::string("the window has no drawing surface: ") + SDL_GetError();
        return false;
    }
    return true;
}

void presentToFramebuffer(SdlWindow& sdl, const uint32_t* pixels, int firstRow, int lastRow,
                          const uint8_t* blackRows)
{
    SDL_Surface* target = SDL_GetWindowSurface(sdl.window);
    if (target == nullptr) {
        return;
    }
    knowSurface(sdl, target);
    const bool mustLock = SDL_MUSTLOCK(target);
    if (mustLock && SDL_LockSurface(target) != 0) {
        return;
    }
    const Placement p = placePicture(target->w, target->h, sdl.width, sdl.height);
    if (p.scale == 1 && !leavesMargins(p, target->w, target->h, sdl.width, sdl.height)) {
        copyRowsWindowed(sdl, target, pixels, firstRow, lastRow, blackRows);
    } else {
        copyRowsScaled(sdl, target, p, pixels, firstRow, lastRow);
    }
    if (mustLock) {
        SDL_UnlockSurface(target);
    }
}

// The surface is SDL's, freed with the window.
void stopFramebuffer(SdlWindow& sdl)
{
    sdl.scaledRow = {};
    sdl.blankedPixels = nullptr;
    sdl.blackSurfaceRows = {};
}

} // namespace

const SdlPresenter framebufferPresenter{startFramebuffer, presentToFramebuffer, stopFramebuffer};
