#pragma once

#include <QtCore/QString>

#include <optional>
#include <set>
#include <vector>

#include <qcoro/qcorotask.h>

#include "database/selectable.h"
#include "database/tables.h"
#include "models/profile_rule_link.h"
#include "models/rule.h"

namespace RulesCompanionExt {
// `id` and `value`; the order key is not stored with the rule.
RulesCompanion toCompanion(const Rule& rule);
}  // namespace RulesCompanionExt

namespace RawRuleExt {
Rule toRule(const RawRule& raw, std::optional<QString> order = std::nullopt);
}  // namespace RawRuleExt

namespace ProfileRuleLinksCompanionExt {
// `id` = the link's key; `profileId`, `ruleId`, `scene` and `order` present, nulls included.
ProfileRuleLinksCompanion toCompanion(const ProfileRuleLink& link);
}  // namespace ProfileRuleLinksCompanionExt

namespace RawProfileRuleLinkExt {
ProfileRuleLink toLink(const RawProfileRuleLink& raw);
}  // namespace RawProfileRuleLinkExt

// The user rules and their links to profiles. A rule read through a link carries the link's
// order key; lists show the greatest key first and unkeyed links after all keyed ones. Rules
// are only ever read through links joined to existing rule rows.
class RulesDao {
public:
    RulesDao(RulesTable& rules, ProfileRuleLinksTable& links, DatabaseCore& database)
        : _rules(rules), _links(links), _database(database) {}

    // The rules in force for a profile: every global link's rule (whatever its scene) first,
    // then the profile's added rules, each by order key descending; rules the profile disabled
    // are left out. A rule linked both ways comes twice.
    Selectable<Rule> allAddedRules(qint64 profileId) const;
    // The rules linked to the profile in the scene; without a profile, the rules of every global
    // link, whatever its scene. By order key descending, then link key descending.
    Selectable<Rule> _get(std::optional<qint64> profileId = std::nullopt, std::optional<RuleScene> scene = std::nullopt) const;
    Selectable<Rule> allProfileAddedRules(qint64 profileId) const;
    Selectable<Rule> allProfileDisabledRules(qint64 profileId) const;

    // Every rule row as it is (no order key) and every link row: the whole tables, as a backup
    // is read.
    Selectable<Rule> allRules() const;
    Selectable<ProfileRuleLink> allLinks() const;

    // In one transaction: stores the rule and then its added link for the profile, the link
    // without an order key (an existing key is cleared). Answers the link's row id; 0 when the
    // rule statement stored nothing, and then no link is written.
    QCoro::Task<qint64> _put(Rule rule, qint64 profileId) const;
    // Sets the order key of the profile's added link of the rule; answers the rows changed.
    QCoro::Task<int> orderProfileAddedRule(qint64 profileId, QString order, qint64 ruleId) const;
    // Deletes the rules (not their links, which no query returns any more).
    QCoro::Task<void> _delAll(std::set<qint64> ruleIds) const;
    // Stores the profile's disabled link of the rule, without an order key; answers its row id.
    QCoro::Task<qint64> putDisabledLink(qint64 profileId, qint64 ruleId) const;
    // Deletes the profile's disabled link of the rule; true when there was one.
    QCoro::Task<bool> delDisabledLink(qint64 profileId, qint64 ruleId) const;

    // Adds to `batch`: every rule stored and every other rule row deleted, then every link
    // stored and every other link row deleted.
    void restoreWithBatch(Batch& batch, const std::vector<Rule>& rules, const std::vector<ProfileRuleLink>& links) const;

private:
    Selectable<Rule> linkedRules(std::string where, std::vector<SqlValue> args, std::string orderBy) const;

    RulesTable& _rules;
    ProfileRuleLinksTable& _links;
    DatabaseCore& _database;
};
