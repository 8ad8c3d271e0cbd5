// Lib: timing.
#pragma once

namespace Lib {

// Sleeps for `ms` milliseconds; the window keeps being served meanwhile.
void Delay(unsigned ms);

}  // namespace Lib
