// What the Win32 window's waiting needs from the Win32 console: the handle
// to wait on.
#pragma once

#include <windows.h>

namespace win32 {

// The console input handle to wait on for a key press, or nullptr: when
// standard input is no console, or a key press is already waiting there
// (then waiting on the handle would return at once, again and again).
// Console events that are no key press are dropped on the way, so that they
// do not wake the wait either.
HANDLE consoleToWaitOn();

}  // namespace win32
