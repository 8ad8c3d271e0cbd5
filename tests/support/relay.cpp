/*
 * Stands between an X client and the real server: it listens on a loopback TCP port or a Unix
 * socket and, for each connection, opens a second one to the server's socket. Serve runs on its
 * own thread, accepting connections and starting a ServeOne thread for each. ServeOne moves client
 * bytes through Parse, at a limited rate if one is set, and server bytes back through a plain copy
 * or a delay line. Parse adds each client write to sent_ and each PutImage request to images_
 * under mutex_, waking awaitImage. The destructor sets stop_ and shuts down the listener and every
 * open socket so the threads' reads return, then joins.
 */
#include "tests/support/relay.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace e2e {

namespace {

// Whether TCP port `port` on the loopback can be bound now.
bool PortFree(int port)
{
    // SO_REUSEADDR is set as the relay itself sets it, so the check binds the way the relay later
    // will.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return free;
}

// Claims display number `n` as an X server does, with a lock file holding
// the claimant's process id: other test processes, and X servers that pick
// their own number, pass it over. A lock left by a process that is gone is
// taken over.
bool ClaimDisplayNumber(int n)
{
    // The same lock path an X server uses for display n.
    const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
    for (int attempt = 0; attempt < 2; ++attempt) {
        // O_EXCL makes creation atomic: only one process can create the file.
        const int fd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
        if (fd >= 0) {
            char text[16];
            // The pid right-aligned in ten characters plus a newline: 11 bytes, within 16.
            const int length = std::snprintf(text, sizeof text, "%10d\n", getpid());
            const bool written = write(fd, text, static_cast<std::size_t>(length)) == length;
            close(fd);
            static std::vector<std::string> claimed;
            // The atexit handler is registered once, on the first claim; the lock files go at
            // normal process exit, not when a relay ends.
            static const bool removedAtExit = [] {
                return std::atexit([] {
                           for (const std::string& path : claimed) {
                               unlink(path.c_str());
                           }
                       }) == 0;
            }();
            (void)removedAtExit;
            claimed.push_back(lock);
            // A short write reports failure, though the file is still listed for removal.
            return written;
        }
        FILE* f = std::fopen(lock.c_str(), "r");
        int owner = 0;
        const bool read = f != nullptr && std::fscanf(f, "%d", &owner) == 1;
        if (f != nullptr) {
            std::fclose(f);
        }
        // Only ESRCH from kill proves the owner gone; a live owner, an unreadable file or any
        // other error leaves the lock standing.
        if (!read || owner <= 0 || kill(owner, 0) == 0 || errno != ESRCH) {
            return false;
        }
        // The stale lock is removed and the second attempt tries O_EXCL again; if another process
        // creates it first, that open fails and its lock is taken as live.
        unlink(lock.c_str());
    }
    return false;
}

}  // namespace

int SpareDisplayNumber()
{
    // The start is spread by process id: pid 12345 starts at 645. The loop has no end and stops
    // only on a number that passes all three checks.
    for (int n = 600 + getpid() % 300;; ++n) {
        if (ClaimDisplayNumber(n) &&
            access(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), F_OK) != 0 &&
            PortFree(6000 + n)) {
            return n;
        }
    }
}

Relay::Relay(int serverNumber, int number, Via via, std::chrono::milliseconds latency,
             std::size_t bytesPerSecond)
    : via_(via), number_(number), latency_(latency), rate_(bytesPerSecond)
{
    if (via == Via::tcp) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        const int yes = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(6000 + number));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound_ = bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    } else {
        listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
        path_ = "/tmp/.X11-unix/X" + std::to_string(number);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // snprintf cuts the path to fit sun_path.
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
        bound_ = bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    if (rate_ > 0) {
        // Set before any connection is accepted: a connection takes its
        // receiving buffer from the listener.
        setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &slowLinkBuffer, sizeof slowLinkBuffer);
    }
    // Backlog 4; if bind or listen failed bound_ is false and no thread starts.
    bound_ = bound_ && listen(listener_, 4) == 0;
    server_ = "/tmp/.X11-unix/X" + std::to_string(serverNumber);
    if (bound_) {
        // Started last, after every member it reads is set.
        thread_ = std::thread([this] { Serve(); });
    }
}

Relay::~Relay()
{
    // Serve polls with a 50 ms timeout, so it sees stop_ within that.
    stop_ = true;
    shutdown(listener_, SHUT_RDWR);
    {
        // Connections other processes still hold (a session bus started
        // for the display) end here too.
        const std::lock_guard<std::mutex> lock(mutex_);
        for (int fd : open_) {
            // shutdown rather than close: the descriptors stay open until ServeOne closes them, so
            // a number is never reused under it.
            shutdown(fd, SHUT_RDWR);
        }
    }
    if (thread_.joinable()) {
        // Serve joins every connection thread before it returns.
        thread_.join();
    }
    close(listener_);
    if (!path_.empty()) {
        unlink(path_.c_str());
    }
}

std::string Relay::display() const
{
    return (via_ == Via::tcp ? "127.0.0.1:" : ":") + std::to_string(number_);
}

std::vector<std::pair<Clock::time_point, std::size_t>> Relay::sent()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
}

std::vector<Relay::Image> Relay::images()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return images_;
}

bool Relay::awaitImage(const std::function<bool(const Image&)>& wanted,
                       std::chrono::milliseconds limit)
{
    const auto end = Clock::now() + limit;
    std::unique_lock<std::mutex> lock(mutex_);
    std::size_t looked = 0;
    for (;;) {
        // looked persists across wakes, so each image is tested once; wanted runs with mutex_
        // held.
        for (; looked < images_.size(); ++looked) {
            if (wanted(images_[looked])) {
                return true;
            }
        }
        // A spurious wake just loops; on timeout, images that came meanwhile are still tested
        // before false.
        if (imageCame_.wait_until(lock, end) == std::cv_status::timeout &&
            looked == images_.size()) {
            return false;
        }
    }
}

void Relay::Serve()
{
    std::vector<std::thread> connections;
    while (!stop_) {
        pollfd incoming{listener_, POLLIN, 0};
        if (poll(&incoming, 1, 50) > 0) {
            // accept's result goes straight to the thread; ServeOne returns at once on a negative
            // one. Threads gather here and are joined only on stop.
            connections.emplace_back(&Relay::ServeOne, this, accept(listener_, nullptr, nullptr));
        }
    }
    for (std::thread& t : connections) {
        t.join();
    }
}

void Relay::ServeOne(int client)
{
    if (client < 0) {
        return;
    }
    const int server = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", server_.c_str());
    // Each client gets its own connection to the server; if that fails, both sockets are closed.
    if (connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(client);
        close(server);
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Registered so the destructor can shut them down.
        open_.insert(open_.end(), {client, server});
    }
    // One thread a direction, so that neither side waits on the other.
    auto forward = [](int to, const unsigned char* data, std::size_t count) {
        // Loops over partial writes; false on an error or a zero write.
        std::size_t done = 0;
        while (done < count) {
            const ssize_t m = write(to, data + done, count - done);
            if (m <= 0) {
                return false;
            }
            done += static_cast<std::size_t>(m);
        }
        return true;
    };
    // parse is true only for the client's direction, and each direction has its own Stream.
    auto copy = [this, forward](int from, int to, bool parse) {
        Stream stream;
        std::vector<unsigned char> buffer(1 << 16);
        double allowance = 0;
        Clock::time_point filled = Clock::now();
        for (;;) {
            // Only what the client sends goes at the rate.
            const ssize_t n = parse && rate_ > 0 ? ReadAtRate(from, buffer, allowance, filled)
                                                 : read(from, buffer.data(), buffer.size());
            if (n <= 0) {
                break;
            }
            const auto count = static_cast<std::size_t>(n);
            if (parse) {
                Parse(stream, buffer.data(), count);
            }
            if (!forward(to, buffer.data(), count)) {
                break;
            }
        }
        // Shutting both sockets makes the other direction's read return, so its thread ends as
        // well.
        shutdown(from, SHUT_RDWR);
        shutdown(to, SHUT_RDWR);
    };
    // The server's side through a delay line: each piece leaves the
    // latency after it came.
    auto delay = [this, forward](int from, int to) {
        std::mutex lock;
        std::condition_variable arrived;
        std::deque<std::pair<Clock::time_point, std::vector<unsigned char>>> line;
        bool ended = false;
        std::thread writer([&] {
            for (;;) {
                std::unique_lock<std::mutex> held(lock);
                arrived.wait(held, [&] { return ended || !line.empty(); });
                // After ended the writer still empties the line, leaving only when it is empty.
                if (line.empty()) {
                    return;
                }
                auto [when, piece] = std::move(line.front());
                line.pop_front();
                held.unlock();
                std::this_thread::sleep_until(when + latency_);
                if (!forward(to, piece.data(), piece.size())) {
                    // Ends the reader's read when the client cannot take more.
                    shutdown(from, SHUT_RDWR);
                }
            }
        });
        std::vector<unsigned char> buffer(1 << 16);
        for (;;) {
            const ssize_t n = read(from, buffer.data(), buffer.size());
            if (n <= 0) {
                break;
            }
            const std::lock_guard<std::mutex> held(lock);
            line.emplace_back(Clock::now(),
                              std::vector<unsigned char>(buffer.begin(), buffer.begin() + n));
            arrived.notify_one();
        }
        {
            const std::lock_guard<std::mutex> held(lock);
            ended = true;
            arrived.notify_one();
        }
        writer.join();
        shutdown(from, SHUT_RDWR);
        shutdown(to, SHUT_RDWR);
    };
    std::thread replies = latency_ > std::chrono::milliseconds::zero()
                              ? std::thread(delay, server, client)
                              : std::thread(copy, server, client, false);
    // The client's direction runs on this thread, the replies on another.
    copy(client, server, true);
    replies.join();
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Removed before close so the destructor never shuts a closed or reused descriptor.
        std::erase(open_, client);
        std::erase(open_, server);
    }
    close(client);
    close(server);
}

ssize_t Relay::ReadAtRate(int from, std::vector<unsigned char>& buffer, double& allowance,
                          Clock::time_point& filled) const
{
    // A bucket of 20 ms of the link, read from when half full: the link's
    // pace holds over any stretch longer than that.
    const double rate = static_cast<double>(rate_);
    // At rate 100000 B/s the depth is 2000 bytes; a read waits until 1000 are allowed, then takes
    // at most the allowance.
    const double depth = std::max(rate / 50, 64.0);
    for (;;) {
        const auto now = Clock::now();
        allowance =
            std::min(depth, allowance + rate * std::chrono::duration<double>(now - filled).count());
        filled = now;
        // stop_ ends the wait so a slow link cannot hold up the destructor.
        if (allowance >= depth / 2 || stop_) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::duration<double>((depth / 2 - allowance) / rate));
    }
    const auto most = std::min(buffer.size(), static_cast<std::size_t>(allowance));
    const ssize_t n = read(from, buffer.data(), most);
    if (n > 0) {
        allowance -= static_cast<double>(n);
    }
    return n;
}

void Relay::Parse(Stream& stream, const unsigned char* data, std::size_t count)
{
    // Timestamped before the lock so waiting on it does not shift the time.
    const auto now = Clock::now();
    const std::lock_guard<std::mutex> lock(mutex_);
    sent_.emplace_back(now, count);
    std::vector<unsigned char>& bytes = stream.bytes;
    bytes.insert(bytes.end(), data, data + count);
    auto u16 = [&](std::size_t at) {
        return std::size_t{bytes[at]} | std::size_t{bytes[at + 1]} << 8;
    };
    // Every field is read little-endian.
    auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    std::size_t at = 0;
    for (;;) {
        if (!stream.setUp) {
            if (bytes.size() < 12) {
                break;
            }
            const std::size_t name = u16(6), authorisation = u16(8);
            // Names and authorisation are padded to four bytes: lengths 18 and 16 give 12 + 20 +
            // 16 = 48.
            const std::size_t length = 12 + (name + 3) / 4 * 4 + (authorisation + 3) / 4 * 4;
            if (bytes.size() < length) {
                break;
            }
            at = length;
            stream.setUp = true;
            continue;
        }
        if (bytes.size() - at < 4) {
            break;
        }
        // The request length, in four-byte units, sits at offset 2.
        std::size_t length = u16(at + 2) * 4;
        std::size_t header = 4;
        if (length == 0) {  // BIG-REQUESTS
            if (bytes.size() - at < 8) {
                break;
            }
            length = u32(at + 4) * 4;
            header = 8;
        }
        // An incomplete request waits in stream.bytes for the next read.
        if (bytes.size() - at < length) {
            break;
        }
        if (bytes[at] == 72) {
            const std::size_t fields = at + header;
            // Data follows 20 bytes of fields: drawable, gc, width at 8, height at 10, dst-x at
            // 12, dst-y at 14, then pad, depth and two more bytes.
            const std::size_t pixels = fields + 20;
            bool colour = false;
            // Only the first three bytes of each four-byte pixel are looked at, stopping at the
            // first colour.
            for (std::size_t p = pixels; p + 3 < at + length && !colour; p += 4) {
                colour = bytes[p] != 0 || bytes[p + 1] != 0 || bytes[p + 2] != 0;
            }
            // dst-x and dst-y are signed.
            auto i16 = [&](std::size_t field) {
                return static_cast<int>(static_cast<std::int16_t>(u16(field)));
            };
            images_.push_back({now, length, colour, i16(fields + 12), i16(fields + 14),
                               static_cast<int>(u16(fields + 8)),
                               static_cast<int>(u16(fields + 10))});
            imageCame_.notify_all();
        }
        at += length;
    }
    // Only whole requests are dropped; a partial one stays for next time.
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

std::vector<Burst> Bursts(const std::vector<std::pair<Clock::time_point, std::size_t>>& sent,
                          std::chrono::milliseconds gap)
{
    std::vector<Burst> bursts;
    Clock::time_point last{};
    for (const auto& [when, bytes] : sent) {
        // A write more than gap after the last starts a burst: at 0, 5 and 30 ms with 100, 200 and
        // 50 bytes, gap 15 ms gives 300 bytes at 0 and 50 at 30.
        if (bursts.empty() || when - last > gap) {
            bursts.push_back({when, 0});
        }
        bursts.back().bytes += bytes;
        last = when;
    }
    return bursts;
}

}  // namespace e2e
