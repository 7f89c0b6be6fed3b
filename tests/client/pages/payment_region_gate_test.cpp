/*
 * Checks when the payment gate blocks, against a scripted /config answer and a clock moved by
 * hand. Building a gate over a region that is unknown or too old starts a config request; the
 * answer updates the shared region, and gates already built follow it. The tests count /config
 * calls to tell whether a renewal ran, and let the event loop turn before they expect that none
 * did.
 */
#include <gtest/gtest.h>

#include "client/gateway/operations_fixture.h"
#include "gateway/payment_region.h"
#include "l10n/app_localizations.h"
#include "pages/store/payment_region_gate.h"

namespace payment_region_gate_test {

using namespace gateway_operations_test;
using namespace std::chrono_literals;

const Json PAYMENTS_ON{{"mobile_monetization", {{"payments_enabled", true}}}};
const Json PAYMENTS_OFF{{"mobile_monetization", {{"payments_enabled", false}}}};

class PaymentRegionGateTest : public GatewayOperationsTest {
protected:
    PaymentRegion& region = client->paymentRegion();

    PaymentRegionGateTest() { signInAccount(); }

    // Each call builds a separate gate over the same region, so two gates in one test see the same
    // state; building one is what may start a renewal.
    std::unique_ptr<PaymentRegionGate> gate(bool pageForm = false) {
        return std::make_unique<PaymentRegionGate>(
            PaymentRegionGate::Services{.region = region, .texts = app.context().localizations(), .renew = PaymentRegionGate::renewal(*client)},
            pageForm);
    }
    qsizetype configCalls() const { return callsTo("/config").size(); }
    // Lets the loop run long enough for a request that was started to reach the back end.
    void settle() {
        for (int round = 0; round < 16; ++round) {
            QCoreApplication::processEvents();
        }
    }
};

TEST_F(PaymentRegionGateTest, AnUnknownRegionShowsTheContentAndAsksOnce) {
    const qsizetype before = configCalls();
    gateway.setAnswer("/config", envelope(0, PAYMENTS_ON));
    const auto shown = gate();
    EXPECT_FALSE(shown->blocked());
    ASSERT_TRUE(waitUntil([&] { return region.allowed() == true; }));
    EXPECT_EQ(configCalls(), before + 1);
    EXPECT_FALSE(shown->blocked());
}

TEST_F(PaymentRegionGateTest, RenewsOnlyAStaleRegion) {
    region.updateFromConfig(PAYMENTS_ON);
    gateway.setAnswer("/config", envelope(0, PAYMENTS_OFF));
    const qsizetype before = configCalls();
    app.clock().advance(9min);
    auto fresh = gate();
    settle();
    EXPECT_EQ(configCalls(), before);
    // At 9 minutes no request went out, and at 9 + 2 = 11 minutes one does, so the age limit lies
    // between the two.
    app.clock().advance(2min);
    auto stale = gate(true);
    ASSERT_TRUE(waitUntil([&] { return stale->blocked(); }));
    EXPECT_EQ(configCalls(), before + 1);
    // The first gate sent nothing itself; it blocks because the renewal started by the second
    // changed the region they share.
    EXPECT_TRUE(fresh->blocked());
    EXPECT_TRUE(stale->pageForm());
}

TEST_F(PaymentRegionGateTest, FollowsTheRegionLiveAndKeepsItThroughAFailedRenewal) {
    region.updateFromConfig(PAYMENTS_OFF);
    const auto shown = gate();
    EXPECT_TRUE(shown->blocked());
    EXPECT_EQ(shown->notice(), QStringLiteral("Purchases are currently unavailable in your region. Existing orders remain available."));
    int changes = 0;
    QObject::connect(shown.get(), &PaymentRegionGate::blockedChanged, [&] { ++changes; });
    region.reset();
    EXPECT_FALSE(shown->blocked());
    region.updateFromConfig(PAYMENTS_OFF);
    EXPECT_TRUE(shown->blocked());
    // One signal for the reset, blocked to open, and one for the second update, open to blocked.
    EXPECT_EQ(changes, 2);

    // A refused renewal, then one that never gets an answer.
    app.clock().advance(11min);
    gateway.setAnswer("/config", envelope(500, Json(), "busy"));
    const qsizetype before = configCalls();
    const auto refused = gate();
    ASSERT_TRUE(waitUntil([&] { return configCalls() > before; }));
    // The fetch is shared while it runs: one asked for now joins the refused one and returns when
    // it has ended, so the next renewal sends a request of its own.
    try {
        runTask(client->fetchConfig());
    } catch (const std::exception&) {
    }
    EXPECT_TRUE(refused->blocked());
    backend.addRule({.admission = Admission::holdHandshake});
    // Counted before the gate is built, so that a longer journal shows that the new connection
    // arrived while its handshake is held.
    const std::size_t connections = backend.journal().size();
    const auto held = gate();
    ASSERT_TRUE(backend.waitFor([&](const auto& journal) { return journal.size() > connections; }));
    settle();
    EXPECT_TRUE(held->blocked());
    EXPECT_TRUE(shown->blocked());
    backend.clearRules();
    backend.releaseHandshakes();
}

}  // namespace payment_region_gate_test
