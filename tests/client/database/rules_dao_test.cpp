/*
 * Stores rules and the links that put them in force, then reads them back through the rules DAO
 * and compares whole lists, order included. A link ties a rule to one profile or, with no profile,
 * applies globally, and it carries a scene and an order key. Some tests write both rows straight
 * to the tables, others let the DAO's _put store rule and link together.
 */
#include "database_fixture.h"

namespace {

// The link keys contain this number: P's link to rule 1 with scene added is stored as 7_1_added,
// the text the last test looks up. A different P needs that text changed too.
constexpr qint64 P = 7;
constexpr qint64 Q = 8;

Rule rule(qint64 id) { return Rule{id, QStringLiteral("DOMAIN,r%1.com,DIRECT").arg(id), std::nullopt}; }
// For expected results: the order key sits on the link, so a list returns rule 1 with the key of
// the link it came through.
Rule rule(qint64 id, const char* order) { return Rule{id, QStringLiteral("DOMAIN,r%1.com,DIRECT").arg(id), QString::fromLatin1(order)}; }

class RulesDaoTest : public DatabaseTest {
protected:
    RulesDao& dao() { return db().rulesDao(); }
    std::vector<Rule> list(const Selectable<Rule>& query) { return runTask(query.get()).value_or(std::vector<Rule>{}); }
    // ASSERT_TRUE returns from this helper only: after a failed insert the calling test goes on,
    // with the failure recorded.
    void putRule(const Rule& r) { ASSERT_TRUE(runTask(db().rules.put(RulesCompanionExt::toCompanion(r)))); }
    void putLink(const ProfileRuleLink& l) { ASSERT_TRUE(runTask(db().profileRuleLinks.put(ProfileRuleLinksCompanionExt::toCompanion(l)))); }
    qint64 linkRowId(const QString& key) {
        return runTask(db().run([key](Connection& c) {
                   return c.selectInteger({R"(SELECT rowid FROM "profile_rule_mapping" WHERE "id" = ?;)", {key.toStdString()}}).value_or(-1);
               }))
            .value_or(-1);
    }
};

TEST_F(RulesDaoTest, RulesInForceTakeGlobalLinksFirstAndLeaveOutDisabledOnes) {
    for (qint64 id : {1, 2, 3}) {
        putRule(rule(id));
    }
    putLink({std::nullopt, 1, std::nullopt, QStringLiteral("a0")});
    putLink({std::nullopt, 2, std::nullopt, QStringLiteral("a1")});
    putLink({P, 1, RuleScene::added, QStringLiteral("b0")});
    putLink({P, 3, RuleScene::added, std::nullopt});
    putLink({P, 2, RuleScene::disabled, std::nullopt});

    // Rule 1 comes twice: once as a global rule, once as P's own; global rule 2 is off for P only.
    EXPECT_EQ(list(dao().allAddedRules(P)), (std::vector<Rule>{rule(1, "a0"), rule(1, "b0"), rule(3)}));
    // For Q both global rules hold, sorted by key from high to low: a1 before a0.
    EXPECT_EQ(list(dao().allAddedRules(Q)), (std::vector<Rule>{rule(2, "a1"), rule(1, "a0")}));
}

TEST_F(RulesDaoTest, ProfileListsOrderByKeyDescendingWithUnkeyedLast) {
    for (qint64 id : {1, 2, 3}) {
        EXPECT_GT(runTask(dao()._put(rule(id), P)).value_or(0), 0);
    }
    EXPECT_EQ(runTask(dao().orderProfileAddedRule(P, QStringLiteral("a1"), 1)), 1);
    EXPECT_EQ(runTask(dao().orderProfileAddedRule(P, QStringLiteral("a0"), 2)), 1);
    EXPECT_EQ(list(dao().allProfileAddedRules(P)), (std::vector<Rule>{rule(1, "a1"), rule(2, "a0"), rule(3)}));

    // Storing rule 1 again clears its key: it moves behind the keyed rule, among the unkeyed
    // ones by link key descending.
    EXPECT_GT(runTask(dao()._put(rule(1), P)).value_or(0), 0);
    // The link key 7_3_added sorts above 7_1_added, so rule 3 leads rule 1.
    EXPECT_EQ(list(dao().allProfileAddedRules(P)), (std::vector<Rule>{rule(2, "a0"), rule(3), rule(1)}));
    EXPECT_TRUE(list(dao().allProfileDisabledRules(P)).empty());
}

TEST_F(RulesDaoTest, GlobalRulesComeFromEveryGlobalLinkWhateverItsScene) {
    for (qint64 id : {1, 2}) {
        putRule(rule(id));
    }
    putLink({std::nullopt, 1, std::nullopt, std::nullopt});
    putLink({std::nullopt, 2, RuleScene::custom, std::nullopt});
    putLink({P, 1, RuleScene::added, std::nullopt});
    EXPECT_EQ(list(dao()._get()), (std::vector<Rule>{rule(2), rule(1)}));
}

TEST_F(RulesDaoTest, DisabledLinksComeAndGo) {
    putRule(rule(4));
    putLink({std::nullopt, 4, std::nullopt, std::nullopt});
    EXPECT_EQ(runTask(dao().delDisabledLink(P, 4)), false);
    EXPECT_GT(runTask(dao().putDisabledLink(P, 4)).value_or(0), 0);
    EXPECT_EQ(list(dao().allProfileDisabledRules(P)), std::vector<Rule>{rule(4)});
    // A rule P only disabled has no added link to order.
    EXPECT_EQ(runTask(dao().orderProfileAddedRule(P, QStringLiteral("a0"), 4)), 0);
    // The disabled link hides the global rule from P and leaves the global link alone, so deleting
    // it brings the rule back.
    EXPECT_TRUE(list(dao().allAddedRules(P)).empty());
    EXPECT_EQ(runTask(dao().delDisabledLink(P, 4)), true);
    EXPECT_EQ(list(dao().allAddedRules(P)), std::vector<Rule>{rule(4)});
}

TEST_F(RulesDaoTest, DeletedRulesLeaveEveryList) {
    for (qint64 id : {1, 2}) {
        ASSERT_TRUE(runTask(dao()._put(rule(id), P)));
    }
    putLink({std::nullopt, 1, std::nullopt, std::nullopt});
    // An empty set of ids deletes nothing: the count stays at 3, the global link of rule 1 plus
    // P's links of rules 1 and 2.
    ASSERT_TRUE(runTask(dao()._delAll({})));
    EXPECT_EQ(list(dao().allAddedRules(P)).size(), 3u);
    ASSERT_TRUE(runTask(dao()._delAll({1})));
    EXPECT_EQ(list(dao().allAddedRules(P)), std::vector<Rule>{rule(2)});
    EXPECT_EQ(list(dao().allProfileAddedRules(P)), std::vector<Rule>{rule(2)});
    EXPECT_TRUE(list(dao()._get()).empty());
    EXPECT_EQ(list(dao().allRules()), std::vector<Rule>{rule(2)});
}

TEST_F(RulesDaoTest, PutAnswersTheLinksOwnRowIdAlsoWhenBothRowsExisted) {
    putRule(rule(1));
    _db.reset();  // a fresh connection: its last inserted row id is 0

    const auto first = runTask(dao()._put(rule(1), P));
    const qint64 row = linkRowId(QStringLiteral("7_1_added"));
    ASSERT_GT(row, 0);
    EXPECT_EQ(first, row);

    // Another insert moves the connection's last inserted row id elsewhere.
    putRule(rule(50));
    putLink({Q, 50, RuleScene::added, std::nullopt});
    ASSERT_TRUE(runTask(dao().orderProfileAddedRule(P, QStringLiteral("a0"), 1)));
    // The newest insert is now Q's link and this call meets two existing rows, so the answer has
    // to come from P's link itself. The call also clears the key a0 set just before.
    EXPECT_EQ(runTask(dao()._put(rule(1), P)), row);
    EXPECT_EQ(list(dao().allProfileAddedRules(P)), std::vector<Rule>{rule(1)});
}

}  // namespace
