// A private X server (Xvfb), under a window manager if asked, and looking at
// the program's window on it from outside: finding it, pressing keys in it,
// reading its properties and its pixels.
#pragma once

#include "tests/support/common.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace e2e {

// The program's window: its title and size.
inline const std::string windowTitle = "Graph";
constexpr int windowSize = 600;

struct ServerOptions {
    int depth = 24;
    std::vector<std::string> extra{};  // more Xvfb arguments (more screens)
    int screen = 0;                    // the screen the display's name names
    std::string windowManager{};       // a command to run on it, if any
};

class XServer {
  public:
    explicit XServer(const ServerOptions& options = {});

    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    ~XServer();

    void stop();

    // Forgets the connection without closing it, for a server that is gone.
    void abandonConnection() { display_ = nullptr; }

    const std::string& name() const { return name_; }
    int number() const { return number_; }
    Display* display() const { return display_; }

    bool managed() const { return manager_ > 0; }

    // The exit status of the window manager asked for, when it ended before
    // it managed the screen (127: it could not be started at all).
    std::optional<int> managerEnded() const { return managerEnded_; }

  private:
    // Runs the window manager and waits until it manages the screen.
    void StartWindowManager(const std::string& command);

    pid_t manager_ = -1;
    std::string settings_;  // a folder of the window manager's own settings, if any
    std::optional<int> managerEnded_;
    pid_t pid_ = -1;
    int number_ = -1;
    std::string name_;
    Display* display_ = nullptr;
};

// The first viewable window titled `title` at or below `under`, or 0.
Window FindByTitle(Display* d, Window under, const std::string& title);

// A test on its own X server, looking at the program's window there.
class OnXServer : public ::testing::Test {
  protected:
    // The server, under the window manager named in PLANETEN_E2E_WM if any.
    void StartServer(ServerOptions options);

    void SetUp() override;

    Display* display() { return server->display(); }

    // The program's window, waiting up to `limit` for it; 0 when none comes.
    // On a busy machine a program can take many seconds to start.
    Window AwaitWindow(std::chrono::milliseconds limit = 30s);

    // Waits up to `limit` for the program's window to be gone: the server
    // may not yet have seen a program that has ended go. False when it
    // stays.
    bool AwaitNoWindow(std::chrono::milliseconds limit = 10s);

    // Focuses `w`, then presses `key` (unless NoSymbol) with `held` held
    // down.
    void PressInWindow(Window w, const std::vector<KeySym>& held, KeySym key);

    // The same wherever the focus is.
    void PressKeys(const std::vector<KeySym>& held, KeySym key);

    // A window's property of 32-bit items, empty when it has none.
    std::vector<long> Cardinals(Window w, const char* name);

    // The names of the atoms in a window's property.
    std::set<std::string> Atoms(Window w, const char* name);

    // Gives `keysym` a keycode that had none, as tools that type arbitrary
    // characters do, unless the layout has it.
    bool PutOnSpareKeycode(KeySym keysym);

    // The window's pixels as the server holds them, each as the pixel value
    // of the window's visual.
    std::vector<std::uint32_t> RawScreenshot(Window w);

    // The same on a 24-bit screen, as 0xRRGGBB.
    Picture Screenshot(Window w);

    // Screenshots of `w` until one is `wanted`, up to `limit`; the last one
    // taken. What the program draws comes when a busy machine lets it.
    Picture AwaitScreenshot(Window w, const std::function<bool(const Picture&)>& wanted,
                            std::chrono::milliseconds limit = 10s);

    std::unique_ptr<XServer> server;
    // How long a window takes to act on being focused before keys reach it.
    std::chrono::milliseconds focusTime = 0ms;
};

}  // namespace e2e
