// Where the folder part of a Windows path ends: after its last separator
// (a backslash or a slash), or, where none follows it, after the colon of a
// drive: "C:name" is a name in drive C's current folder, and its hidden
// neighbour must be "C:.name...", not ".C:name...", which names a stream of
// a file ".C" on NTFS and nothing at all on FAT. Plain code, tested on any
// system.
#pragma once

#include <cstddef>
#include <string_view>

namespace files {

constexpr std::size_t windowsFolderEnd(std::string_view path)
{
    if (const auto slash = path.find_last_of("/\\"); slash != std::string_view::npos) {
        return slash + 1;
    }
    const bool drive = path.size() >= 2 && path[1] == ':' &&
                       ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    return drive ? 2 : 0;
}

}  // namespace files
