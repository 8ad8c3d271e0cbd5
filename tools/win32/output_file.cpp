// OutputFile on Windows: the same promise as on POSIX. The data goes to a
// hidden temporary file beside the target, flushed and moved over the target
// only once everything is written. "-" writes the bytes as they are to
// standard output, with no line-end translation.

#include "tools/output_file.h"

#include <windows.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Temporary names of the files being written, for the interrupt handler.
constexpr std::size_t maxOpenFiles = 4;
std::array<char[MAX_PATH], maxOpenFiles> pendingNames{};
volatile LONG pendingUsed[maxOpenFiles] = {};

void remember(const std::string& name)
{
    if (name.size() >= sizeof(pendingNames[0])) {
        return;
    }
    for (std::size_t k = 0; k < maxOpenFiles; ++k) {
        if (pendingUsed[k] == 0) {
            std::memcpy(pendingNames[k], name.c_str(), name.size() + 1);
            InterlockedExchange(&pendingUsed[k], 1);
            return;
        }
    }
}

void forget(const std::string& name)
{
    for (std::size_t k = 0; k < maxOpenFiles; ++k) {
        if (pendingUsed[k] != 0 && name == pendingNames[k]) {
            InterlockedExchange(&pendingUsed[k], 0);
        }
    }
}

std::string describe(const std::string& what, const std::string& name)
{
    const DWORD code = GetLastError();
    char text[512] = "";
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, text, sizeof text, nullptr);
    std::string reason(text, length);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == ' ' || reason.back() == '.')) {
        reason.pop_back();
    }
    if (reason.empty()) {
        reason = "error " + std::to_string(code);
    }
    return what + " " + name + ": " + reason;
}

// The class keeps a descriptor as an int; a Windows handle fits one (only its
// low 32 bits are significant).
HANDLE handleOf(int fd)
{
    const auto value = static_cast<std::intptr_t>(fd);
    return reinterpret_cast<HANDLE>(value);  // NOLINT(performance-no-int-to-ptr)
}

int fdOf(HANDLE handle)
{
    return static_cast<int>(reinterpret_cast<std::intptr_t>(handle));
}

}  // namespace

void abandonAllOutputFiles()
{
    // The files are open with delete sharing: each goes when its handle is
    // closed, at the latest when the process ends.
    for (std::size_t k = 0; k < maxOpenFiles; ++k) {
        if (InterlockedExchange(&pendingUsed[k], 0) != 0) {
            DeleteFileA(pendingNames[k]);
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
        fd_ = fdOf(GetStdHandle(STD_OUTPUT_HANDLE));
        return true;
    }
    const auto slash = target.find_last_of("/\\");
    const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (base.empty()) {
        error = "cannot write " + target + ": names a directory";
        return false;
    }
    const DWORD attributes = GetFileAttributesA(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = "cannot write " + target + ": is a directory";
        return false;
    }
    if (target == "NUL" || target == "nul") {
        // A device is written as it is.
        HANDLE h = CreateFileA(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            error = describe("cannot open", target);
            return false;
        }
        fd_ = fdOf(h);
        return true;
    }
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::string name = dir;
        name += '.';
        name += base;
        name += '.';
        name += std::to_string(GetCurrentProcessId());
        name += '-';
        name += std::to_string(GetTickCount64() + attempt);
        HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                               nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            fd_ = fdOf(h);
            temporary_ = name;
            remember(temporary_);
            return true;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) {
            break;
        }
    }
    error = describe("cannot create a file in", dir.empty() ? "." : dir);
    return false;
}

bool OutputFile::write(std::string_view data, std::string& error)
{
    while (!data.empty()) {
        const DWORD part = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
        DWORD written = 0;
        if (WriteFile(handleOf(fd_), data.data(), part, &written, nullptr) == FALSE ||
            written == 0) {
            error = describe("cannot write", isStdout_ ? "standard output" : target_);
            return false;
        }
        data.remove_prefix(written);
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
        const bool closed = CloseHandle(handleOf(fd_)) != FALSE;
        fd_ = -1;
        if (!closed) {
            error = describe("cannot write", target_);
        }
        return closed;
    }
    const bool flushed = FlushFileBuffers(handleOf(fd_)) != FALSE;
    const bool closed = CloseHandle(handleOf(fd_)) != FALSE;
    fd_ = -1;
    if (!flushed || !closed) {
        error = describe("cannot write", target_);
        abandon();
        return false;
    }
    // The new file is a plain one, not hidden like its temporary name.
    SetFileAttributesA(temporary_.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (MoveFileExA(temporary_.c_str(), target_.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == FALSE) {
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
    if (fd_ != -1 && !isStdout_) {
        CloseHandle(handleOf(fd_));
    }
    fd_ = -1;
    if (!temporary_.empty()) {
        DeleteFileA(temporary_.c_str());
        forget(temporary_);
        temporary_.clear();
    }
}
