// Preloaded into a client: counts some of its system calls, each kind into
// the counter at the start of a file a test names in the environment, and
// maps and reads while the client runs:
//   PLANETEN_EMPTY_READS  reads of a socket that find nothing (recvmsg
//                         failing with EAGAIN);
//   PLANETEN_POLLS        calls of poll;
//   PLANETEN_FRAME_SLEEPS calls of poll that wait 50 ms, each counted as it
//                         starts: a frame's Lib::Delay(50) waits its whole
//                         50 ms first, and then only what is left of it;
//   PLANETEN_REOPENS      connections to an X display (a socket in
//                         /tmp/.X11-unix) opened after the client had closed
//                         one of its own.

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <string_view>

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
    static std::atomic<long>* const frameSleeps = mapCounter("PLANETEN_FRAME_SLEEPS");
    if (timeout == 50) {
        count(frameSleeps);
    }
    const int n = next(fds, size, timeout);
    count(polls);
    return n;
}

namespace {

// The descriptors connected to an X display, and whether one was closed.
std::array<std::atomic<bool>, 4096> toDisplay{};
std::atomic<bool> displayClosed{false};

// Whether `address` is an X display's local socket, named in the file system
// or in the abstract namespace.
bool isDisplay(const sockaddr* address, socklen_t length)
{
    if (address == nullptr || address->sa_family != AF_UNIX || length <= sizeof(sa_family_t)) {
        return false;
    }
    const auto* local = reinterpret_cast<const sockaddr_un*>(address);
    const std::string_view path(local->sun_path, length - offsetof(sockaddr_un, sun_path));
    return path.find("/.X11-unix/X") != std::string_view::npos;
}

}  // namespace

extern "C" int connect(int fd, const sockaddr* address, socklen_t length)
{
    using Connect = int (*)(int, const sockaddr*, socklen_t);
    static const auto next = reinterpret_cast<Connect>(dlsym(RTLD_NEXT, "connect"));
    static std::atomic<long>* const reopens = mapCounter("PLANETEN_REOPENS");
    const bool display = isDisplay(address, length);
    if (display && displayClosed.load()) {
        count(reopens);
    }
    const int result = next(fd, address, length);
    if (display && fd >= 0 && static_cast<std::size_t>(fd) < toDisplay.size()) {
        toDisplay[static_cast<std::size_t>(fd)] = true;
    }
    return result;
}

extern "C" int close(int fd)
{
    using Close = int (*)(int);
    static const auto next = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "close"));
    if (fd >= 0 && static_cast<std::size_t>(fd) < toDisplay.size() &&
        toDisplay[static_cast<std::size_t>(fd)].exchange(false)) {
        displayClosed = true;
    }
    return next(fd);
}
