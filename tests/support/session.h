// A program run from an interactive shell: a pseudo-terminal whose session
// is led by a small job-control shell.
#pragma once

#include "tests/support/common.h"

#include <chrono>
#include <string>
#include <sys/types.h>
#include <termios.h>
#include <vector>

namespace e2e {

// The shell is a forked copy of this process that stays in the session: it
// runs the program in a process group of its own, in the foreground or in
// the background, takes the terminal back when the program stops or ends,
// and on command brings it to the foreground ("fg"), continues it in the
// background ("bg"), takes the terminal back from it while it runs on
// ("take") or sends it a signal ("kill N"). It reports what happens
// to the program a line at a time: "stopped N", "continued", "exited N",
// "killed N".
//
// The program reads its keys from the session's terminal unless told to read
// them from another, which is then "the terminal" of every call below that
// types, reads or looks at settings; its output always goes to the session's.
class Session {
  public:
    enum class Input {
        controlling,  // the session's terminal, the program's controlling one
        ownSession,   // as `setsid -w program`: the session's terminal, with
                      // the program in a session of its own, without one
        another,      // as `program < /dev/pts/N`: a second terminal, of no
                      // session
    };

    struct Options {
        std::string display{};
        bool background = false;    // as `program &`
        bool ignoreHangup = false;  // as `nohup program`
        std::string typedAhead{};   // typed before the program starts
        Input input = Input::controlling;
    };

    // Runs `command` (the program's path first, then its arguments).
    Session(std::vector<std::string> command, const Options& options);

    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    ~Session();

    void command(const std::string& line);

    // The shell's next report, or "" when none comes within `limit`.
    std::string report(std::chrono::milliseconds limit = 10s);

    void type(const std::string& keys);

    bool readUntil(const std::string& until, std::chrono::milliseconds limit = 10s);

    // What the terminal showed, once the program has ended.
    const std::string& output();

    termios settings() const;

    // Gives the terminal `to`, as `stty` or a shell would.
    void changeSettings(const termios& to);

    // Whether the terminal has the run's settings (no echo, no line editing),
    // waiting up to `limit` for them to come.
    bool awaitRunSettings(std::chrono::milliseconds limit = 2s) const;

    // Whether the terminal has the settings it had before the program,
    // waiting up to `limit` for them to come back.
    bool awaitSettingsBefore(std::chrono::milliseconds limit = 2s) const;

    const termios& settingsBefore() const { return before_; }

    // Whether the session's terminal has the settings it had before the
    // program, when the program reads from another.
    bool sessionTerminalAsFound() const;

    // Bytes typed and not yet read by anyone.
    int unread() const;

    // Reads what waits in the terminal, as the shell would once the program
    // is gone.
    std::string takeUnread();

    std::string errors();

  private:
    [[noreturn]] void Shell(std::vector<std::string>& command, const Options& options, int commands,
                            int reports, int errors);

    pid_t shell_ = -1;
    // The session's terminal, and the one the program reads.
    int sessionMaster_ = -1, sessionSlave_ = -1;
    int master_ = -1, slave_ = -1, commands_ = -1, reports_ = -1, errors_ = -1;
    termios sessionBefore_{}, before_{};
    std::string output_, reported_;
};

bool SameSettings(const termios& a, const termios& b);

}  // namespace e2e
