/*
 * Pins down two predicates over a RecoverySnapshot and the bucket number derived from an
 * installation id. The table test starts from a snapshot that passes both predicates, changes one
 * field per case, and expects eligibility to fail each time, while the weaker allowed check fails
 * just for a revoked device and a missing session. The bucket test fixes the exact numbers for two
 * ids.
 */
#include <gtest/gtest.h>

#include "app/recovery_rules.h"

namespace recovery_rules_test {
namespace {

using recovery_rules::RecoverySnapshot;

RecoverySnapshot eligibleSnapshot() {
    return RecoverySnapshot{.deviceRevokedHandling = false,
                            .gatewaySession = true,
                            .mounted = true,
                            .exiting = false,
                            .appVersion = QStringLiteral("1.0.0"),
                            .installId = QStringLiteral("test-install-1"),
                            .connected = true,
                            .tunEnabled = true};
}

TEST(RecoveryRules, EveryConditionOfEligibilityIsNeeded) {
    struct Case {
        const char* name;
        void (*change)(RecoverySnapshot&);
        // The expected recoveryAllowed result; eligibility is expected to be false in every row,
        // so it needs no column.
        bool allowed;
    };
    const Case cases[] = {
        {"revoked device being signed out", [](RecoverySnapshot& s) { s.deviceRevokedHandling = true; }, false},
        {"no session", [](RecoverySnapshot& s) { s.gatewaySession = false; }, false},
        {"not mounted", [](RecoverySnapshot& s) { s.mounted = false; }, true},
        {"exiting", [](RecoverySnapshot& s) { s.exiting = true; }, true},
        {"version not loaded", [](RecoverySnapshot& s) { s.appVersion.reset(); }, true},
        {"empty version", [](RecoverySnapshot& s) { s.appVersion = QString(); }, true},
        {"no installation id", [](RecoverySnapshot& s) { s.installId.clear(); }, true},
        {"not connected", [](RecoverySnapshot& s) { s.connected = false; }, true},
        {"system proxy mode", [](RecoverySnapshot& s) { s.tunEnabled = false; }, true},
    };
    // The unchanged snapshot must pass both checks, or a false result below would not prove that
    // the changed field caused it.
    EXPECT_TRUE(recovery_rules::recoveryEligible(eligibleSnapshot()));
    EXPECT_TRUE(recovery_rules::recoveryAllowed(eligibleSnapshot()));
    for (const Case& c : cases) {
        // A fresh copy per case keeps one change from hiding the effect of the next.
        RecoverySnapshot snapshot = eligibleSnapshot();
        c.change(snapshot);
        EXPECT_FALSE(recovery_rules::recoveryEligible(snapshot)) << c.name;
        EXPECT_EQ(recovery_rules::recoveryAllowed(snapshot), c.allowed) << c.name;
    }
}

TEST(RecoveryRules, TheBucketFollowsTheInstallationIdOnly) {
    // The runner settings that recovery_reports_test.cpp expects for this same id also hold 43.
    EXPECT_EQ(recovery_rules::recoveryBucket(QStringLiteral("test-install-1")), 43);
    EXPECT_EQ(recovery_rules::recoveryBucket(QStringLiteral("test-install-2")), 53);
}

}  // namespace
}  // namespace recovery_rules_test
