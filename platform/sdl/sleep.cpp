// Sleeping with an SDL window: SDL waits on the display, waking for its
// events, for the span rounded up to whole milliseconds: one wake-up a wait,
// never before the span is over, at most a millisecond after. Without a
// window the operating system sleeps the span exactly.

#include "platform/backend.h"
#include "platform/sdl/window.h"

#include <algorithm>
#include <chrono>
#include <ctime>

namespace backend {

void sleepFor(std::chrono::nanoseconds span)
{
    if (windowOpen()) {
        // At most a second at a time, well inside SDL's int milliseconds.
        const auto ms = std::min(std::chrono::ceil<std::chrono::milliseconds>(span),
                                 std::chrono::milliseconds(1000));
        if (ms.count() > 0) {
            sdl::waitForEvent(static_cast<int>(ms.count()));
        }
        return;
    }
    if (span.count() > 0) {
        const timespec rest{static_cast<std::time_t>(span.count() / 1000000000),
                            static_cast<long>(span.count() % 1000000000)};
        nanosleep(&rest, nullptr);
    }
}

}  // namespace backend
