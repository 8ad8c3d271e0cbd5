#include "platform/keys.h"

namespace keys {

Key decodeKey(const unsigned char* bytes, std::size_t count, bool whole)
{
    constexpr unsigned char escape = 0x1b;
    auto incomplete = [&]() { return whole ? Key{count, 0} : Key{0, 0}; };
    // A character: ASCII as itself; longer UTF-8 sequences read as 0.
    auto character = [&](std::size_t at) -> Key {
        const unsigned char lead = bytes[at];
        if (lead < 0x80) {
            return {at + 1, static_cast<char>(lead)};
        }
        const std::size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
        if (lead >= 0xf8 || length == 1) {
            return {at + 1, 0};
        }
        for (std::size_t k = 1; k < length; ++k) {
            if (at + k >= count) {
                return incomplete();
            }
            if ((bytes[at + k] & 0xc0) != 0x80) {
                return {at + k, 0};
            }
        }
        return {at + length, 0};
    };

    if (count == 0) {
        return {0, 0};
    }
    if (bytes[0] != escape) {
        return character(0);
    }
    if (count == 1) {
        return whole ? Key{1, static_cast<char>(escape)} : Key{0, 0};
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
        return incomplete();
    }
    if (bytes[1] == 'O') {
        return count >= 3 ? Key{3, 0} : incomplete();
    }
    if (bytes[1] == escape) {
        return {1, static_cast<char>(escape)};
    }
    // Alt with a key: one key press.
    const Key rest = character(1);
    return rest.length == 0 ? rest : Key{rest.length, rest.character};
}

}  // namespace keys
