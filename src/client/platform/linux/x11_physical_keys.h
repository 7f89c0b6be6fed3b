#pragma once

#include "platform/physical_keys.h"

// On xcb the toolkit's native scan code is the X11 keycode of the evdev keyboard mapping.
class X11PhysicalKeys final : public PhysicalKeys {
public:
    std::optional<std::uint32_t> fromNativeScanCode(quint32 nativeScanCode) const override;
};
