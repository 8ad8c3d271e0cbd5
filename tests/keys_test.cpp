// Terminal input read as key presses.

#include "platform/keys.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// One decoder input and the key expected from it. length 0 means no key is decided yet, character
// 0 means a key with no character, such as a cursor key, and 0xfffd stands for broken UTF-8.
struct Case {
    const char* name;
    std::string bytes;
    // whole is true when no more bytes will follow, so a cut-short sequence is taken as it is:
    // "\x1b[1" gives length 3 instead of 0.
    bool whole;
    std::size_t length;
    char32_t character;
};

class DecodeKey : public ::testing::TestWithParam<Case> {};

TEST_P(DecodeKey, TakesOneWholeKeyPress)
{
    const Case& c = GetParam();
    // decodeKey takes unsigned bytes, while the strings hold values above 0x7f in plain char.
    const auto* bytes = reinterpret_cast<const unsigned char*>(c.bytes.data());
    const keys::Key key = keys::decodeKey(bytes, c.bytes.size(), c.whole);
    // length is the count of bytes taken. The extra trailing byte in many cases checks that
    // decoding stops at the key's end.
    EXPECT_EQ(key.length, c.length);
    EXPECT_EQ(static_cast<std::uint32_t>(key.character), static_cast<std::uint32_t>(c.character));
}

// Each case's name becomes the name of its test.
INSTANTIATE_TEST_SUITE_P(
    Console, DecodeKey,
    ::testing::Values(
        Case{"letter", "ab", false, 1, 'a'}, Case{"enter", "\n", false, 1, '\n'},
        Case{"ctrlD", "\x04", false, 1, 4}, Case{"cursorUp", "\x1b[Ax", false, 3, 0},
        Case{"applicationCursor", "\x1bOBx", false, 3, 0},
        Case{"functionKeyF5", "\x1b[15~x", false, 5, 0},
        Case{"shiftedCursor", "\x1b[1;2C", false, 6, 0},
        Case{"linuxConsoleF1", "\x1b[[A", false, 4, 0}, Case{"escapeAlone", "\x1b", true, 1, 27},
        Case{"escapeMayBeStartOfSequence", "\x1b", false, 0, 0},
        Case{"sequenceCutShort", "\x1b[1", false, 0, 0},
        Case{"sequenceCutShortForGood", "\x1b[1", true, 3, 0},
        Case{"escapeTwice", "\x1b\x1b[A", false, 1, 27}, Case{"altLetter", "\x1bx", false, 2, 'x'},
        Case{"utf8Letter", "\xc3\xa9z", false, 2, 0xe9},
        // Devanagari A: three bytes whose first is 0xE0.
        Case{"utf8ThreeBytesFromE0", "\xe0\xa4\x85z", false, 3, 0x905},
        Case{"utf8Euro", "\xe2\x82\xacz", false, 3, 0x20ac},
        Case{"utf8Emoji", "\xf0\x9f\x98\x80z", false, 4, 0x1f600},
        Case{"altUtf8Letter", "\x1b\xc3\xbcz", false, 3, 0xfc},
        Case{"utf8CutShort", "\xe2\x82", false, 0, 0},
        Case{"utf8CutShortForGood", "\xe2\x82", true, 2, 0xfffd},
        Case{"utf8BrokenByAnotherLead", "\xe2\x82\xc3\xa9", false, 2, 0xfffd},
        Case{"strayContinuation", "\x80z", false, 1, 0xfffd}, Case{"nothing", "", true, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
