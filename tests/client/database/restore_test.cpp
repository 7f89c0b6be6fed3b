/*
 * Checks restoring a backup into the four tables and the watched queries that follow such changes.
 * A restore is a single transaction: it lands whole or leaves all tables as they were, and
 * watchers hear of it once. Profiles are merged or replaced depending on a flag, while scripts,
 * rules and links end as the lists given. The watch tests issue a write, let its notices reach the
 * loop with settle, and then count the deliveries.
 */
#include "database_fixture.h"

namespace {

// No test here stores a profile with this id; links that name it are accepted all the same.
constexpr qint64 PROFILE = 7;

Profile savedProfile(qint64 id, std::optional<qint64> order = std::nullopt) {
    Profile p;
    p.id = id;
    p.label = QStringLiteral("profile %1").arg(id);
    p.autoUpdateDuration = std::chrono::hours{1};
    p.order = order;
    return p;
}

Rule ruleRow(qint64 id) { return Rule{id, QStringLiteral("DOMAIN,r%1.com,DIRECT").arg(id), std::nullopt}; }

class RestoreTest : public DatabaseTest {
protected:
    // What the four tables hold, as one comparable value.
    struct Contents {
        std::vector<Profile> profiles;
        std::vector<Script> scripts;
        std::vector<Rule> rules;
        std::vector<ProfileRuleLink> links;
        bool operator==(const Contents&) const = default;
    };

    Contents contents() {
        // The reads run one after the other, not as one snapshot, so no write may be under way
        // while contents is taken.
        return {*runTask(db().profilesDao().all().get()), *runTask(db().scriptsDao().all().get()), *runTask(db().rulesDao().allRules().get()),
                *runTask(db().rulesDao().allLinks().get())};
    }

    // Waits until every job issued so far has run and its results, commit notices included, have
    // reached the loop.
    void settle() { ASSERT_TRUE(runTask(db().run([](Connection&) { return 0; }))); }
};

TEST_F(RestoreTest, FourEmptyListsIssueNoStatement) {
    // Even with overriding on, four empty lists mean nothing to restore, unlike setAll with an
    // empty list, which clears the table. The empty trace shows that the file was not even opened.
    ASSERT_TRUE(runTask(db().restore({}, {}, {}, {}, true)));
    EXPECT_TRUE(traced().isEmpty());
}

TEST_F(RestoreTest, ProfilesAreMergedUnlessOverriding) {
    ASSERT_TRUE(runTask(db().profilesDao().setAll({savedProfile(1), savedProfile(2), savedProfile(3)})));
    ASSERT_TRUE(runTask(db().restore({savedProfile(4, 9)}, {}, {}, {})));
    Contents merged = contents();
    EXPECT_EQ(merged.profiles.size(), 4u);
    // The merged profile keeps its own order 9 and so sorts after the three that setAll numbered 0
    // to 2.
    EXPECT_EQ(merged.profiles.back(), savedProfile(4, 9));
    EXPECT_TRUE(merged.scripts.empty() && merged.rules.empty() && merged.links.empty());

    // Overriding numbers the profiles by their place in the list and deletes 3 and 4, which are
    // not in it.
    ASSERT_TRUE(runTask(db().restore({savedProfile(2), savedProfile(1)}, {}, {}, {}, true)));
    EXPECT_EQ(contents().profiles, (std::vector<Profile>{savedProfile(2, 0), savedProfile(1, 1)}));
}

TEST_F(RestoreTest, ScriptsRulesAndLinksEndAsExactlyTheGivenLists) {
    // Stores the rule together with a link to the profile, so the restore below has both rules and
    // links to remove.
    ASSERT_TRUE(runTask(db().rulesDao()._put(ruleRow(1), PROFILE)));
    ASSERT_TRUE(runTask(db().rulesDao()._put(ruleRow(2), PROFILE)));
    const std::vector<Script> scripts{{3, QStringLiteral("s"), WallTime{std::chrono::seconds{10}}}};
    // One link has no profile and one has no order, so both kinds of null must survive the trip.
    const std::vector<ProfileRuleLink> links{{std::nullopt, 2, RuleScene::custom, QStringLiteral("a0")}, {PROFILE, 5, RuleScene::added, std::nullopt}};
    ASSERT_TRUE(runTask(db().restore({}, scripts, {ruleRow(2), ruleRow(5)}, links)));
    const Contents after = contents();
    EXPECT_EQ(after.scripts, scripts);
    EXPECT_EQ(after.rules, (std::vector<Rule>{ruleRow(2), ruleRow(5)}));
    EXPECT_EQ(after.links, links);
}

TEST_F(RestoreTest, AFailingRowLeavesAllFourTablesAsTheyWere) {
    ASSERT_TRUE(runTask(db().restore({savedProfile(1), savedProfile(2)}, {{3, QStringLiteral("s"), WallTime{}}}, {ruleRow(1)},
                                     {{PROFILE, 1, RuleScene::added, std::nullopt}}, true)));
    // The refused link is the last one given, so other rows may already be written when it fails.
    // ABORT undoes only its own statement; taking back the rest is up to the restore's
    // transaction.
    exec(R"(CREATE TRIGGER "refuse_rule_99" BEFORE INSERT ON "profile_rule_mapping" WHEN NEW."rule_id" = 99 )"
         R"(BEGIN SELECT RAISE(ABORT, 'refused'); END;)");
    const Contents before = contents();

    const auto error = failureOf(db().restore({savedProfile(5)}, {}, {ruleRow(4), ruleRow(99)}, {{PROFILE, 4, RuleScene::added, std::nullopt}, {PROFILE, 99, RuleScene::added, std::nullopt}},
                                              true));
    EXPECT_NE(error.find("refused"), std::string::npos);
    // Had a part stayed, profile 5 would show in place of 1 and 2, or rule 4 beside rule 1.
    EXPECT_EQ(contents(), before);
}

TEST_F(RestoreTest, WatchedRulesFollowCommitsOfTheirTablesOnly) {
    ASSERT_TRUE(runTask(db().rulesDao()._put(ruleRow(1), PROFILE)));
    std::vector<std::vector<Rule>> delivered;
    auto watch = db().rulesDao().allAddedRules(PROFILE).watch([&](std::vector<Rule> rules) { delivered.push_back(std::move(rules)); });
    // A watch first delivers the current list, without any commit.
    ASSERT_TRUE(waitUntil([&] { return delivered.size() == 1; }));
    EXPECT_EQ(delivered[0], std::vector<Rule>{ruleRow(1)});

    ASSERT_TRUE(runTask(db().rulesDao().putDisabledLink(PROFILE, 1)));
    settle();
    ASSERT_EQ(delivered.size(), 2u);
    // Disabling changes a link and not the rule itself, so the watch must follow the link table
    // too.
    EXPECT_TRUE(delivered[1].empty());

    Batch batch;
    // The watched query does not read the scripts table, so this commit must bring no new list.
    db().scriptsDao().setAllWithBatch(batch, {{3, QStringLiteral("s"), WallTime{}}});
    ASSERT_TRUE(runTask(db().batch(std::move(batch))));
    settle();
    EXPECT_EQ(delivered.size(), 2u);

    // A failed write commits nothing and tells nobody.
    EXPECT_NE(failureOf(db().run([](Connection& c) {
                  c.transaction([&] {
                      c.exec(R"(DELETE FROM "profile_rule_mapping";)");
                      throw DatabaseError("abandoned");
                  });
              })),
              "(no error)");
    settle();
    EXPECT_EQ(delivered.size(), 2u);

    // A restore is one commit: one new list.
    ASSERT_TRUE(runTask(db().restore({}, {}, {ruleRow(1), ruleRow(2)}, {{PROFILE, 1, RuleScene::added, std::nullopt}, {PROFILE, 2, RuleScene::added, std::nullopt}})));
    settle();
    // The restore wrote both rules and links, two tables this query depends on. One delivery per
    // table would make the count 4.
    ASSERT_EQ(delivered.size(), 3u);
    EXPECT_EQ(delivered[2].size(), 2u);

    // Nothing arrives once the handle is gone.
    watch.reset();
    // This would change the watched list, as rule 2 was in the last one. The silence is therefore
    // due to the handle being gone.
    ASSERT_TRUE(runTask(db().rulesDao().putDisabledLink(PROFILE, 2)));
    settle();
    EXPECT_EQ(delivered.size(), 3u);
    EXPECT_TRUE(allOnWorker());
}

TEST_F(RestoreTest, AWatchedQueryThatCannotBeReadReportsItsError) {
    std::vector<std::string> errors;
    std::vector<std::vector<Profile>> lists;
    auto watch = db().profilesDao().all().watch([&](std::vector<Profile> p) { lists.push_back(std::move(p)); },
                                                [&](std::exception_ptr e) {
                                                    try {
                                                        std::rethrow_exception(e);
                                                    } catch (const DatabaseError& error) {
                                                        errors.push_back(error.what());
                                                    }
                                                });
    // The first list, from the new and empty table, has to arrive before the next write, or the
    // two could not be counted apart.
    ASSERT_TRUE(waitUntil([&] { return lists.size() == 1; }));
    ASSERT_TRUE(runTask(db().profilesDao().setAll({savedProfile(1)})));
    exec(R"(UPDATE "profiles" SET "overwrite_type" = 'bogus';)");
    // exec has waited for the write itself; the notice and the new read it causes reach the loop
    // only afterwards.
    settle();
    // Two good lists, the empty one and the one with profile 1. The damaged row goes to the error
    // callback and adds no list.
    EXPECT_EQ(lists.size(), 2u);
    EXPECT_EQ(errors.size(), 1u);
}

}  // namespace
