// The kit's shared part, the same on every platform: the key queue, the IO
// and Lib operations, and Graph.Init, built on the backend's services
// (backend.h).
//
// Every operation starts the platform first, so the console is claimed
// before the program writes or opens anything.

#include "platform/backend.h"
#include "platform/graph.h"
#include "platform/io.h"
#include "platform/lib.h"

#include <chrono>
#include <cstring>

namespace {

bool started = false;

void start()
{
    if (!started) {
        started = true;
        backend::startConsole();
    }
}

// Key queue: a fixed ring, so that taking keys never allocates.
constexpr unsigned queueSize = 256;
char queue[queueSize];
unsigned queueHead = 0;
unsigned queueCount = 0;

bool lineIsOpen = false;

void write(const char* text, std::size_t length)
{
    if (length > 0) {
        backend::writeConsole(text, length);
        const std::size_t end = std::strlen(backend::lineEnd);
        lineIsOpen = length < end || std::memcmp(text + length - end, backend::lineEnd, end) != 0;
    }
}

void gatherKeys()
{
    backend::pollWindow();
    // The console is read only while nothing is queued, and then for one
    // key at most: what is typed after the key that ends the run stays
    // there for whatever reads the console next.
    if (queueCount == 0) {
        backend::pollConsole();
    }
}

}  // namespace

namespace kit {

void pushKey(char character)
{
    if (queueCount < queueSize) {
        queue[(queueHead + queueCount) % queueSize] = character;
        ++queueCount;
    }
}

bool lineOpen()
{
    return lineIsOpen;
}

}  // namespace kit

namespace IO {

void WrStr(const char* s)
{
    start();
    write(s, std::strlen(s));
}

void WrLn()
{
    start();
    write(backend::lineEnd, std::strlen(backend::lineEnd));
}

bool KeyPressed()
{
    start();
    backend::showFrame();
    gatherKeys();
    return queueCount > 0;
}

char RdKey()
{
    start();
    for (;;) {
        gatherKeys();
        if (queueCount > 0) {
            const char key = queue[queueHead];
            queueHead = (queueHead + 1) % queueSize;
            --queueCount;
            return key;
        }
        backend::sleepFor(std::chrono::seconds(1));
    }
}

}  // namespace IO

namespace Lib {

void Delay(unsigned ms)
{
    start();
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (Clock::duration left = deadline - Clock::now(); left > Clock::duration::zero();
         left = deadline - Clock::now()) {
        backend::sleepFor(left);
        // The window is served while the program sleeps, so that it repaints
        // when uncovered; console keys wait for IO.KeyPressed.
        backend::pollWindow();
    }
}

}  // namespace Lib

namespace Graph {

bool Init(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t depth)
{
    start();
    if (backend::windowOpen() || !OpenSurface(width, depth)) {
        return false;
    }
    return backend::openWindow(static_cast<int>(x), static_cast<int>(y), CurrentSurface());
}

}  // namespace Graph
