// Files on POSIX: descriptors, mkstemp and rename; signals that end the
// process first run the interrupt hook.

#include "platform/files.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace files {

namespace {

int descriptorOf(Handle file)
{
    return static_cast<int>(file);
}

std::string lastError()
{
    return std::strerror(errno);
}

// A file opened while standard output or standard error is closed would
// take its number, and what the program writes there would land in it. The
// file moves up; the closed descriptor stays closed, so writing to it fails.
bool aboveStandard(int& fd, std::string& reason)
{
    if (fd > STDERR_FILENO) {
        return true;
    }
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) {
        reason = lastError();
    }
    ::close(fd);
    fd = moved;
    return moved >= 0;
}

void (*interruptHook)() = nullptr;

extern "C" void onSignal(int signal)
{
    if (interruptHook != nullptr) {
        interruptHook();
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

PathParts splitPath(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return {"", path};
    }
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

std::vector<std::string> arguments(int argc, char** argv)
{
    return {argv, argv + argc};
}

Kind kindOf(const std::string& path)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        return Kind::absent;
    }
    if (S_ISDIR(info.st_mode)) {
        return Kind::directory;
    }
    return S_ISREG(info.st_mode) ? Kind::regular : Kind::device;
}

Handle standardOutput()
{
    return Handle{STDOUT_FILENO};
}

std::optional<Place> placeOf(const std::string& path)
{
    struct stat info {};
    if (path == "-" ? fstat(STDOUT_FILENO, &info) == 0 : stat(path.c_str(), &info) == 0) {
        return Place{
            static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino), {}};
    }
    if (path == "-" || errno != ENOENT) {
        return std::nullopt;
    }
    // Not there yet: where a link that leads nowhere would put it.
    std::string target, reason;
    if (!linkTarget(path, target, reason)) {
        return std::nullopt;
    }
    const PathParts parts = splitPath(target);
    if (stat(parts.folder.empty() ? "." : parts.folder.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return Place{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                 parts.name};
}

bool linkTarget(const std::string& path, std::string& target, std::string& reason)
{
    // As the system follows links, up to its own limit of links in a row;
    // a link that leads nowhere is followed to where its file would be.
    std::string at = path;
    for (int followed = 0; followed < 40; ++followed) {
        struct stat info {};
        if (lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            break;
        }
        std::string to(PATH_MAX, '\0');
        const ssize_t length = readlink(at.c_str(), to.data(), to.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= to.size()) {
            break;
        }
        to.resize(static_cast<std::size_t>(length));
        const auto slash = at.find_last_of('/');
        if (to.front() == '/' || slash == std::string::npos) {
            at = to;
        } else {
            at.resize(slash + 1);
            at += to;
        }
    }
    // Links that go round in a loop, here or among the folders on the way,
    // where the system gives up; a link would be replaced by a plain file.
    struct stat info {};
    if (stat(at.c_str(), &info) != 0 && errno == ELOOP) {
        reason = lastError();
        return false;
    }
    target = at;
    return true;
}

bool mayReplace(const std::string& path, std::string& reason)
{
    struct stat file {};
    if (stat(path.c_str(), &file) != 0) {
        return true;  // nothing to replace; making it says what fails
    }
    // The test the system makes before a write, with the process's
    // effective user and groups, as the shell's ">" would meet it.
    if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
        reason = lastError();
        return false;
    }
    // In a folder with the sticky bit (/tmp) only the file's owner, the
    // folder's and root may move another file over it.
    const uid_t self = geteuid();
    const std::string folder = splitPath(path).folder;
    struct stat in {};
    if (self != 0 && file.st_uid != self && stat(folder.empty() ? "." : folder.c_str(), &in) == 0 &&
        (in.st_mode & S_ISVTX) != 0 && in.st_uid != self) {
        reason = "only its owner may replace it in this folder (sticky bit)";
        return false;
    }
    return true;
}

bool openDevice(const std::string& path, Handle& file, std::string& reason)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        reason = lastError();
        return false;
    }
    if (!aboveStandard(fd, reason)) {
        return false;
    }
    file = Handle{fd};
    return true;
}

bool createTemporary(const std::string& directory, const std::string& base, Handle& file,
                     std::string& name, std::string& reason)
{
    // The hidden name must fit where the target's does: the end of a long
    // base goes, cut between characters.
    constexpr std::size_t added = sizeof "..XXXXXX" - 1;
    std::size_t kept = base.size();
    if (kept + added > NAME_MAX) {
        kept = NAME_MAX - added;
        while (kept > 0 && (static_cast<unsigned char>(base[kept]) & 0xc0) == 0x80) {
            --kept;
        }
    }
    std::string made = directory + "." + base.substr(0, kept) + ".XXXXXX";
    int fd = mkstemp(made.data());
    if (fd < 0) {
        // A folder that is there and says it has no such file takes none
        // (/proc, /sys).
        const int error = errno;
        struct stat folder {};
        const bool there = error == ENOENT &&
                           stat(directory.empty() ? "." : directory.c_str(), &folder) == 0 &&
                           S_ISDIR(folder.st_mode);
        reason = there ? "the folder takes no new files" : std::strerror(error);
        return false;
    }
    if (!aboveStandard(fd, reason)) {
        unlink(made.c_str());
        return false;
    }
    // mkstemp makes the file private. It takes the place of the target:
    // the target's owner and permissions where there is one, else the mode
    // a new file would get.
    struct stat target {};
    if (stat((directory + base).c_str(), &target) == 0 && S_ISREG(target.st_mode)) {
        // Only an owner the process may give; the group where it may.
        if (fchown(fd, target.st_uid, target.st_gid) != 0 &&
            fchown(fd, static_cast<uid_t>(-1), target.st_gid) != 0) {
            // Its own, as any new file.
        }
        fchmod(fd, target.st_mode & 0777);
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    file = Handle{fd};
    name = made;
    return true;
}

bool write(Handle file, std::string_view data, std::string& reason)
{
    while (!data.empty()) {
        const ssize_t written = ::write(descriptorOf(file), data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            // A descriptor handed over non-blocking (a pipe shared with
            // another program): wait until the reader takes some.
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pollfd ready{descriptorOf(file), POLLOUT, 0};
                if (poll(&ready, 1, -1) >= 0 || errno == EINTR) {
                    continue;
                }
            }
            reason = lastError();
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool flush(Handle file, std::string& reason)
{
    if (fsync(descriptorOf(file)) != 0) {
        reason = lastError();
        return false;
    }
    return true;
}

bool close(Handle file, std::string& reason)
{
    if (::close(descriptorOf(file)) != 0) {
        reason = lastError();
        return false;
    }
    return true;
}

bool replace(const std::string& from, const std::string& to, std::string& reason)
{
    if (rename(from.c_str(), to.c_str()) != 0) {
        reason = lastError();
        return false;
    }
    return true;
}

void remove(const char* path)
{
    unlink(path);
}

void prepareProcess(void (*onInterrupt)())
{
    interruptHook = onInterrupt;
    std::signal(SIGPIPE, SIG_IGN);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        // A signal ignored at start (nohup, a background job) stays ignored:
        // it would not have ended the process.
        struct sigaction action {};
        if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler != SIG_IGN) {
            std::signal(signal, onSignal);
        }
    }
}

bool standardErrorIsTerminal()
{
    return isatty(STDERR_FILENO) == 1;
}

void writeError(std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace files
