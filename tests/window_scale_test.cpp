// The window's whole-step enlargement on high-density displays: where the
// desktop's scale comes from, and how the usable area limits it.
#include "platform/window_scale.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The window's 800 x 600 picture on a desktop and a usable area.
ScaleRequest windowRequest(int desktopScale, int overrideScale, int usableWidth, int usableHeight)
{
    return ScaleRequest{.desktopScale = desktopScale,
                        .overrideScale = overrideScale,
                        .pictureWidth = 800,
                        .pictureHeight = 600,
                        .usableWidth = usableWidth,
                        .usableHeight = usableHeight};
}

TEST(WindowScale, ParsesOnlyWholeNumbersInRange)
{
    const struct {
        const char* text;
        int scale;
    } cases[] = {
        {nullptr, 0}, {"", 0},    {"0", 0},  {"1", 1},  {"2", 2},
        {"3", 3},     {"16", 16}, {"17", 0}, {"-2", 0}, {"2.5", 0},
        {" 2", 0},    {"2x", 0},  {"02", 2}, {"x", 0},  {"99999999999999999999", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseWindowScale(c.text), c.scale) << (c.text ? c.text : "(null)");
    }
}

TEST(WindowScale, XftDpiFromTheResourceDatabase)
{
    const struct {
        std::string resources;
        int scale;
    } cases[] = {
        {"", 0},
        {"Xcursor.size:\t24\n", 0},
        {"Xft.dpi:\t96\n", 1},
        {"Xft.dpi:\t191\n", 1}, // rounded down
        {"Xft.dpi:\t192\n", 2},
        {"Xft.dpi:\t288\n", 3},
        {"Xft.dpi: 144.5\n", 1},
        {"Xft.dpi:\t40\n", 1}, // never below 1 once set
        {"Xcursor.size:\t48\nXft.antialias:\t1\nXft.dpi:\t192\nXft.hinting:\t1\n", 2},
        {"Xft.dpi:\t192", 2},                 // no final newline
        {"Xft.dpi:\t192\r\n", 2},             // carriage returns
        {"Xft.dpi:\t96\nXft.dpi:\t192\n", 2}, // the later line wins
        {"Xft.dpi:\tlarge\n", 0},
        {"Xft.dpix:\t192\n", 0},
        {"xft.dpi:\t192\n", 0}, // resource names are case-sensitive
        {"Xft.dpi\n", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scaleFromXResources(c.resources), c.scale) << c.resources;
    }
}

TEST(WindowScale, WholeStepOfAWindowsDpi)
{
    EXPECT_EQ(scaleFromDpi(0), 1);
    EXPECT_EQ(scaleFromDpi(96), 1);
    EXPECT_EQ(scaleFromDpi(144), 1); // 150 % stays crisp at one step
    EXPECT_EQ(scaleFromDpi(192), 2);
    EXPECT_EQ(scaleFromDpi(288), 3);
}

TEST(WindowScale, DesktopScaleOrOverrideLimitedByTheUsableArea)
{
    const struct {
        int desktop;
        int override;
        int usableWidth;
        int usableHeight;
        int scale;
    } cases[] = {
        {1, 0, 3840, 2160, 1}, // an ordinary desktop keeps 800 x 600
        {2, 0, 3840, 2160, 2}, // 1600 x 1200
        {3, 0, 3840, 2160, 3}, // 2400 x 1800 fits 2160 rows
        {4, 0, 3840, 2160, 3}, // 3200 x 2400 would not: the largest that fits
        {2, 1, 3840, 2160, 1}, // the override keeps 800 x 600
        {1, 2, 3840, 2160, 2}, // or enlarges on an unscaled desktop
        {1, 9, 3840, 2160, 3}, // but never beyond the screen
        {2, 0, 1920, 1080, 1}, // 1600 x 1200 does not fit 1080 rows
        {2, 0, 1600, 1200, 2}, // exactly fits
        {2, 0, 1599, 1200, 1},   {2, 0, 1000, 500, 1}, // smaller than the picture: still one step
        {2, 0, 0, 0, 2},                               // bounds unknown: no limit
        {0, 0, 3840, 2160, 1},                         // unknown desktop scale
        {-3, -1, 3840, 2160, 1}, {40, 0, 0, 0, maxWindowScale},
    };
    for (const auto& c : cases) {
        const ScaleRequest request =
            windowRequest(c.desktop, c.override, c.usableWidth, c.usableHeight);
        EXPECT_EQ(chooseWindowScale(request), c.scale)
            << c.desktop << " " << c.override << " " << c.usableWidth << "x" << c.usableHeight;
    }
    // The picture's size is the caller's: without one there is nothing to enlarge.
    EXPECT_EQ(chooseWindowScale(ScaleRequest{.desktopScale = 2}), 1);
}

TEST(WindowScale, SaysWhenTheUsersScaleDoesNotFit)
{
    const struct {
        int desktop;
        int override;
        int usableWidth;
        int usableHeight;
        std::string text;
    } cases[] = {
        {1, 2, 1024, 768,
         "VELMARROW_SCALE=2 (1600 x 1200) does not fit the screen (1024 x 768); using 1 (800 x "
         "600)"},
        {1, 4, 3840, 2160,
         "VELMARROW_SCALE=4 (3200 x 2400) does not fit the screen (3840 x 2160); using 3 (2400 x "
         "1800)"},
        {1, 2, 1600, 1200, ""}, // it fits exactly
        {1, 1, 640, 480, ""},   // one step is all there is, fitting or not
        {4, 0, 1024, 768, ""},  // the desktop's scale is lowered without a word
        {1, 2, 0, 0, ""},       // the screen's size is not known
    };
    for (const auto& c : cases) {
        const ScaleRequest request =
            windowRequest(c.desktop, c.override, c.usableWidth, c.usableHeight);
        EXPECT_EQ(scaleNotFittingText(request, chooseWindowScale(request)), c.text)
            << c.override << " " << c.usableWidth << "x" << c.usableHeight;
    }
}

TEST(WindowScale, PlacesThePictureByWholeStepsCentred)
{
    const struct {
        int areaWidth;
        int areaHeight;
        int scale;
        int x;
        int y;
        bool margins;
    } cases[] = {
        {800, 600, 1, 0, 0, false},      // the window itself
        {1600, 1200, 2, 0, 0, false},    // a doubled window
        {1601, 1200, 2, 0, 0, true},     // a pixel to spare stays black
        {1024, 768, 1, 112, 84, true},   // full screen on a small display
        {3840, 2160, 3, 720, 180, true}, // 4K: three steps fit 2160 rows
        {2560, 1600, 2, 480, 200, true}, // the narrower side decides
        {1920, 1080, 1, 560, 240, true}, // 1200 rows would not fit 1080
        {640, 480, 1, 0, 0, false},      // smaller than the picture: its top-left part
        {0, 0, 1, 0, 0, false},
    };
    for (const auto& c : cases) {
        const Placement p = placePicture(c.areaWidth, c.areaHeight, 800, 600);
        EXPECT_EQ(p.scale, c.scale) << c.areaWidth << "x" << c.areaHeight;
        EXPECT_EQ(p.x, c.x) << c.areaWidth << "x" << c.areaHeight;
        EXPECT_EQ(p.y, c.y) << c.areaWidth << "x" << c.areaHeight;
        EXPECT_EQ(leavesMargins(p, c.areaWidth, c.areaHeight, 800, 600), c.margins)
            << c.areaWidth << "x" << c.areaHeight;
    }
    EXPECT_EQ(placePicture(1600, 1200, 0, 0).scale, 1); // no picture: no division by zero
}

} // namespace
