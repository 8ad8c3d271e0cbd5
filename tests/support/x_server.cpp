#include "tests/support/x_server.h"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace e2e {

namespace {

std::string WindowName(Display* d, Window w)
{
    char* name = nullptr;
    std::string text;
    if (XFetchName(d, w, &name) != 0 && name != nullptr) {
        text = name;
        XFree(name);
    }
    return text;
}

}  // namespace

XServer::XServer(const ServerOptions& options)
{
    int fds[2];
    if (pipe(fds) != 0) {
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // gone with the test, however it ends
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        const std::string screen = "1024x768x" + std::to_string(options.depth);
        std::vector<std::string> args{"Xvfb", "-displayfd", fd, "-screen", "0", screen, "-noreset"};
        args.insert(args.end(), options.extra.begin(), options.extra.end());
        if (std::find(args.begin(), args.end(), "-listen") == args.end()) {
            args.insert(args.end(), {"-nolisten", "tcp"});
        }
        Silence();
        Exec(std::move(args));
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') {
        number += c;
    }
    close(fds[0]);
    if (!number.empty()) {
        number_ = std::stoi(number);
        name_ = ":" + number + (options.screen != 0 ? "." + std::to_string(options.screen) : "");
        display_ = XOpenDisplay(name_.c_str());
    }
    if (display_ != nullptr && !options.windowManager.empty()) {
        StartWindowManager(options.windowManager);
    }
}

XServer::~XServer()
{
    if (display_ != nullptr) {
        XCloseDisplay(display_);
    }
    stop();
}

void XServer::stop()
{
    if (manager_ > 0) {
        Stop(manager_);
        manager_ = -1;
    }
    if (pid_ > 0) {
        Stop(pid_);
        pid_ = -1;
    }
    if (!settings_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(settings_, ignored);
        settings_.clear();
    }
}

void XServer::StartWindowManager(const std::string& command)
{
    std::vector<std::string> args{command};
    if (command == "fluxbox") {
        // Its style's wallpaper is set through fbsetbg, which, with no
        // wallpaper setter installed, says so in a window of its own mapped
        // whenever it gets round to it: over the program's window as often
        // as not. Settings of its own tell it never to set one.
        char dir[] = "/tmp/planeten-wm.XXXXXX";
        if (mkdtemp(dir) != nullptr) {
            settings_ = dir;
            std::ofstream(settings_ + "/overlay") << "background: unset\n";
            std::ofstream(settings_ + "/init")
                << "session.styleOverlay: " << settings_ << "/overlay\n";
            args.insert(args.end(), {"-rc", settings_ + "/init"});
        }
    }
    manager_ = fork();
    if (manager_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        Silence();
        setenv("DISPLAY", name_.c_str(), 1);
        Exec(std::move(args));
    }
    // It manages the screen once it has put a window of ours in a frame.
    // Until then a window mapped is not framed, or is lost to it (mapped by
    // no one), as it claims the screen in steps; a busy machine can take
    // many seconds over them. So a window of our own is mapped again until
    // it is framed.
    Display* d = display_;
    const Window root = DefaultRootWindow(d);
    const auto parentOf = [d](Window w) {
        Window top = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (XQueryTree(d, w, &top, &parent, &children, &count) != 0 && children != nullptr) {
            XFree(children);
        }
        return parent;
    };
    const Window probe = XCreateSimpleWindow(d, root, 0, 0, 10, 10, 0, 0, 0);
    // A position of its own: without one twm places a window by hand, with
    // the server grabbed until a click that never comes.
    XSizeHints hints{};
    hints.flags = USPosition | PPosition;
    XSetWMNormalHints(d, probe, &hints);
    bool framed = false;
    for (const auto end = Clock::now() + 30s; !framed && Clock::now() < end;) {
        int status = 0;
        if (waitpid(manager_, &status, WNOHANG) == manager_) {
            // Gone before it framed anything: it cannot run on this screen.
            manager_ = -1;
            managerEnded_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (parentOf(probe) == root) {
            XUnmapWindow(d, probe);
            XMapWindow(d, probe);
            XSync(d, False);
        }
        for (const auto again = Clock::now() + 200ms; !framed && Clock::now() < again;) {
            XWindowAttributes a;
            framed = parentOf(probe) != root && XGetWindowAttributes(d, probe, &a) != 0 &&
                     a.map_state == IsViewable;
            std::this_thread::sleep_for(10ms);
        }
    }
    XDestroyWindow(d, probe);
    XSync(d, False);
}

Window FindByTitle(Display* d, Window under, const std::string& title)
{
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(d, under, &root, &parent, &children, &count) == 0) {
        return 0;
    }
    Window found = 0;
    for (unsigned k = 0; k < count && found == 0; ++k) {
        if (WindowName(d, children[k]) == title) {
            XWindowAttributes a;
            if (XGetWindowAttributes(d, children[k], &a) != 0 && a.map_state == IsViewable) {
                found = children[k];
            }
        }
        if (found == 0) {
            found = FindByTitle(d, children[k], title);
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

// ------------------------------------------------------------ fixture

void OnXServer::StartServer(ServerOptions options)
{
    if (const char* manager = std::getenv("PLANETEN_E2E_WM")) {
        options.windowManager = manager;
    }
    server = std::make_unique<XServer>(options);
    ASSERT_NE(server->display(), nullptr) << "Xvfb did not start";
    if (const std::optional<int> status = server->managerEnded()) {
        // One that cannot be found is a fault of the set-up; one that ends
        // as soon as it sees the screen (openbox on a DirectColor one) is
        // no window manager for it.
        ASSERT_NE(*status, 127) << options.windowManager << " could not be started";
        GTEST_SKIP() << options.windowManager << " ended by itself on this screen";
    }
    // Windows come and go while the tree is searched: a window gone between
    // two requests is no failure.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
}

void OnXServer::SetUp()
{
    // A pipe to a process that is gone is no reason for the test to die.
    signal(SIGPIPE, SIG_IGN);
    StartServer({});
}

Window OnXServer::AwaitWindow(std::chrono::milliseconds limit)
{
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (Window w = FindByTitle(display(), DefaultRootWindow(display()), windowTitle)) {
            return w;
        }
        std::this_thread::sleep_for(20ms);
    }
    return 0;
}

bool OnXServer::AwaitNoWindow(std::chrono::milliseconds limit)
{
    const auto end = Clock::now() + limit;
    while (FindByTitle(display(), DefaultRootWindow(display()), windowTitle) != 0) {
        if (Clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

void OnXServer::PressInWindow(Window w, const std::vector<KeySym>& held, KeySym key)
{
    XSetInputFocus(display(), w, RevertToPointerRoot, CurrentTime);
    XSync(display(), False);
    if (focusTime > 0ms) {
        std::this_thread::sleep_for(focusTime);
    }
    PressKeys(held, key);
}

void OnXServer::PressKeys(const std::vector<KeySym>& held, KeySym key)
{
    Display* d = display();
    for (KeySym k : held) {
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), True, CurrentTime);
    }
    if (key != NoSymbol) {
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, key), True, CurrentTime);
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, key), False, CurrentTime);
    }
    for (KeySym k : held) {
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), False, CurrentTime);
    }
    XSync(d, False);
}

std::vector<long> OnXServer::Cardinals(Window w, const char* name)
{
    std::vector<long> items;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display(), w, XInternAtom(display(), name, False), 0, 1 << 16, False,
                           AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
        data != nullptr) {
        if (format == 32) {
            const auto* values = reinterpret_cast<const long*>(data);
            items.assign(values, values + count);
        }
        XFree(data);
    }
    return items;
}

std::set<std::string> OnXServer::Atoms(Window w, const char* name)
{
    std::set<std::string> names;
    for (long atom : Cardinals(w, name)) {
        if (char* text = XGetAtomName(display(), static_cast<Atom>(atom))) {
            names.insert(text);
            XFree(text);
        }
    }
    return names;
}

bool OnXServer::PutOnSpareKeycode(KeySym keysym)
{
    Display* d = display();
    if (XKeysymToKeycode(d, keysym) != 0) {
        return true;  // the layout has it already
    }
    int first = 0, last = 0, per = 0;
    XDisplayKeycodes(d, &first, &last);
    KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(first), last - first + 1, &per);
    int spare = 0;
    for (int code = last; code >= first && spare == 0; --code) {
        bool empty = true;
        for (int k = 0; k < per; ++k) {
            empty = empty && map[(code - first) * per + k] == NoSymbol;
        }
        spare = empty ? code : 0;
    }
    XFree(map);
    if (spare == 0) {
        return false;
    }
    XChangeKeyboardMapping(d, spare, 1, &keysym, 1);
    XSync(d, False);
    // This connection's own idea of the mapping, as on MappingNotify.
    XMappingEvent changed{};
    changed.type = MappingNotify;
    changed.display = d;
    changed.request = MappingKeyboard;
    changed.first_keycode = spare;
    changed.count = 1;
    XRefreshKeyboardMapping(&changed);
    return XKeysymToKeycode(d, keysym) == spare;
}

std::vector<std::uint32_t> OnXServer::RawScreenshot(Window w)
{
    std::vector<std::uint32_t> pixels;
    XImage* image = XGetImage(display(), w, 0, 0, windowSize, windowSize, AllPlanes, ZPixmap);
    if (image == nullptr) {
        return pixels;
    }
    pixels.reserve(std::size_t{windowSize} * windowSize);
    for (int y = 0; y < windowSize; ++y) {
        for (int x = 0; x < windowSize; ++x) {
            pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)));
        }
    }
    XDestroyImage(image);
    return pixels;
}

Picture OnXServer::Screenshot(Window w)
{
    Picture rgb = RawScreenshot(w);
    for (std::uint32_t& p : rgb) {
        p &= 0xffffff;
    }
    return rgb;
}

Picture OnXServer::AwaitScreenshot(Window w, const std::function<bool(const Picture&)>& wanted,
                                   std::chrono::milliseconds limit)
{
    const auto end = Clock::now() + limit;
    Picture shot = Screenshot(w);
    while (!wanted(shot) && Clock::now() < end) {
        std::this_thread::sleep_for(20ms);
        shot = Screenshot(w);
    }
    return shot;
}

}  // namespace e2e
