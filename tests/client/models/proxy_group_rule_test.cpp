/*
 * Checks the proxy group and rule records and the parser that splits a rule's text into its parts.
 * Groups and rules are read from JSON and written back with every key present, unset ones as null.
 * ParsedRule::parseString takes a comma-separated text apart, and ParsedRuleExt::value builds the
 * text again, in a normal form that can differ from the input. RulesExt::copyAndPut works on a
 * copy of the rule list, so the caller's list does not change.
 */
#include "models/proxy_group.h"
#include "models/rule.h"

#include <gtest/gtest.h>

#include "common/clock.h"
#include "common/snowflake.h"

namespace {

ProxyGroup readProxyGroup(const char* text) { return record::fromJson<ProxyGroup>(Json::parse(text)); }

TEST(ProxyGroup, ReadsTheConfigurationTypeTextsAndWritesEveryKey) {
    const ProxyGroup group = readProxyGroup(R"({"name": "x", "type": "url-test"})");
    EXPECT_EQ(group.type, GroupType::URLTest);
    EXPECT_EQ(group, (ProxyGroup{.name = QStringLiteral("x"), .type = GroupType::URLTest}));
    const Json j = record::toJson(group);
    EXPECT_EQ(j.size(), 15u);
    // Only name and type are set, so 15 - 2 = 13 keys are written as null rather than left out.
    EXPECT_EQ(std::ranges::count_if(j, [](const Json& v) { return v.is_null(); }), 13);
    EXPECT_EQ(j["type"], "url-test");
    EXPECT_EQ(j.begin().key(), "name");
    EXPECT_EQ(record::fromJson<ProxyGroup>(j), group);
    for (const auto& [text, type] : std::vector<std::pair<const char*, GroupType>>{
             {"select", GroupType::Selector}, {"fallback", GroupType::Fallback}, {"load-balance", GroupType::LoadBalance}, {"relay", GroupType::Relay}}) {
        ProxyGroup g{.name = QStringLiteral("g"), .type = type};
        EXPECT_EQ(record::toJson(g)["type"], text);
    }
}

TEST(ProxyGroup, ReadingRules) {
    // Type texts are matched exactly in their configuration spelling, so "Selector" is refused
    // although GroupType has a value of that name. The lines after it cover a missing name, a
    // missing type, a list with one wrong element, and a boolean given as text.
    EXPECT_THROW(readProxyGroup(R"({"name": "x", "type": "Selector"})"), RecordError);  // the run-time name
    EXPECT_THROW(readProxyGroup(R"({"type": "select"})"), RecordError);
    EXPECT_THROW(readProxyGroup(R"({"name": "x"})"), RecordError);
    EXPECT_THROW(readProxyGroup(R"({"name": "x", "type": "select", "proxies": ["a", 1]})"), RecordError);
    EXPECT_THROW(readProxyGroup(R"({"name": "x", "type": "select", "lazy": "true"})"), RecordError);
    // A fraction in an integer field is cut off, not refused: 300.5 reads as 300.
    EXPECT_EQ(readProxyGroup(R"({"name": "x", "type": "select", "interval": 300.5})").interval, 300);
    EXPECT_EQ(readProxyGroup(R"({"name": "x", "type": "select", "max-failed-times": 3})").maxFailedTimes, 3);
}

TEST(ProxyGroup, ExpectedStatusIsKeptAsGivenAndComparedByValue) {
    const ProxyGroup text = readProxyGroup(R"({"name": "x", "type": "select", "expected-status": "200/302"})");
    const ProxyGroup number = readProxyGroup(R"({"name": "x", "type": "select", "expected-status": 204})");
    // The field accepts text, a number or a whole structure and gives it back unchanged.
    // Comparison goes by value: 204 equals 204.0, and object keys may come in another order, but
    // array elements may not.
    const ProxyGroup structure = readProxyGroup(R"({"name": "x", "type": "select", "expected-status": {"a": [1, 2], "b": 2}})");
    EXPECT_EQ(record::toJson(text)["expected-status"], "200/302");
    EXPECT_EQ(record::toJson(number)["expected-status"], 204);
    EXPECT_NE(text, number);
    EXPECT_EQ(number, readProxyGroup(R"({"name": "x", "type": "select", "expected-status": 204.0})"));
    EXPECT_EQ(structure, readProxyGroup(R"({"name": "x", "type": "select", "expected-status": {"b": 2, "a": [1, 2]}})"));
    EXPECT_NE(structure, readProxyGroup(R"({"name": "x", "type": "select", "expected-status": {"b": 2, "a": [2, 1]}})"));
}

TEST(Rule, ReadsWritesAndGetsFreshIdentifiers) {
    const Rule rule = record::fromJson<Rule>(Json::parse(R"({"id": 9007199254740993, "value": "MATCH,DIRECT"})"));
    EXPECT_EQ(rule.id, 9007199254740993LL);
    EXPECT_FALSE(rule.order);
    const Json j = record::toJson(rule);
    EXPECT_EQ(j.size(), 3u);
    EXPECT_TRUE(j["order"].is_null());
    EXPECT_THROW(record::fromJson<Rule>(Json::parse(R"({"value": "x"})")), RecordError);
    EXPECT_THROW(record::fromJson<Rule>(Json::parse(R"({"id": "1", "value": "x"})")), RecordError);

    ManualClock clock;
    Snowflake ids(clock);
    // Two rules made from the same text still need different ids, because the id is what tells
    // them apart in a list.
    const Rule a = Rule::fromValue(ids, QStringLiteral("DOMAIN,ads,REJECT"));
    const Rule b = Rule::fromValue(ids, QStringLiteral("DOMAIN,ads,REJECT"));
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.value, b.value);
    EXPECT_FALSE(a.order);
}

TEST(Rule, CopyAndPutReplacesInPlaceOrPutsFirst) {
    const std::vector<Rule> rules = {{1, QStringLiteral("a"), QStringLiteral("a0")}, {2, QStringLiteral("b"), std::nullopt}};
    // The id decides: rule 2 is found and replaced at its index, while the unknown id 3 further
    // down goes to the front, ahead of the existing rules.
    const auto replaced = RulesExt::copyAndPut(rules, {2, QStringLiteral("b2"), std::nullopt});
    ASSERT_EQ(replaced.size(), 2u);
    EXPECT_EQ(replaced[1].value, QStringLiteral("b2"));
    EXPECT_EQ(replaced[0], rules[0]);
    const auto added = RulesExt::copyAndPut(rules, {3, QStringLiteral("c"), std::nullopt});
    ASSERT_EQ(added.size(), 3u);
    EXPECT_EQ(added[0].id, 3);
    EXPECT_EQ(rules[1].value, QStringLiteral("b"));  // the list given stays as it was
}

TEST(ParsedRule, TextsParsedAndFormattedAgain) {
    struct Case {
        const char* text;
        const char* formatted;
        RuleAction action;
    };
    // The formatted text shows the normal form: src is written before no-resolve whatever the
    // input order, and no-resolve is dropped for DOMAIN while IP-CIDR keeps it. Commas inside
    // parentheses belong to the content, as the AND row shows. Action names are case-sensitive,
    // and an unrecognised one such as "domain-keyword" is taken as DOMAIN.
    const std::vector<Case> cases = {
        {"DOMAIN-KEYWORD,ads,REJECT", "DOMAIN-KEYWORD,ads,REJECT", RuleAction::DOMAIN_KEYWORD},
        {"IP-CIDR,240.0.0.0/4,DIRECT,no-resolve", "IP-CIDR,240.0.0.0/4,DIRECT,no-resolve", RuleAction::IP_CIDR},
        {"IP-CIDR,240.0.0.0/4,DIRECT,no-resolve,src", "IP-CIDR,240.0.0.0/4,DIRECT,src,no-resolve", RuleAction::IP_CIDR},
        {"DOMAIN,ads,DIRECT,no-resolve", "DOMAIN,ads,DIRECT", RuleAction::DOMAIN},
        {"MATCH,DIRECT", "MATCH,,DIRECT", RuleAction::MATCH},
        {"RULE-SET,lan,DIRECT", "RULE-SET,lan,DIRECT", RuleAction::RULE_SET},
        {"SUB-RULE,(NETWORK,tcp),tcp-only", "SUB-RULE,(NETWORK,tcp),tcp-only", RuleAction::SUB_RULE},
        {"AND,((DOMAIN,ads),(NETWORK,udp)),REJECT", "AND,((DOMAIN,ads),(NETWORK,udp)),REJECT", RuleAction::AND},
        {"domain-keyword,ads,REJECT", "DOMAIN,ads,REJECT", RuleAction::DOMAIN},
        // Parameters are whole parts: a domain containing "src" stays the content.
        {"DOMAIN-SUFFIX,src.example,DIRECT", "DOMAIN-SUFFIX,src.example,DIRECT", RuleAction::DOMAIN_SUFFIX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = ParsedRule::parseString(QString::fromUtf8(c.text));
        // An assertion, because the lines below dereference the optional.
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->ruleAction, c.action);
        EXPECT_EQ(ParsedRuleExt::value(*parsed), QString::fromUtf8(c.formatted));
    }
}

TEST(ParsedRule, PartsOfTheSpecialTypes) {
    // For RULE-SET the middle part names the provider and is kept in ruleProvider, so content
    // stays empty.
    const auto set = ParsedRule::parseString(QStringLiteral("RULE-SET,lan,DIRECT"));
    ASSERT_TRUE(set);
    EXPECT_EQ(set->ruleProvider, QStringLiteral("lan"));
    EXPECT_FALSE(set->content);
    // For SUB-RULE the last part names the sub-rule instead of a target, so ruleTarget stays empty
    // and the bracketed condition is the content.
    const auto sub = ParsedRule::parseString(QStringLiteral("SUB-RULE,(NETWORK,tcp),tcp-only"));
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->subRule, QStringLiteral("tcp-only"));
    EXPECT_EQ(sub->content, QStringLiteral("(NETWORK,tcp)"));
    EXPECT_FALSE(sub->ruleTarget);
    const auto both = ParsedRule::parseString(QStringLiteral("GEOIP,CN,DIRECT,src,no-resolve"));
    ASSERT_TRUE(both);
    EXPECT_TRUE(both->src && both->noResolve);
    EXPECT_EQ(both->ruleTarget, QStringLiteral("DIRECT"));
}

TEST(ParsedRule, TooFewPartsFail) {
    // Parameters are taken out before the parts are counted: "MATCH,src" has two parts at first,
    // but only "MATCH" remains, which is too few. The same leaves nothing of "no-resolve,src".
    for (const char* text : {"DOMAIN", "no-resolve", "no-resolve,src", "", "MATCH,src"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(ParsedRule::parseString(QString::fromUtf8(text)));
    }
}

}  // namespace
