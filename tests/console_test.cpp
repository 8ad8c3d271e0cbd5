// The terminal's settings on a pseudo-terminal that is the program's
// controlling terminal, with the program in the foreground, or that is
// standard input without being the controlling terminal: a signal that
// arrives just as the program takes the terminal still finds the settings
// put back.

#include "platform/io.h"

#include <gtest/gtest.h>

#include <csignal>
#include <dlfcn.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <tuple>
#include <unistd.h>

namespace {

// The signal to raise right after the terminal's settings first change to
// non-canonical input, between the change and whatever follows it.
volatile sig_atomic_t raiseAfterTaking = 0;

}  // namespace

// Stands in for the C library's, which it calls.
extern "C" int tcsetattr(int fd, int action, const struct termios* settings)
{
    using Real = int (*)(int, int, const struct termios*);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "tcsetattr"));
    const int result = real(fd, action, settings);
    if (result == 0 && raiseAfterTaking != 0 && (settings->c_lflag & ICANON) == 0) {
        const int signal = raiseAfterTaking;
        raiseAfterTaking = 0;
        raise(signal);
    }
    return result;
}

namespace {

// The signal, and whether the terminal is the controlling one.
class SignalWhileTakingTheTerminal : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(SignalWhileTakingTheTerminal, LeavesItAsFound)
{
    const auto [signal, controlling] = GetParam();
    int controller = -1, terminal = -1;
    ASSERT_EQ(openpty(&controller, &terminal, nullptr, nullptr, nullptr), 0);
    termios found{};
    ASSERT_EQ(tcgetattr(terminal, &found), 0);
    ASSERT_NE(found.c_lflag & ICANON, 0u);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A session of its own, led by the program, with the terminal as its
        // standard input, and as its controlling one (the program in the
        // foreground) or not (no controlling terminal at all).
        setsid();
        if (controlling) {
            ioctl(terminal, TIOCSCTTY, 0);
        }
        dup2(terminal, STDIN_FILENO);
        close(controller);
        const int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, STDOUT_FILENO);
        raiseAfterTaking = signal;
        IO::WrLn();  // claims the terminal
        _exit(0);
    }
    close(terminal);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
    termios left{};
    ASSERT_EQ(tcgetattr(controller, &left), 0);
    EXPECT_EQ(left.c_lflag, found.c_lflag);
    EXPECT_EQ(left.c_iflag, found.c_iflag);
    EXPECT_EQ(left.c_cc[VMIN], found.c_cc[VMIN]);
    close(controller);
}

INSTANTIATE_TEST_SUITE_P(Console, SignalWhileTakingTheTerminal,
                         ::testing::Combine(::testing::Values(SIGTERM, SIGHUP, SIGQUIT),
                                            ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(sigabbrev_np(std::get<0>(info.param))) +
                                    (std::get<1>(info.param) ? "_controlling" : "_notControlling");
                         });

}  // namespace
