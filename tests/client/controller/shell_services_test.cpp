/*
 * Runs the window toggle against a fake native window and checks the visibility it leaves behind.
 * A window that reports no visibility counts as visible, so the toggle hides it; only a reported
 * false leads to showing it.
 */
#include "controller/shell_services.h"

#include <gtest/gtest.h>

#include "shell/window.h"
#include "support/fake_window_rig.h"
#include "support/harness.h"

namespace {

const QString EXECUTABLE = QStringLiteral("/opt/Vemra VPN/VemraClient");

struct WindowToggle : ::testing::Test, FakeWindowRig {
    WindowToggle() : FakeWindowRig(EXECUTABLE) {}
};

TEST_F(WindowToggle, ToggleHidesAVisibleOrUnknownWindowAndShowsAHiddenOne) {
    struct Case {
        std::optional<bool> visible;
        bool shownAfter;
    };
    for (const auto& c : {Case{true, false}, Case{std::nullopt, false}, Case{false, true}}) {
        native.visible = c.visible;
        ASSERT_TRUE(runTask(toggleWindowVisibility(&window)));
        EXPECT_EQ(native.visible, std::optional<bool>(c.shownAfter));
    }
}

}  // namespace
