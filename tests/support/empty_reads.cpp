// Preloaded into a client: counts its reads of a socket that find nothing
// (recvmsg failing with EAGAIN), into the counter at the start of the file
// named by PLANETEN_EMPTY_READS, which a test maps and reads while the
// client runs.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

std::atomic<long>* counter()
{
    static std::atomic<long>* shared = [] {
        const char* path = std::getenv("PLANETEN_EMPTY_READS");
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

extern "C" ssize_t recvmsg(int fd, msghdr* message, int flags)
{
    using Recvmsg = ssize_t (*)(int, msghdr*, int);
    static const auto next = reinterpret_cast<Recvmsg>(dlsym(RTLD_NEXT, "recvmsg"));
    const ssize_t n = next(fd, message, flags);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        const int saved = errno;
        if (std::atomic<long>* c = counter()) {
            c->fetch_add(1, std::memory_order_relaxed);
        }
        errno = saved;
    }
    return n;
}
