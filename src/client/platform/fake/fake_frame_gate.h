/*
 * Stands in for the frame gate with a flag and two running counts. The flag does not nest: after
 * two holds and one release, `held` is false with `holds` at 2 and `releases` at 1.
 */
#pragma once

#include "platform/frame_gate.h"

// Counts holds and releases.
class FakeFrameGate final : public FrameGate {
public:
    void hold() override {
        held = true;
        ++holds;
    }
    void release() override {
        held = false;
        ++releases;
    }

    bool held = false;
    int holds = 0;
    int releases = 0;
};
