// The console on Windows: text to standard output, key presses from the
// console input or, when standard input is a pipe or a file, from its bytes.
//
// On a console, input typed before the start is thrown away, and line input
// and echo are off while the program runs; processed input stays on, so
// Ctrl+C is still the console's signal and ends the process as it would any
// console program (STATUS_CONTROL_C_EXIT). The mode found at start is put
// back on every way out: at exit, on Ctrl+C, Ctrl+Break, the console closing,
// log-off and shut-down, and on a crash.
//
// Only one key press is read at a time, and only while no key is queued.

#include "platform/win32/console.h"
#include "platform/backend.h"
#include "platform/win32/keys.h"

#include <windows.h>

#include <cstdlib>

namespace {

enum class Input { none, console, pipe, file };

Input input = Input::none;
HANDLE in = nullptr;
HANDLE out = nullptr;

DWORD originalMode = 0;
// Whether the console has the run's mode now; written by the control handler
// on its own thread.
volatile LONG taken = 0;

void restoreConsole()
{
    if (InterlockedExchange(&taken, 0) != 0) {
        SetConsoleMode(in, originalMode);
    }
}

extern "C" void restoreAtExit()
{
    restoreConsole();
}

// Called on a thread of its own for Ctrl+C, Ctrl+Break and the console going
// away: puts the mode back. Ctrl+C and Ctrl+Break then end the process with
// the status Windows gives it (wine's default handling would give 0); the
// rest is left to the default handling.
BOOL WINAPI onControl(DWORD event)
{
    restoreConsole();
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    }
    return FALSE;
}

LPTOP_LEVEL_EXCEPTION_FILTER previousFilter = nullptr;

LONG WINAPI onCrash(EXCEPTION_POINTERS* info)
{
    restoreConsole();
    return previousFilter != nullptr ? previousFilter(info) : EXCEPTION_CONTINUE_SEARCH;
}

bool isKeyPress(const INPUT_RECORD& record)
{
    if (record.EventType != KEY_EVENT) {
        return false;
    }
    const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
    return key.bKeyDown != FALSE && kit::countsAsKeyPress(win32::keyKind(key.wVirtualKeyCode)) &&
           (key.wVirtualKeyCode != 0 || key.uChar.UnicodeChar != 0);
}

// Drops console events up to the first key press; true when one is there,
// left in the console.
bool keyAtHead()
{
    for (;;) {
        INPUT_RECORD record;
        DWORD count = 0;
        if (PeekConsoleInputW(in, &record, 1, &count) == FALSE || count == 0) {
            return false;
        }
        if (isKeyPress(record)) {
            return true;
        }
        if (ReadConsoleInputW(in, &record, 1, &count) == FALSE) {
            return false;
        }
    }
}

void readConsoleKey()
{
    if (!keyAtHead()) {
        return;
    }
    INPUT_RECORD record;
    DWORD count = 0;
    if (ReadConsoleInputW(in, &record, 1, &count) != FALSE && count == 1) {
        kit::keyPressed({.character = record.Event.KeyEvent.uChar.UnicodeChar});
    }
}

// A pipe is read on a thread of its own, one byte when asked for, since
// nothing tells reliably without reading whether a pipe holds a byte
// (PeekNamedPipe, for one, fails on wine's pipes). Asked only while no key is
// queued, it reads nothing past the key that ends the run.
HANDLE wanted = nullptr;  // set to ask for one byte
volatile LONG byteReady = 0;
volatile LONG pipeEnded = 0;
bool asked = false;
char pipeByte = 0;

DWORD WINAPI readPipe(LPVOID)
{
    for (;;) {
        WaitForSingleObject(wanted, INFINITE);
        DWORD got = 0;
        if (ReadFile(in, &pipeByte, 1, &got, nullptr) == FALSE || got == 0) {
            InterlockedExchange(&pipeEnded, 1);
            return 0;
        }
        InterlockedExchange(&byteReady, 1);
    }
}

void readPipeKey()
{
    if (InterlockedCompareExchange(&byteReady, 0, 1) == 1) {
        kit::keyPressed({.character = static_cast<unsigned char>(pipeByte)});
        asked = false;
    } else if (!asked && pipeEnded == 0) {
        asked = true;
        SetEvent(wanted);
    }
}

void usePipe()
{
    wanted = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE reader =
        wanted != nullptr ? CreateThread(nullptr, 0, readPipe, nullptr, 0, nullptr) : nullptr;
    if (reader != nullptr) {
        CloseHandle(reader);
        input = Input::pipe;
    }
}

void readFileKey()
{
    char byte = 0;
    DWORD got = 0;
    if (ReadFile(in, &byte, 1, &got, nullptr) == FALSE || got == 0) {
        input = Input::none;  // the end of the file: no key
        return;
    }
    kit::keyPressed({.character = static_cast<unsigned char>(byte)});
}

void useConsole()
{
    input = Input::console;
    // Anything typed before the program ran is not for it.
    FlushConsoleInputBuffer(in);
    const DWORD running =
        (originalMode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) |
        ENABLE_PROCESSED_INPUT;
    std::atexit(restoreAtExit);
    SetConsoleCtrlHandler(onControl, TRUE);
    previousFilter = SetUnhandledExceptionFilter(onCrash);
    if (SetConsoleMode(in, running) != FALSE) {
        InterlockedExchange(&taken, 1);
    }
}

}  // namespace

namespace win32 {

HANDLE consoleToWaitOn()
{
    return input == Input::console && !keyAtHead() ? in : nullptr;
}

}  // namespace win32

namespace backend {

const char* const lineEnd = "\r\n";

void startConsole()
{
    in = GetStdHandle(STD_INPUT_HANDLE);
    out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (in == nullptr || in == INVALID_HANDLE_VALUE) {
        return;
    }
    switch (GetFileType(in)) {
    case FILE_TYPE_CHAR:
        if (GetConsoleMode(in, &originalMode) != FALSE) {
            useConsole();
        }
        break;
    case FILE_TYPE_PIPE:
        usePipe();
        break;
    case FILE_TYPE_DISK:
        input = Input::file;
        break;
    default:
        break;
    }
}

void writeConsole(const char* text, std::size_t length)
{
    if (out == nullptr || out == INVALID_HANDLE_VALUE) {
        return;
    }
    while (length > 0) {
        DWORD written = 0;
        const DWORD part = length > 0x10000 ? 0x10000 : static_cast<DWORD>(length);
        if (WriteFile(out, text, part, &written, nullptr) == FALSE || written == 0) {
            return;  // nowhere to report it; the animation goes on
        }
        text += written;
        length -= written;
    }
}

void pollConsole()
{
    switch (input) {
    case Input::console:
        readConsoleKey();
        break;
    case Input::pipe:
        readPipeKey();
        break;
    case Input::file:
        readFileKey();
        break;
    case Input::none:
        break;
    }
}

}  // namespace backend
