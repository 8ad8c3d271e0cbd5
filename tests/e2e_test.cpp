// The real program on a real X server (a private Xvfb) and a real terminal (a
// pseudo-terminal), driven from outside as a user would.

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string prompt = "Press any key to finish the program";

// ------------------------------------------------------------ X server

class XServer {
  public:
    XServer()
    {
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            const int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, STDIN_FILENO);
            dup2(devnull, STDOUT_FILENO);
            dup2(devnull, STDERR_FILENO);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24",
                   "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
        close(fds[0]);
        if (!number.empty()) {
            name_ = ":" + number;
            display_ = XOpenDisplay(name_.c_str());
        }
    }

    ~XServer()
    {
        if (display_ != nullptr) {
            XCloseDisplay(display_);
        }
        stop();
    }

    void stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    // Forgets the connection without closing it, for a server that is gone.
    void abandonConnection() { display_ = nullptr; }

    const std::string& name() const { return name_; }
    Display* display() const { return display_; }

  private:
    pid_t pid_ = -1;
    std::string name_;
    Display* display_ = nullptr;
};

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

// ------------------------------------------------------------ the program

struct Exit {
    bool exited = false;
    int code = -1;
    int signal = 0;
};

class Program {
  public:
    // `backgroundTerminal`: the program's terminal has another process group
    // in its foreground, as for `program &` in a shell.
    enum class Stdin { pipe, terminal, backgroundTerminal };

    Program(const std::string& display, Stdin kind, const std::string& typedAhead = "")
    {
        int master = -1, slave = -1;
        int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1};
        const bool onTerminal = kind != Stdin::pipe;
        if (onTerminal) {
            if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
                return;
            }
            tcgetattr(slave, &before_);
            if (!typedAhead.empty()) {
                // Typed before the program starts: it must not count.
                write(master, typedAhead.data(), typedAhead.size());
            }
        } else {
            if (pipe(inPipe) != 0 || pipe(outPipe) != 0) {
                return;
            }
            if (!typedAhead.empty()) {
                write(inPipe[1], typedAhead.data(), typedAhead.size());
            }
        }
        int errPipe[2];
        if (pipe(errPipe) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            if (onTerminal) {
                setsid();
                ioctl(slave, TIOCSCTTY, 0);
                dup2(slave, STDIN_FILENO);
                dup2(slave, STDOUT_FILENO);
                close(master);
                if (kind == Stdin::backgroundTerminal) {
                    TakeForeground(slave);
                }
            } else {
                dup2(inPipe[0], STDIN_FILENO);
                dup2(outPipe[1], STDOUT_FILENO);
                close(inPipe[1]);
                close(outPipe[0]);
            }
            dup2(errPipe[1], STDERR_FILENO);
            close(errPipe[0]);
            if (display.empty()) {
                unsetenv("DISPLAY");
                unsetenv("WAYLAND_DISPLAY");
                unsetenv("XDG_RUNTIME_DIR");
            } else {
                setenv("DISPLAY", display.c_str(), 1);
            }
            execl(PROGRAM_PATH, PROGRAM_PATH, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(errPipe[1]);
        err_ = errPipe[0];
        if (onTerminal) {
            in_ = out_ = master;
            slave_ = slave;  // kept open to read the settings afterwards
        } else {
            close(inPipe[0]);
            close(outPipe[1]);
            in_ = inPipe[1];
            out_ = outPipe[0];
        }
    }

    ~Program()
    {
        if (pid_ > 0 && !exit_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {in_, slave_, err_}) {
            if (fd >= 0) {
                close(fd);
            }
        }
        if (out_ >= 0 && out_ != in_) {
            close(out_);
        }
    }

    void type(const std::string& keys) { write(in_, keys.data(), keys.size()); }

    void closeInput()
    {
        close(in_);
        in_ = -1;
    }

    // Reads output until `until` appears or time runs out.
    bool readUntil(const std::string& until, std::chrono::milliseconds limit = 10s)
    {
        const auto end = Clock::now() + limit;
        while (output_.find(until) == std::string::npos) {
            if (!readSome(end)) {
                return false;
            }
        }
        return true;
    }

    // Waits for the end of the process, gathering all its output.
    std::optional<Exit> wait(std::chrono::milliseconds limit = 10s)
    {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                Exit e;
                e.exited = WIFEXITED(status);
                e.code = e.exited ? WEXITSTATUS(status) : -1;
                e.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
                exit_ = e;
                while (readSome(Clock::now() + 200ms)) {
                }
                return e;
            }
            readSome(Clock::now() + 20ms);
        }
        return std::nullopt;
    }

    bool running()
    {
        int status = 0;
        return waitpid(pid_, &status, WNOHANG) == 0;
    }

    std::string errors()
    {
        std::string text;
        char buffer[4096];
        pollfd p{err_, POLLIN, 0};
        while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0) {
            const ssize_t n = read(err_, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }

    const std::string& output() const { return output_; }
    const termios& settingsBefore() const { return before_; }
    int slave() const { return slave_; }
    pid_t pid() const { return pid_; }

  private:
    // Puts a process of a new group in the terminal's foreground, and keeps
    // it there until the terminal goes away.
    static void TakeForeground(int terminal)
    {
        int ready[2];
        if (pipe(ready) != 0) {
            return;
        }
        if (fork() == 0) {
            signal(SIGTTOU, SIG_IGN);
            setpgid(0, 0);
            tcsetpgrp(terminal, getpid());
            write(ready[1], "1", 1);
            for (;;) {
                pause();
            }
        }
        char c;
        read(ready[0], &c, 1);
        close(ready[0]);
        close(ready[1]);
    }

    bool readSome(Clock::time_point end)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0 || (p.revents & POLLIN) == 0) {
            return false;
        }
        char buffer[4096];
        const ssize_t n = read(out_, buffer, sizeof buffer);
        if (n <= 0) {
            return false;
        }
        output_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1, slave_ = -1;
    termios before_{};
    std::string output_;
    std::optional<Exit> exit_;
};

bool SameSettings(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// ------------------------------------------------------------ fixture

class OnXServer : public ::testing::Test {
  protected:
    void SetUp() override
    {
        server = std::make_unique<XServer>();
        ASSERT_NE(server->display(), nullptr) << "Xvfb did not start";
        // Windows come and go while the tree is searched: a window gone
        // between two requests is no failure.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }

    Display* display() { return server->display(); }

    Window AwaitWindow(std::chrono::milliseconds limit = 10s)
    {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            if (Window w = FindByTitle(display(), DefaultRootWindow(display()), "Graph")) {
                return w;
            }
            std::this_thread::sleep_for(20ms);
        }
        return 0;
    }

    void PressInWindow(Window w, std::initializer_list<KeySym> held, KeySym key)
    {
        Display* d = display();
        XSetInputFocus(d, w, RevertToPointerRoot, CurrentTime);
        XSync(d, False);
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

    std::vector<std::uint32_t> Screenshot(Window w)
    {
        std::vector<std::uint32_t> rgb;
        XImage* image = XGetImage(display(), w, 0, 0, 600, 600, AllPlanes, ZPixmap);
        if (image == nullptr) {
            return rgb;
        }
        rgb.reserve(600 * 600);
        for (int y = 0; y < 600; ++y) {
            for (int x = 0; x < 600; ++x) {
                rgb.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xffffff);
            }
        }
        XDestroyImage(image);
        return rgb;
    }

    std::unique_ptr<XServer> server;
};

const std::string ending = "\n" + prompt + "\n";
const std::string endingOnTerminal = "\r\n" + prompt + "\r\n";

// ------------------------------------------------------------ the window

TEST_F(OnXServer, WindowHasItsTitlePositionSizeAndFixedSize)
{
    Program program(server->name(), Program::Stdin::pipe);
    const Window w = AwaitWindow();
    ASSERT_NE(w, 0u) << program.errors();

    XWindowAttributes a;
    ASSERT_NE(XGetWindowAttributes(display(), w, &a), 0);
    EXPECT_EQ(a.width, 600);
    EXPECT_EQ(a.height, 600);
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(display(), w, DefaultRootWindow(display()), 0, 0, &x, &y, &child);
    // With no window manager the outer corner is the window's own.
    EXPECT_EQ(x, 1);
    EXPECT_EQ(y, 1);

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

// Frames 1 to `count` of the run as RGB, from the recorder's GIF.
std::vector<std::vector<std::uint32_t>> RecordedFrames(int count)
{
    std::vector<std::vector<std::uint32_t>> frames;
    char dir[] = "/tmp/planeten-e2e.XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        return frames;
    }
    const std::string gifPath = std::string(dir) + "/run.gif";
    const std::string command =
        std::string(RECORDER_PATH) + " --frames " + std::to_string(count) + " --gif " + gifPath;
    if (std::system(command.c_str()) != 0) {
        return frames;
    }
    int error = 0;
    GifFileType* gif = DGifOpenFileName(gifPath.c_str(), &error);
    if (gif == nullptr || DGifSlurp(gif) != GIF_OK) {
        return frames;
    }
    std::vector<std::uint8_t> canvas(600 * 600, 0);
    for (int f = 0; f < gif->ImageCount; ++f) {
        const SavedImage& image = gif->SavedImages[f];
        const GifImageDesc& d = image.ImageDesc;
        for (int y = 0; y < d.Height; ++y) {
            std::memcpy(&canvas[(d.Top + y) * 600 + d.Left], image.RasterBits + y * d.Width,
                        d.Width);
        }
        std::vector<std::uint32_t> rgb(600 * 600);
        for (std::size_t k = 0; k < canvas.size(); ++k) {
            const GifColorType c = gif->SColorMap->Colors[canvas[k]];
            rgb[k] = (std::uint32_t{c.Red} << 16) | (std::uint32_t{c.Green} << 8) | c.Blue;
        }
        frames.push_back(std::move(rgb));
    }
    DGifCloseFile(gif, &error);
    unlink(gifPath.c_str());
    rmdir(dir);
    return frames;
}

TEST_F(OnXServer, ScreenshotIsExactlyOneOfTheRecordedFrames)
{
    const auto frames = RecordedFrames(400);
    ASSERT_EQ(frames.size(), 400u);

    Program program(server->name(), Program::Stdin::pipe);
    const Window w = AwaitWindow();
    ASSERT_NE(w, 0u);
    std::this_thread::sleep_for(700ms);
    const auto shot = Screenshot(w);
    ASSERT_EQ(shot.size(), 600u * 600u);
    int match = -1;
    for (std::size_t f = 0; f < frames.size() && match < 0; ++f) {
        if (frames[f] == shot) {
            match = static_cast<int>(f) + 1;
        }
    }
    EXPECT_GT(match, 0) << "the window shows none of the first 400 recorded frames";

    // Covered and uncovered again, it shows a whole frame again.
    const Window cover = XCreateSimpleWindow(display(), DefaultRootWindow(display()), 0, 0, 700,
                                             700, 0, 0, 0xffffff);
    XMapRaised(display(), cover);
    XSync(display(), False);
    std::this_thread::sleep_for(100ms);
    XDestroyWindow(display(), cover);
    XSync(display(), False);
    std::this_thread::sleep_for(200ms);
    const auto again = Screenshot(w);
    bool whole = false;
    for (const auto& frame : frames) {
        whole = whole || frame == again;
    }
    EXPECT_TRUE(whole) << "after being uncovered the window shows no recorded frame";
}

TEST_F(OnXServer, KeyInTheWindowEndsTheRun)
{
    struct Case {
        const char* name;
        std::vector<KeySym> held;
        KeySym key;
    } cases[] = {
        {"letter", {}, XK_q},
        {"function key", {}, XK_F5},
        {"cursor key", {}, XK_Left},
        {"Ctrl+C is an ordinary key here", {XK_Control_L}, XK_c},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Program program(server->name(), Program::Stdin::pipe);
        const Window w = AwaitWindow();
        ASSERT_NE(w, 0u);
        ASSERT_TRUE(program.readUntil(prompt));
        // Lone modifiers do not count.
        PressInWindow(w, {}, XK_Shift_L);
        PressInWindow(w, {}, XK_Control_L);
        PressInWindow(w, {}, XK_Alt_L);
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(program.running());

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
        for (int k = 0; k < 100 && FindByTitle(display(), DefaultRootWindow(display()), "Graph");
             ++k) {
            std::this_thread::sleep_for(20ms);
        }
    }
}

TEST_F(OnXServer, CloseRequestIsIgnored)
{
    Program program(server->name(), Program::Stdin::pipe);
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
    std::this_thread::sleep_for(200ms);
    EXPECT_NE(Screenshot(w), first);

    program.type("x");
    const auto e = program.wait();
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->code, 0);
}

TEST_F(OnXServer, KeyWaitingAtTheStartStillLetsOneFrameBeDrawn)
{
    const auto start = Clock::now();
    Program program(server->name(), Program::Stdin::pipe, "k");
    const auto e = program.wait();
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->code, 0);
    EXPECT_EQ(program.output(), ending);
    EXPECT_GE(Clock::now() - start, 50ms);  // one frame's delay at least
}

TEST_F(OnXServer, EndOfInputIsNoKey)
{
    Program program(server->name(), Program::Stdin::pipe);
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

// ------------------------------------------------------------ the terminal

TEST_F(OnXServer, KeyTypedInTheTerminalEndsTheRunAndRestoresIt)
{
    const struct Case {
        const char* name;
        std::string keys;
    } cases[] = {
        {"letter", "x"},
        {"cursor key", "\x1b[A"},
        {"function key", "\x1b[15~"},
        {"application cursor key", "\x1bOB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Program program(server->name(), Program::Stdin::terminal, "typed ahead");
        ASSERT_TRUE(program.readUntil(prompt)) << program.errors();
        ASSERT_NE(AwaitWindow(), 0u);
        // What was typed before the start was thrown away, not read as a key.
        std::this_thread::sleep_for(200ms);
        ASSERT_TRUE(program.running());
        // While running: no echo, no line editing, but Ctrl+C still works.
        termios during{};
        tcgetattr(program.slave(), &during);
        EXPECT_EQ(during.c_lflag & (ECHO | ICANON), 0u);
        EXPECT_NE(during.c_lflag & ISIG, 0u);
        EXPECT_NE(during.c_oflag & OPOST, 0u);

        program.type(c.keys);
        const auto e = program.wait();
        ASSERT_TRUE(e.has_value());
        EXPECT_TRUE(e->exited);
        EXPECT_EQ(e->code, 0);
        // The terminal itself echoed what was typed ahead, before the start.
        EXPECT_EQ(program.output(), "typed ahead" + endingOnTerminal);

        termios after{};
        tcgetattr(program.slave(), &after);
        EXPECT_TRUE(SameSettings(program.settingsBefore(), after));
        // The whole key was consumed: nothing is left for the shell.
        int waiting = -1;
        ioctl(program.slave(), FIONREAD, &waiting);
        EXPECT_EQ(waiting, 0);
    }
}

TEST_F(OnXServer, SignalsEndTheRunAtOnceAndRestoreTheTerminal)
{
    const struct Case {
        const char* name;
        std::string typed;  // typed into the terminal, or
        int signal;         // sent to the process
        int expected;
    } cases[] = {
        {"Ctrl+C", "\x03", 0, SIGINT},
        {"SIGTERM", "", SIGTERM, SIGTERM},
        {"SIGHUP", "", SIGHUP, SIGHUP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Program program(server->name(), Program::Stdin::terminal);
        ASSERT_TRUE(program.readUntil(prompt));
        ASSERT_NE(AwaitWindow(), 0u);
        if (c.signal != 0) {
            kill(program.pid(), c.signal);
        } else {
            program.type(c.typed);
        }
        const auto e = program.wait();
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->signal, c.expected);
        // No closing line end.
        EXPECT_EQ(program.output(), "\r\n" + prompt);
        termios after{};
        tcgetattr(program.slave(), &after);
        EXPECT_TRUE(SameSettings(program.settingsBefore(), after));
    }
}

TEST_F(OnXServer, WindowSystemGoingAwayRestoresTheTerminal)
{
    Program program(server->name(), Program::Stdin::terminal);
    ASSERT_TRUE(program.readUntil(prompt));
    ASSERT_NE(AwaitWindow(), 0u);
    server->abandonConnection();
    server->stop();
    const auto e = program.wait();
    ASSERT_TRUE(e.has_value()) << "the program outlived its X server";
    termios after{};
    tcgetattr(program.slave(), &after);
    EXPECT_TRUE(SameSettings(program.settingsBefore(), after));
}

TEST_F(OnXServer, InTheBackgroundTheTerminalIsLeftAlone)
{
    Program program(server->name(), Program::Stdin::backgroundTerminal);
    ASSERT_TRUE(program.readUntil(prompt)) << program.errors();
    const Window w = AwaitWindow();
    ASSERT_NE(w, 0u);
    termios during{};
    tcgetattr(program.slave(), &during);
    EXPECT_TRUE(SameSettings(program.settingsBefore(), during));
    // Typed keys belong to the foreground, not to the program.
    program.type("x");
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(program.running());
    PressInWindow(w, {}, XK_Return);
    const auto e = program.wait();
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->code, 0);
    termios after{};
    tcgetattr(program.slave(), &after);
    EXPECT_TRUE(SameSettings(program.settingsBefore(), after));
}

TEST(NoDisplay, SaysGraphicsDoesNotWorkAndEndsNormally)
{
    for (const std::string display : {"", ":99999"}) {
        SCOPED_TRACE(display);
        Program program(display, Program::Stdin::pipe);
        const auto e = program.wait();
        ASSERT_TRUE(e.has_value());
        EXPECT_TRUE(e->exited);
        EXPECT_EQ(e->code, 0);
        EXPECT_EQ(program.output(), "\nSorry, graphics doesn't work\n");
        EXPECT_EQ(program.errors(), "");
    }
}

}  // namespace
