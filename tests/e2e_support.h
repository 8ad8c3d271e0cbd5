// What the end-to-end tests share: a private X server, the program started
// as a user starts it (from a pipe, or on a terminal under a small
// job-control shell), and looking at its window from outside.
#pragma once

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline const std::string prompt = "Press any key to finish the program";
inline const std::string ending = "\n" + prompt + "\n";
inline const std::string endingOnTerminal = "\r\n" + prompt + "\r\n";

// ------------------------------------------------------------ X server

struct ServerOptions {
    int depth = 24;
    std::vector<std::string> extra{};  // more Xvfb arguments
    std::string windowManager{};       // a command to run on it, if any
};

class XServer {
  public:
    explicit XServer(const ServerOptions& options = {})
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
            std::vector<std::string> args{"Xvfb", "-displayfd", fd,        "-screen",
                                          "0",    screen,       "-noreset"};
            args.insert(args.end(), options.extra.begin(), options.extra.end());
            if (std::find(args.begin(), args.end(), "-listen") == args.end()) {
                args.insert(args.end(), {"-nolisten", "tcp"});
            }
            std::vector<char*> argv;
            for (std::string& a : args) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            const int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, STDIN_FILENO);
            dup2(devnull, STDOUT_FILENO);
            dup2(devnull, STDERR_FILENO);
            execvp("Xvfb", argv.data());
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
            number_ = std::stoi(number);
            name_ = ":" + number;
            display_ = XOpenDisplay(name_.c_str());
        }
        if (display_ != nullptr && !options.windowManager.empty()) {
            StartWindowManager(options.windowManager);
        }
    }

    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    ~XServer()
    {
        if (display_ != nullptr) {
            XCloseDisplay(display_);
        }
        stop();
    }

    void stop()
    {
        if (manager_ > 0) {
            kill(manager_, SIGTERM);
            waitpid(manager_, nullptr, 0);
            manager_ = -1;
        }
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    // Forgets the connection without closing it, for a server that is gone.
    void abandonConnection() { display_ = nullptr; }

    const std::string& name() const { return name_; }
    int number() const { return number_; }
    Display* display() const { return display_; }

    bool managed() const { return manager_ > 0; }

  private:
    // Runs the window manager and waits until it manages the screen.
    void StartWindowManager(const std::string& command)
    {
        manager_ = fork();
        if (manager_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, STDIN_FILENO);
            dup2(devnull, STDOUT_FILENO);
            dup2(devnull, STDERR_FILENO);
            setenv("DISPLAY", name_.c_str(), 1);
            execlp(command.c_str(), command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        const Atom check = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
        for (int k = 0; k < 500; ++k) {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            XGetWindowProperty(display_, DefaultRootWindow(display_), check, 0, 1, False,
                               AnyPropertyType, &type, &format, &count, &after, &data);
            if (data != nullptr) {
                XFree(data);
            }
            if (count > 0) {
                return;
            }
            std::this_thread::sleep_for(10ms);
        }
    }

    pid_t manager_ = -1;
    pid_t pid_ = -1;
    int number_ = -1;
    std::string name_;
    Display* display_ = nullptr;
};

inline std::string WindowName(Display* d, Window w)
{
    char* name = nullptr;
    std::string text;
    if (XFetchName(d, w, &name) != 0 && name != nullptr) {
        text = name;
        XFree(name);
    }
    return text;
}

inline Window FindByTitle(Display* d, Window under, const std::string& title)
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

// ------------------------------------------------------------ processes

struct Exit {
    bool exited = false;
    int code = -1;
    int signal = 0;
};

inline void SetDisplay(const std::string& display)
{
    if (display.empty()) {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("XDG_RUNTIME_DIR");
    } else {
        setenv("DISPLAY", display.c_str(), 1);
    }
}

// What `fd` has to read by `end`, appended to `text`; false when nothing
// came.
inline bool ReadSome(int fd, std::string& text, Clock::time_point end)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (fd < 0) {
        return false;
    }
    // Past the end, still takes what is there already.
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0 ||
        (p.revents & POLLIN) == 0) {
        return false;
    }
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) {
        return false;
    }
    text.append(buffer, static_cast<std::size_t>(n));
    return true;
}

inline std::string Drain(int fd)
{
    std::string text;
    while (ReadSome(fd, text, Clock::now())) {
    }
    return text;
}

// The program with standard input and output on pipes (or closed), as from
// a script or a launcher.
class Program {
  public:
    struct Options {
        std::string typedAhead{};  // in the input pipe before the start
        bool closeStdin = false;
        bool closeStdout = false;
        bool closeStderr = false;
        std::vector<std::pair<std::string, std::string>> environment{};
    };

    Program(const std::string& display, const Options& options)
    {
        int inPipe[2], outPipe[2], errPipe[2];
        if (pipe(inPipe) != 0 || pipe(outPipe) != 0 || pipe(errPipe) != 0) {
            return;
        }
        if (!options.typedAhead.empty()) {
            write(inPipe[1], options.typedAhead.data(), options.typedAhead.size());
        }
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            signal(SIGPIPE, SIG_DFL);
            dup2(inPipe[0], STDIN_FILENO);
            dup2(outPipe[1], STDOUT_FILENO);
            dup2(errPipe[1], STDERR_FILENO);
            for (int fd = 3; fd < 1024; ++fd) {
                close(fd);
            }
            if (options.closeStdin) {
                close(STDIN_FILENO);
            }
            if (options.closeStdout) {
                close(STDOUT_FILENO);
            }
            if (options.closeStderr) {
                close(STDERR_FILENO);
            }
            SetDisplay(display);
            for (const auto& [name, value] : options.environment) {
                setenv(name.c_str(), value.c_str(), 1);
            }
            execl(PROGRAM_PATH, PROGRAM_PATH, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(inPipe[0]);
        close(outPipe[1]);
        close(errPipe[1]);
        in_ = inPipe[1];
        out_ = outPipe[0];
        err_ = errPipe[0];
    }

    Program(const std::string& display, const std::string& typedAhead = "")
        : Program(display, Options{typedAhead})
    {
    }

    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    ~Program()
    {
        if (pid_ > 0 && !exit_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {in_, out_, err_}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }

    void type(const std::string& keys) { write(in_, keys.data(), keys.size()); }

    void closeInput()
    {
        close(in_);
        in_ = -1;
    }

    bool readUntil(const std::string& until, std::chrono::milliseconds limit = 10s)
    {
        const auto end = Clock::now() + limit;
        while (output_.find(until) == std::string::npos) {
            if (!ReadSome(out_, output_, end)) {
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
                while (ReadSome(out_, output_, Clock::now() + 200ms)) {
                }
                return e;
            }
            ReadSome(out_, output_, Clock::now() + 20ms);
        }
        return std::nullopt;
    }

    bool running()
    {
        int status = 0;
        return !exit_ && waitpid(pid_, &status, WNOHANG) == 0;
    }

    std::string errors() { return Drain(err_); }
    const std::string& output() const { return output_; }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::string output_;
    std::optional<Exit> exit_;
};

// A pseudo-terminal whose session is led by a small job-control shell, a
// forked copy of this process that stays in the session: it runs the
// program in a process group of its own, in the foreground or in the
// background, takes the terminal back when the program stops or ends, and on
// command brings it to the foreground ("fg"), continues it in the background
// ("bg") or sends it a signal ("kill N"). It reports what happens to the
// program a line at a time: "stopped N", "continued", "exited N", "killed N".
class Session {
  public:
    struct Options {
        std::string display{};
        bool background = false;    // as `program &`
        bool ignoreHangup = false;  // as `nohup program`
        std::string typedAhead{};   // typed before the program starts
    };

    explicit Session(const Options& options)
    {
        int commands[2], reports[2], errors[2];
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0 || pipe(commands) != 0 ||
            pipe(reports) != 0 || pipe(errors) != 0) {
            return;
        }
        tcgetattr(slave_, &before_);
        if (!options.typedAhead.empty()) {
            write(master_, options.typedAhead.data(), options.typedAhead.size());
        }
        shell_ = fork();
        if (shell_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            close(master_);
            close(commands[1]);
            close(reports[0]);
            close(errors[0]);
            Shell(options, commands[0], reports[1], errors[1]);
        }
        close(commands[0]);
        close(reports[1]);
        close(errors[1]);
        commands_ = commands[1];
        reports_ = reports[0];
        errors_ = errors[0];
    }

    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    ~Session()
    {
        if (shell_ > 0) {
            command("kill 9");
            kill(shell_, SIGKILL);
            waitpid(shell_, nullptr, 0);
        }
        for (int fd : {master_, slave_, commands_, reports_, errors_}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }

    void command(const std::string& line)
    {
        const std::string text = line + "\n";
        write(commands_, text.data(), text.size());
    }

    // The shell's next report, or "" when none comes within `limit`.
    std::string report(std::chrono::milliseconds limit = 10s)
    {
        const auto end = Clock::now() + limit;
        for (;;) {
            const auto newline = reported_.find('\n');
            if (newline != std::string::npos) {
                std::string line = reported_.substr(0, newline);
                reported_.erase(0, newline + 1);
                return line;
            }
            if (!ReadSome(reports_, reported_, end)) {
                return "";
            }
        }
    }

    void type(const std::string& keys) { write(master_, keys.data(), keys.size()); }

    bool readUntil(const std::string& until, std::chrono::milliseconds limit = 10s)
    {
        const auto end = Clock::now() + limit;
        while (output_.find(until) == std::string::npos) {
            if (!ReadSome(master_, output_, end)) {
                return false;
            }
        }
        return true;
    }

    // What the terminal showed, once the program has ended.
    const std::string& output()
    {
        while (ReadSome(master_, output_, Clock::now() + 100ms)) {
        }
        return output_;
    }

    termios settings() const
    {
        termios now{};
        tcgetattr(slave_, &now);
        return now;
    }

    // Whether the terminal has the run's settings (no echo, no line editing),
    // waiting up to `limit` for them to come.
    bool awaitRunSettings(std::chrono::milliseconds limit = 2s) const
    {
        const auto end = Clock::now() + limit;
        do {
            if ((settings().c_lflag & (ECHO | ICANON)) == 0) {
                return true;
            }
            std::this_thread::sleep_for(5ms);
        } while (Clock::now() < end);
        return false;
    }

    const termios& settingsBefore() const { return before_; }

    // Bytes typed and not yet read by anyone.
    int unread() const
    {
        int waiting = -1;
        ioctl(slave_, FIONREAD, &waiting);
        return waiting;
    }

    // Reads what waits in the terminal, as the shell would once the program
    // is gone.
    std::string takeUnread()
    {
        std::string text;
        ReadSome(slave_, text, Clock::now() + 100ms);
        return text;
    }

    std::string errors() { return Drain(errors_); }

  private:
    [[noreturn]] void Shell(const Options& options, int commands, int reports, int errors)
    {
        setsid();
        ioctl(slave_, TIOCSCTTY, 0);
        for (int s : {SIGTTOU, SIGTTIN, SIGTSTP, SIGINT, SIGQUIT}) {
            signal(s, SIG_IGN);
        }
        const pid_t program = fork();
        if (program == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            setpgid(0, 0);
            if (!options.background) {
                tcsetpgrp(slave_, getpid());
            }
            for (int s : {SIGTTOU, SIGTTIN, SIGTSTP, SIGINT, SIGQUIT, SIGPIPE}) {
                signal(s, SIG_DFL);
            }
            if (options.ignoreHangup) {
                signal(SIGHUP, SIG_IGN);
            }
            const rlimit noCore{0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            dup2(slave_, STDIN_FILENO);
            dup2(slave_, STDOUT_FILENO);
            dup2(errors, STDERR_FILENO);
            for (int fd = 3; fd < 1024; ++fd) {
                close(fd);
            }
            SetDisplay(options.display);
            execl(PROGRAM_PATH, PROGRAM_PATH, static_cast<char*>(nullptr));
            _exit(127);
        }
        setpgid(program, program);
        if (!options.background) {
            tcsetpgrp(slave_, program);
        }
        auto say = [&](const std::string& line) {
            const std::string text = line + "\n";
            write(reports, text.data(), text.size());
        };
        std::string pending;
        for (;;) {
            int status = 0;
            if (waitpid(program, &status, WNOHANG | WUNTRACED | WCONTINUED) == program) {
                if (WIFSTOPPED(status)) {
                    tcsetpgrp(slave_, getpgrp());
                    say("stopped " + std::to_string(WSTOPSIG(status)));
                } else if (WIFCONTINUED(status)) {
                    say("continued");
                } else {
                    tcsetpgrp(slave_, getpgrp());
                    say(WIFEXITED(status) ? "exited " + std::to_string(WEXITSTATUS(status))
                                          : "killed " + std::to_string(WTERMSIG(status)));
                    _exit(0);
                }
            }
            if (ReadSome(commands, pending, Clock::now() + 5ms)) {
                for (auto newline = pending.find('\n'); newline != std::string::npos;
                     newline = pending.find('\n')) {
                    const std::string line = pending.substr(0, newline);
                    pending.erase(0, newline + 1);
                    if (line == "fg") {
                        tcsetpgrp(slave_, program);
                        kill(-program, SIGCONT);
                    } else if (line == "bg") {
                        kill(-program, SIGCONT);
                    } else if (line.rfind("kill ", 0) == 0) {
                        kill(program, std::stoi(line.substr(5)));
                    }
                }
            }
        }
    }

    pid_t shell_ = -1;
    int master_ = -1, slave_ = -1, commands_ = -1, reports_ = -1, errors_ = -1;
    termios before_{};
    std::string output_, reported_;
};

inline bool SameSettings(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// ------------------------------------------------------------ pictures

using Picture = std::vector<std::uint32_t>;  // 600 by 600, 0xRRGGBB

// Frames 1 to `count` of the run, from the recorder's GIF.
inline std::vector<Picture> RecordedFrames(int count)
{
    std::vector<Picture> frames;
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
        Picture rgb(600 * 600);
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

// ------------------------------------------------------------ fixture

class OnXServer : public ::testing::Test {
  protected:
    // The server, under the window manager named in PLANETEN_E2E_WM if any.
    void StartServer(ServerOptions options)
    {
        if (const char* manager = std::getenv("PLANETEN_E2E_WM")) {
            options.windowManager = manager;
        }
        server = std::make_unique<XServer>(options);
        ASSERT_NE(server->display(), nullptr) << "Xvfb did not start";
        // Windows come and go while the tree is searched: a window gone
        // between two requests is no failure.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }

    void SetUp() override
    {
        // A pipe to a process that is gone is no reason for the test to die.
        signal(SIGPIPE, SIG_IGN);
        StartServer({});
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

    // Waits for the program's window to be gone.
    void AwaitNoWindow()
    {
        for (int k = 0; k < 100 && FindByTitle(display(), DefaultRootWindow(display()), "Graph");
             ++k) {
            std::this_thread::sleep_for(20ms);
        }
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

    // A window's property of 32-bit items, empty when it has none.
    std::vector<long> Cardinals(Window w, const char* name)
    {
        std::vector<long> items;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display(), w, XInternAtom(display(), name, False), 0, 64, False,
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

    std::set<std::string> Atoms(Window w, const char* name)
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

    // Gives `keysym` a keycode that had none, as tools that type arbitrary
    // characters do, unless the layout has it.
    bool PutOnSpareKeycode(KeySym keysym)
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

    // The window's 600 by 600 pixels as the server holds them, each as the
    // pixel value of the window's visual.
    std::vector<std::uint32_t> RawScreenshot(Window w)
    {
        std::vector<std::uint32_t> pixels;
        XImage* image = XGetImage(display(), w, 0, 0, 600, 600, AllPlanes, ZPixmap);
        if (image == nullptr) {
            return pixels;
        }
        pixels.reserve(600 * 600);
        for (int y = 0; y < 600; ++y) {
            for (int x = 0; x < 600; ++x) {
                pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)));
            }
        }
        XDestroyImage(image);
        return pixels;
    }

    // The same on a 24-bit screen, as 0xRRGGBB.
    Picture Screenshot(Window w)
    {
        Picture rgb = RawScreenshot(w);
        for (std::uint32_t& p : rgb) {
            p &= 0xffffff;
        }
        return rgb;
    }

    std::unique_ptr<XServer> server;
};

}  // namespace e2e

namespace e2e {

// ------------------------------------------------------------ input method

// What a shell command line writes on its standard output.
inline std::string OutputOf(const std::string& line)
{
    std::string text;
    if (FILE* p = popen(line.c_str(), "r")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) {
            text.append(buffer, n);
        }
        pclose(p);
    }
    return text;
}

// An input method as on a Japanese desktop, for one X display: a private
// session bus, IBus on it with its XIM server, and the Anthy engine chosen,
// set to start in Hiragana: letters, Space and Return go to its composition.
class InputMethod {
  public:
    explicit InputMethod(const std::string& display)
    {
        char dir[] = "/tmp/planeten-ime.XXXXXX";
        if (mkdtemp(dir) == nullptr) {
            return;
        }
        dir_ = dir;
        bus_ = "unix:path=" + dir_ + "/bus";
        // Debian's python first: the Anthy engine is a python program.
        environment_ = {{"HOME", dir_},
                        {"XDG_CONFIG_HOME", dir_ + "/config"},
                        {"XDG_CACHE_HOME", dir_ + "/cache"},
                        {"XDG_RUNTIME_DIR", dir_},
                        {"DISPLAY", display},
                        {"DBUS_SESSION_BUS_ADDRESS", bus_},
                        {"GSETTINGS_BACKEND", "keyfile"},
                        {"PATH", "/usr/bin:/bin"}};
        // Anthy's settings, Hiragana (0) where it would start in Latin.
        const std::string settings = dir_ + "/config/glib-2.0/settings";
        std::system(("mkdir -p '" + settings + "'").c_str());
        if (FILE* f = std::fopen((settings + "/keyfile").c_str(), "w")) {
            std::fputs("[org/freedesktop/ibus/engine/anthy/common]\ninput-mode=0\n", f);
            std::fclose(f);
        }
        pids_.push_back(Start({"dbus-daemon", "--session", "--nofork", "--address=" + bus_}));
        for (int k = 0; k < 200 && access((dir_ + "/bus").c_str(), F_OK) != 0; ++k) {
            std::this_thread::sleep_for(10ms);
        }
        pids_.push_back(Start({"ibus-daemon", "--xim", "--panel=disable",
                               "--emoji-extension=disable", "--config=disable"}));
        // Ready once the engine can be chosen and reads back.
        const auto end = Clock::now() + 20s;
        while (Clock::now() < end && Output("ibus engine") != "anthy\n") {
            Output("ibus engine anthy");
            std::this_thread::sleep_for(200ms);
        }
        address_ = Output("ibus address");
        while (!address_.empty() && address_.back() == '\n') {
            address_.pop_back();
        }
        ready_ = Output("ibus engine") == "anthy\n" && !address_.empty();
    }

    InputMethod(const InputMethod&) = delete;
    InputMethod& operator=(const InputMethod&) = delete;

    ~InputMethod()
    {
        // Each in a process group of its own, with what it started.
        for (auto k = pids_.rbegin(); k != pids_.rend(); ++k) {
            if (*k > 0) {
                kill(-*k, SIGTERM);
                waitpid(*k, nullptr, 0);
            }
        }
        if (!dir_.empty()) {
            std::system(("rm -rf '" + dir_ + "'").c_str());
        }
    }

    bool ready() const { return ready_; }

    // What a program on the display needs to use it, as a desktop sets it.
    // The bus address is found where IBus writes it, under the user's
    // configuration folder.
    std::vector<std::pair<std::string, std::string>> environment() const
    {
        return {{"DBUS_SESSION_BUS_ADDRESS", bus_}, {"XDG_CONFIG_HOME", dir_ + "/config"},
                {"XMODIFIERS", "@im=ibus"},         {"SDL_IM_MODULE", "ibus"},
                {"GTK_IM_MODULE", "ibus"},          {"QT_IM_MODULE", "ibus"}};
    }

  private:
    pid_t Start(std::vector<std::string> args) const
    {
        const pid_t pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, STDIN_FILENO);
            dup2(devnull, STDOUT_FILENO);
            dup2(devnull, STDERR_FILENO);
            clearenv();
            for (const auto& [name, value] : environment_) {
                setenv(name.c_str(), value.c_str(), 1);
            }
            std::vector<char*> argv;
            for (std::string& a : args) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        return pid;
    }

    // A command's standard output, run in the input method's environment.
    std::string Output(const std::string& command) const
    {
        std::string line = "env -i";
        for (const auto& [name, value] : environment_) {
            line += " " + name + "='" + value + "'";
        }
        return OutputOf(line + " " + command + " 2>/dev/null");
    }

    std::string dir_, bus_, address_;
    std::vector<std::pair<std::string, std::string>> environment_;
    std::vector<pid_t> pids_;
    bool ready_ = false;
};

// ------------------------------------------------------------ Wayland

// A headless wlroots compositor (sway) in a private runtime directory. Sway
// will not run as root: as root, it runs as nobody, and root's clients
// still reach its socket.
class Compositor {
  public:
    Compositor()
    {
        char dir[] = "/tmp/planeten-wayland.XXXXXX";
        if (mkdtemp(dir) == nullptr) {
            return;
        }
        dir_ = dir;
        const std::string config = dir_ + "/config";
        if (FILE* f = std::fopen(config.c_str(), "w")) {
            // Windows without borders or title bars: a window's picture is
            // where its container is.
            std::fputs("output HEADLESS-1 resolution 1024x768\n"
                       "default_border none\n"
                       "default_floating_border none\n",
                       f);
            std::fclose(f);
        }
        const passwd* nobody = geteuid() == 0 ? getpwnam("nobody") : nullptr;
        if (nobody != nullptr) {
            chown(dir_.c_str(), nobody->pw_uid, nobody->pw_gid);
            chown(config.c_str(), nobody->pw_uid, nobody->pw_gid);
        }
        pid_ = fork();
        if (pid_ == 0) {
            const int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, STDIN_FILENO);
            dup2(devnull, STDOUT_FILENO);
            dup2(devnull, STDERR_FILENO);
            if (nobody != nullptr && (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 ||
                                      setuid(nobody->pw_uid) != 0)) {
                _exit(126);
            }
            prctl(PR_SET_PDEATHSIG, SIGKILL);  // after setuid, which clears it
            clearenv();
            setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
            setenv("HOME", dir_.c_str(), 1);
            setenv("WLR_BACKENDS", "headless", 1);
            setenv("WLR_RENDERER", "pixman", 1);
            setenv("WLR_LIBINPUT_NO_DEVICES", "1", 1);
            execlp("sway", "sway", "-c", config.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Its Wayland socket comes before its command socket: wait for both.
        for (int k = 0; k < 500 && (socket_.empty() || ipc_.empty()); ++k) {
            std::this_thread::sleep_for(10ms);
            socket_ = Find("wayland-", "");
            ipc_ = Find("sway-ipc.", ".sock");
        }
    }

    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;

    ~Compositor()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (!dir_.empty()) {
            std::system(("rm -rf '" + dir_ + "'").c_str());
        }
    }

    bool running() const { return !socket_.empty() && !ipc_.empty(); }

    // What a client needs to reach it.
    std::vector<std::pair<std::string, std::string>> environment() const
    {
        return {{"XDG_RUNTIME_DIR", dir_}, {"WAYLAND_DISPLAY", socket_}};
    }

    // Runs a client command (grim, wtype, swaymsg) against it; its output.
    std::string run(const std::string& command) const
    {
        return OutputOf("env -u DISPLAY XDG_RUNTIME_DIR='" + dir_ + "' WAYLAND_DISPLAY='" +
                        socket_ + "' SWAYSOCK='" + dir_ + "/" + ipc_ + "' " + command);
    }

    // Whether a window titled `title` is shown, waiting up to `limit`.
    bool awaitWindow(const std::string& title, std::chrono::milliseconds limit = 10s) const
    {
        const auto end = Clock::now() + limit;
        do {
            if (run("swaymsg -t get_tree").find("\"name\": \"" + title + "\"") !=
                std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(50ms);
        } while (Clock::now() < end);
        return false;
    }

    // What the output shows in a rectangle, as 0xRRGGBB a pixel, row by row;
    // empty when it cannot be had.
    Picture screenshot(int x, int y, int width, int height) const
    {
        const std::string ppm =
            run("grim -t ppm -g '" + std::to_string(x) + "," + std::to_string(y) + " " +
                std::to_string(width) + "x" + std::to_string(height) + "' -");
        // P6, width, height, 255, one white-space character, then RGB bytes.
        std::istringstream header(ppm);
        std::string magic;
        int w = 0, h = 0, maximum = 0;
        header >> magic >> w >> h >> maximum;
        const auto start = static_cast<std::size_t>(header.tellg()) + 1;
        const auto count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        Picture pixels;
        if (magic != "P6" || w != width || h != height || maximum != 255 || !header ||
            ppm.size() < start + 3 * count) {
            return pixels;
        }
        pixels.reserve(count);
        for (std::size_t k = 0; k < count; ++k) {
            const auto* rgb = reinterpret_cast<const unsigned char*>(ppm.data() + start + 3 * k);
            pixels.push_back(std::uint32_t{rgb[0]} << 16 | std::uint32_t{rgb[1]} << 8 | rgb[2]);
        }
        return pixels;
    }

  private:
    std::string Find(const std::string& prefix, const std::string& suffix) const
    {
        std::string found;
        if (DIR* d = opendir(dir_.c_str())) {
            while (const dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                if (name.rfind(prefix, 0) == 0 && name.size() >= suffix.size() &&
                    name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
                    name.find(".lock") == std::string::npos) {
                    found = name;
                }
            }
            closedir(d);
        }
        return found;
    }

    pid_t pid_ = -1;
    std::string dir_, socket_, ipc_;
};

}  // namespace e2e

#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

namespace e2e {

// ------------------------------------------------------------ the X protocol

// Stands between one X client and the server, counting what the client sends
// and reading its PutImage requests. Listens as display number `number`: on
// TCP (a remote display as far as the client can tell, so no shared memory)
// or on the local socket. With a latency, what the server sends reaches the
// client that much later, as over a long link: each round trip costs it.
class Relay {
  public:
    enum class Via { tcp, local };

    struct Image {
        Clock::time_point when;
        std::size_t bytes;
        bool nonBlack;  // a pixel with colour (32 bits a pixel, little-endian)
    };

    Relay(int serverNumber, int number, Via via,
          std::chrono::milliseconds latency = std::chrono::milliseconds::zero())
        : via_(via), number_(number), latency_(latency)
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
            std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
            bound_ = bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        }
        bound_ = bound_ && listen(listener_, 4) == 0;
        server_ = "/tmp/.X11-unix/X" + std::to_string(serverNumber);
        if (bound_) {
            thread_ = std::thread([this] { Serve(); });
        }
    }

    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    ~Relay()
    {
        stop_ = true;
        shutdown(listener_, SHUT_RDWR);
        {
            // Connections other processes still hold (a session bus started
            // for the display) end here too.
            const std::lock_guard<std::mutex> lock(mutex_);
            for (int fd : open_) {
                shutdown(fd, SHUT_RDWR);
            }
        }
        if (thread_.joinable()) {
            thread_.join();
        }
        close(listener_);
        if (!path_.empty()) {
            unlink(path_.c_str());
        }
    }

    bool listening() const { return bound_; }

    // The name a client uses for it.
    std::string display() const
    {
        return (via_ == Via::tcp ? "127.0.0.1:" : ":") + std::to_string(number_);
    }

    // Every write from the client: when, and how many bytes.
    std::vector<std::pair<Clock::time_point, std::size_t>> sent()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return sent_;
    }

    std::vector<Image> images()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return images_;
    }

  private:
    // One connection after another: the program opens a short one to look
    // at the screen before its window's.
    // Every connection at once: a client may hold more than one.
    void Serve()
    {
        std::vector<std::thread> connections;
        while (!stop_) {
            pollfd incoming{listener_, POLLIN, 0};
            if (poll(&incoming, 1, 50) > 0) {
                connections.emplace_back(&Relay::ServeOne, this,
                                         accept(listener_, nullptr, nullptr));
            }
        }
        for (std::thread& t : connections) {
            t.join();
        }
    }

    // What a connection's client has sent and not yet been read as requests.
    struct Stream {
        std::vector<unsigned char> bytes;
        bool setUp = false;
    };

    void ServeOne(int client)
    {
        if (client < 0) {
            return;
        }
        const int server = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", server_.c_str());
        if (connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(client);
            close(server);
            return;
        }
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            open_.insert(open_.end(), {client, server});
        }
        // One thread a direction, so that neither side waits on the other.
        auto forward = [](int to, const unsigned char* data, std::size_t count) {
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
        auto copy = [this, forward](int from, int to, bool parse) {
            Stream stream;
            std::vector<unsigned char> buffer(1 << 16);
            for (;;) {
                const ssize_t n = read(from, buffer.data(), buffer.size());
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
                    if (line.empty()) {
                        return;
                    }
                    auto [when, piece] = std::move(line.front());
                    line.pop_front();
                    held.unlock();
                    std::this_thread::sleep_until(when + latency_);
                    if (!forward(to, piece.data(), piece.size())) {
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
        copy(client, server, true);
        replies.join();
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            std::erase(open_, client);
            std::erase(open_, server);
        }
        close(client);
        close(server);
    }

    // Follows the client's requests: the set-up block, then each request by
    // its length; PutImage (72) is read for its pixels.
    void Parse(Stream& stream, const unsigned char* data, std::size_t count)
    {
        const auto now = Clock::now();
        const std::lock_guard<std::mutex> lock(mutex_);
        sent_.emplace_back(now, count);
        std::vector<unsigned char>& stream_ = stream.bytes;
        bool& setUp_ = stream.setUp;
        stream_.insert(stream_.end(), data, data + count);
        auto u16 = [&](std::size_t at) {
            return std::size_t{stream_[at]} | std::size_t{stream_[at + 1]} << 8;
        };
        auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
        std::size_t at = 0;
        for (;;) {
            if (!setUp_) {
                if (stream_.size() < 12) {
                    break;
                }
                const std::size_t name = u16(6), authorisation = u16(8);
                const std::size_t length = 12 + (name + 3) / 4 * 4 + (authorisation + 3) / 4 * 4;
                if (stream_.size() < length) {
                    break;
                }
                at = length;
                setUp_ = true;
                continue;
            }
            if (stream_.size() - at < 4) {
                break;
            }
            std::size_t length = u16(at + 2) * 4;
            std::size_t header = 4;
            if (length == 0) {  // BIG-REQUESTS
                if (stream_.size() - at < 8) {
                    break;
                }
                length = u32(at + 4) * 4;
                header = 8;
            }
            if (stream_.size() - at < length) {
                break;
            }
            if (stream_[at] == 72) {
                const std::size_t pixels = at + header + 20;
                bool colour = false;
                for (std::size_t p = pixels; p + 3 < at + length && !colour; p += 4) {
                    colour = stream_[p] != 0 || stream_[p + 1] != 0 || stream_[p + 2] != 0;
                }
                images_.push_back({now, length, colour});
            }
            at += length;
        }
        stream_.erase(stream_.begin(), stream_.begin() + static_cast<std::ptrdiff_t>(at));
    }

    Via via_;
    int number_;
    std::chrono::milliseconds latency_;
    int listener_ = -1;
    bool bound_ = false;
    std::string path_, server_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<int> open_;  // sockets of connections being served
    std::vector<std::pair<Clock::time_point, std::size_t>> sent_;
    std::vector<Image> images_;
};

// Groups writes less than `gap` apart into one burst: a frame's requests.
struct Burst {
    Clock::time_point start;
    std::size_t bytes;
};

inline std::vector<Burst> Bursts(const std::vector<std::pair<Clock::time_point, std::size_t>>& sent,
                                 std::chrono::milliseconds gap = 15ms)
{
    std::vector<Burst> bursts;
    Clock::time_point last{};
    for (const auto& [when, bytes] : sent) {
        if (bursts.empty() || when - last > gap) {
            bursts.push_back({when, 0});
        }
        bursts.back().bytes += bytes;
        last = when;
    }
    return bursts;
}

template <typename T> T Median(std::vector<T> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? T{} : values[values.size() / 2];
}

}  // namespace e2e
