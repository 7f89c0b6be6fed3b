#include "account/account_guard_runtime.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QRegularExpression>

#include <deque>

#include "app/app_context.h"
#include "common/async/shared_result.h"
#include "gateway/gateway_client.h"
#include "storage/preferences.h"
#include "support/stored_reports.h"
#include "support/harness.h"
#include "support/qt_printers.h"
#include "support/recording_account_guard_env.h"
#include "support/test_app.h"
#include "telemetry/client_report_outbox.h"

namespace account_guard_runtime_test {

using namespace std::chrono_literals;

// The runtime over the test application's gateway client, signed in as user 42, with the
// subscription and entitlements calls scripted: each membership call waits for the test to
// answer it.
class AccountGuardRuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(testApp.context().preferences().open());
        ASSERT_TRUE(signInGateway(gateway(), 42, &testApp.backend()->gateway()));
        testApp.pointGatewayAtBackend();
        link.lastReceipt = [this] { return last; };
        link.receiptCount = [this] { return count; };
        link.fetchSubscription = [this](bool) { return recordNext(); };
        link.membershipWithRecovery = [this] { return nextMembership(); };
        link.addReceiptListener = [this](std::function<void(const AccountGuardReceipt&)> listener) {
            listeners.push_back(std::move(listener));
            return int(listeners.size()) - 1;
        };
        link.removeReceiptListener = [this](int id) { listeners[size_t(id)] = nullptr; };
    }
    void TearDown() override { uninstallAccountUsabilityRuntime(hooks); }

    GatewayClient& gateway() { return testApp.context().gateway(); }
    AccountUsabilityGuard& guard() { return testApp.context().accountUsability(); }
    RuntimeAccountGuardEnv& env() { return *static_cast<RuntimeAccountGuardEnv*>(guard().environment()); }
    void install() {
        hooks = installAccountUsabilityRuntime(
            guard(), RuntimeAccountGuardEnv::Services{
                         .gateway = gateway(),
                         .link = link,
                         .controller = {.isStart = [this] { return running; },
                                        .stopNotByUser = [this] { return stopNow(); }},
                         .outbox = testApp.context().outbox(),
                         .clock = testApp.clock(),
                     });
    }

    // The gateway records a receipt and tells its listeners.
    void receive(AccountGuardReceipt receipt) {
        last = receipt;
        ++count;
        for (const auto& listener : listeners) {
            if (listener) {
                listener(receipt);
            }
        }
    }
    QCoro::Task<void> recordNext() {
        if (!fetched.empty()) {
            receive(fetched.front());
            fetched.pop_front();
        }
        co_return;
    }
    QCoro::Task<std::optional<AccountMembershipAnswer>> nextMembership() {
        ++membershipCalls;
        SharedResult<std::optional<AccountMembershipAnswer>> answer;
        pending.push_back(answer);
        co_return co_await answer;
    }
    QCoro::Task<void> stopNow() {
        running = false;
        co_return;
    }
    // Answers the oldest waiting membership call.
    void answer(std::optional<AccountMembershipAnswer> value) {
        ASSERT_FALSE(pending.empty());
        auto first = pending.front();
        pending.pop_front();
        first.complete(std::move(value));
        QCoreApplication::processEvents();
    }
    static AccountMembershipAnswer freeAnswer(Json recovery = Json()) {
        return {Json{{"state", "free"}, {"reason", "guest_ledger"}}, std::move(recovery)};
    }
    // The back end answers "/config" with that guard rollout; true when the reply had code 0.
    bool replyWithGuardRollout(int rollout) {
        const Json data{{"configs", {{"account_unusable_prompt", {{"v", 1}, {"guard_rollout", rollout}}}}}};
        const Json body{{"code", 0}, {"msg", "ok"}, {"data", data}};
        testApp.backend()->gateway().setAnswer("/config", {QByteArray::fromStdString(body.dump())});
        const auto reply = runTask(gateway().fetchConfigNetwork(), 20s);
        return reply && reply->code == 0;
    }
    void later(std::chrono::milliseconds span) { testApp.clock().advance(span); }

    TestApp testApp{TestApp::Backend::started};
    AccountGuardGatewayLink link;
    AccountGuardRuntimeHooks hooks;
    std::optional<AccountGuardReceipt> last;
    qint64 count = 0;
    std::deque<AccountGuardReceipt> fetched;
    std::vector<std::function<void(const AccountGuardReceipt&)>> listeners;
    std::deque<SharedResult<std::optional<AccountMembershipAnswer>>> pending;
    int membershipCalls = 0;
    bool running = false;
};

TEST_F(AccountGuardRuntimeTest, TheSessionAndTheReceiptsComeFromTheGateway) {
    install();
    EXPECT_EQ(env().scope(), "vemra:42");
    EXPECT_TRUE(env().enabled());
    const AccountSessionIdentity first = env().sessionIdentity();
    EXPECT_EQ(first.uid, 42);
    // The same user signed in again is another identity.
    ASSERT_TRUE(signInGateway(gateway(), 42));
    EXPECT_FALSE(env().sessionIdentity() == first);
    receive(AccountGuardReceipt{42, 0, QStringLiteral("upload=1; download=2; total=10"), 5'000, std::nullopt});
    EXPECT_EQ(env().receiptSeq(), 1);
    EXPECT_EQ(guard().lastQuota(), (UserinfoQuota{1, 2, 10, 0}));

    runTask(gateway().logout());
    EXPECT_EQ(env().scope(), std::nullopt);
    EXPECT_FALSE(env().enabled());
    EXPECT_EQ(runTask(guard().beforeStart(false)), AccountStartDecision::allow);
}

TEST_F(AccountGuardRuntimeTest, TheMembershipIsFetchedOnceAndKeptPerUser) {
    install();
    EXPECT_EQ(env().tier(), AccountTier::unknown);
    const qint64 nowS = testApp.clock().nowMs() / 1000;
    auto first = launchTask(env().ensureMembership());
    auto joined = launchTask(env().ensureMembership());
    EXPECT_EQ(membershipCalls, 1);
    answer(freeAnswer(Json{{"v", 1}, {"next_reset_at", nowS + 600}, {"source", "free_quota"}}));
    ASSERT_TRUE(waitUntil([&] { return first.finished() && joined.finished(); }));
    EXPECT_EQ(env().tier(), AccountTier::free);
    EXPECT_EQ(env().membershipReason(), "guest_ledger");
    EXPECT_EQ(env().freeRecoveryAtSec(), nowS + 600);

    // Fresh for 300 s.
    later(299'999ms);
    EXPECT_TRUE(runTask(env().ensureMembership()));
    EXPECT_EQ(membershipCalls, 1);
    later(1ms);
    auto again = launchTask(env().ensureMembership());
    EXPECT_EQ(membershipCalls, 2);
    // A failed fetch keeps this user's answer (and its old time, so the next call asks again).
    answer(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return again.finished(); }));
    EXPECT_EQ(env().tier(), AccountTier::free);
    auto third = launchTask(env().ensureMembership());
    EXPECT_EQ(membershipCalls, 3);
    // "free_recovery" of another version gives no recovery time.
    answer(freeAnswer(Json{{"v", 2}, {"next_reset_at", nowS + 600}, {"source", "free_quota"}}));
    ASSERT_TRUE(waitUntil([&] { return third.finished(); }));
    EXPECT_EQ(env().freeRecoveryAtSec(), std::nullopt);

    // Another user: unknown at once, and an answer that comes after the switch is dropped.
    later(300s);
    auto late = launchTask(env().ensureMembership());
    ASSERT_TRUE(signInGateway(gateway(), 43));
    EXPECT_EQ(env().tier(), AccountTier::unknown);
    answer(AccountMembershipAnswer{Json{{"state", "member"}}, Json()});
    ASSERT_TRUE(waitUntil([&] { return late.finished(); }));
    EXPECT_EQ(env().tier(), AccountTier::unknown);
    EXPECT_EQ(env().cache().uid, 42);
}

TEST_F(AccountGuardRuntimeTest, ReportsGoToTheOutboxUnderTheAccountFlow) {
    install();
    testApp.context().preferences().setInt(QString::fromLatin1(ClientReportOutbox::SAMPLE_KEY), 250);
    env().report(QStringLiteral("acct_prompt_click"), Json{{"v", 1}, {"action", "dismiss"}});
    ASSERT_TRUE(waitUntil([&] { return storedReports(testApp.context().preferences()).size() == 1; }));
    const Json entry = storedReports(testApp.context().preferences()).first();
    EXPECT_EQ(reportText(entry, "flow"), "account");
    EXPECT_EQ(reportText(entry, "step"), "acct_prompt_click");
    EXPECT_EQ(reportText(entry, "outcome"), "ok");
    EXPECT_EQ(entry["detail"].dump(), R"({"v":1,"action":"dismiss"})");
    const QString flowId = reportText(entry, "flow_id");
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\A[0-9a-f]{32}\\z")).match(flowId).hasMatch());
    EXPECT_EQ(runTask(testApp.context().outbox().recoverySamplePercent()), 100);  // held to 0..100
    EXPECT_NE(testApp.context().outbox().newFlowId(), flowId);
}

TEST_F(AccountGuardRuntimeTest, ReceiptsAndConfigurationRepliesStopReachingTheGuardOnUninstall) {
    install();
    // An observed unusable receipt: confirmed by one forced fetch in a later turn.
    const AccountGuardReceipt exhausted{42, 4004, std::nullopt, testApp.clock().nowMs(), QStringLiteral("quota_exhausted")};
    fetched.push_back(exhausted);
    receive(exhausted);
    EXPECT_EQ(count, 1);
    ASSERT_TRUE(waitUntil([&] { return guard().state().has_value(); }));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(guard().state()->evidence, "code_4004_quota_exhausted");

    // A configuration reply reaches the guard while it is installed.
    const QString switchKey = QString::fromLatin1(AccountUsabilityGuard::SWITCH_KEY);
    ASSERT_TRUE(replyWithGuardRollout(37));
    EXPECT_EQ(testApp.context().preferences().getString(switchKey), "1:37");

    uninstallAccountUsabilityRuntime(hooks);
    ASSERT_TRUE(replyWithGuardRollout(38));
    EXPECT_EQ(testApp.context().preferences().getString(switchKey), "1:37");
    EXPECT_EQ(guard().config().guardRollout, 37);
    guard().onConfig(Json::object());  // back to the defaults: on for everyone
    guard().onEntitlementChanged();
    later(1h);
    fetched.push_back(exhausted);
    receive(exhausted);
    QCoreApplication::processEvents();
    EXPECT_EQ(count, 3);  // nothing fetched
    EXPECT_FALSE(guard().state());
    // beforeStart still works with the installed environment.
    fetched.push_back(exhausted);
    EXPECT_EQ(runTask(guard().beforeStart(false)), AccountStartDecision::refuse);
    EXPECT_EQ(count, 4);
}

}  // namespace account_guard_runtime_test
