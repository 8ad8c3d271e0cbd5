// How bytes typed in a terminal (or read from a pipe) make key presses;
// shared by every console backend that reads a byte stream.
#pragma once

#include <cstddef>

namespace keys {

struct Key {
    std::size_t length;  // bytes taken; 0 when more are needed
    char32_t character;  // 0 for a key without a character
};

// Decodes the first key press in `bytes`. A cursor or function key arrives as
// an escape sequence and is one key press; so is Alt with a key (ESC and
// the key). A character is one key press whatever its length in UTF-8, and
// gives its code point; a malformed sequence gives U+FFFD for the bytes up
// to where it breaks. When `whole` is false and the bytes could be the start
// of a longer key, nothing is taken; when it is true, they are taken as one
// key.
Key decodeKey(const unsigned char* bytes, std::size_t count, bool whole);

}  // namespace keys
