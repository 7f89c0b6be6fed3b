/*
 * Runs GatewayClient's configuration fetch, region check, heartbeat, guest mode, version and
 * report calls against the local signing gateway. A test sets the reply for an API path, runs a
 * client call to its end, then compares the calls the gateway recorded with the client's state and
 * the shared events list. Ages and time limits are reached by advancing the test clock, not by
 * waiting. Call counts add up over a whole test, and rotating the region network epoch is the
 * usual way past a cached configuration. Tests that need an account run init() before they sign in
 * as guest.
 */
#include <gtest/gtest.h>

#include "gateway_client_fixture.h"
#include "gateway/gateway_crypto.h"
#include "platform/linux/system_region_signals.h"
#include "selection/network_observation.h"

namespace gateway_config_test {

using namespace gateway_client_test;
using namespace std::chrono_literals;

// The msg stays "ok" for a refusal code too, so a test has to tell a refusal by its code and not
// by its text.
QByteArray envelope(qint64 code, const Json& data = Json::object()) {
    return QByteArray::fromStdString(Json{{"code", code}, {"msg", "ok"}, {"data", data}}.dump());
}

// Takes the base fixture's default client, which reads /config through the configuration cache; a
// second fetch in a test may therefore send nothing unless the cache has aged or been dropped.
class GatewayConfigTest : public GatewayClientTest {
protected:
    // Endpoints count as just refreshed, so no heartbeat here starts a refresh of its own.
    GatewayConfigTest() { client->healing().policy().lastSuccessMs = app.clock().nowMs(); }
    // The answer stands until it is replaced, so one setting can serve several fetches. A nonzero
    // code with full data makes a refusal whose data would otherwise be usable.
    void answerConfig(const Json& data, qint64 code = 0) { answer("/config", SigningGateway::Answer{envelope(code, data)}); }
    // The check time is read when this is called, so the recheck period runs from there and not
    // from the moment the reply is served. Keys in `extra` replace the block's own keys of the
    // same name.
    Json allowNow(qint64 recheckS = 300, Json extra = Json::object()) {
        Json block{{"verdict", "allow"}, {"checked_at_ms", app.clock().nowMs()}, {"recheck_after_s", recheckS}};
        block.update(extra);
        return block;
    }
    // A refusal comes back as an ordinary result with its code. A raised failure fails the test
    // but still yields an empty GwResult, so the lines after it run.
    GwResult fetch() {
        auto run = finish(client->fetchConfig());
        EXPECT_TRUE(run.result->has_value()) << (*run.error ? gwFailureText(*run.error).toStdString() : "");
        return run.result->value_or(GwResult{});
    }
    // At least one call to `path` must have reached the gateway, since last() needs a list that
    // isn't empty. A call that failed in transport leaves no body here.
    Json lastBody(const char* path) { return Json::parse(callsTo(path).last().body.toStdString()); }
    // Closes the next connection at once: the call fails in transport.
    void failNextConnection() {
        backend.addRule({.match = {.address = latin("127.0.0.1")}, .once = true, .admission = Admission::close});
    }
    // The time is taken from the test clock, so two decisions built without advancing it are
    // equal. That lets a test save one and build the expected value anew.
    RegionAccessDecision decision(const char* verdict) {
        RegionAccessDecision d;
        d.verdict = latin(verdict);
        d.checkedAtMs = app.clock().nowMs();
        return d;
    }
    // A decision is expected even when the request behind it is refused or fails in transport,
    // because the check then answers from the stored decision or the fallback.
    RegionAccessDecision check() {
        auto run = finish(client->checkRegionAccess());
        EXPECT_TRUE(run.result->has_value());
        return run.result->value_or(RegionAccessDecision{});
    }
};

// With no region block only the age counts: the reply fetched at 0 s still serves at 5 s, and at
// exactly 20 s it no longer does.
TEST_F(GatewayConfigTest, TheCacheServesTwentySecondsWhileTheRegionDecisionIsFresh) {
    answerConfig(Json{{"guest_mode", true}});
    EXPECT_EQ(fetch(), (GwResult{0, latin("ok"), Json{{"guest_mode", true}}}));
    app.clock().advance(5s);
    fetch();
    EXPECT_EQ(callsTo("/config").size(), 1);
    app.clock().advance(15s);
    fetch();
    EXPECT_EQ(callsTo("/config").size(), 2);

    // A recheck period below twenty seconds cuts the cache short. The reply serves at 9 s, and at
    // 11 s a fourth request goes out although the twenty seconds are not over.
    answerConfig(Json{{"region_access", allowNow(10)}});
    // Drops the reply cached a moment ago; without this the next fetch would get the one that has
    // no region block.
    client->rotateRegionNetworkEpoch();
    fetch();
    app.clock().advance(9s);
    fetch();
    EXPECT_EQ(callsTo("/config").size(), 3);
    app.clock().advance(2s);
    fetch();
    EXPECT_EQ(callsTo("/config").size(), 4);
}

TEST_F(GatewayConfigTest, ConcurrentCallersShareOneRequestAndAFailureLeavesNoneInFlight) {
    // Holding the handshake keeps the first request unfinished while the other two callers arrive,
    // so they must either join it or open requests of their own.
    holdNextConnection();
    QList<RunningTask<GwResult>> runs;
    for (int i = 0; i < 3; ++i) {
        runs << launchTask(client->fetchConfig());
    }
    ASSERT_TRUE(waitHeld(1));
    backend.releaseHandshakes();
    ASSERT_TRUE(waitUntil([&] { return std::all_of(runs.begin(), runs.end(), [](auto& r) { return r.finished(); }); },
                          20s));
    for (const auto& run : runs) {
        EXPECT_EQ(run.result->value_or(GwResult{}).code, 0);
    }
    EXPECT_EQ(callsTo("/config").size(), 1);

    // Without the rotation the cached reply would serve the next fetch and the failing connection
    // would not be used.
    client->rotateRegionNetworkEpoch();
    failNextConnection();
    EXPECT_TRUE(failureOf<GatewayUnreachable>(finish(client->fetchConfig())));
    // Had the failed request been kept as the one in flight, this caller would be given the same
    // failure. The closed connection recorded no call, so the count goes from 1 to 2.
    EXPECT_EQ(fetch().code, 0);
    EXPECT_EQ(callsTo("/config").size(), 2);
}

TEST_F(GatewayConfigTest, ARefusedReplyIsReturnedButNeitherCachedNorHandedOn) {
    QStringList heard;
    GatewayEvents& told = client->events();
    QObject::connect(&told, &GatewayEvents::configFetched, [&](const Json&) { heard << latin("first"); });
    // The connection is kept so that this listener alone can be removed later on.
    const auto second = QObject::connect(&told, &GatewayEvents::configFetched,
                                         [&](const Json& data) { heard << latin(data.dump().c_str()); });
    // A slot's trouble is not the fetch's.
    QObject::connect(&told, &GatewayEvents::configFetched, [](const Json&) { throw std::runtime_error("a slot's trouble"); });
    // The data is the same as in the accepted reply further down, so the code alone decides that
    // nothing is cached, announced or taken as payment policy.
    answerConfig(Json{{"regional_policy", {{"v", 1}}}}, 4001);
    EXPECT_EQ(fetch().code, 4001);
    EXPECT_EQ(fetch().code, 4001);
    EXPECT_EQ(callsTo("/config").size(), 2);
    EXPECT_TRUE(heard.isEmpty());
    EXPECT_EQ(client->paymentRegion().allowed(), std::nullopt);

    answerConfig(Json{{"regional_policy", {{"v", 1}}}});
    fetch();
    // Listeners hear the reply in the order they were connected, and the one that throws neither
    // stops them nor fails the fetch.
    EXPECT_EQ(heard, (QStringList{"first", R"({"regional_policy":{"v":1}})"}));
    EXPECT_EQ(client->paymentRegion().allowed(), true);
    QObject::disconnect(second);
    client->rotateRegionNetworkEpoch();
    fetch();
    // Two entries came from the earlier fetch and one from the first listener now; the removed
    // listener adds none.
    EXPECT_EQ(heard.size(), 3);
}

TEST_F(GatewayConfigTest, AReplyAfterASignInReachesTheCallerAndListenersOnly) {
    ASSERT_TRUE(runTask(client->init()));
    const Json data{{"regional_policy", {{"v", 1}}}};
    answerConfig(data);
    int heard = 0;
    QObject::connect(&client->events(), &GatewayEvents::configFetched, [&](const Json&) { ++heard; });
    // The hold is spent on the fetch's connection, so the sign-in can use the next one and finish
    // while the configuration request is still open.
    holdNextConnection();
    auto run = launchTask(client->fetchConfig());
    ASSERT_TRUE(waitHeld(1));
    signInAsGuest();
    events.clear();
    backend.releaseHandshakes();
    ASSERT_TRUE(waitUntil([&] { return run.finished(); }, 20s));
    EXPECT_EQ(run.result->value_or(GwResult{}), (GwResult{0, latin("ok"), data}));
    EXPECT_EQ(heard, 1);
    // The request was sent for the signed-out account. Its policy and its network observation are
    // not applied to the account that signed in meanwhile, though the caller and the listener got
    // the reply.
    EXPECT_EQ(client->paymentRegion().allowed(), std::nullopt);
    EXPECT_TRUE(scheduler.observed.isEmpty());

    // Nothing was cached: the next call asks again, now as the user.
    fetch();
    const auto calls = callsTo("/config");
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls.last().header("x-uid"), QByteArray::number(client->uid()));
    EXPECT_TRUE(calls.last().signatureValid);
    EXPECT_EQ(client->paymentRegion().allowed(), true);
    EXPECT_EQ(scheduler.observed, QList<Json>{data});
}

TEST_F(GatewayConfigTest, TheRequestCarriesSignalsContextAndNetworkTypeInOrder) {
    fetch();
    Json body = lastBody("/config");
    std::vector<std::string> keys;
    for (const auto& [key, value] : body.items()) {
        keys.push_back(key);
    }
    // The expected keys are not in alphabetical order, so this comparison also relies on Json
    // keeping the order in which keys were inserted or parsed.
    EXPECT_EQ(keys, (std::vector<std::string>{"platform", "region_signals", "scheduler_context", "network_type",
                                              "capabilities"}));
    EXPECT_EQ(body["platform"], "windows");
    EXPECT_EQ(body["scheduler_context"], scheduler.context().toStdString());
    EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{32}")))
                    .match(scheduler.context())
                    .hasMatch());
    EXPECT_EQ(body["capabilities"], Json::array({"network-observation-v1"}));
    EXPECT_EQ(callsTo("/config").last().header("x-uid"), "0");

    // A VPN beside Wi-Fi doesn't hide the Wi-Fi, while two physical kinds at once can't be told
    // apart and count as unknown. An empty report is unknown as well, which differs from a report
    // that says none.
    const std::pair<ConnectivityReport, const char*> kinds[] = {
        {{Connectivity::wifi, Connectivity::vpn}, "wifi"},
        {{Connectivity::wifi, Connectivity::ethernet}, "unknown"},
        {{Connectivity::none}, "none"},
        {{}, "unknown"},
    };
    for (const auto& [report, type] : kinds) {
        connectivity().report(report);
        // The report is read when a request is built, so each round has to drop the cached reply
        // to get a new body.
        client->rotateRegionNetworkEpoch();
        fetch();
        EXPECT_EQ(lastBody("/config")["network_type"], type) << type;
    }
    // Kinds that take over a second count as unknown.
    connectivity().report({Connectivity::ethernet});
    // The reading is an hour away on the test clock. Advancing by one second can then end the
    // client's wait for it but not the reading itself.
    connectivity().delay.set(app.clock(), 1h);
    client->rotateRegionNetworkEpoch();
    auto run = launchTask(client->fetchConfig());
    app.clock().advance(1s);
    ASSERT_TRUE(waitUntil([&] { return run.finished(); }, 20s));
    EXPECT_EQ(lastBody("/config")["network_type"], "unknown");

    // Signed in, the user's secret signs it.
    connectivity().delay.clear();
    ASSERT_TRUE(runTask(client->init()));
    signInAsGuest();
    // No rotation is needed here: the sign-in already ended the cached reply, otherwise the last
    // recorded call would still carry uid 0.
    fetch();
    EXPECT_EQ(callsTo("/config").last().header("x-uid"), QByteArray::number(client->uid()));
    EXPECT_TRUE(callsTo("/config").last().signatureValid);
}

TEST_F(GatewayConfigTest, TheDefaultFanOutRacesBothAddresses) {
    useAddresses({latin("127.0.0.1"), latin("127.0.0.2")});
    // This rule isn't limited to one connection, so both attempts stay held and neither can win
    // before the other has started.
    const int hold = backend.addRule({.admission = Admission::holdHandshake});
    auto run = launchTask(client->fetchConfig());
    // A second held connection while the first is still unanswered shows that the addresses are
    // tried side by side and not one after the other.
    EXPECT_TRUE(waitHeld(2));
    // The rule goes before the release, so that a connection opened afterwards isn't held in its
    // turn.
    backend.removeRule(hold);
    backend.releaseHandshakes();
    ASSERT_TRUE(waitUntil([&] { return run.finished(); }, 20s));
}

TEST_F(GatewayConfigTest, TheRegionSignalsGoInTheirOrderWithinTheirLimits) {
    regionSignals().readings = RegionSignalReadings{
        .preferredLanguages = {latin("zh-CN"), latin("en-US")},
        .processLocale = latin("en_US"),
        .defaultLocale = latin("zh-Hant-TW"),
        .timeZone = latin("Asia/Taipei"),
        .utcOffsetMinutes = 480,
    };
    regionNetwork().answer = latin("cellular");
    fetch();
    const QString epoch = client->regionSignals().networkEpoch();
    EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]{24}")))
                    .match(epoch)
                    .hasMatch());
    // The languages are the preferred ones followed by the process locale. The default locale is
    // not listed but gives the region: TW from zh-Hant-TW, and not the CN or US found in the other
    // readings. Comparing the dumped text fixes the order of the keys too.
    EXPECT_EQ(lastBody("/config")["region_signals"].dump(),
              R"({"schema_version":1,"network_epoch":")" + epoch.toStdString() +
                  R"(","network_type":"cellular","system_languages":["zh-CN","en-US","en_US"],"system_region":"TW",)"
                  R"("timezone":"Asia/Taipei","utc_offset_minutes":480,"sim_countries":[],"network_country":""})");

    // A runner silent for 120 ms, or one that fails, says unknown.
    regionNetwork().delay.set(app.clock(), 1h);
    // A new epoch drops the cached reply, so the signals are collected again with the channel now
    // silent.
    client->rotateRegionNetworkEpoch();
    auto silent = launchTask(client->fetchConfig());
    // The fetch is launched first, so its limit is already running when the clock moves. The
    // answer itself is still nearly an hour away.
    app.clock().advance(120ms);
    ASSERT_TRUE(waitUntil([&] { return silent.finished(); }, 20s));
    EXPECT_EQ(lastBody("/config")["region_signals"]["network_type"], "unknown");
    // The delay is cleared before the answer is taken away, so this unknown comes from the missing
    // answer and not from the time limit.
    regionNetwork().delay.clear();
    regionNetwork().answer.reset();
    client->rotateRegionNetworkEpoch();
    fetch();
    EXPECT_EQ(lastBody("/config")["region_signals"]["network_type"], "unknown");

    // Collecting for 150 ms sends the least.
    regionSignals().delay.set(app.clock(), 1h);
    client->rotateRegionNetworkEpoch();
    auto slow = launchTask(client->fetchConfig());
    app.clock().advance(150ms);
    ASSERT_TRUE(waitUntil([&] { return slow.finished(); }, 20s));
    // Once the overall limit has passed, no partial reading is sent: the languages, time zone and
    // network type are all left out. The epoch can be read after the fetch because nothing has
    // rotated it since.
    EXPECT_EQ(lastBody("/config")["region_signals"],
              (Json{{"schema_version", 1}, {"network_epoch", client->regionSignals().networkEpoch().toStdString()}}));
}

TEST_F(GatewayConfigTest, OnLinuxTheLocaleComesFromTheEnvironment) {
    // The environment is passed in as a function, so the test chooses LANG without touching the
    // variables of its own process. From en_US.UTF-8 the encoding is dropped, leaving en_US as the
    // language and US as the region.
    SystemRegionSignals linux([](const char* name) {
        return QByteArray(name) == "LANG" ? latin("en_US.UTF-8") : QString();
    });
    RegionSignalCollector collector(app.context().secureRandom(), linux, regionNetwork(), app.clock());
    const Json collected = *runTask(collector.collect());
    EXPECT_EQ(collected["system_region"], "US");
    EXPECT_EQ(collected["system_languages"].back(), "en_US");
}

TEST_F(GatewayConfigTest, TheRegionCheckSavesAnAllowUnderTheEpochItBeganWith) {
    answerConfig(Json{{"region_access", allowNow()}});
    // Decisions are stored by epoch, so the key is taken before the check runs and used afterwards
    // to load what it saved.
    const QString epoch = client->regionSignals().networkEpoch();
    const RegionAccessDecision checked = check();
    EXPECT_EQ(checked.verdict, latin("allow"));
    EXPECT_EQ(runTask(client->regionAccess().load(epoch)), checked);
}

// The first request is held while the sign-in changes the epoch. Its reply then belongs to the old
// epoch, so the check sends a second request and saves that answer under the new one.
TEST_F(GatewayConfigTest, ASignInDuringTheCheckMakesItAskAgainUnderTheNewEpoch) {
    ASSERT_TRUE(runTask(client->init()));
    answerConfig(Json{{"region_access", allowNow()}});
    holdNextConnection();
    auto run = launchTask(client->checkRegionAccess());
    ASSERT_TRUE(waitHeld(1));
    signInAsGuest();
    // Read after the sign-in and before the release, so this is the epoch under which the repeated
    // request is made and its decision stored.
    const QString epoch = client->regionSignals().networkEpoch();
    backend.releaseHandshakes();
    ASSERT_TRUE(waitUntil([&] { return run.finished(); }, 20s));
    EXPECT_EQ(run.result->value_or(RegionAccessDecision{}).verdict, latin("allow"));
    EXPECT_EQ(callsTo("/config").size(), 2);
    EXPECT_EQ(runTask(client->regionAccess().load(epoch)), run.result->value_or(RegionAccessDecision{}));
}

TEST_F(GatewayConfigTest, WithoutAUsableReplyTheCheckTakesTheStoredDecisionOrTheFallback) {
    // Grant times are in seconds while the clock gives milliseconds, hence the division. One
    // second in the past is enough for the grant to have ended.
    const qint64 endedSecondAgo = app.clock().nowMs() / 1000 - 1;
    // The replies are functions because they must be set up inside the loop: a connection failure
    // prepared in advance would be spent on the first case's request.
    const std::pair<const char*, std::function<void()>> replies[] = {
        {"grant ended", [&] {
             answerConfig(Json{{"region_access",
                                allowNow(300, {{"source", "region_grant"}, {"grant", {{"expires_at", endedSecondAgo}}}})}});
         }},
        {"refused", [&] { answerConfig(Json{{"region_access", allowNow()}}, 4001); }},
        {"bad block", [&] { answerConfig(Json{{"region_access", {{"verdict", "maybe"}}}}); }},
        {"no block", [&] { answerConfig(Json::object()); }},
        {"transport", [&] { failNextConnection(); }},
    };
    const RegionAccessDecision fallback = RegionAccessDecision::fallback();
    EXPECT_EQ(fallback.toJson(), (RegionAccessDecision{.verdict = latin("unknown"), .source = latin("unknown"),
                                                       .riskLevel = latin("low"), .recheckAfterS = 300}
                                      .toJson()));
    for (const auto& [name, reply] : replies) {
        SCOPED_TRACE(name);
        for (const bool stored : {false, true}) {
            // Each round needs an epoch of its own. It drops the cached reply and hides the deny
            // saved in the round before, which would otherwise be found when nothing is meant to
            // be stored.
            client->rotateRegionNetworkEpoch();
            const int before = int(callsTo("/config").size());
            if (stored) {
                runTask(client->regionAccess().save(client->regionSignals().networkEpoch(), decision("deny")));
            }
            reply();
            EXPECT_EQ(check(), stored ? decision("deny") : fallback);
            // An allow whose grant has already ended isn't accepted at once: the check asks a
            // second time, gets the same answer and then turns to the stored decision or the
            // fallback.
            if (QByteArray(name) == "grant ended") {
                EXPECT_EQ(callsTo("/config").size(), before + 2);
            }
        }
    }
}

TEST_F(GatewayConfigTest, InvalidatingTheRegionContextDropsWhatBelongsToIt) {
    answerConfig(Json{{"regional_policy", {{"v", 1}}}});
    fetch();
    ASSERT_EQ(client->paymentRegion().allowed(), true);
    const QString epoch = client->regionSignals().networkEpoch();
    const qint64 generation = client->regionGeneration();
    events.clear();
    client->invalidateRegionContext();
    // Invalidating tells the scheduler nothing, unlike rotateRegionNetworkEpoch() below, which
    // rotates the scheduler's network and refreshes its runtime.
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(client->paymentRegion().allowed(), std::nullopt);
    EXPECT_NE(client->regionSignals().networkEpoch(), epoch);
    // The generation moves by exactly one for each invalidation, and the epoch is replaced along
    // with it.
    EXPECT_EQ(client->regionGeneration(), generation + 1);
    fetch();
    EXPECT_EQ(callsTo("/config").size(), 2);

    // The fetch in flight is dropped too: its callers still get its reply, a new caller asks anew.
    events.clear();
    client->rotateRegionNetworkEpoch();
    EXPECT_EQ(events, (QStringList{"rotate scheduler network", "refresh scheduler runtime"}));
    // Connections are numbered over the whole test, so the next one to be held is the number
    // recorded so far plus one.
    const int before = int(backend.journal().size());
    holdNextConnection();
    auto dropped = launchTask(client->fetchConfig());
    ASSERT_TRUE(waitHeld(before + 1));
    client->invalidateRegionContext();
    auto fresh = launchTask(client->fetchConfig());
    ASSERT_TRUE(waitUntil([&] { return fresh.finished(); }, 20s));
    // The new caller finished while the old request was still held. Had it joined that request, it
    // would be waiting too.
    EXPECT_FALSE(dropped.finished());
    backend.releaseHandshakes();
    ASSERT_TRUE(waitUntil([&] { return dropped.finished(); }, 20s));
    EXPECT_EQ(dropped.result->value_or(GwResult{}).code, 0);
    // Four calls: the first fetch, the one after the invalidation, the new caller's, and the
    // dropped one, which is still completed for its own caller.
    EXPECT_EQ(callsTo("/config").size(), 4);
}

TEST_F(GatewayConfigTest, ARegionRefusalIsWhatALaterFailedCheckAnswers) {
    QList<RegionAccessDecision> told;
    QObject::connect(&client->events(), &GatewayEvents::regionUnavailable, [&](const RegionAccessDecision& d) { told << d; });
    // The refusal arrives in a heartbeat's reply and not in /config; the client makes a deny
    // decision of it, announces it and keeps it for later checks.
    answer("/heartbeat", body(R"({"code":45101,"msg":"region"})"));
    EXPECT_EQ(finish(client->heartbeat(Json::object())).result->value_or(GwResult{}).code, 45101);
    ASSERT_EQ(told.size(), 1);
    EXPECT_EQ(told.first().toJson(),
              (Json{{"verdict", "deny"}, {"observed_country", ""}, {"source", "signed_business_response"},
                    {"risk_level", "low"}, {"evidence", {"signed_region_unavailable"}}, {"policy_version", ""},
                    {"checked_at_ms", app.clock().nowMs()}, {"recheck_after_s", 300}}));
    // With no reply to go by, the check falls back on the stored decision, which is the very one
    // the listeners were told.
    failNextConnection();
    EXPECT_EQ(check(), told.first());
}

TEST_F(GatewayConfigTest, AHeartbeatHandsItsReplyToTheSchedulerInOrder) {
    // Two addresses: a heartbeat tries one at a time.
    useAddresses({latin("127.0.0.1"), latin("127.0.0.2")});
    const Json payload{{"scheduler_context", scheduler.context().toStdString()}, {"vpn_session", {{"id", 1}}}};
    answer("/heartbeat", SigningGateway::Answer{envelope(0, Json{{"scheduler", Json::object()}})});
    scheduler.accepts = true;
    // Replaced by a result not yet completed, so that the receipt delivery stays open until the
    // test ends it.
    scheduler.receiptsTaken = SharedResult<void>();
    events.clear();
    auto run = launchTask(client->heartbeat(payload));
    ASSERT_TRUE(waitUntil([&] { return events.contains(latin("receipt delivery")); }, 20s));
    // The client waits for the delivery before it passes on the legacy hint; the missing hint here
    // shows that this order is kept while the delivery is open.
    EXPECT_FALSE(events.contains(latin("legacy hint 1")));
    scheduler.receiptsTaken.complete();
    ASSERT_TRUE(waitUntil([&] { return run.finished(); }, 20s));
    // The account is bound and the runtime refreshed before sending. The reply then goes through
    // acceptance, receipts, legacy hint and observation, all under ticket 1, and the runtime is
    // refreshed once more at the end. "current" means that the context passed on is the
    // scheduler's own.
    EXPECT_EQ(events, (QStringList{"bind scheduler 0", "refresh scheduler runtime", "accept 1", "receipt delivery",
                                   "receipt delivery taken", "legacy hint 1", "observation current 1",
                                   "refresh scheduler runtime"}));
    EXPECT_EQ(lastBody("/heartbeat"), payload);
    // One connection in the journal although two addresses are offered: the second isn't raced as
    // it is for a configuration fetch.
    EXPECT_EQ(backend.journal().size(), 1u);

    useAddresses({latin("127.0.0.1")});
    // Not accepted: no receipt delivery.
    scheduler.accepts = false;
    events.clear();
    finish(client->heartbeat(payload));
    EXPECT_EQ(events, (QStringList{"bind scheduler 0", "refresh scheduler runtime", "accept 2", "legacy hint 2",
                                   "observation current 2", "refresh scheduler runtime"}));

    // A refused reply reaches no scheduler part but still asks for the periodic endpoint refresh,
    // now due; a transport failure is raised and asks for nothing.
    answer("/heartbeat", body(R"({"code":4001,"msg":"no"})"));
    // Undoes the constructor's setting, so the periodic refresh counts as long overdue.
    client->healing().policy().lastSuccessMs = 0;
    events.clear();
    EXPECT_EQ(finish(client->heartbeat(payload)).result->value_or(GwResult{}).code, 4001);
    EXPECT_EQ(events, (QStringList{"bind scheduler 0", "refresh scheduler runtime"}));
    // The refresh is waited for on its own, as its log line and its /endpoints call aren't part of
    // the heartbeat's result.
    EXPECT_TRUE(waitUntil([&] {
        return gwLines.filter(latin("endpoint periodic refresh")).size() == 1 && callsTo("/endpoints").size() == 1;
    }));
    events.clear();
    failNextConnection();
    EXPECT_TRUE(failureOf<GatewayUnreachable>(finish(client->heartbeat(payload))));
    EXPECT_EQ(events, (QStringList{"bind scheduler 0", "refresh scheduler runtime"}));
}

TEST_F(GatewayConfigTest, TheGuestModeIsTheRepliesSwitchElseTheStoredOne) {
    const QString key = latin(GatewayClient::GUEST_MODE_KEY);
    const auto guestMode = [&] { return finish(client->fetchGuestMode()).result->value_or(false); };
    // The text "true" isn't a boolean, so it doesn't count as a switch. With nothing stored the
    // answer is false, and that false isn't saved either.
    answerConfig(Json{{"guest_mode", "true"}});
    EXPECT_FALSE(guestMode());
    EXPECT_FALSE(preferences().containsKey(key));

    answerConfig(Json{{"guest_mode", true}});
    client->rotateRegionNetworkEpoch();
    EXPECT_TRUE(guestMode());
    // A real boolean is written to the preferences, which is what lets the replies below still
    // give true.
    EXPECT_EQ(preferences().getBool(key), true);

    // None of these replies holds a boolean, so the stored true answers each time. Even the text
    // "false" doesn't turn the mode off.
    for (const auto& [name, reply] : std::initializer_list<std::pair<const char*, std::function<void()>>>{
             {"text", [&] { answerConfig(Json{{"guest_mode", "false"}}); }},
             {"no key", [&] { answerConfig(Json::object()); }},
             {"failure", [&] { failNextConnection(); }}}) {
        // Without a new epoch the cached reply would answer and neither the new reply nor the
        // failure would be met.
        client->rotateRegionNetworkEpoch();
        reply();
        EXPECT_TRUE(guestMode()) << name;
    }
}

TEST_F(GatewayConfigTest, VersionAndReportCallsSendTheirBodies) {
    EXPECT_EQ(client->lastEndpointId(), std::nullopt);
    finish(client->checkVersion(latin("zh")));
    // Compared as text, so the order of the keys is checked along with their values.
    EXPECT_EQ(lastBody("/version").dump(), R"({"platform":"windows","version_code":2082,"channel":"stable","locale":"zh"})");
    finish(client->checkVersion());
    // Without a locale the key is left out altogether, not sent as null or as an empty text.
    EXPECT_FALSE(lastBody("/version").contains("locale"));
    EXPECT_EQ(client->lastEndpointId(), 1);

    const QList<Json> events{Json{{"e", 1}}, Json{{"e", 2}}};
    finish(client->reportClientEvents(events));
    EXPECT_EQ(lastBody("/client/events"), (Json{{"events", {{{"e", 1}}, {{"e", 2}}}}}));
    EXPECT_EQ(callsTo("/client/events").last().header("x-uid"), "0");
    finish(client->reportClientCrash(Json{{"crash", "x"}}));
    EXPECT_EQ(lastBody("/client/crash"), (Json{{"crash", "x"}}));

    ASSERT_TRUE(runTask(client->init()));
    signInAsGuest();
    // Once signed in, reports go out under the user's uid and signature, while the version check
    // keeps uid 0.
    finish(client->reportClientEvents(events));
    finish(client->checkVersion());
    EXPECT_EQ(callsTo("/client/events").last().header("x-uid"), QByteArray::number(client->uid()));
    EXPECT_TRUE(callsTo("/client/events").last().signatureValid);
    EXPECT_EQ(callsTo("/version").last().header("x-uid"), "0");
}

// The defaults make an event the channel accepts; each refused case below departs from them in one
// argument.
Json recoveryEvent(const char* product = "vemra", const char* flow = "recovery", const char* contract = "recovery_v1") {
    return Json{{"flow", flow}, {"platform", "windows"}, {"detail", {{"contract", contract}, {"product", product}}}};
}

TEST_F(GatewayConfigTest, ARecoveryChannelSendsOnlyForItsOwnerAndContract) {
    // Binding needs a signed-in account and an owner check that returns true. It is refused before
    // init(), before the sign-in, and when the check returns false or throws.
    EXPECT_FALSE(client->bindRecoveryReports([] { return true; }));
    ASSERT_TRUE(runTask(client->init()));
    EXPECT_FALSE(client->bindRecoveryReports([] { return true; }));
    signInAsGuest();
    EXPECT_FALSE(client->bindRecoveryReports([] { return false; }));
    EXPECT_FALSE(client->bindRecoveryReports([]() -> bool { throw std::runtime_error("no"); }));
    const auto channel = client->bindRecoveryReports([] { return true; });
    ASSERT_TRUE(channel);
    // The owner key is a hash of this array's text, so the order of its items and the uid being a
    // number and not a text both matter.
    const Json owner = Json::array({"recovery-owner-v1", "vemravpn-v2b", "vemra", "windows",
                                    client->installId().toStdString(), client->uid()});
    EXPECT_EQ(channel->ownerKey(), GatewayCrypto::sha256Hex(QByteArray::fromStdString(owner.dump())));

    // A batch the channel refuses and a send that raised a failure both come out as nullopt here,
    // so the recorded calls are what tells whether anything was sent.
    const auto send = [&](QList<Json> batch) { return finish(channel->send(std::move(batch))).result->value_or(std::nullopt); };
    // An empty batch, one of 101 events, one with a foreign product among good events, a wrong
    // flow and a wrong contract. A single bad event refuses the whole batch.
    const QList<QList<Json>> refused{
        {}, QList<Json>(101, recoveryEvent()), {recoveryEvent(), recoveryEvent("other")},
        {recoveryEvent("vemra", "account")}, {recoveryEvent("vemra", "recovery", "recovery_v2")},
    };
    for (const auto& batch : refused) {
        EXPECT_EQ(send(batch), std::nullopt) << batch.size();
    }
    // The refusals happen before any request is made, so the gateway has seen nothing so far.
    EXPECT_TRUE(callsTo("/client/events").isEmpty());
    EXPECT_EQ(send({recoveryEvent()}), (GwResult{0, latin("ok"), Json{{"acked", Json::array()}}}));
    const auto sent = callsTo("/client/events");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(Json::parse(sent.first().body.toStdString()), (Json{{"events", {recoveryEvent()}}}));
    EXPECT_EQ(sent.first().header("x-uid"), QByteArray::number(client->uid()));
    EXPECT_TRUE(sent.first().signatureValid);

    // A logout retires it for good, also when the same account signs in again.
    const qint64 uid = client->uid();
    finish(client->logout());
    EXPECT_EQ(send({recoveryEvent()}), std::nullopt);
    const auto user = gateway.users().first();
    // Restores the session from the gateway's own record of the user, so that the same uid is
    // signed in again with the same keys.
    finish(client->persistAuthSuccess(
        GwResult{0, QString(),
                 Json{{"uid", user.uid}, {"aes_key", user.aesKey.toBase64().toStdString()},
                      {"hmac_secret", user.hmacSecret.toBase64().toStdString()}}},
        latin("f"), latin("s")));
    ASSERT_EQ(client->uid(), uid);
    // The uid matches the one the channel was bound to, yet it stays retired: a new sign-in needs
    // a new binding.
    EXPECT_FALSE(channel->isCurrent());
    EXPECT_EQ(callsTo("/client/events").size(), 1);
}

TEST_F(GatewayConfigTest, ARetentionEventIsSignedUnderTheUsersSecret) {
    // There is no user secret to sign with before init(), nor after it while nobody is signed in,
    // so no signature is given.
    EXPECT_FALSE(client->signRetentionEvent(latin("2026-12-15"), latin("e1"), latin("checkin")));
    ASSERT_TRUE(runTask(client->init()));
    EXPECT_FALSE(client->signRetentionEvent(latin("2026-12-15"), latin("e1"), latin("checkin")));
    signInAsGuest();
    const auto signature = client->signRetentionEvent(latin("2026-12-15"), latin("e1"), latin("checkin"));
    ASSERT_TRUE(signature);
    // The signed text has one field per line and no line break at its end. The date comes first
    // among the arguments but fourth in the text, after the event id and the kind.
    const QString text = latin("retention-v1\ne1\ncheckin\n2026-12-15\n") + client->installId() + u'\n' +
                         QString::number(client->uid());
    EXPECT_EQ(*signature, (Json{{"signature_uid", client->uid()},
                                {"signature_version", 1},
                                {"signature", GatewayCrypto::hmacHex(gateway.users().first().hmacSecret, text.toUtf8())
                                                  .toStdString()}}));
}

TEST_F(GatewayConfigTest, TheApplicationsGatewaySpeaksWithItsScheduler) {
    // This is the application's own client, not the fixture's, so its calls go through the real
    // scheduler and not the recording one. It has its own endpoint pool and needs the addresses
    // set separately.
    GatewayClient& appGateway = app.context().gateway();
    useAddresses({latin("127.0.0.1")}, &appGateway);
    // Bound to the signed-out account first: the first binding draws a new context.
    const QString context = appGateway.schedulerContext();
    // The observation's times are in seconds. The token is issued now and ends 600 seconds later,
    // so it is still valid when the request fields are read.
    const qint64 serverTime = app.clock().nowMs() / 1000;
    answerConfig(Json{{"network_observation",
                       {{"v", 1}, {"context", context.toStdString()}, {"token", "seen-here"},
                        {"server_time", serverTime}, {"expires_at", serverTime + 600}}}});
    ASSERT_EQ(finish(appGateway.fetchConfig()).result->value_or(GwResult{}).code, 0);
    EXPECT_EQ(lastBody("/config")["scheduler_context"], context.toStdString());
    // The token from the reply comes back as the network scope of later requests; the context and
    // the times stay behind.
    EXPECT_EQ(app.context().networkObservation().requestFields(), (Json{{"network_scope", {{"token", "seen-here"}}}}));
}

}  // namespace gateway_config_test
