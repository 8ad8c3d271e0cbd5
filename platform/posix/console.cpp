// The console on POSIX: text to standard output, key presses from standard
// input.
//
// Start-up first makes sure descriptors 0 to 2 are open, so that nothing the
// program opens later (the display connection) takes their place and
// receives its text. SIGPIPE is ignored: a write to a reader that has gone
// fails where it is made, so a display server that hangs up is a lost
// display, and output nobody reads is dropped while the animation goes on.
//
// A terminal is used while it is the program's: the controlling terminal
// while the program's process group has it in the foreground, any other
// terminal (`setsid`, `< /dev/pts/N`), where no job control applies, for the
// whole run. Then input typed before the start is thrown away and input is
// non-canonical without echo, keeping output processing, and without flow
// control, so that Ctrl+S and Ctrl+Q are keys like any other rather than
// stopping the output. The signal keys stay on the controlling terminal;
// on any other one they would signal whatever that terminal has in its
// foreground, not the program, so there Ctrl+C and Ctrl+\ are keys too. The settings found when
// the program takes the terminal are put back whenever it leaves the foreground (Ctrl+Z, a stop by
// SIGTTIN or SIGTTOU, `bg`), taken again, as they are then (`stty` while it was stopped), when it
// returns (`fg`, or a continue after a stop it could not see, SIGSTOP), and put back on every way
// out: at exit, and on every signal whose default is to end the process, which then ends it as that
// signal would. Signals that were ignored at start stay ignored (nohup).
//
// Only the bytes of one key press are read at a time, and only while no key
// is queued. A pipe or a file gives one key press per byte; its end is none.

#include "platform/backend.h"
#include "platform/keys.h"
#include "platform/posix/window.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

enum class Input { none, terminal, stream };

Input input = Input::none;

// Terminal settings found when the program last took the terminal, and
// those of the run made from them.
struct termios original {};
struct termios running {};
volatile sig_atomic_t haveOriginal = 0;
// Whether the terminal has the run's settings now.
volatile sig_atomic_t taken = 0;
// Whether standard input is the controlling terminal, shared with other
// jobs, or one that is the program's alone.
volatile sig_atomic_t controlling = 1;

// How long the rest of an escape sequence may take to arrive.
constexpr int sequenceWaitMs = 30;

// Room for the longest key press a terminal sends, and bytes of a malformed
// one left over for the next key.
unsigned char pending[32];
std::size_t pendingCount = 0;

// The kit asked for a key and got none yet: a wait may end for one.
bool keyWanted = false;

// Alternate stack, so that a crash from stack exhaustion still puts the
// terminal back.
alignas(16) char signalStack[64 * 1024];

// The program's own process group: only the program could change it, and
// it does not.
volatile pid_t ownGroup = 0;

// Safe in a signal handler.
bool terminalOurs()
{
    return controlling == 0 || tcgetpgrp(STDIN_FILENO) == ownGroup;
}

// Holds every signal off while the terminal's settings and the record of
// them change together: a stop or a deadly signal in between would find
// the record wrong, and leave the terminal raw. Safe in a signal handler.
class SignalsHeld {
  public:
    SignalsHeld()
    {
        sigset_t all;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, &previous_);
    }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

  private:
    sigset_t previous_{};
};

// Puts the found settings back. Allowed from the background too: with
// SIGTTOU ignored, tcsetattr does not stop the process. Safe in a signal
// handler.
void restoreTerminal()
{
    // Not taken: nothing to do, nor for a handler that comes now (each
    // puts back what it takes). Asked every frame, so without the cost of
    // holding signals off.
    if (taken == 0) {
        return;
    }
    const SignalsHeld held;
    if (haveOriginal != 0 && taken != 0) {
        struct sigaction ignore {
        }, previous{};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGTTOU, &ignore, &previous);
        tcsetattr(STDIN_FILENO, TCSANOW, &original);
        sigaction(SIGTTOU, &previous, nullptr);
        taken = 0;
    }
}

// The run's settings made from `found`: keys one at a time without echo,
// no flow control; the signal keys only where they signal the program.
// Safe in a signal handler.
struct termios runSettings(const struct termios& found)
{
    struct termios run = found;
    run.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    run.c_iflag &= static_cast<tcflag_t>(~IXON);
    if (controlling == 0) {
        run.c_lflag &= static_cast<tcflag_t>(~ISIG);
    }
    run.c_cc[VMIN] = 1;
    run.c_cc[VTIME] = 0;
    return run;
}

bool sameSettings(const struct termios& a, const struct termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Gives the terminal the run's settings when it is the program's, made
// from those it has now: what the user set while the program was away
// stays, and is what goes back. Safe in a signal handler.
void takeIfOurs(int when)
{
    if (taken != 0) {
        return;  // as restoreTerminal: nothing to do
    }
    const SignalsHeld held;
    struct termios found {};
    if (haveOriginal != 0 && taken == 0 && terminalOurs() && tcgetattr(STDIN_FILENO, &found) == 0) {
        original = found;
        running = runSettings(found);
        if (tcsetattr(STDIN_FILENO, when, &running) == 0) {
            taken = 1;
        }
    }
}

extern "C" void restoreAtExit()
{
    restoreTerminal();
}

extern "C" void onDeadlySignal(int signal)
{
    // Installed with SA_RESETHAND | SA_NODEFER: raising it again ends the
    // process with the status of death by this signal.
    restoreTerminal();
    raise(signal);
}

// SIGTSTP, SIGTTIN and SIGTTOU: the settings go back, then the stop.
extern "C" void onStop(int signal)
{
    const int savedErrno = errno;
    restoreTerminal();
    struct sigaction stop {
    }, previous{};
    stop.sa_handler = SIG_DFL;
    sigaction(signal, &stop, &previous);
    raise(signal);
    // Continued, in the foreground or not.
    sigaction(signal, &previous, nullptr);
    takeIfOurs(TCSANOW);
    errno = savedErrno;
}

extern "C" void onContinue(int)
{
    const int savedErrno = errno;
    // After a stop no handler saw (SIGSTOP) the terminal may have other
    // settings than the run's (a shell puts its own in place when a job
    // stops): taken no longer.
    if (taken != 0) {
        const SignalsHeld held;
        struct termios now {};
        if (taken != 0 && tcgetattr(STDIN_FILENO, &now) == 0 && !sameSettings(now, running)) {
            taken = 0;
        }
    }
    takeIfOurs(TCSANOW);
    errno = savedErrno;
}

// `blockOthers`: every other signal waits while the handler runs.
void handle(int signal, void (*handler)(int), int flags, bool blockOthers)
{
    struct sigaction current {};
    sigaction(signal, nullptr, &current);
    if (current.sa_handler == SIG_IGN) {
        return;  // ignored by whoever started us: keep it so
    }
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    if (blockOthers) {
        sigfillset(&action.sa_mask);
    } else {
        sigemptyset(&action.sa_mask);
    }
    sigaction(signal, &action, nullptr);
}

// Every signal whose default action ends the process.
void handleDeadlySignals()
{
    stack_t stack{};
    stack.ss_sp = signalStack;
    stack.ss_size = sizeof signalStack;
    sigaltstack(&stack, nullptr);
    static constexpr int deadly[] = {
        SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1,
        SIGSEGV,   SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
        SIGSTKFLT,
#endif
#ifdef SIGPOLL
        SIGPOLL,
#endif
#ifdef SIGPWR
        SIGPWR,
#endif
    };
    const int flags = SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
    for (const int signal : deadly) {
        handle(signal, onDeadlySignal, flags, true);
    }
#ifdef SIGRTMIN
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
        handle(signal, onDeadlySignal, flags, true);
    }
#endif
    // The stop handler raises its signal again to stop: it must not wait.
    for (const int signal : {SIGTSTP, SIGTTIN, SIGTTOU}) {
        handle(signal, onStop, SA_RESTART | SA_NODEFER, false);
    }
    handle(SIGCONT, onContinue, SA_RESTART, true);
}

void useTerminal()
{
    if (tcgetattr(STDIN_FILENO, &original) != 0) {
        return;
    }
    ownGroup = getpgrp();
    // Asked for its foreground, any terminal but the controlling one says it
    // is not a terminal of ours.
    controlling = tcgetpgrp(STDIN_FILENO) != -1 || errno != ENOTTY ? 1 : 0;
    running = runSettings(original);
    haveOriginal = 1;
    input = Input::terminal;
    std::atexit(restoreAtExit);
    handleDeadlySignals();
    // TCSAFLUSH also throws away what was typed before the program ran.
    takeIfOurs(TCSAFLUSH);
}

bool readable(int timeoutMs)
{
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    return poll(&fd, 1, timeoutMs) > 0 && (fd.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// Reads one byte into `pending`; false at the end of input or on an error,
// after which standard input gives no more keys.
bool readByte()
{
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, pending + pendingCount, 1);
        if (n == 1) {
            ++pendingCount;
            return true;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            return false;
        }
        input = Input::none;
        return false;
    }
}

void take(std::size_t length, char32_t character)
{
    kit::keyPressed({.character = character});
    keyWanted = false;
    std::memmove(pending, pending + length, pendingCount - length);
    pendingCount -= length;
}

// One key press from the terminal, if one is there: its bytes are read one
// at a time until they make a whole key; a sequence cut short gets a moment
// for its rest, then counts as one key as it stands. `ours`: the terminal
// is the program's now.
void readTerminalKey(bool ours)
{
    if (taken == 0 || !ours) {
        return;
    }
    if (pendingCount == 0 && (!readable(0) || !readByte())) {
        return;
    }
    for (;;) {
        const keys::Key key = keys::decodeKey(pending, pendingCount, false);
        if (key.length > 0) {
            take(key.length, key.character);
            return;
        }
        if (pendingCount == sizeof pending || !readable(sequenceWaitMs) || !readByte()) {
            const keys::Key cut = keys::decodeKey(pending, pendingCount, true);
            take(cut.length, cut.character);
            return;
        }
    }
}

}  // namespace

namespace backend {

const char* const lineEnd = "\n";

void startConsole()
{
    std::signal(SIGPIPE, SIG_IGN);
    // Descriptors 0 to 2 open before anything else opens one.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int opened = open("/dev/null", O_RDWR);
            if (opened > fd) {
                close(opened);  // unreachable while the lower ones are open
            }
        }
    }
    if (isatty(STDIN_FILENO) == 1) {
        useTerminal();
    } else {
        input = Input::stream;
    }
}

void writeConsole(const char* text, std::size_t length)
{
    while (length > 0) {
        const ssize_t n = write(STDOUT_FILENO, text, length);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;  // nowhere to report it; the animation goes on
        }
        text += n;
        length -= static_cast<std::size_t>(n);
    }
}

void pollConsole()
{
    keyWanted = true;
    switch (input) {
    case Input::terminal: {
        // Back in the foreground after `fg`, or lost it to another job.
        const bool ours = terminalOurs();
        if (ours) {
            takeIfOurs(TCSANOW);
        } else {
            restoreTerminal();
        }
        readTerminalKey(ours);
    } break;
    case Input::stream:
        if (readable(0) && readByte()) {
            take(1, pending[0]);
        }
        break;
    case Input::none:
        break;
    }
}

}  // namespace backend

void posix::consoleWaitedOn(short revents)
{
    if (revents != 0) {
        keyWanted = false;
    }
}

int posix::consoleToWaitOn()
{
    const bool readable = input == Input::stream || (input == Input::terminal && terminalOurs());
    return keyWanted && readable ? STDIN_FILENO : -1;
}
