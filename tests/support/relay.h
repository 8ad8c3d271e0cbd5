// The X protocol between one client and the server, looked at on its way.
#pragma once

#include "tests/support/common.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <utility>
#include <vector>

namespace e2e {

// Stands between one X client and the server, counting what the client sends
// and reading its PutImage requests. Listens as display number `number`: on
// TCP (a remote display as far as the client can tell, so no shared memory)
// or on the local socket. With a latency, what the server sends reaches the
// client that much later, as over a long link: each round trip costs it.
// With a rate, what the client sends is taken no faster than that, as over a
// slow link: what the link has not taken waits in the client's own socket.
class Relay {
  public:
    enum class Via { tcp, local };

    struct Image {
        Clock::time_point when;
        std::size_t bytes;
        bool nonBlack;  // a pixel with colour (32 bits a pixel, little-endian)
        // Where it goes in its drawable.
        int x = 0, y = 0, width = 0, height = 0;

        std::size_t pixels() const
        {
            return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        }
    };

    // What a relay with a rate holds of what the client sent and the link
    // has not yet taken; the rest waits in the client's socket.
    static constexpr int slowLinkBuffer = 4096;

    // `bytesPerSecond` 0 is no limit.
    Relay(int serverNumber, int number, Via via,
          std::chrono::milliseconds latency = std::chrono::milliseconds::zero(),
          std::size_t bytesPerSecond = 0);

    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    ~Relay();

    bool listening() const { return bound_; }

    // The name a client uses for it.
    std::string display() const;

    // Every write from the client: when, and how many bytes.
    std::vector<std::pair<Clock::time_point, std::size_t>> sent();

    std::vector<Image> images();

    // Waits until an image `wanted` takes has come through, up to `limit`.
    // What a client sent is read here on threads of its own, so it can still
    // be on its way after the client has ended.
    bool awaitImage(const std::function<bool(const Image&)>& wanted,
                    std::chrono::milliseconds limit = 10s);

  private:
    // What a connection's client has sent and not yet been read as requests.
    struct Stream {
        std::vector<unsigned char> bytes;
        bool setUp = false;
    };

    // Every connection at once: a client may hold more than one (the program
    // opens a short one to look at the screen before its window's).
    void Serve();

    // Reads what the client sends into `buffer`, no faster than the rate;
    // what a read may take is kept in `allowance`, filled as time passes.
    ssize_t ReadAtRate(int from, std::vector<unsigned char>& buffer, double& allowance,
                       Clock::time_point& filled) const;

    void ServeOne(int client);

    // Follows the client's requests: the set-up block, then each request by
    // its length; PutImage (72) is read for its pixels.
    void Parse(Stream& stream, const unsigned char* data, std::size_t count);

    Via via_;
    int number_;
    std::chrono::milliseconds latency_;
    std::size_t rate_;
    int listener_ = -1;
    bool bound_ = false;
    std::string path_, server_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<int> open_;  // sockets of connections being served
    std::vector<std::pair<Clock::time_point, std::size_t>> sent_;
    std::vector<Image> images_;
    std::condition_variable imageCame_;
};

// A display number nobody uses, for a relay to listen as: claimed (so that
// tests running at the same time in other processes never share one), with
// neither its socket file nor its TCP port taken.
int SpareDisplayNumber();

// Writes less than a gap apart: a frame's requests.
struct Burst {
    Clock::time_point start;
    std::size_t bytes;
};

std::vector<Burst> Bursts(const std::vector<std::pair<Clock::time_point, std::size_t>>& sent,
                          std::chrono::milliseconds gap = 15ms);

}  // namespace e2e
