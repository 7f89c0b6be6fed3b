/*
 * Checks how a profile's raw configuration is merged with the patch settings, the added rules and
 * the DNS defaults. One test compares the whole result with a golden file; the others start from
 * the same valid state, and where they vary it they change one part and look at the section that
 * depends on it. The golden and failure tests await makeRealProfileTask(), the rest call
 * makeRealProfile() directly. Key order is part of what is checked, since the result is encoded as
 * text.
 */
#include "config/make_real_profile_task.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/deployment_defaults.h"
#include "common/string_extension.h"
#include "config/encode_tasks.h"
#include "config/yaml.h"
#include "support/fixtures.h"
#include "support/harness.h"

namespace {

constexpr auto PROFILES = "/support/profiles";
constexpr auto SECRET = "00112233445566778899aabbccddeeff";

// Parsed anew on each call, so a test can change its copy without affecting the next one.
Json raw() { return Json::parse(readFixture("real_profile_raw.json")); }

// The valid baseline, returned by value for a test to override. One added rule targets MATCH and
// the other DIRECT, so the merge meets both a policy to fill in and a fixed one.
MakeRealProfileState fixtureState() {
    MakeRealProfileState state;
    state.profilesPath = QString::fromLatin1(PROFILES);
    state.profileId = 42;
    state.rawConfig = JsonValue{raw()};
    state.realPatchConfig = record::fromJson<ClashConfig>(Json::parse(readFixture("real_profile_patch.json")));
    state.overrideDns = false;
    state.appendSystemDns = true;
    state.addedRules = {Rule{1, QStringLiteral("DOMAIN-KEYWORD,foo,MATCH"), std::nullopt},
                        Rule{2, QStringLiteral("DOMAIN,direct.example,DIRECT"), std::nullopt}};
    state.defaultUA = QStringLiteral("Vemra/1.0");
    state.isRemote = true;
    state.controllerSecret = QString::fromLatin1(SECRET);
    return state;
}

// Keeps the map's own order and does not sort, since callers check where keys were placed.
std::vector<std::string> keysOf(const Json& map) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : map.items()) {
        keys.push_back(key);
    }
    return keys;
}

Json texts(const std::vector<QString>& values) {
    Json list = Json::array();
    for (const auto& value : values) {
        list.push_back(value.toStdString());
    }
    return list;
}

// Goes through the project's own hash helper, so the tests fix which text is hashed and where the
// name goes, not the hash function.
std::string md5(const std::string& text) { return StringExtension::toMd5(QString::fromStdString(text)).toStdString(); }

// The 42 is the profileId of fixtureState() and has to change with it. For example, "rules/x"
// gives "/support/profiles/providers/42/rules/x".
std::string providers(const std::string& rest) { return std::string(PROFILES) + "/providers/42/" + rest; }

}  // namespace

TEST(MakeRealProfile, FixtureMergesToTheGoldenConfigFile) {
    auto merged = runTask(makeRealProfileTask(fixtureState()));
    ASSERT_TRUE(merged);
    EXPECT_EQ(Yaml::encode(*merged), readFixture("real_profile_golden.yaml"));

    // The profile's keys keep their places; the new ones follow in the order they are set.
    const std::vector<std::string> expectedKeys{
        "mixed-port", "allow-lan", "mode", "log-level", "ipv6", "dns", "hosts", "sniffer", "proxies", "proxy-groups",
        "proxy-providers", "rule-providers", "external-controller", "secret", "external-ui", "interface-name",
        "external-ui-url", "tcp-concurrent", "unified-delay", "port", "socks-port", "keep-alive-interval", "redir-port",
        "tproxy-port", "find-process-mode", "tun", "geodata-loader", "profile", "geox-url", "global-ua", "rules"};
    EXPECT_EQ(keysOf(*merged), expectedKeys);
    EXPECT_EQ((*merged)["ipv6"], false);
    EXPECT_EQ((*merged)["dns"]["ipv6"], false);
    EXPECT_EQ((*merged)["profile"], (Json{{"store-selected", false}}));
    for (const char* key : {"external-ui", "interface-name", "external-ui-url"}) {
        // A missing key would read as null, which differs from the empty text, so this also checks
        // that the key is there.
        EXPECT_EQ((*merged)[key], "") << key;
    }
    EXPECT_EQ((*merged)["mixed-port"], 7899);
    EXPECT_EQ((*merged)["mode"], "global");
    EXPECT_EQ((*merged)["global-ua"], "Vemra/1.0");
    EXPECT_EQ((*merged)["sniffer"]["sniff"]["TLS"]["ports"], (Json{"443", "8443"}));
    EXPECT_EQ((*merged)["sniffer"]["sniff"]["HTTP"]["ports"], (Json{"80", "8080-8880"}));
}

// The profile's own section survives only if enable is the boolean true and overrideDns is off;
// the text "true" does not count. The expectations are the same with appendSystemDns off and on.
TEST(MakeRealProfile, DnsSectionIsRebuiltUnlessTheProfileEnablesItsOwn) {
    struct Case {
        const char* name;
        Json dns;  // null: no "dns" key
        bool overrideDns;
        bool rebuilt;
    };
    const Json enabled{{"enable", true}, {"ipv6", true}, {"nameserver", {"10.1.1.1", "system://"}}};
    const std::vector<Case> cases{
        {"absent", Json(), false, true},
        {"disabled", Json{{"enable", false}}, false, true},
        {"enable is a text", Json{{"enable", "true"}}, false, true},
        {"enabled, override on", enabled, true, true},
        {"enabled", enabled, false, false},
    };
    for (const auto& c : cases) {
        for (const bool appendSystemDns : {false, true}) {
            auto state = fixtureState();
            // The fixture's own section goes first; otherwise it could stand in for the missing
            // one in the "absent" case.
            state.rawConfig.value.erase("dns");
            if (!c.dns.is_null()) {
                state.rawConfig.value["dns"] = c.dns;
            }
            state.overrideDns = c.overrideDns;
            state.appendSystemDns = appendSystemDns;
            const Json dns = makeRealProfile(state)["dns"];
            SCOPED_TRACE(std::string(c.name) + (appendSystemDns ? ", append system" : ""));
            // Holds on both paths: the kept section says true in the profile and still comes out
            // as false.
            EXPECT_EQ(dns["ipv6"], false);
            if (!c.rebuilt) {
                EXPECT_EQ(dns["nameserver"], (Json{"10.1.1.1", "system://"})) << "system:// is never repeated";
                // These are enable, ipv6 and nameserver: a kept section gains no default keys.
                EXPECT_EQ(dns.size(), 3u);
                continue;
            }
            EXPECT_EQ(keysOf(dns), (std::vector<std::string>{"enable", "listen", "prefer-h3", "use-hosts", "use-system-hosts",
                                                             "respect-rules", "ipv6", "default-nameserver", "enhanced-mode",
                                                             "fake-ip-range", "fake-ip-filter", "nameserver-policy", "nameserver",
                                                             "fallback", "proxy-server-nameserver"}));
            EXPECT_EQ(dns["enhanced-mode"], "redir-host");
            EXPECT_EQ(dns["nameserver-policy"], Json::object());
            EXPECT_EQ(dns["fallback"], Json::array());
            EXPECT_EQ(dns["nameserver"], texts(DeploymentDefaults::realProfileNameserver()));
            ASSERT_EQ(dns["nameserver"].size(), 8u);
            EXPECT_EQ(dns["nameserver"].back(), "system://");
            EXPECT_EQ(dns["proxy-server-nameserver"].size(), 5u);
            // The patch's own filter first, then the ten additions it lacks ("*.lan" it has).
            Json filter{"*.lan", "+.corp.example"};
            for (const auto& addition : DeploymentDefaults::realProfileFakeIpFilterAdditions()) {
                // Left out because the patch's own entry already stands at the front, and the
                // merge must not list it twice.
                if (addition != QStringLiteral("*.lan")) {
                    filter.push_back(addition.toStdString());
                }
            }
            EXPECT_EQ(dns["fake-ip-filter"], filter);
            EXPECT_EQ(DeploymentDefaults::realProfileFakeIpFilterAdditions().size(), 10u);
        }
    }
}

// A name with several addresses becomes a list, while a single address stays plain text, so
// readers of the section have to accept both shapes.
TEST(MakeRealProfile, HostsSplitOnlyWhenThereAreSeveralAddresses) {
    const Json hosts = makeRealProfile(fixtureState())["hosts"];
    EXPECT_EQ(hosts["multi.example"], (Json{"1.1.1.1", "2.2.2.2", "3.3.3.3"}));
    EXPECT_EQ(hosts["one.example"], "1.1.1.1");
    EXPECT_EQ(hosts["router.lan"], "192.168.1.254") << "the patch wins for a name it has";
    EXPECT_EQ(hosts["*.example.com"], "10.0.0.2") << "the profile's other hosts stay";
}

// MATCH as the target of an added rule stands for the profile's final policy. That is taken from
// the last MATCH rule with a non-empty target, and the added rule may write the word in lower
// case. Without such a rule the target stays as written.
TEST(MakeRealProfile, AddedRulesGoFirstAndTakeTheFinalPolicyForMatch) {
    struct Case {
        const char* name;
        std::vector<std::string> profileRules;
        std::vector<QString> added;
        Json expected;
    };
    // Take "MATCH,First", "MATCH,Second" and "MATCH,": the empty one is passed over and Second is
    // used, so "DOMAIN-KEYWORD,foo,MATCH" becomes "DOMAIN-KEYWORD,foo,Second". The profile's rules
    // follow unchanged, the empty one included.
    const std::vector<Case> cases{
        {"final policy",
         {"DIRECT-GW,1", "MATCH,Proxy"},
         {QStringLiteral("DOMAIN-KEYWORD,foo,MATCH")},
         Json{"DOMAIN-KEYWORD,foo,Proxy", "DIRECT-GW,1", "MATCH,Proxy"}},
        {"target in other case",
         {"MATCH,Auto", "GEOIP,CN,DIRECT"},
         {QStringLiteral("DOMAIN,a.example,match"), QStringLiteral("DOMAIN,b.example,DIRECT")},
         Json{"DOMAIN,a.example,Auto", "DOMAIN,b.example,DIRECT", "MATCH,Auto", "GEOIP,CN,DIRECT"}},
        {"last MATCH wins, empty target skipped",
         {"MATCH,First", "MATCH,Second", "MATCH,"},
         {QStringLiteral("DOMAIN-KEYWORD,foo,MATCH")},
         Json{"DOMAIN-KEYWORD,foo,Second", "MATCH,First", "MATCH,Second", "MATCH,"}},
        {"no MATCH rule",
         {"DOMAIN,gw.example,DIRECT", "GEOIP,CN,DIRECT"},
         {QStringLiteral("DOMAIN-KEYWORD,foo,MATCH")},
         Json{"DOMAIN-KEYWORD,foo,MATCH", "DOMAIN,gw.example,DIRECT", "GEOIP,CN,DIRECT"}},
        {"no added rules", {"MATCH,Proxy"}, {}, Json{"MATCH,Proxy"}},
        {"no profile rules", {}, {QStringLiteral("DOMAIN,a.example,MATCH")}, Json{"DOMAIN,a.example,MATCH"}},
    };
    for (const auto& c : cases) {
        auto state = fixtureState();
        state.rawConfig.value["rules"] = c.profileRules;
        // Removes the baseline's two rules, which would otherwise mix with those of the case.
        state.addedRules.clear();
        for (const auto& text : c.added) {
            state.addedRules.push_back(Rule{0, text, std::nullopt});
        }
        const Json merged = makeRealProfile(state);
        EXPECT_EQ(merged["rules"], c.expected) << c.name;
        // The key comes last even when there are no added rules or no profile rules.
        EXPECT_EQ(keysOf(merged).back(), "rules") << c.name;
    }
}

// For a remote profile, a path that stays inside the provider folder once its dots are resolved is
// kept, and one that would leave it is replaced by a hashed name. A local profile keeps its path
// as written.
TEST(MakeRealProfile, ProviderPathsStayInsideTheProfilesProviderFolder) {
    const Json merged = makeRealProfile(fixtureState());
    const std::string url = "https://sub.example.com/list.yaml";
    EXPECT_EQ(merged["proxy-providers"]["remote"]["path"], providers("proxies/" + md5(url)));
    EXPECT_EQ(merged["rule-providers"]["ads"]["path"], providers("rules/" + md5("https://rules.example.com/ads.yaml")));

    struct Case {
        const char* path;
        std::string remote;  // the path a remote profile gets
    };
    // "./sub/../y.yaml" resolves to "y.yaml" and stays inside. "sub/../../x" resolves to "../x"
    // and would leave, so it is hashed, from the text as written and not from the resolved form.
    // Backslash and drive-letter paths are hashed as well.
    const std::vector<Case> cases{
        {"sub/x.yaml", providers("sub/x.yaml")},
        {"./sub/../y.yaml", providers("y.yaml")},
        {"/etc/x", providers("proxies/" + md5("/etc/x"))},
        {"../x", providers("proxies/" + md5("../x"))},
        {"sub/../../x", providers("proxies/" + md5("sub/../../x"))},
        {"..\\x", providers("proxies/" + md5("..\\x"))},
        {"C:\\Windows\\x", providers("proxies/" + md5("C:\\Windows\\x"))},
    };
    for (const auto& c : cases) {
        for (const bool isRemote : {true, false}) {
            auto state = fixtureState();
            state.isRemote = isRemote;
            state.rawConfig.value["proxy-providers"]["local"]["path"] = c.path;
            const Json path = makeRealProfile(state)["proxy-providers"]["local"]["path"];
            EXPECT_EQ(path, isRemote ? Json(c.remote) : Json(c.path)) << c.path << (isRemote ? " remote" : " local");
        }
    }
}

// Closing the controller empties its address but keeps that key, while the key of the secret
// disappears altogether, so code reading the result has to test for its presence.
TEST(MakeRealProfile, OnlyAnOpenControllerGetsTheSecret) {
    auto state = fixtureState();
    Json merged = makeRealProfile(state);
    EXPECT_EQ(merged["external-controller"], "127.0.0.1:9090");
    EXPECT_EQ(merged["secret"], SECRET);

    state.realPatchConfig.externalController = ExternalControllerStatus::close;
    merged = makeRealProfile(state);
    EXPECT_EQ(merged["external-controller"], "");
    EXPECT_FALSE(merged.contains("secret"));
}

// A section of the wrong type must fail the whole merge with ProfileShapeError instead of being
// skipped or converted. The unchanged baseline merges without error, so the throw comes from the
// one value replaced.
TEST(MakeRealProfile, MisshapenSectionsFailTheTask) {
    struct Case {
        const char* name;
        const char* pointer;
        Json value;
    };
    const std::vector<Case> cases{
        {"rule not a text", "/rules/1", Json(5)},
        {"rules not a list", "/rules", Json("MATCH,Proxy")},
        {"provider not a map", "/proxy-providers/remote", Json("x")},
        {"providers not a map", "/rule-providers", Json::array()},
        {"url not a text", "/proxy-providers/remote/url", Json(1)},
        {"sniffer not a map", "/sniffer", Json::array()},
        {"sniffer entry not a map", "/sniffer/sniff/TLS", Json(443)},
        {"hosts not a map", "/hosts", Json("1.1.1.1")},
    };
    for (const auto& c : cases) {
        auto state = fixtureState();
        // The pointer reaches nested values: "/rules/1" replaces the second rule, "/rules" the
        // whole list.
        state.rawConfig.value[Json::json_pointer(c.pointer)] = c.value;
        EXPECT_THROW(runTask(makeRealProfileTask(state)), ProfileShapeError) << c.name;
    }
    auto state = fixtureState();
    // Appended behind two valid rules: a single rule that does not parse is enough to fail the
    // merge.
    state.addedRules.push_back(Rule{3, QStringLiteral("not-a-rule"), std::nullopt});
    EXPECT_THROW(runTask(makeRealProfileTask(state)), ProfileShapeError) << "an added rule that does not parse";
}
