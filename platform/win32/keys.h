// The kinds of Windows' keys, the same for the console and the window.
#pragma once

#include "platform/backend.h"

#include <windows.h>

namespace win32 {

// The kind of the key whose virtual-key code is `key`.
inline kit::KeyKind keyKind(WPARAM key)
{
    switch (key) {
    case VK_SHIFT:
    case VK_LSHIFT:
    case VK_RSHIFT:
        return kit::KeyKind::shift;
    case VK_CONTROL:
    case VK_LCONTROL:
    case VK_RCONTROL:
        return kit::KeyKind::control;
    case VK_MENU:
    case VK_LMENU:
    case VK_RMENU:
        return kit::KeyKind::alt;
    case VK_LWIN:
    case VK_RWIN:
        return kit::KeyKind::super;
    case VK_CAPITAL:
        return kit::KeyKind::capsLock;
    case VK_NUMLOCK:
        return kit::KeyKind::numLock;
    case VK_SCROLL:
        return kit::KeyKind::scrollLock;
    default:
        return kit::KeyKind::ordinary;
    }
}

}  // namespace win32
