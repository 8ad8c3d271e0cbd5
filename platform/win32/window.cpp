// The window on Win32 and GDI, and the waiting.
//
// The window belongs to the program's thread and is served whenever the
// program waits or asks for keys: WM_PAINT repaints from the surface, key
// presses go to the kit, the close command is ignored. The boxes the kit
// sends are put straight from the surface, which is the bits of an 8-bit
// DIB with the standard palette: nothing is converted on the program's side.
//
// The program's manifest makes it aware of each monitor's DPI, so that the
// client area is 600 screen pixels rather than a stretched and blurred
// picture on a scaled display; the frame follows the monitor's scale, and
// the window's size follows the frame.
//
// Waiting is one wait on the thread's message queue (the window) and the
// console input together, so that the window is served and a key wakes the
// program. The system timer runs at 1 ms for the rest of the run, so a wait
// of 50 ms is 50 ms rather than four ticks of 15.6 ms.

#include "platform/backend.h"
#include "platform/win32/console.h"
#include "platform/win32/keys.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <timeapi.h>

namespace {

constexpr const wchar_t* className = L"PlanetenGraph";
constexpr DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD exStyle = 0;
constexpr WORD programIcon = 1;  // as in the resource script

HWND window = nullptr;
surface::Surface picture{nullptr, 0, 0};

// An 8-bit DIB header with the standard palette; its size and rows are set
// for each part sent.
struct PaletteBitmap {
    BITMAPINFOHEADER header;
    RGBQUAD colours[surface::paletteSize];
};
PaletteBitmap bitmap{};

// Sends the rows [top, bottom) of columns [left, right) of the surface.
void send(HDC dc, int left, int top, int right, int bottom)
{
    // The DIB is just these rows, top-down, a full row apart: its source
    // origin is the same whichever way up GDI reads it.
    bitmap.header.biWidth = picture.width;
    bitmap.header.biHeight = -(bottom - top);
    const std::uint8_t* rows =
        picture.pixels + static_cast<std::size_t>(top) * static_cast<std::size_t>(picture.width);
    StretchDIBits(dc, left, top, right - left, bottom - top, left, 0, right - left, bottom - top,
                  rows, reinterpret_cast<const BITMAPINFO*>(&bitmap), DIB_RGB_COLORS, SRCCOPY);
}

// The character message that TranslateMessage made of the key just pressed,
// if it made one: that message then counts as the key. (Posted, it comes
// before any later key message.)
bool characterFollows()
{
    MSG next;
    return PeekMessageW(&next, window, WM_CHAR, WM_DEADCHAR, PM_NOREMOVE) != FALSE ||
           PeekMessageW(&next, window, WM_SYSCHAR, WM_SYSDEADCHAR, PM_NOREMOVE) != FALSE;
}

// Sizes the window so that its client area is the picture's, whatever its
// frame is now.
void fitFrame(HWND w)
{
    RECT outer{};
    RECT client{};
    if (GetWindowRect(w, &outer) == FALSE || GetClientRect(w, &client) == FALSE) {
        return;
    }
    const int width = outer.right - outer.left + picture.width - (client.right - client.left);
    const int height = outer.bottom - outer.top + picture.height - (client.bottom - client.top);
    SetWindowPos(w, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool fineTimer = false;

extern "C" void endFineTimer()
{
    timeEndPeriod(1);
}

LRESULT CALLBACK onMessage(HWND w, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        // Alt+F4 and Alt+Space are the window's commands (close, the system
        // menu), not key presses; Alt+Space's character opens the menu.
        if (message == WM_SYSKEYDOWN && (wParam == VK_F4 || wParam == VK_SPACE)) {
            break;
        }
        if (!characterFollows()) {
            kit::keyPressed({.kind = win32::keyKind(wParam)});
        }
        return 0;
    case WM_CHAR:
    case WM_SYSCHAR:
        // Alt+Space's character is what opens the system menu, in the
        // default handling; it is no key press.
        if (message == WM_SYSCHAR && wParam == ' ') {
            break;
        }
        // A character beyond the first plane comes in two halves: one key.
        if (wParam < 0xdc00 || wParam > 0xdfff) {
            kit::keyPressed({.character = static_cast<char32_t>(wParam)});
        }
        return 0;
    case WM_DEADCHAR:
    case WM_SYSDEADCHAR:
        // The first key of a composed character: a key press of its own.
        kit::keyPressed({});
        return 0;
    case WM_SYSCOMMAND:
        // A lone Alt would select the system menu and take the next key
        // for it; Alt+Space and the mouse still open the menu.
        if ((wParam & 0xfff0) == SC_KEYMENU && lParam == 0) {
            return 0;
        }
        break;
    case WM_CLOSE:
        // Where every close command ends up (the close box, the system
        // menu, Alt+F4): the window stays and the animation goes on.
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(w, &paint);
        const int left = std::max(0, static_cast<int>(paint.rcPaint.left));
        const int top = std::max(0, static_cast<int>(paint.rcPaint.top));
        const int right = std::min(picture.width, static_cast<int>(paint.rcPaint.right));
        const int bottom = std::min(picture.height, static_cast<int>(paint.rcPaint.bottom));
        if (left < right && top < bottom) {
            send(dc, left, top, right, bottom);
        }
        EndPaint(w, &paint);
        return 0;
    }
    case WM_DPICHANGED: {
        // On a monitor of another scale: the place Windows suggests, the
        // new frame around the same picture.
        const auto* suggested =
            reinterpret_cast<const RECT*>(lParam);  // NOLINT(performance-no-int-to-ptr)
        SetWindowPos(w, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
        fitFrame(w);
        return 0;
    }
    case WM_ERASEBKGND:
        return 1;  // WM_PAINT covers every pixel
    default:
        break;
    }
    return DefWindowProcW(w, message, wParam, lParam);
}

}  // namespace

namespace backend {

bool showBoxes(surface::Surface /*picture*/, std::span<const surface::Box> boxes,
               std::span<const surface::Box> /*differing*/)
{
    HDC dc = GetDC(window);
    if (dc == nullptr) {
        return false;
    }
    for (const surface::Box& b : boxes) {
        send(dc, b.left, b.top, b.right, b.bottom);
    }
    ReleaseDC(window, dc);
    return true;
}

void pollWindow()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != FALSE) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

bool openWindow(int x, int y, surface::Surface s)
{
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = onMessage;
    windowClass.hInstance = instance;
    // The program's own icon (its resources), at the sizes the system asks.
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(programIcon));
    windowClass.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(programIcon),
                                                        IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                        GetSystemMetrics(SM_CYSMICON), 0));
    windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    windowClass.lpszClassName = className;
    if (RegisterClassExW(&windowClass) == 0) {
        return false;
    }
    RECT outer{0, 0, s.width, s.height};
    if (AdjustWindowRectEx(&outer, style, FALSE, exStyle) == FALSE) {
        UnregisterClassW(className, instance);
        return false;
    }

    picture = s;
    bitmap.header.biSize = sizeof bitmap.header;
    bitmap.header.biPlanes = 1;
    bitmap.header.biBitCount = 8;
    bitmap.header.biCompression = BI_RGB;
    bitmap.header.biClrUsed = surface::paletteSize;
    for (unsigned k = 0; k < surface::paletteSize; ++k) {
        const surface::Rgb c = surface::standardPalette[k];
        bitmap.colours[k] = RGBQUAD{c.b, c.g, c.r, 0};
    }
    window = CreateWindowExW(exStyle, className, L"Graph", style, x, y, outer.right - outer.left,
                             outer.bottom - outer.top, nullptr, nullptr, instance, nullptr);
    if (window == nullptr) {
        UnregisterClassW(className, instance);
        picture = {nullptr, 0, 0};
        return false;
    }
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
    return true;
}

void wait(int ms)
{
    if (!fineTimer) {
        fineTimer = true;
        if (timeBeginPeriod(1) == TIMERR_NOERROR) {
            std::atexit(endFineTimer);
        }
    }
    HANDLE console = win32::consoleToWaitOn();
    MsgWaitForMultipleObjectsEx(console != nullptr ? 1 : 0, &console, static_cast<DWORD>(ms),
                                QS_ALLINPUT, MWMO_INPUTAVAILABLE);
}

}  // namespace backend
