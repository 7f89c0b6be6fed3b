#pragma once

#include <gtest/gtest.h>

#include "support/fake_window_rig.h"

// A window over fakes with the shell's controller and state stand-ins, on the manual clock.
struct ShellFixture : ::testing::Test, FakeWindowRig {
    RecordingShellActions actions;
    FakeShellState state;
};
