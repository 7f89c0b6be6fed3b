#include "models/clash_config.h"

#include <gtest/gtest.h>

namespace {

std::vector<std::string> clashConfigKeys(const Json& j) {
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) {
        keys.push_back(it.key());
    }
    return keys;
}

ClashConfig readClashConfig(const char* text) { return record::fromJson<ClashConfig>(Json::parse(text)); }

TEST(ClashConfig, DefaultWritesEveryKeyInTableOrderAndReadsBack) {
    const Json j = record::toJson(ClashConfig{});
    EXPECT_EQ(clashConfigKeys(j), (std::vector<std::string>{
                             "mixed-port", "socks-port", "port", "redir-port", "tproxy-port", "mode", "allow-lan", "log-level",
                             "ipv6", "find-process-mode", "keep-alive-interval", "unified-delay", "tcp-concurrent", "tun", "dns",
                             "geox-url", "geodata-loader", "proxy-groups", "rule", "global-ua", "external-controller", "hosts"}));
    EXPECT_TRUE(j["global-ua"].is_null());
    EXPECT_EQ(j["proxy-groups"], Json::array());
    EXPECT_EQ(j["rule"], Json::array());
    EXPECT_EQ(j["hosts"], Json::object());
    EXPECT_EQ(j["mixed-port"], 7890);
    EXPECT_EQ(j["mode"], "rule");
    EXPECT_EQ(j["log-level"], "error");
    EXPECT_EQ(j["geodata-loader"], "memconservative");
    EXPECT_EQ(j["external-controller"], "");
    EXPECT_EQ(record::fromJsonText<ClashConfig>(j.dump()), ClashConfig{});
}

TEST(ClashConfig, EmptyObjectIsTheDefaultsAndTheInitialPatchRoutesGlobally) {
    const ClashConfig empty = readClashConfig("{}");
    EXPECT_EQ(empty, ClashConfig{});
    EXPECT_EQ(empty.mode, Mode::rule);
    EXPECT_FALSE(empty.globalUa);
    EXPECT_EQ(empty.externalController, ExternalControllerStatus::close);

    ClashConfig expected;
    expected.mode = Mode::global;
    EXPECT_EQ(ClashConfig::initialPatch(), expected);
}

TEST(ClashConfig, HostsCompareByContentAndACopyKeepsTheOtherFields) {
    const ClashConfig a = readClashConfig(R"({"hosts": {"a.test": "10.0.0.1", "b.test": "10.0.0.2"}, "rule": ["MATCH,DIRECT"]})");
    const ClashConfig b = readClashConfig(R"({"hosts": {"b.test": "10.0.0.2", "a.test": "10.0.0.1"}, "rule": ["MATCH,DIRECT"]})");
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<ClashConfig>{}(a), std::hash<ClashConfig>{}(b));
    EXPECT_NE(a, readClashConfig(R"({"hosts": {"a.test": "10.0.0.1"}, "rule": ["MATCH,DIRECT"]})"));

    ClashConfig copy = a;
    copy.mode = Mode::direct;
    Json before = record::toJson(a);
    Json after = record::toJson(copy);
    EXPECT_EQ(after["mode"], "direct");
    before.erase("mode");
    after.erase("mode");
    EXPECT_EQ(before, after);
}

TEST(ClashConfig, ReadsByTheCoreRules) {
    struct Case {
        const char* json;
        bool ok;
        std::function<bool(const ClashConfig&)> check;
    };
    const std::vector<Case> cases = {
        {R"({"mixed-port": 7891.0})", true, [](const ClashConfig& c) { return c.mixedPort == 7891; }},
        {R"({"mixed-port": 7891.9})", true, [](const ClashConfig& c) { return c.mixedPort == 7891; }},
        {R"({"mixed-port": "7891"})", false, {}},
        {R"({"find-process-mode": "bogus"})", true, [](const ClashConfig& c) { return c.findProcessMode == FindProcessMode::always; }},
        {R"({"find-process-mode": 3})", true, [](const ClashConfig& c) { return c.findProcessMode == FindProcessMode::always; }},
        {R"({"find-process-mode": "off"})", true, [](const ClashConfig& c) { return c.findProcessMode == FindProcessMode::off; }},
        {R"({"log-level": "bogus"})", false, {}},
        {R"({"mode": "Rule"})", false, {}},
        {R"({"mode": "global"})", true, [](const ClashConfig& c) { return c.mode == Mode::global; }},
        {R"({"allow-lan": "true"})", false, {}},
        {R"({"external-controller": ""})", true, [](const ClashConfig& c) { return c.externalController == ExternalControllerStatus::close; }},
        {R"({"external-controller": "127.0.0.1:9090"})", true,
         [](const ClashConfig& c) { return c.externalController == ExternalControllerStatus::open; }},
        {R"({"external-controller": "127.0.0.1:9091"})", false, {}},
        {R"({"hosts": {"a.test": ["10.0.0.1", "10.0.0.2"]}})", false, {}},
        {R"({"hosts": ["a.test"]})", false, {}},
        {R"({"rule": ["MATCH,DIRECT", 5]})", false, {}},
        {R"({"global-ua": 5})", false, {}},
        {R"({"global-ua": "clash"})", true, [](const ClashConfig& c) { return c.globalUa == QStringLiteral("clash"); }},
        {R"({"proxy-groups": [{"name": "a", "type": "select"}, {"name": "b"}]})", false, {}},
        {R"({"proxy-groups": [{"name": "a", "type": "select"}, "b"]})", false, {}},
        {R"({"proxy-groups": [{"name": "a", "type": "select"}]})", true, [](const ClashConfig& c) { return c.proxyGroups.size() == 1; }},
        {R"({"dns": null, "tun": null, "geox-url": null})", true, [](const ClashConfig& c) { return c == ClashConfig{}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        if (c.ok) {
            EXPECT_TRUE(c.check(readClashConfig(c.json)));
        } else {
            EXPECT_THROW(readClashConfig(c.json), RecordError);
        }
    }
}

TEST(ClashConfig, SectionsFallBackAsAWholeButMustBeObjects) {
    EXPECT_EQ(readClashConfig(R"({"tun": {"enable": true, "stack": "bogus"}})").tun, Tun{});
    EXPECT_EQ(readClashConfig(R"({"dns": {"enhanced-mode": "fakeIp", "listen": "127.0.0.1:53"}})").dns, Dns{});
    EXPECT_EQ(readClashConfig(R"({"geox-url": {"asn": 5, "mmdb": "https://geo.test/m"}})").geoXUrl, GeoXUrl{});
    EXPECT_TRUE(readClashConfig(R"({"tun": {"enable": true}})").tun.enable);
    EXPECT_THROW(readClashConfig(R"({"tun": "x"})"), RecordError);
    EXPECT_THROW(readClashConfig(R"({"dns": []})"), RecordError);
    EXPECT_THROW(readClashConfig(R"({"geox-url": 1})"), RecordError);
}

}  // namespace
