/*
 * Stands in for the platform's haptics, adding one to a public counter per request.
 */
#pragma once

#include "platform/haptics.h"

// Counts the requests.
class FakeHaptics final : public Haptics {
public:
    void heavyImpact() override { ++heavyImpacts; }

    int heavyImpacts = 0;
};
