/*
 * Checks two pure decision rules with tables of cases: which port replaces an occupied one, and
 * what to do at start-up. The rules take their input as values and callbacks, so no socket or cell
 * is involved.
 */
#include "controller/controller_rules.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

using namespace controller_rules;

TEST(ControllerRules, HealedMixedPort) {
    struct Case {
        const char* name;
        int port;
        std::set<int> taken;
        std::optional<int> expected;  // 0: the system's port
        std::vector<int> asked;        // every port isFree saw, in order
    };
    // An empty expected port means the configured one can stay. In the fourth case the twenty
    // ports 7890 to 7909 are taken and 7910, the twenty-first, is still reached; in the last,
    // 65530 to 65535 are taken, so the system's port is used.
    const Case cases[] = {
        {"free", 7890, {}, std::nullopt, {7890}},
        {"next free", 7890, {7890}, 7891, {7890, 7891}},
        {"skips taken", 7890, {7890, 7891, 7892}, 7893, {7890, 7891, 7892, 7893}},
        {"last of the span", 7890, {7890, 7891, 7892, 7893, 7894, 7895, 7896, 7897, 7898, 7899, 7900, 7901, 7902, 7903,
                                    7904, 7905, 7906, 7907, 7908, 7909},
         7910, {}},
        {"top of the range never wraps", 65530, {65530, 65531, 65532, 65533, 65534, 65535}, 0,
         {65530, 65531, 65532, 65533, 65534, 65535}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> asked;
        const auto port = healedMixedPort(
            c.port,
            [&](int p) {
                asked.push_back(p);
                return !c.taken.contains(p);
            },
            [] { return 0; });
        EXPECT_EQ(port, c.expected);
        // An empty list means the case does not check which ports were asked.
        if (!c.asked.empty()) {
            EXPECT_EQ(asked, c.asked);
        }
        for (int p : asked) {
            EXPECT_LE(p, MAX_PORT);
        }
    }
}

TEST(ControllerRules, InitialStatus) {
    struct Case {
        InitialStatusInput input;
        InitialStatus expected;
    };
    // The first flag off wins over the rest, then the second; with both on, either of the last two
    // is enough to start.
    const Case cases[] = {
        {{false, true, false, true}, InitialStatus::cancel},
        {{true, false, false, true}, InitialStatus::noProfile},
        {{true, false, false, false}, InitialStatus::noProfile},
        {{true, true, false, false}, InitialStatus::applyOnly},
        {{true, true, true, false}, InitialStatus::start},
        {{true, true, false, true}, InitialStatus::start},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(initialStatus(c.input), c.expected);
    }
}
