#pragma once

#include "platform/haptics.h"

// Linux desktops have no vibration motor to drive.
class SilentHaptics final : public Haptics {
public:
    void heavyImpact() override {}
};
