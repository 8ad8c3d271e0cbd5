// The console service: text to standard output, and key presses from the
// terminal (or whatever standard input is) and from the window into one queue.
//
// On a terminal in the foreground, start-up throws away input already typed
// and switches to non-canonical input without echo, keeping the signal keys
// and output processing; the settings found are put back on every way out:
// at exit, and on SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE, which then end
// the process as they would have. Ctrl+Z puts them back while stopped. A
// program in the background leaves the terminal alone and reads no keys.

#include "platform/console.h"
#include "platform/io.h"
#include "platform/kit.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

enum class Input { none, terminal, stream };

Input input = Input::none;
bool started = false;

// Terminal settings found at start-up, for every way out.
struct termios original {};
volatile sig_atomic_t haveOriginal = 0;
struct termios running {};

// Key queue: a fixed ring, so reading keys never allocates.
constexpr unsigned queueSize = 256;
char queue[queueSize];
unsigned queueHead = 0;
unsigned queueCount = 0;

// Bytes read from standard input that do not yet form a whole key.
unsigned char pending[64];
std::size_t pendingCount = 0;

// How long the rest of an escape sequence may take to arrive.
constexpr int sequenceWaitMs = 30;

void restoreTerminal()
{
    if (haveOriginal) {
        // Allowed from the background too: with SIGTTOU ignored, tcsetattr
        // does not stop the process.
        struct sigaction ignore {
        }, previous{};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGTTOU, &ignore, &previous);
        tcsetattr(STDIN_FILENO, TCSANOW, &original);
        sigaction(SIGTTOU, &previous, nullptr);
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

void installStopHandler();

extern "C" void onStop(int)
{
    const int savedErrno = errno;
    restoreTerminal();
    signal(SIGTSTP, SIG_DFL);
    raise(SIGTSTP);
    // Continued: take the terminal again if still in the foreground.
    installStopHandler();
    if (tcgetpgrp(STDIN_FILENO) == getpgrp()) {
        tcsetattr(STDIN_FILENO, TCSANOW, &running);
    }
    errno = savedErrno;
}

void installStopHandler()
{
    struct sigaction action {};
    action.sa_handler = onStop;
    action.sa_flags = SA_RESTART | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTSTP, &action, nullptr);
}

void takeTerminal()
{
    if (tcgetattr(STDIN_FILENO, &original) != 0) {
        return;
    }
    haveOriginal = 1;
    std::atexit(restoreAtExit);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        struct sigaction current {};
        sigaction(signal, nullptr, &current);
        if (current.sa_handler == SIG_IGN) {
            continue;  // ignored by whoever started us (nohup): keep it so
        }
        struct sigaction action {};
        action.sa_handler = onDeadlySignal;
        action.sa_flags = SA_RESETHAND | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
    }
    installStopHandler();

    running = original;
    running.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    running.c_cc[VMIN] = 1;
    running.c_cc[VTIME] = 0;
    // TCSAFLUSH also throws away what was typed before the program ran.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &running);
    input = Input::terminal;
}

void start()
{
    if (started) {
        return;
    }
    started = true;
    if (isatty(STDIN_FILENO) == 1) {
        if (tcgetpgrp(STDIN_FILENO) == getpgrp()) {
            takeTerminal();
        }
    } else if (fcntl(STDIN_FILENO, F_GETFD) != -1) {
        input = Input::stream;
    }
}

void push(char character)
{
    if (queueCount < queueSize) {
        queue[(queueHead + queueCount) % queueSize] = character;
        ++queueCount;
    }
}

bool readable(int timeoutMs)
{
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    return poll(&fd, 1, timeoutMs) > 0 && (fd.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// Reads what standard input has without waiting longer than `timeoutMs`.
// End of input means no more keys from there.
void readInput(int timeoutMs)
{
    if (input == Input::none || pendingCount == sizeof pending || !readable(timeoutMs)) {
        return;
    }
    const ssize_t n = read(STDIN_FILENO, pending + pendingCount, sizeof pending - pendingCount);
    if (n > 0) {
        pendingCount += static_cast<std::size_t>(n);
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        input = Input::none;
    }
}

// Turns the bytes read into key presses; a sequence cut short gets a moment
// for its rest, then counts as one key as it stands.
void decodePending()
{
    bool waited = false;
    while (pendingCount > 0) {
        const bool whole = waited || input != Input::terminal;
        const console::Key key = console::decodeKey(pending, pendingCount, whole);
        if (key.length == 0) {
            waited = true;
            readInput(sequenceWaitMs);
            continue;
        }
        push(key.character);
        std::memmove(pending, pending + key.length, pendingCount - key.length);
        pendingCount -= key.length;
    }
}

void gatherKeys()
{
    if (kit::windowOpen()) {
        kit::serviceWindow(std::chrono::nanoseconds::zero());
    }
    readInput(0);
    decodePending();
}

void writeAll(const char* text, std::size_t length)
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

}  // namespace

namespace console {

Key decodeKey(const unsigned char* bytes, std::size_t count, bool whole)
{
    constexpr unsigned char escape = 0x1b;
    auto incomplete = [&]() { return whole ? Key{count, 0} : Key{0, 0}; };
    // A character: ASCII as itself; longer UTF-8 sequences read as 0.
    auto character = [&](std::size_t at) -> Key {
        const unsigned char lead = bytes[at];
        if (lead < 0x80) {
            return {at + 1, static_cast<char>(lead)};
        }
        const std::size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
        if (lead >= 0xf8 || length == 1) {
            return {at + 1, 0};
        }
        for (std::size_t k = 1; k < length; ++k) {
            if (at + k >= count) {
                return incomplete();
            }
            if ((bytes[at + k] & 0xc0) != 0x80) {
                return {at + k, 0};
            }
        }
        return {at + length, 0};
    };

    if (count == 0) {
        return {0, 0};
    }
    if (bytes[0] != escape) {
        return character(0);
    }
    if (count == 1) {
        return whole ? Key{1, static_cast<char>(escape)} : Key{0, 0};
    }
    if (bytes[1] == '[') {
        // Control sequence: parameters and intermediates, then a final byte.
        // The Linux console's F1 to F5 are ESC [ [ and a letter.
        if (count >= 3 && bytes[2] == '[') {
            return count >= 4 ? Key{4, 0} : incomplete();
        }
        for (std::size_t k = 2; k < count; ++k) {
            if (bytes[k] >= 0x40 && bytes[k] <= 0x7e) {
                return {k + 1, 0};
            }
            if (bytes[k] < 0x20 || bytes[k] > 0x3f) {
                return {k, 0};
            }
        }
        return incomplete();
    }
    if (bytes[1] == 'O') {
        return count >= 3 ? Key{3, 0} : incomplete();
    }
    if (bytes[1] == escape) {
        return {1, static_cast<char>(escape)};
    }
    // Alt with a key: one key press.
    const Key rest = character(1);
    return rest.length == 0 ? rest : Key{rest.length, rest.character};
}

}  // namespace console

namespace kit {

void pushKey(char character)
{
    push(character);
}

}  // namespace kit

namespace IO {

void WrStr(const char* s)
{
    start();
    writeAll(s, std::strlen(s));
}

void WrLn()
{
    start();
    writeAll("\n", 1);
}

bool KeyPressed()
{
    start();
    if (kit::windowOpen()) {
        kit::showFrame();
    }
    gatherKeys();
    return queueCount > 0;
}

char RdKey()
{
    start();
    for (;;) {
        gatherKeys();
        if (queueCount > 0) {
            const char key = queue[queueHead];
            queueHead = (queueHead + 1) % queueSize;
            --queueCount;
            return key;
        }
        // Nothing yet: wait a little on whichever source can wake us.
        if (kit::windowOpen()) {
            kit::serviceWindow(std::chrono::milliseconds(10));
        } else if (input != Input::none) {
            readInput(-1);
        } else {
            pause();
        }
    }
}

}  // namespace IO
