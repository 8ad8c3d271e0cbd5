// Files on Windows: handles, a hidden temporary file moved over its target
// with MoveFileEx; Ctrl+C and Ctrl+Break first run the interrupt hook.
// Standard output takes the bytes as they are, with no line-end translation.
// Names go to the system in UTF-16 and arguments come from it so: the
// narrow calls would see them in the code page, where 日本 has no letters.

#include "platform/files.h"
#include "platform/windows_path.h"

#include <windows.h>

#include <io.h>
#include <shellapi.h>

#include <array>
#include <cstdio>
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

std::wstring wide(std::string_view text)
{
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    std::wstring made(
        static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0)),
        L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, made.data(), static_cast<int>(made.size()));
    return made;
}

std::string narrow(std::wstring_view text)
{
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    std::string made(static_cast<std::size_t>(WideCharToMultiByte(CP_UTF8, 0, text.data(), size,
                                                                  nullptr, 0, nullptr, nullptr)),
                     '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, made.data(), static_cast<int>(made.size()),
                        nullptr, nullptr);
    return made;
}

// The system's message for the last error, without its closing full stop
// and line end.
std::string lastError()
{
    const DWORD code = GetLastError();
    wchar_t text[512] = L"";
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                       text, sizeof text / sizeof text[0], nullptr);
    std::string reason = narrow({text, length});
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

HANDLE errorConsole = nullptr;
DWORD originalMode = 0;

extern "C" void restoreMode()
{
    SetConsoleMode(errorConsole, originalMode);
}

// Runs on a thread of its own. Ctrl+C and Ctrl+Break then end the process
// with the status Windows gives it (wine's default handling would give 0),
// the console's mode put back, which exit handlers would not be run to do;
// the rest is left to the default handling.
BOOL WINAPI onControl(DWORD event)
{
    if (interruptHook != nullptr) {
        interruptHook();
    }
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        restoreMode();
        ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    }
    return FALSE;
}

// A name Windows keeps for a device in every folder, in any case and with
// or without a colon after it (NUL, con, COM1:); or a path in the devices'
// own namespace (\\.\NUL). Written to as it is, never replaced.
bool isDevice(std::string_view path)
{
    if (path.starts_with("\\\\.\\") || path.starts_with("//./")) {
        return true;
    }
    if (const auto slash = path.find_last_of("/\\"); slash != std::string_view::npos) {
        path.remove_prefix(slash + 1);
    }
    if (path.ends_with(':')) {
        path.remove_suffix(1);
    }
    std::string name;
    for (const char c : path) {
        name += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    if (name == "CON" || name == "PRN" || name == "AUX" || name == "NUL" || name == "CONIN$" ||
        name == "CONOUT$") {
        return true;
    }
    return name.size() == 4 && (name.starts_with("COM") || name.starts_with("LPT")) &&
           name[3] >= '1' && name[3] <= '9';
}

}  // namespace

PathParts splitPath(const std::string& path)
{
    const std::size_t end = windowsFolderEnd(path);
    return {path.substr(0, end), path.substr(end)};
}

std::vector<std::string> arguments(int argc, char** argv)
{
    int count = 0;
    LPWSTR* given = CommandLineToArgvW(GetCommandLineW(), &count);
    if (given == nullptr) {
        return {argv, argv + argc};
    }
    std::vector<std::string> made;
    made.reserve(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) {
        made.push_back(narrow(given[k]));
    }
    LocalFree(static_cast<HLOCAL>(given));
    return made;
}

Kind kindOf(const std::string& path)
{
    if (isDevice(path)) {
        return Kind::device;
    }
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return Kind::absent;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Kind::directory : Kind::regular;
}

Handle standardOutput()
{
    return fileOf(GetStdHandle(STD_OUTPUT_HANDLE));
}

namespace {

// A file's volume and index, which no other file on the system shares.
std::optional<Place> placeOfHandle(HANDLE h)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h) != FILE_TYPE_DISK || GetFileInformationByHandle(h, &info) == FALSE) {
        return std::nullopt;
    }
    return Place{info.dwVolumeSerialNumber,
                 std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow,
                 {}};
}

std::optional<Place> placeOfPath(const std::string& path)
{
    // Folders open only with backup semantics.
    HANDLE h =
        CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    std::optional<Place> place = placeOfHandle(h);
    CloseHandle(h);
    return place;
}

}  // namespace

std::optional<Place> placeOf(const std::string& path)
{
    if (path == "-") {
        return placeOfHandle(GetStdHandle(STD_OUTPUT_HANDLE));
    }
    if (isDevice(path)) {
        return std::nullopt;
    }
    if (kindOf(path) != Kind::absent) {
        return placeOfPath(path);
    }
    // A drive's current folder is "C:." ("C:" alone may not open).
    const PathParts parts = splitPath(path);
    const bool current = parts.folder.empty() || parts.folder.back() == ':';
    std::optional<Place> place = placeOfPath(current ? parts.folder + "." : parts.folder);
    if (place) {
        // Names differ only in case where the system tells them apart, and
        // it drops dots and spaces at a name's end.
        std::wstring name = wide(parts.name);
        while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) {
            name.pop_back();
        }
        CharUpperBuffW(name.data(), static_cast<DWORD>(name.size()));
        place->name = narrow(name);
    }
    return place;
}

bool linkTarget(const std::string& path, std::string& target, std::string& /*reason*/)
{
    // The path as it is: links are rare on Windows, and one there is
    // replaced by the new file.
    target = path;
    return true;
}

bool mayReplace(const std::string& path, std::string& reason)
{
    // MoveFileEx will not put a file over a read-only one; under wine it
    // does, and the new file is writable. Either way it is refused here,
    // before any output is replaced.
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
        (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        reason = "the file is read-only";
        return false;
    }
    return true;
}

bool openDevice(const std::string& path, Handle& file, std::string& reason)
{
    // The colon is no part of the device's name.
    std::string_view name = path;
    if (name.ends_with(':')) {
        name.remove_suffix(1);
    }
    HANDLE h = CreateFileW(wide(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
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
    // The hidden name must fit where the target's does: the end of a long
    // base goes, cut between characters.
    constexpr std::size_t room = 200;
    std::size_t kept = base.size();
    if (kept > room) {
        kept = room;
        while (kept > 0 && (static_cast<unsigned char>(base[kept]) & 0xc0) == 0x80) {
            --kept;
        }
    }
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::string made = directory;
        made += '.';
        made += base.substr(0, kept);
        made += '.';
        made += std::to_string(GetCurrentProcessId());
        made += '-';
        made += std::to_string(GetTickCount64() + attempt);
        HANDLE h =
            CreateFileW(wide(made).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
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
    const std::wstring source = wide(from);
    SetFileAttributesW(source.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (MoveFileExW(source.c_str(), wide(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == FALSE) {
        reason = lastError();
        return false;
    }
    return true;
}

void remove(const char* path)
{
    // On the stack: the interrupt hook may run while the program's thread
    // holds the heap. The longest path Windows takes fits.
    std::array<wchar_t, 32768> name{};
    if (MultiByteToWideChar(CP_UTF8, 0, path, -1, name.data(), static_cast<int>(name.size())) > 0) {
        DeleteFileW(name.data());
    }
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

void writeError(std::string_view text)
{
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (error == nullptr || error == INVALID_HANDLE_VALUE ||
        GetConsoleMode(error, &mode) == FALSE) {
        std::fwrite(text.data(), 1, text.size(), stderr);
        return;
    }
    // A console takes characters; bytes it would read in its code page.
    std::fflush(stderr);
    const std::wstring characters = wide(text);
    DWORD written = 0;
    WriteConsoleW(error, characters.data(), static_cast<DWORD>(characters.size()), &written,
                  nullptr);
}

}  // namespace files
