#pragma once

#include "platform/install_marker.h"

// The mark in memory; counts the writes.
class FakeInstallMarker final : public InstallMarker {
public:
    bool isSet() override { return present; }
    void set() override {
        present = true;
        ++writes;
    }

    bool present = false;
    int writes = 0;
};
