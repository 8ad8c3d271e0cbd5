// The kit's clock on every real system: the standard library's steady one.

#include "platform/backend.h"

namespace backend {

std::chrono::steady_clock::time_point now()
{
    return std::chrono::steady_clock::now();
}

}  // namespace backend
