// The Windows backend: one Unicode window whose client area shows the
// surface, and its message loop, all on the window thread.
#include "platform.h"
#include "win32_messages.h"

#include <mmsystem.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <thread>
#include <vector>

namespace {

constexpr wchar_t windowClassName[] = L"VelmarrowWindow";
constexpr DWORD windowedStyle =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
constexpr DWORD fullScreenStyle = WS_POPUP;

struct Win32Window {
    HINSTANCE instance = nullptr;
    HWND window = nullptr;
    HICON icon = nullptr;
    bool classRegistered = false;
    bool timerPeriodSet = false;
    int width = 0;
    int height = 0;
    bool fullScreen = false;
    // Where the surface lands in the client area, and how many times enlarged.
    int originX = 0;
    int originY = 0;
    int scale = 1;
    MessageTranslator translator;
    std::deque<PlatformEvent> events;
};

Win32Window win32;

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

// The window rectangle whose client area is width x height, centred on the
// primary display's work area and never above its top, so the caption shows.
RECT centredWindowRect(int width, int height)
{
    RECT rect{0, 0, width, height};
    AdjustWindowRect(&rect, windowedStyle, FALSE);
    const int outerWidth = rect.right - rect.left;
    const int outerHeight = rect.bottom - rect.top;
    RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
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

// Places the surface in a full-screen client area: the largest whole
// enlargement that fits, centred; the rest stays black.
void placeSurface(int clientWidth, int clientHeight)
{
    if (!win32.fullScreen) {
        win32.originX = 0;
        win32.originY = 0;
        win32.scale = 1;
        return;
    }
    win32.scale = std::max(1, std::min(clientWidth / win32.width, clientHeight / win32.height));
    win32.originX = (clientWidth - win32.width * win32.scale) / 2;
    win32.originY = (clientHeight - win32.height * win32.scale) / 2;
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

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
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
        fullScreen ? monitorRect(win32.window) : centredWindowRect(win32.width, win32.height);
    const LONG_PTR visible = GetWindowLongPtrW(win32.window, GWL_STYLE) & WS_VISIBLE;
    const DWORD style = fullScreen ? fullScreenStyle : windowedStyle;
    win32.fullScreen = fullScreen;
    SetWindowLongPtrW(win32.window, GWL_STYLE, static_cast<LONG_PTR>(style) | visible);
    return SetWindowPos(win32.window, HWND_TOP, rect.left, rect.top, rect.right - rect.left,
                        rect.bottom - rect.top, SWP_FRAMECHANGED | SWP_NOACTIVATE) != FALSE;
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

bool openPlatformWindow(const WindowRequest& request, std::string& error)
{
    // Physical pixels: without this a scaled desktop would stretch the
    // 800 x 600 client area and blur the font.
    SetProcessDPIAware();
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

    const RECT rect = centredWindowRect(request.width, request.height);
    const std::wstring title = toUtf16(request.titleUtf8);
    win32.window = CreateWindowExW(0, windowClassName, title.c_str(), windowedStyle, rect.left,
                                   rect.top, rect.right - rect.left, rect.bottom - rect.top,
                                   nullptr, nullptr, win32.instance, nullptr);
    if (win32.window == nullptr) {
        error = lastErrorText("CreateWindowEx");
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

void presentRows(const uint32_t* surface, int firstRow, int lastRow)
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
