// The recorder on Windows: no PNG library, Ctrl+C and Ctrl+Break remove the
// temporary files, and the progress bar's escape sequences work on the
// console.

#include "tools/record_platform.h"
#include "tools/output_file.h"

#include <windows.h>

#include <cstdlib>

namespace {

HANDLE err = nullptr;
DWORD originalMode = 0;

extern "C" void restoreMode()
{
    SetConsoleMode(err, originalMode);
}

// Runs on a thread of its own; the default handling then ends the process.
BOOL WINAPI onControl(DWORD)
{
    abandonAllOutputFiles();
    return FALSE;
}

}  // namespace

namespace recorder {

bool hasPngOutput()
{
    return false;
}

void prepareProcess()
{
    SetConsoleCtrlHandler(onControl, TRUE);
    err = GetStdHandle(STD_ERROR_HANDLE);
    if (err != nullptr && GetConsoleMode(err, &originalMode) != FALSE &&
        SetConsoleMode(err, originalMode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != FALSE) {
        std::atexit(restoreMode);
    }
}

}  // namespace recorder
