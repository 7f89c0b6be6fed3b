/*
 * Checks the core controller against a scripted test core, and with it the groups job and profile
 * saving that build on the controller. A test scripts replies with setScenario or setAnswer,
 * attaches the core, runs a controller call through runTask or launch, and then compares the
 * returned value, the requests the core recorded and the log lines. Waiting periods run on the
 * fixture's manual clock, so a timeout passes only when a test advances it, and a test that times
 * a request first waits until the core has received it. The groups job is tested on hand-built
 * state, with no core at all.
 */
#include <gtest/gtest.h>

#include "config/to_groups_task.h"
#include "models/profile_downloader.h"
#include "storage/profile_files.h"
#include "core_controller_fixture.h"

namespace {

using namespace std::chrono_literals;
using Json = TestCore::Json;

// How far the clock must run for a request to give up when no core was ever started. An attached
// core that stays silent is a different case with shorter waits, such as the 6 s of getDelay.
constexpr Micros CONNECTION_WAIT = 10s;

// The error code of a probe reading, to compare probes of both result types as text.
QCoro::Task<QString> probeText(QCoro::Task<DataProbeResult> probe) {
    // The task is a by-value parameter and so lives in this coroutine's frame, which keeps it
    // alive across the suspension even though the caller passed a temporary. Tasks cannot be
    // copied, hence the move.
    const DataProbeResult result = co_await std::move(probe);
    co_return result.errorCode;
}
QCoro::Task<QString> probeText(QCoro::Task<CoreDataProbeDetail> probe) {
    const CoreDataProbeDetail detail = co_await std::move(probe);
    co_return detail.result.errorCode;
}
// A probe that answers with raw text is decoded first, so that all three overloads yield the same
// error code text and fit into one table of cases.
QCoro::Task<QString> probeText(QCoro::Task<QString> probe) {
    const QString answer = co_await std::move(probe);
    co_return leastCoreDataProbeDetail(answer).result.errorCode;
}

// ---- answers without a reply ------------------------------------------------------------------

TEST_F(CoreControllerTest, EveryOperationHasItsFixedAnswerWithoutAReply) {
    EXPECT_EQ(afterSilence(controller->init(3), CONNECTION_WAIT).value(), false);
    EXPECT_EQ(afterSilence(controller->isInit(), CONNECTION_WAIT).value(), false);
    EXPECT_EQ(afterSilence(controller->startListener(), CONNECTION_WAIT).value(), false);
    EXPECT_EQ(afterSilence(controller->validateConfig(QStringLiteral("/x.yaml")), CONNECTION_WAIT).value(), QString());
    EXPECT_EQ(afterSilence(controller->updateConfig(UpdateParams{}), CONNECTION_WAIT).value(), QString());
    EXPECT_EQ(afterSilence(controller->changeProxy(ChangeProxyParams{QStringLiteral("g"), QStringLiteral("n")}), CONNECTION_WAIT)
                  .value(),
              QString());
    EXPECT_EQ(afterSilence(controller->deleteFile(QStringLiteral("/x")), CONNECTION_WAIT).value(), QString());
    // The fallback has the same shape as a reply without rules: an object whose "rules" is null.
    // Callers can therefore read that key without first asking whether the core answered.
    EXPECT_EQ(afterSilence(controller->getConfig(42), CONNECTION_WAIT).value(), Json({{"rules", nullptr}}));
    EXPECT_EQ(afterSilence(controller->getProxies(), CONNECTION_WAIT).value(), ProxiesData{});
    EXPECT_EQ(afterSilence(controller->getTraffic(true), CONNECTION_WAIT).value(), (Traffic{0, 0}));
    EXPECT_EQ(afterSilence(controller->getTotalTraffic(false), CONNECTION_WAIT).value(), (Traffic{0, 0}));
    EXPECT_EQ(afterSilence(controller->getMemory(), CONNECTION_WAIT).value(), 0);
    EXPECT_EQ(afterSilence(controller->getExternalProvider(QStringLiteral("p")), CONNECTION_WAIT).value(), std::nullopt);
    EXPECT_TRUE(afterSilence(controller->getExternalProviders(), CONNECTION_WAIT).value().empty());
    EXPECT_TRUE(afterSilence(controller->getConnections(), CONNECTION_WAIT).value().empty());

    SetupParams params;
    params.testUrl = QStringLiteral("https://t.test");
    // An empty text stands for success in setupConfig, and silence counts as success only for a
    // plain setup. As soon as there are keys or a callback, the missing reply becomes an error
    // text, as the next two calls show.
    EXPECT_EQ(afterSilence(controller->setupConfig({}, nullptr, params), CONNECTION_WAIT).value(), QString());
    const QString notAcknowledged = QStringLiteral("AWG configuration was not acknowledged by core");
    EXPECT_EQ(afterSilence(controller->setupConfig({{QStringLiteral("dev"), QStringLiteral("key")}}, nullptr, params),
                           CONNECTION_WAIT)
                  .value(),
              notAcknowledged);
    // The callback alone is enough to require an acknowledgement: the key map is empty here and
    // the callback returns true, yet the answer is the same error text as with a key.
    EXPECT_EQ(afterSilence(controller->setupConfig({}, [] { return true; }, params), CONNECTION_WAIT).value(), notAcknowledged);
    EXPECT_FALSE(exitCode);
}

TEST_F(CoreControllerTest, ASilentCoreGivesACoreSilentDelayAfterSixSecondsAndNoPolicyAck) {
    core.setScenario({{"methods", {{"asyncTestDelay", {{"silent", true}}}, {"schedulerPolicy", {{"silent", true}}}}}});
    ASSERT_TRUE(startCoreAndWaitAttached());

    auto delay = launch(controller->getDelay(QStringLiteral("https://t.test"), QStringLiteral("node-a")));
    // The clock may move only once the core holds the request. Advancing earlier could pass the
    // time before the reply wait has begun, and the 6 s boundary below would no longer be measured
    // from the sending.
    ASSERT_TRUE(core.waitForRequests("asyncTestDelay"));
    // 5999 ms plus 1 ms pins the limit to exactly 6 s. That is one second more than the 5000 ms
    // timeout sent to the core, so a core that reports its own timeout still has time to do so.
    clock.advance(5999ms);
    EXPECT_FALSE(delay.finished());
    clock.advance(1ms);
    ASSERT_TRUE(delay.finished());
    Delay silent;
    silent.name = QStringLiteral("node-a");
    silent.url = QStringLiteral("https://t.test");
    silent.phase = QStringLiteral("core");
    silent.err = QStringLiteral("core_silent");
    EXPECT_EQ(delay.value(), silent);

    // Unlike the delay, a policy without acknowledgement has no fallback value: after 3 s the task
    // ends with an exception. It is rethrown by hand because the message has to be compared as
    // well as the type.
    auto policy = launch(controller->schedulerPolicy({{"v", 1}}));
    ASSERT_TRUE(core.waitForRequests("schedulerPolicy"));
    clock.advance(3s);
    ASSERT_TRUE(policy.finished());
    ASSERT_TRUE(*policy.error);
    try {
        std::rethrow_exception(*policy.error);
    } catch (const CoreRequestError& error) {
        EXPECT_STREQ(error.what(), "schedulerPolicy ACK unavailable");
    }
}

TEST_F(CoreControllerTest, RepliesThatMustHoldJsonFailWithTheDecodingError) {
    core.setScenario({{"methods", {{"getTraffic", {{"data", "not json"}}}, {"getMemory", {{"data", "12kb"}}}}}});
    ASSERT_TRUE(startCoreAndWaitAttached());
    // Both replies are text that cannot be read, but they fail differently: the traffic text
    // breaks in the JSON parser and its parse_error comes through as it is, while the memory text
    // is reported as a CoreRequestError.
    EXPECT_THROW(runTask(controller->getTraffic(true)), Json::parse_error);
    EXPECT_THROW(runTask(controller->getMemory()), CoreRequestError);
    core.setScenario({{"methods", {{"getTraffic", {{"data", R"({"up": 5})"}}}, {"getMemory", {{"data", "2048"}}}}}});
    // A field the reply leaves out reads as zero, so {"up": 5} becomes 5 and 0 and is not an
    // error.
    EXPECT_EQ(runTask(controller->getTraffic(true)), (Traffic{5, 0}));
    EXPECT_EQ(runTask(controller->getMemory()), 2048);
    const auto sent = core.requests("getTraffic");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back()["data"], true) << "the only-proxied flag travels as a JSON boolean";
}

// ---- what is sent -----------------------------------------------------------------------------

TEST_F(CoreControllerTest, DelayAndProbeRequestsCarryTheirDataAndLimits) {
    core.setScenario({{"methods", {{"asyncTestDelay", {{"silent", true}}}, {"asyncProbeData", {{"silent", true}}}}}});
    ASSERT_TRUE(startCoreAndWaitAttached());

    auto delay = launch(controller->getDelay(QStringLiteral("https://t.test/204"), QStringLiteral("n")));
    ASSERT_TRUE(core.waitForRequests("asyncTestDelay"));
    // The data is a JSON text inside the request, and it is compared character by character. Key
    // order and spacing are thus part of what this test holds fixed.
    EXPECT_EQ(core.requests("asyncTestDelay")[0]["data"], R"({"proxy-name":"n","timeout":5000,"test-url":"https://t.test/204"})");
    clock.advance(6s);
    ASSERT_TRUE(delay.finished());

    // One probe call with the exact payload it must send and the time after which silence ends it.
    // The call is wrapped in a function because a task starts running when it is created; a stored
    // task would have sent its request before its turn.
    struct Case {
        const char* name;
        std::function<QCoro::Task<QString>()> probe;
        std::string data;
        Micros limit;
    };
    const QString url = QStringLiteral("https://t.test/16k");
    const QString node = QStringLiteral("n");
    // Requested timeouts are clamped to 3000 to 60000 ms: 1000 is sent as 3000 and 90000 as 60000.
    // The client then waits two seconds longer than the timeout it sent, so 3000 ms gives 5 s,
    // 60000 gives 62 s, 18000 gives 20 s and 9000 gives 11 s.
    const Case cases[] = {
        {"1000 ms rises to 3000", [&] { return probeText(service->asyncProbeData(url, node, 1000)); },
         R"({"proxy-name":"n","timeout":3000,"test-url":"https://t.test/16k","min-bytes":16384})", 5s},
        {"90000 ms falls to 60000", [&] { return probeText(service->asyncProbeData(url, node, 90000)); },
         R"({"proxy-name":"n","timeout":60000,"test-url":"https://t.test/16k","min-bytes":16384})", 62s},
        {"probeData", [&] { return probeText(controller->probeData(url, node)); },
         R"({"proxy-name":"n","timeout":18000,"test-url":"https://t.test/16k","min-bytes":16384})", 20s},
        {"probeDataDetail", [&] { return probeText(controller->probeDataDetail(url, node)); },
         R"({"proxy-name":"n","timeout":9000,"test-url":"https://t.test/16k","min-bytes":16384,"fresh-conn":true})", 11s},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        auto running = launch(c.probe());
        // The core keeps the requests of earlier cases, so case i waits for i + 1 of them and
        // finds its own at index i. Adding another probe call to the loop would shift this count.
        ASSERT_TRUE(core.waitForRequests("asyncProbeData", i + 1));
        EXPECT_EQ(core.requests("asyncProbeData")[i]["data"], c.data);
        clock.advance(c.limit - 1ms);
        EXPECT_FALSE(running.finished());
        clock.advance(1ms);
        ASSERT_TRUE(running.finished());
        EXPECT_EQ(running.value(), QStringLiteral("core_silent"));
    }
}

TEST_F(CoreControllerTest, SetupConfigSendsKeysOnlyWhenThereAreAnyAndLogsItsAnswer) {
    ASSERT_TRUE(startCoreAndWaitAttached());
    // init goes first because it fills the home folder, and config.yaml is written there next.
    ASSERT_TRUE(runTask(controller->init(7)).value_or(false));
    QFile config(QDir(home()).filePath(QStringLiteral("config.yaml")));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write("mixed-port: 7890\nproxies: []\n");
    // QFile buffers what is written. Closing puts the bytes on disk before the core is asked to
    // load the configuration.
    config.close();

    SetupParams params;
    params.selectedMap = {{QStringLiteral("Proxy"), QStringLiteral("node-a")}};
    params.testUrl = QStringLiteral("https://t.test");
    EXPECT_EQ(runTask(controller->setupConfig({}, nullptr, params)), QString());
    CoreController::AwgKeys keys{{QStringLiteral("awg-1"), QStringLiteral("cHJpdmF0ZQ==")}};
    EXPECT_EQ(runTask(controller->setupConfig(keys, nullptr, params)), QString());

    const auto sent = core.requests("setupConfig");
    ASSERT_EQ(sent.size(), 2u);
    // Without keys the "awg-private-keys" field is left out altogether rather than sent as an
    // empty object; the second request differs from the first by this field alone.
    EXPECT_EQ(sent[0]["data"], R"({"selected-map":{"Proxy":"node-a"},"test-url":"https://t.test"})");
    EXPECT_EQ(sent[1]["data"],
              R"({"selected-map":{"Proxy":"node-a"},"test-url":"https://t.test","awg-private-keys":{"awg-1":"cHJpdmF0ZQ=="}})");
    const auto setups = core.state()["setups"];
    ASSERT_EQ(setups.size(), 2u);
    EXPECT_EQ(setups[1]["awg-private-keys"], Json({{"awg-1", "cHJpdmF0ZQ=="}}));
    // The request carries no configuration. The port shows that the core took it from the
    // config.yaml written above, so that file must be complete before setupConfig is called.
    EXPECT_EQ(setups[1]["config"]["mixed-port"], 7890);
    EXPECT_TRUE(logged(QStringLiteral("[CORE] setupConfig start")));
    EXPECT_TRUE(logged(QStringLiteral("[CORE] setupConfig done, message: \"\"")));
}

// ---- readings ---------------------------------------------------------------------------------

TEST_F(CoreControllerTest, GetConfigMovesTheRuleListAndThrowsTheCoresError) {
    core.setAnswer("getConfig", {{"code", -1}, {"data", "bad"}});
    ASSERT_TRUE(startCoreAndWaitAttached());
    try {
        runTask(controller->getConfig(42));
        FAIL() << "no failure";
    } catch (const CoreRequestError& error) {
        EXPECT_STREQ(error.what(), "bad");
    }
    // The caller passes only the profile id; the controller turns 42 into the path of that
    // profile's file, and this path is what the core receives.
    EXPECT_EQ(core.requests("getConfig")[0]["data"], paths.getProfilePath(QStringLiteral("42")).toStdString());

    core.setAnswer("getConfig", {{"data", {{"mode", "rule"}, {"rule", {"MATCH,DIRECT"}}}}});
    // The core's key "rule" comes back as "rules", and because the whole object is compared, the
    // old key must be gone as well. With no rule list in the reply, "rules" is still present and
    // null.
    EXPECT_EQ(runTask(controller->getConfig(42)), Json({{"mode", "rule"}, {"rules", {"MATCH,DIRECT"}}}));
    core.setAnswer("getConfig", {{"data", {{"mode", "rule"}}}});
    EXPECT_EQ(runTask(controller->getConfig(42)), Json({{"mode", "rule"}, {"rules", nullptr}}));
}

TEST_F(CoreControllerTest, GetProxiesReadsTheWrappedAndTheFlatForm) {
    const Json node = {{"name", "a"}, {"type", "Shadowsocks"}};
    const Json group = {{"name", "Auto"}, {"type", "URLTest"}, {"all", {"a"}}, {"now", "a"}};
    core.setScenario({{"groups", {{"form", "wrapped"}, {"proxies", {{"a", node}, {"Auto", group}}}}}});
    ASSERT_TRUE(startCoreAndWaitAttached());
    const auto wrapped = runTask(controller->getProxies());
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(wrapped->proxies.size(), 2u);
    EXPECT_TRUE(wrapped->all.empty()) << "a wrapped reply without \"all\" names no groups";
    EXPECT_TRUE(logged(QStringLiteral("getProxies (wrapped): proxies=2, all=0")));

    core.setAnswer("getProxies", {{"data", {{"code", 0}, {"Port", 7890}, {"Auto", group}, {"a", node}}}});
    const auto flat = runTask(controller->getProxies());
    ASSERT_TRUE(flat);
    // The flat form has no list of groups, so it is derived from the entries. Of the four keys,
    // "code" and "Port" hold numbers and are not counted as proxies; of the remaining two only
    // Auto, which has members, is named as a group.
    EXPECT_EQ(flat->all, std::vector<QString>{QStringLiteral("Auto")});
    EXPECT_EQ(flat->proxies.size(), 2u);
    EXPECT_TRUE(flat->proxies.contains(QStringLiteral("a")));
    EXPECT_TRUE(logged(QStringLiteral("getProxies (flat): proxies=2, all=1, allNames=[Auto]")));
}

TEST_F(CoreControllerTest, AGroupsReadWhoseControllerGoesMeanwhileEndsWithoutTouchingIt) {
    const Json node = {{"name", "a"}, {"type", "Shadowsocks"}};
    const Json group = {{"name", "Auto"}, {"type", "URLTest"}, {"all", {"a"}}, {"now", "a"}};
    core.setScenario({{"groups", {{"proxies", {{"a", node}, {"Auto", group}}}, {"all", {"Auto"}}}}});
    ASSERT_TRUE(startCoreAndWaitAttached());
    // The controller goes before the reply comes; the groups are still built on the worker, and
    // the read ends without writing the reply's log line through the controller.
    auto reading = launch(controller->getProxiesGroups(QStringLiteral("https://t.test"), {}, {}, ProxiesSortType::none));
    controller.reset();

    // The groups are built on a worker thread, so the end of the read has to be awaited in real
    // time; moving the manual clock would not bring it about.
    ASSERT_TRUE(waitUntil([&] { return reading.finished(); }));
    EXPECT_FALSE(*reading.error);
    EXPECT_FALSE(reading.value().empty());
    EXPECT_FALSE(logged(QStringLiteral("getProxies")));
}

TEST_F(CoreControllerTest, ReadSelectedProxyIsTheGroupsCurrentMemberAsText) {
    core.setScenario({{"groups",
                       {{"proxies",
                         {{"A", {{"name", "A"}, {"type", "Selector"}, {"now", "x"}}},
                          {"B", {{"name", "B"}, {"type", "Selector"}}},
                          {"C", {{"name", "C"}, {"type", "Selector"}, {"now", 3}}}}},
                        {"all", {"A", "B", "C"}}}}});
    ASSERT_TRUE(startCoreAndWaitAttached());
    // runTask wraps the result in an optional of its own, and value() removes only that one. What
    // is compared is the controller's optional: empty for B without "now", for C whose "now" is a
    // number and is not turned into "3", and for D, which does not exist.
    EXPECT_EQ(runTask(controller->readSelectedProxy(QStringLiteral("A"))).value(), QStringLiteral("x"));
    EXPECT_EQ(runTask(controller->readSelectedProxy(QStringLiteral("B"))).value(), std::nullopt);
    EXPECT_EQ(runTask(controller->readSelectedProxy(QStringLiteral("C"))).value(), std::nullopt);
    EXPECT_EQ(runTask(controller->readSelectedProxy(QStringLiteral("D"))).value(), std::nullopt);
}

TEST_F(CoreControllerTest, ChangeProxyMovesTheGroupOrComesBackWithTheCoresText) {
    core.setScenario({{"groups",
                       {{"proxies",
                         {{"a", {{"name", "a"}, {"type", "Shadowsocks"}}},
                          {"b", {{"name", "b"}, {"type", "Shadowsocks"}}},
                          {"G", {{"name", "G"}, {"type", "Selector"}, {"all", {"a", "b"}}, {"now", "a"}}}}},
                        {"all", {"G"}}}}});
    ASSERT_TRUE(startCoreAndWaitAttached());
    EXPECT_EQ(runTask(controller->changeProxy({QStringLiteral("G"), QStringLiteral("b")})), QString());
    EXPECT_EQ(runTask(controller->readSelectedProxy(QStringLiteral("G"))).value(), QStringLiteral("b"));
    // The refusal text is the core's own and is handed through unchanged. An empty text is the
    // only sign of success, so callers must not treat a completed call as a completed switch.
    EXPECT_EQ(runTask(controller->changeProxy({QStringLiteral("G"), QStringLiteral("zz")})), QStringLiteral("proxy not found: zz"));
    core.setAnswer("changeProxy", {{"data", "selection locked"}});
    EXPECT_EQ(runTask(controller->changeProxy({QStringLiteral("G"), QStringLiteral("a")})), QStringLiteral("selection locked"));
    // The refused change left the group where the first one put it, on b.
    EXPECT_EQ(runTask(controller->readSelectedProxy(QStringLiteral("G"))).value(), QStringLiteral("b"));
}

// ---- init -------------------------------------------------------------------------------------

TEST_F(CoreControllerTest, InitSeedsMissingFilesCallsItsHooksAndSendsHomeAndVersion) {
    // The home folder does not exist yet, and a file has to lie in it before init runs to show
    // that seeding copies only what is missing.
    ASSERT_TRUE(QDir().mkpath(home()));
    QFile kept(QDir(home()).filePath(QStringLiteral("GEOIP.dat")));
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.write("already here");
    kept.close();
    QFile::remove(QDir(assets.path()).filePath(QStringLiteral("ruleset/refilter_ipsum.lst")));

    std::vector<std::string> hooks;
    // The hook notes how many initClash requests the core has received at that moment.
    // "invalidate:0" therefore proves that it ran before the first request went out, and
    // "invalidate:1" in the second round that it again ran before the second.
    controller->setCoreHooks({.invalidated = [&] { hooks.push_back("invalidate:" + std::to_string(core.requests("initClash").size())); },
                              .ready = [&] { hooks.push_back("init"); }});
    core.setAnswer("initClash", {{"data", false}});
    ASSERT_TRUE(startCoreAndWaitAttached());
    EXPECT_EQ(runTask(controller->init(11)), false);
    EXPECT_EQ(hooks, std::vector<std::string>{"invalidate:0"}) << "no init hook after a refusal";

    EXPECT_EQ(homeFile(QStringLiteral("GEOIP.metadb")), "asset GEOIP.metadb");
    EXPECT_EQ(homeFile(QStringLiteral("GEOIP.dat")), "already here") << "an existing file stays";
    EXPECT_EQ(homeFile(QStringLiteral("GEOSITE.dat")), "asset GEOSITE.dat");
    EXPECT_EQ(homeFile(QStringLiteral("ASN.mmdb")), "asset ASN.mmdb");
    // The rule set changes its extension on the way: the asset ends in .lst, the copy in the home
    // folder in .list.
    EXPECT_EQ(homeFile(QStringLiteral("ruleset/refilter_domains.list")), "domains");
    EXPECT_TRUE(logged(QStringLiteral("initRuleset seed failed: "))) << "a missing rule set is logged and skipped";
    const auto sent = core.requests("initClash");
    ASSERT_EQ(sent.size(), 1u);
    // The version and home folder travel as JSON text, so the expected value is a dumped string
    // and not an object.
    EXPECT_EQ(sent[0]["data"], Json({{"home-dir", home().toStdString()}, {"version", 11}}).dump());

    core.setAnswer("initClash", {{"data", true}});
    hooks.clear();
    EXPECT_EQ(runTask(controller->init(11)), true);
    EXPECT_EQ(hooks, (std::vector<std::string>{"invalidate:1", "init"}));
}

TEST_F(CoreControllerTest, MissingGeoDataEndsTheClientOnlyBeforeTheFirstInit) {
    ASSERT_TRUE(startCoreAndWaitAttached());
    QFile::remove(QDir(assets.path()).filePath(QStringLiteral("data/ASN.mmdb")));
    EXPECT_EQ(runTask(controller->init(1)), false);
    EXPECT_EQ(exitCode, 1);
    EXPECT_TRUE(core.requests("initClash").empty()) << "nothing is sent";

    // Cleared so that the check after the last init can tell a new exit request from the one just
    // seen.
    exitCode.reset();
    writeAsset(QStringLiteral("data/ASN.mmdb"), "asset ASN.mmdb");
    ASSERT_EQ(runTask(controller->init(1)), true);
    // Both copies must go. With the home copy left, nothing would need seeding, and with the asset
    // left, the home copy would simply be restored.
    QFile::remove(QDir(home()).filePath(QStringLiteral("ASN.mmdb")));
    QFile::remove(QDir(assets.path()).filePath(QStringLiteral("data/ASN.mmdb")));
    EXPECT_EQ(runTask(controller->init(1)), false) << "a restart of a core that ran answers false";
    EXPECT_FALSE(exitCode);
    EXPECT_EQ(core.requests("initClash").size(), 1u);
}

// ---- epoch ------------------------------------------------------------------------------------

TEST_F(CoreControllerTest, ReplacementsMakeEarlierAndConcurrentGuardsStale) {
    // The delayed initClash reply keeps init running long enough to take a guard in the middle of
    // it, and the "bad" answer shows that a setup the core refuses makes guards stale too.
    core.setScenario({{"methods", {{"initClash", {{"delayMs", 100}, {"data", true}}}, {"setupConfig", {{"data", "bad"}}}}}});
    ASSERT_TRUE(startCoreAndWaitAttached());
    auto beforeSetup = controller->selectionEpoch.capture();
    EXPECT_TRUE(beforeSetup());
    SetupParams params;
    auto setup = launch(controller->setupConfig({}, nullptr, params));
    // This can be checked without turning the event loop, because a launched task runs at once up
    // to its first suspension, and the epoch has been stepped by then.
    EXPECT_FALSE(beforeSetup()) << "false while setupConfig runs";
    ASSERT_TRUE(waitUntil([&] { return setup.finished(); }));
    EXPECT_EQ(setup.value(), QStringLiteral("bad"));
    EXPECT_FALSE(beforeSetup()) << "and after it";

    auto init = launch(controller->init(1));
    auto duringInit = controller->selectionEpoch.capture();
    ASSERT_TRUE(waitUntil([&] { return init.finished(); }));
    EXPECT_FALSE(duringInit()) << "a guard taken during init stays false";
    // Each replacement steps the epoch at its start and again at its end, so one setupConfig and
    // one init make 2 + 2 = 4. The second step is what invalidates a guard taken while the
    // replacement was running.
    EXPECT_EQ(controller->selectionEpoch.epoch(), 4);
    EXPECT_TRUE(controller->selectionEpoch.capture()());
}

// ---- TUN flow proof ---------------------------------------------------------------------------

TEST_F(CoreControllerTest, TunFlowProofHoldsOnlyForItsConnectionAndEpoch) {
    ASSERT_TRUE(startCoreAndWaitAttached());
    const Json request = {{"probe", "dns"}};
    EXPECT_EQ(runTask(controller->captureTunFlowProof()(request)), QStringLiteral("{\"state\":\"refused\"}"));

    // Capturing binds the returned function to the present connection and epoch. It can be called
    // repeatedly while both last, as the following calls do.
    auto longReply = controller->captureTunFlowProof();
    // Replies of up to 1024 characters pass and longer ones turn into an empty text; 1025 and 1024
    // test both sides of that limit.
    core.setAnswer("tunFlowProof", {{"data", std::string(1025, 'x')}});
    EXPECT_EQ(runTask(longReply(request)), QString());
    core.setAnswer("tunFlowProof", {{"data", std::string(1024, 'x')}});
    EXPECT_EQ(runTask(longReply(request)), QString(1024, u'x'));

    const std::size_t sentBefore = core.requests("tunFlowProof").size();
    // {"pad":""} takes 10 characters, so 1015 letters of padding give a request of 1025, one more
    // than is sent.
    Json big = {{"pad", std::string(1025 - 10, 'p')}};
    ASSERT_EQ(big.dump().size(), 1025u);
    EXPECT_EQ(runTask(longReply(big)), QString());

    auto beforeStep = controller->captureTunFlowProof();
    // The replacement itself does nothing; running it through replace is enough to step the epoch
    // and so to end the binding taken just before.
    runTask(controller->selectionEpoch.replace([]() -> QCoro::Task<void> { co_return; }));
    EXPECT_EQ(runTask(beforeStep(request)), QString()) << "an epoch step ends the binding";

    auto beforeReconnect = controller->captureTunFlowProof();
    const quint64 generation = service->connectionGeneration();
    ASSERT_TRUE(core.connect());
    // Waiting for the new generation alone would not do. The transport must be ready as well, so
    // that the empty answer below can only come from the old binding and not from a connection
    // still being set up.
    ASSERT_TRUE(waitUntil([&] { return service->connectionGeneration() != generation && service->proofTransportReady(); }));
    EXPECT_EQ(runTask(beforeReconnect(request)), QString()) << "even though the new connection is ready";
    EXPECT_EQ(core.requests("tunFlowProof").size(), sentBefore) << "none of these was sent";
    EXPECT_EQ(runTask(controller->captureTunFlowProof()(request)), QString(1024, u'x'));
}

// ---- groups job -------------------------------------------------------------------------------

TEST(ToGroupsTask, KeepsCoreOrderDropsUnknownMembersAndSortsNodes) {
    ComputeGroupsState state;
    auto put = [&](const Json& entry) {
        state.proxiesData.proxies.insert_or_assign(QString::fromStdString(entry["name"].get<std::string>()), JsonValue(entry));
    };
    put({{"name", "b-node"}, {"type", "Vmess"}});
    put({{"name", "a-node"}, {"type", "Trojan"}});
    put({{"name", "Auto"}, {"type", "URLTest"}, {"all", {"b-node", "gone", "a-node"}}, {"now", "b-node"}});
    put({{"name", "Proxy"}, {"type", "Selector"}, {"all", {"Auto", "b-node"}}});
    put({{"name", "DIRECT"}, {"type", "Direct"}});
    // The order of this list decides the order of the groups. Of its four names, "missing" has no
    // entry and DIRECT has no members, which leaves Proxy and Auto.
    state.proxiesData.all = {QStringLiteral("Proxy"), QStringLiteral("missing"), QStringLiteral("DIRECT"), QStringLiteral("Auto")};

    state.sortType = ProxiesSortType::none;
    const auto unsorted = runTask(toGroupsTask(state));
    ASSERT_TRUE(unsorted);
    ASSERT_EQ(unsorted->size(), 2u);
    EXPECT_EQ((*unsorted)[0].name, QStringLiteral("Proxy"));
    EXPECT_EQ((*unsorted)[1].name, QStringLiteral("Auto"));
    ASSERT_EQ((*unsorted)[1].all.size(), 2u) << "a member the core does not list is dropped";
    // The core's member order puts b-node first, the reverse of the alphabet, so the sorted runs
    // below can be told from the unsorted one.
    EXPECT_EQ((*unsorted)[1].all[0].name, QStringLiteral("b-node"));
    EXPECT_EQ((*unsorted)[0].all[0].type, QStringLiteral("URLTest")) << "a nested group is its own object";

    state.sortType = ProxiesSortType::name;
    const auto byName = runTask(toGroupsTask(state));
    EXPECT_EQ((*byName)[1].all[0].name, QStringLiteral("a-node"));

    state.sortType = ProxiesSortType::delay;
    state.defaultTestUrl = QStringLiteral("https://t.test");
    // Delays are kept per test URL and then per node, and the lookup here goes through
    // defaultTestUrl. The smaller delay comes first: 120 for a-node before 300 for b-node.
    state.delayMap = {{QStringLiteral("https://t.test"), {{QStringLiteral("b-node"), 300}, {QStringLiteral("a-node"), 120}}}};
    const auto byDelay = runTask(toGroupsTask(state));
    EXPECT_EQ((*byDelay)[1].all[0].name, QStringLiteral("a-node"));

    EXPECT_TRUE(runTask(toGroupsTask(ComputeGroupsState{}))->empty());
}

// ---- configuration validation and profile files ----------------------------------------------

// Profile saves never download here.
class NoDownloads final : public ProfileDownloader {
public:
    QCoro::Task<FileResponse> getFileResponseForUrl(QString) override {
        // The co_return after the throw is never reached, but it makes the function a coroutine.
        // The exception is thus stored in the task and surfaces where the download is awaited, not
        // at the call.
        throw std::logic_error("no download expected");
        co_return FileResponse{};
    }
};

class ProfileSaveTest : public CoreControllerTest {
protected:
    Profile profile() const {
        Profile p;
        p.id = 42;
        p.label = QStringLiteral("Work");
        return p;
    }
    ProfileServices services() { return ProfileServices{paths, downloads, *controller, clock}; }
    QByteArray profileBytes() const {
        QFile file(paths.getProfilePath(QStringLiteral("42")));
        // The marker keeps a profile file that does not exist apart from one that is empty.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    }
    QStringList temporaryFiles() const {
        QStringList files;
        // Looks exactly one level below tmp, in each subfolder. Empty subfolders left behind do
        // not count, and a file lying directly in tmp would not be seen.
        for (const auto& folder : QDir(QDir(root.path()).filePath(QStringLiteral("tmp"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            files += QDir(QDir(root.path()).filePath(QStringLiteral("tmp/") + folder)).entryList(QDir::Files);
        }
        return files;
    }

    NoDownloads downloads;
};

TEST_F(ProfileSaveTest, TheCoreAcceptsRejectsOrStaysSilentAboutAProfile) {
    ASSERT_TRUE(startCoreAndWaitAttached());
    const QByteArray good = "proxies: []\nrules:\n  - MATCH,DIRECT\n";

    // Accepted: the test core reads the file it was given and finds YAML.
    const auto saved = runTask(ProfileExtension::saveFile(profile(), good, services()));
    ASSERT_TRUE(saved);
    EXPECT_EQ(profileBytes(), good);
    const auto asked = core.requests("validateConfig");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(asked[0]["data"], paths.getProfilePath(QStringLiteral("42")).toStdString()) << "a temporary file is validated";

    // Rejected by the core's own reading, and by its answer: the file stays as it was.
    try {
        runTask(ProfileExtension::saveFile(profile(), "key: [unclosed", services()));
        ADD_FAILURE() << "no failure";
    } catch (const ProfileError& error) {
        EXPECT_TRUE(QString::fromUtf8(error.what()).startsWith(QStringLiteral("yaml: "))) << error.what();
    }
    core.setAnswer("validateConfig", {{"data", "rule 3: unknown proxy"}});
    try {
        runTask(ProfileExtension::saveFile(profile(), good + "# changed\n", services()));
        ADD_FAILURE() << "no failure";
    } catch (const ProfileError& error) {
        EXPECT_STREQ(error.what(), "rule 3: unknown proxy");
    }
    // Neither rejection touched the profile: the new text is validated as a temporary file first
    // and takes the profile's place only afterwards. The temporary files are gone after success
    // and failure alike.
    EXPECT_EQ(profileBytes(), good);
    EXPECT_TRUE(temporaryFiles().isEmpty());

    // Silent: after the reply wait the save goes through as valid.
    core.setAnswer("validateConfig", {{"silent", true}});
    auto silent = launch(ProfileExtension::saveFile(profile(), good + "# silent\n", services()));
    // The fourth request is the one to wait for: one came from the accepted save and two from the
    // rejected ones.
    ASSERT_TRUE(core.waitForRequests("validateConfig", 4));
    clock.advance(CoreHandlerInterface::REPLY_WAIT);
    ASSERT_TRUE(waitUntil([&] { return silent.finished(); }));
    // Silence saves the profile because validateConfig answers an unanswered request with an empty
    // text, the same as for a valid file.
    EXPECT_FALSE(*silent.error);
    EXPECT_EQ(profileBytes(), good + "# silent\n");
}

TEST_F(ProfileSaveTest, ValidatingATextUsesATemporaryFileThatIsRemovedAfterwards) {
    ASSERT_TRUE(startCoreAndWaitAttached());
    EXPECT_EQ(runTask(controller->validateConfigWithData(QStringLiteral("mode: rule\n"))), QString());
    EXPECT_TRUE(runTask(controller->validateConfigWithData(QStringLiteral("a: [")))->startsWith(QStringLiteral("yaml: ")));
    // Both texts reached the core, the malformed one too, so the "yaml: " message is the core's
    // verdict and not a check made before sending.
    ASSERT_EQ(core.requests("validateConfig").size(), 2u);
    EXPECT_TRUE(temporaryFiles().isEmpty());
}

}  // namespace
