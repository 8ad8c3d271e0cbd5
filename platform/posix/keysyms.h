// The kinds of keys by their keysyms, for the X11 and Wayland windows alike:
// xkbcommon gives a key the keysym X gives it (XKB_KEY_Shift_L is XK_Shift_L),
// so one mapping serves both. The values are X's (X11/keysymdef.h,
// X11/XF86keysym.h), written out so that neither system's headers are needed
// here.
#pragma once

#include "platform/backend.h"

#include <cstdint>

namespace posix {

namespace keysym {

constexpr std::uint32_t Scroll_Lock = 0xff14;
constexpr std::uint32_t Mode_switch = 0xff7e;  // also ISO_Group_Shift
constexpr std::uint32_t Num_Lock = 0xff7f;

constexpr std::uint32_t Shift_L = 0xffe1;
constexpr std::uint32_t Shift_R = 0xffe2;
constexpr std::uint32_t Control_L = 0xffe3;
constexpr std::uint32_t Control_R = 0xffe4;
constexpr std::uint32_t Caps_Lock = 0xffe5;
constexpr std::uint32_t Shift_Lock = 0xffe6;
constexpr std::uint32_t Meta_L = 0xffe7;
constexpr std::uint32_t Meta_R = 0xffe8;
constexpr std::uint32_t Alt_L = 0xffe9;
constexpr std::uint32_t Alt_R = 0xffea;
constexpr std::uint32_t Super_L = 0xffeb;
constexpr std::uint32_t Super_R = 0xffec;
constexpr std::uint32_t Hyper_L = 0xffed;
constexpr std::uint32_t Hyper_R = 0xffee;

constexpr std::uint32_t ISO_Lock = 0xfe01;
constexpr std::uint32_t ISO_Level2_Latch = 0xfe02;
constexpr std::uint32_t ISO_Level3_Shift = 0xfe03;  // AltGr
constexpr std::uint32_t ISO_Level3_Latch = 0xfe04;
constexpr std::uint32_t ISO_Level3_Lock = 0xfe05;
constexpr std::uint32_t ISO_Group_Latch = 0xfe06;
constexpr std::uint32_t ISO_Group_Lock = 0xfe07;
constexpr std::uint32_t ISO_Next_Group = 0xfe08;
// ... to ISO_Last_Group_Lock: the keys that move on the group or lock it.
constexpr std::uint32_t ISO_Last_Group_Lock = 0xfe0f;
constexpr std::uint32_t ISO_Level5_Shift = 0xfe11;
constexpr std::uint32_t ISO_Level5_Latch = 0xfe12;
constexpr std::uint32_t ISO_Level5_Lock = 0xfe13;

constexpr std::uint32_t XF86Fn = 0x100811d0;

}  // namespace keysym

// The kind of the key whose keysym is `sym`: ordinary for any but the
// modifiers and locks.
constexpr kit::KeyKind keyKind(std::uint32_t sym)
{
    using kit::KeyKind;
    using namespace keysym;
    if (sym >= ISO_Next_Group && sym <= ISO_Last_Group_Lock) {
        return KeyKind::groupLock;
    }
    switch (sym) {
    case Shift_L:
    case Shift_R:
        return KeyKind::shift;
    case Control_L:
    case Control_R:
        return KeyKind::control;
    case Alt_L:
    case Alt_R:
        return KeyKind::alt;
    case ISO_Level3_Shift:
    case ISO_Level5_Shift:
        return KeyKind::altGraph;
    case Meta_L:
    case Meta_R:
        return KeyKind::meta;
    case Super_L:
    case Super_R:
        return KeyKind::super;
    case Hyper_L:
    case Hyper_R:
        return KeyKind::hyperKey;
    case Mode_switch:
        return KeyKind::groupShift;
    case XF86Fn:
        return KeyKind::fn;
    case ISO_Level2_Latch:
    case ISO_Level3_Latch:
    case ISO_Level5_Latch:
    case ISO_Group_Latch:
        return KeyKind::latch;
    case Caps_Lock:
        return KeyKind::capsLock;
    case Shift_Lock:
        return KeyKind::shiftLock;
    case Num_Lock:
        return KeyKind::numLock;
    case Scroll_Lock:
        return KeyKind::scrollLock;
    case ISO_Lock:
    case ISO_Level3_Lock:
    case ISO_Level5_Lock:
        return KeyKind::levelLock;
    case ISO_Group_Lock:
        return KeyKind::groupLock;
    default:
        return KeyKind::ordinary;
    }
}

}  // namespace posix
