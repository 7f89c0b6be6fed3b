/*
 * Checks how a session limit that arrives as JSON becomes typed values: the policy itself, the
 * display settings nested in it under "ux", and the client flags. The cases start from a valid
 * block and change a few members, so a result can be traced to the change. Two degrees of
 * strictness meet here: a fault in a core member leaves no policy, while a fault in a side member
 * falls back to a default or to no value. The last test pins the session id and the snapshot that
 * carries it.
 */
#include "account/session_policy.h"

#include <gtest/gtest.h>

#include "support/qt_printers.h"

using namespace std::chrono;

namespace {
// A limiting policy of 3600 seconds with `changes` laid over it. update() replaces a member whole
// and does not merge into nested objects, so a changed "ux" has to be given complete.
Json policyWith(const Json& changes = Json::object()) {
    Json policy = {{"v", 1}, {"enabled", true}, {"exempt", false}, {"max_seconds", 3600}};
    policy.update(changes);
    return policy;
}

const Json VALID_UX = {{"v", 1},      {"warn_before_s", 300}, {"notice", 1},       {"notification", 0},
                       {"upsell", 1}, {"cooldown_s", 600},    {"notice_ttl_s", 7200}, {"lockdown_copy", 0}};

Json uxWith(const Json& changes) {
    Json ux = VALID_UX;
    ux.update(changes);
    return ux;
}
}  // namespace

TEST(SessionPolicy, CoreMembersDecideWhetherThereIsAPolicy) {
    struct Case {
        Json block;
        bool valid;
    };
    // A limiting policy takes 3600 to 604800 seconds, both ends included; 3599 and 604801 fall
    // just outside. Disabled or exempt, it takes 0 and refuses 60. Types count as well as values:
    // 1 is no boolean, and 1.0 and 3600.0 are no integers.
    const Case cases[] = {
        {policyWith({{"max_seconds", 3599}}), false},
        {policyWith({{"max_seconds", 3600}}), true},
        {policyWith({{"max_seconds", 604800}}), true},
        {policyWith({{"max_seconds", 604801}}), false},
        {policyWith({{"enabled", false}, {"max_seconds", 0}}), true},
        {policyWith({{"enabled", false}, {"max_seconds", 60}}), false},
        {policyWith({{"exempt", true}, {"max_seconds", 0}}), true},
        {policyWith({{"exempt", true}, {"max_seconds", 60}}), false},
        {policyWith({{"enabled", 1}}), false},
        {policyWith({{"v", 1.0}}), false},
        {policyWith({{"max_seconds", 3600.0}}), false},
        {Json::array({policyWith()}), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ConnectionSessionPolicy::parse(c.block).has_value(), c.valid) << c.block.dump();
    }
    // No limit is told as no remaining time; zero would read as a session that has run out.
    const auto off = ConnectionSessionPolicy::parse(policyWith({{"enabled", false}, {"max_seconds", 0}}));
    ASSERT_TRUE(off);
    EXPECT_FALSE(off->limits());
    EXPECT_EQ(off->remainingForElapsed(1s), std::nullopt);

    // tryParse looks for the block under "session_policy" in a wrapping object. A wrapper that is
    // a plain string gives no policy instead of an exception.
    EXPECT_EQ(ConnectionSessionPolicy::tryParse(Json{{"session_policy", policyWith()}}), ConnectionSessionPolicy::parse(policyWith()));
    EXPECT_EQ(ConnectionSessionPolicy::tryParse(Json("x")), std::nullopt);
}

TEST(SessionPolicy, BasisAndIssueTimeAreReadLeniently) {
    struct Case {
        Json changes;
        std::optional<QString> basis;
        bool uncertain;
        std::optional<qint64> issuedAt;
    };
    // Issue times 1 and 4102444800 are kept, 0 and 4102444801 dropped. A basis that is not
    // recognised ("trial") or not a text (5) is dropped too, and the policy still stands. No basis
    // does not count as an uncertain one.
    const Case cases[] = {
        {{{"basis", "free"}, {"issued_at", 1}}, "free", false, 1},
        {{{"basis", "config_unavailable"}, {"issued_at", 4102444800}}, "config_unavailable", true, 4102444800},
        {{{"basis", "unknown"}}, "unknown", true, std::nullopt},
        {{{"basis", "trial"}, {"issued_at", 0}}, std::nullopt, false, std::nullopt},
        {{{"basis", 5}, {"issued_at", 4102444801}}, std::nullopt, false, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto policy = ConnectionSessionPolicy::parse(policyWith(c.changes));
        ASSERT_TRUE(policy) << c.changes.dump();
        EXPECT_EQ(policy->basis, c.basis) << c.changes.dump();
        EXPECT_EQ(policy->basisUncertain(), c.uncertain) << c.changes.dump();
        EXPECT_EQ(policy->issuedAt, c.issuedAt) << c.changes.dump();
    }
    const auto policy = ConnectionSessionPolicy::parse(policyWith());
    // 3600 s less 4000 s is held at zero, not negative; 3600 s less 1000 s leaves 2600 s.
    EXPECT_EQ(policy->remainingForElapsed(4000s), milliseconds{0});
    EXPECT_EQ(policy->remainingForElapsed(1000s), milliseconds{2600s});
}

TEST(SessionPolicy, AnyFaultInTheUxGivesTheDefault) {
    const SessionUx defaults{0, false, false, 86400};
    EXPECT_EQ(SessionUx::parse(VALID_UX), (SessionUx{300, true, true, 7200}));
    const Json faulty[] = {
        uxWith({{"cooldown_s", 90000}}), uxWith({{"v", 2}}),      uxWith({{"notice", 2}}),
        uxWith({{"warn_before_s", 300.0}}), uxWith({{"lockdown_copy", true}}), Json::array(),
    };
    // One fault discards the whole block, so the good members beside it are lost as well: the
    // valid 300 s warning goes back to 0. The switches are the integers 0 and 1, hence 2 and true
    // are both refused.
    for (const auto& ux : faulty) {
        EXPECT_EQ(SessionUx::parse(ux), defaults) << ux.dump();
    }
    Json missing = VALID_UX;
    missing.erase("notification");
    EXPECT_EQ(SessionUx::parse(missing), defaults);
    // The fault stays inside "ux": the policy around it is still valid and carries the defaults.
    const auto policy = ConnectionSessionPolicy::parse(policyWith({{"ux", uxWith({{"cooldown_s", 90000}})}}));
    ASSERT_TRUE(policy);
    EXPECT_EQ(policy->ux, defaults);
}

TEST(SessionPolicy, ClientFlags) {
    const SessionClientFlags defaults;
    // An integer 0 turns reconcile off. 2 is neither 0 nor 1, so immediate_hb keeps its default,
    // false.
    const auto flags = SessionClientFlags::parse(Json{{"reconcile", 0}, {"immediate_hb", 2}});
    EXPECT_EQ(flags, (SessionClientFlags{true, true, true, false, true, false}));
    EXPECT_EQ(SessionClientFlags::parse(Json{{"auto_start_gate", "0"}}).autoStartGate, true);
    EXPECT_EQ(SessionClientFlags::parse(Json{{"auto_start_gate", 0.0}}).autoStartGate, true);
    EXPECT_EQ(SessionClientFlags::parse(Json::object()), (SessionClientFlags{true, true, true, true, true, false}));
    EXPECT_EQ(SessionClientFlags::parse(Json::array()), defaults);
    EXPECT_EQ(SessionClientFlags::parse(Json{{"immediate_hb", 1}}).immediateHb, true);

    const SessionClientFlags mixed{false, true, false, true, false, true};
    // The text is compared, so the order of the members is part of the check. The alternating
    // values would show two neighbouring flags that were swapped.
    EXPECT_EQ(mixed.toJson().dump(),
              R"({"auto_start_gate":0,"idempotent_start":1,"presence_backoff":0,"reconcile":1,"restage":0,"immediate_hb":1})");
    EXPECT_EQ(SessionClientFlags::parse(mixed.toJson()), mixed);
    EXPECT_EQ(SessionClientFlags::parse(defaults.toJson()), defaults);
}

TEST(SessionPolicy, SessionIdentity) {
    EXPECT_EQ(ConnectionSessionPolicy::desktopCapabilities(),
              (QStringList{"session-policy-v1", "session-native-v2", "session-end-v1", "session-ux-v1"}));
    const QString installId = QStringLiteral("0123456789abcdef0123456789abcdef");
    const WallTime start{milliseconds{1700000000000}};
    EXPECT_EQ(vpnSessionId(installId, start), "9254a76be059026c48ff9e4cdca7c2d5");

    // 61900 ms is reported as 61 whole seconds, rounded down.
    const auto snapshot = buildVpnSessionSnapshot(true, 61900ms, installId, start);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->dump(),
              R"({"v":1,"id":"9254a76be059026c48ff9e4cdca7c2d5","started_at_ms":1700000000000,"elapsed_s":61})");
    // Take away any one input and there is no snapshot: the first argument false, an empty install
    // id, no start, no elapsed time, or a negative one.
    EXPECT_EQ(buildVpnSessionSnapshot(false, 61900ms, installId, start), std::nullopt);
    EXPECT_EQ(buildVpnSessionSnapshot(true, 61900ms, QString(), start), std::nullopt);
    EXPECT_EQ(buildVpnSessionSnapshot(true, 61900ms, installId, std::nullopt), std::nullopt);
    EXPECT_EQ(buildVpnSessionSnapshot(true, std::nullopt, installId, start), std::nullopt);
    EXPECT_EQ(buildVpnSessionSnapshot(true, -1ms, installId, start), std::nullopt);
}
