/*
 * Checks how the endpoint pool reads, stores and hands out gateway endpoints, and how direct
 * routing rules are made from them. A test feeds a JSON map through updateFrom() or writes it to
 * the preferences, then looks at the pool, at the file on disk, or at a second pool that loads the
 * same store. The store is the link between the two pools: a value put there directly shows up
 * only in a pool that loads afterwards. Lookups for seeded hosts go to the fixture's local
 * DNS-over-HTTPS back end, and the test clock decides when preferred addresses are stale.
 */
#include "gateway/endpoint_pool.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QRegularExpression>

#include <stdexcept>

#include "common/json_parse.h"
#include "common/random.h"
#include "gateway/gateway_direct_rules.h"
#include "storage/preferences.h"
#include "system/deployment.h"
#include "transport_fixture.h"

namespace {

using namespace transport_test;

// A stored endpoint of the back end's form.
Json poolEndpoint(const char* host, std::initializer_list<const char*> ips, const char* provider = "vps", int weight = 100) {
    Json addresses = Json::array();
    for (const char* ip : ips) {
        addresses.push_back(ip);
    }
    return Json{{"provider", provider}, {"host", host}, {"ips", addresses}, {"weight", weight}};
}

QStringList poolHosts(const QList<Endpoint>& endpoints) {
    QStringList hosts;
    for (const Endpoint& endpoint : endpoints) {
        hosts << endpoint.host;
    }
    return hosts;
}

// Keeps the order in which the lists iterate, so comparisons also check the order of the types.
QStringList poolTypes(const EndpointLists& lists) {
    QStringList types;
    for (const auto& [type, endpoints] : lists) {
        types << type;
    }
    return types;
}

// Returns the text of a RecordError, or "read" when the map was accepted. Another kind of
// exception is not caught and fails the calling test.
std::string poolReadFailure(const Json& map) {
    try {
        Endpoint::fromJson(map);
    } catch (const RecordError& e) {
        return e.what();
    }
    return "read";
}

// A pool whose seeds cannot be had: the direct rules must still come back.
class PoolWithFailingSeeds final : public EndpointPool {
public:
    using EndpointPool::EndpointPool;
    GatewayRuleSeeds ruleSeeds() const override { throw std::runtime_error("no seeds"); }
};

class EndpointPoolTest : public TransportTest {
protected:
    Preferences& preferences = app.context().preferences();
    const Deployment& deployment = app.context().deployment();
    SeededRandom random{3};
    // Members are built before the constructor body runs, so this pool exists before the store is
    // opened. It has loaded nothing until a test calls load().
    EndpointPool pool{transport, preferences, deployment, app.clock(), random, gwLog, gwEvents};

    // A false result means that the store opened.
    EndpointPoolTest() { EXPECT_FALSE(preferences.open()); }

    // A second pool over the same store, as the next start reads it.
    std::unique_ptr<EndpointPool> loadedPool() {
        auto next = std::make_unique<EndpointPool>(transport, preferences, deployment, app.clock(), random, gwLog, gwEvents);
        next->load();
        return next;
    }
    // What the preferences file holds under `key`, read from the disk.
    std::optional<QString> onDisk(const char* key) const {
        QFile file(preferences.filePath());
        // A missing file, a missing key and a value that is not a string all give an empty result,
        // so a test comparing with expected text fails in each case.
        if (!file.open(QIODevice::ReadOnly)) {
            return std::nullopt;
        }
        const Json all = parseJson(file.readAll().toStdString());
        const auto it = all.find(std::string(Preferences::KEY_PREFIX) + key);
        if (it == all.end() || !it->is_string()) {
            return std::nullopt;
        }
        return QString::fromStdString(it->get<std::string>());
    }
    // The JSON is stored as text inside a string preference, the form in which the pool reads its
    // own values.
    void store(const char* key, const Json& value) {
        EXPECT_TRUE(preferences.setString(QString::fromLatin1(key), QString::fromStdString(value.dump())));
    }
    QString resolver(int index) const { return deployment.gatewaySeedResolvers.at(std::size_t(index)); }
};

TEST_F(EndpointPoolTest, ReadsEndpointsByTheirJsonRules) {
    // Host and sni fill in for each other, so an entry that has either one ends up with both.
    const Endpoint hostOnly = Endpoint::fromJson({{"host", "a.vemra.test"}});
    EXPECT_EQ(hostOnly.sni, text("a.vemra.test"));
    // Fractions in id and port are cut off, not rounded: 7.9 becomes 7 and 8443.5 becomes 8443. An
    // empty pin counts as no pin.
    const Endpoint sniOnly = Endpoint::fromJson({{"sni", "b.vemra.test"}, {"id", 7.9}, {"port", 8443.5}, {"pin", ""}});
    EXPECT_EQ(sniOnly.host, text("b.vemra.test"));
    EXPECT_EQ(sniOnly.id, 7);
    EXPECT_EQ(sniOnly.port, 8443);
    EXPECT_FALSE(sniOnly.pin);
    EXPECT_EQ(Endpoint::fromJson({{"ips", {"192.0.2.1", "", "192.0.2.1", "192.0.2.7"}}}).ips,
              (QStringList{"192.0.2.1", "192.0.2.7"}));
    gwLines.clear();
    // Only what dials without a name lookup; the pool that reads the list logs a line for each
    // value dropped but the empty one.
    pool.updateFrom(Json{{"control",
                          {{{"host", "a.vemra.test"},
                            {"ips", {"1.2.3.4", "::1", "gw.example.test", 42, "1.2.3.4 ", "", "1.2.3", "01.2.3.4"}}}}}},
                    text("v1"));
    // Of the eight values two stay, five are logged and the empty one goes silently. The near
    // misses show how strict the check is: a trailing space, three octets and a leading zero are
    // all refused.
    EXPECT_EQ(pool.forType(text("control")).value(0).ips, (QStringList{"1.2.3.4", "::1"}));
    // The mask keeps the text up to the first dot, or a single character when there is no dot, so
    // 42 shows as 4***.
    EXPECT_EQ(gwLines, (QStringList{"endpoint ips: dropped gw.***, not an IP address", "endpoint ips: dropped 4***, not an IP address",
                                    "endpoint ips: dropped 1.***, not an IP address", "endpoint ips: dropped 1.***, not an IP address",
                                    "endpoint ips: dropped 01.***, not an IP address"}));
    // Preferred addresses pass the same kind of check when they are loaded, so a host name in the
    // store is dropped there too.
    store(EndpointPool::CF_PREF_KEY, Json{{"ips", {"127.0.0.9", "localhost"}}, {"at", app.clock().nowMs()}});
    EXPECT_EQ(loadedPool()->cfPrefIps(), QStringList{"127.0.0.9"});
    // Text fields accept other JSON values and take their JSON spelling, so the number 5 becomes
    // "5" and true becomes "true".
    const Endpoint anyValues = Endpoint::fromJson({{"provider", 5}, {"doh", true}, {"valid_until", 1700000000}});
    EXPECT_EQ(anyValues.provider, text("5"));
    EXPECT_EQ(anyValues.doh, text("true"));
    EXPECT_EQ(anyValues.validUntil, 1700000000);

    // A digest is exactly 64 lower-case hex digits; the failures below miss that by one digit or
    // by one capital letter.
    const std::string digest(64, 'a');
    EXPECT_EQ(Endpoint::fromJson({{"tls_cert_sha256", {digest}}}).tlsCertSha256, QStringList{QString::fromStdString(digest)});
    const struct {
        const char* name;
        Json map;
        const char* failure;  // the whole text, or empty for any failure
    } failures[] = {
        {"port as text", {{"port", "443"}}, ""},
        {"valid_until not an integer", {{"valid_until", 5.0}}, ""},
        {"ips not a list", {{"ips", "192.0.2.1"}}, ""},
        {"one upper-case digest", {{"tls_cert_sha256", {digest, std::string(63, 'a') + "A"}}}, INVALID_ENDPOINT_PINS},
        {"a short digest", {{"tls_cert_sha256", {std::string(63, 'a')}}}, INVALID_ENDPOINT_PINS},
        {"null pins", {{"tls_cert_sha256", nullptr}}, INVALID_ENDPOINT_PINS},
        {"pins not a list", {{"tls_cert_sha256", digest}}, INVALID_ENDPOINT_PINS},
    };
    for (const auto& c : failures) {
        const std::string failure = poolReadFailure(c.map);
        EXPECT_NE(failure, "read") << c.name;
        // An empty expected text means that the read must fail but its wording is left open.
        if (*c.failure != '\0') {
            EXPECT_EQ(failure, c.failure) << c.name;
        }
    }

    // Shows the defaults and the fixed key order. A missing resolver is written as null, while
    // pin, tls_cert_sha256 and valid_until are left out altogether when unset.
    const Json written = Endpoint::fromJson({{"host", "a.vemra.test"}, {"ips", {"192.0.2.1"}}}).toJson();
    EXPECT_EQ(written.dump(), R"({"id":0,"provider":"vps","ips":["192.0.2.1"],"sni":"a.vemra.test",)"
                              R"("host":"a.vemra.test","path":"/api/v1","port":443,"doh":null,"weight":100})");
    // The keys stand in the order in which toJson() writes them, because the comparison is between
    // texts.
    const Json full = {{"id", 3},      {"provider", "cloudflare"}, {"ips", {"192.0.2.1"}}, {"sni", "s.vemra.test"},
                       {"host", "h.vemra.test"}, {"path", "/x"}, {"port", 8443}, {"doh", "https://192.0.2.53/resolve"},
                       {"weight", 80}, {"pin", digest}, {"tls_cert_sha256", {digest}}, {"valid_until", 1700000000}};
    EXPECT_EQ(Endpoint::fromJson(full).toJson().dump(), full.dump()) << "a full endpoint writes back as it was read";
    // withIps() cleans its input the way reading does: empty and repeated entries go, and the
    // first occurrence keeps its place.
    EXPECT_EQ(Endpoint::fromJson(full).withIps({"192.0.2.9", "", "192.0.2.9", "192.0.2.1"}).ips,
              (QStringList{"192.0.2.9", "192.0.2.1"}));
}

TEST_F(EndpointPoolTest, ListsKeepEndpointsWithAHostAndAnAddressOrAResolver) {
    // The second entry has an address but no host, and b.vemra.test has neither address nor
    // resolver, so both are dropped. c.vemra.test stays because its resolver can supply addresses
    // later. The number and the text are skipped without failing the whole map.
    const Json map = {{"control",
                       {poolEndpoint("a.vemra.test", {"127.0.0.5"}), Json{{"ips", {"127.0.0.6"}}},
                        Json{{"host", "b.vemra.test"}}, Json{{"sni", "c.vemra.test"}, {"doh", "https://127.0.0.1/resolve"}},
                        7, "text"}},
                      {"sub", {Json{{"host", "d.vemra.test"}}}},
                      {"note", "not a list"}};
    pool.updateFrom(map, text("v1"));
    EXPECT_EQ(poolHosts(pool.forType(text("control"))), (QStringList{"a.vemra.test", "c.vemra.test"}));
    EXPECT_FALSE(pool.lists().contains(text("sub"))) << "a type left empty goes";
    EXPECT_FALSE(pool.lists().contains(text("note")));
}

TEST_F(EndpointPoolTest, LoadFallsBackToTheBuiltInListForAnyUnusableStoredList) {
    const struct {
        const char* name;
        std::optional<std::string> stored;
    } cases[] = {
        {"nothing stored", std::nullopt},
        {"bad JSON", "{\"control\": ["},
        {"a JSON list", "[1]"},
        {"a failing map", R"({"control":[{"host":"a.vemra.test","ips":["127.0.0.5"],"tls_cert_sha256":null}]})"},
        {"a map that reads to nothing", R"({"control":[{"host":"","ips":["127.0.0.5"]}],"sub":[]})"},
    };
    // The case with nothing stored has to run first, since a stored value stays in the preferences
    // until the next case overwrites it.
    for (const auto& c : cases) {
        if (c.stored) {
            EXPECT_TRUE(preferences.setString(text(EndpointPool::ENDPOINTS_KEY), QString::fromStdString(*c.stored)));
        }
        const auto loaded = loadedPool();
        EXPECT_EQ(loaded->lists(), loaded->builtInLists()) << c.name;
        EXPECT_EQ(loaded->listVersion(), QString()) << c.name;
    }

    store(EndpointPool::ENDPOINTS_KEY, {{"pay", {poolEndpoint("p.vemra.test", {"127.0.0.5"})}},
                                        {"control", {poolEndpoint("c.vemra.test", {"127.0.0.6"})}}});
    EXPECT_TRUE(preferences.setString(text(EndpointPool::LIST_VERSION_KEY), text("v3")));
    const auto loaded = loadedPool();
    // The types keep the order of the stored map, and the built-in types are not mixed into
    // lists().
    EXPECT_EQ(poolTypes(loaded->lists()), (QStringList{"pay", "control"}));
    EXPECT_EQ(poolHosts(loaded->forType(text("pay"))), QStringList{"p.vemra.test"});
    EXPECT_EQ(loaded->listVersion(), text("v3"));
}

TEST_F(EndpointPoolTest, UpdateStoresTheGivenMapOnlyWhenItReadsToSomething) {
    // The stray 5 and the "extra" key are not endpoints. They are there to show that the map is
    // stored as it was sent, including what reading skips.
    const Json sent = {{"control", {poolEndpoint("c.vemra.test", {"127.0.0.6"}), 5}}, {"extra", {{"kept", true}}}};
    pool.updateFrom(sent, text("v7"));
    EXPECT_EQ(onDisk(EndpointPool::ENDPOINTS_KEY), QString::fromStdString(sent.dump())) << "the map itself, not what was read";
    EXPECT_EQ(onDisk(EndpointPool::LIST_VERSION_KEY), text("v7"));
    EXPECT_EQ(pool.listVersion(), text("v7"));
    const EndpointLists kept = pool.lists();
    EXPECT_EQ(poolHosts(kept.at(text("control"))), QStringList{"c.vemra.test"});

    // A map that reads to no endpoint is ignored without an exception, so an empty answer cannot
    // wipe a working list.
    pool.updateFrom({{"control", {Json{{"host", ""}}}}, {"sub", Json::array()}}, text("v8"));
    // An ended context makes both updating and seeding throw before they change anything, even
    // though the data given is valid.
    EXPECT_THROW(pool.updateFrom({{"control", {poolEndpoint("d.vemra.test", {"127.0.0.6"})}}}, text("v9"), endedContext()),
                 GatewayRequestBudgetExceeded);
    EXPECT_THROW(runTask(pool.seedFromHosts({text("d.vemra.test")}, {{text("d.vemra.test"), {text("127.0.0.6")}}},
                                            endedContext())),
                 GatewayRequestBudgetExceeded);
    // One malformed endpoint rejects the whole update.
    EXPECT_THROW(pool.updateFrom({{"control", {Json{{"host", "d.vemra.test"}, {"port", "443"}}}}}, text("v9")), RecordError);
    // After all four attempts the lists, the version and both stored values must still be those of
    // v7. Memory and disk change together or not at all.
    EXPECT_EQ(pool.lists(), kept);
    EXPECT_EQ(pool.listVersion(), text("v7"));
    EXPECT_EQ(onDisk(EndpointPool::ENDPOINTS_KEY), QString::fromStdString(sent.dump()));
    EXPECT_EQ(onDisk(EndpointPool::LIST_VERSION_KEY), text("v7"));
}

TEST_F(EndpointPoolTest, BuiltInListHasTheThreeTypesInTheirShapeFromTheDeployment) {
    const EndpointLists builtIn = pool.builtInLists();
    EXPECT_EQ(poolTypes(builtIn), (QStringList{"sub", "auth", "control"}));
    const QString edgeHost = deployment.gatewayHosts[0];
    const QString edgeHost2 = deployment.gatewayHosts[1];
    const QString cf1 = deployment.gatewayCloudflareHosts[0];
    const QString cf2 = deployment.gatewayCloudflareHosts[1];
    // The rows give the expected order as well as the content. The two Cloudflare hosts swap
    // places between "sub" and the other types, so not every type tries the same one first.
    const struct {
        const char* type;
        QList<int> weights;
        QStringList hosts;
    } cases[] = {
        {"sub", {110, 110, 100, 100, 80, 80}, {edgeHost, edgeHost2, edgeHost, edgeHost2, cf1, cf2}},
        {"auth", {100, 100, 90, 90, 80, 80}, {edgeHost, edgeHost2, edgeHost, edgeHost2, cf2, cf1}},
        {"control", {110, 110, 100, 100, 80, 80}, {edgeHost, edgeHost2, edgeHost, edgeHost2, cf2, cf1}},
    };
    const QStringList providers{"aliyun-esa", "aliyun-esa", "vps", "vps", "cloudflare", "cloudflare"};
    for (const auto& c : cases) {
        const QList<Endpoint> endpoints = builtIn.at(text(c.type));
        ASSERT_EQ(endpoints.size(), 6) << c.type;
        EXPECT_EQ(poolHosts(endpoints), c.hosts) << c.type;
        for (int i = 0; i < 6; ++i) {
            const Endpoint& e = endpoints[i];
            EXPECT_EQ(e.weight, c.weights[i]) << c.type << i;
            EXPECT_EQ(e.provider, providers[i]) << c.type << i;
            EXPECT_EQ(e.sni, e.host);
            EXPECT_EQ(e.id, 0);
            EXPECT_EQ(e.path, text("/api/v1"));
            EXPECT_EQ(e.port, backend.port());
        }
        // Positions 0, 2 and 4 stand for the three providers: the edge entry has an address and a
        // resolver, the server entry a fixed address and no resolver, and the Cloudflare entry its
        // own resolver.
        EXPECT_EQ(endpoints[0].ips, QStringList{deployment.gatewayEdgeAddress});
        EXPECT_EQ(endpoints[0].doh, resolver(0));
        EXPECT_EQ(endpoints[2].ips, QStringList{deployment.gatewayServerAddress});
        EXPECT_FALSE(endpoints[2].doh);
        EXPECT_EQ(endpoints[4].doh, deployment.gatewayCloudflareResolver);
    }
    const auto& cloudflare = builtIn.at(text("sub"));
    // Both Cloudflare entries carry the same addresses, the second in reverse, so trying them in
    // turn begins at a different address.
    EXPECT_EQ(cloudflare[4].ips, (QStringList{"127.0.0.1", "127.0.0.2"}));
    EXPECT_EQ(cloudflare[5].ips, (QStringList{"127.0.0.2", "127.0.0.1"}));
    EXPECT_FALSE(builtIn.contains(text("pay")));
}

TEST_F(EndpointPoolTest, SeedingAppendsResolvedHostsToEveryTypeThatLacksThem) {
    // The first resolver knows nothing, so every lookup goes on to the second.
    backend.addRule({.match = {.address = QStringLiteral("127.0.0.1"), .path = QByteArray("/resolve")},
                     .reply = Reply::status(200, R"({"Status":0})", {{"content-type", "application/dns-json"}})});
    backend.doh().setAnswers(text("f.vemra.test"), {{.type = 1, .data = QStringLiteral("127.0.0.8")}});
    // This answer differs from the address passed to seedFromHosts() for the same host. Finding .9
    // and not .99 in the list proves that a given address wins and no lookup replaces it.
    backend.doh().setAnswers(text("a.vemra.test"), {{.type = 1, .data = QStringLiteral("127.0.0.99")}});
    Json control = Json::array();
    for (const char* host : {"c1.vemra.test", "c2.vemra.test", "c3.vemra.test", "c4.vemra.test", "c5.vemra.test"}) {
        control.push_back(poolEndpoint(host, {"127.0.0.5"}));
    }
    pool.updateFrom({{"control", control}, {"sub", {poolEndpoint("a.vemra.test", {"127.0.0.6"})}}}, text("v2"));

    // Spaces around a name are trimmed and the repeated host counts once. Names with a port, a
    // path, an inner space or no dot are dropped before any lookup. g.vemra.test is a valid name
    // but gets no answer.
    const QStringList hosts{" a.vemra.test ", "b.vemra.test:8443", "c.test/x", "d e.test", "nodot", "a.vemra.test",
                            "f.vemra.test", "g.vemra.test"};
    const auto appended = runTask(pool.seedFromHosts(hosts, {{text("a.vemra.test"), {text("127.0.0.9")}}}));
    ASSERT_TRUE(appended);
    EXPECT_EQ(*appended, 5) << "two in control, two in auth, one in sub";

    QStringList asked;
    for (const auto& query : backend.doh().queries()) {
        asked << query.name;
    }
    EXPECT_EQ(asked, (QStringList{"f.vemra.test", "g.vemra.test"})) << "known addresses need no lookup";

    const QList<Endpoint> controlList = pool.forType(text("control"));
    ASSERT_EQ(controlList.size(), 7);
    const Endpoint& a = controlList[5];
    const Endpoint& f = controlList[6];
    EXPECT_EQ(a.id, 9000);
    EXPECT_EQ(f.id, 9001);
    EXPECT_EQ(a.ips, QStringList{"127.0.0.9"});
    EXPECT_EQ(f.ips, QStringList{"127.0.0.8"});
    for (const Endpoint& seeded : {a, f}) {
        EXPECT_EQ(seeded.provider, text("direct"));
        EXPECT_EQ(seeded.weight, 1);
        EXPECT_EQ(seeded.sni, seeded.host);
        EXPECT_EQ(seeded.path, text("/api/v1"));
        EXPECT_EQ(seeded.port, backend.port());
        // The first resolver is recorded even though it was the second that answered.
        EXPECT_EQ(seeded.doh, resolver(0));
    }
    const QList<Endpoint> auth = pool.forType(text("auth"));
    // The update never named "auth", so seeding starts from that type's built-in list and not from
    // an empty one.
    ASSERT_EQ(auth.size(), 8) << "the built-in six and both hosts";
    // Ids run on across the types. Control now has seven endpoints, so auth's new ones start at
    // 9000 + 7 = 9007; auth then has eight, so sub's new one gets 9007 + 8 = 9015.
    EXPECT_EQ(auth[6].id, 9007);
    EXPECT_EQ(auth[7].id, 9008);
    const QList<Endpoint> sub = pool.forType(text("sub"));
    EXPECT_EQ(poolHosts(sub), (QStringList{"a.vemra.test", "f.vemra.test"})) << "a host already there is not appended";
    EXPECT_EQ(sub[1].id, 9015);

    // Seeding changes the lists but leaves the version alone, so the stored version still names
    // the last list received.
    EXPECT_EQ(pool.listVersion(), text("v2"));
    EXPECT_EQ(onDisk(EndpointPool::LIST_VERSION_KEY), text("v2"));
    // The comparison covers "auth" too, which came from the built-in list and was not in the store
    // before.
    EXPECT_EQ(loadedPool()->lists(), pool.lists()) << "every list is written";

    const EndpointLists before = pool.lists();
    // Both calls append nothing, for different reasons, and must leave the lists as they were.
    EXPECT_EQ(runTask(pool.seedFromHosts({text("g.vemra.test"), text("nodot")})), 0) << "a host without an answer";
    EXPECT_EQ(runTask(pool.seedFromHosts({text("f.vemra.test")})), 0) << "already everywhere";
    EXPECT_EQ(pool.lists(), before);
}

TEST_F(EndpointPoolTest, OnlyDnsNamesAndSingleAddressesBecomeDirectRules) {
    // Taken before any list is stored, so the rules expected further down can be put together from
    // the built-in part and the table's part.
    const QStringList builtIn = EndpointPool::buildDirectRules(pool.ruleSeeds());
    const QStringList builtInDomains = builtIn.filter(QRegularExpression(QStringLiteral("^DOMAIN,")));
    const QStringList builtInAddresses = builtIn.filter(QRegularExpression(QStringLiteral("^IP-CIDR6?,")));
    // Makes sure that the two filters miss no rule; otherwise the expected list below would be
    // incomplete.
    ASSERT_EQ(builtInDomains.size() + builtInAddresses.size(), builtIn.size());

    // Each row tests either a host or an address. Kept names retain their letter case, while IPv6
    // addresses come out in lower case. A comma or a line break in a name would otherwise add
    // fields or a whole extra rule.
    const struct {
        const char* host;
        const char* ip;
        const char* rule;  // none: dropped
    } cases[] = {
        {nullptr, "127.0.0.7", "IP-CIDR,127.0.0.7/32,DIRECT,no-resolve"},
        {"ok.vemra.test", nullptr, "DOMAIN,ok.vemra.test,DIRECT"},
        {"xn--d1a-9ob.Vemra-2.test", nullptr, "DOMAIN,xn--d1a-9ob.Vemra-2.test,DIRECT"},
        {"evil.test,DIRECT", nullptr, nullptr},
        {"a.test,DIRECT\nMATCH", nullptr, nullptr},
        {"a b.test", nullptr, nullptr},
        {"*.wild.test", nullptr, nullptr},
        {"-a.test", nullptr, nullptr},
        {"a..test", nullptr, nullptr},
        {"münchen.test", nullptr, nullptr},
        {"a.test/32", nullptr, nullptr},
        {"nodot", nullptr, nullptr},
        {nullptr, "2001:DB8::2", "IP-CIDR6,2001:db8::2/128,DIRECT,no-resolve"},
        {nullptr, "0.0.0.0/0,DIRECT,no-resolve", nullptr},
        {nullptr, "0.0.0.0/0", nullptr},
        {nullptr, "::/0", nullptr},
        {nullptr, "1.2.3.4,5.6.7.8", nullptr},
        {nullptr, "1.2.3.4 ", nullptr},
        {nullptr, "fe80::1%eth0", nullptr},
        {nullptr, "gw.vemra.test", nullptr},
    };
    Json endpoints = Json::array();
    QStringList domains;
    QStringList addresses;
    for (const auto& c : cases) {
        endpoints.push_back(Json{{"provider", "vps"}, {"host", c.host ? c.host : "nodot"},
                                 {"ips", Json::array({c.ip ? c.ip : "127.0.0.7"})}});  // a list keeps only endpoints with an address
        if (c.rule) {
            (QString::fromUtf8(c.rule).startsWith(QStringLiteral("DOMAIN")) ? domains : addresses) << QString::fromUtf8(c.rule);
        }
    }
    pool.updateFrom({{"control", endpoints}}, text("v1"));
    // The second preferred address tries to bring in a whole network with its own rule fields; it
    // must be missing from the result.
    store(EndpointPool::CF_PREF_KEY, {{"ips", {"127.0.0.9", "10.0.0.0/8,DIRECT"}}, {"at", 1}});
    const auto loaded = loadedPool();
    // Reading the lists has logged its own lines for dropped addresses. Clearing them leaves just
    // what making the rules logs.
    gwLines.clear();

    const QStringList rules = gatewayDirectRules(*loaded);
    // Domain rules come before address rules. Within each kind the stored list precedes the
    // built-in one, and the preferred address stands at the very end.
    EXPECT_EQ(rules, domains + builtInDomains + addresses + builtInAddresses +
                         QStringList{QStringLiteral("IP-CIDR,127.0.0.9/32,DIRECT,no-resolve")});
    // Counting the comma-separated fields catches an injected one: DOMAIN,name,DIRECT has three,
    // and an address rule has a fourth, no-resolve.
    for (const QString& rule : rules) {
        EXPECT_EQ(rule.split(u',').size(), rule.startsWith(QStringLiteral("DOMAIN,")) ? 3 : 4) << rule.toStdString();
    }
    // All dropped values share one log line, and that line must not show them in readable form.
    const QStringList dropLines = gwLines.filter(QStringLiteral("direct rules:"));
    ASSERT_EQ(dropLines.size(), 1) << gwLines.join(u'\n').toStdString();
    for (const char* shown : {"evil.test", "DIRECT", "0.0.0.0", "wild", "10.0.0.0"}) {
        EXPECT_FALSE(dropLines[0].contains(QString::fromUtf8(shown))) << "masked: " << dropLines[0].toStdString();
    }

    // buildDirectRules() is called without a pool here, so the checks on list entries cannot help
    // and it has to refuse the values itself.
    GatewayRuleSeeds hostile;
    hostile.domains.insert(QStringLiteral("x.test,DIRECT"));
    hostile.ips.insert(QStringLiteral("0.0.0.0/0"));
    EXPECT_EQ(EndpointPool::buildDirectRules(hostile), QStringList()) << "seeds made elsewhere are checked too";
}

TEST_F(EndpointPoolTest, DirectRulesCoverStoredBuiltInAndPreferredAddresses) {
    // The third entry repeats a built-in host on purpose, to show that a host known from both
    // lists yields one seed.
    pool.updateFrom({{"control",
                      {poolEndpoint("gw.vemra.test", {"127.0.0.5", "2001:db8::1"}), poolEndpoint("nodot", {"127.0.0.6"}),
                       poolEndpoint(deployment.gatewayHosts[0].toLatin1().constData(), {"127.0.0.1"})}}},
                    text("v1"));
    store(EndpointPool::CF_PREF_KEY, {{"ips", {"127.0.0.9", "127.0.0.2"}}, {"at", 1}});
    const auto loaded = loadedPool();

    const GatewayRuleSeeds seeds = loaded->ruleSeeds();
    const QStringList domains(seeds.domains.begin(), seeds.domains.end());
    const QStringList ips(seeds.ips.begin(), seeds.ips.end());
    EXPECT_EQ(domains, (QStringList{"gw.vemra.test", deployment.gatewayHosts[0], deployment.gatewayHosts[1],
                                    deployment.gatewayCloudflareHosts[0], deployment.gatewayCloudflareHosts[1]}));
    // Order of first appearance, without repeats. The stored list gives .5, the IPv6 address, .6
    // and .1; the built-in list adds .2; the preferred list adds only .9, as its .2 is already
    // there. The host "nodot" yields no domain, yet its address .6 counts.
    EXPECT_EQ(ips, (QStringList{"127.0.0.5", "2001:db8::1", "127.0.0.6", "127.0.0.1", "127.0.0.2", "127.0.0.9"}));

    const QStringList rules = gatewayDirectRules(*loaded);
    EXPECT_EQ(rules, EndpointPool::buildDirectRules(seeds));
    EXPECT_EQ(rules.mid(0, 2), (QStringList{"DOMAIN,gw.vemra.test,DIRECT", "DOMAIN," + deployment.gatewayHosts[0] + ",DIRECT"}));
    // Five domain rules fill positions 0 to 4, so the address rules begin at 5. With six addresses
    // the total is 11.
    EXPECT_EQ(rules.mid(5, 2),
              (QStringList{"IP-CIDR,127.0.0.5/32,DIRECT,no-resolve", "IP-CIDR6,2001:db8::1/128,DIRECT,no-resolve"}));
    EXPECT_EQ(rules.size(), 11);

    // An exception from ruleSeeds() must not leave gatewayDirectRules(); the caller gets an empty
    // list instead.
    const PoolWithFailingSeeds failing(transport, preferences, deployment, app.clock(), random, gwLog, gwEvents);
    EXPECT_EQ(gatewayDirectRules(failing), QStringList());
}

TEST_F(EndpointPoolTest, CandidatesAreTheListInOrderWithPreferredCloudflareAddressesFirst) {
    // The lighter endpoint stands first on purpose: sorting by weight would put the one with 200
    // ahead of the one with 1.
    pool.updateFrom({{"control",
                      {poolEndpoint("light.vemra.test", {"127.0.0.5"}, "vps", 1),
                       poolEndpoint("cf.vemra.test", {"127.0.0.2", "127.0.0.7"}, "cloudflare", 200)}}},
                    text("v1"));
    EXPECT_EQ(poolHosts(pool.forType(text("control"))), (QStringList{"light.vemra.test", "cf.vemra.test"}))
        << "weights order nothing";
    // The fallback works type by type. The stored list has no "auth", so the built-in one answers,
    // while "pay" and unknown types have nothing to fall back on.
    EXPECT_EQ(pool.forType(text("auth")), pool.builtInLists().at(text("auth")));
    EXPECT_TRUE(pool.forType(text("pay")).isEmpty());
    EXPECT_TRUE(pool.forType(text("other")).isEmpty());

    store(EndpointPool::CF_PREF_KEY, {{"ips", {"127.0.0.9", "", "127.0.0.2"}}, {"at", 1}});
    const auto loaded = loadedPool();
    EXPECT_EQ(loaded->cfPrefIps(), (QStringList{"127.0.0.9", "127.0.0.2"}));
    const QList<Endpoint> control = loaded->forType(text("control"));
    EXPECT_EQ(control[0].ips, QStringList{"127.0.0.5"});
    // Preferred addresses go in front and the endpoint's own follow without repeats: .9 and .2,
    // then .7 from the original .2 and .7. The vps endpoint above keeps its addresses unchanged.
    EXPECT_EQ(control[1].ips, (QStringList{"127.0.0.9", "127.0.0.2", "127.0.0.7"}));
    // The built-in Cloudflare entry gets the same treatment: its .1 and .2 become .9, .2, .1.
    EXPECT_EQ(loaded->forType(text("sub"))[4].ips, (QStringList{"127.0.0.9", "127.0.0.2", "127.0.0.1"}));
    // The merge happens in what forType() returns. lists() keeps the endpoint's own addresses, so
    // a later change of the preferred ones starts from unchanged data.
    EXPECT_EQ(loaded->lists().at(text("control"))[1].ips, (QStringList{"127.0.0.2", "127.0.0.7"})) << "never stored";
}

TEST_F(EndpointPoolTest, SignedManifestsAreNeverImportedAndPayComesOnlyFromAStoredList) {
    pool.load();
    const EndpointLists before = pool.lists();
    // The callback passed below agrees to everything, so the refusal cannot come from it.
    // Well-formed JSON, broken JSON and plain text are all turned down with false, without an
    // exception.
    for (const char* rescue : {R"({"schema":1,"signature":"x","endpoints":{"pay":[]}})", "  {", "blob"}) {
        EXPECT_EQ(runTask(pool.importSignedManifest(text(rescue), [] { return true; })), false) << rescue;
    }
    EXPECT_EQ(pool.lists(), before);
    // The pool does have its built-in lists at this point, but they do not count for
    // hasEndpoints(); the stored list with a "pay" entry does.
    EXPECT_FALSE(pool.hasEndpoints());
    pool.updateFrom({{"pay", {poolEndpoint("p.vemra.test", {"127.0.0.5"})}}}, text("v2"));
    EXPECT_TRUE(pool.hasEndpoints());
}

TEST_F(EndpointPoolTest, PreferredAddressesGoStaleAfterSixHoursOrWithoutAnIntegerTime) {
    EXPECT_TRUE(pool.cfPrefStale()) << "nothing stored";
    store(EndpointPool::CF_PREF_KEY, {{"ips", {"127.0.0.9"}}, {"at", app.clock().nowMs()}});
    const auto loaded = loadedPool();
    EXPECT_FALSE(loaded->cfPrefStale());
    // The limit itself still counts as fresh: 21,600 seconds is six hours, and one second more
    // makes the addresses stale.
    app.clock().advance(std::chrono::seconds(21'600));
    EXPECT_FALSE(loaded->cfPrefStale()) << "exactly six hours";
    app.clock().advance(std::chrono::seconds(1));
    EXPECT_TRUE(loaded->cfPrefStale());

    // Text, a fraction and null are not integer times. The addresses are still handed out, but
    // they count as stale, so age affects the refresh and not the use.
    for (const Json& at : {Json("123"), Json(5.5), Json(nullptr)}) {
        store(EndpointPool::CF_PREF_KEY, {{"ips", {"127.0.0.8"}}, {"at", at}});
        const auto untimed = loadedPool();
        EXPECT_EQ(untimed->cfPrefIps(), QStringList{"127.0.0.8"}) << at.dump();
        EXPECT_TRUE(untimed->cfPrefStale()) << at.dump();
    }
    // Unreadable text in the store gives an empty list, and loading the pool does not fail because
    // of it.
    EXPECT_TRUE(preferences.setString(text(EndpointPool::CF_PREF_KEY), text("[not json")));
    EXPECT_TRUE(loadedPool()->cfPrefIps().isEmpty());
}

}  // namespace
