// The least a Windows program needs to show one 800 x 600 window: the
// baseline that the start-up of velmarrow.exe is timed against.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace {

// Only WM_DESTROY needs work of its own. PostQuitMessage queues WM_QUIT, which makes GetMessageW
// in WinMain return 0 and ends the loop; without it the process would live on after its window
// closed.
LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    windowClass.lpszClassName = L"MinimalWindow";
    if (RegisterClassW(&windowClass) == 0) {
        return 1;
    }
    constexpr DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    RECT rect{0, 0, 800, 600};
    // Grows the rectangle from the 800 x 600 drawing area to the outer size with caption and
    // borders. Its left and top turn negative, so the window size is taken as differences.
    AdjustWindowRect(&rect, style, FALSE);
    HWND window = CreateWindowW(L"MinimalWindow", L"Velmarrow baseline", style, CW_USEDEFAULT,
                                CW_USEDEFAULT, rect.right - rect.left, rect.bottom - rect.top,
                                nullptr, nullptr, instance, nullptr);
    if (window == nullptr) {
        return 1;
    }
    ShowWindow(window, SW_SHOW);
    MSG message{};
    // GetMessageW gives 0 for WM_QUIT and -1 on an error, so the test has to be > 0.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
