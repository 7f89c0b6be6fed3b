/*
 * Drives the Cloudflare address picker against a local TLS back end and a clock that moves when a
 * test tells it to, so measured times are exact. The batch test launches pick(), waits until its
 * probes hang in held handshakes, then advances the clock and releases addresses one at a time.
 * Other tests cover the fallback to the seeds, storing through EndpointPool, single probes, the
 * request budget and the static CIDR helpers. Clock, journal and log lines are shared within a
 * test, so the order of advancing, releasing and waiting decides the result.
 */
#include "gateway/cf_optimizer.h"

#include <gtest/gtest.h>

#include <QtCore/QSet>

#include "common/json_parse.h"
#include "common/random.h"
#include "gateway/endpoint_pool.h"
#include "storage/preferences.h"
#include "system/deployment.h"
#include "transport_fixture.h"

namespace {

using namespace transport_test;

constexpr auto CF_HOST = "cf1.vemra.test";

// Counts the values drawn, so a test can see how often the sampler drew.
class CfCountingRandom final : public Random {
public:
    std::uint64_t next() override {
        ++draws;
        return _inner.next();
    }
    int draws = 0;

private:
    SeededRandom _inner{11};
};

class CfOptimizerTest : public TransportTest {
protected:
    SeededRandom random{20261215};
    // Held by value, so a test can change the ranges without touching the deployment that the
    // app's own context holds.
    Deployment deployment = app.context().deployment();

    CfOptimizer optimizer() { return CfOptimizer(app.clock(), random, deployment, gwLog); }

    // Listeners at the probe port on 127.0.0.10 and up whose handshakes wait for the test.
    QStringList heldListeners(int count) {
        QStringList addresses;
        for (int i = 0; i < count; ++i) {
            addresses.append(QStringLiteral("127.0.0.%1").arg(10 + i));
        }
        backend.listen({.addresses = addresses, .tls = true, .port = deployment.cfProbePort});
        // The rule matches on the port alone, so it holds the handshakes of all the listeners
        // opened above, whatever their address.
        backend.addRule({.match = {.port = deployment.cfProbePort}, .admission = Admission::holdHandshake});
        return addresses;
    }

    qsizetype connectionCount() const { return static_cast<qsizetype>(backend.journal().size()); }

    // The count must match exactly: a journal that has grown past it no longer satisfies the wait.
    // The handshake check keeps a test from going on while a connection is accepted but its
    // handshake is still pending.
    bool waitForHeld(qsizetype count) {
        return backend.waitFor([count](const std::vector<ConnectionRecord>& journal) {
            return static_cast<qsizetype>(journal.size()) == count &&
                   std::all_of(journal.begin(), journal.end(),
                               [](const ConnectionRecord& c) { return c.handshake != test_backend::Handshake::pending; });
        });
    }

    // Moves the clock to `atMs` after the run's start, lets the handshake at `address` finish
    // and waits until the probe has measured it (it closes its connection once measured).
    void releaseAt(qint64 atMs, const QString& address) {
        // The clock has to move before the release. The probe reads the time when its handshake
        // completes, so releasing first could measure the earlier time instead of `atMs`.
        advanceTo(atMs);
        backend.releaseHandshakes(address);
        // Without this wait the next advance could move the clock before the probe has read it,
        // and the measured time would come out too long.
        EXPECT_TRUE(backend.waitFor([&](const std::vector<ConnectionRecord>& journal) {
            return std::any_of(journal.begin(), journal.end(), [&](const ConnectionRecord& c) {
                return c.address == address && c.closedBy == ClosedBy::peer;
            });
        })) << address.toStdString();
    }

    // Takes times since the start of the run and advances by the difference, so calls must come in
    // rising order: after 30, a call with 50 moves the clock by 20 ms.
    void advanceTo(qint64 atMs) {
        app.clock().advance(std::chrono::milliseconds(atMs - _atMs));
        _atMs = atMs;
    }

    // Either side may have closed the connection. An empty journal passes at once, so this proves
    // something only after connections were seen.
    bool waitAllClosed() const {
        return backend.waitFor([](const std::vector<ConnectionRecord>& journal) {
            return std::all_of(journal.begin(), journal.end(),
                               [](const ConnectionRecord& c) { return c.closedBy != ClosedBy::open; });
        });
    }

private:
    qint64 _atMs = 0;
};

TEST_F(CfOptimizerTest, PicksTheFourFastestHandshakesBatchAfterBatch) {
    const QStringList known = heldListeners(20);
    auto running = launchTask(optimizer().pick(known, text(CF_HOST)));
    ASSERT_TRUE(waitForHeld(CfOptimizer::CONCURRENCY));

    // The release order differs from the address order, so the expected result can come only from
    // sorting by time: .13 at 30 ms, .11 at 50, .10 at 70, .12 at 90.
    releaseAt(30, QStringLiteral("127.0.0.13"));
    releaseAt(50, QStringLiteral("127.0.0.11"));
    releaseAt(70, QStringLiteral("127.0.0.10"));
    releaseAt(90, QStringLiteral("127.0.0.12"));
    // One millisecond before the handshake limit of 1200 ms. Four probes are finished by now, yet
    // no seventeenth connection may appear: a batch waits for all of its probes before the next
    // one starts.
    advanceTo(1199);
    settleEvents();
    EXPECT_EQ(connectionCount(), CfOptimizer::CONCURRENCY) << "the second batch started early";

    // The first batch's held handshakes time out; the second batch holds the last four.
    advanceTo(1200);
    ASSERT_TRUE(waitForHeld(20));
    // The second batch began at 1200, so its held handshakes reach their own 1200 ms limit at
    // 2400.
    advanceTo(2400);
    ASSERT_TRUE(waitUntil([&] { return running.finished(); }));
    ASSERT_FALSE(*running.error);

    EXPECT_EQ(running.value(), (QStringList{QStringLiteral("127.0.0.13"), QStringLiteral("127.0.0.11"),
                                            QStringLiteral("127.0.0.10"), QStringLiteral("127.0.0.12")}));
    ASSERT_EQ(gwLines.size(), 2);
    // 20 known, 28 seeds, 60 sampled.
    EXPECT_EQ(gwLines[0], QStringLiteral("CF pick: 108 candidates, concurrency 16 TLS handshake(cf1.***), measuring RTT…"));
    EXPECT_EQ(gwLines[1], QStringLiteral("CF pick: selected 4, fastest 30ms"));
    // The journal holds connections from both batches, so the server name is checked for probes
    // that timed out as well.
    for (const ConnectionRecord& c : backend.journal()) {
        EXPECT_EQ(c.serverName, text(CF_HOST));
    }
    EXPECT_TRUE(waitAllClosed());
}

TEST_F(CfOptimizerTest, NothingReachableFallsBackToTheFirstSeeds) {
    const QStringList seeds(deployment.cfSeedAddresses.begin(), deployment.cfSeedAddresses.end());
    // One unreachable address and one that is also a seed. The total is 1 + 28 + 60 = 89 instead
    // of 90, and the fallback takes the seeds in deployment order, leaving out the unreachable
    // known address.
    const auto picked = runTask(optimizer().pick({QStringLiteral("127.0.0.9"), seeds.at(5)}, text(CF_HOST)));
    ASSERT_TRUE(picked);
    EXPECT_EQ(*picked, seeds.first(CfOptimizer::PICK_COUNT));
    // The known seed counts once.
    EXPECT_EQ(gwLines.value(0), QStringLiteral("CF pick: 89 candidates, concurrency 16 TLS handshake(cf1.***), measuring RTT…"));
    EXPECT_EQ(gwLines.value(1), QStringLiteral("CF pick: no reachable IP, falling back to seeds"));
}

TEST_F(CfOptimizerTest, ThePoolStoresTheFallbackSeedsWithTheirTime) {
    EndpointPool pool{transport, app.context().preferences(), deployment, app.clock(), random, gwLog, gwEvents};
    // No host is passed in; the pool finds one in its own list. The returned number is how many
    // addresses were stored.
    const auto stored = runTask(pool.optimizeCloudflare());
    ASSERT_TRUE(stored);
    const QStringList seeds(deployment.cfSeedAddresses.begin(), deployment.cfSeedAddresses.begin() + 4);
    EXPECT_EQ(*stored, 4);
    EXPECT_EQ(pool.cfPrefIps(), seeds);
    EXPECT_FALSE(pool.cfPrefStale());
    const auto storedText = app.context().preferences().getString(QString::fromLatin1(EndpointPool::CF_PREF_KEY));
    ASSERT_TRUE(storedText);
    // The clock has not moved since the run, so the stored time equals the current one exactly.
    EXPECT_EQ(parseJson(storedText->toStdString()),
              (Json{{"ips", {seeds[0].toStdString(), seeds[1].toStdString(), seeds[2].toStdString(), seeds[3].toStdString()}},
                    {"at", app.clock().nowMs()}}));
    // The built-in list's Cloudflare host names the handshakes, masked.
    EXPECT_TRUE(gwLines.value(0).endsWith(QStringLiteral(" TLS handshake(cf1.***), measuring RTT…"))) << gwLines.value(0).toStdString();
}

TEST_F(CfOptimizerTest, WithoutAHostOnlyConnects) {
    const QStringList known = heldListeners(1);
    // An empty host means the TCP connect itself is measured. The listener still holds handshakes,
    // but none is started, so the run ends without the clock moving and reports 0 ms.
    const auto picked = runTask(optimizer().pick(known, {}));
    ASSERT_TRUE(picked);
    EXPECT_EQ(*picked, known);
    EXPECT_TRUE(gwLines.value(0).endsWith(QStringLiteral(" candidates, concurrency 16 TCP probe, measuring RTT…")));
    EXPECT_EQ(gwLines.value(1), QStringLiteral("CF pick: selected 1, fastest 0ms"));
    const auto connection = closedConnection();
    ASSERT_TRUE(connection);
    EXPECT_TRUE(connection->serverName.isEmpty());
}

TEST_F(CfOptimizerTest, AProbeAnswersOnlyForAVerifiedHandshake) {
    backend.listen({.addresses = {QStringLiteral("127.0.0.10"), QStringLiteral("127.0.0.11"), QStringLiteral("127.0.0.12")},
                    .tls = true,
                    .port = deployment.cfProbePort});
    // A self-signed certificate lets the connection open but fails verification, which must count
    // as no answer just like the refused connection below.
    backend.addRule({.match = {.address = QStringLiteral("127.0.0.11")},
                     .certificate = CertificateChoice{.kind = CertificateChoice::Kind::selfSigned}});
    backend.addRule({.match = {.address = QStringLiteral("127.0.0.12")}, .admission = Admission::refuse});
    const struct {
        const char* address;
        bool answers;
    } cases[] = {{"127.0.0.10", true}, {"127.0.0.11", false}, {"127.0.0.12", false}};
    for (const auto& c : cases) {
        // The outer optional says whether the task finished, the inner one whether the address
        // answered. An unusable address is therefore an empty result and not a failed task.
        const auto probe = runTask(optimizer()._probe(text(c.address), text(CF_HOST)));
        ASSERT_TRUE(probe) << c.address;
        EXPECT_EQ(probe->has_value(), c.answers) << c.address;
        if (c.answers) {
            EXPECT_EQ(**probe, (CfOptimizer::Probe{.ip = text(c.address), .ms = 0}));
        }
    }
}

TEST_F(CfOptimizerTest, TheBudgetEndsARunAndItsSockets) {
    const QStringList known = heldListeners(3);
    // 500 ms lies below the 1200 ms handshake limit, so it is the budget and not a probe timeout
    // that ends the run.
    auto budget = std::make_shared<GatewayRequestBudget>(app.clock(), std::chrono::milliseconds(500));
    auto body = [this, known](GwContext context) { return optimizer().pick(known, text(CF_HOST), std::move(context)); };
    auto running = launchTask(GatewayRequestBudget::run(budget, GwContext{}, body));
    ASSERT_TRUE(waitForHeld(3));
    EXPECT_TRUE(endsAt(running, std::chrono::milliseconds(500)));
    // The budget failure must reach the caller; it may not be turned into the fallback to the
    // seeds.
    EXPECT_TRUE(isBudgetFailure(*running.error));
    EXPECT_TRUE(waitAllClosed());
}

TEST_F(CfOptimizerTest, SamplesDistinctAddressesOfTheRanges) {
    const QStringList sampled = optimizer()._sample();
    ASSERT_EQ(sampled.size(), CfOptimizer::SAMPLE_COUNT);
    EXPECT_EQ(QSet<QString>(sampled.begin(), sampled.end()).size(), sampled.size());
    for (const QString& address : sampled) {
        const auto value = CfOptimizer::_ipToInt(address);
        ASSERT_TRUE(value) << address.toStdString();
        const bool inRange = std::any_of(deployment.cfSampleRanges.begin(), deployment.cfSampleRanges.end(), [&](const QString& range) {
            const quint32 base = *CfOptimizer::_ipToInt(range.section(u'/', 0, 0));
            const int prefix = range.section(u'/', 1).toInt();
            // Tested first, `*value > base` keeps the unsigned subtraction from wrapping and rules
            // out the network address. A /24 allows offsets 1 to 255. The check suits prefixes
            // from 1 to 31, since a /32 address equals its base.
            return *value > base && *value - base < (quint32{1} << (32 - prefix));
        });
        EXPECT_TRUE(inRange) << address.toStdString();
    }
}

TEST_F(CfOptimizerTest, SamplingStopsAfterItsDraws) {
    // Eight single addresses: never sixty distinct ones, so every draw is made.
    deployment.cfSampleRanges.clear();
    for (int i = 1; i <= 8; ++i) {
        deployment.cfSampleRanges.push_back(QStringLiteral("127.9.0.%1/32").arg(i));
    }
    CfCountingRandom counting;
    const QStringList sampled = CfOptimizer(app.clock(), counting, deployment, gwLog)._sample();
    // All eight addresses turn up once each, and the sampler returns the short list instead of
    // looping until it has sixty.
    EXPECT_EQ(sampled.size(), 8);
    EXPECT_EQ(counting.draws, CfOptimizer::SAMPLE_DRAWS);
}

// A /32 or a prefix that is not a number gives the address itself. A prefix above 32, a bad octet,
// or anything but one slash gives no address.
TEST(CfOptimizerRanges, RandomInCidr) {
    SeededRandom random{3};
    const struct {
        const char* range;
        std::optional<const char*> address;
    } cases[] = {
        {"127.0.0.5/32", "127.0.0.5"}, {"127.0.0.7/x", "127.0.0.7"}, {"10.0.0.0/33", {}},
        {"256.0.0.1/8", {}},           {"1.2.3/8", {}},             {"10.0.0.0", {}},
        {"10.0.0.0/8/1", {}},          {"1.2.3.-4/8", {}},
    };
    for (const auto& c : cases) {
        const auto address = CfOptimizer::_randomInCidr(QString::fromLatin1(c.range), random);
        EXPECT_EQ(address, c.address ? std::optional(QString::fromLatin1(*c.address)) : std::nullopt) << c.range;
    }
    // A /30 spans four addresses. The network address .0 is left out while the last one, .3, may
    // be drawn; 200 draws are ample to meet all three.
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
        seen.insert(*CfOptimizer::_randomInCidr(QStringLiteral("10.0.0.0/30"), random));
    }
    EXPECT_EQ(seen, (QSet<QString>{QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.2"), QStringLiteral("10.0.0.3")}));
}

TEST(CfOptimizerRanges, AddressesAndIntegers) {
    EXPECT_EQ(CfOptimizer::_ipToInt(QStringLiteral("1.2.3.4")), 0x01020304u);
    // The highest value is a valid address, so failure has to be an empty optional and cannot be a
    // reserved number.
    EXPECT_EQ(CfOptimizer::_ipToInt(QStringLiteral("255.255.255.255")), 0xFFFFFFFFu);
    EXPECT_EQ(CfOptimizer::_intToIp(0x7F000001u), QStringLiteral("127.0.0.1"));
    // The leading space and the plus sign matter because Qt's number parsing accepts both, so the
    // octets need a stricter check than toInt() alone.
    for (const char* bad : {"1.2.3", "1.2.3.4.5", "1.2.3.256", "1..3.4", "a.b.c.d", " 1.2.3.4", "+1.2.3.4"}) {
        EXPECT_FALSE(CfOptimizer::_ipToInt(QString::fromLatin1(bad))) << bad;
    }
}

}  // namespace
