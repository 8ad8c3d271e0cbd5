#include "platform/keys.h"

namespace keys {

namespace {

constexpr unsigned char escape = 0x1b;
constexpr char32_t replacement = 0xfffd;

}  // namespace

Key decodeKey(const unsigned char* bytes, std::size_t count, bool whole)
{
    auto incomplete = [&]() { return whole ? Key{count, replacement} : Key{0, 0}; };
    // One character in UTF-8, from `at`.
    auto character = [&](std::size_t at) -> Key {
        const unsigned char lead = bytes[at];
        if (lead < 0x80) {
            return {at + 1, lead};
        }
        const std::size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
        if (lead >= 0xf8 || length == 1) {
            return {at + 1, replacement};
        }
        char32_t code = lead & (0x7f >> length);
        for (std::size_t k = 1; k < length; ++k) {
            if (at + k >= count) {
                return incomplete();
            }
            if ((bytes[at + k] & 0xc0) != 0x80) {
                return {at + k, replacement};
            }
            code = code << 6 | (bytes[at + k] & 0x3f);
        }
        return {at + length, code};
    };

    if (count == 0) {
        return {0, 0};
    }
    if (bytes[0] != escape) {
        return character(0);
    }
    if (count == 1) {
        return whole ? Key{1, escape} : Key{0, 0};
    }
    if (bytes[1] == '[') {
        // Control sequence: parameters and intermediates, then a final byte.
        // The Linux console's F1 to F5 are ESC [ [ and a letter.
        if (count >= 3 && bytes[2] == '[') {
            return count >= 4 ? Key{4, 0} : incomplete();
        }
        for (std::size_t k = 2; k < count; ++k) {
            if (bytes[k] >= 0x40 && bytes[k] <= 0x7e) {
                return {k + 1, 0};
            }
            if (bytes[k] < 0x20 || bytes[k] > 0x3f) {
                return {k, 0};
            }
        }
        return whole ? Key{count, 0} : Key{0, 0};
    }
    if (bytes[1] == 'O') {
        return count >= 3 ? Key{3, 0} : whole ? Key{count, 0} : Key{0, 0};
    }
    if (bytes[1] == escape) {
        return {1, escape};
    }
    // Alt with a key: one key press, the key's character.
    return character(1);
}

}  // namespace keys
