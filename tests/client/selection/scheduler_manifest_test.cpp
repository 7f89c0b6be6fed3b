/*
 * Checks how the manifest line in front of a subscription body is read, how its bindings are
 * narrowed to the proxies handed to the core, and how YAML is turned into JSON for that
 * comparison. The helpers build a body, a manifest object over it and the joined text; parse then
 * reads the text alone, while forAppliedConfig also takes the configuration and drops bindings
 * whose proxy differs. A flaw in the manifest or an ambiguous proxy list gives no manifest at all,
 * whereas a changed proxy costs just its own binding. The YAML tests fix the scalar types and the
 * limits on aliases that this comparison rests on.
 */
#include <gtest/gtest.h>

#include <yaml-cpp/yaml.h>

#include <functional>

#include "common/yaml/yaml_json.h"
#include "scheduler_manifest.h"
#include "support/qt_printers.h"
#include "telemetry/subscription_funnel.h"

namespace {

using namespace scheduler_manifest;

// The body names proxy A alone although twoBindings also binds B. Parsing still succeeds, because
// parse does not look for the bound names in the YAML; that is left to forAppliedConfig.
const QString MANIFEST_BODY = QStringLiteral("proxies:\n  - name: A\n    type: ss\n    port: 443\n");

// A has a route and B has none, so both forms of an identity are covered. Later cases change the
// entry at index 1, so the order of the two matters.
Json twoBindings() {
    return Json::array({binding("A", manifestId(1), manifestId(0x101)), binding("B", manifestId(2))});
}

TEST(SchedulerManifest, AValidManifestCarriesBothDigestsAndItsBindings) {
    const Json object = manifestFor(MANIFEST_BODY, twoBindings());
    const auto manifest = SchedulerIdentityManifest::parse(subscription(MANIFEST_BODY, object));
    ASSERT_TRUE(manifest);
    // The manifest digest is taken over the decoded JSON bytes, not over the Base64 text or the
    // whole line. The content digest covers the body without the manifest line.
    EXPECT_EQ(manifest->manifestSha256, GatewayCrypto::sha256Hex(QByteArray::fromStdString(object.dump())));
    EXPECT_EQ(manifest->contentSha256, GatewayCrypto::sha256Hex(MANIFEST_BODY.toUtf8()));
    // The revision and the time are the values manifestFor puts in, so they have to change
    // together with that helper.
    EXPECT_EQ(manifest->registryRevision, 7);
    EXPECT_EQ(manifest->observedAt, 1735689000);
    ASSERT_EQ(manifest->bindings.size(), 2u);
    EXPECT_EQ(manifest->bindings[0].proxy, QStringLiteral("A"));
    EXPECT_EQ(manifest->bindings[0].identity.routeId, QString::fromStdString(manifestId(0x101)));
    // A binding without a route must come out as an empty optional, not as an empty string.
    EXPECT_EQ(manifest->bindings[1].identity, (SchedulerProxyIdentity{QString::fromStdString(manifestId(2)), std::nullopt}));
}

// Each case spoils a manifest that is otherwise good, so that a refusal can be traced to its one
// named change. The result must be no manifest, never one with the bad entry left out.
TEST(SchedulerManifest, EveryFlawGivesNone) {
    Json good = manifestFor(MANIFEST_BODY, twoBindings());
    // Base64 has no padding when the length is a multiple of 3, and the case that strips the "="
    // signs would then change nothing. The extra member adds the ten bytes ,"pad":"a" and leaves a
    // remainder of 1, which gives two padding signs.
    if (good.dump().size() % 3 == 0) {
        good["pad"] = "a";  // so that its Base64 ends in padding
    }
    const QByteArray goodBytes = QByteArray::fromStdString(good.dump());
    // Works on a copy of the good object and encodes the result again over the unchanged body. The
    // content digest therefore stays right and cannot be what refuses the text.
    const auto with = [&](const std::function<void(Json&)>& change) {
        Json object = good;
        change(object);
        return subscription(MANIFEST_BODY, object);
    };
    const QString prefix = QString::fromLatin1(SchedulerIdentityManifest::PREFIX);
    const QString base64 = QString::fromLatin1(goodBytes.toBase64());
    QString wrapped = base64;
    // The line feed ends the manifest line after 20 characters of Base64, and the rest of the
    // Base64 falls into what follows.
    wrapped.insert(20, u'\n');
    Json manyBindings = Json::array();
    // Names and ids all differ, so the check for repeated proxies has nothing to object to and the
    // count of 2049 is what is tested.
    for (int i = 0; i < 2049; ++i) {
        manyBindings.push_back(binding("p" + std::to_string(i), manifestId(i)));
    }
    Json large = good;
    // The filler alone is 131,072 bytes, so with the other members around it the decoded object is
    // sure to be over that size.
    large["padding"] = std::string(131'072, 'x');

    // Some rows need care when edited. The row with the prefix in the body computes its digest
    // over that longer body, so the repeated prefix is the flaw and not the digest. The row with
    // 2.0 is there because the JSON library finds 2 and 2.0 equal, so a comparison of values alone
    // would let it through.
    const struct {
        const char* name;
        QString text;
    } cases[] = {
        {"no manifest line", MANIFEST_BODY},
        {"carriage return before the line feed", prefix + base64 + QStringLiteral("\r\n") + MANIFEST_BODY},
        {"the prefix again in the body", subscription(MANIFEST_BODY + u'#' + prefix + u'\n', manifestFor(MANIFEST_BODY + u'#' + prefix + u'\n', twoBindings()))},
        {"Base64 without its padding", prefix + QString(base64).remove(u'=') + u'\n' + MANIFEST_BODY},
        {"wrapped Base64", prefix + wrapped + u'\n' + MANIFEST_BODY},
        {"the body changed by one byte", manifestLine(goodBytes) + QString(MANIFEST_BODY).replace(QStringLiteral("443"), QStringLiteral("444"))},
        {"more than 131,072 decoded bytes", subscription(MANIFEST_BODY, large)},
        {"2049 bindings", with([&](Json& o) { o["bindings"] = manyBindings; })},
        {"a repeated proxy", with([](Json& o) { o["bindings"].push_back(binding("A", manifestId(3))); })},
        {"an empty proxy", with([](Json& o) { o["bindings"].push_back(binding("", manifestId(3))); })},
        {"a proxy with a tab", with([](Json& o) { o["bindings"].push_back(binding("C\tD", manifestId(3))); })},
        {"a node id in upper case", with([](Json& o) { o["bindings"][1]["node_id"] = std::string(32, 'A'); })},
        {"a route id of 31 digits", with([](Json& o) { o["bindings"][1]["route_id"] = std::string(31, 'a'); })},
        {"v 1", with([](Json& o) { o["v"] = 1; })},
        {"v as 2.0", with([](Json& o) { o["v"] = 2.0; })},
        {"registry_revision 0", with([](Json& o) { o["registry_revision"] = 0; })},
        {"observed_at missing", with([](Json& o) { o.erase("observed_at"); })},
        {"bindings not a list", with([](Json& o) { o["bindings"] = Json::object(); })},
        {"not JSON", manifestLine("not json") + MANIFEST_BODY},
        {"not UTF-8", manifestLine("{\"v\":\"\xff\"}") + MANIFEST_BODY},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(SchedulerIdentityManifest::parse(c.text)) << c.name;
        EXPECT_FALSE(SchedulerIdentityManifest::forAppliedConfig(c.text, Json::object())) << c.name;
    }
    // A null route id is no route.
    const auto nullRoute = SchedulerIdentityManifest::parse(with([](Json& o) { o["bindings"][1]["route_id"] = nullptr; }));
    // The assertion must come first, since the next line reads through the optional.
    ASSERT_TRUE(nullRoute);
    EXPECT_FALSE(nullRoute->bindings[1].identity.routeId);
}

// The subscription as the back end sends it, and the proxies the client's build hands the core:
// the same entries read through the core as JSON, in another key order.
const QString APPLIED_BODY = QStringLiteral(R"(proxies:
  - name: A
    type: ss
    server: a.example.test
    port: 443
    udp: true
    plugin-opts: {mode: websocket, headers: {Host: a.example.test}}
    alpn: [h2, http/1.1]
  - name: B
    type: trojan
    server: b.example.test
    port: "443"
    weight: 1.5
  - name: C
    type: vmess
    server: c.example.test
    port: 8443
    extra: ~
proxy-groups:
  - name: Proxy
    type: select
    proxies: [A, B, C]
)");

// A has its keys in another order than in the YAML, which must not count as a change. B keeps its
// port as text, C holds a real null for the "~" of the YAML, and LOCAL stands for an entry the
// subscription never had.
Json appliedProxies() {
    return Json::array({
        Json{{"alpn", {"h2", "http/1.1"}},
             {"plugin-opts", {{"headers", {{"Host", "a.example.test"}}}, {"mode", "websocket"}}},
             {"udp", true},
             {"port", 443},
             {"server", "a.example.test"},
             {"type", "ss"},
             {"name", "A"}},
        Json{{"name", "B"}, {"type", "trojan"}, {"server", "b.example.test"}, {"port", "443"}, {"weight", 1.5}},
        Json{{"name", "C"}, {"type", "vmess"}, {"server", "c.example.test"}, {"port", 8443}, {"extra", nullptr}},
        Json{{"name", "LOCAL"}, {"type", "direct"}},
    });
}

// No manifest and a manifest without bindings both give an empty list here, so callers that care
// about the difference have to check the optional as well.
QStringList boundNames(const std::optional<SchedulerIdentityManifest>& manifest) {
    QStringList names;
    if (manifest) {
        for (const auto& binding : manifest->bindings) {
            names << binding.proxy;
        }
    }
    return names;
}

TEST(SchedulerManifest, TheAppliedConfigurationKeepsOnlyUnchangedProxies) {
    // GONE is bound in the manifest but is neither in the body nor in the configuration. Its
    // binding has to disappear without harming the other three.
    const Json bindings = Json::array({binding("A", manifestId(1)), binding("B", manifestId(2)),
                                       binding("C", manifestId(3)), binding("GONE", manifestId(4))});
    const QString text = subscription(APPLIED_BODY, manifestFor(APPLIED_BODY, bindings));
    // The subscription text stays the same throughout; just the configuration side is changed, on
    // a fresh copy for each call.
    const auto applied = [&](const std::function<void(Json&)>& change) {
        Json proxies = appliedProxies();
        change(proxies);
        return SchedulerIdentityManifest::forAppliedConfig(text, Json{{"proxies", proxies}});
    };

    const auto same = applied([](Json&) {});
    ASSERT_TRUE(same);
    EXPECT_EQ(boundNames(same), (QStringList{"A", "B", "C"}));
    // Dropping the binding of GONE must not alter the digest: it still identifies the manifest as
    // it was received, not the shortened list.
    EXPECT_EQ(same->manifestSha256, SchedulerIdentityManifest::parse(text)->manifestSha256);

    // A difference in one proxy removes that proxy's binding: port 9443 against 8443 costs C its
    // place and leaves A and B. Types count too, so the number 443 does not match B's text "443",
    // and so does the order of a list. A repeated or missing name is different, since entries can
    // no longer be matched by name, and the whole manifest is given up.
    const struct {
        const char* name;
        std::function<void(Json&)> change;
        std::optional<QStringList> kept;  // none: no manifest at all
    } cases[] = {
        {"an override changed one field", [](Json& p) { p[2]["port"] = 9443; }, QStringList{"A", "B"}},
        {"the text 443 against the number 443", [](Json& p) { p[1]["port"] = 443; }, QStringList{"A", "C"}},
        {"a list in another order", [](Json& p) { p[0]["alpn"] = {"http/1.1", "h2"}; }, QStringList{"B", "C"}},
        {"a boolean as text", [](Json& p) { p[0]["udp"] = "true"; }, QStringList{"B", "C"}},
        {"a proxy dropped", [](Json& p) { p.erase(1); }, QStringList{"A", "C"}},
        {"a name repeated in the configuration", [](Json& p) { p.push_back(Json{{"name", "C"}}); }, std::nullopt},
        {"an entry without a name", [](Json& p) { p.push_back(Json{{"type", "ss"}}); }, std::nullopt},
        {"proxies not a list", [](Json& p) { p = Json::object(); }, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto manifest = applied(c.change);
        // Presence is compared before the names, because boundNames would show a missing manifest
        // as an empty list.
        EXPECT_EQ(manifest.has_value(), c.kept.has_value()) << c.name;
        if (manifest && c.kept) {
            EXPECT_EQ(boundNames(manifest), *c.kept) << c.name;
        }
    }

    // A name repeated in the subscription gives no manifest either.
    const QString repeated =
        QString(APPLIED_BODY).replace(QStringLiteral("proxy-groups:"), QStringLiteral("  - name: A\n    type: ss\nproxy-groups:"));
    // The manifest is built over the body that already holds the second A, so its digest matches
    // and the repeated name is what must refuse it.
    EXPECT_FALSE(SchedulerIdentityManifest::forAppliedConfig(
        subscription(repeated, manifestFor(repeated, bindings)), Json{{"proxies", appliedProxies()}}));
}

TEST(YamlJson, PlainScalarsResolveAsTheCoreSchemaSays) {
    // Numbers show the notations: 0o17 is 8 + 7 = 15, 0x1F is 16 + 15 = 31 and -.5e1 is -5. The
    // largest row is 2^64 - 1, which fits an unsigned 64-bit number but not a signed one. Text
    // that just looks like a number or a boolean, such as "0x", "1.2.3" or "yes", stays text.
    const struct {
        const char* text;
        Json value;
    } cases[] = {
        {"~", nullptr},           {"null", nullptr},          {"True", true},
        {"FALSE", false},         {"443", 443},               {"-12", -12},
        {"+7", 7},                {"0o17", 15},               {"0x1F", 31},
        {"1.5", 1.5},             {"-.5e1", -5.0},            {"1e3", 1000.0},
        {"yes", "yes"},           {"0x", "0x"},               {"1.2.3", "1.2.3"},
        {"18446744073709551615", 18446744073709551615ULL},    {"a: b", "a: b"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(jsonContentEquals(yaml_json::plainScalar(c.text), c.value)) << c.text;
        // The kind of number is checked as well: 1e3 has to be a floating-point 1000.0 and 443 a
        // signed integer, although their values could also be held in another kind.
        EXPECT_EQ(yaml_json::plainScalar(c.text).type(), c.value.type()) << c.text;
    }
    // Quotes make a scalar text whatever it looks like, so '443' and "true" are not converted,
    // while a key without a value becomes null.
    const Json document = yaml_json::fromYamlText("a: '443'\nb: 443\nc: \"true\"\nd: [1, x]\ne:\n");
    EXPECT_EQ(document, (Json{{"a", "443"}, {"b", 443}, {"c", "true"}, {"d", {1, "x"}}, {"e", nullptr}}));
}

// Nine levels of nine aliases: 9^9 nodes from a few hundred bytes.
std::string aliasExpansion() {
    std::string text = "a: &a [lol,lol,lol,lol,lol,lol,lol,lol,lol]\n";
    // Each level lists the one before it nine times, as in "b: &b [*a,*a,...]". The text grows by
    // 35 bytes a level to 324 bytes in all, while the nodes behind it grow ninefold.
    for (char level = 'b'; level <= 'i'; ++level) {
        const std::string previous(1, char(level - 1));
        text += std::string(1, level) + ": &" + level + " [";
        for (int i = 0; i < 9; ++i) {
            text += (i ? ",*" : "*") + previous;
        }
        text += "]\n";
    }
    return text;
}

TEST(YamlJson, AliasesAreCopiedButACycleOrAnExpansionIsUnreadable) {
    EXPECT_EQ(yaml_json::fromYamlText("a: &x [1, {b: 2}]\nc: *x\nd: *x\n"),
              (Json{{"a", {1, {{"b", 2}}}}, {"c", {1, {{"b", 2}}}}, {"d", {1, {{"b", 2}}}}}));

    const std::string expansion = aliasExpansion();
    ASSERT_LT(expansion.size(), 460u);
    const QString cyclicBody = QStringLiteral("proxies: &a [*a]\n");
    // The digest in this manifest is right for the cyclic body, and parse accepts it because it
    // does not read the YAML. The cycle first matters when forAppliedConfig has to read the
    // proxies.
    const QString manifested = subscription(cyclicBody, manifestFor(cyclicBody, twoBindings()));
    ASSERT_TRUE(SchedulerIdentityManifest::parse(manifested)) << "the manifest itself is sound";
    // The funnel's proxy count reads lines, not YAML: aliases are only text to it.
    const struct {
        const char* name;
        std::string text;
        std::optional<int> counted;
    } cycles[] = {
        {"cycle in a sequence", "proxies: &a [*a]\n", std::nullopt},
        {"cycle in a map", "proxies:\n  - &p {name: A, type: ss, next: *p}\n", 1},
        {"cycle two levels down", "proxies: &a\n  - name: A\n    via: [x, *a]\n", std::nullopt},
        {"cycle after a manifest line", manifested.toStdString(), std::nullopt},
    };
    // The same text goes to three readers: the converter must throw, the line count must return
    // its value without following an alias, and forAppliedConfig must turn the failure into no
    // manifest. The last row alone has a manifest line, so it is the one that carries a valid
    // manifest as far as its YAML.
    for (const auto& c : cycles) {
        EXPECT_THROW(yaml_json::fromYamlText(c.text), YAML::ParserException) << c.name;
        EXPECT_EQ(countClashProxies(QString::fromStdString(c.text)), c.counted) << c.name;
        EXPECT_FALSE(SchedulerIdentityManifest::forAppliedConfig(QString::fromStdString(c.text),
                                                                 Json{{"proxies", appliedProxies()}}))
            << c.name;
    }
    // Refused after a few hundred thousand nodes each: read once.
    std::string chain = "l0: &l0 [x]\n";
    // There is no cycle here: l1 is [*l0], l2 is [*l1] and so on, each alias pointing back to a
    // finished anchor. Opened up, l600 is 601 lists inside one another.
    for (int i = 1; i <= 600; ++i) {
        chain += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " [*l" + std::to_string(i - 1) + "]\n";
    }
    EXPECT_EQ(countClashProxies(QString::fromStdString("proxies: []\n" + expansion)), 0);
    EXPECT_THROW(yaml_json::fromYamlText(chain), YAML::ParserException) << "chained aliases nest past any document";
    // What the converter refuses it refuses within its budget, however small.
    EXPECT_THROW(yaml_json::fromYamlNode(YAML::Load("[a, b, c]"), yaml_json::Budget{3, 100}), YAML::ParserException);
    // The list and its three items make four nodes. The first number of the budget counts them: 3
    // is too few even with 100 beside it, while 4 is just enough.
    EXPECT_EQ(yaml_json::fromYamlNode(YAML::Load("[a, b, c]"), yaml_json::Budget{4, 3}), (Json{"a", "b", "c"}));
}

}  // namespace
