// The kinds of keys by their keysyms, held against X's and xkbcommon's own
// names for them: the keysyms are written out by number where they are
// mapped, and a number typed wrong would make a modifier a key press, or a
// key none.

#include "platform/posix/keysyms.h"

#include <gtest/gtest.h>

#include <X11/X.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace {

// One keysym and the kind posix::keyKind must give it. name names the test through both the
// suite's name generator and PrintTo, so it must be unique and made only of letters, digits and
// underscores.
struct KeysymCase {
    const char* name;
    std::uint32_t x;    // X's keysym
    std::uint32_t xkb;  // xkbcommon's, for the same key
    // The kind is ordinary for every key that is neither a modifier nor a lock. The suite includes
    // keysyms numbered beside the modifiers, so a mapped range that runs one too far or stops one
    // short fails here.
    kit::KeyKind kind;
};

// gtest finds this overload by argument-dependent lookup in the same namespace and prints a
// failing case by its name instead of the struct's raw bytes.
void PrintTo(const KeysymCase& c, std::ostream* out)
{
    *out << c.name;
}

// The fixture holds no state, and each instantiated case runs the test once.
class Keysyms : public ::testing::TestWithParam<KeysymCase> {};

// Keysyms that are not modifiers, such as NoSymbol, Return and dead_acute, go through the same
// check with ordinary as the expected kind.
TEST_P(Keysyms, KeysymGivesTheKindOfItsKey)
{
    const KeysymCase& c = GetParam();
    // Checks that the two headers agree, so the one number keyKind receives stands for the key
    // whichever library reported it. For XF86Fn and XF86Fn_Esc both fields come from xkbcommon, so
    // only the kind is tested for them.
    EXPECT_EQ(c.x, c.xkb);
    // keyKind receives X's value, and when the line above passes, the xkbcommon value gives the
    // same result. Using EXPECT rather than ASSERT lets both checks report in one run.
    EXPECT_EQ(posix::keyKind(c.x), c.kind);
}

using kit::KeyKind;

// Every modifier and lock, and the keys beside them in the keysyms' order.
INSTANTIATE_TEST_SUITE_P(
    Posix, Keysyms,
    ::testing::Values(
        KeysymCase{"Shift_L", XK_Shift_L, XKB_KEY_Shift_L, KeyKind::shift},
        KeysymCase{"Shift_R", XK_Shift_R, XKB_KEY_Shift_R, KeyKind::shift},
        KeysymCase{"Control_L", XK_Control_L, XKB_KEY_Control_L, KeyKind::control},
        KeysymCase{"Control_R", XK_Control_R, XKB_KEY_Control_R, KeyKind::control},
        KeysymCase{"Caps_Lock", XK_Caps_Lock, XKB_KEY_Caps_Lock, KeyKind::capsLock},
        KeysymCase{"Shift_Lock", XK_Shift_Lock, XKB_KEY_Shift_Lock, KeyKind::shiftLock},
        KeysymCase{"Meta_L", XK_Meta_L, XKB_KEY_Meta_L, KeyKind::meta},
        KeysymCase{"Meta_R", XK_Meta_R, XKB_KEY_Meta_R, KeyKind::meta},
        KeysymCase{"Alt_L", XK_Alt_L, XKB_KEY_Alt_L, KeyKind::alt},
        KeysymCase{"Alt_R", XK_Alt_R, XKB_KEY_Alt_R, KeyKind::alt},
        KeysymCase{"Super_L", XK_Super_L, XKB_KEY_Super_L, KeyKind::super},
        KeysymCase{"Super_R", XK_Super_R, XKB_KEY_Super_R, KeyKind::super},
        KeysymCase{"Hyper_L", XK_Hyper_L, XKB_KEY_Hyper_L, KeyKind::hyperKey},
        KeysymCase{"Hyper_R", XK_Hyper_R, XKB_KEY_Hyper_R, KeyKind::hyperKey},
        KeysymCase{"Mode_switch", XK_Mode_switch, XKB_KEY_Mode_switch, KeyKind::groupShift},
        KeysymCase{"ISO_Group_Shift", XK_ISO_Group_Shift, XKB_KEY_ISO_Group_Shift,
                   KeyKind::groupShift},
        KeysymCase{"Num_Lock", XK_Num_Lock, XKB_KEY_Num_Lock, KeyKind::numLock},
        KeysymCase{"Scroll_Lock", XK_Scroll_Lock, XKB_KEY_Scroll_Lock, KeyKind::scrollLock},
        KeysymCase{"ISO_Lock", XK_ISO_Lock, XKB_KEY_ISO_Lock, KeyKind::levelLock},
        KeysymCase{"ISO_Level2_Latch", XK_ISO_Level2_Latch, XKB_KEY_ISO_Level2_Latch,
                   KeyKind::latch},
        KeysymCase{"ISO_Level3_Shift", XK_ISO_Level3_Shift, XKB_KEY_ISO_Level3_Shift,
                   KeyKind::altGraph},
        KeysymCase{"ISO_Level3_Latch", XK_ISO_Level3_Latch, XKB_KEY_ISO_Level3_Latch,
                   KeyKind::latch},
        KeysymCase{"ISO_Level3_Lock", XK_ISO_Level3_Lock, XKB_KEY_ISO_Level3_Lock,
                   KeyKind::levelLock},
        KeysymCase{"ISO_Level5_Shift", XK_ISO_Level5_Shift, XKB_KEY_ISO_Level5_Shift,
                   KeyKind::altGraph},
        KeysymCase{"ISO_Level5_Latch", XK_ISO_Level5_Latch, XKB_KEY_ISO_Level5_Latch,
                   KeyKind::latch},
        KeysymCase{"ISO_Level5_Lock", XK_ISO_Level5_Lock, XKB_KEY_ISO_Level5_Lock,
                   KeyKind::levelLock},
        KeysymCase{"ISO_Group_Latch", XK_ISO_Group_Latch, XKB_KEY_ISO_Group_Latch, KeyKind::latch},
        KeysymCase{"ISO_Group_Lock", XK_ISO_Group_Lock, XKB_KEY_ISO_Group_Lock, KeyKind::groupLock},
        KeysymCase{"ISO_Next_Group", XK_ISO_Next_Group, XKB_KEY_ISO_Next_Group, KeyKind::groupLock},
        KeysymCase{"ISO_Next_Group_Lock", XK_ISO_Next_Group_Lock, XKB_KEY_ISO_Next_Group_Lock,
                   KeyKind::groupLock},
        KeysymCase{"ISO_Prev_Group", XK_ISO_Prev_Group, XKB_KEY_ISO_Prev_Group, KeyKind::groupLock},
        KeysymCase{"ISO_Prev_Group_Lock", XK_ISO_Prev_Group_Lock, XKB_KEY_ISO_Prev_Group_Lock,
                   KeyKind::groupLock},
        KeysymCase{"ISO_First_Group", XK_ISO_First_Group, XKB_KEY_ISO_First_Group,
                   KeyKind::groupLock},
        KeysymCase{"ISO_First_Group_Lock", XK_ISO_First_Group_Lock, XKB_KEY_ISO_First_Group_Lock,
                   KeyKind::groupLock},
        KeysymCase{"ISO_Last_Group", XK_ISO_Last_Group, XKB_KEY_ISO_Last_Group, KeyKind::groupLock},
        KeysymCase{"ISO_Last_Group_Lock", XK_ISO_Last_Group_Lock, XKB_KEY_ISO_Last_Group_Lock,
                   KeyKind::groupLock},
        // X's names of the kernel's keys are usable only in its header.
        KeysymCase{"XF86Fn", XKB_KEY_XF86Fn, XKB_KEY_XF86Fn, KeyKind::fn},
        // Keys of their own, some beside the modifiers' numbers.
        KeysymCase{"NoSymbol", NoSymbol, XKB_KEY_NoSymbol, KeyKind::ordinary},
        KeysymCase{"a", XK_a, XKB_KEY_a, KeyKind::ordinary},
        KeysymCase{"Return", XK_Return, XKB_KEY_Return, KeyKind::ordinary},
        KeysymCase{"Pause", XK_Pause, XKB_KEY_Pause, KeyKind::ordinary},
        KeysymCase{"Sys_Req", XK_Sys_Req, XKB_KEY_Sys_Req, KeyKind::ordinary},
        KeysymCase{"KP_Space", XK_KP_Space, XKB_KEY_KP_Space, KeyKind::ordinary},
        KeysymCase{"Multi_key", XK_Multi_key, XKB_KEY_Multi_key, KeyKind::ordinary},
        KeysymCase{"F35", XK_F35, XKB_KEY_F35, KeyKind::ordinary},
        KeysymCase{"Delete", XK_Delete, XKB_KEY_Delete, KeyKind::ordinary},
        KeysymCase{"ISO_Left_Tab", XK_ISO_Left_Tab, XKB_KEY_ISO_Left_Tab, KeyKind::ordinary},
        KeysymCase{"dead_acute", XK_dead_acute, XKB_KEY_dead_acute, KeyKind::ordinary},
        KeysymCase{"XF86Fn_Esc", XKB_KEY_XF86Fn_Esc, XKB_KEY_XF86Fn_Esc, KeyKind::ordinary}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
