// The switches the web engine is started with, by what the machine is like.

#include <gtest/gtest.h>

#include "platform/linux/qt_web_view_runtime.h"

namespace web_engine_switches_test {

// One row of the table: what the machine is like, which flags its environment already has, whether
// the sandbox is already switched off there, and the flags expected on top.
struct Machine {
    const char* name;
    bool root;
    bool openGlUsable;
    QStringList present;
    bool sandboxOff;
    QStringList flags;
};

TEST(WebEngineSwitches, EachMachineGetsWhatItLacks) {
    const QStringList none;
    const QStringList both{QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu")};
    // Root needs the sandbox off and a missing OpenGL needs the GPU off, each unless already
    // arranged. Root without OpenGL gets nothing when both flags are present, while an unrelated
    // flag such as --lang=fa changes nothing.
    const Machine machines[] = {
        {"a user with a GPU", false, true, none, false, {}},
        {"root with a GPU", true, true, none, false, {QStringLiteral("--no-sandbox")}},
        {"a user without OpenGL", false, false, none, false, {QStringLiteral("--disable-gpu")}},
        {"root without OpenGL", true, false, none, false, both},
        {"root whose environment has the switches", true, false, both, false, {}},
        {"root whose environment switched the sandbox off", true, true, none, true, {}},
        {"root with other flags", true, true, {QStringLiteral("--lang=fa")}, false, {QStringLiteral("--no-sandbox")}},
    };
    for (const Machine& machine : machines) {
        QStringList flags;
        for (const WebEngineSwitch& needed : webEngineSwitches(machine.root, machine.openGlUsable, machine.present, machine.sandboxOff)) {
            flags << needed.flag;
            EXPECT_FALSE(needed.reason.isEmpty()) << machine.name;
        }
        // Compares the order as well: --no-sandbox comes before --disable-gpu.
        EXPECT_EQ(flags, machine.flags) << machine.name;
    }
}

}  // namespace web_engine_switches_test
