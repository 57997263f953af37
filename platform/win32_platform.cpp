// The Windows backend: one Unicode window whose client area shows the
// surface, and its message loop, all on the window thread.
#include "platform/platform.h"
#include "platform/win32_messages.h"
#include "platform/window_scale.h"

#include <mmsystem.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <thread>
#include <vector>

namespace {

constexpr wchar_t windowClassName[] = L"VelmarrowWindow";
constexpr DWORD windowedStyle =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
constexpr DWORD fullScreenStyle = WS_POPUP;
#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif
constexpr int defaultDpi = 96;

struct Win32Window {
    HINSTANCE instance = nullptr;
    HWND window = nullptr;
    HICON icon = nullptr;
    bool classRegistered = false;
    bool timerPeriodSet = false;
    int width = 0;
    int height = 0;
    bool fullScreen = false;
    // The whole step of the window's monitor's DPI: the window's client area
    // is that many times the surface (the manifest declares the program
    // aware of each monitor's DPI, so sizes here are physical pixels).
    int windowedScale = 1;
    // Where the surface lands in the client area, and how many times enlarged.
    int originX = 0;
    int originY = 0;
    int scale = 1;
    MessageTranslator translator;
    std::deque<PlatformEvent> events;
};

Win32Window win32;

// Ends the window thread's wait for messages; auto-reset, made on first use
// by whichever thread comes first and kept for the life of the process.
HANDLE wakeEvent()
{
    static const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return event;
}

std::wstring toUtf16(const std::string& utf8)
{
    if (utf8.empty()) {
        return {};
    }
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(std::max(length, 0)), L'\0');
    if (length > 0) {
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                            length);
    }
    return wide;
}

std::string lastErrorText(const char* what)
{
    const DWORD code = GetLastError();
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = std::string(what) + " failed (error " + std::to_string(code) + ")";
    if (text != nullptr) {
        std::wstring wide(text);
        LocalFree(text);
        while (!wide.empty() &&
               (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L'.')) {
            wide.pop_back();
        }
        const int length = WideCharToMultiByte(
            CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
        std::string utf8(static_cast<size_t>(std::max(length, 0)), '\0');
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(),
                            length, nullptr, nullptr);
        if (!utf8.empty()) {
            message += ": " + utf8;
        }
    }
    return message;
}

KeyModifiers currentModifiers()
{
    KeyModifiers modifiers;
    modifiers.shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
    modifiers.ctrl = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
    modifiers.alt = (GetKeyState(VK_MENU) & 0x8000) != 0;
    modifiers.numLock = (GetKeyState(VK_NUMLOCK) & 1) != 0;
    return modifiers;
}

BITMAPINFO surfaceRowsInfo(int width, int rowCount)
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -rowCount; // top-down, like the surface
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

// The icon from the shared pixels: a 32-bit DIB section carries the alpha,
// the all-zero mask leaves every pixel to it.
HICON createProgramIcon()
{
    BITMAPINFO info = surfaceRowsInfo(iconSize, iconSize);
    void* bits = nullptr;
    HDC screenDc = GetDC(nullptr);
    HBITMAP colour = CreateDIBSection(screenDc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screenDc);
    if (colour == nullptr || bits == nullptr) {
        return nullptr;
    }
    std::copy(programIcon(), programIcon() + iconSize * iconSize, static_cast<uint32_t*>(bits));
    const std::vector<uint8_t> maskBits(static_cast<size_t>(iconSize * iconSize / 8), 0);
    HBITMAP mask = CreateBitmap(iconSize, iconSize, 1, 1, maskBits.data());
    ICONINFO iconInfo{};
    iconInfo.fIcon = TRUE;
    iconInfo.hbmColor = colour;
    iconInfo.hbmMask = mask;
    HICON icon = mask != nullptr ? CreateIconIndirect(&iconInfo) : nullptr;
    DeleteObject(colour);
    if (mask != nullptr) {
        DeleteObject(mask);
    }
    return icon;
}

// Per-monitor DPI functions of Windows 10 (1607 and later), looked up so that
// the program still starts on older systems.
using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
using AdjustWindowRectExForDpiFunction = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);

template <typename Function> Function user32Function(const char* name)
{
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    return user32 == nullptr ? nullptr
                             : reinterpret_cast<Function>(
                                   reinterpret_cast<void (*)()>(GetProcAddress(user32, name)));
}

int windowDpi(HWND window)
{
    static const auto getDpiForWindow = user32Function<GetDpiForWindowFunction>("GetDpiForWindow");
    if (getDpiForWindow != nullptr && window != nullptr) {
        const UINT dpi = getDpiForWindow(window);
        if (dpi > 0) {
            return static_cast<int>(dpi);
        }
    }
    HDC screenDc = GetDC(nullptr);
    const int dpi = screenDc != nullptr ? GetDeviceCaps(screenDc, LOGPIXELSX) : defaultDpi;
    ReleaseDC(nullptr, screenDc);
    return dpi > 0 ? dpi : defaultDpi;
}

// The frame around a client area at a DPI: caption and borders grow with it.
RECT frameAround(int clientWidth, int clientHeight, int dpi)
{
    static const auto adjustForDpi =
        user32Function<AdjustWindowRectExForDpiFunction>("AdjustWindowRectExForDpi");
    RECT rect{0, 0, clientWidth, clientHeight};
    if (adjustForDpi == nullptr ||
        !adjustForDpi(&rect, windowedStyle, FALSE, 0, static_cast<UINT>(dpi))) {
        AdjustWindowRect(&rect, windowedStyle, FALSE);
    }
    return rect;
}

RECT workAreaOf(HMONITOR monitor)
{
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    if (monitor != nullptr && GetMonitorInfoW(monitor, &info)) {
        return info.rcWork;
    }
    RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    return work;
}

// The DPI's whole step (or the user's VELMARROW_SCALE), as far as the
// client area and its frame fit the monitor's work area; as the window opens
// a VELMARROW_SCALE that does not fit is reported on stderr.
int windowedScaleFor(int dpi, HMONITOR monitor, bool opening)
{
    const RECT work = workAreaOf(monitor);
    const RECT frame = frameAround(0, 0, dpi);
    ScaleRequest request;
    request.desktopScale = scaleFromDpi(dpi);
    request.overrideScale = parseWindowScale(std::getenv("VELMARROW_SCALE"));
    request.pictureWidth = win32.width;
    request.pictureHeight = win32.height;
    request.usableWidth =
        static_cast<int>(std::max(1L, (work.right - work.left) - (frame.right - frame.left)));
    request.usableHeight =
        static_cast<int>(std::max(1L, (work.bottom - work.top) - (frame.bottom - frame.top)));
    const int scale = chooseWindowScale(request);
    const std::string notFitting = opening ? scaleNotFittingText(request, scale) : std::string();
    if (!notFitting.empty()) {
        std::fprintf(stderr, "velmarrow: %s\n", notFitting.c_str());
    }
    return scale;
}

// The window rectangle for the client area at the window's step, centred on
// the primary display's work area and never above its top, so the caption
// shows.
RECT centredWindowRect(int dpi)
{
    const RECT rect =
        frameAround(win32.width * win32.windowedScale, win32.height * win32.windowedScale, dpi);
    const int outerWidth = rect.right - rect.left;
    const int outerHeight = rect.bottom - rect.top;
    const RECT work = workAreaOf(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
    const int x = work.left + (work.right - work.left - outerWidth) / 2;
    const int y = std::max(static_cast<int>(work.top),
                           static_cast<int>(work.top + (work.bottom - work.top - outerHeight) / 2));
    return RECT{x, y, x + outerWidth, y + outerHeight};
}

RECT monitorRect(HWND window)
{
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY);
    if (monitor == nullptr || !GetMonitorInfoW(monitor, &info)) {
        return RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    }
    return info.rcMonitor;
}

// Places the surface in the client area: the largest whole enlargement that
// fits (the window's own step in a window), centred; the rest stays black.
void placeSurface(int clientWidth, int clientHeight)
{
    const Placement placement = placePicture(clientWidth, clientHeight, win32.width, win32.height);
    win32.scale = placement.scale;
    win32.originX = placement.x;
    win32.originY = placement.y;
}

// Fills the client area around the surface with black; the surface itself is
// copied by the next pass, so erasing it would only flicker.
void eraseMargins(HDC dc)
{
    RECT client{};
    GetClientRect(win32.window, &client);
    const RECT surface{win32.originX, win32.originY, win32.originX + win32.width * win32.scale,
                       win32.originY + win32.height * win32.scale};
    const auto black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    const RECT margins[] = {
        {client.left, client.top, client.right, surface.top},
        {client.left, surface.bottom, client.right, client.bottom},
        {client.left, surface.top, surface.left, surface.bottom},
        {surface.right, surface.top, client.right, surface.bottom},
    };
    for (const RECT& margin : margins) {
        if (margin.right > margin.left && margin.bottom > margin.top) {
            FillRect(dc, &margin, black);
        }
    }
}

// Corrects the frame where the system's frame is not the one computed for
// the DPI (Wine keeps its frame at the system's DPI), so that the client
// area is exactly the surface at the window's step.
bool fitClientArea()
{
    RECT client{};
    RECT frame{};
    if (!GetClientRect(win32.window, &client) || !GetWindowRect(win32.window, &frame)) {
        return false;
    }
    const int wantedWidth = win32.width * win32.windowedScale;
    const int wantedHeight = win32.height * win32.windowedScale;
    if (client.right == wantedWidth && client.bottom == wantedHeight) {
        return true;
    }
    const int outerWidth = frame.right - frame.left - client.right + wantedWidth;
    const int outerHeight = frame.bottom - frame.top - client.bottom + wantedHeight;
    return SetWindowPos(win32.window, nullptr, 0, 0, outerWidth, outerHeight,
                        SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE) != FALSE;
}

// The window moved to a monitor of another DPI (or the DPI changed): a
// window takes that monitor's step where Windows suggests, full screen covers
// the monitor again.
void followDpi(int dpi, const RECT& suggested)
{
    RECT rect{};
    if (win32.fullScreen) {
        rect = monitorRect(win32.window);
    } else {
        win32.windowedScale =
            windowedScaleFor(dpi, MonitorFromRect(&suggested, MONITOR_DEFAULTTONEAREST), false);
        const RECT frame =
            frameAround(win32.width * win32.windowedScale, win32.height * win32.windowedScale, dpi);
        rect = RECT{suggested.left, suggested.top, suggested.left + frame.right - frame.left,
                    suggested.top + frame.bottom - frame.top};
    }
    SetWindowPos(win32.window, nullptr, rect.left, rect.top, rect.right - rect.left,
                 rect.bottom - rect.top, SWP_NOZORDER | SWP_NOACTIVATE);
    if (!win32.fullScreen) {
        fitClientArea();
    }
    InvalidateRect(win32.window, nullptr, TRUE);
}

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DPICHANGED) {
        followDpi(HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
        return 0;
    }
    if (message == WM_ERASEBKGND) {
        eraseMargins(reinterpret_cast<HDC>(wParam));
        return 1;
    }
    if (message == WM_SIZE) {
        placeSurface(LOWORD(lParam), HIWORD(lParam));
    }
    switch (translateMessage(win32.translator, message, wParam, lParam, currentModifiers(),
                             win32.events)) {
    case MessageOutcome::Swallow:
        return 0;
    case MessageOutcome::Paint: {
        PAINTSTRUCT paint{};
        BeginPaint(window, &paint);
        EndPaint(window, &paint);
        return 0;
    }
    case MessageOutcome::PassOn:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Moves the window between the two presentations without showing it.
bool applyPresentation(bool fullScreen)
{
    const RECT rect =
        fullScreen ? monitorRect(win32.window) : centredWindowRect(windowDpi(win32.window));
    const LONG_PTR visible = GetWindowLongPtrW(win32.window, GWL_STYLE) & WS_VISIBLE;
    const DWORD style = fullScreen ? fullScreenStyle : windowedStyle;
    win32.fullScreen = fullScreen;
    SetWindowLongPtrW(win32.window, GWL_STYLE, static_cast<LONG_PTR>(style) | visible);
    const bool placed =
        SetWindowPos(win32.window, HWND_TOP, rect.left, rect.top, rect.right - rect.left,
                     rect.bottom - rect.top, SWP_FRAMECHANGED | SWP_NOACTIVATE) != FALSE;
    return placed && (fullScreen || fitClientArea());
}

void releaseWindow()
{
    if (win32.window != nullptr) {
        DestroyWindow(win32.window);
        win32.window = nullptr;
    }
    if (win32.classRegistered) {
        UnregisterClassW(windowClassName, win32.instance);
        win32.classRegistered = false;
    }
    if (win32.icon != nullptr) {
        DestroyIcon(win32.icon);
        win32.icon = nullptr;
    }
    if (win32.timerPeriodSet) {
        timeEndPeriod(1);
        win32.timerPeriodSet = false;
    }
    win32.events.clear();
}

} // namespace

bool startWindowSystem(std::string&)
{
    wakeEvent();
    return true;
}

void stopWindowSystem() {}

bool openPlatformWindow(const WindowRequest& request, std::string& error)
{
    // Sizes are physical pixels: the manifest declares per-monitor DPI
    // awareness, so a scaled desktop does not stretch and blur the picture.
    win32 = Win32Window{};
    win32.instance = GetModuleHandleW(nullptr);
    win32.width = request.width;
    win32.height = request.height;
    win32.icon = createProgramIcon();

    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.hInstance = win32.instance;
    windowClass.hIcon = win32.icon;
    windowClass.hIconSm = win32.icon;
    windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    windowClass.hbrBackground = nullptr; // the margins are erased by hand
    windowClass.lpszClassName = windowClassName;
    if (RegisterClassExW(&windowClass) == 0) {
        error = lastErrorText("RegisterClassEx");
        releaseWindow();
        return false;
    }
    win32.classRegistered = true;

    const RECT rect = centredWindowRect(windowDpi(nullptr));
    const std::wstring title = toUtf16(request.titleUtf8);
    win32.window = CreateWindowExW(0, windowClassName, title.c_str(), windowedStyle, rect.left,
                                   rect.top, rect.right - rect.left, rect.bottom - rect.top,
                                   nullptr, nullptr, win32.instance, nullptr);
    if (win32.window == nullptr) {
        error = lastErrorText("CreateWindowEx");
        releaseWindow();
        return false;
    }
    // Only the window knows its monitor's DPI: the hidden window takes the
    // step of that DPI before it shows.
    const int dpi = windowDpi(win32.window);
    win32.windowedScale =
        windowedScaleFor(dpi, MonitorFromWindow(win32.window, MONITOR_DEFAULTTOPRIMARY), true);
    if (!request.fullScreen && !applyPresentation(false)) {
        error = lastErrorText("SetWindowPos");
        releaseWindow();
        return false;
    }
    if (request.fullScreen && !applyPresentation(true)) {
        error = lastErrorText("SetWindowPos (full screen)");
        releaseWindow();
        return false;
    }
    ShowWindow(win32.window, SW_SHOW);
    UpdateWindow(win32.window);
    SetForegroundWindow(win32.window);
    // The program's 10, 20 and 25 ms waits would otherwise be 15.6 ms steps.
    win32.timerPeriodSet = timeBeginPeriod(1) == TIMERR_NOERROR;
    return true;
}

void closePlatformWindow()
{
    releaseWindow();
}

void setPlatformTitle(const std::string& titleUtf8)
{
    if (win32.window != nullptr) {
        SetWindowTextW(win32.window, toUtf16(titleUtf8).c_str());
    }
}

void presentRows(const uint32_t* surface, int firstRow, int lastRow, const uint8_t*)
{
    if (win32.window == nullptr || firstRow > lastRow) {
        return;
    }
    const int rowCount = lastRow - firstRow + 1;
    const uint32_t* rows =
        surface + static_cast<size_t>(firstRow) * static_cast<size_t>(win32.width);
    const BITMAPINFO info = surfaceRowsInfo(win32.width, rowCount);
    HDC dc = GetDC(win32.window);
    if (dc == nullptr) {
        return;
    }
    if (win32.scale == 1) {
        SetDIBitsToDevice(dc, win32.originX, win32.originY + firstRow,
                          static_cast<DWORD>(win32.width), static_cast<DWORD>(rowCount), 0, 0, 0,
                          static_cast<UINT>(rowCount), rows, &info, DIB_RGB_COLORS);
    } else {
        SetStretchBltMode(dc, COLORONCOLOR);
        StretchDIBits(dc, win32.originX, win32.originY + firstRow * win32.scale,
                      win32.width * win32.scale, rowCount * win32.scale, 0, 0, win32.width,
                      rowCount, rows, &info, DIB_RGB_COLORS, SRCCOPY);
    }
    ReleaseDC(win32.window, dc);
}

bool pollPlatformEvent(PlatformEvent& event)
{
    // An empty PeekMessage costs a few round trips to Wine's server, a
    // GetQueueStatus one; this runs 100 times a second, mostly for nothing.
    if (win32.events.empty() && GetQueueStatus(QS_ALLINPUT) != 0) {
        MSG message{};
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    if (win32.events.empty()) {
        return false;
    }
    event = win32.events.front();
    win32.events.pop_front();
    return true;
}

WindowWait waitForWindowEvents(int timeoutMs)
{
    if (!win32.events.empty()) {
        return WindowWait::Events;
    }
    HANDLE event = wakeEvent();
    if (event == nullptr) {
        Sleep(static_cast<DWORD>(std::min(timeoutMs, 10)));
        return WindowWait::Events;
    }
    // Messages already in the queue end the wait too, not only new ones.
    const DWORD woken = MsgWaitForMultipleObjectsEx(1, &event, static_cast<DWORD>(timeoutMs),
                                                    QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (woken == WAIT_TIMEOUT) {
        return WindowWait::TimedOut;
    }
    if (woken == WAIT_OBJECT_0 && HIWORD(GetQueueStatus(QS_ALLINPUT)) == 0) {
        return WindowWait::Interrupted;
    }
    if (woken == WAIT_FAILED) {
        Sleep(static_cast<DWORD>(std::min(timeoutMs, 10)));
    }
    return WindowWait::Events;
}

void interruptWindowWait()
{
    if (HANDLE event = wakeEvent()) {
        SetEvent(event);
    }
}

bool setFullScreen(bool fullScreen)
{
    if (win32.window == nullptr) {
        return false;
    }
    if (fullScreen == win32.fullScreen) {
        return true;
    }
    if (applyPresentation(fullScreen)) {
        InvalidateRect(win32.window, nullptr, TRUE);
        return true;
    }
    applyPresentation(!fullScreen);
    return false;
}

void raiseWindowThreadPriority()
{
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);
}

void suspendScreenSaver()
{
    // Tied to this process: the system drops it when the process ends, so a
    // crash cannot leave the screen saver off.
    SetThreadExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED);
}

void restoreScreenSaver()
{
    SetThreadExecutionState(ES_CONTINUOUS);
}

void sleepMilliseconds(int durationMs)
{
    // One wait of the system's own: the C++ library's sleep waits on an
    // event object, which under Wine costs a round trip to its server and a
    // second wake-up every time.
    if (durationMs <= 0) {
        return;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(durationMs);
    Sleep(static_cast<DWORD>(durationMs));
    // Sleep may end a fraction of a millisecond early.
    for (auto now = std::chrono::steady_clock::now(); now < end;
         now = std::chrono::steady_clock::now()) {
        std::this_thread::sleep_for(end - now);
    }
}

void playTone(int frequencyHz, int durationMs)
{
    const auto start = std::chrono::steady_clock::now();
    Beep(static_cast<DWORD>(frequencyHz), static_cast<DWORD>(durationMs));
    // Beep returns at once where there is no sound device; the tone still
    // takes its time.
    // sleep_until alone may wake a fraction of a millisecond early here.
    const auto end = start + std::chrono::milliseconds(durationMs);
    for (auto now = std::chrono::steady_clock::now(); now < end;
         now = std::chrono::steady_clock::now()) {
        std::this_thread::sleep_for(end - now);
    }
}
