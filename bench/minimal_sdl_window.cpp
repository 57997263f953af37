// The baseline for timing the program's start-up: a minimal SDL program that
// opens one 800 x 600 window and draws one frame (a white bar where the
// program's welcome line stands), then waits until it is killed.
#include <SDL.h>

int main(int, char**)
{
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        return 1;
    }
    SDL_Window* window =
        SDL_CreateWindow("minimal", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 800, 600, 0);
    if (window == nullptr) {
        return 1;
    }
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    SDL_Rect bar{264, 0, 248, 16};
    SDL_FillRect(surface, &bar, SDL_MapRGB(surface->format, 255, 255, 255));
    SDL_UpdateWindowSurface(window);
    for (;;) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
        }
        SDL_Delay(10);
    }
}
