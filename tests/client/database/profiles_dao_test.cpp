/*
 * Checks how profiles and scripts are stored and read back: their order, replacing against
 * merging, and what happens to values that the columns cannot take. Rows go in through companions,
 * the DAO or raw SQL, and come back through the DAO's list. Raw SQL is used where a test needs a
 * row that the typed calls would not write. Writes are awaited before the list is read, so a
 * comparison sees their result.
 */
#include "database_fixture.h"

namespace {

// Without an order the profile is unordered, which is stored as null. The url contains the id, so
// rows can be told apart.
Profile profile(qint64 id, const char* label = "p", std::optional<qint64> order = std::nullopt) {
    Profile p;
    p.id = id;
    p.label = QString::fromUtf8(label);
    p.url = QStringLiteral("https://example.invalid/") + QString::number(id);
    p.autoUpdateDuration = std::chrono::days{1};
    p.order = order;
    return p;
}

std::vector<qint64> ids(const std::vector<Profile>& profiles) {
    std::vector<qint64> out;
    for (const auto& p : profiles) {
        out.push_back(p.id);
    }
    return out;
}

class ProfilesDaoTest : public DatabaseTest {
protected:
    void put(const Profile& p) { ASSERT_TRUE(runTask(db().profiles.put(ProfilesCompanionExt::toCompanion(p)))); }
    // A read that yields no value comes back as an empty list.
    std::vector<Profile> all() { return runTask(db().profilesDao().all().get()).value_or(std::vector<Profile>{}); }
};

TEST_F(ProfilesDaoTest, AllOrdersByOrderWithUnorderedLastThenById) {
    put(profile(1, "a", 2));
    put(profile(2, "b"));
    put(profile(3, "c", 0));
    put(profile(4, "d"));
    // The orders are 2, null, 0 and null for ids 1 to 4, so 3 and 1 come first, then 2 and 4 by
    // id. SQLite by itself sorts nulls first, so the query has to place them last.
    EXPECT_EQ(ids(all()), (std::vector<qint64>{3, 1, 2, 4}));
}

TEST_F(ProfilesDaoTest, SetAllStoresPositionsAndDeletesTheRest) {
    const Profile a = profile(1, "A", 7);
    const Profile b = profile(2, "B");
    put(a);
    put(b);
    put(profile(3, "C"));
    // The position in the list wins over the order in the profile: b goes from none to 0, a from 7
    // to 1. Profile 3 is not in the list and is deleted.
    ASSERT_TRUE(runTask(db().profilesDao().setAll({b, a})));
    const auto stored = all();
    ASSERT_EQ(ids(stored), (std::vector<qint64>{2, 1}));
    EXPECT_EQ(stored[0].order, 0);
    EXPECT_EQ(stored[1].order, 1);

    // An empty list is a valid full set: it deletes all rows.
    ASSERT_TRUE(runTask(db().profilesDao().setAll({})));
    EXPECT_TRUE(all().empty());
}

TEST_F(ProfilesDaoTest, PutAllMergesWithoutDeleting) {
    put(profile(1, "A", 4));
    ASSERT_TRUE(runTask(db().profilesDao().putAll({ProfilesCompanionExt::toCompanion(profile(2, "B", 0))})));
    // Profile 1 stays although it was not given, and the given orders are kept: 0 sorts before 4.
    EXPECT_EQ(ids(all()), (std::vector<qint64>{2, 1}));
}

TEST_F(ProfilesDaoTest, ScriptsSetAllWithAnEmptyListEmptiesTheTable) {
    Batch fill;
    // This only fills the batch; the table changes when the batch is run. Running takes the batch
    // over, so the second round uses a new one.
    db().scriptsDao().setAllWithBatch(fill, {Script{1, QStringLiteral("one"), WallTime{}}, Script{2, QStringLiteral("two"), WallTime{}}});
    ASSERT_TRUE(runTask(db().batch(std::move(fill))));
    EXPECT_EQ(runTask(db().scriptsDao().all().get())->size(), 2u);
    Batch empty;
    db().scriptsDao().setAllWithBatch(empty, {});
    ASSERT_TRUE(runTask(db().batch(std::move(empty))));
    EXPECT_TRUE(runTask(db().scriptsDao().all().get())->empty());
}

TEST_F(ProfilesDaoTest, AValueSetWithoutARequiredColumnIsRefusedBeforeAnySql) {
    put(profile(1));
    // The database is already open by now, so any statement in the trace would come from the
    // refused put.
    clearTrace();
    ProfilesCompanion rename;
    rename.id = qint64{1};
    rename.url = QStringLiteral("https://other.invalid");
    // A put needs a full row, even where the id exists and just one column is to change. The error
    // names the missing column.
    EXPECT_NE(failureOf(db().profiles.put(rename)).find("label"), std::string::npos);
    EXPECT_TRUE(traced().isEmpty());
    EXPECT_EQ(all().front().url, QStringLiteral("https://example.invalid/1"));
}

TEST_F(ProfilesDaoTest, ConstraintsOfTheFileStillApply) {
    put(profile(1));
    try {
        // The typed field is a bool, so a value of 2 can be written only with raw SQL.
        exec(R"(UPDATE "profiles" SET "auto_update" = 2;)");
        FAIL() << "the CHECK constraint did not fire";
    } catch (const DatabaseError& e) {
        EXPECT_EQ(e.code(), 19);  // SQLITE_CONSTRAINT
    }
    EXPECT_TRUE(all().front().autoUpdate);
}

TEST_F(ProfilesDaoTest, OneUnreadableRowFailsTheWholeList) {
    // Each statement passes the file's constraints but leaves a value the reader cannot turn into
    // its field: an unknown enum name, a number as a map value, the wrong kind of JSON, or no JSON
    // at all.
    const char* damages[] = {
        R"(UPDATE "profiles" SET "overwrite_type" = 'bogus' WHERE "id" = 2;)",
        R"(UPDATE "profiles" SET "selected_map" = '{"a": 1}' WHERE "id" = 2;)",
        R"(UPDATE "profiles" SET "unfold_set" = '{}' WHERE "id" = 2;)",
        R"(UPDATE "profiles" SET "subscription_info" = '[1]' WHERE "id" = 2;)",
        R"(UPDATE "profiles" SET "selected_map" = 'not json' WHERE "id" = 2;)",
    };
    for (const char* damage : damages) {
        SCOPED_TRACE(damage);
        // Writes both rows anew, so each damage is tried alone. Row 1 stays readable, yet the list
        // must fail instead of coming back one short.
        ASSERT_TRUE(runTask(db().profilesDao().setAll({profile(1), profile(2)})));
        exec(damage);
        EXPECT_NE(failureOf(db().profilesDao().all().get()), "(no error)");
    }
}

TEST_F(ProfilesDaoTest, StoredValuesLoseWhatTheColumnsCannotHold) {
    // The id is 2^53 + 1, which a double cannot hold, so a detour through floating point would
    // show. The label's spaces must survive too.
    Profile p = profile(9007199254740993LL, " Work ");
    p.currentGroupName = QStringLiteral("Proxy");
    p.lastUpdateDate = WallTime{std::chrono::seconds{1741064767}} + Micros{456789};
    p.autoUpdateDuration = Micros{1500};
    p.subscriptionInfo = SubscriptionInfo{1, 2, 3, 4};
    p.autoUpdate = false;
    p.selectedMap = {{QStringLiteral("b"), QStringLiteral("x")}, {QStringLiteral("a"), QStringLiteral("y")}};
    p.unfoldSet = {QStringLiteral("g2"), QStringLiteral("g1")};
    p.overwriteType = OverwriteType::script;
    p.scriptId = 77;
    put(p);

    Profile expected = p;
    // Dates keep whole seconds, so the 456789 microseconds are lost; durations keep whole
    // milliseconds, so 1500 microseconds become 1.
    expected.lastUpdateDate = WallTime{std::chrono::seconds{1741064767}};
    expected.autoUpdateDuration = Millis{1};
    EXPECT_EQ(all(), std::vector<Profile>{expected});
    const auto mapText = runTask(db().run([](Connection& c) { return c.selectText({R"(SELECT "selected_map" FROM "profiles";)", {}}); }));
    // The keys stay in the order they were inserted, b before a, and are not sorted.
    EXPECT_EQ(mapText.value_or(std::nullopt), QStringLiteral(R"({"b":"x","a":"y"})"));

    // Null fields of the profile clear their columns.
    Profile cleared = expected;
    cleared.subscriptionInfo.reset();
    cleared.currentGroupName.reset();
    cleared.scriptId.reset();
    put(cleared);
    EXPECT_EQ(all(), std::vector<Profile>{cleared});
    // Checks for a real SQL NULL, which a JSON text "null" would not be.
    EXPECT_EQ(integer(R"(SELECT count(*) FROM "profiles" WHERE "subscription_info" IS NULL;)"), 1);

    const Script script{5, QStringLiteral("s"), WallTime{std::chrono::seconds{100}} + Millis{999}};
    Batch batch;
    db().scriptsDao().setAllWithBatch(batch, {script});
    ASSERT_TRUE(runTask(db().batch(std::move(batch))));
    // Script times are cut to whole seconds as well: the 999 milliseconds are dropped, not rounded
    // up.
    EXPECT_EQ(runTask(db().scriptsDao().all().get()), (std::vector<Script>{{5, QStringLiteral("s"), WallTime{std::chrono::seconds{100}}}}));
}

}  // namespace
