// The real program on a pseudo-terminal whose session is led by a small
// job-control shell, as in an interactive shell: keys typed there, signals,
// Ctrl+Z, fg and bg. Whatever happens, the terminal is left as it was.

#include "tests/support/session.h"
#include "tests/support/x_server.h"

#include <X11/keysym.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <thread>

namespace {

using namespace e2e;

const std::vector<std::string> planeten{PROGRAM_PATH};

class OnTerminal : public OnXServer {
  protected:
    // A session running the program, with its prompt shown and its window
    // open.
    std::unique_ptr<Session> Start(Session::Options options = {})
    {
        options.display = server->name();
        auto session = std::make_unique<Session>(planeten, options);
        EXPECT_TRUE(session->readUntil(prompt)) << session->errors();
        EXPECT_NE(AwaitWindow(), 0u);
        return session;
    }

    static void ExpectLeftAsFound(const Session& session)
    {
        EXPECT_TRUE(SameSettings(session.settingsBefore(), session.settings()));
    }
};

TEST_F(OnTerminal, KeyTypedEndsTheRunAndRestoresTheTerminal)
{
    const struct Case {
        const char* name;
        std::string keys;
    } cases[] = {
        {"letter", "x"},
        {"cursor key", "\x1b[A"},
        {"function key", "\x1b[15~"},
        {"application cursor key", "\x1bOB"},
        {"lone Esc", "\x1b"},
        // Flow control's keys, which would otherwise stop and start output.
        {"Ctrl+S", "\x13"},
        {"Ctrl+Q", "\x11"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = Start({.typedAhead = "typed ahead"});
        ASSERT_NE(session->settingsBefore().c_iflag & IXON, 0u) << "flow control to give back";
        // What was typed before the start was thrown away, not read as a key.
        EXPECT_EQ(session->report(200ms), "");
        // While running: no echo, no line editing, but Ctrl+C still works.
        const termios during = session->settings();
        EXPECT_EQ(during.c_lflag & (ECHO | ICANON), 0u);
        EXPECT_NE(during.c_lflag & ISIG, 0u);
        EXPECT_NE(during.c_oflag & OPOST, 0u);

        session->type(c.keys);
        EXPECT_EQ(session->report(), "exited 0");
        // The terminal itself echoed what was typed ahead, before the start.
        EXPECT_EQ(session->output(), "typed ahead" + endingOnTerminal);
        ExpectLeftAsFound(*session);
        EXPECT_EQ(session->unread(), 0) << "the whole key is taken";
        ASSERT_TRUE(AwaitNoWindow()) << "the last run's window stays";
    }
}

// Standard input a terminal that is not the controlling one: no job control
// applies there, so the program has it for the whole run, as its own.
TEST_F(OnTerminal, KeysFromATerminalThatIsNotTheControllingOne)
{
    const struct Case {
        const char* name;
        Session::Input input;
        std::string typed;  // typed into that terminal, or
        int signal;         // sent to the process
        std::string expected;
    } cases[] = {
        {"own session, a key", Session::Input::ownSession, "x", 0, "exited 0"},
        {"another terminal, a key", Session::Input::another, "x", 0, "exited 0"},
        // The signal keys there would reach that terminal's foreground job,
        // not the program: they are keys.
        {"own session, Ctrl+C", Session::Input::ownSession, "\x03", 0, "exited 0"},
        {"another terminal, Ctrl+\\", Session::Input::another, "\x1c", 0, "exited 0"},
        {"another terminal, SIGTERM", Session::Input::another, "", SIGTERM,
         "killed " + std::to_string(SIGTERM)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = Start({.typedAhead = "typed ahead", .input = c.input});
        EXPECT_TRUE(session->awaitRunSettings()) << "not taken";
        // What was typed before the start was thrown away, not read as a key.
        EXPECT_EQ(session->report(200ms), "");
        if (c.signal != 0) {
            session->command("kill " + std::to_string(c.signal));
        } else {
            session->type(c.typed);
        }
        EXPECT_EQ(session->report(), c.expected);
        ExpectLeftAsFound(*session);
        EXPECT_TRUE(session->sessionTerminalAsFound());
        // Enter, for the shell there: nothing else typed reaches it.
        session->type("\n");
        EXPECT_EQ(session->takeUnread(), "\n");
        ASSERT_TRUE(AwaitNoWindow()) << "the last run's window stays";
    }
}

TEST_F(OnTerminal, OnlyTheKeyThatEndsTheRunIsRead)
{
    const struct Case {
        const char* name;
        std::string typed;
        std::string left;
    } cases[] = {
        {"letter, then a command", "xls\n", "ls\n"},
        {"cursor key, then a command", "\x1b[Dls\n", "ls\n"},
        {"two letters", "qq", "q"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = Start();
        session->type(c.typed);
        EXPECT_EQ(session->report(), "exited 0");
        EXPECT_EQ(session->takeUnread(), c.left);
        ExpectLeftAsFound(*session);
        ASSERT_TRUE(AwaitNoWindow()) << "the last run's window stays";
    }
}

TEST_F(OnTerminal, DeadlySignalsRestoreTheTerminalAndEndTheRunAsThemselves)
{
    const struct Case {
        const char* name;
        std::string typed;  // typed into the terminal, or
        int signal;         // sent to the process
        int expected;
    } cases[] = {
        {"Ctrl+C", "\x03", 0, SIGINT},     {"Ctrl+\\", "\x1c", 0, SIGQUIT},
        {"SIGTERM", "", SIGTERM, SIGTERM}, {"SIGHUP", "", SIGHUP, SIGHUP},
        {"SIGSEGV", "", SIGSEGV, SIGSEGV}, {"SIGABRT", "", SIGABRT, SIGABRT},
        {"SIGBUS", "", SIGBUS, SIGBUS},    {"SIGFPE", "", SIGFPE, SIGFPE},
        {"SIGUSR1", "", SIGUSR1, SIGUSR1}, {"SIGALRM", "", SIGALRM, SIGALRM},
        {"SIGXCPU", "", SIGXCPU, SIGXCPU}, {"a real-time signal", "", SIGRTMIN + 3, SIGRTMIN + 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = Start();
        ASSERT_TRUE(session->awaitRunSettings());
        if (c.signal != 0) {
            session->command("kill " + std::to_string(c.signal));
        } else {
            session->type(c.typed);
        }
        EXPECT_EQ(session->report(), "killed " + std::to_string(c.expected));
        // No closing line end.
        EXPECT_EQ(session->output(), "\r\n" + prompt);
        ExpectLeftAsFound(*session);
        ASSERT_TRUE(AwaitNoWindow()) << "the last run's window stays";
    }
}

TEST_F(OnTerminal, HangupIgnoredAtTheStartStaysIgnored)
{
    auto session = Start({.ignoreHangup = true});
    session->command("kill " + std::to_string(SIGHUP));
    EXPECT_EQ(session->report(500ms), "");
    session->type("x");
    EXPECT_EQ(session->report(), "exited 0");
    ExpectLeftAsFound(*session);
}

TEST_F(OnTerminal, StoppedWithCtrlZThenContinuedInTheBackgroundThenInTheForeground)
{
    auto session = Start();
    ASSERT_TRUE(session->awaitRunSettings());
    session->type("\x1a");
    ASSERT_EQ(session->report(), "stopped " + std::to_string(SIGTSTP));
    ExpectLeftAsFound(*session);

    session->command("bg");
    ASSERT_EQ(session->report(), "continued");
    std::this_thread::sleep_for(200ms);
    ExpectLeftAsFound(*session);
    // A line typed for the shell meanwhile is not the program's: it neither
    // reads it nor stops for trying to.
    session->type("ls\n");
    EXPECT_EQ(session->report(700ms), "");
    EXPECT_EQ(session->takeUnread(), "ls\n");

    // Running in the background: fg gives it the terminal and SIGCONT.
    session->command("fg");
    ASSERT_TRUE(session->awaitRunSettings()) << "not taken again after fg";
    session->type("x");
    EXPECT_EQ(session->report(), "exited 0");
    ExpectLeftAsFound(*session);
    EXPECT_EQ(session->unread(), 0);
}

TEST_F(OnTerminal, StoppedWithCtrlZThenBroughtBack)
{
    auto session = Start();
    ASSERT_TRUE(session->awaitRunSettings());
    session->type("\x1a");
    ASSERT_EQ(session->report(), "stopped " + std::to_string(SIGTSTP));
    ExpectLeftAsFound(*session);
    session->command("fg");
    ASSERT_EQ(session->report(), "continued");
    ASSERT_TRUE(session->awaitRunSettings());
    session->type("x");
    EXPECT_EQ(session->report(), "exited 0");
    ExpectLeftAsFound(*session);
}

TEST_F(OnTerminal, StoppedByAnyStopSignalThenBroughtBack)
{
    // SIGTTIN and SIGTTOU stop it as Ctrl+Z does: the settings go back first.
    // SIGSTOP cannot be seen: the settings stay the run's until the shell
    // puts its own in place, as shells do when a job stops; after fg the
    // program must take the terminal again.
    const struct Case {
        int signal;
        bool seen;
    } cases[] = {{SIGTTIN, true}, {SIGTTOU, true}, {SIGSTOP, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(strsignal(c.signal));
        auto session = Start();
        ASSERT_TRUE(session->awaitRunSettings());
        session->command("kill " + std::to_string(c.signal));
        ASSERT_EQ(session->report(), "stopped " + std::to_string(c.signal));
        if (c.seen) {
            ExpectLeftAsFound(*session);
        } else {
            session->changeSettings(session->settingsBefore());
        }
        session->command("fg");
        ASSERT_EQ(session->report(), "continued");
        ASSERT_TRUE(session->awaitRunSettings()) << "not taken again after fg";
        session->type("x");
        EXPECT_EQ(session->report(), "exited 0");
        ExpectLeftAsFound(*session);
        ASSERT_TRUE(AwaitNoWindow()) << "the last run's window stays";
    }
}

TEST_F(OnTerminal, SettingsChangedWhileStoppedAreTheOnesKeptAndLeft)
{
    // Stopped, the user runs `stty intr ^G -ixon`: the run then stops on
    // Ctrl+G, and the terminal is left with the new settings, not the old.
    auto session = Start();
    ASSERT_TRUE(session->awaitRunSettings());
    session->type("\x1a");
    ASSERT_EQ(session->report(), "stopped " + std::to_string(SIGTSTP));
    ExpectLeftAsFound(*session);
    termios changed = session->settingsBefore();
    changed.c_cc[VINTR] = '\x07';
    changed.c_iflag &= static_cast<tcflag_t>(~IXON);
    session->changeSettings(changed);
    session->command("fg");
    ASSERT_EQ(session->report(), "continued");
    ASSERT_TRUE(session->awaitRunSettings()) << "not taken again after fg";
    EXPECT_EQ(session->settings().c_cc[VINTR], '\x07');
    session->type("\x07");
    EXPECT_EQ(session->report(), "killed " + std::to_string(SIGINT));
    EXPECT_TRUE(SameSettings(session->settings(), changed));
}

TEST_F(OnTerminal, TerminalTakenBackWhileRunningGetsItsSettingsBack)
{
    auto session = Start();
    ASSERT_TRUE(session->awaitRunSettings());
    // Out of the foreground without being stopped: the settings go back at
    // once, from the background, and that does not stop the program.
    session->command("take");
    EXPECT_TRUE(session->awaitSettingsBefore()) << "the settings were not given back";
    EXPECT_EQ(session->report(700ms), "") << "stopped for giving them back from the background";
    // A line typed for the shell meanwhile is not the program's.
    session->type("ls\n");
    EXPECT_EQ(session->report(700ms), "");
    EXPECT_EQ(session->takeUnread(), "ls\n");
    ExpectLeftAsFound(*session);

    session->command("fg");
    ASSERT_TRUE(session->awaitRunSettings()) << "not taken again after fg";
    session->type("x");
    EXPECT_EQ(session->report(), "exited 0");
    ExpectLeftAsFound(*session);
    EXPECT_EQ(session->unread(), 0);
}

TEST_F(OnTerminal, InTheBackgroundTheTerminalIsLeftAlone)
{
    auto session = Start({.background = true});
    const Window w = AwaitWindow();
    ExpectLeftAsFound(*session);
    // A line typed meanwhile belongs to the foreground.
    session->type("x\n");
    EXPECT_EQ(session->report(700ms), "") << "stopped for reading from the background";
    EXPECT_EQ(session->unread(), 2);
    ExpectLeftAsFound(*session);
    PressInWindow(w, {}, XK_Return);
    EXPECT_EQ(session->report(), "exited 0");
    ExpectLeftAsFound(*session);
}

TEST_F(OnTerminal, StartedInTheBackgroundThenBroughtToTheForeground)
{
    auto session = Start({.background = true});
    std::this_thread::sleep_for(200ms);
    ExpectLeftAsFound(*session);
    session->command("fg");
    ASSERT_TRUE(session->awaitRunSettings()) << "the terminal is not taken after fg";
    session->type("x");
    EXPECT_EQ(session->report(), "exited 0");
    ExpectLeftAsFound(*session);
    EXPECT_EQ(session->unread(), 0);
}

TEST_F(OnTerminal, WindowSystemGoingAwayIsReportedOnALineOfItsOwn)
{
    auto session = Start();
    server->abandonConnection();
    server->stop();
    const std::string end = session->report();
    EXPECT_TRUE(end.rfind("exited ", 0) == 0 && end != "exited 0") << end;
    EXPECT_EQ(session->output(), endingOnTerminal);
    EXPECT_NE(session->errors(), "") << end;
    ExpectLeftAsFound(*session);
}

}  // namespace
