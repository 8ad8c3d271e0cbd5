// Files: what the operating system offers a program that writes files whole.
// A new file is made under a temporary name beside its target and moved over
// the target once complete; standard output and devices are written as they
// are. One file per platform, chosen by the build.
//
// Names and text are UTF-8, whatever code page the system would give a
// program that does not ask. A call that fails returns false and sets
// `reason` to the system's words for why, to follow "cannot ... NAME: ".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace files {

// The program's arguments, `argv` as main has it or as the system has it
// in characters.
std::vector<std::string> arguments(int argc, char** argv);

// An open file: a descriptor or a handle, as wide as either.
enum class Handle : std::intptr_t { none = -1 };

// A path's folder part and its last name: the folder part is "" or ends
// where the name starts, after a separator or, on Windows, after the colon
// of a drive ("C:name" is a name in drive C's current folder).
struct PathParts {
    std::string folder;
    std::string name;
};
PathParts splitPath(const std::string& path);

// What a path names now.
enum class Kind { absent, regular, directory, device };
Kind kindOf(const std::string& path);

Handle standardOutput();

// Where writing to a path lands, so that two names of one file ("a", "./a",
// a link to it, "-" and the file standard output goes to) compare equal:
// the file's identity where it exists, else its directory's and the name.
// Nothing when neither can be found (opening it will fail and say why).
struct Place {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    std::string name;  // of a file not there yet
    bool operator==(const Place&) const = default;
};
std::optional<Place> placeOf(const std::string& path);  // "-": standard output

// The path whose file writing to `path` replaces: where its symbolic links
// lead, so that a link stays a link and its target gets the new file. Fails
// where the links go round in a loop (or further than the system follows).
bool linkTarget(const std::string& path, std::string& target, std::string& reason);

// Whether this process may replace the file at `path`, where there is one:
// no more than it may write to it (a file it may not write, a read-only
// one), nor where its folder lets only the file's owner replace it.
bool mayReplace(const std::string& path, std::string& reason);

// Opens a device or a pipe (/dev/null, a FIFO, NUL) to write as it is.
bool openDevice(const std::string& path, Handle& file, std::string& reason);

// Makes a new file in `directory` (a folder part as splitPath gives it)
// under an unused hidden name derived from `base`, with the permissions of
// the file `base` names there when it exists (it is to replace it), else
// those a new file gets; sets `name` to its path. A folder that is there
// but takes no new files (/proc) says so.
bool createTemporary(const std::string& directory, const std::string& base, Handle& file,
                     std::string& name, std::string& reason);

// Writes all of `data`, retrying short writes, and waiting where the file
// was handed over non-blocking.
bool write(Handle file, std::string_view data, std::string& reason);

// Flushes what was written to the disk.
bool flush(Handle file, std::string& reason);

bool close(Handle file, std::string& reason);

// Moves `from` over `to`, replacing whatever `to` was.
bool replace(const std::string& from, const std::string& to, std::string& reason);

// Removes a file; safe in an interrupt, and quiet about a file already gone.
void remove(const char* path);

// Before writing: `onInterrupt` runs when an interrupt ends the process
// (SIGINT, SIGTERM, SIGHUP and SIGQUIT that were not ignored at start; Ctrl+C and
// Ctrl+Break), which then ends as it would have; it may do only what is safe
// in a signal handler. A closed pipe is a write error, not a silent death,
// and a console on standard error takes escape sequences.
void prepareProcess(void (*onInterrupt)());

bool standardErrorIsTerminal();

// Writes `text` to standard error, as characters a console shows whatever
// its code page, as bytes elsewhere.
void writeError(std::string_view text);

}  // namespace files
