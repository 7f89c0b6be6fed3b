/*
 * Checks the cells that show database tables and write local changes back to them. A change is
 * shown at once, written in the background, and later confirmed by a list read from the table. The
 * tests hold the cells to three things: a list read before the write does not undo the change, an
 * equal confirming list wakes nobody, and a refused write gives way to the next stored list.
 * Others cover reordering, disabled rules and the life of family members. Stored state is awaited
 * with waitUntil, since writes finish later than the calls that start them.
 */
#include "providers/database_cells.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "client/database/database_fixture.h"
#include "support/harness.h"

namespace {

constexpr qint64 PROFILE = 7;

Profile profile(qint64 id, const char* label) {
    Profile p;
    p.id = id;
    p.label = QString::fromLatin1(label);
    return p;
}

// Keeps the list order, so comparing the result checks both membership and order.
std::vector<qint64> idsOf(const std::vector<Profile>& profiles) {
    std::vector<qint64> ids;
    for (const auto& p : profiles) {
        ids.push_back(p.id);
    }
    return ids;
}

class DatabaseCellsTest : public DatabaseTest {
protected:
    // Built on first use and again after a reset, over the same database, which lets one test
    // start with fresh cells on existing tables.
    ProviderContainer& cells() {
        if (!_cells) {
            _cells = std::make_unique<ProviderContainer>(std::vector<Override>{overrideWithValue(databaseProvider, &db())});
        }
        return *_cells;
    }
    // Reads the table directly and not through the cells. A failed read gives an empty list, so a
    // wait for a number of rows cannot pass on it.
    std::vector<Profile> stored() { return runTask(db().profilesDao().all().get()).value_or(std::vector<Profile>{}); }
    // Counts statements that begin with INSERT, so text that merely contains the word is not taken
    // for a write.
    int insertsTraced() {
        const auto statements = traced();
        return static_cast<int>(std::count_if(statements.begin(), statements.end(),
                                              [](const QString& s) { return s.startsWith(QStringLiteral("INSERT")); }));
    }
    // Five rules added to PROFILE, shown first to last with the keys "a4" down to "a0".
    std::vector<Rule> fiveKeyedRules() {
        std::vector<Rule> rules;
        for (int n = 0; n < 5; ++n) {
            // The ids rise while the keys fall: n = 0 gives rule 100 with key "a4" and n = 4 gives
            // rule 104 with key "a0".
            Rule rule{100 + n, QStringLiteral("DOMAIN,r%1.com,DIRECT").arg(n), QStringLiteral("a%1").arg(4 - n)};
            EXPECT_TRUE(runTask(db().rulesDao()._put(rule, PROFILE)));
            // The key is written by a second call after the rule has been put, so the stored order
            // is the one kept in the returned list.
            EXPECT_TRUE(runTask(db().rulesDao().orderProfileAddedRule(PROFILE, *rule.order, rule.id)));
            rules.push_back(rule);
        }
        return rules;
    }
    // Drops the container while the fixture's database, which it holds by pointer, still exists.
    void TearDown() override { _cells.reset(); }

    std::unique_ptr<ProviderContainer> _cells;
};

TEST_F(DatabaseCellsTest, PutAppendsANewProfileAndReplacesAKnownOneInPlace) {
    auto& profiles = cells().notifier(profilesProvider);
    // Waits for the first read, so this test starts from a loaded table; the test after it covers
    // a put made before that.
    ASSERT_TRUE(waitUntil([&] { return cells().read(profilesStreamProvider).value.has_value(); }));
    profiles.put(profile(1, "one"));
    profiles.put(profile(2, "two"));
    profiles.put(profile(3, "three"));
    // Id 2 is already known, so the profile keeps its place in the middle and only its label
    // changes.
    profiles.put(profile(2, "second"));
    EXPECT_EQ(idsOf(profiles.value()), (std::vector<qint64>{1, 2, 3}));
    EXPECT_EQ(profiles.value()[1].label, QStringLiteral("second"));
    // Both the table and the stream have to catch up before the deletion, so it acts on a settled
    // list.
    ASSERT_TRUE(waitUntil([&] { return stored().size() == 3 && cells().notifier(profilesStreamProvider).current().size() == 3; }));
    profiles.del(1);
    EXPECT_EQ(idsOf(profiles.value()), (std::vector<qint64>{2, 3}));
    EXPECT_TRUE(waitUntil([&] { return stored().size() == 2; }));
}

TEST_F(DatabaseCellsTest, AListReadBeforeALocalChangeWasWrittenNeverUndoesIt) {
    // The first read of the table is still on its way when the profiles are put: it must not
    // show the empty table over them, nor may any later read show one of them missing.
    auto& profiles = cells().notifier(profilesProvider);
    // Records the lists in the order they were told, since an outdated list shown for a moment
    // would not be visible in the final value.
    std::vector<std::vector<qint64>> shown;
    Subscription listening = cells().listen(profilesProvider, [&](const std::vector<Profile>&, const std::vector<Profile>& next) {
        shown.push_back(idsOf(next));
    });
    profiles.put(profile(1, "one"));
    profiles.put(profile(2, "two"));
    ASSERT_TRUE(waitUntil([&] { return stored().size() == 2 && cells().notifier(profilesStreamProvider).current().size() == 2; }));
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown[0], (std::vector<qint64>{1}));
    // After the second put the full list is the one allowed; an empty list or one with a single id
    // here would mean that an earlier read had covered the change.
    for (std::size_t i = 1; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i], (std::vector<qint64>{1, 2})) << "list " << i;
    }
    EXPECT_EQ(idsOf(profiles.value()), (std::vector<qint64>{1, 2}));
}

TEST_F(DatabaseCellsTest, ARuleListReadBeforeALocalChangeWasWrittenNeverUndoesIt) {
    // The same for the settable rule cells: a read from before a put shows neither rule missing.
    auto addedProvider = profileAddedRulesProvider(PROFILE);
    std::vector<std::vector<qint64>> shown;
    Subscription listening = cells().listen(addedProvider, [&](const AsyncValue<std::vector<Rule>>&, const AsyncValue<std::vector<Rule>>& next) {
        // Loading and error states may carry no list, and those are left out of the record.
        if (next.value) {
            std::vector<qint64> ids;
            for (const Rule& rule : *next.value) {
                ids.push_back(rule.id);
            }
            shown.push_back(ids);
        }
    });
    auto& added = cells().notifier(addedProvider);
    added.put(Rule{1, QStringLiteral("DOMAIN,one.com,DIRECT"), {}});
    added.put(Rule{2, QStringLiteral("DOMAIN,two.com,DIRECT"), {}});
    // Reads run in order on the database: once both rules are stored, the first read has been shown.
    ASSERT_TRUE(waitUntil([&] { return runTask(db().rulesDao().allProfileAddedRules(PROFILE).get()).value_or(std::vector<Rule>{}).size() == 2; }));
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown[0], (std::vector<qint64>{1}));
    // A newly put rule goes to the front, unlike a profile, so the expected order is 2 then 1.
    for (std::size_t i = 1; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i], (std::vector<qint64>{2, 1})) << "list " << i;
    }
}

TEST_F(DatabaseCellsTest, SetAndReorderNumbersTheStoredOrderAndReorderWritesOnlyMovedProfiles) {
    auto& profiles = cells().notifier(profilesProvider);
    // The ids are out of order on purpose: the given list order must be stored, not an order by
    // id.
    profiles.setAndReorder({profile(50, "e"), profile(10, "a"), profile(40, "d"), profile(20, "b"), profile(30, "c")});
    // Waiting for the order numbers as well as the five rows avoids reading a half finished write.
    ASSERT_TRUE(waitUntil([&] {
        const auto list = stored();
        return list.size() == 5 && std::all_of(list.begin(), list.end(), [](const Profile& p) { return p.order.has_value(); });
    }));
    std::vector<Profile> list = stored();
    EXPECT_EQ(idsOf(list), (std::vector<qint64>{50, 10, 40, 20, 30}));
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].order, static_cast<qint64>(i));
    }
    // The cell must hold the numbered profiles before the next step, as reorder finds the moved
    // ones by their order.
    ASSERT_TRUE(waitUntil([&] { return profiles.value() == list; }));  // the confirming list is shown

    std::swap(list[1], list[3]);
    // Clears the inserts made by setAndReorder, so the count below covers reorder alone.
    clearTrace();
    profiles.reorder(list);
    EXPECT_EQ(idsOf(profiles.value()), (std::vector<qint64>{50, 20, 40, 10, 30}));
    ASSERT_TRUE(waitUntil([&] { return idsOf(stored()) == (std::vector<qint64>{50, 20, 40, 10, 30}); }));
    // After the swap profile 20 stands at 1 with order 3, and profile 10 at 3 with order 1. The
    // other three already match their positions, so two rows are written.
    EXPECT_EQ(insertsTraced(), 2);
}

TEST_F(DatabaseCellsTest, AnEqualConfirmingListTellsNobodyAndAFailedWriteShowsUntilTheNextList) {
    auto& profiles = cells().notifier(profilesProvider);
    int told = 0;
    Subscription watching = cells().watch(profilesProvider, [&] { ++told; });
    auto& stream = cells().notifier(profilesStreamProvider);  // kept alive by profilesProvider
    // The first read must be over, or its arrival could be mistaken for the confirming list.
    ASSERT_TRUE(waitUntil([&] { return stream.value().value.has_value(); }));

    Profile one = profile(1, "one");
    // The order is given so that the profile read back can equal the one shown; a difference would
    // count as a second notification.
    one.order = 0;
    profiles.put(one);
    EXPECT_EQ(told, 1);
    ASSERT_TRUE(waitUntil([&] { return stream.current().size() == 1; }));
    // The stored list has arrived by now but equals the one shown, so the count stays at 1.
    EXPECT_EQ(told, 1);

    // Makes the database refuse one label, which fails a single write and leaves the table usable
    // for the next one.
    exec(R"(CREATE TRIGGER refuse BEFORE INSERT ON profiles WHEN NEW.label = 'refused' BEGIN SELECT RAISE(ABORT, 'refused'); END;)");
    Profile refused = profile(2, "refused");
    refused.order = 1;
    profiles.put(refused);
    EXPECT_EQ(idsOf(profiles.value()), (std::vector<qint64>{1, 2}));
    ASSERT_TRUE(waitUntil([&] { return traced().filter(QStringLiteral("INSERT")).size() >= 2; }));
    EXPECT_EQ(idsOf(profiles.value()), (std::vector<qint64>{1, 2}));  // no undo without a new list

    Profile three = profile(3, "three");
    three.order = 2;
    profiles.put(three);
    // The third put is stored and brings a new list, 1 and 3, and this replaces the shown 1, 2 and
    // 3 that still held the refused profile.
    EXPECT_TRUE(waitUntil([&] { return idsOf(profiles.value()) == (std::vector<qint64>{1, 3}); }));
}

// The target index counts positions before the dragged rule is taken out, so a move down lands one
// lower than asked: from 0 to 3 ends at position 2. A move up from 4 to 0 ends at 0.
TEST_F(DatabaseCellsTest, OrderPutsTheDraggedRuleBetweenItsNewNeighbours) {
    struct Case {
        int from;
        int to;
        int position;
    };
    // Down over two rules, to the top, to the bottom.
    for (const Case c : {Case{0, 3, 2}, Case{4, 0, 0}, Case{0, 5, 4}}) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        // The old cells go before the tables are emptied, so the next case cannot start from rules
        // of the last one.
        _cells.reset();
        exec(R"(DELETE FROM profile_rule_mapping; DELETE FROM rules;)");
        const std::vector<Rule> rules = fiveKeyedRules();
        auto added = profileAddedRulesProvider(PROFILE);
        Subscription watching = cells().watch(added, [] {});
        auto& cell = cells().notifier(added);
        ASSERT_TRUE(waitUntil([&] { return cell.current().size() == 5; }));

        cell.order(c.from, c.to);
        const std::vector<Rule> shown = cell.current();
        ASSERT_EQ(shown[static_cast<std::size_t>(c.position)].id, rules[static_cast<std::size_t>(c.from)].id);
        // Rules are shown with the highest key first. For 0 to 3, rule 100 lands between rules 102
        // and 103, so its new key must sort below "a2" and above "a1".
        const auto key = [&](int at) { return shown[static_cast<std::size_t>(at)].order.value_or(QString()); };
        if (c.position > 0) {
            EXPECT_LT(key(c.position), key(c.position - 1));
        }
        // The neighbours are tested apart because a rule at the top has none above it and one at
        // the bottom has none below.
        if (c.position + 1 < 5) {
            EXPECT_GT(key(c.position), key(c.position + 1));
        }
        const qint64 movedId = rules[static_cast<std::size_t>(c.from)].id;
        // Reads the order from the table, so the new key must have been saved and not merely
        // shown.
        EXPECT_TRUE(waitUntil([&] {
            auto list = runTask(db().rulesDao().allProfileAddedRules(PROFILE).get()).value_or(std::vector<Rule>{});
            return list.size() == 5 && list[static_cast<std::size_t>(c.position)].id == movedId;
        }));
    }
}

TEST_F(DatabaseCellsTest, DisabledIdsKeepOneCopyAndReachTheRulesInForce) {
    ASSERT_TRUE(runTask(db().rules.put(RulesCompanionExt::toCompanion(Rule{5, QStringLiteral("DOMAIN,x.com,DIRECT"), {}}))));
    // PROFILE appears nowhere in this link, yet the rule counts among those in force for it until
    // that profile disables it.
    ASSERT_TRUE(runTask(db().profileRuleLinks.put(ProfileRuleLinksCompanionExt::toCompanion(
        ProfileRuleLink{std::nullopt, 5, std::nullopt, QStringLiteral("a0")}))));
    auto disabledProvider = profileDisabledRuleIdsProvider(PROFILE);
    auto inForceProvider = addedRuleStreamProvider(PROFILE);
    Subscription watchDisabled = cells().watch(disabledProvider, [] {});
    Subscription watchInForce = cells().watch(inForceProvider, [] {});
    auto& disabled = cells().notifier(disabledProvider);
    auto& inForce = cells().notifier(inForceProvider);
    // Waits for both cells to load, so the empty result below comes from disabling the rule and
    // not from a list that has not arrived.
    ASSERT_TRUE(waitUntil([&] { return inForce.current().size() == 1 && disabled.value().value.has_value(); }));

    disabled.put(5);
    // The repeat tests that an id already in the list is not added twice, so that one deletion is
    // enough to enable the rule again.
    disabled.put(5);
    EXPECT_EQ(disabled.current(), (std::vector<qint64>{5}));
    // The two cells meet in the database: the disabled id has to be written there before the other
    // cell drops the rule.
    EXPECT_TRUE(waitUntil([&] { return inForce.current().empty(); }));
    disabled.del(5);
    EXPECT_TRUE(disabled.current().empty());
    EXPECT_TRUE(waitUntil([&] { return inForce.current().size() == 1; }));
}

TEST_F(DatabaseCellsTest, FamilyMembersAreOneCellPerProfileAndStartAfreshOnceUnobserved) {
    // The argument is part of the name, which is how a container tells the members of a family
    // apart.
    EXPECT_EQ(profileAddedRulesProvider(PROFILE).name, QStringLiteral("profileAddedRulesProvider(7)"));
    fiveKeyedRules();
    {
        Subscription watching = cells().watch(profileAddedRulesProvider(PROFILE), [] {});
        auto& cell = cells().notifier(profileAddedRulesProvider(PROFILE));
        EXPECT_EQ(&cell, &cells().notifier(profileAddedRulesProvider(PROFILE)));
        ASSERT_TRUE(waitUntil([&] { return cell.current().size() == 5; }));
        // Leaves three of the five rules, a number that the reopened cell must find in the table.
        cell.delAll({100, 101});
        EXPECT_EQ(cell.current().size(), 3u);
    }
    // Once the last subscription has gone the member is removed at once, without the event loop
    // being run here.
    EXPECT_FALSE(cells().contains(QStringLiteral("profileAddedRulesProvider(7)")));
    Subscription again = cells().watch(profileAddedRulesProvider(PROFILE), [] {});
    auto& reopened = cells().notifier(profileAddedRulesProvider(PROFILE));
    // Loading shows that the new cell did not take over the old list; the three rules then come
    // from the database, which also proves that the deletion was written.
    EXPECT_TRUE(reopened.value().isLoading());
    EXPECT_TRUE(waitUntil([&] { return reopened.current().size() == 3; }));
}

}  // namespace
