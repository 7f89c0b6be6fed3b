// The one key table both ways: every usage with an X11 keycode comes back from it, and the
// recorder's reading of a native scan code on xcb.

#include <gtest/gtest.h>

#include "platform/linux/hid_keys.h"
#include "platform/linux/x11_physical_keys.h"

namespace hid_keys_test {

// Evdev codes of a few keys (linux/input-event-codes.h, whose macros would clash with the
// other tests' names).
constexpr std::uint32_t EVDEV_ESC = 1;
constexpr std::uint32_t EVDEV_LEFTCTRL = 29;
constexpr std::uint32_t EVDEV_A = 30;
constexpr std::uint32_t EVDEV_MUTE = 113;

TEST(HidKeys, KeycodesLeadBackToTheirUsage) {
    int mapped = 0;
    for (std::uint32_t usage = 0x00070000; usage <= 0x000700FF; ++usage) {
        const auto keycode = HidKeys::toX11Keycode(usage);
        if (!keycode) {
            continue;
        }
        ++mapped;
        // The second backslash key (non-US) shares its code with the first.
        const std::uint32_t expected = usage == 0x00070032 ? 0x00070031 : usage;
        EXPECT_EQ(HidKeys::fromX11Keycode(*keycode), expected) << std::hex << usage;
    }
    EXPECT_GT(mapped, 100);
    EXPECT_EQ(HidKeys::fromX11Keycode(EVDEV_A + 8), 0x00070004U);
    EXPECT_EQ(HidKeys::fromX11Keycode(EVDEV_LEFTCTRL + 8), 0x000700E0U);
    // Below the minimum keycode, beyond the range, and codes the table lacks.
    for (const std::uint32_t keycode : {0U, 7U, 256U, 0x10000U, EVDEV_MUTE + 8}) {
        EXPECT_EQ(HidKeys::fromX11Keycode(keycode), std::nullopt) << keycode;
    }
    EXPECT_EQ(X11PhysicalKeys().fromNativeScanCode(EVDEV_ESC + 8), 0x00070029U);
}

}  // namespace hid_keys_test
