#pragma once

#include <QtCore/QtGlobal>

#include <cstdint>
#include <optional>

// The physical key behind a key event of the toolkit, as the hot-key settings store it.
class PhysicalKeys {
public:
    virtual ~PhysicalKeys() = default;

    // The USB HID usage (0x00070000 | usage id) of the key the platform reports under
    // `nativeScanCode`; none for a code the table does not hold (and for synthesised events,
    // which carry no code). Never fails otherwise.
    virtual std::optional<std::uint32_t> fromNativeScanCode(quint32 nativeScanCode) const = 0;
};
