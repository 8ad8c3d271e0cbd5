// Where a Windows path's folder part ends, counted by hand: the Windows
// recorder makes its hidden file there, beside the target.
#include "platform/windows_path.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

TEST(WindowsPath, FolderPartEndsAfterTheLastSeparatorOrTheDrivesColon)
{
    const struct Case {
        std::string_view path;
        std::string_view folder;
    } cases[] = {
        {"out.csv", ""},
        {"C:out.csv", "C:"},  // in drive C's current folder
        {"z:out.csv", "z:"},
        {"C:sub\\out.csv", "C:sub\\"},
        {"C:sub/out.csv", "C:sub/"},
        {"C:\\out.csv", "C:\\"},
        {"C:", "C:"},  // a folder, no name
        {"\\\\server\\share\\out.csv", "\\\\server\\share\\"},
        {"//server/share/dir/out.csv", "//server/share/dir/"},
        {"\\\\?\\C:\\dir\\out.csv", "\\\\?\\C:\\dir\\"},
        {"sub\\out.csv", "sub\\"},
        {"..\\out.csv", "..\\"},
        {"1:out.csv", ""},  // no drive is called 1
        {":out.csv", ""},
        {"\xc3\xa9:out.csv", ""},  // nor é, whose second byte is no colon
        {"out:csv", ""},           // a colon further on names a stream, not a drive
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.path.substr(0, files::windowsFolderEnd(c.path)), c.folder);
    }
}

}  // namespace
