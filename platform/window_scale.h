// How many times the picture is enlarged in a window on a high-density
// display, and where it goes in a window or a screen larger than it. Pure
// functions, shared by every backend; the picture's size is the caller's.
#pragma once

#include <string>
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
    int pictureWidth = 0;
    int pictureHeight = 0;
    // Where the window may go, in pixels; 0 when not known (no limit).
    int usableWidth = 0;
    int usableHeight = 0;
};

// The user's choice, else the desktop's scale, lowered to the largest whole
// step at which the picture fits the usable area; never below 1.
int chooseWindowScale(const ScaleRequest& request);

// The line that says the user's choice did not fit and which step is used
// instead, as chooseWindowScale gave it; empty when there is nothing to say.
std::string scaleNotFittingText(const ScaleRequest& request, int chosenScale);

struct Placement {
    int scale = 1;
    int x = 0; // the picture's top-left corner in the area
    int y = 0;
};

// The largest whole enlargement of a picture that fits an area of pixels, at
// least 1, centred; an area smaller than the picture shows its top-left part.
// In a window that is the window's own step, in full screen the screen's.
Placement placePicture(int areaWidth, int areaHeight, int pictureWidth, int pictureHeight);
// Whether the placed picture leaves part of the area to be filled with black.
bool leavesMargins(const Placement& placement, int areaWidth, int areaHeight, int pictureWidth,
                   int pictureHeight);
