// How many times the 800 x 600 picture is enlarged in a window on a
// high-density display. Pure functions, shared by every backend.
#pragma once

#include <string_view>

// A whole number from text such as an environment variable's value: 1 to
// maxWindowScale, digits only; 0 for anything else (absent, empty, 0, junk).
inline constexpr int maxWindowScale = 16;
int parseWindowScale(const char* text);

// The desktop's scale from the X resource database text (RESOURCE_MANAGER):
// Xft.dpi / 96 rounded down, at least 1; 0 when Xft.dpi is not set.
int scaleFromXResources(std::string_view resources);

// The whole step of a Windows DPI (96 per step), at least 1.
int scaleFromDpi(int dpi);

struct ScaleRequest {
    int desktopScale = 1;  // what the desktop scales by (1 when unknown)
    int overrideScale = 0; // the user's choice, 0 for none
    int pictureWidth = 800;
    int pictureHeight = 600;
    // Where the window may go, in pixels; 0 when not known (no limit).
    int usableWidth = 0;
    int usableHeight = 0;
};

// The user's choice, else the desktop's scale, lowered to the largest whole
// step at which the picture fits the usable area; never below 1.
int chooseWindowScale(const ScaleRequest& request);
