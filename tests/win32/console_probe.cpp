// Starts a program in the console once a key press waits there, for the
// tests under wine: `console_probe after-key PROGRAM` prints "waiting for a
// key", waits until the console input holds a key press, prints "key
// waiting", and then runs PROGRAM in the same console, with the key still
// unread, and exits with its status. Exit status 1 when there is no console
// or PROGRAM cannot be run.

#include <windows.h>

#include <cstring>
#include <string>

namespace {

// Written whole, as the console then shows it as plain text.
void say(const char* line)
{
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, static_cast<DWORD>(std::strlen(line)),
              &written, nullptr);
}

bool isKeyPress(const INPUT_RECORD& record)
{
    return record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown != FALSE;
}

// Waits until a key press is at the head of the console input, dropping any
// other event before it.
bool awaitKey(HANDLE in)
{
    for (;;) {
        if (WaitForSingleObject(in, INFINITE) != WAIT_OBJECT_0) {
            return false;
        }
        INPUT_RECORD record;
        DWORD count = 0;
        if (PeekConsoleInputW(in, &record, 1, &count) == FALSE) {
            return false;
        }
        if (count == 0) {
            continue;
        }
        if (isKeyPress(record)) {
            return true;
        }
        if (ReadConsoleInputW(in, &record, 1, &count) == FALSE) {
            return false;
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || std::strcmp(argv[1], "after-key") != 0) {
        return 1;
    }
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (in == INVALID_HANDLE_VALUE || GetConsoleMode(in, &mode) == FALSE) {
        return 1;
    }
    say("waiting for a key\r\n");
    if (!awaitKey(in)) {
        return 1;
    }
    say("key waiting\r\n");

    std::string command = std::string("\"") + argv[2] + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &startup, &process) == FALSE) {
        return 1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    return static_cast<int>(status);
}
