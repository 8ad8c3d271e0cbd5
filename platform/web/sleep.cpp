// Sleeping in a web page: the program yields to the browser, which runs the
// page (key presses, drawing) meanwhile and resumes the program when the
// time is up. Nothing spins.

#include "platform/backend.h"

#include <emscripten.h>

#include <algorithm>
#include <chrono>

namespace backend {

void sleepFor(std::chrono::nanoseconds span)
{
    // Whole milliseconds, rounded up: a shorter wait would only be followed
    // by another. At most a second at a time.
    const auto ms = std::min(std::chrono::ceil<std::chrono::milliseconds>(span),
                             std::chrono::milliseconds(1000));
    if (ms.count() > 0) {
        emscripten_sleep(static_cast<unsigned>(ms.count()));
    }
}

}  // namespace backend
