/*
 * Converts rule text to a ParsedRule and back, and puts rules into lists. Parsing first takes out
 * the parameters wherever they stand, then reads the type from the front and the target or
 * sub-rule from the back, so what lies between may itself hold commas. Writing picks the same
 * fields by rule type and joins them again.
 */
#include "models/rule.h"

#include <QtCore/QStringList>

#include <algorithm>

#include "common/snowflake.h"

namespace {

// The two parameters a rule may carry after its target.
constexpr auto SRC = "src";
constexpr auto NO_RESOLVE = "no-resolve";

RuleAction actionOf(const QString& text) {
    const std::string type = text.toStdString();
    for (const auto& entry : EnumInfo<RuleAction>::entries) {
        if (entry.wireName() == type) {
            return entry.value;
        }
    }
    // The unmatched type word is not kept, so writing such a rule back gives the DOMAIN name
    // instead.
    return RuleAction::DOMAIN;
}

QString typeText(RuleAction action) {
    const auto text = wireName(action);
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

Rule Rule::fromValue(Snowflake& ids, const QString& text) { return Rule{ids.id(), text, std::nullopt}; }

std::optional<ParsedRule> ParsedRule::parseString(const QString& text) {
    const QStringList parts = text.split(u',');
    ParsedRule rule;
    QStringList kept;
    // Parameters are whole parts; a domain that merely contains "src" stays content.
    for (const auto& part : parts) {
        if (part == QLatin1String(SRC)) {
            rule.src = true;
        } else if (part == QLatin1String(NO_RESOLVE)) {
            rule.noResolve = true;
        } else {
            kept.append(part);
        }
    }
    // Parameters do not count here: "DOMAIN,src" keeps one part and gives none, while
    // "MATCH,DIRECT" keeps two and passes.
    if (kept.size() < 2) {
        return std::nullopt;
    }
    rule.ruleAction = actionOf(kept.front());
    const QString last = kept.back();
    // With "T,x,y,P" this is mid(1, 2), giving "x,y"; with only two parts it is mid(1, 0), so the
    // content is set but empty.
    const QString middle = kept.mid(1, kept.size() - 2).join(u',');
    if (rule.ruleAction == RuleAction::SUB_RULE) {
        rule.subRule = last;
    } else {
        rule.ruleTarget = last;
    }
    if (rule.ruleAction == RuleAction::RULE_SET) {
        rule.ruleProvider = middle;
    } else {
        rule.content = middle;
    }
    return rule;
}

namespace ParsedRuleExt {

QString value(const ParsedRule& rule) {
    QStringList parts{typeText(rule.ruleAction)};
    parts.append((rule.ruleAction == RuleAction::RULE_SET ? rule.ruleProvider : rule.content).value_or(QString()));
    parts.append((rule.ruleAction == RuleAction::SUB_RULE ? rule.subRule : rule.ruleTarget).value_or(QString()));
    if (RuleActionExt::hasParams(rule.ruleAction)) {
        if (rule.src) {
            parts.append(QString::fromLatin1(SRC));
        }
        if (rule.noResolve) {
            parts.append(QString::fromLatin1(NO_RESOLVE));
        }
    }
    return parts.join(u',');
}

}  // namespace ParsedRuleExt

namespace RulesExt {

std::vector<Rule> copyAndPut(const std::vector<Rule>& rules, const Rule& rule) {
    std::vector<Rule> out = rules;
    // If ids repeat, only the first match is replaced. The order key comes from `rule` unchanged,
    // also when it is put in front.
    const auto it = std::ranges::find(out, rule.id, &Rule::id);
    if (it != out.end()) {
        *it = rule;
    } else {
        out.insert(out.begin(), rule);
    }
    return out;
}

}  // namespace RulesExt
