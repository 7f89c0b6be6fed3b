#pragma once

#include "platform/physical_keys.h"

// Reads the scan code as the HID usage itself, so tests send the usage they mean; 0 (a
// synthesised event) stands for no key.
class FakePhysicalKeys final : public PhysicalKeys {
public:
    std::optional<std::uint32_t> fromNativeScanCode(quint32 nativeScanCode) const override {
        if (nativeScanCode == 0) {
            return std::nullopt;
        }
        return nativeScanCode;
    }
};
