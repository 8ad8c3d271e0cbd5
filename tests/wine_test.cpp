// The Windows build under wine, on a private Xvfb, driven from outside as a
// user would: its window seen from X and from the Windows side, key presses in
// the window and in wine's console on a pseudo-terminal, Ctrl+C, and the
// recorder against the native one.
//
// Every test uses one wine prefix, made once per run by the test
// Wine.MakePrefix and removed by Wine.RemovePrefix: the CTest fixture
// "wine" (see CMakeLists.txt).

#include "tests/support/program.h"
#include "tests/support/recorded_frames.h"
#include "tests/support/x_server.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace e2e;
using namespace std::literals;

const std::string windowsBuild = WINDOWS_BUILD_DIR;
const std::string program = windowsBuild + "/planeten.exe";
const std::string recorder = windowsBuild + "/planeten-record.exe";
const std::string probe = windowsBuild + "/tests/window_probe.exe";
const std::string consoleProbe = windowsBuild + "/tests/console_probe.exe";
const std::string nativeRecorder = RECORDER_PATH;

// Wine starts slowly on a busy machine: a few seconds for the first window.
constexpr auto startLimit = 60s;
// And takes a while to end a run.
constexpr auto endLimit = 20s;

// STATUS_CONTROL_C_EXIT as a POSIX exit status: its low byte.
constexpr int controlCExit = 0xC000013A & 0xff;

// The tests' own prefix, without wine's debugging output or its offers to
// install .NET and Gecko; arguments and a terminal in UTF-8, which wine
// turns into Windows' characters and back.
const Environment wine{{"WINEPREFIX", WINE_PREFIX},
                       {"WINEDEBUG", "-all"},
                       {"WINEDLLOVERRIDES", "mscoree,mshtml="},
                       {"LC_ALL", "C.UTF-8"}};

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

// A path of the Linux side as wine's programs name it: on drive Z.
std::string WindowsPath(const std::string& path)
{
    std::string windows = "Z:" + path;
    std::replace(windows.begin(), windows.end(), '/', '\\');
    return windows;
}

// A new empty folder, removed with what is in it at the end. Its name is
// short, so that a message naming it fits on a line of wine's console.
class Folder {
  public:
    explicit Folder(const std::string& in = "/tmp")
    {
        std::string made = in + "/pw.XXXXXX";
        if (mkdtemp(made.data()) != nullptr) {
            path_ = made;
        }
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder()
    {
        if (!path_.empty()) {
            std::filesystem::remove_all(path_);
        }
    }
    const std::string& path() const { return path_; }

    // The names in it, hidden ones too.
    std::set<std::string> names() const { return namesIn(path_); }

    static std::set<std::string> namesIn(const std::string& path)
    {
        std::set<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(path)) {
            found.insert(entry.path().filename().string());
        }
        return found;
    }

  private:
    std::string path_;
};

std::string ContentsOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// ------------------------------------------------------------ fixture

class UnderWine : public OnXServer {
  protected:
    void SetUp() override
    {
        // Without the Windows build every test would wait a minute for a
        // window that never comes.
        ASSERT_EQ(access(program.c_str(), R_OK), 0)
            << "no Windows build in " << windowsBuild << " (scripts/build-windows.sh makes it)";
        OnXServer::SetUp();
        focusTime = 200ms;
    }

    // Wine keeps a server and a desktop process per prefix, tied to the
    // display they started on: both go with this test's display.
    void TearDown() override
    {
        for (const auto& [name, value] : wine) {
            setenv(name.c_str(), value.c_str(), 1);
        }
        setenv("DISPLAY", server->name().c_str(), 1);
        std::system("wineserver -k >/dev/null 2>&1; wineserver -w >/dev/null 2>&1");
    }

    // A Windows program under wine, with its standard error discarded
    // unless it goes with the output.
    std::unique_ptr<Program> Wine(std::vector<std::string> command, Program::Options options = {})
    {
        command.insert(command.begin(), "wine");
        options.environment.insert(options.environment.end(), wine.begin(), wine.end());
        options.errorsDiscarded = !options.errorsToOutput;
        return std::make_unique<Program>(std::move(command), server->name(), options);
    }

    std::unique_ptr<Program> Start(const Program::Options& options = {})
    {
        return Wine({program}, options);
    }

    Window AwaitWindow() { return OnXServer::AwaitWindow(startLimit); }

    // What the Windows-side probe prints.
    std::string Probe(const std::string& command)
    {
        const auto p = Wine({probe, command});
        const auto e = p->wait(startLimit);
        if (!e || !e->exited || e->code != 0) {
            return "probe failed";
        }
        return Readable(p->output());
    }

    // Waits until the probe prints one of `expected` and gives it; empty when
    // it prints none by `limit` or the program `p` ends first.
    std::string AwaitProbe(Program& p, const std::string& command,
                           const std::vector<std::string>& expected)
    {
        const auto end = Clock::now() + endLimit;
        while (p.running() && Clock::now() < end) {
            const std::string shown = Probe(command);
            if (std::find(expected.begin(), expected.end(), shown) != expected.end()) {
                return shown;
            }
            std::this_thread::sleep_for(100ms);
        }
        return "";
    }

    // Waits until the window has shown `count` new pictures: the program has
    // gone round its loop, looking for keys, at least that many times.
    bool AwaitFrames(Program& p, Window w, int count, std::chrono::milliseconds limit = endLimit)
    {
        const auto end = Clock::now() + limit;
        Picture last = Screenshot(w);
        while (count > 0 && p.running() && Clock::now() < end) {
            std::this_thread::sleep_for(20ms);
            Picture now = Screenshot(w);
            if (now != last) {
                --count;
                last = std::move(now);
            }
        }
        return count == 0;
    }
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

TEST_F(UnderWine, ScreenshotIsExactlyOneOfTheNativeRecordersFrames)
{
    auto p = Start();
    const Window w = AwaitWindow();
    ASSERT_NE(w, 0u);
    std::this_thread::sleep_for(1s);
    const auto shot = Screenshot(w);
    ASSERT_EQ(shot.size(), 600u * 600u);
    // Taken a second or two into the run: well within the first minute.
    EXPECT_GT(RecordedFrames(nativeRecorder, 1200).match(shot).frame, 0)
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
    EXPECT_NE(FindByTitle(display(), DefaultRootWindow(display()), windowTitle), 0u);

    p->type("q");
    const auto e = p->wait(endLimit);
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

        PressKeys(c.held, c.key);
        const auto e = p->wait(endLimit);
        ASSERT_TRUE(e.has_value()) << "the run did not end";
        EXPECT_TRUE(e->exited);
        EXPECT_EQ(e->code, 0);
        EXPECT_EQ(p->output(), endingInPipe);
    }
}

TEST_F(UnderWine, AltSpaceOpensTheSystemMenuAndIsNoKey)
{
    auto p = Start();
    const Window w = AwaitWindow();
    ASSERT_NE(w, 0u);
    PressInWindow(w, {XK_Alt_L}, XK_space);
    // Once the menu's loop runs, the window has dealt with Alt+Space.
    const std::string open = "menu 1 popup 1\n", down = "menu 1 popup 0\n",
                      closed = "menu 0 popup 0\n";
    const bool menu = AwaitProbe(*p, "menu", {open}) == open;
    ASSERT_TRUE(p->running()) << "Alt+Space ended the run";
    ASSERT_TRUE(menu) << "Alt+Space opened no system menu";

    // Escape closes the menu, and is no key either. The first may only take
    // the menu down and leave the window in the menu's keyboard mode, which
    // a second one then leaves.
    PressKeys({}, XK_Escape);
    std::string state = AwaitProbe(*p, "menu", {down, closed});
    ASSERT_TRUE(p->running()) << "Escape ended the run";
    if (state == down) {
        PressKeys({}, XK_Escape);
        state = AwaitProbe(*p, "menu", {closed});
    }
    ASSERT_TRUE(p->running()) << "Escape ended the run";
    ASSERT_EQ(state, closed) << "the system menu stayed open";
    EXPECT_TRUE(AwaitFrames(*p, w, 3)) << "the animation did not go on";
    EXPECT_TRUE(p->running()) << "closing the system menu ended the run";

    // Space alone is a key press.
    PressInWindow(w, {}, XK_space);
    const auto e = p->wait(endLimit);
    ASSERT_TRUE(e.has_value()) << "Space did not end the run";
    EXPECT_EQ(e->code, 0);
    EXPECT_EQ(p->output(), endingInPipe);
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
    const auto e = q->wait(endLimit);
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
        auto p = Start({.onTerminal = true});
        ASSERT_TRUE(p->readUntil(prompt, startLimit)) << p->output();
        std::this_thread::sleep_for(300ms);
        p->type(c.bytes);
        const auto e = p->wait(endLimit);
        ASSERT_TRUE(e.has_value()) << "the run did not end";
        EXPECT_EQ(e->code, 0);
        EXPECT_EQ(Readable(p->output()), "\n" + prompt + "\n");
    }
}

TEST_F(UnderWine, KeyTypedInTheConsoleBeforeTheStartIsThrownAway)
{
    // The probe starts the program only once the key waits in the console.
    auto p = Wine({consoleProbe, "after-key", WindowsPath(program)}, {.onTerminal = true});
    ASSERT_TRUE(p->readUntil("waiting for a key", startLimit)) << p->output();
    p->type("x");
    ASSERT_TRUE(p->readUntil(prompt, startLimit)) << p->output();
    const std::string shown = Readable(p->output());
    EXPECT_LT(shown.find("key waiting\n"), shown.find(prompt)) << shown;
    const Window w = AwaitWindow();
    ASSERT_NE(w, 0u) << "the run ended before its window showed";
    ASSERT_TRUE(AwaitFrames(*p, w, 5)) << "the run ended: the key typed before it was taken";

    // A key typed now is the program's.
    p->type("q");
    const auto e = p->wait(endLimit);
    ASSERT_TRUE(e.has_value()) << "the run did not end";
    EXPECT_EQ(e->code, 0);
}

TEST_F(UnderWine, CtrlCInTheConsoleEndsTheRunAtOnceAsWindowsDoes)
{
    auto p = Start({.onTerminal = true});
    ASSERT_TRUE(p->readUntil(prompt, startLimit)) << p->output();
    std::this_thread::sleep_for(300ms);
    p->type("\x03");
    const auto e = p->wait(endLimit);
    ASSERT_TRUE(e.has_value()) << "the run did not end";
    EXPECT_TRUE(e->exited);
    EXPECT_EQ(e->code, controlCExit);
    // No closing line end.
    EXPECT_EQ(Readable(p->output()), "\n" + prompt);
}

// ------------------------------------------------------------ the recorder

TEST_F(UnderWine, RecorderStoppedByCtrlCEndsAsWindowsEndsItAndLeavesNoFile)
{
    char made[] = "/tmp/planeten-wine-test.XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    const std::string dir = made;
    std::ofstream(dir + "/keep.csv") << "old\n";
    auto p = Wine({recorder, "--frames", "100000000", "--csv", WindowsPath(dir + "/keep.csv")},
                  {.onTerminal = true});
    // Its temporary file is there: it is recording.
    const auto count = [&] {
        return std::distance(std::filesystem::directory_iterator(dir),
                             std::filesystem::directory_iterator());
    };
    for (const auto end = Clock::now() + startLimit; count() < 2 && Clock::now() < end;) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(count(), 2);
    p->type("\x03");
    const auto e = p->wait(endLimit);
    ASSERT_TRUE(e.has_value()) << "the run did not end";
    EXPECT_TRUE(e->exited);
    EXPECT_EQ(e->code, controlCExit);
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(ContentsOf(dir + "/keep.csv"), "old\n");
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST_F(UnderWine, RecorderFollowsTheSameCourseAsTheNativeOne)
{
    const auto p = Wine({recorder, "--frames", "20000", "--csv", "-"});
    const auto e = p->wait(startLimit);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->code, 0);
    std::string windows = p->output();
    std::erase(windows, '\r');  // line ends aside
    const std::string native = OutputOf(nativeRecorder + " --frames 20000 --csv -");
    ASSERT_FALSE(native.empty());
    EXPECT_EQ(windows.size(), native.size());
    EXPECT_TRUE(windows == native) << "the Windows recorder follows another course";
}

TEST_F(UnderWine, RecorderLeavesPlainFilesNotHiddenOnes)
{
    // Each output is written under a hidden name first; a new file and one
    // put over an existing file alike come out plain.
    char made[] = "/tmp/planeten-wine-test.XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    const std::string dir = made;
    std::ofstream(dir + "/course.csv") << "old\n";
    const auto p = Wine({recorder, "--frames", "3", "--csv", dir + "/course.csv", "--energy",
                         dir + "/energy.csv", "--gif", dir + "/run.gif"});
    const auto e = p->wait(startLimit);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->code, 0);
    for (const char* name : {"course.csv", "energy.csv", "run.gif"}) {
        SCOPED_TRACE(name);
        // attrib prints the attributes' letters, then the file's name.
        const std::string file = WindowsPath(dir + "/" + name);
        const auto attrib = Wine({"cmd", "/c", "attrib", file});
        ASSERT_TRUE(attrib->wait(startLimit).has_value());
        const std::string shown = Readable(attrib->output());
        const auto at = shown.find(file);
        ASSERT_NE(at, std::string::npos) << shown;
        EXPECT_EQ(shown.substr(0, at).find('H'), std::string::npos) << shown;
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST_F(UnderWine, RecorderRefusesTwoNamesOfOneFile)
{
    // Names that differ in case or by a ".\\" name one file on Windows: two
    // outputs there would leave one. Both an existing file and a new one.
    char made[] = "/tmp/planeten-wine-test.XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    const std::string dir = made;
    std::ofstream(dir + "/old.csv") << "old\n";
    for (const std::string name : {"old.csv", "new.csv"}) {
        std::string upper = name;
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](char c) { return static_cast<char>(std::toupper(c)); });
        for (const std::string& other :
             {WindowsPath(dir) + "\\.\\" + upper, WindowsPath(dir + "/" + name) + ". ."}) {
            SCOPED_TRACE(other);
            const auto p = Wine({recorder, "--frames", "3", "--csv", WindowsPath(dir + "/" + name),
                                 "--energy", other},
                                {.errorsToOutput = true});
            const auto e = p->wait(startLimit);
            ASSERT_TRUE(e.has_value());
            EXPECT_EQ(e->code, 2);
            EXPECT_NE(p->output().find("--csv and --energy name the same file"), std::string::npos)
                << p->output();
        }
    }
    EXPECT_EQ(ContentsOf(dir + "/old.csv"), "old\n");
    EXPECT_FALSE(std::ifstream(dir + "/new.csv").good());
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST_F(UnderWine, RecorderWritesTheSameGifAndSaysItHasNoPngOutput)
{
    const auto gif = Wine({recorder, "--frames", "60", "--gif", "-"});
    const auto e = gif->wait(startLimit);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->code, 0);
    const std::string native = OutputOf(nativeRecorder + " --frames 60 --gif -");
    ASSERT_FALSE(native.empty());
    EXPECT_TRUE(gif->output() == native) << "the Windows recorder's GIF differs";

    const auto png =
        Wine({recorder, "--frames", "3", "--course", "course.png"}, {.errorsToOutput = true});
    const auto f = png->wait(startLimit);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->code, 2);
    EXPECT_EQ(png->output().rfind("planeten-record: this build has no PNG output", 0), 0u)
        << png->output();
}

TEST_F(UnderWine, RecorderWritesFilesNamedInAnyScript)
{
    // Names the system's code page has no letters for: Greek, Japanese, and
    // a character beyond the first plane.
    struct Case {
        const char* option;
        const char* name;
    };
    const Case cases[] = {{"--csv", "Ωmega.csv"}, {"--energy", "日本.csv"}, {"--gif", "😀.gif"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Folder folder;
        ASSERT_FALSE(folder.path().empty());
        const std::string file = folder.path() + "/" + c.name;
        const auto p = Wine({recorder, "--frames", "3", c.option, WindowsPath(file)},
                            {.errorsToOutput = true});
        const auto e = p->wait(startLimit);
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->code, 0) << p->output();
        EXPECT_EQ(folder.names(), std::set<std::string>{c.name});
        std::string written = ContentsOf(file);
        if (std::string_view(c.option) != "--gif") {
            std::erase(written, '\r');
        }
        EXPECT_TRUE(written ==
                    OutputOf(nativeRecorder + " --frames 3 " + c.option + " - 2>/dev/null"))
            << "the file holds another course";
    }
}

TEST_F(UnderWine, RecorderNamesWhatItCannotWriteAsGiven)
{
    // In a pipe as UTF-8, on the console as the characters themselves.
    const Folder folder;
    ASSERT_FALSE(folder.path().empty());
    std::filesystem::create_directory(folder.path() + "/Ωdir");
    struct Case {
        std::string target;
        std::string message;  // what the message starts with
    };
    const Case cases[] = {
        {WindowsPath(folder.path() + "/日本/run.csv"), "planeten-record: cannot create a file in " +
                                                           WindowsPath(folder.path() + "/日本/") +
                                                           ": "},
        {WindowsPath(folder.path() + "/Ωdir"), "planeten-record: cannot write " +
                                                   WindowsPath(folder.path() + "/Ωdir") +
                                                   ": is a directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        for (const bool onTerminal : {false, true}) {
            SCOPED_TRACE(onTerminal ? "console" : "pipe");
            const auto p = Wine({recorder, "--frames", "3", "--csv", c.target},
                                {.onTerminal = onTerminal, .errorsToOutput = true});
            const auto e = p->wait(startLimit);
            ASSERT_TRUE(e.has_value());
            EXPECT_EQ(e->code, 1);
            const std::string shown = Readable(p->output());
            EXPECT_NE(shown.find(c.message), std::string::npos) << shown;
        }
    }
    EXPECT_EQ(folder.names(), std::set<std::string>{"Ωdir"});
}

TEST_F(UnderWine, RecorderWritesToDevicesByAnyOfTheirNames)
{
    // A device's name in any case, with or without its colon, is the device
    // in every folder: no file is made, and the output goes where the device
    // takes it. The run's folder is one of its own, to see that.
    struct Case {
        const char* name;
        bool console;  // the console the run is on, else nowhere
    };
    const Case cases[] = {{"NUL", false},  {"nul", false},    {"Nul", false},       {"NUL:", false},
                          {"nuL:", false}, {"con", true},     {"CON", true},        {"CON:", true},
                          {"Con:", true},  {"CONOUT$", true}, {"\\\\.\\NUL", false}};
    const std::string header = "frame,body,x,y,vx,vy,fx,fy\n";
    const auto start = std::filesystem::current_path();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Folder folder;
        ASSERT_FALSE(folder.path().empty());
        std::filesystem::current_path(folder.path());
        const auto p =
            Wine({recorder, "--frames", "3", "--csv", c.name}, {.onTerminal = c.console});
        const auto e = p->wait(startLimit);
        std::filesystem::current_path(start);
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->code, 0);
        EXPECT_EQ(folder.names(), std::set<std::string>{});
        const std::string shown = Readable(p->output());
        if (c.console) {
            EXPECT_EQ(shown.rfind(header, 0), 0u) << shown;
        } else {
            EXPECT_EQ(shown, "");
        }
    }
}

TEST_F(UnderWine, RecorderWritesDriveRelativeNamesInTheDrivesCurrentFolder)
{
    // "C:out.csv", run from a folder on C:, is out.csv in that folder. The
    // hidden file it is written to first lies beside it under a name that
    // FAT takes too: no colon in it, which on NTFS would name a stream of a
    // file ".C". The name is seen while a long run writes it.
    const Folder folder(WINE_PREFIX "/drive_c");
    ASSERT_FALSE(folder.path().empty());
    std::filesystem::create_directory(folder.path() + "/sub");
    struct Case {
        const char* name;
        const char* in;  // the folder it lands in, under the run's own
    };
    const Case cases[] = {{"C:out.csv", ""},
                          {"c:out.csv", ""},
                          {"C:sub\\out.csv", "/sub"},
                          {"C:sub/out.csv", "/sub"}};
    const std::string csv = OutputOf(nativeRecorder + " --frames 3 --csv -");
    const auto start = std::filesystem::current_path();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = folder.path() + c.in;
        std::filesystem::current_path(folder.path());
        auto p = Wine({recorder, "--frames", "100000000", "--csv", c.name}, {.onTerminal = true});
        std::filesystem::current_path(start);
        // What the run has made there (the folder "sub" aside).
        const auto made = [&] {
            std::set<std::string> names = Folder::namesIn(in);
            names.erase("sub");
            return names;
        };
        std::set<std::string> seen;
        for (const auto end = Clock::now() + startLimit;
             (seen = made()).empty() && Clock::now() < end;) {
            std::this_thread::sleep_for(20ms);
        }
        ASSERT_EQ(seen.size(), 1u);
        const std::string hidden = *seen.begin();
        EXPECT_EQ(hidden.rfind(".out.csv.", 0), 0u) << hidden;
        EXPECT_EQ(hidden.find(':'), std::string::npos) << hidden;
        p->type("\x03");
        const auto stopped = p->wait(endLimit);
        ASSERT_TRUE(stopped.has_value()) << "the run did not end";
        EXPECT_TRUE(made().empty());

        std::filesystem::current_path(folder.path());
        const auto q = Wine({recorder, "--frames", "3", "--csv", c.name}, {.errorsToOutput = true});
        const auto e = q->wait(startLimit);
        std::filesystem::current_path(start);
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->code, 0) << q->output();
        EXPECT_EQ(made(), std::set<std::string>{"out.csv"});
        std::string written = ContentsOf(in + "/out.csv");
        std::erase(written, '\r');
        EXPECT_EQ(written, csv);
        std::filesystem::remove(in + "/out.csv");
    }
    EXPECT_EQ(folder.names(), std::set<std::string>{"sub"});

    // The drive's name for a file and the plain one are one file.
    std::filesystem::current_path(folder.path());
    const auto p = Wine({recorder, "--frames", "3", "--csv", "C:out.csv", "--energy", "out.csv"},
                        {.errorsToOutput = true});
    const auto e = p->wait(startLimit);
    std::filesystem::current_path(start);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->code, 2);
    EXPECT_NE(p->output().find("--csv and --energy name the same file"), std::string::npos)
        << p->output();
    EXPECT_EQ(folder.names(), std::set<std::string>{"sub"});

    // A share's folder is all up to the name's last separator: there is no
    // such server, and the reason names the folder the file was to go in.
    for (const std::string unc : {"\\\\server\\share\\", "//server/share/dir/"}) {
        SCOPED_TRACE(unc);
        const auto q =
            Wine({recorder, "--frames", "3", "--csv", unc + "out.csv"}, {.errorsToOutput = true});
        const auto f = q->wait(startLimit);
        ASSERT_TRUE(f.has_value());
        EXPECT_EQ(f->code, 1);
        EXPECT_EQ(Readable(q->output())
                      .rfind("planeten-record: cannot create a file in " + unc + ": ", 0),
                  0u)
            << q->output();
    }
}

TEST_F(UnderWine, RecorderRefusesAReadOnlyTargetBeforeReplacingAny)
{
    // Windows will not move a file over a read-only one, and wine would
    // leave a writable file in its place: the run refuses it before the
    // first output is replaced, and everything stays as it was.
    const Folder folder;
    ASSERT_FALSE(folder.path().empty());
    const std::string table = folder.path() + "/a.csv", gif = folder.path() + "/ro.gif";
    std::ofstream(table) << "old\n";
    std::ofstream(gif) << "keep\n";
    const auto attrib = [&](const std::vector<std::string>& words) {
        std::vector<std::string> command = {"cmd", "/c", "attrib"};
        command.insert(command.end(), words.begin(), words.end());
        const auto p = Wine(command);
        EXPECT_TRUE(p->wait(startLimit).has_value());
        return Readable(p->output());
    };
    attrib({"+r", WindowsPath(gif)});
    const std::string before = attrib({WindowsPath(gif)});
    ASSERT_NE(before.substr(0, before.find(WindowsPath(gif))).find('R'), std::string::npos)
        << before;

    const auto p =
        Wine({recorder, "--frames", "3", "--csv", WindowsPath(table), "--gif", WindowsPath(gif)},
             {.errorsToOutput = true});
    const auto e = p->wait(startLimit);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->code, 1);
    EXPECT_EQ(Readable(p->output()),
              "planeten-record: cannot replace " + WindowsPath(gif) + ": the file is read-only\n");
    EXPECT_EQ(ContentsOf(table), "old\n");
    EXPECT_TRUE(ContentsOf(gif) == "keep\n") << "the read-only file was replaced";
    EXPECT_EQ(attrib({WindowsPath(gif)}), before);
    EXPECT_EQ(folder.names(), (std::set<std::string>{"a.csv", "ro.gif"}));
}

// ------------------------------------------------------------ the programs' resources

// A Windows program's resource of one type and name, as wrestool takes it
// out: an icon group comes as a whole .ico file.
std::string ResourceOf(const std::string& program, int type, int name = 1)
{
    return OutputOf("wrestool -x " + std::string(type == 14 ? "" : "--raw ") +
                    "--type=" + std::to_string(type) + " --name=" + std::to_string(name) + " '" +
                    program + "'");
}

std::uint32_t Little(const std::string& bytes, std::size_t at, int width)
{
    std::uint32_t value = 0;
    for (int k = width - 1; k >= 0; --k) {
        value = value << 8 | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(k)));
    }
    return value;
}

// The text of the first element `tag` in an XML document; "" if none.
std::string ElementText(const std::string& xml, const std::string& tag)
{
    const auto open = xml.find("<" + tag);
    const auto start = xml.find('>', open);
    const auto end = xml.find("</" + tag + ">", start);
    if (open == std::string::npos || start == std::string::npos || end == std::string::npos) {
        return "";
    }
    return xml.substr(start + 1, end - start - 1);
}

// A string of the version resource as it is kept, in UTF-16.
std::string Utf16(const std::string& ascii)
{
    std::string made;
    for (const char c : ascii) {
        made += c;
        made += '\0';
    }
    return made;
}

TEST(WindowsPrograms, CarryTheirManifestIconAndVersion)
{
    const std::string version = PROJECT_VERSION;
    for (const std::string& exe : {program, recorder}) {
        SCOPED_TRACE(exe);
        // The manifest (type 24): the monitor's own pixels, per monitor in
        // the second way where Windows has it, long paths, Windows 10 and 11.
        const std::string manifest = ResourceOf(exe, 24);
        ASSERT_NE(manifest.find("<assembly"), std::string::npos) << "no manifest";
        EXPECT_EQ(ElementText(manifest, "dpiAwareness").rfind("PerMonitorV2", 0), 0u) << manifest;
        EXPECT_EQ(ElementText(manifest, "dpiAware"), "true/pm");
        EXPECT_EQ(ElementText(manifest, "longPathAware"), "true");
        EXPECT_NE(manifest.find("<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"),
                  std::string::npos);

        // The icon (group 14): a 32 by 32 picture, a red disc on black, in
        // 32-bit colour with its rows bottom up after a 40-byte header.
        const std::string icon = ResourceOf(exe, 14);
        ASSERT_GE(icon.size(), 6u) << "no icon";
        bool found = false;
        for (std::uint32_t k = 0; k < Little(icon, 4, 2); ++k) {
            const std::size_t entry = 6 + 16 * k;
            if (Little(icon, entry, 1) != 32 || Little(icon, entry + 1, 1) != 32) {
                continue;
            }
            found = true;
            const std::size_t image = Little(icon, entry + 12, 4);
            ASSERT_EQ(Little(icon, image, 4), 40u);
            ASSERT_EQ(Little(icon, image + 14, 2), 32u);
            auto pixel = [&](int x, int y) {  // blue green red alpha
                return Little(icon, image + 40 + static_cast<std::size_t>((31 - y) * 32 + x) * 4,
                              4);
            };
            const std::uint32_t centre = pixel(16, 16), corner = pixel(0, 0);
            EXPECT_EQ(centre, 0xffff0000u) << std::hex << centre;
            EXPECT_EQ(corner, 0xff000000u) << std::hex << corner;
        }
        EXPECT_TRUE(found) << "no 32 by 32 picture in the icon";

        // The version (type 16): the project's, in the fixed part (after its
        // signature) and as text, beside the product's name.
        const std::string info = ResourceOf(exe, 16);
        const std::string signature("\xbd\x04\xef\xfe", 4);
        const auto fixed = info.find(signature);
        ASSERT_NE(fixed, std::string::npos) << "no version";
        int major = 0, minor = 0, patch = 0;
        ASSERT_EQ(std::sscanf(version.c_str(), "%d.%d.%d", &major, &minor, &patch), 3);
        EXPECT_EQ(Little(info, fixed + 8, 4), static_cast<std::uint32_t>(major << 16 | minor));
        EXPECT_EQ(Little(info, fixed + 12, 4), static_cast<std::uint32_t>(patch << 16));
        const std::pair<std::string, std::string> strings[] = {
            {"ProductName", "planeten"}, {"FileVersion", version}, {"ProductVersion", version}};
        for (const auto& [key, value] : strings) {
            SCOPED_TRACE(key);
            // The key and its ending, padded to four bytes, then the value.
            const auto at = info.find(Utf16(key) + "\0\0"s);
            ASSERT_NE(at, std::string::npos);
            const auto text = info.find(Utf16(value) + "\0\0"s, at);
            EXPECT_LE(text, at + 2 * key.size() + 4);
        }
        EXPECT_NE(info.find(Utf16("FileDescription")), std::string::npos);
    }
}

TEST_F(UnderWine, WindowKeepsItsClientSizeAtOneAndAHalfTimesTheScale)
{
    // 144 DPI for the prefix, for this test only.
    auto setDpi = [&](const std::vector<std::string>& command) {
        const auto p = Wine(command);
        ASSERT_TRUE(p->wait(startLimit).has_value());
        std::system("wineserver -w >/dev/null 2>&1");
    };
    for (const auto& [name, value] : wine) {
        setenv(name.c_str(), value.c_str(), 1);
    }
    setDpi({"reg", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels", "/t", "REG_DWORD",
            "/d", "144", "/f"});
    struct Restore {
        std::function<void()> undo;
        ~Restore() { undo(); }
    } restore{[&] {
        setDpi({"reg", "delete", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels", "/f"});
    }};

    auto p = Start();
    const Window w = AwaitWindow();
    ASSERT_NE(w, 0u);
    ASSERT_EQ(Probe("dpi"), "dpi 144\n");
    XWindowAttributes a;
    ASSERT_NE(XGetWindowAttributes(display(), w, &a), 0);
    EXPECT_EQ(a.width, 600);
    EXPECT_EQ(a.height, 600);
    EXPECT_NE(Probe("geometry").find("\nclient 600 600\n"), std::string::npos);
    const auto shot = Screenshot(w);
    EXPECT_GT(RecordedFrames(nativeRecorder, 1200).match(shot).frame, 0)
        << "the window shows none of the first 1200 recorded frames";
}

}  // namespace
