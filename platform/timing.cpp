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
        if (kit::windowOpen()) {
            kit::serviceWindow(left);
            continue;
        }
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec span{static_cast<std::time_t>(ns / 1000000000),
                            static_cast<long>(ns % 1000000000)};
        nanosleep(&span, nullptr);
    }
}

}  // namespace Lib
