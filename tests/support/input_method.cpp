/*
 * Builds a private IBus setup in a /tmp directory. A GSettings keyfile sets Anthy's input mode,
 * then dbus-daemon and ibus-daemon are started through Start, each in its own process group with
 * environment_. The ibus command is then polled until the Anthy engine reads back as chosen, and
 * ready() reports that together with a non-empty address. The destructor kills the groups in
 * reverse order and removes the directory.
 */
#include "tests/support/input_method.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace e2e {

InputMethod::InputMethod(const std::string& display)
{
    char dir[] = "/tmp/planeten-ime.XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        return;
    }
    dir_ = dir;
    // The session bus is a Unix socket file inside the directory; the wait below looks for that
    // file.
    bus_ = "unix:path=" + dir_ + "/bus";
    // Debian's python first: the Anthy engine is a python program.
    environment_ = {{"HOME", dir_},
                    {"XDG_CONFIG_HOME", dir_ + "/config"},
                    {"XDG_CACHE_HOME", dir_ + "/cache"},
                    {"XDG_RUNTIME_DIR", dir_},
                    {"DISPLAY", display},
                    {"DBUS_SESSION_BUS_ADDRESS", bus_},
                    {"GSETTINGS_BACKEND", "keyfile"},
                    {"PATH", "/usr/bin:/bin"}};
    // Anthy's settings, Hiragana (0) where it would start in Latin.
    const std::string settings = dir_ + "/config/glib-2.0/settings";
    // -p also creates config and config/glib-2.0.
    std::system(("mkdir -p '" + settings + "'").c_str());
    if (FILE* f = std::fopen((settings + "/keyfile").c_str(), "w")) {
        std::fputs("[org/freedesktop/ibus/engine/anthy/common]\ninput-mode=0\n", f);
        std::fclose(f);
    }
    // The bus comes first, because ibus-daemon connects to it when it starts.
    pids_.push_back(Start({"dbus-daemon", "--session", "--nofork", "--address=" + bus_}));
    for (const auto end = Clock::now() + 20s;
         access((dir_ + "/bus").c_str(), F_OK) != 0 && Clock::now() < end;) {
        std::this_thread::sleep_for(10ms);
    }
    pids_.push_back(Start({"ibus-daemon", "--xim", "--panel=disable", "--emoji-extension=disable",
                           "--config=disable"}));
    // Ready once the engine can be chosen and reads back.
    const auto end = Clock::now() + 20s;
    // The engine is asked for again every 200 ms, up to 20 seconds, until `ibus engine` prints
    // exactly "anthy\n".
    while (Clock::now() < end && Output("ibus engine") != "anthy\n") {
        Output("ibus engine anthy");
        std::this_thread::sleep_for(200ms);
    }
    address_ = Output("ibus address");
    // Trailing newlines are trimmed so an address of only newlines counts as empty.
    while (!address_.empty() && address_.back() == '\n') {
        address_.pop_back();
    }
    ready_ = Output("ibus engine") == "anthy\n" && !address_.empty();
}

InputMethod::~InputMethod()
{
    // Each in a process group of its own, with what it started.
    for (auto k = pids_.rbegin(); k != pids_.rend(); ++k) {
        if (*k > 0) {
            // A negative pid signals the whole group: Start made each pid its own group leader, so
            // helpers it spawned go too. Going in reverse stops ibus-daemon before its bus.
            kill(-*k, SIGTERM);
            waitpid(*k, nullptr, 0);
        }
    }
    if (!dir_.empty()) {
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }
}

Environment InputMethod::environment() const
{
    return {{"DBUS_SESSION_BUS_ADDRESS", bus_}, {"XDG_CONFIG_HOME", dir_ + "/config"},
            {"XMODIFIERS", "@im=ibus"},         {"SDL_IM_MODULE", "ibus"},
            {"GTK_IM_MODULE", "ibus"},          {"QT_IM_MODULE", "ibus"}};
}

pid_t InputMethod::Start(std::vector<std::string> args) const
{
    const pid_t pid = fork();
    if (pid == 0) {
        // A group of its own lets the destructor signal the daemon with everything it started.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        Silence();
        // Only environment_ reaches the daemons, as in Output.
        clearenv();
        for (const auto& [name, value] : environment_) {
            setenv(name.c_str(), value.c_str(), 1);
        }
        Exec(std::move(args));
    }
    return pid;
}

std::string InputMethod::Output(const std::string& command) const
{
    // env -i starts from an empty environment, matching Start. Values are single-quoted, and error
    // output is discarded so only standard output is compared.
    std::string line = "env -i";
    for (const auto& [name, value] : environment_) {
        line.append(" ").append(name).append("='").append(value).append("'");
    }
    return OutputOf(line + " " + command + " 2>/dev/null");
}

}  // namespace e2e
