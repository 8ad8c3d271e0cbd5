// Preloaded into a client: counts some of its system calls, each kind into
// the counter at the start of a file a test names in the environment, and
// maps and reads while the client runs:
//   PLANETEN_EMPTY_READS  reads of a socket that find nothing (recvmsg
//                         failing with EAGAIN);
//   PLANETEN_POLLS        calls of poll.

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

// The counter in the file that `variable` names; nullptr when none.
std::atomic<long>* mapCounter(const char* variable)
{
    const char* path = std::getenv(variable);
    const int fd = path != nullptr ? open(path, O_RDWR | O_CLOEXEC) : -1;
    if (fd < 0) {
        return nullptr;
    }
    void* at = mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    return at == MAP_FAILED ? nullptr : static_cast<std::atomic<long>*>(at);
}

// Adds one to `counter`, leaving errno as the call left it.
void count(std::atomic<long>* counter)
{
    if (counter != nullptr) {
        const int saved = errno;
        counter->fetch_add(1, std::memory_order_relaxed);
        errno = saved;
    }
}

}  // namespace

extern "C" ssize_t recvmsg(int fd, msghdr* message, int flags)
{
    using Recvmsg = ssize_t (*)(int, msghdr*, int);
    static const auto next = reinterpret_cast<Recvmsg>(dlsym(RTLD_NEXT, "recvmsg"));
    static std::atomic<long>* const emptyReads = mapCounter("PLANETEN_EMPTY_READS");
    const ssize_t n = next(fd, message, flags);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        count(emptyReads);
    }
    return n;
}

extern "C" int poll(pollfd* fds, nfds_t size, int timeout)
{
    using Poll = int (*)(pollfd*, nfds_t, int);
    static const auto next = reinterpret_cast<Poll>(dlsym(RTLD_NEXT, "poll"));
    static std::atomic<long>* const polls = mapCounter("PLANETEN_POLLS");
    const int n = next(fds, size, timeout);
    count(polls);
    return n;
}
