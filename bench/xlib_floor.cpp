// The floor for the program on X11: a bare Xlib client with a 600 by 600
// window that moves a 40 by 40 box by a pixel every 50 ms, put as an image
// (in shared memory where the display has it, no round trip a frame), and
// waits in poll on the connection, reading it only when it has something.
// Ends at a key in the window or on SIGTERM.
//
//   xlib_floor [sync | completion | course | live]
//
// How it knows the server is done with the shared image before it draws
// the next frame there: not at all (the default, the least a frame can
// cost); "sync", a round trip after each frame, as a client that waits for
// the server does; "completion", the server's completion event, read as it
// comes.
//
// "course" shows the program's own frames instead of the box, at the least a
// client can spend on them: the runs of pixels that change from frame to frame
// and the boxes the program puts them in are worked out before the first
// frame, so that a frame only writes those pixels into the image and puts
// those boxes. What the program spends beyond this is its own work (the
// step, the drawing, finding what changed), not what its picture costs.
//
// "live" does that work too, frame by frame as the program does (LiveFrames):
// the program's frames with no more around them than this loop. What the
// program spends beyond this is its window system layer's.

#include "bench/course_frames.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

namespace {

volatile std::sig_atomic_t stopping = 0;

extern "C" void onTerm(int)
{
    stopping = 1;
}

constexpr int size = 600, box = 40;

bool local(Display* display)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    return getsockname(ConnectionNumber(display), reinterpret_cast<sockaddr*>(&address), &length) ==
               0 &&
           address.ss_family == AF_UNIX;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool sync = argc > 1 && std::strcmp(argv[1], "sync") == 0;
    const bool completion = argc > 1 && std::strcmp(argv[1], "completion") == 0;
    // Two minutes of frames.
    const CourseFrames frames =
        argc > 1 && std::strcmp(argv[1], "course") == 0 ? CourseFrames(2400) : CourseFrames();
    std::optional<LiveFrames> live;
    if (argc > 1 && std::strcmp(argv[1], "live") == 0) {
        live.emplace();
    }
    std::signal(SIGTERM, onTerm);
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return 1;
    }
    const int screen = DefaultScreen(display);
    Visual* visual = DefaultVisual(display, screen);
    const int depth = DefaultDepth(display, screen);
    const Window window =
        XCreateSimpleWindow(display, RootWindow(display, screen), 1, 1, size, size, 0,
                            BlackPixel(display, screen), BlackPixel(display, screen));
    XSelectInput(display, window, KeyPressMask | ExposureMask);
    XStoreName(display, window, "Graph");
    XMapWindow(display, window);
    GC context = XCreateGC(display, window, 0, nullptr);

    XShmSegmentInfo segment{};
    XImage* image = nullptr;
    std::vector<char> pixels;
    const bool shared = local(display) && XShmQueryExtension(display) != 0;
    if (shared) {
        image = XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr,
                                &segment, size, size);
        segment.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * size,
                               IPC_CREAT | 0600);
        segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
        segment.readOnly = False;
        XShmAttach(display, &segment);
        XSync(display, False);
        shmctl(segment.shmid, IPC_RMID, nullptr);
    } else {
        pixels.assign(static_cast<std::size_t>(size) * size * 4, 0);
        image = XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0,
                             pixels.data(), size, size, 32, 0);
    }
    const int completionType = XShmGetEventBase(display) + ShmCompletion;
    bool putPending = false;
    std::memset(image->data, 0, static_cast<std::size_t>(image->bytes_per_line) * size);
    const unsigned long red = 176UL << 16;
    const CourseFrames::Target target{reinterpret_cast<std::uint32_t*>(image->data),
                                      static_cast<std::size_t>(image->bytes_per_line) / 4};
    if (!frames.empty()) {
        frames.first(target);
        XPutImage(display, window, context, image, 0, 0, 0, 0, size, size);
    }

    using Clock = std::chrono::steady_clock;
    int step = 0;
    std::size_t change = 0;  // of the course
    auto deadline = Clock::now();
    while (stopping == 0) {
        deadline += std::chrono::milliseconds(50);
        for (auto now = Clock::now(); (now < deadline || putPending) && stopping == 0;
             now = Clock::now()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            if (XEventsQueued(display, QueuedAlready) == 0 &&
                poll(&fd, 1, left > 0 ? static_cast<int>(left) : -1) <= 0) {
                continue;
            }
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == KeyPress) {
                    stopping = 1;
                }
                if (event.type == completionType) {
                    putPending = false;
                }
            }
        }
        if (!frames.empty() || live) {
            std::span<const surface::Box> boxes;
            if (live) {
                boxes = live->next();
                live->write(live->differing(), target);
            } else {
                boxes = frames.boxes(change);
                frames.write(change, target);
                change = frames.next(change);
            }
            for (const surface::Box& p : boxes) {
                const auto w = static_cast<unsigned>(p.right - p.left);
                const auto h = static_cast<unsigned>(p.bottom - p.top);
                if (shared) {
                    XShmPutImage(display, window, context, image, p.left, p.top, p.left, p.top, w,
                                 h, False);
                } else {
                    XPutImage(display, window, context, image, p.left, p.top, p.left, p.top, w, h);
                }
            }
            XFlush(display);
            if (live) {
                live->shown();
            }
            continue;
        }
        // The box one pixel further: its old column cleared, its new one set.
        const int x = 200 + step % 200, y = 280;
        ++step;
        for (int row = y; row < y + box; ++row) {
            XPutPixel(image, x, row, 0);
            XPutPixel(image, x + box, row, red);
        }
        if (shared) {
            XShmPutImage(display, window, context, image, x, y, x, y, box + 1, box,
                         completion ? True : False);
            putPending = completion;
        } else {
            XPutImage(display, window, context, image, x, y, x, y, box + 1, box);
        }
        if (sync) {
            XSync(display, False);
        } else {
            XFlush(display);
        }
    }
    if (shared) {
        XShmDetach(display, &segment);
        XSync(display, False);
        shmdt(segment.shmaddr);
    }
    XCloseDisplay(display);
    return 0;
}
