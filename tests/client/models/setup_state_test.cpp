/*
 * Checks SetupStateExt::needSetup, which compares the next state with the last one and says
 * whether setup has to run again. Each row starts from two equal copies of a base state and
 * changes only what it names, so the expected result depends on that change alone. Differences in
 * parts that are not in use, such as a script under the standard overwrite type, must not cause a
 * setup.
 */
#include "models/setup_state.h"

#include <gtest/gtest.h>

namespace {

Rule rule(const char* value) {
    Rule r;
    r.value = QString::fromLatin1(value);
    return r;
}

TEST(SetupStateNeedSetup, DecidesByTheFirstRuleThatApplies) {
    SetupState base;
    base.profileId = 1;
    base.profileLastUpdateDate = 1000;
    base.addedRules = {rule("DOMAIN,a.com,DIRECT")};
    Script script;
    script.id = 3;

    struct Case {
        const char* name;
        // Receives both copies, because some rows need a setting switched on in both states before
        // only one of them differs.
        std::function<void(SetupState&, SetupState&)> change;  // (next, last)
        bool expected;
    };
    const std::vector<Case> cases = {
        {"nothing changed", [](SetupState&, SetupState&) {}, false},
        {"another profile", [](SetupState& n, SetupState&) { n.profileId = 2; }, true},
        {"saved again", [](SetupState& n, SetupState&) { n.profileLastUpdateDate = 2000; }, true},
        {"same millisecond",
         [](SetupState& n, SetupState& l) {
             // 1,000,100 and 1,000,900 microseconds both cut down to 1000 milliseconds, so the two
             // saves count as the same. Rounding would give 1000 and 1001.
             n.profileLastUpdateDate = SetupStateExt::lastUpdateMillis(WallTime{Micros{1'000'100}});
             l.profileLastUpdateDate = SetupStateExt::lastUpdateMillis(WallTime{Micros{1'000'900}});
         },
         false},
        {"standard rules changed", [](SetupState& n, SetupState&) { n.addedRules.push_back(rule("MATCH,DIRECT")); }, true},
        {"standard, script changed only", [&](SetupState& n, SetupState&) { n.script = script; }, false},
        {"script override, rules changed only",
         [](SetupState& n, SetupState& l) {
             n.overwriteType = l.overwriteType = OverwriteType::script;
             n.addedRules.clear();
         },
         false},
        {"script override, script changed",
         [&](SetupState& n, SetupState& l) {
             n.overwriteType = l.overwriteType = OverwriteType::script;
             n.script = script;
         },
         true},
        {"kind changed alone", [](SetupState& n, SetupState&) { n.overwriteType = OverwriteType::script; }, false},
        {"kind and rules changed",
         [](SetupState& n, SetupState&) {
             // The switch of type alone gives false in the row above; here the rules differ as
             // well, and that makes the result true.
             n.overwriteType = OverwriteType::script;
             n.addedRules.clear();
         },
         true},
        {"dns changed, override off on both", [](SetupState& n, SetupState&) { n.dns.enable = !n.dns.enable; }, false},
        {"dns changed, override on",
         [](SetupState& n, SetupState& l) {
             // With the override on in both states the DNS settings are in use, so a change in
             // them counts; with it off in both, the same change is ignored.
             n.overrideDns = l.overrideDns = true;
             n.dns.enable = !n.dns.enable;
         },
         true},
        {"override switched", [](SetupState& n, SetupState&) { n.overrideDns = true; }, true},
    };
    for (const auto& c : cases) {
        SetupState next = base;
        SetupState last = base;
        c.change(next, last);
        EXPECT_EQ(SetupStateExt::needSetup(next, last), c.expected) << c.name;
    }
    SetupState other = base;
    other.profileId = 9;
    // Without a last state the answer is false, even though the profile id also differs from the
    // base.
    EXPECT_FALSE(SetupStateExt::needSetup(other, std::nullopt));
}

}  // namespace
