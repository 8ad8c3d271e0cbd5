#include "tools/output_file.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Temporary names of the files being written, for the signal handler.
constexpr std::size_t maxOpenFiles = 4;
std::array<char[4096], maxOpenFiles> pendingNames{};
volatile sig_atomic_t pendingUsed[maxOpenFiles] = {};

int remember(const std::string& name)
{
    if (name.size() >= sizeof(pendingNames[0])) {
        return -1;
    }
    for (std::size_t k = 0; k < maxOpenFiles; ++k) {
        if (!pendingUsed[k]) {
            std::memcpy(pendingNames[k], name.c_str(), name.size() + 1);
            pendingUsed[k] = 1;
            return static_cast<int>(k);
        }
    }
    return -1;
}

void forget(const std::string& name)
{
    for (std::size_t k = 0; k < maxOpenFiles; ++k) {
        if (pendingUsed[k] && name == pendingNames[k]) {
            pendingUsed[k] = 0;
        }
    }
}

std::string describe(const std::string& what, const std::string& name)
{
    return what + " " + name + ": " + std::strerror(errno);
}

}  // namespace

void abandonAllOutputFiles()
{
    for (std::size_t k = 0; k < maxOpenFiles; ++k) {
        if (pendingUsed[k]) {
            unlink(pendingNames[k]);
            pendingUsed[k] = 0;
        }
    }
}

OutputFile::~OutputFile()
{
    abandon();
}

bool OutputFile::open(const std::string& target, std::string& error)
{
    target_ = target;
    if (target == "-") {
        isStdout_ = true;
        fd_ = STDOUT_FILENO;
        return true;
    }
    const auto slash = target.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (base.empty()) {
        error = "cannot write " + target + ": names a directory";
        return false;
    }
    struct stat existing {};
    if (stat(target.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) {
        error = "cannot write " + target + ": is a directory";
        return false;
    }
    if (stat(target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        // A device or a pipe (/dev/null, a FIFO) is written as it is.
        fd_ = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ < 0) {
            error = describe("cannot open", target);
            return false;
        }
        return true;
    }
    std::string name = dir + "." + base + ".XXXXXX";
    fd_ = mkstemp(name.data());
    if (fd_ < 0) {
        error = describe("cannot create a file in", dir.empty() ? "." : dir);
        return false;
    }
    temporary_ = name;
    remember(temporary_);
    // mkstemp makes the file private; give it the mode a new file would get.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd_, 0666 & ~mask);
    return true;
}

bool OutputFile::write(std::string_view data, std::string& error)
{
    while (!data.empty()) {
        const ssize_t written = ::write(fd_, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = describe("cannot write", isStdout_ ? "standard output" : target_);
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool OutputFile::commit(std::string& error)
{
    if (isStdout_) {
        fd_ = -1;
        return true;
    }
    if (temporary_.empty()) {
        const bool closed = close(fd_) == 0;
        fd_ = -1;
        if (!closed) {
            error = describe("cannot write", target_);
        }
        return closed;
    }
    const bool flushed = fsync(fd_) == 0;
    const bool closed = close(fd_) == 0;
    fd_ = -1;
    if (!flushed || !closed) {
        error = describe("cannot write", target_);
        abandon();
        return false;
    }
    if (rename(temporary_.c_str(), target_.c_str()) != 0) {
        error = describe("cannot replace", target_);
        abandon();
        return false;
    }
    forget(temporary_);
    temporary_.clear();
    return true;
}

void OutputFile::abandon()
{
    if (fd_ >= 0 && !isStdout_) {
        close(fd_);
    }
    fd_ = -1;
    if (!temporary_.empty()) {
        unlink(temporary_.c_str());
        forget(temporary_);
        temporary_.clear();
    }
}
