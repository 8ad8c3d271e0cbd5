// Looks at the program's window from the Windows side, for the tests under
// wine: `window_probe geometry` prints the window's outer rectangle, client
// size and origin, and whether it can be resized or maximised;
// `window_probe close` sends it every close command a user can give and
// prints whether it is still there; `window_probe menu` prints whether the
// window's thread is in a menu's modal loop and whether a menu is shown;
// `window_probe dpi` prints the DPI the window is shown at.
// Exit status 1 when there is no window.

#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    HWND w = FindWindowW(nullptr, L"Graph");
    if (w == nullptr || argc != 2) {
        return 1;
    }
    if (std::strcmp(argv[1], "geometry") == 0) {
        RECT outer{};
        RECT client{};
        POINT origin{0, 0};
        GetWindowRect(w, &outer);
        GetClientRect(w, &client);
        ClientToScreen(w, &origin);
        const auto style = static_cast<DWORD>(GetWindowLongPtrW(w, GWL_STYLE));
        std::printf("outer %ld %ld\nclient %ld %ld\norigin %ld %ld\nsizing %d\nmaximise %d\n",
                    outer.left, outer.top, client.right - client.left, client.bottom - client.top,
                    origin.x, origin.y, (style & WS_THICKFRAME) != 0 ? 1 : 0,
                    (style & WS_MAXIMIZEBOX) != 0 ? 1 : 0);
        return 0;
    }
    if (std::strcmp(argv[1], "close") == 0) {
        // The close box and the system menu's Close send SC_CLOSE, as does
        // Alt+F4; then WM_CLOSE itself.
        SendMessageW(w, WM_SYSCOMMAND, SC_CLOSE, 0);
        SendMessageW(w, WM_CLOSE, 0, 0);
        Sleep(300);
        std::printf("alive %d\n", IsWindow(w) != FALSE && IsWindowVisible(w) != FALSE ? 1 : 0);
        return 0;
    }
    if (std::strcmp(argv[1], "dpi") == 0) {
        std::printf("dpi %u\n", GetDpiForWindow(w));
        return 0;
    }
    if (std::strcmp(argv[1], "menu") == 0) {
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        if (GetGUIThreadInfo(GetWindowThreadProcessId(w, nullptr), &info) == FALSE) {
            return 1;
        }
        // A menu that is open shows as a window of the menus' own class.
        HWND popup = FindWindowW(L"#32768", nullptr);
        std::printf("menu %d popup %d\n", (info.flags & GUI_INMENUMODE) != 0 ? 1 : 0,
                    popup != nullptr && IsWindowVisible(popup) != FALSE ? 1 : 0);
        return 0;
    }
    return 1;
}
