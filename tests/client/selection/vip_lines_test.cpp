/*
 * Checks which VIP lines are shown, which are kept out of automatic selection, the
 * once-per-account introduction, and the coordinator that unpins lines and refreshes tiers. The
 * first tests call the resolving functions and the gate directly. In the coordinator tests,
 * accepted tiers or a membership signal set off an evaluation, which reads status, scope and pin
 * back from fixture fields through callbacks. A test therefore sets its fields before it sends the
 * event, and a manual clock drives the wait between refreshes.
 */
#include "selection/vip_lines.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "storage/preferences.h"
#include "support/harness.h"
#include "support/qt_printers.h"
#include "support/temp_stores.h"

namespace {

using namespace std::chrono_literals;

NodeTierInfo vipTiers(QStringList vip, QStringList locked = {}, const char* offer = "membership") {
    NodeTierInfo info;
    for (const QString& name : vip) {
        info.vipNames.insert(name);
    }
    for (const QString& name : locked) {
        info.lockedNodes.push_back({name, {}, std::nullopt});
    }
    info.showLocked = !locked.isEmpty();
    info.offer = QString::fromLatin1(offer);
    return info;
}

QStringList lockedNames(const VipLinesView& view) {
    QStringList names;
    for (const LockedVipNode& node : view.lockedRows) {
        names << node.name;
    }
    return names;
}

TEST(VipLines, NodePageRowsAndAutomaticSelection) {
    struct Case {
        const char* name;
        NodeTierInfo info;
        MembershipStatus status;
        QStringList vipRows;
        QStringList lockedRows;
    };
    const NodeTierInfo full = vipTiers({"A", "B"}, {"L1", "L2"});
    const Case cases[] = {
        {"free user", full, MembershipStatus::free, {"A", "B"}, {"L1"}},
        {"unknown status", full, MembershipStatus::unknown, {"A", "B"}, {"L1"}},
        {"member", full, MembershipStatus::member, {"A", "B"}, {}},
        {"another offer", vipTiers({"A", "B"}, {"L1", "L2"}, "coupon"), MembershipStatus::free, {"A", "B"}, {}},
        {"no tiers", NodeTierInfo{}, MembershipStatus::free, {}, {}},
    };
    // L2 is both locked and listed, so only L1 is left as a locked row. B is listed before A while
    // the cases expect A, B, so the VIP rows do not follow the listed order.
    const QStringList listed{"B", "X", "A", "L2"};
    for (const Case& c : cases) {
        const VipLinesView view = resolveVipLines(listed, c.info, c.status);
        EXPECT_EQ(QStringList(view.vipNames.begin(), view.vipNames.end()), c.vipRows) << c.name;
        EXPECT_EQ(lockedNames(view), c.lockedRows) << c.name;
        EXPECT_EQ(view.hasVipSection(), !c.vipRows.isEmpty() || !c.lockedRows.isEmpty()) << c.name;
    }

    // Only a user known to be free loses a VIP line from automation; with an unknown status A
    // stays eligible, although the page shows the same rows as for a free user.
    EXPECT_TRUE(vipExcludedFromAutomation(full, MembershipStatus::free, QStringLiteral("A")));
    EXPECT_FALSE(vipExcludedFromAutomation(full, MembershipStatus::free, QStringLiteral("X")));
    EXPECT_FALSE(vipExcludedFromAutomation(full, MembershipStatus::member, QStringLiteral("A")));
    EXPECT_FALSE(vipExcludedFromAutomation(full, MembershipStatus::unknown, QStringLiteral("A")));
}

TEST(VipIntroGate, ClaimsOncePerAccount) {
    TempStores stores;
    int fetches = 0;
    const PreferencesSource source = preferencesSourceOf(stores.prefs);
    VipIntroGate gate{[&] {
        ++fetches;
        return source();
    }};
    const QString seenKey = QString::fromLatin1(VipIntroGate::PREFERENCE_PREFIX);

    EXPECT_EQ(runTask(gate.claim(QStringLiteral("vemra:1"))), true);
    EXPECT_EQ(stores.prefs.getBool(seenKey + QStringLiteral("vemra:1")), true);
    EXPECT_EQ(runTask(gate.claim(QStringLiteral("vemra:1"))), false);
    EXPECT_EQ(fetches, 1);

    // The mark goes straight into the store, past the gate, so the false must come from the stored
    // preference and not from an earlier claim.
    ASSERT_TRUE(stores.prefs.setBool(seenKey + QStringLiteral("vemra:2"), true));
    EXPECT_EQ(runTask(gate.claim(QStringLiteral("vemra:2"))), false);

    // A mark that cannot be written shows no introduction.
    ASSERT_TRUE(QFile::remove(stores.prefsPath));
    // A directory now occupies the path of the preferences file, so no file can be written there.
    // This account has no mark yet, which leaves the failed write as the reason for the false.
    ASSERT_TRUE(QDir().mkdir(stores.prefsPath));
    EXPECT_EQ(runTask(gate.claim(QStringLiteral("vemra:3"))), false);
}

// Taken by value so that the suspended coroutine holds its own copy; a reference would dangle once
// the test resets pendingRefresh or the temporary from finishedRefresh() is gone.
QCoro::Task<void> awaitRefresh(SharedResult<void> finished) { co_await finished; }

SharedResult<void> finishedRefresh() {
    SharedResult<void> finished;
    finished.complete();
    return finished;
}

// The coordinator over a real membership state and tier store; the status, scope and pin are
// the test's, the unpin and refresh actions record their calls.
class VipLinesCoordinatorTest : public ::testing::Test {
protected:
    VipLinesCoordinatorTest() {
        tiers.setScopeSource([this] { return scope; });
        coordinator.attach();
    }

    void acceptTiers(NodeTierInfo info) { tiers.accept(scope.value_or(QString()), std::move(info)); }
    void membershipChanged() { emit membership.changed(); }

    ManualClock clock;
    TempStores stores;
    MembershipState membership{clock, stores.prefs, MembershipGateway::signedOut()};
    NodeTierStore tiers{preferencesSourceOf(stores.prefs)};
    std::optional<QString> scope = QStringLiteral("vemra:1");
    MembershipStatus status = MembershipStatus::free;
    QString lockedNode;
    QStringList unpinned;
    int refreshes = 0;
    std::optional<SharedResult<void>> pendingRefresh;  // set: refreshes wait for it; none: they end at once
    // Declared last, so it is built after the objects it refers to and destroyed before them. The
    // callbacks read the fields at each call, so a test can change them between events.
    VipLinesCoordinator coordinator{
        clock,
        {
            .membership = membership,
            .status = [this] { return status; },
            .tiers = tiers,
            .lockedNode = [this] { return lockedNode; },
            .unpin = [this](QString node) { unpinned << node; },
            .refresh =
                [this] {
                    ++refreshes;
                    return awaitRefresh(pendingRefresh ? *pendingRefresh : finishedRefresh());
                },
            .scope = [this] { return scope; },
        }};
};

TEST_F(VipLinesCoordinatorTest, FreeUserLeavesPinnedVipLinesOnEveryEvaluation) {
    lockedNode = QStringLiteral("A");
    acceptTiers(vipTiers({"A"}));
    membershipChanged();
    coordinator.attach();  // no second listener
    membershipChanged();
    // Accepting the tiers and the two signals make three evaluations. The unpin action only
    // records, so lockedNode stays A and is unpinned each time; a second listener would add a
    // fourth entry.
    EXPECT_EQ(unpinned, (QStringList{"A", "A", "A"}));

    scope.reset();
    membershipChanged();
    EXPECT_EQ(unpinned.size(), 3);

    scope = QStringLiteral("vemra:1");
    status = MembershipStatus::member;
    membershipChanged();
    EXPECT_EQ(unpinned.size(), 3);
}

TEST_F(VipLinesCoordinatorTest, RefreshesWhenMembershipAndTiersDisagree) {
    // Free user with member tiers: once within 600 s of the same scope and status.
    acceptTiers(vipTiers({"A"}));
    EXPECT_EQ(refreshes, 1);
    membershipChanged();
    clock.advance(599s);
    membershipChanged();
    EXPECT_EQ(refreshes, 1);
    // 599 s and 1 s make exactly 600 s, at which the next refresh is allowed.
    clock.advance(1s);
    membershipChanged();
    EXPECT_EQ(refreshes, 2);

    // Another scope.
    scope = QStringLiteral("vemra:2");
    acceptTiers(vipTiers({"A"}));
    EXPECT_EQ(refreshes, 3);

    // A member with a free user's tiers, then with member tiers.
    status = MembershipStatus::member;
    // The status changed under the same scope with no clock step, yet a refresh runs, because the
    // wait covers only the same scope and status together.
    acceptTiers(vipTiers({}, {"L"}));
    EXPECT_EQ(refreshes, 4);
    // With the wait over, the unchanged count shows that VIP names satisfy a member's status even
    // while a locked line remains.
    clock.advance(600s);
    acceptTiers(vipTiers({"A"}, {"L"}));
    EXPECT_EQ(refreshes, 4);

    // Without a scope nothing runs.
    status = MembershipStatus::free;
    scope.reset();
    coordinator.evaluate();
    EXPECT_EQ(refreshes, 4);
}

TEST_F(VipLinesCoordinatorTest, RefreshInFlightBlocksAnotherAndItsFailureIsIgnored) {
    pendingRefresh = SharedResult<void>{};
    acceptTiers(vipTiers({"A"}));
    EXPECT_EQ(refreshes, 1);
    // This uses up the 600 s wait, so only the unfinished refresh can hold back a second one.
    clock.advance(600s);
    membershipChanged();
    EXPECT_EQ(refreshes, 1);

    pendingRefresh->fail(std::make_exception_ptr(std::runtime_error("subscription fetch failed")));
    pendingRefresh.reset();
    membershipChanged();
    EXPECT_EQ(refreshes, 2);
}

}  // namespace
