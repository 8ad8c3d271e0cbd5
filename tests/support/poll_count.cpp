// Preloaded into a client: counts its calls of poll into the counter at the
// start of the file named by PLANETEN_POLLS, which a test maps and reads
// while the client runs.

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

std::atomic<long>* counter()
{
    static std::atomic<long>* shared = [] {
        const char* path = std::getenv("PLANETEN_POLLS");
        const int fd = path != nullptr ? open(path, O_RDWR | O_CLOEXEC) : -1;
        if (fd < 0) {
            return static_cast<std::atomic<long>*>(nullptr);
        }
        void* at =
            mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        return at == MAP_FAILED ? nullptr : static_cast<std::atomic<long>*>(at);
    }();
    return shared;
}

}  // namespace

extern "C" int poll(pollfd* fds, nfds_t count, int timeout)
{
    using Poll = int (*)(pollfd*, nfds_t, int);
    static const auto next = reinterpret_cast<Poll>(dlsym(RTLD_NEXT, "poll"));
    const int n = next(fds, count, timeout);
    const int saved = errno;
    if (std::atomic<long>* c = counter()) {
        c->fetch_add(1, std::memory_order_relaxed);
    }
    errno = saved;
    return n;
}
