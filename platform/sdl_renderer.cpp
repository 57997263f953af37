// Presenting for video drivers without a framebuffer (Wayland): the surface
// goes into a streaming texture, which the renderer enlarges by whole steps
// (nearest neighbour) and centres on black.
#include "platform/sdl_window.h"
#include "platform/window_scale.h"

#include <algorithm>
#include <cstring>

namespace {

bool startRenderer(SdlWindow& sdl, std::string& error)
{
    if (sdl.texture != nullptr) {
        return true;
    }
    // The window thread holds the screen lock while it presents: it must
    // never wait there for the display's next frame.
    SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
    if (sdl.renderer == nullptr) {
        sdl.renderer = SDL_CreateRenderer(sdl.window, -1, 0);
    }
    if (sdl.renderer != nullptr) {
        sdl.texture = SDL_CreateTexture(sdl.renderer, SDL_PIXELFORMAT_ARGB8888,
                                        SDL_TEXTUREACCESS_STREAMING, sdl.width, sdl.height);
    }
    if (sdl.texture == nullptr) {
        error = std::string("the window has no drawing surface: ") + SDL_GetError();
        return false;
    }
    SDL_SetTextureBlendMode(sdl.texture, SDL_BLENDMODE_NONE);
    SDL_SetTextureScaleMode(sdl.texture, SDL_ScaleModeNearest);
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(sdl.texture, nullptr, &pixels, &pitch) == 0) {
        std::memset(pixels, 0, static_cast<size_t>(pitch) * static_cast<size_t>(sdl.height));
        SDL_UnlockTexture(sdl.texture);
    }
    return true;
}

void copyRowsToTexture(SdlWindow& sdl, const uint32_t* pixels, int firstRow, int lastRow)
{
    SDL_Rect rect{0, firstRow, sdl.width, lastRow - firstRow + 1};
    void* target = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(sdl.texture, &rect, &target, &pitch) != 0) {
        return;
    }
    const auto width = static_cast<size_t>(sdl.width);
    for (int y = firstRow; y <= lastRow; ++y) {
        const uint32_t* source = pixels + static_cast<size_t>(y) * width;
        auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(target) +
                                                static_cast<ptrdiff_t>(y - firstRow) * pitch);
        // Opaque whatever the ignored top byte says: a compositor reads it as
        // the window's transparency.
        std::transform(source, source + width, row, [](uint32_t c) { return c | 0xFF000000u; });
    }
    SDL_UnlockTexture(sdl.texture);
}

// The whole frame, every time: the renderer keeps no picture between frames.
void presentWithRenderer(SdlWindow& sdl, const uint32_t* pixels, int firstRow, int lastRow,
                         const uint8_t*)
{
    copyRowsToTexture(sdl, pixels, firstRow, lastRow);
    int outputWidth = 0;
    int outputHeight = 0;
    if (SDL_GetRendererOutputSize(sdl.renderer, &outputWidth, &outputHeight) != 0) {
        return;
    }
    const Placement p = placePicture(outputWidth, outputHeight, sdl.width, sdl.height);
    const SDL_Rect target{p.x, p.y, sdl.width * p.scale, sdl.height * p.scale};
    SDL_SetRenderDrawColor(sdl.renderer, 0, 0, 0, 255);
    SDL_RenderClear(sdl.renderer);
    SDL_RenderCopy(sdl.renderer, sdl.texture, nullptr, &target);
    SDL_RenderPresent(sdl.renderer);
}

void stopRenderer(SdlWindow& sdl)
{
    if (sdl.texture != nullptr) {
        SDL_DestroyTexture(sdl.texture);
        sdl.texture = nullptr;
    }
    if (sdl.renderer != nullptr) {
        SDL_DestroyRenderer(sdl.renderer);
        sdl.renderer = nullptr;
    }
}

} // namespace

const SdlPresenter rendererPresenter{startRenderer, presentWithRenderer, stopRenderer};
