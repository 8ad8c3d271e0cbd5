// Files on Windows: handles, a hidden temporary file moved over its target
// with MoveFileEx; Ctrl+C and Ctrl+Break first run the interrupt hook.
// Standard output takes the bytes as they are, with no line-end translation.

#include "platform/files.h"

#include <windows.h>

#include <io.h>

#include <cstdlib>

namespace files {

namespace {

HANDLE handleOf(Handle file)
{
    return reinterpret_cast<HANDLE>(  // NOLINT(performance-no-int-to-ptr)
        static_cast<std::intptr_t>(file));
}

Handle fileOf(HANDLE handle)
{
    return Handle{reinterpret_cast<std::intptr_t>(handle)};
}

// The system's message for the last error, without its closing full stop
// and line end.
std::string lastError()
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
    return reason;
}

void (*interruptHook)() = nullptr;

// Runs on a thread of its own; the default handling then ends the process.
BOOL WINAPI onControl(DWORD)
{
    if (interruptHook != nullptr) {
        interruptHook();
    }
    return FALSE;
}

HANDLE errorConsole = nullptr;
DWORD originalMode = 0;

extern "C" void restoreMode()
{
    SetConsoleMode(errorConsole, originalMode);
}

}  // namespace

const char* const pathSeparators = "/\\";

Kind kindOf(const std::string& path)
{
    if (path == "NUL" || path == "nul") {
        return Kind::device;
    }
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return Kind::absent;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Kind::directory : Kind::regular;
}

Handle standardOutput()
{
    return fileOf(GetStdHandle(STD_OUTPUT_HANDLE));
}

bool openDevice(const std::string& path, Handle& file, std::string& reason)
{
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        reason = lastError();
        return false;
    }
    file = fileOf(h);
    return true;
}

bool createTemporary(const std::string& directory, const std::string& base, Handle& file,
                     std::string& name, std::string& reason)
{
    // Open with delete sharing, so that an interrupt can remove the file
    // while it is being written: it goes when its handle is closed, at the
    // latest when the process ends.
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::string made = directory;
        made += '.';
        made += base;
        made += '.';
        made += std::to_string(GetCurrentProcessId());
        made += '-';
        made += std::to_string(GetTickCount64() + attempt);
        HANDLE h = CreateFileA(made.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                               nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            file = fileOf(h);
            name = made;
            return true;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) {
            break;
        }
    }
    reason = lastError();
    return false;
}

bool write(Handle file, std::string_view data, std::string& reason)
{
    while (!data.empty()) {
        const DWORD part = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
        DWORD written = 0;
        if (WriteFile(handleOf(file), data.data(), part, &written, nullptr) == FALSE ||
            written == 0) {
            reason = lastError();
            return false;
        }
        data.remove_prefix(written);
    }
    return true;
}

bool flush(Handle file, std::string& reason)
{
    if (FlushFileBuffers(handleOf(file)) == FALSE) {
        reason = lastError();
        return false;
    }
    return true;
}

bool close(Handle file, std::string& reason)
{
    if (CloseHandle(handleOf(file)) == FALSE) {
        reason = lastError();
        return false;
    }
    return true;
}

bool replace(const std::string& from, const std::string& to, std::string& reason)
{
    // The new file is a plain one, not hidden like its temporary name.
    SetFileAttributesA(from.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ==
        FALSE) {
        reason = lastError();
        return false;
    }
    return true;
}

void remove(const char* path)
{
    DeleteFileA(path);
}

void prepareProcess(void (*onInterrupt)())
{
    interruptHook = onInterrupt;
    SetConsoleCtrlHandler(onControl, TRUE);
    // The progress bar's escape sequences, on a console.
    errorConsole = GetStdHandle(STD_ERROR_HANDLE);
    if (errorConsole != nullptr && GetConsoleMode(errorConsole, &originalMode) != FALSE &&
        SetConsoleMode(errorConsole, originalMode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != FALSE) {
        std::atexit(restoreMode);
    }
}

bool standardErrorIsTerminal()
{
    return _isatty(2) != 0;
}

}  // namespace files
