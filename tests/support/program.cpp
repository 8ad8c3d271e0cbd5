/*
 * Command builds argv and envp in the parent; Program sets up pipes or a pseudo-terminal, forks,
 * redirects the standard descriptors and execs the prepared Command. Afterwards type and
 * closeInput feed the input, readUntil and wait gather output through ReadSome into output_, and
 * wait records the exit in exit_. The destructor kills and reaps a process that wait did not see
 * end.
 */
#include "tests/support/program.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace e2e {

namespace {

void CloseAll(std::initializer_list<int> fds)
{
    for (int fd : fds) {
        // Negative entries stand for ends never opened or already closed, and are skipped.
        if (fd >= 0) {
            close(fd);
        }
    }
}

}  // namespace

Command::Command(std::vector<std::string> words, const std::string& display,
                 const Environment& changes)
    : words_(std::move(words))
{
    for (char** e = environ; *e != nullptr; ++e) {
        environment_.emplace_back(*e);
    }
    const auto put = [this](const std::string& name, const std::string* value) {
        // Every entry for the name is removed, duplicates too. The '=' must follow the name at
        // once: for DISPLAY, "DISPLAY=:1" goes and "DISPLAYX=1" stays.
        std::erase_if(environment_, [&](const std::string& e) {
            return e.size() > name.size() && e.compare(0, name.size(), name) == 0 &&
                   e[name.size()] == '=';
        });
        // A null value only unsets.
        if (value != nullptr) {
            environment_.push_back(name + "=" + *value);
        }
    };
    if (display.empty()) {
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"}) {
            put(name, nullptr);
        }
    } else {
        put("DISPLAY", &display);
    }
    // Changes come after the display, so a DISPLAY among them wins.
    for (const auto& [name, value] : changes) {
        put(name, &value);
    }
    // The pointers are taken only after every edit, and nothing is added afterwards, so they stay
    // valid until exec.
    for (std::string& w : words_) {
        argv_.push_back(w.data());
    }
    argv_.push_back(nullptr);
    for (std::string& e : environment_) {
        envp_.push_back(e.data());
    }
    envp_.push_back(nullptr);
}

void Command::exec() const
{
    execvpe(argv_[0], argv_.data(), envp_.data());
    _exit(127);
}

Program::Program(std::vector<std::string> command, const std::string& display,
                 const Options& options)
{
    // What the program reads from and writes to: [0] its side, [1] ours.
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    if (options.onTerminal) {
        // The master side lands in in[1] and the slave in in[0]. One descriptor serves both
        // directions, so out shares it.
        if (openpty(&in[1], &in[0], nullptr, nullptr, nullptr) != 0) {
            return;
        }
        out[0] = in[0];
        out[1] = in[1];
    } else {
        int inPipe[2], outPipe[2];
        if (pipe(inPipe) != 0 || pipe(outPipe) != 0) {
            return;
        }
        in[0] = inPipe[0];
        in[1] = inPipe[1];
        // The indices are crossed so [0] is always the program's end: here the write end.
        out[0] = outPipe[1];
        out[1] = outPipe[0];
        if (options.outputReaderGone) {
            // The read end is closed before the fork, so the program's writes find no reader.
            close(out[1]);
            out[1] = -1;
        }
    }
    int errPipe[2];
    if (pipe(errPipe) != 0) {
        return;
    }
    err[0] = errPipe[1];
    err[1] = errPipe[0];
    if (!options.typedAhead.empty()) {
        write(in[1], options.typedAhead.data(), options.typedAhead.size());
    }
    const Command prepared(std::move(command), display, options.environment);
    pid_ = fork();
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // An ignored SIGPIPE would carry across exec, so the default is restored.
        signal(SIGPIPE, SIG_DFL);
        if (options.onTerminal) {
            // setsid leaves the child with no controlling terminal, which TIOCSCTTY then sets to
            // the slave side.
            setsid();
            ioctl(in[0], TIOCSCTTY, 0);
        }
        dup2(in[0], STDIN_FILENO);
        dup2(out[0], STDOUT_FILENO);
        if (options.errorsToOutput) {
            dup2(out[0], STDERR_FILENO);
        } else if (options.errorsDiscarded) {
            dup2(open("/dev/null", O_WRONLY), STDERR_FILENO);
        } else {
            dup2(err[0], STDERR_FILENO);
        }
        // Closing every inherited descriptor from 3 up, the parent's pipe ends among them, lets
        // the program see end of file once the test closes its side.
        for (int fd = 3; fd < 1024; ++fd) {
            close(fd);
        }
        // These run after the dup2 calls, so the program starts with those standard descriptors
        // closed.
        if (options.closeStdin) {
            close(STDIN_FILENO);
        }
        if (options.closeStdout) {
            close(STDOUT_FILENO);
        }
        if (options.closeStderr) {
            close(STDERR_FILENO);
        }
        prepared.exec();
    }
    if (options.onTerminal) {
        // On a terminal, out[0] is in[0], so it is closed only once.
        CloseAll({in[0], err[0]});
    } else {
        CloseAll({in[0], out[0], err[0]});
    }
    in_ = in[1];
    out_ = out[1];
    err_ = err[1];
}

Program::Program(std::vector<std::string> command, const std::string& display)
    : Program(std::move(command), display, Options{})
{
}

Program::~Program()
{
    if (pid_ > 0 && !exit_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    // On a terminal, out_ is in_ and is not closed twice.
    CloseAll({in_, out_ == in_ ? -1 : out_, err_});
}

void Program::type(const std::string& keys)
{
    write(in_, keys.data(), keys.size());
}

void Program::closeInput()
{
    // On a terminal, closing input closes output too, so reading stops.
    if (out_ == in_) {
        out_ = -1;
    }
    close(in_);
    in_ = -1;
}

bool Program::readUntil(const std::string& until, std::chrono::milliseconds limit)
{
    return ReadUntil(out_, output_, until, Clock::now() + limit);
}

std::optional<Exit> Program::wait(std::chrono::milliseconds limit)
{
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        int status = 0;
        // WNOHANG returns 0 while the child still runs.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            Exit e;
            e.exited = WIFEXITED(status);
            // -1 when a signal ended it; `signal` then holds its number.
            e.code = e.exited ? WEXITSTATUS(status) : -1;
            e.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            exit_ = e;
            // What others of the run (wine's console) still write comes
            // soon after.
            while (ReadSome(out_, output_, Clock::now() + 300ms)) {
            }
            return e;
        }
        // With no output descriptor, ReadSome returns at once, so a short sleep keeps the loop
        // from spinning.
        if (out_ < 0) {
            std::this_thread::sleep_for(20ms);
        }
        // Reading while waiting keeps the pipe from filling and blocking the program's writes.
        ReadSome(out_, output_, Clock::now() + 20ms);
    }
    return std::nullopt;
}

bool Program::running()
{
    int status = 0;
    // Once wait has reaped the child, waitpid is not asked again.
    return !exit_ && waitpid(pid_, &status, WNOHANG) == 0;
}

std::string Program::errors()
{
    // Only what is already waiting on standard error is returned.
    return Drain(err_);
}

}  // namespace e2e
