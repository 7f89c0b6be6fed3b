/*
 * Reads rules through their links to profiles and writes rules and links as separate rows. The
 * per-profile and global lists go through linkedRules, which completes one shared join with a
 * condition and a sort order, while allRules and allLinks each read a single table. A link's row
 * id is computed from the link itself, so code that stores or deletes a link builds the same
 * ProfileRuleLink to reach the same row. Single writes run as their own job or transaction;
 * restoreWithBatch only fills the caller's batch.
 */
#include "database/rules_dao.h"

namespace {

// Rules joined with their links; each row carries the rule and its link's order key.
constexpr auto LINKED_RULES_SQL = R"(SELECT "rules"."id" AS "rules.id", "rules"."value" AS "rules.value", )"
                                  R"("profile_rule_mapping"."order" AS "link.order" FROM "rules" )"
                                  R"(INNER JOIN "profile_rule_mapping" ON "profile_rule_mapping"."rule_id" = "rules"."id")";
// Must equal the alias in the query above, because the column is looked up by name; the "rules."
// aliases pair in the same way with the "rules" prefix given to RulesTable::map.
constexpr auto LINK_ORDER_COLUMN = "link.order";

// Conditions compare the scene column with this text, so it has to be the same text the column
// stores.
std::string sceneName(RuleScene scene) { return std::string(enumName(scene)); }

}  // namespace

namespace RulesCompanionExt {

RulesCompanion toCompanion(const Rule& rule) {
    RulesCompanion c;
    c.id = rule.id;
    c.value = rule.value;
    return c;
}

}  // namespace RulesCompanionExt

namespace RawRuleExt {

Rule toRule(const RawRule& raw, std::optional<QString> order) { return Rule{raw.id, raw.value, std::move(order)}; }

}  // namespace RawRuleExt

namespace ProfileRuleLinksCompanionExt {

ProfileRuleLinksCompanion toCompanion(const ProfileRuleLink& link) {
    ProfileRuleLinksCompanion c;
    // Computed here rather than carried in the link, which is why toLink can leave the row's id
    // out.
    c.id = ProfileRuleLinkExt::key(link);
    c.profileId = link.profileId;
    c.ruleId = link.ruleId;
    c.scene = link.scene;
    c.order = link.order;
    return c;
}

}  // namespace ProfileRuleLinksCompanionExt

namespace RawProfileRuleLinkExt {

ProfileRuleLink toLink(const RawProfileRuleLink& raw) { return ProfileRuleLink{raw.profileId, raw.ruleId, raw.scene, raw.order}; }

}  // namespace RawProfileRuleLinkExt

// `where` and `orderBy` are pasted into the SQL text, so values belong in `args`, one per `?` in
// order of appearance. Both tables are named for watching because a changed rule or a changed link
// can alter the result. The inner join drops links whose rule row is gone.
Selectable<Rule> RulesDao::linkedRules(std::string where, std::vector<SqlValue> args, std::string orderBy) const {
    SqlStatement statement{std::string(LINKED_RULES_SQL) + " WHERE " + where + " ORDER BY " + orderBy + ";", std::move(args)};
    std::set<std::string> tables{std::string(RulesTable::tableInfo().name()), std::string(ProfileRuleLinksTable::tableInfo().name())};
    return Selectable<Rule>(_database, std::move(tables), [statement](Connection& connection) {
        std::vector<Rule> out;
        connection.select(statement, [&](const Row& row) {
            out.push_back(RawRuleExt::toRule(RulesTable::map(row, "rules"), row.optText(LINK_ORDER_COLUMN)));
        });
        return out;
    });
}

// The parentheses around the OR matter: AND binds tighter, so without them global links would skip
// the disabled check. The CASE gives 1 for a global link and null otherwise, and SQLite sorts
// nulls last when descending, which puts global links first. With rule 7 global, rule 8 added to
// profile 1, and rule 9 both global and disabled in profile 1, profile 1 gets 7, then 8.
Selectable<Rule> RulesDao::allAddedRules(qint64 profileId) const {
    return linkedRules(R"(("profile_rule_mapping"."profile_id" IS NULL OR )"
                       R"(("profile_rule_mapping"."profile_id" = ? AND "profile_rule_mapping"."scene" = ?)) )"
                       R"(AND "profile_rule_mapping"."rule_id" NOT IN )"
                       R"((SELECT "rule_id" FROM "profile_rule_mapping" WHERE "profile_id" = ? AND "scene" = ?))",
                       {profileId, sceneName(RuleScene::added), profileId, sceneName(RuleScene::disabled)},
                       R"(CASE WHEN "profile_rule_mapping"."profile_id" IS NULL THEN 1 END DESC, "profile_rule_mapping"."order" DESC)");
}

Selectable<Rule> RulesDao::_get(std::optional<qint64> profileId, std::optional<RuleScene> scene) const {
    const std::string orderBy = R"("profile_rule_mapping"."order" DESC, "profile_rule_mapping"."id" DESC)";
    if (!profileId) {
        return linkedRules(R"("profile_rule_mapping"."profile_id" IS NULL)", {}, orderBy);
    }
    // `IS ?` rather than `=`: when no scene is given null is bound, and this finds the profile's
    // links whose scene is null, where `=` would match nothing.
    return linkedRules(R"("profile_rule_mapping"."profile_id" = ? AND "profile_rule_mapping"."scene" IS ?)",
                       {*profileId, scene ? SqlValue(sceneName(*scene)) : SqlValue(nullptr)}, orderBy);
}

Selectable<Rule> RulesDao::allProfileAddedRules(qint64 profileId) const { return _get(profileId, RuleScene::added); }

Selectable<Rule> RulesDao::allProfileDisabledRules(qint64 profileId) const { return _get(profileId, RuleScene::disabled); }

Selectable<Rule> RulesDao::allRules() const {
    return Selectable<Rule>(_database, {std::string(RulesTable::tableInfo().name())}, [](Connection& connection) {
        std::vector<Rule> out;
        // Without ORDER BY the row order is unspecified, so callers must not rely on it.
        connection.select({R"(SELECT * FROM "rules";)", {}}, [&](const Row& row) { out.push_back(RawRuleExt::toRule(RulesTable::map(row))); });
        return out;
    });
}

Selectable<ProfileRuleLink> RulesDao::allLinks() const {
    return Selectable<ProfileRuleLink>(_database, {std::string(ProfileRuleLinksTable::tableInfo().name())}, [](Connection& connection) {
        std::vector<ProfileRuleLink> out;
        connection.select({R"(SELECT * FROM "profile_rule_mapping";)", {}},
                          [&](const Row& row) { out.push_back(RawProfileRuleLinkExt::toLink(ProfileRuleLinksTable::map(row))); });
        return out;
    });
}

QCoro::Task<qint64> RulesDao::_put(Rule rule, qint64 profileId) const {
    const SqlStatement putRule = _rules.info().upsert(RulesCompanionExt::toCompanion(rule).toColumns());
    const ProfileRuleLink link{profileId, rule.id, RuleScene::added, std::nullopt};
    const SqlStatement putLink = _links.info().upsert(ProfileRuleLinksCompanionExt::toCompanion(link).toColumns());
    // One transaction, so a link statement that throws also undoes the stored rule.
    auto task = _database.transaction([putRule, putLink](Connection& connection) -> qint64 {
        // Tests whether an integer came back, not its value, so a returned 0 still counts as
        // stored. Returning early does not throw, so the transaction ends normally.
        if (!connection.selectInteger(putRule)) {
            return 0;  // the rule statement stored nothing
        }
        return connection.selectInteger(putLink).value_or(0);
    });
    co_return co_await std::move(task);
}

// Only updates: when the profile has no added link of the rule, nothing is inserted and the answer
// is 0. Global links are never touched, since their null profile_id does not equal any bound id.
QCoro::Task<int> RulesDao::orderProfileAddedRule(qint64 profileId, QString order, qint64 ruleId) const {
    const SqlStatement statement{
        R"(UPDATE "profile_rule_mapping" SET "order" = ? WHERE "profile_id" = ? AND "rule_id" = ? AND "scene" = ?;)",
        {order.toStdString(), profileId, ruleId, sceneName(RuleScene::added)}};
    auto task = _database.run([statement](Connection& connection) { return connection.execute(statement); });
    co_return co_await std::move(task);
}

// The links stay behind: the join hides them from the rule lists, but allLinks still returns them,
// and they take effect again if a rule with the same id is stored later.
QCoro::Task<void> RulesDao::_delAll(std::set<qint64> ruleIds) const {
    auto task = _rules.remove(_rules.info().in(RulesTable::id, std::vector<SqlValue>(ruleIds.begin(), ruleIds.end())));
    co_await std::move(task);
}

QCoro::Task<qint64> RulesDao::putDisabledLink(qint64 profileId, qint64 ruleId) const {
    return _links.put(ProfileRuleLinksCompanionExt::toCompanion(ProfileRuleLink{profileId, ruleId, RuleScene::disabled, std::nullopt}));
}

QCoro::Task<bool> RulesDao::delDisabledLink(qint64 profileId, qint64 ruleId) const {
    // Has to be built from the same values as in putDisabledLink, or the key would name another
    // row.
    const QString key = ProfileRuleLinkExt::key(ProfileRuleLink{profileId, ruleId, RuleScene::disabled, std::nullopt});
    auto task = _links.remove(_links.info().equals(ProfileRuleLinksTable::id, key.toStdString()));
    // co_await binds tighter than `>`, so the awaited row count is what gets compared.
    co_return co_await std::move(task) > 0;
}

// The two lists are not checked against each other; a link whose rule is absent is still added to
// the batch.
void RulesDao::restoreWithBatch(Batch& batch, const std::vector<Rule>& rules, const std::vector<ProfileRuleLink>& links) const {
    std::vector<RulesCompanion> ruleSets;
    std::vector<SqlValue> ruleIds;
    for (const auto& rule : rules) {
        ruleSets.push_back(RulesCompanionExt::toCompanion(rule));
        ruleIds.emplace_back(rule.id);
    }
    std::vector<ProfileRuleLinksCompanion> linkSets;
    std::vector<SqlValue> linkKeys;
    for (const auto& link : links) {
        linkSets.push_back(ProfileRuleLinksCompanionExt::toCompanion(link));
        // The same key that toCompanion sets as the row id, so the delete condition spares exactly
        // the links being stored.
        linkKeys.emplace_back(ProfileRuleLinkExt::key(link).toStdString());
    }
    _rules.setAll(batch, ruleSets, _rules.info().notIn(RulesTable::id, std::move(ruleIds)));
    _links.setAll(batch, linkSets, _links.info().notIn(ProfileRuleLinksTable::id, std::move(linkKeys)));
}
