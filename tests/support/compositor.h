// A headless Wayland compositor for the program's window.
#pragma once

#include "tests/support/common.h"

#include <chrono>
#include <string>
#include <sys/types.h>

namespace e2e {

// A headless compositor in a private runtime directory: a wlroots one
// (sway), or weston with its pixman renderer and its desktop shell, whose
// output is 1024 by 768 at `scale`. Sway will not run as root: as root, it
// runs as nobody, and root's clients still reach its socket.
class Compositor {
  public:
    enum class Kind { sway, weston };

    explicit Compositor(Kind kind = Kind::sway, int scale = 1);

    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;

    ~Compositor();

    bool running() const { return !socket_.empty() && !ipc_.empty(); }

    // What a client needs to reach it.
    Environment environment() const;

    // Its socket's absolute path, which reaches it without the runtime
    // directory (as after sudo or su).
    std::string socketPath() const { return dir_ + "/" + socket_; }

    Kind kind() const { return kind_; }

    // Its runtime directory, for a test's own files.
    const std::string& dir() const { return dir_; }

    // Weston's log so far, with the protocol its clients spoke (what a
    // window asked for, its title among it); whether it holds `text`,
    // waiting up to `limit`.
    std::string log() const;
    bool awaitLog(const std::string& text, std::chrono::milliseconds limit = 30s) const;

    // Runs a client command (grim, wtype, swaymsg) against it; its output.
    std::string run(const std::string& command) const;

    // Whether a window titled `title` is shown, waiting up to `limit`.
    bool awaitWindow(const std::string& title, std::chrono::milliseconds limit = 30s) const;

    // What the output shows in a rectangle; empty when it cannot be had.
    // The rectangle is in the output's logical pixels, the picture in its
    // device pixels: `scale` of them to a logical one on sway, where the
    // output's scale is set after the start; on weston, the scale it
    // started with.
    Picture screenshot(int x, int y, int width, int height, double scale = 1) const;

  private:
    // The name of a file in the runtime directory, by its start and end.
    std::string Find(const std::string& prefix, const std::string& suffix) const;

    // Weston's screenshot client's file, read and removed.
    Picture westonScreenshot() const;

    Kind kind_;
    int scale_;
    pid_t pid_ = -1;
    std::string dir_, socket_, ipc_;
};

}  // namespace e2e
