// The Windows build under wine, on a private Xvfb, driven from outside as a
// user would: its window seen from X and from the Windows side, key presses in
// the window and in wine's console on a pseudo-terminal, Ctrl+C, and the
// recorder against the native one.
//
// Every test uses one wine prefix made once per run by the Wine.Prefix
// fixture (see CMakeLists.txt).

#include "tests/e2e_support.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string windowsBuild = WINDOWS_BUILD_DIR;
const std::string program = windowsBuild + "/planeten.exe";
const std::string recorder = windowsBuild + "/planeten-record.exe";
const std::string probe = windowsBuild + "/tests/window_probe.exe";

const std::string prompt = "Press any key to finish the program";

// Wine starts slowly on a busy machine: a few seconds for the first window.
constexpr auto startLimit = 60s;

// STATUS_CONTROL_C_EXIT as a POSIX exit status: its low byte.
constexpr int controlCExit = 0xC000013A & 0xff;

void UseWine(const std::string& display)
{
    setenv("WINEPREFIX", WINE_PREFIX, 1);
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    setenv("DISPLAY", display.c_str(), 1);
}

// The private X server and window search of the native end-to-end tests.
using e2e::Exit;
using e2e::FindByTitle;
using e2e::XServer;

// ------------------------------------------------------------ a wine process

class WineProcess {
  public:
    enum class Stdin { pipe, terminal };

    // `withErrors`: standard error goes where standard output goes.
    WineProcess(const std::string& display, Stdin kind, std::vector<std::string> args,
                bool withErrors = false)
    {
        int master = -1, slave = -1;
        int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1};
        if (kind == Stdin::terminal) {
            if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
                return;
            }
        } else if (pipe(inPipe) != 0 || pipe(outPipe) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            if (kind == Stdin::terminal) {
                setsid();
                ioctl(slave, TIOCSCTTY, 0);
                dup2(slave, STDIN_FILENO);
                dup2(slave, STDOUT_FILENO);
                close(master);
            } else {
                dup2(inPipe[0], STDIN_FILENO);
                dup2(outPipe[1], STDOUT_FILENO);
                close(inPipe[1]);
                close(outPipe[0]);
            }
            if (withErrors) {
                dup2(STDOUT_FILENO, STDERR_FILENO);
            } else {
                const int devnull = open("/dev/null", O_WRONLY);
                dup2(devnull, STDERR_FILENO);
            }
            UseWine(display);
            std::vector<char*> argv{const_cast<char*>("wine")};
            for (std::string& a : args) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            execvp("wine", argv.data());
            _exit(127);
        }
        if (kind == Stdin::terminal) {
            close(slave);
            in_ = out_ = master;
        } else {
            close(inPipe[0]);
            close(outPipe[1]);
            in_ = inPipe[1];
            out_ = outPipe[0];
        }
    }

    ~WineProcess()
    {
        if (pid_ > 0 && !exit_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (in_ >= 0) {
            close(in_);
        }
        if (out_ >= 0 && out_ != in_) {
            close(out_);
        }
    }

    WineProcess(const WineProcess&) = delete;
    WineProcess& operator=(const WineProcess&) = delete;

    void type(const std::string& keys) { write(in_, keys.data(), keys.size()); }

    void closeInput()
    {
        close(in_);
        if (out_ == in_) {
            out_ = -1;
        }
        in_ = -1;
    }

    bool readUntil(const std::string& until, std::chrono::milliseconds limit)
    {
        const auto end = Clock::now() + limit;
        while (output_.find(until) == std::string::npos) {
            if (!readSome(end)) {
                return false;
            }
        }
        return true;
    }

    std::optional<Exit> wait(std::chrono::milliseconds limit = 20s)
    {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                Exit e;
                e.exited = WIFEXITED(status);
                e.code = e.exited ? WEXITSTATUS(status) : -1;
                exit_ = e;
                while (readSome(Clock::now() + 300ms)) {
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

    const std::string& output() const { return output_; }

  private:
    bool readSome(Clock::time_point end)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (out_ < 0 || left.count() <= 0) {
            return false;
        }
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0 || (p.revents & POLLIN) == 0) {
            return false;
        }
        char buffer[65536];
        const ssize_t n = read(out_, buffer, sizeof buffer);
        if (n <= 0) {
            return false;
        }
        output_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string output_;
    std::optional<Exit> exit_;
};

// The console text as a user reads it: wine's console writes to a terminal
// through escape sequences (cursor shown and hidden) and its own line ends.
std::string Readable(const std::string& text)
{
    std::string plain;
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (text[k] == '\x1b' && k + 1 < text.size() && text[k + 1] == '[') {
            k += 2;
            while (k < text.size() && (text[k] < '@' || text[k] > '~')) {
                ++k;
            }
        } else if (text[k] != '\r') {
            plain += text[k];
        }
    }
    return plain;
}

// ------------------------------------------------------------ fixture

class UnderWine : public ::testing::Test {
  protected:
    void SetUp() override
    {
        server = std::make_unique<XServer>();
        ASSERT_NE(server->display(), nullptr) << "Xvfb did not start";
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }

    // Wine keeps a server and a desktop process per prefix, tied to the
    // display they started on: both go with this test's display.
    void TearDown() override
    {
        UseWine(server->name());
        std::system("wineserver -k >/dev/null 2>&1; wineserver -w >/dev/null 2>&1");
    }

    Display* display() { return server->display(); }

    std::unique_ptr<WineProcess> Start(WineProcess::Stdin kind = WineProcess::Stdin::pipe)
    {
        return std::make_unique<WineProcess>(server->name(), kind,
                                             std::vector<std::string>{program});
    }

    Window AwaitWindow()
    {
        const auto end = Clock::now() + startLimit;
        while (Clock::now() < end) {
            if (Window w = FindByTitle(display(), DefaultRootWindow(display()), "Graph")) {
                return w;
            }
            std::this_thread::sleep_for(50ms);
        }
        return 0;
    }

    // What the Windows-side probe prints.
    std::string Probe(const std::string& command)
    {
        WineProcess p(server->name(), WineProcess::Stdin::pipe, {probe, command});
        const auto e = p.wait(startLimit);
        if (!e || !e->exited || e->code != 0) {
            return "probe failed";
        }
        return Readable(p.output());
    }

    void PressInWindow(Window w, std::initializer_list<KeySym> held, KeySym key)
    {
        Display* d = display();
        XSetInputFocus(d, w, RevertToPointerRoot, CurrentTime);
        XSync(d, False);
        std::this_thread::sleep_for(200ms);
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

// Output of a run ended by a key, to a pipe: exactly the program's text with
// Windows line ends.
const std::string endingInPipe = "\r\n" + prompt + "\r\n";

// ------------------------------------------------------------ the window

TEST_F(UnderWine, WindowHasItsTitleClientSizeAndPositionAndCannotBeResized)
{
    auto p = Start();
    const Window w = AwaitWindow();
    ASSERT_NE(w, 0u);

    // Seen from X: the client area, 600 by 600, under the title "Graph".
    XWindowAttributes a;
    ASSERT_NE(XGetWindowAttributes(display(), w, &a), 0);
    EXPECT_EQ(a.width, 600);
    EXPECT_EQ(a.height, 600);
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(display(), w, DefaultRootWindow(display()), 0, 0, &x, &y, &child);

    // Seen from Windows: the outer corner at (1, 1), a fixed-size frame, and
    // the client area where X shows it.
    const std::string expected = "outer 1 1\nclient 600 600\norigin " + std::to_string(x) + " " +
                                 std::to_string(y) + "\nsizing 0\nmaximise 0\n";
    EXPECT_EQ(Probe("geometry"), expected);
    EXPECT_GT(x, 1);  // below and right of the frame's own corner
    EXPECT_GT(y, 1);
}

// Decodes the native recorder's GIF frame by frame and returns the first
// frame (1 to `count`) equal to `shot`, or 0.
int MatchingRecordedFrame(const std::vector<std::uint32_t>& shot, int count)
{
    char dir[] = "/tmp/planeten-wine.XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        return 0;
    }
    const std::string gifPath = std::string(dir) + "/run.gif";
    const std::string command =
        std::string(RECORDER_PATH) + " --frames " + std::to_string(count) + " --gif " + gifPath;
    int match = 0;
    int error = 0;
    GifFileType* gif =
        std::system(command.c_str()) == 0 ? DGifOpenFileName(gifPath.c_str(), &error) : nullptr;
    if (gif != nullptr && DGifSlurp(gif) == GIF_OK) {
        std::vector<std::uint8_t> canvas(600 * 600, 0);
        for (int f = 0; f < gif->ImageCount && match == 0; ++f) {
            const SavedImage& image = gif->SavedImages[f];
            const GifImageDesc& d = image.ImageDesc;
            for (int y = 0; y < d.Height; ++y) {
                std::memcpy(&canvas[(d.Top + y) * 600 + d.Left], image.RasterBits + y * d.Width,
                            d.Width);
            }
            bool same = true;
            for (std::size_t k = 0; k < canvas.size() && same; ++k) {
                const GifColorType c = gif->SColorMap->Colors[canvas[k]];
                same = shot[k] ==
                       ((std::uint32_t{c.Red} << 16) | (std::uint32_t{c.Green} << 8) | c.Blue);
            }
            if (same) {
                match = f + 1;
            }
        }
    }
    if (gif != nullptr) {
        DGifCloseFile(gif, &error);
    }
    unlink(gifPath.c_str());
    rmdir(dir);
    return match;
}

TEST_F(UnderWine, ScreenshotIsExactlyOneOfTheNativeRecordersFrames)
{
    auto p = Start();
    const Window w = AwaitWindow();
    ASSERT_NE(w, 0u);
    std::this_thread::sleep_for(1s);
    const auto shot = Screenshot(w);
    ASSERT_EQ(shot.size(), 600u * 600u);
    // Taken a second or two into the run: well within the first minute.
    EXPECT_GT(MatchingRecordedFrame(shot, 1200), 0)
        << "the window shows none of the first 1200 recorded frames";
}

TEST_F(UnderWine, CloseCommandsAreIgnored)
{
    auto p = Start();
    const Window w = AwaitWindow();
    ASSERT_NE(w, 0u);
    EXPECT_EQ(Probe("close"), "alive 1\n");
    // Alt+F4 is the close command too, and no key press.
    PressInWindow(w, {XK_Alt_L}, XK_F4);
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(p->running());
    EXPECT_NE(FindByTitle(display(), DefaultRootWindow(display()), "Graph"), 0u);

    p->type("q");
    const auto e = p->wait();
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->code, 0);
    EXPECT_EQ(p->output(), endingInPipe);
}

// ------------------------------------------------------------ keys

TEST_F(UnderWine, KeysInTheWindowEndTheRunAndModifiersDoNot)
{
    struct Case {
        const char* name;
        std::vector<KeySym> held;
        KeySym key;
    };
    const Case cases[] = {
        {"letter", {}, XK_x},
        {"cursor key", {}, XK_Left},
        {"Ctrl+C", {XK_Control_L}, XK_c},
        {"Alt with a function key", {XK_Alt_L}, XK_F5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = Start();
        const Window w = AwaitWindow();
        ASSERT_NE(w, 0u);
        PressInWindow(w, {XK_Shift_L, XK_Control_L}, NoSymbol);
        // A lone Alt, too, is no key, nor does it take the next key away.
        PressInWindow(w, {XK_Alt_L}, NoSymbol);
        PressInWindow(w, {}, XK_Caps_Lock);
        PressInWindow(w, {}, XK_Caps_Lock);
        std::this_thread::sleep_for(500ms);
        EXPECT_TRUE(p->running()) << "a lone modifier or lock key ended the run";

        Display* d = display();
        for (KeySym k : c.held) {
            XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), True, CurrentTime);
        }
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, c.key), True, CurrentTime);
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, c.key), False, CurrentTime);
        for (KeySym k : c.held) {
            XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), False, CurrentTime);
        }
        XSync(d, False);
        const auto e = p->wait();
        ASSERT_TRUE(e.has_value()) << "the run did not end";
        EXPECT_TRUE(e->exited);
        EXPECT_EQ(e->code, 0);
        EXPECT_EQ(p->output(), endingInPipe);
    }
}

TEST_F(UnderWine, ByteInAPipeEndsTheRunAndItsEndIsNoKey)
{
    auto p = Start();
    ASSERT_NE(AwaitWindow(), 0u);
    ASSERT_TRUE(p->readUntil(prompt, startLimit));
    p->closeInput();
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(p->running()) << "the end of input ended the run";

    auto q = Start();
    ASSERT_NE(AwaitWindow(), 0u);
    q->type("q");
    const auto e = q->wait();
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->code, 0);
    EXPECT_EQ(q->output(), endingInPipe);
}

TEST_F(UnderWine, KeyTypedInTheConsoleEndsTheRun)
{
    struct Case {
        const char* name;
        const char* bytes;
    };
    const Case cases[] = {{"letter", "x"}, {"cursor key", "\x1b[A"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = Start(WineProcess::Stdin::terminal);
        ASSERT_TRUE(p->readUntil(prompt, startLimit)) << p->output();
        std::this_thread::sleep_for(300ms);
        p->type(c.bytes);
        const auto e = p->wait();
        ASSERT_TRUE(e.has_value()) << "the run did not end";
        EXPECT_EQ(e->code, 0);
        EXPECT_EQ(Readable(p->output()), "\n" + prompt + "\n");
    }
}

TEST_F(UnderWine, CtrlCInTheConsoleEndsTheRunAtOnceAsWindowsDoes)
{
    auto p = Start(WineProcess::Stdin::terminal);
    ASSERT_TRUE(p->readUntil(prompt, startLimit)) << p->output();
    std::this_thread::sleep_for(300ms);
    p->type("\x03");
    const auto e = p->wait();
    ASSERT_TRUE(e.has_value()) << "the run did not end";
    EXPECT_TRUE(e->exited);
    EXPECT_EQ(e->code, controlCExit);
    // No closing line end.
    EXPECT_EQ(Readable(p->output()), "\n" + prompt);
}

// ------------------------------------------------------------ the recorder

std::string NativeCsv(int frames)
{
    std::string text;
    const std::string command =
        std::string(RECORDER_PATH) + " --frames " + std::to_string(frames) + " --csv -";
    FILE* f = popen(command.c_str(), "r");
    if (f == nullptr) {
        return text;
    }
    char buffer[65536];
    std::size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) {
        text.append(buffer, n);
    }
    pclose(f);
    return text;
}

TEST_F(UnderWine, RecorderFollowsTheSameCourseAsTheNativeOne)
{
    WineProcess p(server->name(), WineProcess::Stdin::pipe,
                  {recorder, "--frames", "20000", "--csv", "-"});
    const auto e = p.wait(startLimit);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->code, 0);
    std::string windows = p.output();
    std::erase(windows, '\r');  // line ends aside
    const std::string native = NativeCsv(20000);
    ASSERT_FALSE(native.empty());
    EXPECT_EQ(windows.size(), native.size());
    EXPECT_TRUE(windows == native) << "the Windows recorder follows another course";
}

TEST_F(UnderWine, RecorderWritesTheSameGifAndSaysItHasNoPngOutput)
{
    WineProcess gif(server->name(), WineProcess::Stdin::pipe,
                    {recorder, "--frames", "60", "--gif", "-"});
    const auto e = gif.wait(startLimit);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->code, 0);
    std::string native;
    if (FILE* p = popen((std::string(RECORDER_PATH) + " --frames 60 --gif -").c_str(), "r")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) {
            native.append(buffer, n);
        }
        pclose(p);
    }
    ASSERT_FALSE(native.empty());
    EXPECT_TRUE(gif.output() == native) << "the Windows recorder's GIF differs";

    WineProcess png(server->name(), WineProcess::Stdin::pipe,
                    {recorder, "--frames", "3", "--course", "course.png"}, true);
    const auto f = png.wait(startLimit);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->code, 2);
    EXPECT_EQ(png.output().rfind("planeten-record: this build has no PNG output", 0), 0u)
        << png.output();
}

}  // namespace
