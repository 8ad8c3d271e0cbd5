// The frame loop allocates nothing: every heap allocation (operator new and
// malloc alike) is counted across many frames of stepping, drawing and the
// conversion that shows a frame.

#include "draw/tekenplaneet.h"
#include "platform/graph.h"
#include "sim/planeten.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void __libc_free(void* pointer);
}

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void note()
{
    if (counting.load(std::memory_order_relaxed)) {
        allocations.fetch_add(1, std::memory_order_relaxed);
    }
}

}  // namespace

extern "C" void* malloc(std::size_t size)
{
    note();
    return __libc_malloc(size);
}

extern "C" void* calloc(std::size_t count, std::size_t size)
{
    note();
    return __libc_calloc(count, size);
}

extern "C" void* realloc(void* pointer, std::size_t size)
{
    note();
    return __libc_realloc(pointer, size);
}

extern "C" void free(void* pointer)
{
    __libc_free(pointer);
}

void* operator new(std::size_t size)
{
    note();
    if (void* p = __libc_malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    return operator new(size);
}

void operator delete(void* pointer) noexcept
{
    __libc_free(pointer);
}

void operator delete[](void* pointer) noexcept
{
    __libc_free(pointer);
}

void operator delete(void* pointer, std::size_t) noexcept
{
    __libc_free(pointer);
}

void operator delete[](void* pointer, std::size_t) noexcept
{
    __libc_free(pointer);
}

namespace {

TEST(FrameLoop, AllocatesNothingAfterTheFirstFrame)
{
    ASSERT_TRUE(Graph::OpenSurface(600, 600));
    std::vector<surface::Extent> changes(600);
    std::vector<std::uint32_t> window(600 * 600);
    const std::uint32_t colour[16] = {};
    const surface::Rgb32Target out{window.data(), 600, colour};
    planeten = PlanetenRc{};
    Initialisatie();

    auto frame = [&] {
        Graph::ClearScreen(0);
        for (int i = 1; i <= aantalPlaneten; ++i) {
            Stap(i);
            TekenPlaneet(planeten[i], false);
        }
        Graph::TakeChanges(changes);
        surface::convertExtents(Graph::CurrentSurface(), changes, out);
    };

    frame();
    // Sanity: the counter sees allocations at all.
    counting = true;
    delete new int(3);
    EXPECT_EQ(allocations.exchange(0), 1);

    // Twenty thousand frames: on screen, and far out as the bodies fly off.
    for (int k = 0; k < 20000; ++k) {
        frame();
    }
    counting = false;
    EXPECT_EQ(allocations.load(), 0);
}

}  // namespace
