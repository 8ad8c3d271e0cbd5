// What every part of the end-to-end harness shares: the clock its limits are
// measured on, reading what a descriptor has to give without blocking past a
// limit, a shell command's output, and the program's own words.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the program writes when its run starts, and around it on a pipe and
// on a terminal when a key ends it.
inline const std::string prompt = "Press any key to finish the program";
inline const std::string ending = "\n" + prompt + "\n";
inline const std::string endingOnTerminal = "\r\n" + prompt + "\r\n";

// Variables to set, by name.
using Environment = std::vector<std::pair<std::string, std::string>>;

// A picture, row by row, 0xRRGGBB a pixel.
using Picture = std::vector<std::uint32_t>;

// How a process ended.
struct Exit {
    bool exited = false;
    int code = -1;
    int signal = 0;
};

// What `fd` has to read by `end`, appended to `text`; false when nothing
// came. Past the end, still takes what is there already.
bool ReadSome(int fd, std::string& text, Clock::time_point end);

// Reads from `fd` into `text` until it holds `until`; false when it does not
// by `end`.
bool ReadUntil(int fd, std::string& text, const std::string& until, Clock::time_point end);

// Everything `fd` has to read now.
std::string Drain(int fd);

// In a forked child: standard input, output and errors on /dev/null, for a
// process that is not the test's to hear.
void Silence();

// Ends a child the test started: SIGTERM, then, if it has not ended within
// `grace` (a window manager or compositor caught in its own signal handler
// may never), SIGKILL; reaped either way.
void Stop(int pid, Clock::duration grace = std::chrono::seconds(5));

// In a forked child: runs `args` (a program's name or path first), looked
// for on the PATH; exit status 127 when it cannot be run.
[[noreturn]] void Exec(std::vector<std::string> args);

// What a shell command line writes on its standard output.
std::string OutputOf(const std::string& line);

template <typename T> T Median(std::vector<T> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? T{} : values[values.size() / 2];
}

}  // namespace e2e
