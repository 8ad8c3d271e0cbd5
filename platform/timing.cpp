// The timing service: Lib.Delay sleeps in the operating system, serving the
// window's events while it waits.

#include "platform/kit.h"
#include "platform/lib.h"

#include <chrono>
#include <ctime>

namespace Lib {

void Delay(unsigned ms)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) {
            return;
        }
        // The window waits in whole milliseconds, rounded down so as not to
        // overshoot; the last fraction is slept without it.
        const auto whole = std::chrono::floor<std::chrono::milliseconds>(left);
        if (kit::windowOpen() && whole.count() > 0) {
            kit::serviceWindow(static_cast<int>(whole.count()));
            continue;
        }
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec span{static_cast<std::time_t>(ns / 1000000000),
                            static_cast<long>(ns % 1000000000)};
        nanosleep(&span, nullptr);
    }
}

}  // namespace Lib
