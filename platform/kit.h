// The kit's own state, for tests that run it in process on the fake
// backend.
#pragma once

namespace kit {

// Back to how the kit is before its first call: no console claimed, no
// window, no keys queued, no line open.
void reset();

}  // namespace kit
