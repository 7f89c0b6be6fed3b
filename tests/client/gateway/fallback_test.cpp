/*
 * Parses tiered fallback configurations and address manifests, then runs the tiers against a local
 * back end. The two parser tests are plain tables; the others drive the client's healing object,
 * which takes its configuration from "/config", from a copy cached in the preferences or from the
 * built-in one, and then tries the tiers in their active order. Attempts add up to the outcome
 * that is returned and sent as telemetry. Preferences, log lines and recorded requests pile up
 * within a test, so the tests rewrite, clear or count from a starting value, and limits end when
 * the test clock is advanced.
 */
#include <gtest/gtest.h>

#include "gateway/fallback_config.h"
#include "gateway/oss_manifest.h"
#include "healing_fixture.h"

namespace fallback_test {

using namespace healing_test;
using namespace std::chrono_literals;

constexpr qint64 DAY_MS = 86'400'000;

// Builds the "data" of a "/config" reply. The default version 2 is accepted by the parser; the
// tests pass 1 to get a reply that it refuses.
Json remote(Json fallback, Json schemaVersion = 2) {
    return Json{{"schema_version", std::move(schemaVersion)}, {"fallback", std::move(fallback)}};
}

TEST(FallbackConfigTest, RemoteConfigurationsAreReadByTheirRules) {
    // A braced list with one text becomes a JSON array, so this tier has a list of one endpoint.
    // The case "endpoints not a list" leaves out the braces to get a bare text.
    const Json tier{{"endpoints", {"a.vemra.test"}}};
    struct Case {
        const char* name;
        Json value;
        // The parsed configuration's JSON form, or null when it is unusable.
        Json expected;
    };
    // A wrong type for a list, an object or a number refuses the whole configuration, but a tier
    // slot that is no object is just dropped and stays in the default order. Zero limits take
    // defaults that depend on the slot: max_attempts 0 becomes 3 for the primary and 1 for the
    // last resort, timeout_ms 0 becomes 10000. Fractions are cut, 2500.9 to 2500, and the
    // endpoints "a.vemra.test", "" and 7 become "a.vemra.test" and "7".
    const Case cases[] = {
        {"schema version 1", remote({{"primary", tier}}, 1), nullptr},
        {"schema version missing", Json{{"fallback", {{"primary", tier}}}}, nullptr},
        {"no tier", remote({{"active_order", {"primary"}}}), nullptr},
        {"endpoints not a list", remote({{"primary", {{"endpoints", "a.vemra.test"}}}}), nullptr},
        {"roles not an object", remote({{"primary", {{"roles", {1}}}}}), nullptr},
        {"timeout not a number", remote({{"primary", {{"timeout_ms", "5"}}}}), nullptr},
        {"order not a list", remote({{"active_order", "primary"}, {"primary", tier}}), nullptr},
        {"defaults, an enabled text, zero limits and a slot that is no object",
         remote({{"primary", {{"enabled", "yes"}, {"endpoints", {"a.vemra.test", "", 7}}, {"timeout_ms", 0}, {"max_attempts", 0}}},
                 {"secondary", "b.vemra.test"},
                 {"last_resort", {{"max_attempts", 0}, {"timeout_ms", 2500.9}, {"manifest_url", ""}}}}),
         Json::parse(R"({"schema_version":2,"active_order":["primary","secondary","last_resort"],
             "primary":{"name":"primary","enabled":true,"endpoints":["a.vemra.test","7"],"timeout_ms":10000,"max_attempts":3},
             "last_resort":{"name":"last_resort","enabled":true,"endpoints":[],"timeout_ms":2500,"max_attempts":1}})")},
        {"every member set",
         remote({{"active_order", {"last_resort", ""}},
                 {"last_resort", {{"name", "oss"}, {"enabled", false}, {"roles", {{"r", 1}}}, {"kind", "k"},
                                  {"manifest", "m"}, {"manifest_url", "https://o.vemra.test/m.json"}, {"max_attempts", 2}}}},
                3),
         Json::parse(R"({"schema_version":3,"active_order":["last_resort"],
             "last_resort":{"name":"oss","enabled":false,"endpoints":[],"roles":{"r":"1"},"timeout_ms":10000,
             "max_attempts":2,"kind":"k","manifest":"m","manifest_url":"https://o.vemra.test/m.json"}})")},
    };
    for (const Case& c : cases) {
        const auto parsed = FallbackConfig::tryParseRemote(c.value);
        // An expected nullptr dumps as "null", so one comparison of text covers both the refused
        // and the parsed cases.
        EXPECT_EQ(parsed ? parsed->toJson().dump() : "null", c.expected.dump()) << c.name;
        if (parsed) {
            // The cache stores the toJson() form, so reading that back must give an equal
            // configuration or a cached copy would behave differently from the reply it came from.
            EXPECT_EQ(FallbackConfig::fromJson(parsed->toJson()), parsed) << c.name;
        }
    }
}

TEST(OssManifestTest, ManifestsAreReadByTheirRules) {
    struct Case {
        const char* name;
        std::optional<QString> text;
        std::optional<OssManifest> expected;
    };
    // What the "plain" text must reduce to: version 4.7 is cut to 4, the host is trimmed, the
    // empty host is dropped, and "gateway_ips" and "notice" given as objects add nothing.
    const OssManifest plain{.version = 4, .gateways = {QStringLiteral("g.vemra.test")}};
    const Case cases[] = {
        {"none", std::nullopt, std::nullopt},
        {"blank", QStringLiteral("  \n"), std::nullopt},
        {"html", QStringLiteral("<html></html>"), std::nullopt},
        {"a list", QStringLiteral("[]"), std::nullopt},
        {"a token", QStringLiteral(R"({"version":4,"gateways":["g.vemra.test"],"token":"t"})"), std::nullopt},
        {"proxies in any case", QStringLiteral(R"({"gateways":[],"Proxies":[]})"), std::nullopt},
        {"gateways no list", QStringLiteral(R"({"gateways":"g.vemra.test"})"), std::nullopt},
        {"version a text", QStringLiteral(R"({"version":"4"})"), std::nullopt},
        {"ips no list", QStringLiteral(R"({"gateway_ips":[{"host":"g.vemra.test","ips":"1.2.3.4"}]})"), std::nullopt},
        {"update code a text", QStringLiteral(R"({"update":{"version_code":"9"}})"), std::nullopt},
        {"plain", QStringLiteral(R"({"version":4.7,"gateways":[" g.vemra.test ",""],"gateway_ips":{},"notice":{}})"), plain},
        {"addresses",
         QStringLiteral(R"({"gateway_ips":[{"host":"g.vemra.test","ips":["1.2.3","1.2.3.256","1.2.3.4","::1"]},
             {"host":"nodot","ips":["1.1.1.1"]},{"host":"e.vemra.test","ips":["x"]},5,
             {"host":"h.vemra.test","ips":["9.9.9.9"]},{"host":"h.vemra.test","ips":["8.8.8.8"]}]})"),
         OssManifest{.gatewayIps = {{QStringLiteral("g.vemra.test"), {QStringLiteral("1.2.3.4"), QStringLiteral("::1")}},
                                    {QStringLiteral("h.vemra.test"), {QStringLiteral("8.8.8.8")}}}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OssManifest::tryParse(c.text), c.expected) << c.name;
    }
    // The edges of the check: four parts are required, none of them empty or above 255, and
    // "1.2.3.4444" is too long in its last part. Hexadecimal digits count in either case, but
    // "1:2" is refused although its characters would suit an IPv6 address.
    const std::pair<const char*, bool> literals[] = {
        {"1.2.3.4", true},  {"0.0.0.0", true},   {"255.255.255.255", true}, {"1.2.3", false},  {"1.2.3.256", false},
        {"1..3.4", false},  {"1.2.3.4444", false}, {"::1", true},           {"fe80::1:AbC", true}, {"1:2", false},
        {"::g", false},     {"", false},         {"a.b.c.d", false},
    };
    for (const auto& [text, expected] : literals) {
        EXPECT_EQ(OssManifest::isIpLiteral(QString::fromLatin1(text)), expected) << text;
    }
}

class FallbackTest : public HealingTest {
protected:
    void answerConfig(const Json& data) {
        answer("/config", SigningGateway::Answer{QByteArray::fromStdString(ok(data).dump())});
    }
    // Writes the cache entry directly, past the parser and the store. `at` is JSON rather than a
    // number so that a case can store a time that is no integer.
    void storeConfig(const Json& cfg, Json at) {
        preferences().setString(latin(FallbackStore::CONFIG_KEY),
                                QString::fromStdString(Json{{"cfg", cfg}, {"at", std::move(at)}}.dump()));
    }
    // gwLines also collects lines from other parts of the client, such as "auto-recover: ", which
    // would upset an exact comparison.
    QStringList fallbackLines() const {
        QStringList lines;
        for (const QString& line : gwLines) {
            if (line.startsWith(QLatin1String("fallback: "))) {
                lines << line;
            }
        }
        return lines;
    }
};

TEST_F(FallbackTest, TheConfigurationComesFromTheBackEndItsWeekOldCacheOrTheBuiltInOne) {
    const Json cached = remote({{"primary", {{"name", "cached"}}}})["fallback"];
    Json cachedCfg = cached;
    // The cached form keeps the version inside the configuration, whereas a "/config" reply has it
    // beside "fallback".
    cachedCfg["schema_version"] = 2;
    // Read once for the whole table. The hanging case moves the clock on by the 5 s limit, which
    // is far too little to push a 6-day or 8-day entry across the 7-day line.
    const qint64 now = app.clock().nowMs();
    struct Case {
        const char* name;
        std::optional<Json> config;  // none: "/config" refuses
        bool hangs;
        Json at;
        const char* primaryName;
    };
    // Six and eight days lie on either side of the week. "quorrin" is the built-in primary tier,
    // so that name means neither the reply nor the cache was used.
    const Case cases[] = {
        {"a usable reply", remote({{"primary", {{"name", "remote"}}}}), false, now - DAY_MS, "remote"},
        {"schema version 1 takes the cache", remote({{"primary", {{"name", "remote"}}}}, 1), false, now - 6 * DAY_MS, "cached"},
        {"a refusal takes a 6-day-old cache", std::nullopt, false, now - 6 * DAY_MS, "cached"},
        {"a hang past 5 s takes the cache", std::nullopt, true, now - 6 * DAY_MS, "cached"},
        {"an 8-day-old cache is not taken", std::nullopt, false, now - 8 * DAY_MS, "quorrin"},
        {"an \"at\" that is no integer never ages", std::nullopt, false, "yesterday", "cached"},
    };
    for (const Case& c : cases) {
        // Written anew for each case, because a usable reply replaces the cached copy with itself
        // and its own time.
        storeConfig(cachedCfg, c.at);
        if (c.config) {
            answerConfig(*c.config);
        } else {
            answer("/config", body(R"({"code":5,"msg":"no","data":null})"));
        }
        const int rule = c.hangs ? backend.addRule({.match = {.path = QByteArray("/api/v1/config")},
                                                    .delivery = test_backend::Delivery{.hang = true}})
                                 : -1;
        // Requests of earlier cases stay counted, so the wait below looks for one more than this.
        const int asked = requestsSoFar("POST /api/v1/config");
        auto run = launchTask(healing().resolveFallbackConfig());
        if (c.hangs) {
            // The request must have arrived before the clock moves. If the clock moved first, the
            // limit could start after the step and would then not run out.
            ASSERT_TRUE(waitForRequests("POST /api/v1/config", asked + 1)) << c.name;
            app.clock().advance(GatewayHealing::CONFIG_LIMIT);
        }
        waitUntil([&] { return run.finished(); });
        ASSERT_TRUE(run.finished() && !*run.error) << c.name;
        const FallbackConfig config = run.value();
        ASSERT_TRUE(config.primary) << c.name;
        EXPECT_EQ(config.primary->name, latin(c.primaryName)) << c.name;
        if (c.hangs) {
            // Left in place, the rule would make "/config" hang in the cases that follow, where no
            // one advances the clock.
            backend.removeRule(rule);
            EXPECT_TRUE(waitAllClosed()) << c.name;
        }
    }
    // The last case fell back to the cache, and the entry still holds "cached": falling back does
    // not write over it.
    const Json stored = Json::parse(preferences().getString(latin(FallbackStore::CONFIG_KEY))->toStdString());
    EXPECT_EQ(stored["cfg"]["primary"]["name"], "cached");
    // The manifest address comes from the deployment, which here points at the local back end. The
    // other members are fixed, among them a single attempt for this tier.
    const FallbackConfig builtIn = FallbackConfig::builtIn(deployment);
    EXPECT_EQ(builtIn.toJson()["last_resort"].dump(),
              Json({{"name", "oss"}, {"enabled", true}, {"endpoints", Json::array()}, {"timeout_ms", 10000},
                    {"max_attempts", 1}, {"kind", "emergency-manifest"}, {"manifest", "vemraclient:emergency-bootstrap"},
                    {"manifest_url", "https://127.0.0.1:" + std::to_string(backend.port()) + MANIFEST_PATH}})
                  .dump());
}

TEST_F(FallbackTest, TheConfigurationReadClosesTheMomentItsBudgetEnds) {
    // The client's own reading of "/config", not the fixture's stand-in.
    auto own = makeClient();
    useAddresses({latin("127.0.0.1")}, own.get());
    // Stays for both cases, so neither read gets a reply and only the end of a budget can finish
    // it.
    backend.addRule({.match = {.path = QByteArray("/api/v1/config")}, .delivery = test_backend::Delivery{.hang = true}});
    const struct {
        const char* name;
        std::optional<Millis> outer;  // a budget the read runs inside; none: only its own 5 s
    } cases[] = {
        {"the 5 s wait", std::nullopt},
        {"the budget of the run it belongs to", Millis{1'000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int asked = requestsSoFar("POST /api/v1/config");
        auto resolve = [&own](GwContext context) { return own->healing().resolveFallbackConfig(std::move(context)); };
        // The outer budget is 1 s and the read's own limit 5 s. Advancing by 1000 ms therefore
        // ends the outer one alone, which shows that the read obeys the budget it runs inside.
        auto run = c.outer ? launchTask(GatewayRequestBudget::run(std::make_shared<GatewayRequestBudget>(app.clock(), *c.outer),
                                                                  GwContext{}, resolve))
                           : launchTask(own->healing().resolveFallbackConfig());
        ASSERT_TRUE(waitForRequests("POST /api/v1/config", asked + 1));
        app.clock().advance(c.outer.value_or(GatewayHealing::CONFIG_LIMIT));
        // No further step of the clock: the budget's end itself closes the connection.
        EXPECT_TRUE(backend.waitFor(
            [&](const std::vector<test_backend::ConnectionRecord>& records) {
                // Counts "/config" connections closed from the client's side, not by the back end.
                // Records of the first case remain, so the second expects asked + 1 = 2.
                return std::count_if(records.begin(), records.end(), [](const test_backend::ConnectionRecord& r) {
                           return r.received.startsWith("POST /api/v1/config") && r.closedBy == test_backend::ClosedBy::peer;
                       }) == asked + 1;
            },
            std::chrono::seconds(30)));
        EXPECT_TRUE(waitUntil([&] { return run.finished(); }));
        EXPECT_TRUE(waitAllClosed());
    }
}

TEST_F(FallbackTest, AUsableRemoteConfigurationIsStoredWithItsTime) {
    const Json config = remote({{"secondary", {{"endpoints", {"s.vemra.test"}}}}});
    answerConfig(config);
    valueOf(healing().resolveFallbackConfig());
    const Json stored = Json::parse(preferences().getString(latin(FallbackStore::CONFIG_KEY))->toStdString());
    // What is stored is the parsed form with its defaults filled in, not the reply as it came. The
    // clock has not moved since, so the time matches to the millisecond.
    EXPECT_EQ(stored, (Json{{"cfg", FallbackConfig::tryParseRemote(config)->toJson()}, {"at", app.clock().nowMs()}}));
}

TEST_F(FallbackTest, TiersRunInTheActiveOrderAndEveryFailedAttemptCounts) {
    answerEndpoints(refused());
    struct Case {
        const char* name;
        std::optional<Json> config;  // none: the built-in one
        FallbackOutcome outcome;
        QStringList lines;
    };
    // Attempts add up over the tiers: 3 + 3 + 1 = 7 for the built-in ones. The custom order gives
    // 2 + 1 = 3, since the unknown tier "x" is skipped without counting, and "last_resort" is
    // defined but does not run because the order leaves it out. The built-in case has to come
    // first: once a usable "/config" reply has been served, it is also cached and would be taken
    // instead.
    const Case cases[] = {
        {"the built-in tiers all fail",
         std::nullopt,
         {QStringLiteral("none"), false, 7},
         {"fallback: tier quorrin attempt 1/3 → timeout/fail", "fallback: tier quorrin attempt 2/3 → timeout/fail",
          "fallback: tier quorrin attempt 3/3 → timeout/fail", "fallback: tier quorrin all 3 attempts failed → degrade",
          "fallback: tier belvast attempt 1/3 → timeout/fail", "fallback: tier belvast attempt 2/3 → timeout/fail",
          "fallback: tier belvast attempt 3/3 → timeout/fail", "fallback: tier belvast all 3 attempts failed → degrade",
          "fallback: tier oss attempt 1/1 → timeout/fail", "fallback: tier oss all 1 attempts failed → degrade",
          "fallback: all tiers unavailable"}},
        {"a custom order",
         remote({{"active_order", {"secondary", "x", "primary"}},
                 {"primary", {{"name", "P"}, {"endpoints", {"p.vemra.test"}}, {"max_attempts", 1}}},
                 {"secondary", {{"name", "S"}, {"max_attempts", 2}}},
                 {"last_resort", {{"name", "L"}}}}),
         {QStringLiteral("none"), false, 3},
         {"fallback: tier S attempt 1/2 → timeout/fail", "fallback: tier S attempt 2/2 → timeout/fail",
          "fallback: tier S all 2 attempts failed → degrade", "fallback: skip tier x (missing/disabled)",
          "fallback: tier P attempt 1/1 → timeout/fail", "fallback: tier P all 1 attempts failed → degrade",
          "fallback: all tiers unavailable"}},
    };
    for (const Case& c : cases) {
        if (c.config) {
            answerConfig(*c.config);
        }
        gwLines.clear();
        const auto endpointCalls = callsTo("/endpoints").size();
        EXPECT_EQ(valueOf(healing().runFallback()), c.outcome) << c.name;
        EXPECT_EQ(fallbackLines(), c.lines) << c.name;
        // A run that fails throughout still reports itself, with the tier "none" and the full
        // number of attempts.
        EXPECT_EQ(healing().telemetry().heartbeatFields(),
                  (Json{{"gw_tier", "none"}, {"attempt_count", c.outcome.attempts}}));
        // Only the tiers with hosts reached "/endpoints": a tier without any fails unsent.
        EXPECT_EQ(int(callsTo("/endpoints").size() - endpointCalls), c.config ? 1 : 6) << c.name;
    }
}

TEST_F(FallbackTest, ASeedResolvedOverDnsAndVerifiedByARefreshEndsTheRun) {
    // The known endpoint leads nowhere, so a success has to come from the seed host and the
    // address that DNS over HTTPS gives for it.
    useAddresses({latin(DEAD_ADDRESS)});
    backend.doh().setAnswers(deployment.gatewayFallbackPrimaryHosts.front(), {{.data = QStringLiteral("127.0.0.1")}});
    answerEndpoints(ok({{"endpoints", Json::object()}}));
    // Before the first run has ended there is nothing to report, so the fields are an empty object
    // rather than zeros.
    EXPECT_EQ(healing().telemetry().heartbeatFields(), Json::object());
    EXPECT_EQ(valueOf(healing().runFallback()), (FallbackOutcome{QStringLiteral("quorrin"), true, 1}));
    // A verified tier is remembered with its time. The first attempt succeeded, so the later tiers
    // are not tried and the count stays at 1.
    EXPECT_EQ(Json::parse(preferences().getString(latin(FallbackStore::LAST_GOOD_KEY))->toStdString()),
              (Json{{"tier", "quorrin"}, {"at", app.clock().nowMs()}}));
    EXPECT_EQ(healing().telemetry().heartbeatFields(), (Json{{"gw_tier", "quorrin"}, {"attempt_count", 1}}));
}

TEST_F(FallbackTest, TheNinetySecondsRunningOutKeepsThePreviousTelemetry) {
    answerEndpoints(refused());
    answerConfig(remote({{"primary", {{"max_attempts", 1}}}}));
    // This first run leaves attempt_count 1 in the telemetry. The second run must not change it,
    // and its own result of 0 attempts tells the two apart.
    EXPECT_EQ(valueOf(healing().runFallback()), (FallbackOutcome{QStringLiteral("none"), false, 1}));

    // Each attempt of the second tier waits on its name lookup until its 20 s are gone; the run's
    // 90 s end inside the fifth.
    answerConfig(remote({{"primary", {{"max_attempts", 1}}},
                         {"secondary", {{"endpoints", {"s.vemra.test"}}, {"timeout_ms", 20000}, {"max_attempts", 5}}}}));
    // A lookup that hangs makes each attempt of the second tier last its full timeout, so the test
    // clock alone decides when an attempt ends.
    backend.addRule({.match = {.path = QByteArray("/resolve")}, .delivery = test_backend::Delivery{.hang = true}});
    gwLines.clear();
    auto run = launchTask(healing().runFallback());
    for (int attempt = 1; attempt <= 5; ++attempt) {
        ASSERT_TRUE(waitForRequests("GET /resolve", attempt)) << attempt;
        // Four attempts of 20 s make 80 s, and the last step of 10 s reaches 90 s while the fifth
        // attempt still has 10 s left. Waiting for each lookup first makes sure that the attempt
        // has begun before its time passes.
        app.clock().advance(attempt < 5 ? 20s : 10s);
    }
    waitUntil([&] { return run.finished(); });
    ASSERT_TRUE(run.finished() && !*run.error);
    // A run cut off by its limit answers with 0 attempts, although the log shows that five had
    // already failed.
    EXPECT_EQ(run.value(), (FallbackOutcome{QStringLiteral("none"), false, 0}));
    // The fifth attempt has no line of its own, and neither the tier's summary nor "all tiers
    // unavailable" follows, because the limit stops the run in the middle of that attempt.
    EXPECT_EQ(fallbackLines(), QStringList({"fallback: tier primary attempt 1/1 → timeout/fail",
                                            "fallback: tier primary all 1 attempts failed → degrade",
                                            "fallback: tier secondary attempt 1/5 → timeout/fail",
                                            "fallback: tier secondary attempt 2/5 → timeout/fail",
                                            "fallback: tier secondary attempt 3/5 → timeout/fail",
                                            "fallback: tier secondary attempt 4/5 → timeout/fail"}));
    EXPECT_TRUE(waitAllClosed());
    EXPECT_EQ(healing().telemetry().heartbeatFields(), (Json{{"gw_tier", "none"}, {"attempt_count", 1}}));
}

TEST_F(FallbackTest, TheManifestProbeRefusesWhatIsNoUsableManifest) {
    useAddresses({latin(DEAD_ADDRESS)});
    answerEndpoints(refused(), latin("127.0.0.2"));
    const std::string seeded = R"("gateway_ips":[{"host":"seed.vemra.test","ips":["127.0.0.2"]}])";
    struct Case {
        const char* name;
        int status;
        QByteArray body;
        int endpointCalls;
    };
    // One call means that the manifest was accepted and its seed tried; zero means that it was
    // refused before that. Addresses without a gateway list are not enough, and the 302 is not
    // taken as a manifest although its body names a gateway.
    const Case cases[] = {
        {"no gateways", 200, QByteArray::fromStdString(R"({"version":1,"gateways":[],)" + seeded + "}"), 0},
        {"seeded but refused", 200, QByteArray::fromStdString(R"({"version":1,"gateways":["seed.vemra.test"],)" + seeded + "}"), 1},
        {"signed", 200, R"({"schema":1,"gateways":["seed.vemra.test"]})", 0},
        {"signature", 200, R"({"signature":"x"})", 0},
        {"moved", 302, R"({"gateways":["seed.vemra.test"]})", 0},
        {"missing", 404, {}, 0},
        {"html", 200, "<html><body>blocked</body></html>", 0},
    };
    // A copy, so that the manifest address can be taken out further down without touching the
    // configuration.
    FallbackTier tier = *FallbackConfig::builtIn(deployment).lastResort;
    for (const Case& c : cases) {
        serve(MANIFEST_PATH, c.body, c.status);
        // Calls accumulate over the cases, so just the difference belongs to this one.
        const auto calls = callsTo("/endpoints").size();
        EXPECT_FALSE(valueOf(healing()._probeOss(tier))) << c.name;
        EXPECT_EQ(int(callsTo("/endpoints").size() - calls), c.endpointCalls) << c.name;
    }
    // Nothing was kept, not even the well-formed manifest whose seed host refused.
    EXPECT_FALSE(preferences().getString(latin(FallbackStore::OSS_MANIFEST_KEY)).has_value());

    // Without a manifest address the same probe turns to the rescue sources, and an imported blob
    // counts as success. The log line below confirms that it went that way.
    tier.manifestUrl.reset();
    serve(RESCUE_PATH, rescueBlob({{"endpoints", controlList()}}));
    EXPECT_TRUE(valueOf(healing()._probeOss(tier)));
    EXPECT_EQ(linesContaining(latin("auto-recover: trying URL source https://127.*** …")), 1);
}

}  // namespace fallback_test
