// The Windows backend in a real window: its frame, what presentRows shows,
// the requests that must not close or maximize it, full screen and the tone.
#include "platform/platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// The literals 799 and 599 in the tests below are this surface's last column and row, so they have
// to change together with these sizes.
constexpr int surfaceWidth = 800;
constexpr int surfaceHeight = 600;

// Rows are stored top first with no padding between them, so pixel (x, y) sits at y * width + x.
// at() checks no bounds: a test has to establish the client size before it reads pixels.
struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> rgb; // top byte cleared
    uint32_t at(int x, int y) const { return rgb[static_cast<size_t>(y * width + x)]; }
};

// The client area as the window shows it now.
Pixels readClientArea(HWND window)
{
    RECT client{};
    GetClientRect(window, &client);
    Pixels pixels;
    pixels.width = client.right;
    pixels.height = client.bottom;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = pixels.width;
    // A negative height makes the bitmap top-down, so the first word in memory is the top left
    // pixel and at() needs no flip.
    info.bmiHeader.biHeight = -pixels.height;
    info.bmiHeader.biPlanes = 1;
    // At 32 bits a row never needs padding, which is why width * height words are the whole
    // picture.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC windowDc = GetDC(window);
    HDC memoryDc = CreateCompatibleDC(windowDc);
    HBITMAP bitmap = CreateDIBSection(windowDc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memoryDc, bitmap);
    BitBlt(memoryDc, 0, 0, pixels.width, pixels.height, windowDc, 0, 0, SRCCOPY);
    // GDI may batch drawing calls. The flush completes the BitBlt before the bitmap's memory is
    // read directly through bits.
    GdiFlush();
    const auto* words = static_cast<const uint32_t*>(bits);
    // The memory behind bits belongs to the bitmap and goes away with DeleteObject, so the pixels
    // are copied out first.
    pixels.rgb.assign(words, words + static_cast<size_t>(pixels.width * pixels.height));
    for (uint32_t& pixel : pixels.rgb) {
        // BI_RGB gives the top byte no meaning. Clearing it here lets tests compare with a surface
        // word masked by 0xFFFFFF.
        pixel &= 0xFFFFFF;
    }
    // A bitmap cannot be deleted while it is selected into a device context, so the old one goes
    // back in first.
    SelectObject(memoryDc, old);
    DeleteObject(bitmap);
    DeleteDC(memoryDc);
    ReleaseDC(window, windowDc);
    return pixels;
}

// A surface whose every pixel differs from its neighbours, with a junk top byte
// that the window must ignore.
std::vector<uint32_t> patternSurface(uint32_t seed)
{
    std::vector<uint32_t> surface(static_cast<size_t>(surfaceWidth * surfaceHeight));
    for (int y = 0; y < surfaceHeight; ++y) {
        for (int x = 0; x < surfaceWidth; ++x) {
            // A step right adds 7 and a step down adds 13 before the multiplication. The factor is
            // odd, so neighbours still differ in the low 24 bits after the wrap. Seeds 1 and 99
            // shift the value by 98 everywhere, so two such surfaces differ in colour at every
            // pixel.
            const auto value = static_cast<uint32_t>(x * 7 + y * 13) * 2654435761u + seed;
            surface[static_cast<size_t>(y * surfaceWidth + x)] = value | 0x5A000000;
        }
    }
    return surface;
}

// Each of the surface's pixels shown as a step x step block, the picture's
// top left at originX, originY of the client area.
void expectEnlarged(const Pixels& shown, const std::vector<uint32_t>& surface, int step,
                    int originX = 0, int originY = 0)
{
    struct Point {
        int x;
        int y;
    };
    // The four corners reveal a shifted or clipped picture, (1, 0) checks the border between the
    // first two blocks, and (123, 456) samples the inside.
    for (const Point p : {Point{0, 0}, Point{1, 0}, Point{799, 0}, Point{0, 599}, Point{799, 599},
                          Point{123, 456}}) {
        const uint32_t expected = surface[static_cast<size_t>(p.y * surfaceWidth + p.x)] & 0xFFFFFF;
        for (int dy = 0; dy < step; ++dy) {
            for (int dx = 0; dx < step; ++dx) {
                // At step 2 with the origin at 0, 0, surface pixel (123, 456) has to fill columns
                // 246 and 247 of rows 912 and 913.
                EXPECT_EQ(shown.at(originX + p.x * step + dx, originY + p.y * step + dy), expected)
                    << p.x << ", " << p.y << " at step " << step;
            }
        }
    }
}

// Reads the title back as UTF-16, which lets the tests check the conversion from the UTF-8 they
// passed in. The buffer holds 255 characters and the terminator.
std::wstring windowTitle(HWND window)
{
    wchar_t buffer[256] = {};
    GetWindowTextW(window, buffer, 256);
    return buffer;
}

// Every test gets its own fixture object and its own window, so neither seen nor a changed title,
// mode or size carries over to the next test.
class Win32Window : public ::testing::Test {
  protected:
    void SetUp() override
    {
        WindowRequest request;
        request.width = surfaceWidth;
        request.height = surfaceHeight;
        request.titleUtf8 = "Velmarrow \xC3\xA9";
        std::string error;
        ASSERT_TRUE(openPlatformWindow(request, error)) << error;
        // openPlatformWindow returns no handle, so the window is found by its class name. The
        // string has to equal the class the backend registers; the null title matches any title.
        window = FindWindowW(L"VelmarrowWindow", nullptr);
        ASSERT_NE(window, nullptr);
    }

    // GoogleTest runs this even after a fatal failure in SetUp. The handle may then still be null,
    // for which IsWindow is false.
    void TearDown() override
    {
        closePlatformWindow();
        EXPECT_FALSE(IsWindow(window));
    }

    // Runs the message loop until an event of the type arrives; false after
    // ten seconds. Every event taken is kept in seen.
    bool waitForEvent(PlatformEventType type)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            PlatformEvent event;
            while (pollPlatformEvent(event)) {
                // The event is stored before its type is tested, so after a true result
                // seen.back() is the event waited for. Events queued behind it stay there for the
                // next poll.
                seen.push_back(event);
                if (event.type == type) {
                    return true;
                }
            }
            // Reached only when the queue is empty; the pause keeps the wait from spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // Takes what is pending without waiting for more. Tests call it to get earlier events out of
    // the way, or to let pending window messages run before they draw or check state.
    void drainEvents()
    {
        PlatformEvent event;
        while (pollPlatformEvent(event)) {
            seen.push_back(event);
        }
    }

    HWND window = nullptr;
    // Grows across waitForEvent and drainEvents calls, so a test that cares only about later
    // events has to clear it first.
    std::vector<PlatformEvent> seen;
};

TEST_F(Win32Window, FixedCentredFrameWithTitleIconAndArrow)
{
    RECT client{};
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, surfaceWidth);
    EXPECT_EQ(client.bottom, surfaceHeight);

    const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
    for (const DWORD wanted : {DWORD{WS_CAPTION}, DWORD{WS_SYSMENU}, DWORD{WS_MINIMIZEBOX},
                               DWORD{WS_MAXIMIZEBOX}, DWORD{WS_VISIBLE}}) {
        // WS_CAPTION consists of two bits, so the masked style is compared with the whole value; a
        // nonzero test would accept a plain border.
        EXPECT_EQ(style & wanted, wanted) << std::hex << wanted;
    }
    EXPECT_EQ(style & WS_THICKFRAME, 0u) << "no sizing border";

    RECT frame{};
    GetWindowRect(window, &frame);
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // One pixel of tolerance allows for rounding. A frame 806 wide in a work area 1365 wide leaves
    // 559, so a left edge at 279 puts the centre at 682 against 682.5.
    EXPECT_NEAR((frame.left + frame.right) / 2.0, (work.left + work.right) / 2.0, 1.0);
    // A frame taller than the work area cannot be centred inside it, so the vertical check applies
    // only when it fits.
    if (frame.bottom - frame.top <= work.bottom - work.top) {
        EXPECT_NEAR((frame.top + frame.bottom) / 2.0, (work.top + work.bottom) / 2.0, 1.0);
    }

    EXPECT_EQ(windowTitle(window), L"Velmarrow \u00e9");
    // The three bytes E2 82 AC are the euro sign, U+20AC, and C3 86 is U+00C6, so sequences of
    // both lengths are converted.
    setPlatformTitle("\xE2\x82\xAC \xC3\x86");
    EXPECT_EQ(windowTitle(window), L"\u20ac \u00c6");

    EXPECT_EQ(reinterpret_cast<HCURSOR>(GetClassLongPtrW(window, GCLP_HCURSOR)),
              LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW)));

    // The icon carries the shared pixels, alpha included.
    const auto icon = reinterpret_cast<HICON>(GetClassLongPtrW(window, GCLP_HICON));
    ASSERT_NE(icon, nullptr);
    ICONINFO iconInfo{};
    // GetIconInfo creates copies of the colour and mask bitmaps, and the caller has to delete
    // both.
    ASSERT_TRUE(GetIconInfo(icon, &iconInfo));
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = iconSize;
    info.bmiHeader.biHeight = -iconSize;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    std::vector<uint32_t> iconPixels(static_cast<size_t>(iconSize * iconSize));
    HDC screenDc = GetDC(nullptr);
    // The return value is the number of rows copied, so iconSize means the whole icon was read.
    EXPECT_EQ(GetDIBits(screenDc, iconInfo.hbmColor, 0, iconSize, iconPixels.data(), &info,
                        DIB_RGB_COLORS),
              iconSize);
    ReleaseDC(nullptr, screenDc);
    DeleteObject(iconInfo.hbmColor);
    DeleteObject(iconInfo.hbmMask);
    EXPECT_EQ(iconPixels,
              std::vector<uint32_t>(programIcon(), programIcon() + iconSize * iconSize));
}

TEST_F(Win32Window, PresentRowsCopiesOnlyTheRowsGivenIgnoringTheTopByte)
{
    const std::vector<uint32_t> first = patternSurface(1);
    // Both row numbers are inclusive, hence surfaceHeight - 1 for the last one.
    presentRows(first.data(), 0, surfaceHeight - 1);
    Pixels shown = readClientArea(window);
    ASSERT_EQ(shown.width, surfaceWidth);
    ASSERT_EQ(shown.height, surfaceHeight);
    for (size_t i = 0; i < first.size(); ++i) {
        // A fatal assertion stops at the first wrong pixel instead of reporting up to 480000 of
        // them.
        ASSERT_EQ(shown.rgb[i], first[i] & 0xFFFFFF)
            << "pixel " << i % surfaceWidth << ", " << i / surfaceWidth;
    }

    const std::vector<uint32_t> second = patternSurface(99);
    // The pointer is to the start of the whole surface, not to row 100; the sixteen rows 100 to
    // 115 are expected at their own place in it.
    presentRows(second.data(), 100, 115);
    shown = readClientArea(window);
    // Rows 99 and 116 lie just outside the range and must still show the first surface; 100 and
    // 115 are its inclusive ends.
    for (int y : {0, 99, 100, 107, 115, 116, 599}) {
        const std::vector<uint32_t>& expected = (y >= 100 && y <= 115) ? second : first;
        for (int x : {0, 1, 400, 799}) {
            EXPECT_EQ(shown.at(x, y),
                      expected[static_cast<size_t>(y * surfaceWidth + x)] & 0xFFFFFF)
                << x << ", " << y;
        }
    }
}

TEST_F(Win32Window, CloseAndMaximizeRequestsBecomeEventsAndChangeNothing)
{
    drainEvents();
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(waitForEvent(PlatformEventType::CloseRequest));
    // The window menu's Close goes through the default handling to WM_CLOSE.
    PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_TRUE(waitForEvent(PlatformEventType::CloseRequest));
    // Alt+F4 as the keyboard delivers it.
    PostMessageW(window, WM_SYSKEYDOWN, VK_F4,
                 static_cast<LPARAM>(1u | (0x3Eu << 16) | (1u << 29)));
    EXPECT_TRUE(waitForEvent(PlatformEventType::KeyDown));
    EXPECT_EQ(seen.back().key, Key::F4);
    // No Alt key is really held here. The modifier has to come from bit 29 of the posted lParam,
    // the Alt context bit.
    EXPECT_TRUE(seen.back().modifiers.alt);
    PostMessageW(window, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    EXPECT_TRUE(waitForEvent(PlatformEventType::Maximize));
    // Runs whatever the requests left in the queue, so a late close or maximize would show in the
    // checks below.
    drainEvents();

    EXPECT_TRUE(IsWindow(window));
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_FALSE(IsZoomed(window));
    RECT client{};
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, surfaceWidth);
    EXPECT_EQ(client.bottom, surfaceHeight);
}

TEST_F(Win32Window, UncoveringAsksForARepaint)
{
    drainEvents();
    InvalidateRect(window, nullptr, FALSE);
    EXPECT_TRUE(waitForEvent(PlatformEventType::Repaint));
    // The region was validated: no stream of paint messages follows.
    seen.clear();
    drainEvents();
    for (const PlatformEvent& event : seen) {
        EXPECT_NE(event.type, PlatformEventType::Repaint);
    }
}

TEST_F(Win32Window, FullScreenScalesByWholeFactorsOnBlackAndReturns)
{
    RECT windowed{};
    GetWindowRect(window, &windowed);
    ASSERT_TRUE(setFullScreen(true));
    RECT client{};
    GetClientRect(window, &client);
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
    const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
    EXPECT_EQ(client.right, screenWidth);
    EXPECT_EQ(client.bottom, screenHeight);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)) & WS_CAPTION, 0u);

    // Integer division keeps the factor whole. A 2560 x 1440 screen gives min(3, 2) = 2 with the
    // origin at 480, 120; 1920 x 1080 gives 1 with 560, 240. On a screen smaller than the surface
    // the factor stays 1.
    const int scale =
        std::max(1, std::min(screenWidth / surfaceWidth, screenHeight / surfaceHeight));
    const int originX = (screenWidth - surfaceWidth * scale) / 2;
    const int originY = (screenHeight - surfaceHeight * scale) / 2;
    const std::vector<uint32_t> surface = patternSurface(7);
    drainEvents(); // the paint after the switch erases the margins
    presentRows(surface.data(), 0, surfaceHeight - 1);
    const Pixels shown = readClientArea(window);
    expectEnlarged(shown, surface, scale, originX, originY);
    // A margin exists only when the origin is positive; originX - 1 is the last column before the
    // picture.
    if (originX > 0) {
        EXPECT_EQ(shown.at(originX - 1, screenHeight / 2), 0u);
        EXPECT_EQ(shown.at(0, 0), 0u);
    }
    if (originY > 0) {
        EXPECT_EQ(shown.at(screenWidth / 2, originY - 1), 0u);
    }

    ASSERT_TRUE(setFullScreen(false));
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, surfaceWidth);
    EXPECT_EQ(client.bottom, surfaceHeight);
    RECT back{};
    GetWindowRect(window, &back);
    EXPECT_EQ(back.left, windowed.left);
    EXPECT_EQ(back.top, windowed.top);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)) & WS_CAPTION,
              DWORD{WS_CAPTION});
    // Drawing again shows that the full-screen factor and origin are gone: the first surface pixel
    // is back at 0, 0.
    presentRows(surface.data(), 0, surfaceHeight - 1);
    EXPECT_EQ(readClientArea(window).at(0, 0), surface[0] & 0xFFFFFF);
}

// Returns 0 where user32 has no GetDpiForWindow. Older Windows lacks it, so it is looked up at run
// time; a direct import would keep the program from starting there.
int windowDpi(HWND window)
{
    using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
    const auto getDpiForWindow =
        reinterpret_cast<GetDpiForWindowFunction>(reinterpret_cast<void (*)()>(
            GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    return getDpiForWindow != nullptr ? static_cast<int>(getDpiForWindow(window)) : 0;
}

// The system's DPI (Wine's LogPixels) is given by VELMARROW_EXPECT_DPI, 96
// when unset. A program that the manifest did not declare DPI-aware would
// see 96 whatever the setting.
TEST_F(Win32Window, ClientAreaIsTheWholeStepOfTheDpi)
{
    const char* setting = std::getenv("VELMARROW_EXPECT_DPI");
    const int dpi = setting != nullptr ? std::atoi(setting) : 96;
    ASSERT_EQ(windowDpi(window), dpi);
    // Only whole multiples of 96 enlarge the picture: 96 and 144 give 1, 192 gives 2, 288 gives 3.
    const int step = std::max(1, dpi / 96);
    RECT client{};
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, surfaceWidth * step);
    EXPECT_EQ(client.bottom, surfaceHeight * step);
    const std::vector<uint32_t> surface = patternSurface(3);
    presentRows(surface.data(), 0, surfaceHeight - 1);
    expectEnlarged(readClientArea(window), surface, step);
}

// What Windows sends when the window moves to a monitor of another DPI.
TEST_F(Win32Window, DpiChangeResizesTheClientAreaByItsStep)
{
    const std::vector<uint32_t> surface = patternSurface(5);
    const int dpi = windowDpi(window);
    struct Change {
        int dpi;
        int step;
    };
    // With a starting DPI of 96 the changes are 192, 144 and 96. The middle one is one and a half
    // times the base and falls back to step 1, so the window has to shrink again as well as grow.
    for (const Change change : {Change{dpi * 2, 2}, Change{dpi * 3 / 2, 1}, Change{dpi, 1}}) {
        RECT suggested{40, 30, 500, 400}; // only its top left counts
        // SendMessageW returns only after the window procedure has handled the message, so the new
        // size can be read at once. The two words of wParam are the horizontal and vertical DPI.
        SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(change.dpi, change.dpi),
                     reinterpret_cast<LPARAM>(&suggested));
        RECT client{};
        GetClientRect(window, &client);
        EXPECT_EQ(client.right, surfaceWidth * change.step) << change.dpi;
        EXPECT_EQ(client.bottom, surfaceHeight * change.step) << change.dpi;
        RECT frame{};
        GetWindowRect(window, &frame);
        EXPECT_EQ(frame.left, 40);
        EXPECT_EQ(frame.top, 30);
        // Lets messages left by the resize run first, so that presentRows draws last.
        drainEvents();
        presentRows(surface.data(), 0, surfaceHeight - 1);
        expectEnlarged(readClientArea(window), surface, change.step);
    }
    // Full screen stays over the whole monitor.
    ASSERT_TRUE(setFullScreen(true));
    // Following this 100 x 100 rectangle would shrink the window, so the size check below shows
    // that it was ignored.
    RECT suggested{0, 0, 100, 100};
    SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(dpi * 2, dpi * 2),
                 reinterpret_cast<LPARAM>(&suggested));
    RECT client{};
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(client.bottom, GetSystemMetrics(SM_CYSCREEN));
}

} // namespace

// The tone blocks for its length even where Beep returns at once (no sound
// device, or Wine).
TEST(Win32Tone, LastsItsFullDuration)
{
    const auto start = std::chrono::steady_clock::now();
    playTone(1000, 250);
    // Only the lower bound is checked, because scheduling may make the call take longer.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
}
