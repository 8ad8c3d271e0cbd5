// Sleeping on Windows: one wait on the thread's message queue (the window)
// and the console input together, so that the window is served and a key
// wakes the program. The system timer runs at 1 ms for the rest of the run,
// so a wait of 50 ms is 50 ms rather than four ticks of 15.6 ms.

#include "platform/backend.h"
#include "platform/win32/console.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <timeapi.h>

namespace {

bool fineTimer = false;

extern "C" void endFineTimer()
{
    timeEndPeriod(1);
}

}  // namespace

namespace backend {

void sleepFor(std::chrono::nanoseconds span)
{
    if (span.count() <= 0) {
        return;
    }
    if (!fineTimer) {
        fineTimer = true;
        if (timeBeginPeriod(1) == TIMERR_NOERROR) {
            std::atexit(endFineTimer);
        }
    }
    // Whole milliseconds, rounded up so that no part of the wait spins; a
    // second at most, well inside a DWORD.
    const auto ms = std::min(std::chrono::ceil<std::chrono::milliseconds>(span),
                             std::chrono::milliseconds(1000));
    HANDLE console = win32::consoleToWaitOn();
    MsgWaitForMultipleObjectsEx(console != nullptr ? 1 : 0, &console,
                                static_cast<DWORD>(ms.count()), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
}

}  // namespace backend
