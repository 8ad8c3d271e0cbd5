// How soon a client's first frame is on the screen: from just before it is
// started to the first pixel of its 600 by 600 window that is not black, read
// from a connection of this tool's own. The window is known by being mapped
// at that size; its pixels are read as the server holds them, about every
// millisecond, until one has colour. Then the client is ended (SIGTERM) and
// the next is started: the clients take turns, one at a time on the display,
// in an order that turns from round to round.
//
//   first_frame ROUNDS COMMAND [COMMAND...]
//
// A COMMAND is one argument, its words split at spaces ("xlib_floor live").
// Prints every round's milliseconds, then each command's median; a client
// that shows nothing in ten seconds counts as "-".

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int size = 600;

// A window read after it has gone, or while unmapped, is no fault here.
extern "C" int ignoreError(Display*, XErrorEvent*)
{
    return 0;
}

pid_t start(const std::vector<std::string>& words)
{
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (const std::string& w : words) {
        argv.push_back(const_cast<char*>(w.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Whether any pixel of the image has colour.
bool coloured(XImage* image)
{
    const unsigned long mask = image->red_mask | image->green_mask | image->blue_mask;
    for (int y = 0; y < image->height; ++y) {
        if (image->bits_per_pixel == 32) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(
                image->data + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line);
            if (std::any_of(row, row + image->width,
                            [&](std::uint32_t p) { return (p & mask) != 0; })) {
                return true;
            }
            continue;
        }
        for (int x = 0; x < image->width; ++x) {
            if ((XGetPixel(image, x, y) & mask) != 0) {
                return true;
            }
        }
    }
    return false;
}

// Milliseconds from the start of `words` to its first coloured pixel.
std::optional<double> firstFrame(Display* display, const std::vector<std::string>& words)
{
    XSync(display, True);  // what earlier clients' windows did is past
    const auto from = Clock::now();
    const auto limit = from + std::chrono::seconds(10);
    const pid_t pid = start(words);
    std::optional<double> result;
    Window window = 0;
    while (!result && Clock::now() < limit) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify) {
                XWindowAttributes a{};
                if (XGetWindowAttributes(display, event.xmap.window, &a) != 0 && a.width == size &&
                    a.height == size) {
                    window = event.xmap.window;
                }
            } else if (event.type == UnmapNotify && event.xunmap.window == window) {
                window = 0;
            }
        }
        if (window != 0) {
            if (XImage* image = XGetImage(display, window, 0, 0, size, size, AllPlanes, ZPixmap)) {
                if (coloured(image)) {
                    result = std::chrono::duration<double, std::milli>(Clock::now() - from).count();
                }
                XDestroyImage(image);
            }
        }
        if (!result) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // A client that takes SIGTERM as a request it may turn down is killed.
    kill(pid, SIGTERM);
    for (int waited = 0; waitpid(pid, nullptr, WNOHANG) == 0; ++waited) {
        if (waited == 200) {
            kill(pid, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return result;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: first_frame ROUNDS COMMAND [COMMAND...]\n");
        return 2;
    }
    const int rounds = std::atoi(argv[1]);
    std::vector<std::vector<std::string>> commands;
    for (int k = 2; k < argc; ++k) {
        std::istringstream line(argv[k]);
        std::vector<std::string> words;
        for (std::string w; line >> w;) {
            words.push_back(w);
        }
        commands.push_back(words);
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    XSetErrorHandler(ignoreError);
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);

    const std::size_t count = commands.size();
    std::vector<std::vector<double>> times(count);
    for (int r = 0; r < rounds; ++r) {
        std::printf("round %d:", r + 1);
        std::vector<std::string> row(count, "-");
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t c = (k + static_cast<std::size_t>(r)) % count;
            if (const auto ms = firstFrame(display, commands[c])) {
                times[c].push_back(*ms);
                char text[32];
                std::snprintf(text, sizeof text, "%.1f", *ms);
                row[c] = text;
            }
        }
        for (const std::string& t : row) {
            std::printf(" %s", t.c_str());
        }
        std::printf("\n");
    }
    for (std::size_t c = 0; c < count; ++c) {
        if (times[c].empty()) {
            std::printf("%s: -\n", argv[c + 2]);
        } else {
            std::printf("%s: %.1f ms (median of %zu)\n", argv[c + 2], median(times[c]),
                        times[c].size());
        }
    }
    XCloseDisplay(display);
    return 0;
}
