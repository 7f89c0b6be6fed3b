#pragma once

#include <QtCore/QString>

#include <optional>
#include <vector>

#include "common/record.h"
#include "enum/core_enums.h"

class Snowflake;

// One user rule: an identifier, the rule text and its fractional order key in a list (none when
// it has no place).
struct Rule {
    qint64 id = 0;
    QString value;
    std::optional<QString> order;
    bool operator==(const Rule&) const = default;

    // A new rule with a fresh identifier and no order key (the member `value` holds the name).
    static Rule fromValue(Snowflake& ids, const QString& text);
};

// A rule text taken apart. RULE-SET rules carry their provider instead of a content, SUB-RULE
// rules their sub-rule instead of a target.
struct ParsedRule {
    RuleAction ruleAction = RuleAction::DOMAIN;
    std::optional<QString> content;
    std::optional<QString> ruleTarget;
    std::optional<QString> ruleProvider;
    std::optional<QString> subRule;
    bool noResolve = false;
    bool src = false;
    bool operator==(const ParsedRule&) const = default;

    // Takes "TYPE,content,target[,src][,no-resolve]" apart; none when fewer than two parts remain
    // besides the parameters. An unknown type (case counts) reads as DOMAIN.
    static std::optional<ParsedRule> parseString(const QString& text);
};

template <>
struct record::Schema<Rule> {
    static constexpr std::string_view name = "Rule";
    static const auto& fields() {
        static const auto f = std::tuple{field("id", &Rule::id).required(), field("value", &Rule::value).required(),
                                         field("order", &Rule::order)};
        return f;
    }
};

template <>
struct record::Schema<ParsedRule> {
    static constexpr std::string_view name = "ParsedRule";
    static const auto& fields() {
        static const auto f = std::tuple{
            field("ruleAction", &ParsedRule::ruleAction).notInJson(), field("content", &ParsedRule::content).notInJson(),
            field("ruleTarget", &ParsedRule::ruleTarget).notInJson(), field("ruleProvider", &ParsedRule::ruleProvider).notInJson(),
            field("subRule", &ParsedRule::subRule).notInJson(),       field("noResolve", &ParsedRule::noResolve).notInJson(),
            field("src", &ParsedRule::src).notInJson(),
        };
        return f;
    }
};

namespace ParsedRuleExt {
// The rule text: type, provider or content, sub-rule or target, then "src" and "no-resolve" (in
// this order) for the types that take parameters. An absent part is written empty.
QString value(const ParsedRule& rule);
}  // namespace ParsedRuleExt

namespace RulesExt {
// A new list in which `rule` replaces the element with its id in place, or comes first.
std::vector<Rule> copyAndPut(const std::vector<Rule>& rules, const Rule& rule);
}  // namespace RulesExt
