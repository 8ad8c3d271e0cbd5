// A program under test started as a script or a launcher starts it: its
// standard input and output on pipes (or closed), or on a pseudo-terminal as
// in a console window, on the display it is given. Which program, and with
// which arguments, is the test suite's to say.
#pragma once

#include "tests/support/common.h"

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace e2e {

// A command line and its environment, made whole before a fork: a child of
// a process with threads (a relay's, a fake display's) may only do what is
// safe in a signal handler, and allocating is not. The environment is this
// process's with its display set, `display` (an X display's name, or none at
// all, no X and no Wayland, when empty), then `changes` on top.
class Command {
  public:
    Command(std::vector<std::string> words, const std::string& display,
            const Environment& changes = {});
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    // In the child: runs it, looked for on the PATH; status 127 when it
    // cannot be run.
    [[noreturn]] void exec() const;

  private:
    std::vector<std::string> words_, environment_;
    std::vector<char*> argv_, envp_;
};

class Program {
  public:
    struct Options {
        std::string typedAhead{};  // in the input pipe before the start
        bool closeStdin = false;
        bool closeStdout = false;
        bool outputReaderGone = false;  // a pipe whose reading end is closed
        bool closeStderr = false;
        // Standard input and output on a pseudo-terminal that is the
        // controlling terminal of the program's own session.
        bool onTerminal = false;
        bool errorsToOutput = false;  // standard error where the output goes
        bool errorsDiscarded = false;
        Environment environment{};
    };

    // Runs `command` (the program's path or name first, then its arguments).
    Program(std::vector<std::string> command, const std::string& display, const Options& options);
    Program(std::vector<std::string> command, const std::string& display);

    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    ~Program();

    void type(const std::string& keys);

    void closeInput();

    // Reads the output until it holds `until`; false when it does not by
    // `limit`.
    bool readUntil(const std::string& until, std::chrono::milliseconds limit = 10s);

    // Waits for the end of the process, gathering all its output.
    std::optional<Exit> wait(std::chrono::milliseconds limit = 10s);

    bool running();

    std::string errors();
    const std::string& output() const { return output_; }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    // On a terminal, input and output are the same descriptor.
    int in_ = -1, out_ = -1, err_ = -1;
    std::string output_;
    std::optional<Exit> exit_;
};

}  // namespace e2e
