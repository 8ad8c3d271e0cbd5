/*
 * Helpers for the end-to-end harness, built on POSIX calls: reads from a descriptor bounded by a
 * deadline, stopping and reaping a child, running a program in a forked child, and capturing a
 * shell command's output. ReadUntil and Drain both loop over ReadSome. Drain passes the current
 * time as its deadline, so poll waits zero milliseconds.
 */
#include "tests/support/common.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace e2e {

bool ReadSome(int fd, std::string& text, Clock::time_point end)
{
    // The time left is taken before anything else. A deadline already past becomes a zero timeout
    // below, so only data already waiting is read.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (fd < 0) {
        return false;
    }
    pollfd p{fd, POLLIN, 0};
    // A timeout (0), an error (negative), or readiness without POLLIN, such as POLLHUP alone, all
    // count as nothing read.
    if (poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0 ||
        (p.revents & POLLIN) == 0) {
        return false;
    }
    char buffer[65536];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    // End of file (0) and a read error end the caller's loop just as a timeout does.
    if (n <= 0) {
        return false;
    }
    text.append(buffer, static_cast<std::size_t>(n));
    return true;
}

bool ReadUntil(int fd, std::string& text, const std::string& until, Clock::time_point end)
{
    // The whole gathered text is searched on each pass, so a marker split across two reads is
    // still found.
    while (text.find(until) == std::string::npos) {
        if (!ReadSome(fd, text, end)) {
            return false;
        }
    }
    return true;
}

std::string Drain(int fd)
{
    std::string text;
    // Each poll waits zero milliseconds, so this stops at the first moment nothing is waiting.
    while (ReadSome(fd, text, Clock::now())) {
    }
    return text;
}

void Silence()
{
    const int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, STDIN_FILENO);
    dup2(devnull, STDOUT_FILENO);
    dup2(devnull, STDERR_FILENO);
}

void Stop(int pid, Clock::duration grace)
{
    kill(pid, SIGTERM);
    for (const auto end = Clock::now() + grace; Clock::now() < end;) {
        // This returns the pid once the child has ended and been reaped, or -1 when it is no child
        // of ours. Either ends the wait.
        if (waitpid(pid, nullptr, WNOHANG) != 0) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

void Exec(std::vector<std::string> args)
{
    // `args` is taken by value so its strings give writable char pointers that live until execvp.
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // _exit, so the forked copy runs none of the parent's atexit handlers and flushes none of its
    // stdio buffers.
    _exit(127);
}

std::string OutputOf(const std::string& line)
{
    std::string text;
    if (FILE* p = popen(line.c_str(), "r")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) {
            text.append(buffer, n);
        }
        pclose(p);
    }
    return text;
}

}  // namespace e2e
