// The real program on a real X server (a private Xvfb), started from pipes
// as a script or a launcher starts it, and driven from outside as a user
// would.

#include "tests/support/call_counter.h"
#include "tests/support/input_method.h"
#include "tests/support/program.h"
#include "tests/support/recorded_frames.h"
#include "tests/support/relay.h"
#include "tests/support/x_server.h"

#include <X11/XF86keysym.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <span>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace {

using namespace e2e;

const std::vector<std::string> planeten{PROGRAM_PATH};
const std::string recorder = RECORDER_PATH;

// A picture with something drawn on the cleared black: a frame of the run
// has reached the screen.
bool HasBodies(const Picture& picture)
{
    return std::any_of(picture.begin(), picture.end(), [](std::uint32_t p) { return p != 0; });
}

// ------------------------------------------------------------ the window

TEST_F(OnXServer, WindowHasItsTitlePositionSizeAndFixedSize)
{
    Program program(planeten, server->name());
    const Window w = AwaitWindow();
    ASSERT_NE(w, 0u) << program.errors();

    XWindowAttributes a;
    ASSERT_NE(XGetWindowAttributes(display(), w, &a), 0);
    EXPECT_EQ(a.width, 600);
    EXPECT_EQ(a.height, 600);
    // The outer corner: the window's own with no window manager, else its
    // frame's, as far as the frame reaches out (its borders and title).
    std::vector<long> frame(4, 0);
    if (server->managed()) {
        for (const auto end = Clock::now() + 10s;
             (frame = Cardinals(w, "_NET_FRAME_EXTENTS")).size() < 4 && Clock::now() < end;) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_EQ(frame.size(), 4u) << "the window manager does not say how far its frame reaches";
    }
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(display(), w, DefaultRootWindow(display()), 0, 0, &x, &y, &child);
    EXPECT_EQ(x - frame[0], 1);
    EXPECT_EQ(y - frame[2], 1);

    if (server->managed()) {
        // It can be moved and minimised, not resized or maximised.
        const auto allowed = Atoms(w, "_NET_WM_ALLOWED_ACTIONS");
        for (const char* action : {"_NET_WM_ACTION_MOVE", "_NET_WM_ACTION_MINIMIZE"}) {
            EXPECT_EQ(allowed.count(action), 1u) << action;
        }
        for (const char* action : {"_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ",
                                   "_NET_WM_ACTION_MAXIMIZE_VERT"}) {
            EXPECT_EQ(allowed.count(action), 0u) << action;
        }
    }

    // Window managers keep a window whose minimum and maximum sizes are equal
    // from being resized or maximised.
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_NE(XGetWMNormalHints(display(), w, &hints, &supplied), 0);
    ASSERT_TRUE((hints.flags & PMinSize) && (hints.flags & PMaxSize));
    EXPECT_EQ(hints.min_width, 600);
    EXPECT_EQ(hints.max_width, 600);
    EXPECT_EQ(hints.min_height, 600);
    EXPECT_EQ(hints.max_height, 600);
}

// The pictures of an icon file: per picture its side and its pixels as
// ARGB, top row first, as _NET_WM_ICON lists them. Empty if the file is not
// an icon of 32-bit pictures.
std::vector<long> IconPictures(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), {}};
    const auto number = [&](std::size_t at, int width) {
        std::uint32_t value = 0;
        for (int k = width - 1; k >= 0; --k) {
            value = value << 8 | bytes.at(at + static_cast<std::size_t>(k));
        }
        return value;
    };
    std::vector<long> pictures;
    for (std::uint32_t k = 0; bytes.size() >= 6 && k < number(4, 2); ++k) {
        const std::size_t entry = 6 + 16 * std::size_t{k};
        const std::uint32_t side = bytes.at(entry);
        const std::size_t header = number(entry + 12, 4);
        if (number(header + 14, 2) != 32) {
            return {};
        }
        pictures.push_back(side);
        pictures.push_back(side);
        // Bottom row first, blue green red alpha.
        for (std::uint32_t y = side; y-- > 0;) {
            for (std::uint32_t x = 0; x < side; ++x) {
                const std::size_t at = header + 40 + 4 * (std::size_t{y} * side + x);
                pictures.push_back(static_cast<long>(bytes.at(at + 3)) << 24 |
                                   static_cast<long>(bytes.at(at + 2)) << 16 |
                                   static_cast<long>(bytes.at(at + 1)) << 8 | bytes.at(at));
            }
        }
    }
    return pictures;
}

// For the desktop's window lists, docks and task managers: the program's
// class, process, machine, and icon, the same pictures as the Windows
// build's, which its build script draws on its own.
TEST_F(OnXServer, WindowNamesItsClassProcessMachineAndIcon)
{
    Program program(planeten, server->name());
    const Window w = AwaitWindow();
    ASSERT_NE(w, 0u) << program.errors();

    XClassHint hint{};
    ASSERT_NE(XGetClassHint(display(), w, &hint), 0);
    // Both the Wayland window's app id, and the class the desktop file
    // gives, so that a desktop matches the window to its launcher.
    EXPECT_STREQ(hint.res_name, "planeten");
    EXPECT_STREQ(hint.res_class, "planeten");
    std::ifstream launcher(DESKTOP_FILE_PATH);
    std::string line, startupClass;
    while (std::getline(launcher, line)) {
        if (line.starts_with("StartupWMClass=")) {
            startupClass = line.substr(line.find('=') + 1);
        }
    }
    EXPECT_EQ(startupClass, hint.res_class);
    XFree(hint.res_name);
    XFree(hint.res_class);
    EXPECT_EQ(Cardinals(w, "_NET_WM_PID"), std::vector<long>{program.pid()});
    XTextProperty machine{};
    ASSERT_NE(XGetWMClientMachine(display(), w, &machine), 0);
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(machine.value), machine.nitems), host);
    XFree(machine.value);

    char dir[] = "/tmp/planeten-icon-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string icon = std::string(dir) + "/program.ico";
    ASSERT_EQ(std::system(("bash " MAKE_ICON_PATH " " + icon).c_str()), 0);
    const std::vector<long> expected = IconPictures(icon);
    std::system(("rm -rf " + std::string(dir)).c_str());
    ASSERT_EQ(expected.size(), 3u * 2u + 16u * 16u + 32u * 32u + 48u * 48u);
    // Xlib hands 32-bit items over sign-extended.
    std::vector<long> pictures = Cardinals(w, "_NET_WM_ICON");
    for (long& item : pictures) {
        item &= 0xffffffffL;
    }
    const auto differ =
        std::mismatch(pictures.begin(), pictures.end(), expected.begin(), expected.end());
    EXPECT_TRUE(differ.first == pictures.end() && differ.second == expected.end())
        << pictures.size() << " items, " << expected.size() << " in the icon file; item "
        << differ.first - pictures.begin() << " differs: " << std::hex
        << (differ.first != pictures.end() ? *differ.first : 0) << " for "
        << (differ.second != expected.end() ? *differ.second : 0);
    program.type("x");
    ASSERT_TRUE(program.wait().has_value());
}

// The window needs Xlib and nothing of sound, OpenGL or a session bus, and
// starts no other process (a bus daemon where none runs).
TEST_F(OnXServer, LoadsNoSoundGraphicsOrBusLibraryAndStartsNoProcess)
{
    Program program(planeten, server->name(), {.environment = {{"DBUS_SESSION_BUS_ADDRESS", ""}}});
    ASSERT_TRUE(program.readUntil(prompt)) << program.errors();
    const Window w = AwaitWindow();
    ASSERT_NE(w, 0u);
    AwaitScreenshot(w, HasBodies);
    const std::string proc = "/proc/" + std::to_string(program.pid());
    std::ifstream maps(proc + "/maps");
    std::string line, libraries;
    while (std::getline(maps, line)) {
        libraries += line.substr(std::min(line.size(), line.find('/'))) + "\n";
    }
    ASSERT_NE(libraries.find("libX11"), std::string::npos) << libraries;
    for (const char* library : {"libSDL", "libasound", "libpulse", "libGL", "libEGL", "libgbm",
                                "libdrm", "libdbus", "libsystemd", "libvorbis", "libFLAC"}) {
        EXPECT_EQ(libraries.find(library), std::string::npos) << library << " in\n" << libraries;
    }
    std::ifstream children(proc + "/task/" + std::to_string(program.pid()) + "/children");
    std::string child;
    EXPECT_FALSE(children >> child) << "process " << child << " was started";
    program.type("x");
    ASSERT_TRUE(program.wait().has_value());
}

TEST_F(OnXServer, ScreenshotIsExactlyOneOfTheRecordedFrames)
{
    const RecordedFrames frames(recorder, 400);
    ASSERT_EQ(frames.count(), 400);

    Program program(planeten, server->name());
    const Window w = AwaitWindow();
    ASSERT_NE(w, 0u);
    const auto shot = AwaitScreenshot(w, HasBodies);
    ASSERT_EQ(shot.size(), 600u * 600u);

    // Covered and uncovered again, it shows a whole frame again.
    XSetWindowAttributes unmanaged{};
    unmanaged.override_redirect = True;
    unmanaged.background_pixel = 0xffffff;
    const Window cover =
        XCreateWindow(display(), DefaultRootWindow(display()), 0, 0, 700, 700, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &unmanaged);
    XMapRaised(display(), cover);
    XSync(display(), False);
    std::this_thread::sleep_for(100ms);
    XDestroyWindow(display(), cover);
    XSync(display(), False);
    // Until the program has painted it again, the cover's white stays: the
    // screen is read until it shows a recorded frame, for as long as a busy
    // machine may take.
    const Picture shots[] = {
        shot, AwaitScreenshot(w, [&](const Picture& p) { return frames.match(p).frame > 0; })};
    const auto matches = frames.match(shots);
    EXPECT_GT(matches[0].frame, 0) << "the window shows none of the first 400 recorded frames";
    EXPECT_GT(matches[1].frame, 0) << "after being uncovered the window shows no recorded frame";
}

TEST_F(OnXServer, KeyInTheWindowEndsTheRun)
{
    struct Case {
        const char* name;
        std::vector<KeySym> held;
        KeySym key;
        bool onSpareKeycode = false;  // a keysym the layout does not have
    } cases[] = {
        {"letter", {}, XK_q},
        {"function key", {}, XK_F5},
        {"cursor key", {}, XK_Left},
        {"Ctrl+C is an ordinary key here", {XK_Control_L}, XK_c},
        // As on-screen keyboards and remote-desktop clients type characters.
        {"character through a spare keycode", {}, XK_eacute, true},
        {"launch key", {}, XF86XK_Launch1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Program program(planeten, server->name());
        const Window w = AwaitWindow();
        ASSERT_NE(w, 0u);
        ASSERT_TRUE(program.readUntil(prompt));
        // Lone modifiers and lock keys do not count.
        for (KeySym k : {XK_Shift_L, XK_Control_L, XK_Alt_L, XK_Super_L, XK_Caps_Lock, XK_Num_Lock,
                         XK_Scroll_Lock, XK_Caps_Lock, XK_Num_Lock, XK_Scroll_Lock}) {
            ASSERT_NE(XKeysymToKeycode(display(), k), 0) << XKeysymToString(k);
            PressInWindow(w, {}, k);
        }
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(program.running());
        if (c.onSpareKeycode) {
            ASSERT_TRUE(PutOnSpareKeycode(c.key));
        }

        if (c.held.empty()) {
            PressInWindow(w, {}, c.key);
        } else {
            PressInWindow(w, {c.held[0]}, c.key);
        }
        const auto e = program.wait();
        ASSERT_TRUE(e.has_value());
        EXPECT_TRUE(e->exited);
        EXPECT_EQ(e->code, 0);
        EXPECT_EQ(program.output(), ending);
        EXPECT_EQ(program.errors(), "");
        // Let this run's window go before looking for the next one.
        ASSERT_TRUE(AwaitNoWindow()) << "the last run's window stays";
    }
}

TEST_F(OnXServer, KeyInTheWindowEndsTheRunWithAnInputMethodActive)
{
    const InputMethod ime(server->name());
    ASSERT_TRUE(ime.ready()) << "IBus with Anthy did not start";
    for (const KeySym key : {XK_a, XK_space, XK_Return}) {
        SCOPED_TRACE(XKeysymToString(key));
        Program program(planeten, server->name(), {.environment = ime.environment()});
        const Window w = AwaitWindow();
        ASSERT_NE(w, 0u);
        ASSERT_TRUE(program.readUntil(prompt));
        // Focused first, as a user's window is before they type: an input
        // method takes the focus only a while after the window gets it.
        PressInWindow(w, {}, NoSymbol);
        std::this_thread::sleep_for(600ms);
        PressInWindow(w, {}, key);
        const auto e = program.wait();
        ASSERT_TRUE(e.has_value()) << "the input method took the key";
        EXPECT_EQ(e->code, 0);
        EXPECT_EQ(program.output(), ending);
        ASSERT_TRUE(AwaitNoWindow()) << "the last run's window stays";
    }
}

TEST_F(OnXServer, DeadKeyAndComposeInTheWindowEndTheRun)
{
    // A German layout, whose key left of 1 is dead_circumflex; Compose put
    // on a key of its own, as a user's option does.
    ASSERT_EQ(std::system(("setxkbmap -display " + server->name() + " de").c_str()), 0);
    XSync(display(), False);
    XMappingEvent changed{};
    changed.type = MappingNotify;
    changed.display = display();
    changed.request = MappingKeyboard;
    XDisplayKeycodes(display(), &changed.first_keycode, &changed.count);
    changed.count -= changed.first_keycode - 1;
    XRefreshKeyboardMapping(&changed);
    ASSERT_TRUE(PutOnSpareKeycode(XK_Multi_key));
    for (const KeySym key : {XK_dead_circumflex, XK_Multi_key}) {
        SCOPED_TRACE(XKeysymToString(key));
        ASSERT_NE(XKeysymToKeycode(display(), key), 0);
        Program program(planeten, server->name(), {.environment = {{"LANG", "de_DE.UTF-8"}}});
        const Window w = AwaitWindow();
        ASSERT_NE(w, 0u);
        ASSERT_TRUE(program.readUntil(prompt));
        PressInWindow(w, {}, key);
        const auto e = program.wait();
        ASSERT_TRUE(e.has_value()) << "the key was taken into a composition";
        EXPECT_EQ(e->code, 0);
        EXPECT_EQ(program.output(), ending);
        ASSERT_TRUE(AwaitNoWindow()) << "the last run's window stays";
    }
}

// The window's size and place as the server has them now.
XWindowAttributes Geometry(Display* d, Window w)
{
    XWindowAttributes a{};
    XGetWindowAttributes(d, w, &a);
    return a;
}

TEST_F(OnXServer, FixedSizeComesBackWhateverAsksToChangeIt)
{
    const RecordedFrames frames(recorder, 400);
    ASSERT_EQ(frames.count(), 400);
    // Under the window manager of the run, and with none, twm and fluxbox,
    // which let a window be resized or maximised whatever its hints say.
    std::vector<std::string> managers{"current"};
    if (std::getenv("PLANETEN_E2E_WM") == nullptr) {
        managers = {"none", "twm", "fluxbox"};
    }
    for (const std::string& manager : managers) {
        SCOPED_TRACE(manager);
        if (manager != "current") {
            server.reset();
            server = std::make_unique<XServer>(
                ServerOptions{.windowManager = manager == "none" ? "" : manager});
            ASSERT_NE(display(), nullptr);
        }
        Program program(planeten, server->name());
        const Window w = AwaitWindow();
        ASSERT_NE(w, 0u) << program.errors();
        ASSERT_TRUE(program.readUntil(prompt));
        const auto awaitSize = [&] {
            for (const auto end = Clock::now() + 10s; Clock::now() < end;) {
                const XWindowAttributes a = Geometry(display(), w);
                if (a.width == windowSize && a.height == windowSize) {
                    return true;
                }
                std::this_thread::sleep_for(20ms);
            }
            return false;
        };
        // Resized by another client, as xdotool's windowsize does.
        // The change, if it is let through, shows within a moment; a window
        // manager that honours the fixed size never makes it.
        const auto awaitChange = [&] {
            for (auto end = Clock::now() + 2s; Clock::now() < end;) {
                const XWindowAttributes a = Geometry(display(), w);
                if (a.width != windowSize || a.height != windowSize) {
                    return;
                }
                std::this_thread::sleep_for(10ms);
            }
        };
        // Both sides, or only one.
        for (const auto& [wide, high] : {std::pair{800, 700}, {800, 600}, {600, 700}}) {
            SCOPED_TRACE(std::to_string(wide) + "x" + std::to_string(high));
            XResizeWindow(display(), w, static_cast<unsigned>(wide), static_cast<unsigned>(high));
            XSync(display(), False);
            awaitChange();
            EXPECT_TRUE(awaitSize()) << "resized to " << Geometry(display(), w).width << "x"
                                     << Geometry(display(), w).height;
        }
        // Maximised or made full screen, as a taskbar or a key of the window
        // manager asks: the state is taken back, and the size with it.
        const struct State {
            const char* name;
            const char* first;
            const char* second;
        } states[] = {
            {"maximised", "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"},
            {"full screen", "_NET_WM_STATE_FULLSCREEN", nullptr},
        };
        for (const State& state :
             std::span<const State>(states).first(server->managed() ? std::size(states) : 0)) {
            SCOPED_TRACE(state.name);
            const Atom property = XInternAtom(display(), "_NET_WM_STATE", False);
            const Atom first = XInternAtom(display(), state.first, False);
            const Atom second =
                state.second != nullptr ? XInternAtom(display(), state.second, False) : None;
            XEvent request{};
            request.xclient.type = ClientMessage;
            request.xclient.window = w;
            request.xclient.message_type = property;
            request.xclient.format = 32;
            request.xclient.data.l[0] = 1;  // add
            request.xclient.data.l[1] = static_cast<long>(first);
            request.xclient.data.l[2] = static_cast<long>(second);
            request.xclient.data.l[3] = 2;  // from a pager
            XSendEvent(display(), DefaultRootWindow(display()), False,
                       SubstructureRedirectMask | SubstructureNotifyMask, &request);
            XSync(display(), False);
            awaitChange();
            EXPECT_TRUE(awaitSize())
                << "made " << Geometry(display(), w).width << "x" << Geometry(display(), w).height;
            const auto holds = [&] {
                Atom type = None;
                int format = 0;
                unsigned long count = 0, after = 0;
                unsigned char* data = nullptr;
                bool found = false;
                if (XGetWindowProperty(display(), w, property, 0, 64, False, XA_ATOM, &type,
                                       &format, &count, &after, &data) == Success &&
                    data != nullptr) {
                    const auto* atoms = reinterpret_cast<const Atom*>(data);
                    found = std::find(atoms, atoms + count, first) != atoms + count;
                    XFree(data);
                }
                return found;
            };
            for (const auto end = Clock::now() + 10s; holds() && Clock::now() < end;) {
                std::this_thread::sleep_for(20ms);
            }
            EXPECT_FALSE(holds()) << "the window keeps the state";
        }
        const auto shot =
            AwaitScreenshot(w, [&](const Picture& p) { return frames.match(p).frame > 0; });
        EXPECT_GT(frames.match(shot).frame, 0) << "the window shows no recorded frame";
        program.type("x");
        ASSERT_TRUE(program.wait().has_value());
    }
}

TEST_F(OnXServer, CloseRequestIsIgnored)
{
    Program program(planeten, server->name());
    const Window w = AwaitWindow();
    ASSERT_NE(w, 0u);
    std::this_thread::sleep_for(200ms);

    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = w;
    close.xclient.message_type = XInternAtom(display(), "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(display(), "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(display(), w, False, NoEventMask, &close);
    XSync(display(), False);

    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(program.running());
    ASSERT_EQ(AwaitWindow(1s), w);
    // Still animating.
    const auto first = Screenshot(w);
    const auto later = AwaitScreenshot(w, [&](const Picture& p) { return p != first; });
    EXPECT_NE(later, first);

    program.type("x");
    const auto e = program.wait();
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->code, 0);
}

// A display, as number `number` on the local socket, whose connections go
// through to the server as they are up to a point, `at`: the server's
// greeting (its reply to the set-up), or the first picture the client puts
// after a window of its was first exposed (the window is on the screen and
// the client knows it). There they are hung up, as by a server that
// goes away just then: before the client's next request, which then finds
// the line gone (its write fails with EPIPE), or once that request has
// arrived, so that the client reads the end of the connection.
class GreetsThenHangsUp {
  public:
    enum class At { greeting, firstPicture };
    enum class When { beforeTheNextRequest, onTheNextRequest };

    GreetsThenHangsUp(int serverNumber, int number, At at, When when)
        : server_("/tmp/.X11-unix/X" + std::to_string(serverNumber)),
          path_("/tmp/.X11-unix/X" + std::to_string(number)), number_(number), at_(at), when_(when)
    {
        listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
        const sockaddr_un address = Address(path_);
        listening_ =
            bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            listen(listener_, 4) == 0;
        if (listening_) {
            thread_ = std::thread([this] { Serve(); });
        }
    }

    GreetsThenHangsUp(const GreetsThenHangsUp&) = delete;
    GreetsThenHangsUp& operator=(const GreetsThenHangsUp&) = delete;

    ~GreetsThenHangsUp()
    {
        shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable()) {
            thread_.join();
        }
        close(listener_);
        unlink(path_.c_str());
    }

    bool listening() const { return listening_; }
    std::string display() const
    {
        std::string name = ":";
        name += std::to_string(number_);
        return name;
    }

  private:
    static sockaddr_un Address(const std::string& path)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        return address;
    }

    void Serve()
    {
        std::vector<std::thread> connections;
        for (;;) {
            const int client = accept(listener_, nullptr, nullptr);
            if (client < 0) {
                break;
            }
            connections.emplace_back([this, client] { ServeOne(client); });
        }
        for (std::thread& t : connections) {
            t.join();
        }
    }

    // Whether what the server has sent holds its greeting (its reply to the
    // set-up) and, after it, an exposure. After the greeting come 32-byte
    // events and errors, and replies, which say how many words follow (as do
    // generic events); an exposure is event 12.
    static bool Greeted(const std::vector<unsigned char>& sent)
    {
        return sent.size() >= 8 && sent.size() >= GreetingLength(sent);
    }

    static std::size_t GreetingLength(const std::vector<unsigned char>& sent)
    {
        return 8 + 4 * std::size_t{std::uint16_t(sent[6] | sent[7] << 8)};
    }

    static bool Exposed(const std::vector<unsigned char>& sent, std::size_t& next)
    {
        if (!Greeted(sent)) {
            return false;
        }
        next = std::max(next, GreetingLength(sent));
        while (next + 32 <= sent.size()) {
            const int type = sent[next] & 0x7f;
            const std::uint32_t words = sent[next + 4] | sent[next + 5] << 8 |
                                        sent[next + 6] << 16 |
                                        static_cast<std::uint32_t>(sent[next + 7]) << 24;
            next += 32 + (type == 1 || type == 35 ? 4 * std::size_t{words} : 0);
            if (type == 12) {
                return true;
            }
        }
        return false;
    }

    // Whether what the client has sent, from `next` on, holds a picture put
    // on the screen: PutImage (72), or MIT-SHM's PutImage (an extension's
    // request, its minor code 3). After the set-up request (12 bytes, its
    // authorisation's name and data, each padded to 4) each request gives
    // its length in words, or 0 and then the length in the next four bytes.
    static bool PicturePut(const std::vector<unsigned char>& sent, std::size_t& next)
    {
        const auto word = [&](std::size_t at, int bytes) {
            std::uint32_t value = 0;
            for (int k = bytes - 1; k >= 0; --k) {
                value = value << 8 | sent[at + static_cast<std::size_t>(k)];
            }
            return value;
        };
        if (next == 0) {
            if (sent.size() < 12) {
                return false;
            }
            next = 12 + (word(6, 2) + 3) / 4 * 4 + (word(8, 2) + 3) / 4 * 4;
        }
        while (next + 8 <= sent.size()) {
            const unsigned opcode = sent[next];
            const unsigned minor = sent[next + 1];
            const std::uint32_t words = word(next + 2, 2);
            next += 4 * std::size_t{words != 0 ? words : word(next + 4, 4)};
            if (opcode == 72 || (opcode >= 128 && minor == 3)) {
                return true;
            }
        }
        return false;
    }

    // Both ways until either side ends; hung up at `at_` as `when_` says.
    void ServeOne(int client)
    {
        const int server = socket(AF_UNIX, SOCK_STREAM, 0);
        const sockaddr_un address = Address(server_);
        std::vector<unsigned char> fromServer, fromClient;
        std::size_t nextEvent = 0, nextRequest = 0;  // where the next message starts
        bool exposed = false;
        bool reached = false;  // the point to hang up at
        if (connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            unsigned char buffer[65536];
            for (bool open = true; open;) {
                std::array<pollfd, 2> ready{{{client, POLLIN, 0}, {server, POLLIN, 0}}};
                if (poll(ready.data(), 2, 30000) <= 0) {
                    break;
                }
                for (int k = 0; k < 2 && open; ++k) {
                    if (ready[k].revents == 0) {
                        continue;
                    }
                    const ssize_t n = read(ready[k].fd, buffer, sizeof buffer);
                    if (n <= 0 || (k == 0 && reached)) {
                        open = false;  // the request after the point is never answered
                        break;
                    }
                    if (k == 1 && !reached) {
                        fromServer.insert(fromServer.end(), buffer, buffer + n);
                        if (at_ == At::greeting) {
                            reached = Greeted(fromServer);
                        } else {
                            exposed = exposed || Exposed(fromServer, nextEvent);
                        }
                    } else if (k == 0 && at_ == At::firstPicture) {
                        fromClient.insert(fromClient.end(), buffer, buffer + n);
                        const bool put = PicturePut(fromClient, nextRequest);
                        reached = exposed && put;
                    }
                    if (reached && when_ == When::beforeTheNextRequest) {
                        // Before the client can have read the last of
                        // the greeting, or written after its picture. The
                        // line stays open the other way, so that the
                        // client sees nothing amiss until it writes.
                        shutdown(client, SHUT_RD);
                    }
                    open = write(ready[1 - k].fd, buffer, static_cast<std::size_t>(n)) == n;
                    if (open && reached && when_ == When::beforeTheNextRequest) {
                        // Until the client closes its end; a client that
                        // wrote a request before the line went and waits
                        // for its answer finds the line closed a while
                        // later, as from a server that has gone.
                        pollfd gone{client, 0, 0};
                        poll(&gone, 1, 2000);
                        open = false;
                    }
                }
            }
        }
        close(server);
        close(client);
    }

    std::string server_, path_;
    int number_;
    At at_;
    When when_;
    int listener_ = -1;
    bool listening_ = false;
    std::thread thread_;
};

// A display that hangs up after greeting the program: before the window is
// on the screen, it is none ("Sorry..."), after, a lost one (the program's
// own words, status 1); never a word of Xlib's.
TEST_F(OnXServer, DisplayThatHangsUpAfterItsGreetingIsNoneOrLost)
{
    using At = GreetsThenHangsUp::At;
    using When = GreetsThenHangsUp::When;
    const char* const none = "\nSorry, graphics doesn't work\n";
    const char* const lost = "planeten: the connection to the display is lost\n";
    const struct Case {
        const char* name;
        At at;
        When when;
        int status;
        const char* output;
        const char* errors;
    } cases[] = {
        // A write to a line already gone must not end the program by SIGPIPE.
        // Once the window is shown, the prompt may have been written before
        // the loss is found: the line is ended either way.
        {"at once, before its next request", At::greeting, When::beforeTheNextRequest, 0, none, ""},
        {"at once, on its next request", At::greeting, When::onTheNextRequest, 0, none, ""},
        {"once the window is shown, before its next request", At::firstPicture,
         When::beforeTheNextRequest, 1, "\n", lost},
        {"once the window is shown, on its next request", At::firstPicture, When::onTheNextRequest,
         1, "\n", lost},
    };
    char dir[] = "/tmp/planeten-hangup-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GreetsThenHangsUp display(server->number(), SpareDisplayNumber(), c.at, c.when);
        ASSERT_TRUE(display.listening());
        Program program(
            planeten, display.display(),
            {.environment = {{"XDG_RUNTIME_DIR", dir}, {"WAYLAND_DISPLAY", "wayland-none"}}});
        const auto e = program.wait();
        ASSERT_TRUE(e.has_value());
        EXPECT_TRUE(e->exited) << "ended by signal " << e->signal;
        EXPECT_EQ(e->code, c.status);
        if (c.status == 1 && program.output() != c.output) {
            EXPECT_EQ(program.output(), std::string(c.output) + prompt + "\n");
        } else {
            EXPECT_EQ(program.output(), c.output);
        }
        EXPECT_EQ(program.errors(), c.errors);
    }
    rmdir(dir);
}

TEST_F(OnXServer, KeyWaitingAtTheStartStillLetsOneFrameBeShown)
{
    // Read on its way to a server without shared memory, as a remote one:
    // the frame's pixels are in the requests.
    const XServer remote({.extra = {"-extension", "MIT-SHM"}});
    ASSERT_NE(remote.display(), nullptr);
    Relay relay(remote.number(), SpareDisplayNumber(), Relay::Via::tcp);
    ASSERT_TRUE(relay.listening());
    const auto start = Clock::now();
    Program program(planeten, relay.display(), {.typedAhead = "k"});
    const auto e = program.wait();
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->code, 0);
    EXPECT_EQ(program.output(), ending);
    EXPECT_GE(Clock::now() - start, 50ms);  // one frame's delay at least
    EXPECT_TRUE(relay.awaitImage([](const Relay::Image& image) { return image.nonBlack; }))
        << "no frame with the bodies reached the screen";
}

// The time process `pid`'s main thread has spent on a processor.
std::chrono::nanoseconds ProcessorTime(pid_t pid)
{
    long long ns = 0;
    if (FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/schedstat").c_str(), "r")) {
        if (std::fscanf(f, "%lld", &ns) != 1) {
            ns = 0;
        }
        std::fclose(f);
    }
    return std::chrono::nanoseconds(ns);
}

std::chrono::nanoseconds ThisThreadsProcessorTime()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// The periods, for `span`, of a loop that does what a frame of process
// `pid` does without waiting for the server: it sleeps 50 ms, works on the
// processor as long as `pid` did meanwhile, and makes a round trip to
// `display`. What a frame comes to on this machine as busy as it is now.
std::vector<double> PacedPeriods(pid_t pid, const std::string& display,
                                 std::chrono::milliseconds span)
{
    std::vector<double> periods;
    Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) {
        return periods;
    }
    auto used = ProcessorTime(pid);
    const auto end = Clock::now() + span;
    for (auto last = Clock::now(); last < end;) {
        std::this_thread::sleep_for(50ms);
        const auto now = ProcessorTime(pid);
        const auto work = std::min<std::chrono::nanoseconds>(now - used, 50ms);
        used = now;
        for (const auto from = ThisThreadsProcessorTime();
             ThisThreadsProcessorTime() - from < work;) {
        }
        XSync(d, False);
        const auto done = Clock::now();
        periods.push_back(std::chrono::duration<double, std::milli>(done - last).count());
        last = done;
    }
    XCloseDisplay(d);
    return periods;
}

// Between frames the program waits on the display's connection and reads
// it only when the server has sent something: a frame costs no more reads
// that find nothing than a bare Xlib client's flush makes (two), whatever
// else runs on the machine. Counted by a preloaded library over a stretch of
// frames, which a relay on the local socket (shared memory still works
// through it) sees go by.
TEST_F(OnXServer, FramesCostNoReadsThatFindNothing)
{
    const CallCounter counter;
    ASSERT_TRUE(counter.ready());
    const volatile long* counted = counter.count();
    const char* path = counter.path();
    Relay relay(server->number(), SpareDisplayNumber(), Relay::Via::local);
    ASSERT_TRUE(relay.listening());
    {
        Program program(
            planeten, relay.display(),
            {.environment = {{"LD_PRELOAD", CALL_COUNTS_PATH}, {"PLANETEN_EMPTY_READS", path}}});
        ASSERT_TRUE(program.readUntil(prompt)) << program.errors();
        std::this_thread::sleep_for(500ms);
        const auto from = Clock::now();
        const long before = *counted;
        std::this_thread::sleep_for(2s);
        const long after = *counted;
        const auto to = Clock::now();
        program.type("x");
        ASSERT_TRUE(program.wait().has_value());
        const auto bursts = Bursts(relay.sent());
        const auto frames = std::count_if(bursts.begin(), bursts.end(), [&](const Burst& b) {
            return b.start >= from && b.start < to;
        });
        ASSERT_GE(frames, 10);
        EXPECT_LE(after - before, 3 * frames) << "over " << frames << " frames";
        RecordProperty("empty_reads", static_cast<int>(after - before));
        RecordProperty("frames", static_cast<int>(frames));
    }
}

// A key typed while the program sleeps between frames is read when the
// sleep is over; meanwhile the sleep goes on in the system, rather than
// waking at once over and over because the key is there (which spun for
// the rest of the frame, some hundreds of polls).
TEST_F(OnXServer, AKeyTypedDuringASleepDoesNotWakeItOverAndOver)
{
    const CallCounter counter;
    ASSERT_TRUE(counter.ready());
    const volatile long* counted = counter.count();
    const char* path = counter.path();
    // Keys at random points of a frame's sleep, in runs of their own: the
    // rest of the sleep after each is what a spin would fill.
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        Program program(
            planeten, server->name(),
            {.environment = {{"LD_PRELOAD", CALL_COUNTS_PATH}, {"PLANETEN_POLLS", path}}});
        ASSERT_TRUE(program.readUntil(prompt)) << program.errors();
        std::this_thread::sleep_for(200ms + run * 17ms);
        const long before = *counted;
        const auto from = Clock::now();
        program.type("x");
        ASSERT_TRUE(program.wait().has_value());
        const long polls = *counted - before;
        const double frames = std::chrono::duration<double>(Clock::now() - from).count() / 0.05;
        // A frame waits in one poll, and reads the console and the display
        // in a few more.
        EXPECT_LE(static_cast<double>(polls), 6 * (frames + 1) + 10)
            << polls << " polls in about " << frames << " frames";
    }
}

// The program opens a connection to the display only while none of its
// own has been closed yet: a server may turn away a connection a client
// opens just after closing another (this Xvfb does, a few times in a
// hundred), and the window was then made on a visual it cannot be drawn on
// (the program ended with an X error) or not at all. Counted by a
// preloaded library up to the first frame; the window shown besides.
TEST_F(OnXServer, NoConnectionToTheDisplayIsOpenedAfterOneWasClosed)
{
    const CallCounter counter;
    ASSERT_TRUE(counter.ready());
    Program program(
        planeten, server->name(),
        {.environment = {{"LD_PRELOAD", CALL_COUNTS_PATH}, {"PLANETEN_REOPENS", counter.path()}}});
    ASSERT_TRUE(program.readUntil(prompt)) << program.errors();
    EXPECT_EQ(*counter.count(), 0);
    program.type("x");
    const auto e = program.wait();
    ASSERT_TRUE(e.has_value());
    EXPECT_TRUE(e->exited);
    EXPECT_EQ(e->code, 0) << program.errors();
}

// A frame about every 50 ms, on the local display and on a remote one
// (no shared memory), where only what changed is sent: within a few times
// the bytes of the pixels that change between the same frames as the
// recorder draws them (four a pixel, as the display takes them).
TEST_F(OnXServer, FramePeriodAndBytesAFrame)
{
    const XServer remote({.extra = {"-extension", "MIT-SHM"}});
    ASSERT_NE(remote.display(), nullptr);
    const std::vector<std::size_t> changed = RecordedFrames(recorder, 400).changedPixels();
    ASSERT_GE(changed.size(), 200u);
    const struct Case {
        const char* name;  // also the measurements' prefix in the test report
        const XServer& to;
        Relay::Via via;
        std::chrono::milliseconds latency;
    } cases[] = {
        {"local", *server, Relay::Via::local, 0ms},
        {"remote", remote, Relay::Via::tcp, 0ms},
        // A frame that waited for the server would take the latency longer.
        {"remote_30ms_away", remote, Relay::Via::tcp, 30ms},
        // A server that has shared memory, reached over TCP: a remote one
        // cannot share the program's memory, so this is a remote display too.
        {"remote_with_shm_30ms_away", *server, Relay::Via::tcp, 30ms},
        // Shared memory on a display that answers late: the server reads
        // the pixels when it takes each request, so no frame waits for it.
        {"local_30ms_away", *server, Relay::Via::local, 30ms},
    };
    double localPeriod = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Relay relay(c.to.number(), SpareDisplayNumber(), c.via, c.latency);
        ASSERT_TRUE(relay.listening());
        Program program(planeten, relay.display());
        ASSERT_TRUE(program.readUntil(prompt)) << program.errors();
        std::this_thread::sleep_for(500ms + 4 * c.latency);
        const auto from = Clock::now();
        // What a frame costs on this machine now, measured beside the
        // program, through a relay of its own as the program's requests go.
        const Relay pacer(c.to.number(), SpareDisplayNumber(), Relay::Via::local);
        const auto paced = PacedPeriods(program.pid(), pacer.display(), 2s);
        program.type("x");
        ASSERT_TRUE(program.wait().has_value());

        std::vector<double> periods;
        std::vector<std::size_t> bytes;
        Clock::time_point last{};
        for (const Burst& b : Bursts(relay.sent())) {
            if (b.start < from) {
                continue;
            }
            if (last != Clock::time_point{}) {
                periods.push_back(
                    std::chrono::duration<double, std::milli>(b.start - last).count());
            }
            bytes.push_back(b.bytes);
            last = b.start;
        }
        ASSERT_GE(periods.size(), 20u);
        ASSERT_GE(paced.size(), 20u);
        const double period = Median(periods);
        if (c.via == Relay::Via::local && c.latency == 0ms) {
            localPeriod = period;
        }
        EXPECT_GE(period, 45.0);
        // Its drawing on top of that; a frame that waited for the server
        // would take the latency more.
        EXPECT_LE(period, Median(paced) + 10.0)
            << "a 50 ms sleep, the program's work and a round trip took " << Median(paced) << " ms";
        if (c.latency > 0ms) {
            ASSERT_GT(localPeriod, 0.0);
            EXPECT_LT(period, localPeriod + 0.5 * static_cast<double>(c.latency.count()))
                << "the local display's period is " << localPeriod << " ms";
        }
        EXPECT_LT(Median(bytes), 60000u);
        if (c.via == Relay::Via::tcp) {
            // The frames shown before: bursts of images.
            std::vector<std::pair<Clock::time_point, std::size_t>> sentImages;
            for (const Relay::Image& i : relay.images()) {
                sentImages.emplace_back(i.when, i.bytes);
            }
            const auto shown = Bursts(sentImages);
            const auto first = static_cast<std::size_t>(std::count_if(
                shown.begin(), shown.end(), [&](const Burst& b) { return b.start < from; }));
            ASSERT_LE(first + bytes.size(), changed.size());
            const std::size_t pixels = Median(std::vector<std::size_t>(
                changed.begin() + static_cast<std::ptrdiff_t>(first),
                changed.begin() + static_cast<std::ptrdiff_t>(first + bytes.size())));
            EXPECT_LE(Median(bytes), 3 * 4 * pixels)
                << pixels << " pixels a frame change, around frame " << first;
            RecordProperty(std::string(c.name) + "_changed_pixels", static_cast<int>(pixels));
            // The frames' pixels travel in the requests themselves.
            const auto images = relay.images();
            EXPECT_TRUE(std::any_of(images.begin(), images.end(), [&](const Relay::Image& i) {
                return i.when >= from;
            })) << "no picture was sent while running";
        }
        RecordProperty(std::string(c.name) + "_bytes_a_frame", static_cast<int>(Median(bytes)));
        RecordProperty(std::string(c.name) + "_period_us", static_cast<int>(period * 1000));
        RecordProperty(std::string(c.name) + "_paced_period_us",
                       static_cast<int>(Median(paced) * 1000));
    }
}

TEST_F(OnXServer, EndOfInputIsNoKey)
{
    Program program(planeten, server->name());
    const Window w = AwaitWindow();
    ASSERT_NE(w, 0u);
    program.closeInput();
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(program.running());
    PressInWindow(w, {}, XK_space);
    const auto e = program.wait();
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->code, 0);
    EXPECT_EQ(program.output(), ending);
}

TEST_F(OnXServer, RunsWithStandardDescriptorsClosed)
{
    const struct Case {
        const char* name;
        Program::Options options;
        std::string output;
        std::vector<int> closed;
    } cases[] = {
        {"output closed", {.closeStdout = true}, "", {1}},
        // Its text is lost; the run goes on, as where there is no SIGPIPE.
        {"output to a reader that has gone", {.outputReaderGone = true}, "", {}},
        {"errors closed", {.closeStderr = true}, ending, {2}},
        {"output and errors closed", {.closeStdout = true, .closeStderr = true}, "", {1, 2}},
        {"input closed", {.closeStdin = true}, ending, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Program program(planeten, server->name(), c.options);
        const Window w = AwaitWindow();
        ASSERT_NE(w, 0u) << program.errors();
        std::this_thread::sleep_for(200ms);
        ASSERT_TRUE(program.running());
        // Each closed one is open on /dev/null while the program runs, not
        // on what it opened later (its display connection, a socket), whose
        // protocol would otherwise get the text written there.
        for (const int fd : c.closed) {
            const std::string link =
                "/proc/" + std::to_string(program.pid()) + "/fd/" + std::to_string(fd);
            char target[256] = {};
            const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
            EXPECT_EQ(std::string(target, length > 0 ? static_cast<std::size_t>(length) : 0),
                      "/dev/null")
                << "descriptor " << fd;
        }
        PressInWindow(w, {}, XK_x);
        const auto e = program.wait();
        ASSERT_TRUE(e.has_value()) << "no key ends the run";
        EXPECT_EQ(e->code, 0);
        EXPECT_EQ(program.output(), c.output);
        ASSERT_TRUE(AwaitNoWindow()) << "the last run's window stays";
    }
}

// A screen for the window: of every depth, with a default visual whose
// colours are right or one whose colours need a colormap set up for them,
// with colours another client has taken, or the second of a server's.
struct ScreenKind {
    std::string name;
    int depth;                         // of the screen the window is on
    std::vector<std::string> extra{};  // more Xvfb arguments (its default visual, more screens)
    int screen = 0;                    // which one the display's name names
    bool colormapFull = false;         // another client holds every free cell of its colormap
    bool keyInWindow = false;          // the run ended by a key in the window, not the terminal
};

void PrintTo(const ScreenKind& kind, std::ostream* out)
{
    *out << kind.name;
}

class OnScreenOfDepth : public OnXServer, public ::testing::WithParamInterface<ScreenKind> {
  protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        const ScreenKind& kind = GetParam();
        StartServer({.depth = kind.screen == 0 ? kind.depth : 24,
                     .extra = kind.extra,
                     .screen = kind.screen});
    }
};

// The standard palette, as the recorder's pictures hold it.
constexpr std::uint32_t palette[16] = {0x000000, 0x0000b0, 0x00b000, 0x008080, 0xb00000, 0x800080,
                                       0xb06000, 0xc0c0c0, 0x808080, 0x0000ff, 0x00ff00, 0x00ffff,
                                       0xff0000, 0xff00ff, 0xffff00, 0xffffff};

int Channel(std::uint32_t rgb, int shift)
{
    return static_cast<int>((rgb >> shift) & 0xff);
}

// The palette entry nearest to `rgb`, and how far off it is in the channel
// furthest off.
std::pair<int, int> Nearest(std::uint32_t rgb)
{
    int best = 0, bestOff = 256;
    for (int k = 0; k < 16; ++k) {
        int off = 0;
        for (int shift : {0, 8, 16}) {
            off = std::max(off, std::abs(Channel(rgb, shift) - Channel(palette[k], shift)));
        }
        if (off < bestOff) {
            best = k;
            bestOff = off;
        }
    }
    return {best, bestOff};
}

TEST_P(OnScreenOfDepth, ShowsTheRunInThePalettesColoursAsNearlyAsTheScreenCan)
{
    const ScreenKind& kind = GetParam();
    const RecordedFrames frames(recorder, 400);
    ASSERT_EQ(frames.count(), 400);
    if (kind.colormapFull) {
        // As a program that keeps colour cells of its own (an image viewer)
        // does: every free cell taken, none left to share.
        const Colormap shared = DefaultColormap(display(), DefaultScreen(display()));
        unsigned long cell = 0;
        while (XAllocColorCells(display(), shared, False, nullptr, 0, &cell, 1) != 0) {
        }
        XColor odd{
            .pixel = 0, .red = 0x1234, .green = 0x5678, .blue = 0x9abc, .flags = 0, .pad = 0};
        ASSERT_EQ(XAllocColor(display(), shared, &odd), 0) << "the colormap still has room";
    }
    Program program(planeten, server->name());
    const Window w = AwaitWindow();
    ASSERT_NE(w, 0u) << program.output() << program.errors();

    // The window's pixels and the colormap they are shown through: the
    // window's as the screen is read (the program may give it its own after
    // it is shown). Or, asInstalled, the screen's own pixels where the window
    // is, through the colormap the screen has installed: what a user sees
    // where no window manager installs colormaps.
    auto read = [&](bool asInstalled) {
        if (!asInstalled) {
            XWindowAttributes a;
            return std::pair{RawScreenshot(w), XGetWindowAttributes(display(), w, &a) != 0
                                                   ? a.colormap
                                                   : Colormap{None}};
        }
        const Window root = DefaultRootWindow(display());
        int x = 0, y = 0, count = 0;
        Window child;
        XTranslateCoordinates(display(), w, root, 0, 0, &x, &y, &child);
        std::vector<std::uint32_t> pixels;
        if (XImage* image =
                XGetImage(display(), root, x, y, windowSize, windowSize, AllPlanes, ZPixmap)) {
            for (int row = 0; row < windowSize; ++row) {
                for (int column = 0; column < windowSize; ++column) {
                    pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, column, row)));
                }
            }
            XDestroyImage(image);
        }
        Colormap installed = None;
        if (Colormap* maps = XListInstalledColormaps(display(), root, &count)) {
            installed = count > 0 ? maps[0] : None;
            XFree(maps);
        }
        return std::pair{pixels, installed};
    };
    // Each pixel's colour as 8 bits a channel, as the nearest palette
    // colour; and how far off the furthest is.
    std::map<std::uint32_t, std::uint32_t> colourOf;
    Colormap colourOfIn = None;
    auto inPalette = [&](const std::pair<std::vector<std::uint32_t>, Colormap>& raw) {
        if (raw.second != colourOfIn) {
            colourOf.clear();
            colourOfIn = raw.second;
        }
        Picture shown;
        shown.reserve(raw.first.size());
        int worst = 0;
        for (std::uint32_t pixel : raw.first) {
            if (colourOf.count(pixel) == 0) {
                XColor c{};
                c.pixel = pixel;
                XQueryColor(display(), raw.second, &c);
                colourOf[pixel] = (std::uint32_t{c.red} >> 8 << 16) |
                                  (std::uint32_t{c.green} >> 8 << 8) | (std::uint32_t{c.blue} >> 8);
            }
            const auto [index, off] = Nearest(colourOf[pixel]);
            shown.push_back(palette[index]);
            worst = std::max(worst, off);
        }
        return std::pair{shown, worst};
    };
    // Screens of 8 bits a channel or chosen colours show the palette exactly;
    // 15- and 16-bit ones within their 5 and 6 bits.
    const int allowed = kind.depth == 15 || kind.depth == 16 ? 8 : 0;
    for (const bool asInstalled : {false, true}) {
        if (asInstalled && server->managed()) {
            break;
        }
        SCOPED_TRACE(asInstalled ? "as the screen shows it" : "through the window's colormap");
        // A busy machine may keep the cleared picture up a while, and where
        // the boxes of a frame go as images one by one (8 bits), the screen
        // may be read between two of them: read until it shows a recorded
        // frame.
        auto [shown, worst] = inPalette(read(asInstalled));
        RecordedFrames::Match match = frames.match(shown);
        for (const auto end = Clock::now() + 10s; match.frame == 0 && Clock::now() < end;) {
            std::this_thread::sleep_for(20ms);
            std::tie(shown, worst) = inPalette(read(asInstalled));
            match = frames.match(shown);
        }
        ASSERT_EQ(shown.size(), 600u * 600u);
        EXPECT_LE(worst, allowed);
        EXPECT_GT(match.frame, 0) << "the window shows none of the first 400 recorded frames; the "
                                  << "nearest differs in " << match.fewestDiffering << " pixels";
    }
    if (kind.keyInWindow) {
        PressInWindow(w, {}, XK_x);
    } else {
        program.type("x");
    }
    const auto e = program.wait();
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->code, 0);
    EXPECT_EQ(program.output(), ending);
    EXPECT_EQ(program.errors(), "");
}

// Another client destroys the window, as a tool that kills windows rather
// than their programs does; the connection stays. Whichever request of the
// program meets the window gone first, or its news, on every way the window is
// drawn: the run ends in the program's own words on a line of its own, with
// status 1, never in Xlib's.
TEST_P(OnScreenOfDepth, WindowDestroyedByAnotherClientEndsTheRunInItsOwnWords)
{
    Program program(planeten, server->name());
    const Window w = AwaitWindow();
    ASSERT_NE(w, 0u) << program.output() << program.errors();
    ASSERT_TRUE(program.readUntil(prompt));
    XDestroyWindow(display(), w);
    XSync(display(), False);
    const auto e = program.wait();
    ASSERT_TRUE(e.has_value());
    EXPECT_TRUE(e->exited) << "ended by signal " << e->signal;
    EXPECT_EQ(e->code, 1);
    EXPECT_EQ(program.output(), ending);
    EXPECT_EQ(program.errors(), "planeten: the window is gone\n");
}

INSTANTIATE_TEST_SUITE_P(
    Depths, OnScreenOfDepth,
    ::testing::Values(
        ScreenKind{"depth8", 8}, ScreenKind{"depth15", 15}, ScreenKind{"depth16", 16},
        ScreenKind{"depth24", 24},
        // Pixels in the requests, as to a remote display.
        ScreenKind{"depth8_without_shared_memory", 8, {"-extension", "MIT-SHM"}},
        ScreenKind{"depth16_without_shared_memory", 16, {"-extension", "MIT-SHM"}},
        ScreenKind{"depth30", 30}, ScreenKind{"depth8_colormap_full", 8, {}, 0, true, true},
        // The default visual's colours are only right in a
        // colormap set up for it.
        ScreenKind{"depth8_directcolor", 8, {"-cc", "5"}, 0, false, true},
        ScreenKind{"depth24_directcolor", 24, {"-cc", "5"}, 0, false, true},
        ScreenKind{"second_screen", 24, {"-screen", "1", "1024x768x24"}, 1, false, true},
        ScreenKind{"second_screen_depth16", 16, {"-screen", "1", "1024x768x16"}, 1, false, true},
        ScreenKind{"second_screen_depth8", 8, {"-screen", "1", "1024x768x8"}, 1, false, true}),
    [](const auto& info) { return info.param.name; });

// A server that wants a key the program has none of, and no Wayland: the
// program passes over it as over no display at all, without a word of
// Xlib's on standard error.
TEST(NoDisplay, ServerThatRefusesTheProgramIsPassedOverQuietly)
{
    char dir[] = "/tmp/planeten-auth-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string keys = std::string(dir) + "/keys";
    ASSERT_EQ(
        std::system(("xauth -q -f " + keys + " add :0 . 0123456789abcdef0123456789abcdef").c_str()),
        0);
    const XServer refusing({.extra = {"-auth", keys}});
    ASSERT_GE(refusing.number(), 0);
    Program program(planeten, refusing.name(),
                    {.environment = {{"XAUTHORITY", std::string(dir) + "/none"},
                                     {"XDG_RUNTIME_DIR", dir},
                                     {"WAYLAND_DISPLAY", "wayland-none"}}});
    const auto e = program.wait();
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->code, 0);
    EXPECT_EQ(program.output(), "\nSorry, graphics doesn't work\n");
    EXPECT_EQ(program.errors(), "");
    std::system(("rm -rf " + std::string(dir)).c_str());
}

// With no X display and no Wayland one to reach, neither the program nor a
// library it asks says anything on standard error: a runtime directory that
// is empty or relative is none, for Wayland's library too.
TEST(NoDisplay, SaysGraphicsDoesNotWorkAndEndsNormally)
{
    struct Case {
        const char* name;
        std::string display;
        Environment environment;
    };
    const Case cases[] = {
        {"no display at all", "", {}},
        {"X display not there", ":99999", {}},
        {"empty runtime directory", "", {{"XDG_RUNTIME_DIR", ""}}},
        {"relative runtime directory", "", {{"XDG_RUNTIME_DIR", "run"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Program program(planeten, c.display, {.environment = c.environment});
        const auto e = program.wait();
        ASSERT_TRUE(e.has_value());
        EXPECT_TRUE(e->exited);
        EXPECT_EQ(e->code, 0);
        EXPECT_EQ(program.output(), "\nSorry, graphics doesn't work\n");
        EXPECT_EQ(program.errors(), "");
    }
}

}  // namespace
