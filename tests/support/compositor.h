// A headless Wayland compositor for the program's window.
#pragma once

#include "tests/support/common.h"

#include <chrono>
#include <string>
#include <sys/types.h>

namespace e2e {

// A wlroots compositor (sway) with no screen, in a private runtime
// directory. Sway will not run as root: as root, it runs as nobody, and
// root's clients still reach its socket.
class Compositor {
  public:
    Compositor();

    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;

    ~Compositor();

    bool running() const { return !socket_.empty() && !ipc_.empty(); }

    // What a client needs to reach it.
    Environment environment() const;

    // Its socket's absolute path, which reaches it without the runtime
    // directory (as after sudo or su).
    std::string socketPath() const { return dir_ + "/" + socket_; }

    // Runs a client command (grim, wtype, swaymsg) against it; its output.
    std::string run(const std::string& command) const;

    // Whether a window titled `title` is shown, waiting up to `limit`.
    bool awaitWindow(const std::string& title, std::chrono::milliseconds limit = 30s) const;

    // What the output shows in a rectangle; empty when it cannot be had.
    Picture screenshot(int x, int y, int width, int height) const;

  private:
    // The name of a file in the runtime directory, by its start and end.
    std::string Find(const std::string& prefix, const std::string& suffix) const;

    pid_t pid_ = -1;
    std::string dir_, socket_, ipc_;
};

}  // namespace e2e
