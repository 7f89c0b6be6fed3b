/*
 * Hands the scan code unchanged to the keycode lookup in HidKeys and returns its answer, nullopt
 * included.
 */
#include "platform/linux/x11_physical_keys.h"

#include "platform/linux/hid_keys.h"

std::optional<std::uint32_t> X11PhysicalKeys::fromNativeScanCode(quint32 nativeScanCode) const {
    return HidKeys::fromX11Keycode(nativeScanCode);
}
