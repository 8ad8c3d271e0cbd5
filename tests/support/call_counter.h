// What a preloaded library counts in a program under test, read as it runs.
#pragma once

#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

namespace e2e {

// A counter a preloaded library (tests/support/call_counts.cpp) adds to, in
// a file of its own that goes with it.
class CallCounter {
  public:
    CallCounter()
    {
        const int fd = mkstemp(path_);
        if (fd < 0) {
            return;
        }
        if (ftruncate(fd, sizeof(long)) == 0) {
            void* at = mmap(nullptr, sizeof(long), PROT_READ, MAP_SHARED, fd, 0);
            count_ = at == MAP_FAILED ? nullptr : static_cast<const volatile long*>(at);
        }
        close(fd);
    }
    CallCounter(const CallCounter&) = delete;
    CallCounter& operator=(const CallCounter&) = delete;
    ~CallCounter()
    {
        if (count_ != nullptr) {
            munmap(const_cast<long*>(count_), sizeof(long));
        }
        unlink(path_);
    }

    bool ready() const { return count_ != nullptr; }
    const char* path() const { return path_; }
    const volatile long* count() const { return count_; }

  private:
    char path_[32] = "/tmp/planeten-calls.XXXXXX";
    const volatile long* count_ = nullptr;
};

}  // namespace e2e
