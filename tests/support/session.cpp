/*
 * Runs a command under a pseudo-terminal with a forked supervisor doing a shell's job control. The
 * constructor opens the session pty, and a second pty for input when asked, forks the supervisor
 * into Shell, and keeps three pipes: commands to it, reports from it and the program's stderr.
 * Shell forks the program into its own process group or session, may give it the foreground, then
 * loops: it reports stops, continues and the exit on the reports pipe and acts on "fg", "bg",
 * "take" and "kill N" lines. The test side types into master_, reads terminal output from
 * sessionMaster_ and reads or sets termios on slave_.
 */
#include "tests/support/session.h"

#include "tests/support/program.h"

#include <csignal>
#include <cstring>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace e2e {

Session::Session(std::vector<std::string> command, const Options& options)
{
    int commands[2], reports[2], errors[2];
    if (openpty(&sessionMaster_, &sessionSlave_, nullptr, nullptr, nullptr) != 0 ||
        pipe(commands) != 0 || pipe(reports) != 0 || pipe(errors) != 0) {
        return;
    }
    // Taken before anything runs, for sessionTerminalAsFound.
    tcgetattr(sessionSlave_, &sessionBefore_);
    if (options.input == Input::another) {
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
            return;
        }
    } else {
        // Input shares the session pty, so both pairs hold the same descriptors.
        master_ = sessionMaster_;
        slave_ = sessionSlave_;
    }
    tcgetattr(slave_, &before_);
    if (!options.typedAhead.empty()) {
        // Written before the fork, so these keys are queued before the program can read.
        write(master_, options.typedAhead.data(), options.typedAhead.size());
    }
    shell_ = fork();
    if (shell_ == 0) {
        // The supervisor dies with the test process.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        close(sessionMaster_);
        if (master_ != sessionMaster_) {
            close(master_);
        }
        close(commands[1]);
        close(reports[0]);
        close(errors[0]);
        // Shell leaves only through _exit, so the child never runs the parent's lines below.
        Shell(command, options, commands[0], reports[1], errors[1]);
    }
    close(commands[0]);
    close(reports[1]);
    close(errors[1]);
    commands_ = commands[1];
    reports_ = reports[0];
    errors_ = errors[0];
}

Session::~Session()
{
    if (shell_ > 0) {
        // The supervisor is asked to kill the program first, then killed and reaped itself.
        command("kill 9");
        kill(shell_, SIGKILL);
        waitpid(shell_, nullptr, 0);
    }
    // With shared descriptors these are closed in the loop below, so they are skipped here.
    if (master_ != sessionMaster_) {
        for (int fd : {master_, slave_}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    for (int fd : {sessionMaster_, sessionSlave_, commands_, reports_, errors_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

void Session::command(const std::string& line)
{
    const std::string text = line + "\n";
    write(commands_, text.data(), text.size());
}

std::string Session::report(std::chrono::milliseconds limit)
{
    const auto end = Clock::now() + limit;
    for (;;) {
        // Bytes after the first newline stay in reported_ for the next call; the empty string
        // means no whole line came in time.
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

void Session::type(const std::string& keys)
{
    write(master_, keys.data(), keys.size());
}

bool Session::readUntil(const std::string& until, std::chrono::milliseconds limit)
{
    return ReadUntil(sessionMaster_, output_, until, Clock::now() + limit);
}

const std::string& Session::output()
{
    // Reads until 100 ms pass with nothing new.
    while (ReadSome(sessionMaster_, output_, Clock::now() + 100ms)) {
    }
    return output_;
}

termios Session::settings() const
{
    termios now{};
    tcgetattr(slave_, &now);
    return now;
}

void Session::changeSettings(const termios& to)
{
    tcsetattr(slave_, TCSANOW, &to);
}

bool Session::awaitRunSettings(std::chrono::milliseconds limit) const
{
    const auto end = Clock::now() + limit;
    do {
        // Run settings are ECHO and ICANON both off.
        if ((settings().c_lflag & (ECHO | ICANON)) == 0) {
            return true;
        }
        std::this_thread::sleep_for(5ms);
    } while (Clock::now() < end);
    return false;
}

bool Session::awaitSettingsBefore(std::chrono::milliseconds limit) const
{
    const auto end = Clock::now() + limit;
    do {
        if (SameSettings(settings(), before_)) {
            return true;
        }
        std::this_thread::sleep_for(5ms);
    } while (Clock::now() < end);
    return false;
}

bool Session::sessionTerminalAsFound() const
{
    termios now{};
    tcgetattr(sessionSlave_, &now);
    return SameSettings(now, sessionBefore_);
}

int Session::unread() const
{
    int waiting = -1;
    // Bytes queued for reading on the input terminal; stays -1 if the ioctl fails.
    ioctl(slave_, FIONREAD, &waiting);
    return waiting;
}

std::string Session::takeUnread()
{
    std::string text;
    // Reads the slave directly, taking input the program left unread.
    ReadSome(slave_, text, Clock::now() + 100ms);
    return text;
}

std::string Session::errors()
{
    return Drain(errors_);
}

void Session::Shell(std::vector<std::string>& command, const Options& options, int commands,
                    int reports, int errors)
{
    // setsid makes the supervisor a session leader, so TIOCSCTTY can make the session pty its
    // controlling terminal.
    setsid();
    ioctl(sessionSlave_, TIOCSCTTY, 0);
    // Ignoring SIGTTOU lets it call tcsetpgrp while not in the foreground.
    for (int s : {SIGTTOU, SIGTTIN, SIGTSTP, SIGINT, SIGQUIT}) {
        signal(s, SIG_IGN);
    }
    const bool ownSession = options.input == Input::ownSession;
    const bool foreground = !options.background && !ownSession;
    // Prepared before the fork, so the child only has to exec.
    const Command prepared(std::move(command), options.display);
    const pid_t program = fork();
    if (program == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (ownSession) {
            setsid();
        } else {
            setpgid(0, 0);
        }
        if (foreground) {
            // Parent and child both set the group and foreground, so it holds whichever runs
            // first.
            tcsetpgrp(sessionSlave_, getpid());
        }
        // The child inherits the supervisor's ignored signals; these go back to default, SIGPIPE
        // too.
        for (int s : {SIGTTOU, SIGTTIN, SIGTSTP, SIGINT, SIGQUIT, SIGPIPE}) {
            signal(s, SIG_DFL);
        }
        if (options.ignoreHangup) {
            signal(SIGHUP, SIG_IGN);
        }
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        dup2(slave_, STDIN_FILENO);
        dup2(sessionSlave_, STDOUT_FILENO);
        dup2(errors, STDERR_FILENO);
        // Every inherited descriptor from 3 to 1023 is closed, pipes and pty masters included.
        for (int fd = 3; fd < 1024; ++fd) {
            close(fd);
        }
        prepared.exec();
    }
    // Its own session makes it a group's leader, which it must become itself.
    if (!ownSession) {
        setpgid(program, program);
    }
    if (foreground) {
        tcsetpgrp(sessionSlave_, program);
    }
    auto say = [&](const std::string& line) {
        const std::string text = line + "\n";
        write(reports, text.data(), text.size());
    };
    std::string pending;
    for (;;) {
        int status = 0;
        // WNOHANG keeps the loop going; WUNTRACED and WCONTINUED report stops and continues.
        if (waitpid(program, &status, WNOHANG | WUNTRACED | WCONTINUED) == program) {
            if (WIFSTOPPED(status)) {
                // The supervisor takes the foreground back on a stop, as a shell does.
                tcsetpgrp(sessionSlave_, getpgrp());
                say("stopped " + std::to_string(WSTOPSIG(status)));
            } else if (WIFCONTINUED(status)) {
                say("continued");
            } else {
                tcsetpgrp(sessionSlave_, getpgrp());
                say(WIFEXITED(status) ? "exited " + std::to_string(WEXITSTATUS(status))
                                      : "killed " + std::to_string(WTERMSIG(status)));
                // The program is gone; exiting closes the report pipe after the last line.
                _exit(0);
            }
        }
        // The 5 ms wait also sets the loop's pace.
        if (ReadSome(commands, pending, Clock::now() + 5ms)) {
            for (auto newline = pending.find('\n'); newline != std::string::npos;
                 newline = pending.find('\n')) {
                const std::string line = pending.substr(0, newline);
                pending.erase(0, newline + 1);
                if (line == "fg") {
                    tcsetpgrp(sessionSlave_, program);
                    // A negative pid signals the whole group.
                    kill(-program, SIGCONT);
                } else if (line == "bg") {
                    kill(-program, SIGCONT);
                } else if (line == "take") {
                    tcsetpgrp(sessionSlave_, getpgrp());
                } else if (line.rfind("kill ", 0) == 0) {
                    // "kill 9" sends SIGKILL to the program alone, not its group.
                    kill(program, std::stoi(line.substr(5)));
                }
            }
        }
    }
}

bool SameSettings(const termios& a, const termios& b)
{
    // Flags and control characters are compared; line speeds are not.
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

}  // namespace e2e
