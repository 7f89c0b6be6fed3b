/*
 * Checks the connect speed-up from its configuration block to what it remembers between starts.
 * The first tests parse blocks and derive values from them; the fixture tests then feed server
 * replies to the application's own object and read the preferences it writes. Connect times and
 * last good nodes are kept per network and stored as JSON text, which prime() reads back. Sources
 * for the install id and network type are callbacks that some tests point at local variables, so
 * those tests clear them before they end.
 */
#include "connect/win_connect_speedup.h"

#include <functional>

#include <gtest/gtest.h>

#include "app/app_context.h"
#include "storage/preferences.h"
#include "support/harness.h"
#include "support/qt_printers.h"
#include "support/test_app.h"

using namespace std::chrono;

namespace {

// A refused block fails the test but still yields the defaults, so the remaining expectations run.
WinConnectSpeedupConfig parsed(const Json& block) {
    const auto config = WinConnectSpeedupConfig::tryParse(block);
    EXPECT_TRUE(config.has_value()) << block.dump();
    return config.value_or(WinConnectSpeedupConfig{});
}

QStringList markersOf(const Json& markers) {
    return parsed(Json{{"cdn_markers", markers}}).cdnMarkers;
}

// The checkpoints have to be nested in "escalate_ms" to be read.
QList<int> probeTargetsOf(const Json& steps) {
    return parsed(Json{{"escalate_ms", {{"probe_target_ms", steps}}}}).probeTargetMs;
}

// The list is taken by value because the coroutine may outlive the call; the clock is a reference
// and must outlive it.
QCoro::Task<QStringList> addressesAfter(Clock& clock, Micros delay, QStringList addresses) {
    co_await clock.sleepFor(delay);
    co_return addresses;
}

class SpeedupTest : public ::testing::Test {
protected:
    Preferences& preferences() { return app.context().preferences(); }
    WinConnectSpeedup& speedup() { return app.context().speedup(); }
    // The marker text tells a missing entry from one stored as empty text, which is what switching
    // off leaves behind.
    QString stored(const char* key) { return preferences().getString(QString::fromLatin1(key)).value_or(QStringLiteral("<none>")); }
    // Wraps the block the way a server reply carries it.
    void ingestBlock(const Json& block) { speedup().ingestConfig(Json{{"configs", {{"win_connect_speedup", block}}}}); }

    TestApp app;
};

}  // namespace

TEST(WinConnectSpeedupConfig, ReadsEachKeyByItsRule) {
    EXPECT_TRUE(parsed({{"enabled", true}}).enabled);
    EXPECT_TRUE(parsed({{"enabled", 1}}).enabled);
    // The number 1 counts as true, but a text does not, whatever it says.
    EXPECT_FALSE(parsed({{"enabled", "true"}}).enabled);
    // Fractions are cut off and the share is held within 0 to 100: 50.9 gives 50 and 1e300 gives
    // 100. A text is ignored, which leaves 0.
    EXPECT_EQ(parsed({{"rollout", 50.9}}).rollout, 50);
    EXPECT_EQ(parsed({{"rollout", "50"}}).rollout, 0);
    EXPECT_EQ(parsed({{"rollout", 1e300}}).rollout, 100);
    EXPECT_EQ(parsed({{"hedge", -1}}).hedge, 0);
    EXPECT_FALSE(parsed({{"cdn_mix", 0}}).cdnMix);
    // A value that cannot be read as a switch leaves the default, here on.
    EXPECT_TRUE(parsed({{"cdn_mix", "off"}}).cdnMix);
    EXPECT_FALSE(parsed({{"core_retry", false}}).coreRetry);

    // An empty list is a valid choice and stays empty; a value that is no list brings the four
    // defaults back.
    EXPECT_EQ(markersOf(Json::array()), QStringList());
    EXPECT_EQ(markersOf({" eo ", "x"}), (QStringList{"EO", "X"}));
    // The first marker has 17 letters and is dropped, while its neighbour stays. Of ten markers
    // the first eight are kept.
    EXPECT_EQ(markersOf({"ABCDEFGHIJKLMNOPQ", "CDN"}), QStringList{"CDN"});
    EXPECT_EQ(markersOf({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}),
              (QStringList{"A", "B", "C", "D", "E", "F", "G", "H"}));
    EXPECT_EQ(markersOf("CDN"), (QStringList{"ESA", "EO", "CDN", "NOVA"}));

    // Steps are raised to at least 2000, do not fall, and end on 20000: 1000 and 500 become 2000
    // and 2000, then 20000 follows. At most four remain. 25000 is lowered to 20000, which already
    // is the end, so nothing is added.
    EXPECT_EQ(probeTargetsOf({1000, 500}), (QList<int>{2000, 2000, 20000}));
    EXPECT_EQ(probeTargetsOf({3000, 4000, 5000, 6000, 7000}), (QList<int>{3000, 4000, 5000, 20000}));
    EXPECT_EQ(probeTargetsOf({25000}), QList<int>{20000});
    // Unlike the markers, an empty list here means the defaults.
    EXPECT_EQ(probeTargetsOf(Json::array()), (QList<int>{3500, 6000, 12000, 20000}));
    EXPECT_EQ(probeTargetsOf({"x"}), (QList<int>{3500, 6000, 12000, 20000}));
    // The checkpoints are read only inside "escalate_ms".
    EXPECT_EQ(parsed({{"probe_target_ms", {3000}}}).probeTargetMs, (QList<int>{3500, 6000, 12000, 20000}));
    // The same scheme with other bounds: 500 is raised to 1000, 2000 stays, and the closing 6000
    // is added.
    EXPECT_EQ(parsed(Json{{"escalate_ms", {{"screen_ms", {500, 2000}}}}}).screenMs, (QList<int>{1000, 2000, 6000}));

    // An empty list is kept and means no retries.
    EXPECT_EQ(parsed({{"retry_s", Json::array()}}).retryS, QList<int>());
    // Waits are held within 1 to 600 seconds, and one shorter than its predecessor is raised to
    // it, so 30, 10 becomes 30, 30. Six at most are kept.
    EXPECT_EQ(parsed({{"retry_s", {0, 700}}}).retryS, (QList<int>{1, 600}));
    EXPECT_EQ(parsed({{"retry_s", {30, 10}}}).retryS, (QList<int>{30, 30}));
    EXPECT_EQ(parsed({{"retry_s", {1, 2, 3, 4, 5, 6, 7, 8}}}).retryS, (QList<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(parsed(Json::object()).retryS, (QList<int>{5, 15, 45, 90}));
    // One entry that is no number discards the whole list, the valid 5 included.
    EXPECT_EQ(parsed({{"retry_s", {5, "x"}}}).retryS, (QList<int>{5, 15, 45, 90}));

    // The block may come as its text; no text or another value gives nothing.
    EXPECT_EQ(parsed(Json(R"({"hedge":3})")).hedge, 3);
    EXPECT_FALSE(WinConnectSpeedupConfig::tryParse(Json("")));
    EXPECT_FALSE(WinConnectSpeedupConfig::tryParse(Json("{")));
    EXPECT_FALSE(WinConnectSpeedupConfig::tryParse(Json::array()));
    EXPECT_EQ(parsed(Json::object()), WinConnectSpeedupConfig{});
}

TEST(WinConnectSpeedupConfig, DerivedValues) {
    const WinConnectSpeedupConfig defaults;
    EXPECT_EQ(defaults.screenOverall(), 8000ms);
    EXPECT_EQ(defaults.earlyScreenFor(0), (ReachScreenEarly{3, 2500ms}));
    // A tier past the end of the list uses the last step, 6000 ms.
    EXPECT_EQ(defaults.earlyScreenFor(7), (ReachScreenEarly{3, 6000ms}));
    // A count of 0 switches early stopping off in each tier.
    const auto noEarlyStop = parsed({{"screen_k", 0}});
    for (int tier = 0; tier < 4; ++tier) {
        EXPECT_FALSE(noEarlyStop.earlyScreenFor(tier)) << tier;
    }
    // The step lists are sent as one comma-separated text, not as JSON arrays.
    EXPECT_EQ(defaults.telemetry(), (Json{{"hedge_n", 2},
                                          {"delay_ms", 1500},
                                          {"budget_ms", 12000},
                                          {"esc_ms", "3500,6000,12000,20000"},
                                          {"scr_ms", "2500,4000,6000"},
                                          {"scr_k", 3}}));
}

TEST(WinConnectSpeedupRollout, BucketsAndArms) {
    // The id is trimmed before it is hashed; a blank one has no bucket.
    EXPECT_EQ(winConnectSpeedupBucket(" abc "), 60);
    EXPECT_EQ(winConnectSpeedupBucket("   "), std::nullopt);
    const auto arm = [](const Json& block, const QString& id) { return winConnectSpeedupArm(parsed(block), id); };
    // The treated arm needs a bucket below the rollout. Bucket 60 is outside at 60 and inside at
    // 61.
    EXPECT_EQ(arm({{"enabled", true}, {"rollout", 60}}, " abc "), "c");
    EXPECT_EQ(arm({{"enabled", true}, {"rollout", 61}}, " abc "), "t");
    EXPECT_EQ(arm({{"enabled", true}, {"rollout", 0}}, "abc"), "c");
    EXPECT_EQ(arm({{"enabled", true}, {"rollout", 100}}, "abc"), "t");
    // Without a usable id there is a third arm, even at full rollout. A disabled configuration has
    // no arm.
    EXPECT_EQ(arm({{"enabled", true}, {"rollout", 100}}, "   "), "n");
    EXPECT_EQ(arm({{"enabled", false}, {"rollout", 100}}, "abc"), std::nullopt);
}

TEST(WinConnectSpeedupStaleness, ByWholeHours) {
    const WallTime now{seconds{1735689600}};
    struct Case {
        std::optional<WallTime> lastUpdate;
        int hours;
        bool stale;
    };
    // The age is cut to whole hours: 11 hours 59 minutes count as 11 and stay below the limit of
    // 12.
    const Case cases[] = {
        {std::nullopt, 12, true},  {std::nullopt, 1, true},       {std::nullopt, 0, false},
        {now - hours{12}, 12, true}, {now - hours{11} - minutes{59}, 12, false}, {now - hours{200}, 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(subscriptionIsStale(c.lastUpdate, now, c.hours), c.stale);
    }
}

TEST_F(SpeedupTest, TheArmFollowsTheNewestConfigurationAndInstallId) {
    QString id = QStringLiteral("abc");
    // The source is asked again on each use, so the change of id below takes effect without a new
    // configuration.
    speedup().setInstallIdSource([&id] { return id; });
    EXPECT_EQ(speedup().arm(), std::nullopt);
    // The id "abc" has bucket 60, so 61 takes it in and 60 leaves it out.
    ingestBlock({{"enabled", true}, {"rollout", 61}});
    EXPECT_EQ(speedup().arm(), "t");
    ASSERT_TRUE(speedup().active());
    EXPECT_EQ(speedup().active()->rollout, 61);
    ingestBlock({{"enabled", true}, {"rollout", 60}});
    EXPECT_EQ(speedup().arm(), "c");
    // The configuration is handed out in the treated arm; the control arm and the arm without an
    // id get nothing.
    EXPECT_FALSE(speedup().active());
    id = QStringLiteral(" ");
    EXPECT_EQ(speedup().arm(), "n");
    EXPECT_FALSE(speedup().active());
    // The callback refers to a local variable, and the application outlives this function.
    speedup().setInstallIdSource({});
}

TEST_F(SpeedupTest, ConfigurationRepliesAreStoredAndPrimedBack) {
    ingestBlock({{"enabled", true}, {"hedge", 3}});
    // The block is stored as it came, without the defaults filled in.
    EXPECT_EQ(stored(WinConnectSpeedup::CONFIG_KEY), R"({"enabled":true,"hedge":3})");
    ingestBlock(R"({"hedge":1})");
    // A block that comes as text is stored as that text, not quoted a second time.
    EXPECT_EQ(stored(WinConnectSpeedup::CONFIG_KEY), R"({"hedge":1})");
    EXPECT_EQ(speedup().currentConfig().hedge, 1);
    // A reply that is no object changes nothing.
    speedup().ingestConfig(Json::array());
    EXPECT_EQ(speedup().currentConfig().hedge, 1);
    EXPECT_EQ(stored(WinConnectSpeedup::CONFIG_KEY), R"({"hedge":1})");
    // A reply without the block turns the speed-up off and stores the empty text.
    speedup().ingestConfig(Json{{"configs", {{"other", 1}}}});
    EXPECT_EQ(speedup().currentConfig(), WinConnectSpeedupConfig{});
    EXPECT_EQ(stored(WinConnectSpeedup::CONFIG_KEY), "");
    // Switched on first, so that the next reply, which has no "configs" at all, visibly switches
    // it off.
    ingestBlock({{"enabled", true}});
    speedup().ingestConfig(Json{{"guest_mode", false}});
    EXPECT_FALSE(speedup().currentConfig().enabled);
    EXPECT_EQ(stored(WinConnectSpeedup::CONFIG_KEY), "");

    // Written behind the object's back: the values take effect when prime() reads them.
    preferences().setString(WinConnectSpeedup::CONFIG_KEY, R"({"enabled":1,"rollout":30})");
    preferences().setString(WinConnectSpeedup::HISTORY_KEY, R"({"wifi":[100,200,300]})");
    preferences().setString(WinConnectSpeedup::LAST_GOOD_KEY, R"({"wifi:10.0.0":"Node A"})");
    ASSERT_TRUE(runTask(speedup().prime(), 5s));
    EXPECT_TRUE(speedup().currentConfig().enabled);
    EXPECT_EQ(speedup().currentConfig().rollout, 30);
    // Three samples are enough for a percentile, and rank 3 of 3 is 300.
    EXPECT_EQ(speedup().speedHistory().p75("wifi"), 300);
    EXPECT_EQ(speedup().lastGoodFor("wifi:10.0.0"), "Node A");

    // Bad stored texts leave the defaults.
    preferences().setString(WinConnectSpeedup::CONFIG_KEY, "{not json");
    preferences().setString(WinConnectSpeedup::HISTORY_KEY, "[1,2]");
    preferences().setString(WinConnectSpeedup::LAST_GOOD_KEY, "7");
    ASSERT_TRUE(runTask(speedup().prime(), 5s));
    // The valid values primed before are replaced by defaults, not kept.
    EXPECT_EQ(speedup().currentConfig(), WinConnectSpeedupConfig{});
    EXPECT_TRUE(speedup().speedHistory().samplesByNetwork().empty());
    EXPECT_TRUE(speedup().lastGoodNodes().nodeByNetwork().empty());
}

TEST(ConnectSpeedHistory, SamplesAndPercentile) {
    ConnectSpeedHistory history;
    history.record("wifi", 1000);
    history.record("wifi", 2000);
    // Two samples are too few for an estimate.
    EXPECT_EQ(history.p75("wifi"), std::nullopt);
    EXPECT_EQ(history.adaptiveStartMs("wifi", 25), std::nullopt);
    history.record("wifi", 3000);
    history.record("wifi", 4000);
    // With four samples the value at rank 3 is taken, 3000. The factor is given in tenths, so 25
    // makes 3000 * 25 / 10 = 7500.
    EXPECT_EQ(history.p75("wifi"), 3000);
    EXPECT_EQ(history.adaptiveStartMs("wifi", 25), 7500);

    ConnectSpeedHistory bounds;
    bounds.record("ethernet", 0);
    bounds.record("ethernet", 600001);
    bounds.record("ethernet", 600000);
    // A network keeps its ten newest samples; these ten fill the list in the order they came.
    for (int ms = 1; ms <= 10; ++ms) {
        bounds.record("ethernet", ms);
    }
    ASSERT_EQ(bounds.samplesByNetwork().size(), 1u);
    EXPECT_EQ(bounds.samplesByNetwork()[0].second, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

    // A sample written as 1500.0 is no integer and is dropped without its neighbours. The type
    // "cellular" is filed under "unknown", and the order of the networks stays.
    ConnectSpeedHistory stored = ConnectSpeedHistory::decode(R"({"wifi":[812,640,1500.0,1033],"cellular":[5],"ethernet":[422]})");
    EXPECT_EQ(stored.encode(), R"({"wifi":[812,640,1033],"unknown":[5],"ethernet":[422]})");
    EXPECT_EQ(ConnectSpeedHistory::decode("").encode(), "{}");
}

TEST(SpeedupNetworkKey, FirstPrivateAddress) {
    struct Case {
        QString type;
        QStringList addresses;
        QString key;
    };
    // The key is the type plus the first three numbers of the first private address. Link-local,
    // public and malformed addresses are passed over, and with none left the type stands alone.
    // 172.31 is still private and 172.32 is not; the 100.64 range counts as well. Leading zeros
    // go, so 001 and 1 give one key.
    const Case cases[] = {
        {"wifi", {"169.254.3.4", "10.8.0.2"}, "wifi:10.8.0"},
        {"ethernet", {"172.32.0.1"}, "ethernet"},
        {"ethernet", {"172.31.9.1"}, "ethernet:172.31.9"},
        {"mobile", {"100.64.1.1"}, "mobile:100.64.1"},
        {"wifi", {"192.168.001.5"}, "wifi:192.168.1"},
        {"wifi", {"1.2.3", "300.1.1.1", "8.8.8.8"}, "wifi"},
        {"cellular", {"10.1.2.3"}, "unknown:10.1.2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(speedupNetworkKey(c.type, c.addresses), c.key) << c.addresses.join(QLatin1Char(' ')).toStdString();
    }
}

TEST_F(SpeedupTest, ANetworkKeyWaitsForTheAddressesAtMostEightHundredMilliseconds) {
    const auto keyWith = [this](Micros delay) {
        // A separate object is built for each delay, so that its address lookup can be slowed
        // down.
        WinConnectSpeedup local({.preferences = preferences(),
                                 .clock = app.clock(),
                                 .localAddresses = [this, delay] { return addressesAfter(app.clock(), delay, {"10.8.0.2"}); }});
        local.setNetworkTypeSource([] { return QStringLiteral("wifi"); });
        auto asking = local.networkKey();
        // The question is put before time moves, so the lookup and the limit start together. A
        // lookup of 700 ms then ends in time; one of 900 ms does not, and the key falls back to
        // the type.
        app.clock().advance(WinConnectSpeedup::ADDRESS_LIMIT);
        return runTask(std::move(asking), 5s);
    };
    EXPECT_EQ(keyWith(700ms), "wifi:10.8.0");
    EXPECT_EQ(keyWith(900ms), "wifi");
    app.clock().advance(1s);  // lets the late lookups end
}

TEST(LastGoodNodes, KeepsTheNewestEightKeys) {
    LastGoodNodes nodes;
    for (int i = 1; i <= 9; ++i) {
        nodes.record(QStringLiteral("wifi:10.0.%1").arg(i), QStringLiteral("Node %1").arg(i));
    }
    EXPECT_EQ(nodes.nodeByNetwork().size(), 8u);
    // The ninth key pushed out the oldest.
    EXPECT_EQ(nodes.of("wifi:10.0.1"), std::nullopt);
    // Recording a known key again moves it to the newest place and pushes nothing out.
    nodes.record("wifi:10.0.2", "Node X");
    EXPECT_EQ(nodes.nodeByNetwork().back(), (std::pair<QString, QString>{"wifi:10.0.2", "Node X"}));
    // An empty key or an empty node is ignored.
    nodes.record("", "Node Y");
    nodes.record("wifi", "");
    EXPECT_EQ(nodes.nodeByNetwork().size(), 8u);
    // The stored form keeps the order, which decides what is dropped next.
    EXPECT_EQ(LastGoodNodes::decode(nodes.encode()).nodeByNetwork(), nodes.nodeByNetwork());
}

TEST_F(SpeedupTest, RecordsAreStoredAsTheNewestMemory) {
    QString network = QStringLiteral("wifi");
    // Times are filed under the network type at the moment of recording, so changing the variable
    // switches networks.
    speedup().setNetworkTypeSource([&network] { return network; });
    speedup().recordSuccessMs(812);
    network = QStringLiteral("ethernet");
    speedup().recordSuccessMs(422);
    speedup().recordLastGood("ethernet:10.1.2", "Node A");
    ingestBlock({{"enabled", true}});
    EXPECT_EQ(stored(WinConnectSpeedup::HISTORY_KEY), R"({"wifi":[812],"ethernet":[422]})");
    EXPECT_EQ(stored(WinConnectSpeedup::HISTORY_KEY), speedup().speedHistory().encode());
    EXPECT_EQ(stored(WinConnectSpeedup::LAST_GOOD_KEY), speedup().lastGoodNodes().encode());
    EXPECT_EQ(stored(WinConnectSpeedup::CONFIG_KEY), R"({"enabled":true})");

    // The same node for the same key writes nothing.
    preferences().setString(WinConnectSpeedup::LAST_GOOD_KEY, "kept");
    // The planted text would be overwritten by a write, so finding it again proves there was none.
    speedup().recordLastGood("ethernet:10.1.2", "Node A");
    EXPECT_EQ(stored(WinConnectSpeedup::LAST_GOOD_KEY), "kept");
    // An ignored time still stores the history.
    preferences().setString(WinConnectSpeedup::HISTORY_KEY, "kept");
    speedup().recordSuccessMs(0);
    EXPECT_EQ(stored(WinConnectSpeedup::HISTORY_KEY), speedup().speedHistory().encode());

    // The adaptive start follows the network's history and the switch.
    network = QStringLiteral("wifi");
    for (int ms : {2000, 3000, 4000}) {
        speedup().recordSuccessMs(ms);
    }
    ingestBlock({{"adaptive_x10", 20}});
    // The wifi samples are 812, 2000, 3000 and 4000; rank 3 is 3000, and a factor of 20 tenths
    // gives 6000. The block does not set "enabled", so the estimate does not depend on it.
    EXPECT_EQ(speedup().adaptiveStartMs(), 6000);
    ingestBlock({{"adaptive", false}});
    EXPECT_EQ(speedup().adaptiveStartMs(), std::nullopt);
    // The callback refers to the local network variable, so it must go before that does.
    speedup().setNetworkTypeSource({});
}
