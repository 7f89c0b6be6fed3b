/*
 * Checks the block that marks VIP nodes and locked nodes, and the store that keeps it for one
 * account scope. Parsing turns server JSON into a NodeTierInfo, and toJson writes a form that
 * parses back to an equal value. The store takes new tiers through accept, saves them next to
 * their scope, and answers info() only while the scope source names that same scope. restore
 * brings saved tiers back and gives way to tiers accepted while it waits. Notices are counted
 * through the changed signal.
 */
#include "selection/node_tiers.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <gtest/gtest.h>

#include "support/harness.h"
#include "support/qt_printers.h"
#include "support/temp_stores.h"

// GoogleTest finds PrintTo through the namespace of the argument's type, so this stands outside
// the anonymous namespace.
void PrintTo(const NodeTierInfo& info, std::ostream* out) { *out << info.toJson().dump(); }

namespace {

const QString TIERS_KEY = QString::fromLatin1(NodeTierStore::PREFERENCE_KEY);

LockedVipNode tierNode(const char* name, const char* region = "", std::optional<QString> city = std::nullopt) {
    return {QString::fromUtf8(name), QString::fromLatin1(region), std::move(city)};
}

NodeTierInfo tierInfo(std::initializer_list<const char*> vip, std::vector<LockedVipNode> lockedNodes = {},
                   bool showLocked = false, std::optional<QString> offer = std::nullopt, bool preferVip = false) {
    NodeTierInfo info;
    for (const char* name : vip) {
        info.vipNames.insert(QString::fromUtf8(name));
    }
    info.lockedNodes = std::move(lockedNodes);
    info.showLocked = showLocked;
    info.offer = std::move(offer);
    info.preferVip = preferVip;
    return info;
}

TEST(NodeTierInfo, ParsesOnlyWellFormedTiers) {
    struct Case {
        const char* name;
        const char* json;
        NodeTierInfo expected;
    };
    // A wrong container type or a version of 2 discards the whole block, even valid VIP names
    // beside it, while a missing version is accepted. A bad single entry costs only itself: of A,
    // B, the empty name, C and D, just A and D remain. Switches must be JSON true, so "true" and 1
    // both count as off.
    const Case cases[] = {
        {"not a map", R"([{"node_tiers": {"A": "vip"}}])", {}},
        {"other format version", R"({"node_tiers_v": 2, "node_tiers": {"A": "vip"}})", {}},
        {"tiers not a map", R"({"node_tiers": ["A"]})", {}},
        {"locked nodes not a list", R"({"node_tiers": {"A": "vip"}, "vip_lines": {"show_locked": true}, "locked_nodes": {}})",
         {}},
        {"only vip tiers with names", R"({"node_tiers_v": 1, "node_tiers": {"A": "vip", "B": "free", "": "vip", "C": 1, "D": "vip"}})",
         tierInfo({"A", "D"})},
        {"switches only when JSON true",
         R"({"vip_lines": {"show_locked": "true", "prefer_vip": 1, "offer": ""}, "locked_nodes": [{"name": "L"}]})", {}},
        {"locked nodes need show_locked",
         R"({"vip_lines": {"show_locked": false, "offer": "membership", "prefer_vip": true}, "locked_nodes": [{"name": "L"}]})",
         tierInfo({}, {}, false, QStringLiteral("membership"), true)},
        {"locked nodes kept for another offer", R"({"vip_lines": {"show_locked": true, "offer": "coupon"}, "locked_nodes": [{"name": "L"}]})",
         tierInfo({}, {tierNode("L")}, true, QStringLiteral("coupon"))},
        {"locked node entries",
         R"({"node_tiers": {"A": "vip"}, "vip_lines": {"show_locked": true, "offer": "membership"}, "locked_nodes": [
             {"name": "A"}, {"name": " L1 ", "region": "usa", "city": "  Osaka "}, {"name": " L1 ", "region": "jp"},
             {"name": "L2", "region": "jp", "city": "  "}, {"name": "  "}, {"name": 3}, 5]})",
         tierInfo({"A"}, {tierNode(" L1 ", "", QStringLiteral("Osaka")), tierNode("L2", "JP")}, true, QStringLiteral("membership"))},
    };
    // In the last row A is skipped as it is already a VIP node. " L1 " keeps its spaces, loses the
    // region "usa" and gets the city "Osaka"; its second entry is a duplicate. L2 gets the region
    // "JP" and no city, as its city is blank. The blank name, the number as a name and the bare 5
    // are dropped.
    for (const Case& c : cases) {
        EXPECT_EQ(NodeTierInfo::parse(Json::parse(c.json)), c.expected) << c.name;
    }
    // The indices depend on the row order: 8 is the row with the membership offer and 7 the one
    // with the coupon offer, whose nodes are kept but not visible. A row added before them shifts
    // both.
    EXPECT_TRUE(NodeTierInfo::parse(Json::parse(cases[8].json)).lockedVisible());
    EXPECT_FALSE(NodeTierInfo::parse(Json::parse(cases[7].json)).lockedVisible());
}

TEST(NodeTierInfo, WritesTheBlockItReadsBack) {
    const NodeTierInfo full =
        tierInfo({"B", "A"}, {tierNode("L1", "JP", QStringLiteral("Osaka")), tierNode("L2")}, true, QStringLiteral("membership"), true);
    const Json written = full.toJson();
    // The expected text is parsed and dumped again, so the layout of the literal doesn't matter.
    // L2 has neither region nor city, and the empty fields are left out.
    EXPECT_EQ(written.dump(), Json::parse(R"({"node_tiers_v": 1, "node_tiers": {"B": "vip", "A": "vip"},
        "locked_nodes": [{"name": "L1", "region": "JP", "city": "Osaka"}, {"name": "L2"}],
        "vip_lines": {"show_locked": true, "offer": "membership", "prefer_vip": true}})").dump());
    EXPECT_EQ(NodeTierInfo::parse(written), full);

    const NodeTierInfo plain = tierInfo({"A"});
    EXPECT_EQ(plain.toJson()["vip_lines"].dump(), R"({"show_locked":false})");
    EXPECT_EQ(NodeTierInfo::parse(plain.toJson()), plain);
    // The names compare as a set.
    EXPECT_EQ(tierInfo({"A", "B"}), tierInfo({"B", "A"}));
}

// The store over a real preferences file; the scope source answers `scope`.
class NodeTierStoreTest : public ::testing::Test {
protected:
    NodeTierStoreTest() {
        store.setScopeSource([this] { return scope; });
        QObject::connect(&store, &NodeTierStore::changed, [this] { ++notices; });
    }

    std::optional<Json> persisted() {
        const std::optional<QString> text = stores.prefs.getString(TIERS_KEY);
        return text ? std::optional(Json::parse(text->toStdString())) : std::nullopt;
    }
    static Json storedForm(const char* owner, const NodeTierInfo& info) {
        return {{"scope", owner}, {"info", info.toJson()}};
    }

    // stores has to be declared before store, which is built from its preferences and must be
    // destroyed first.
    TempStores stores;
    NodeTierStore store{preferencesSourceOf(stores.prefs)};
    std::optional<QString> scope;
    int notices = 0;
    const NodeTierInfo vip = tierInfo({"A"});
};

TEST_F(NodeTierStoreTest, AnswersTheTiersOnlyUnderTheirScope) {
    scope = QStringLiteral("vemra:1");
    store.accept(QStringLiteral("vemra:1"), vip);
    EXPECT_EQ(store.info(), vip);
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(persisted(), storedForm("vemra:1", vip));
    // Only the scope changes here, without a call to the store, so info() must compare the scope
    // at each read. Tiers of another account stay hidden, also when nobody is signed in.
    scope = QStringLiteral("vemra:2");
    EXPECT_EQ(store.info(), NodeTierInfo{});
    scope.reset();
    EXPECT_EQ(store.info(), NodeTierInfo{});

    // The account changed: nothing until the next subscription.
    scope = QStringLiteral("vemra:1");
    store.clear();
    EXPECT_EQ(store.info(), NodeTierInfo{});
    EXPECT_EQ(notices, 2);
    EXPECT_FALSE(persisted());
    // A second clear finds nothing to remove and sends no notice.
    store.clear();
    EXPECT_EQ(notices, 2);

    // A store that cannot write keeps the tiers in memory.
    ASSERT_TRUE(QFile::remove(stores.prefsPath));
    // A directory at the path of the preferences file makes the write fail.
    ASSERT_TRUE(QDir().mkdir(stores.prefsPath));
    store.accept(QStringLiteral("vemra:1"), vip);
    EXPECT_EQ(store.info(), vip);
    EXPECT_EQ(notices, 3);
}

TEST_F(NodeTierStoreTest, RestoresOnlyTheCurrentScopesTiers) {
    struct Case {
        const char* name;
        std::optional<QString> scope;
        QString stored;
        NodeTierInfo restored;
        int notices;
        bool kept;
    };
    const QString mine = QString::fromStdString(storedForm("vemra:1", vip).dump());
    // Saved tiers of another scope are removed, but with nobody signed in the owner can't be
    // compared, so they are kept. Text that doesn't parse is kept too, and only the first row
    // sends a notice.
    const Case cases[] = {
        {"current scope", QStringLiteral("vemra:1"), mine, vip, 1, true},
        {"another scope", QStringLiteral("vemra:2"), mine, {}, 0, false},
        {"nobody signed in", std::nullopt, mine, {}, 0, true},
        {"bad JSON", QStringLiteral("vemra:1"), QStringLiteral("{\"scope\": "), {}, 0, true},
    };
    for (const Case& c : cases) {
        TempStores fresh;
        ASSERT_FALSE(fresh.prefs.open()) << c.name;
        ASSERT_TRUE(fresh.prefs.setString(TIERS_KEY, c.stored)) << c.name;
        NodeTierStore restoring{preferencesSourceOf(fresh.prefs)};
        restoring.setScopeSource([&] { return c.scope; });
        int seen = 0;
        QObject::connect(&restoring, &NodeTierStore::changed, [&] { ++seen; });
        ASSERT_TRUE(runTask(restoring.restore())) << c.name;
        // All rows now answer with the scope the tiers were saved under. Without this, info()
        // could be empty just because the scope differs, even if restore had wrongly loaded them.
        restoring.setScopeSource([] { return std::optional(QStringLiteral("vemra:1")); });
        EXPECT_EQ(restoring.info(), c.restored) << c.name;
        EXPECT_EQ(seen, c.notices) << c.name;
        EXPECT_EQ(fresh.prefs.getString(TIERS_KEY).has_value(), c.kept) << c.name;
    }
}

// The preferences are handed over only when the test opens the gate, so a restore can be caught
// while it waits for them.
QCoro::Task<Preferences*> gatedPreferences(SharedResult<void> gate, Preferences* preferences) {
    // The coroutine owns its copy of the gate, as parameters taken by value live in its frame, so
    // it can wait after the caller has returned.
    co_await gate.ready();
    co_return preferences;
}

TEST_F(NodeTierStoreTest, RestoreRunsOnceAndYieldsToNewerTiers) {
    ASSERT_FALSE(stores.prefs.open());
    ASSERT_TRUE(stores.prefs.setString(TIERS_KEY, QString::fromStdString(storedForm("vemra:1", tierInfo({"OLD"})).dump())));
    SharedResult<void> gate;
    int fetches = 0;
    NodeTierStore gated{[&] {
        ++fetches;
        return gatedPreferences(gate, &stores.prefs);
    }};
    gated.setScopeSource([] { return std::optional(QStringLiteral("vemra:1")); });
    int seen = 0;
    QObject::connect(&gated, &NodeTierStore::changed, [&] { ++seen; });

    // Both restores start while the gate is closed and share one fetch. accept arrives while they
    // wait, so the order of these three calls is what creates the race under test.
    auto first = launchTask(gated.restore());
    auto second = launchTask(gated.restore());
    gated.accept(QStringLiteral("vemra:1"), vip);
    EXPECT_EQ(fetches, 2);  // the one restore and the accept's write
    // The restore now reads the saved "OLD" tiers but must drop them, so info() stays on the
    // accepted ones and the single notice is the one from accept.
    gate.complete();
    ASSERT_TRUE(waitUntil([&] { return first.finished() && second.finished(); }));
    EXPECT_EQ(gated.info(), vip);
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(persisted(), storedForm("vemra:1", vip));

    // A restore after the first has finished returns without fetching the preferences again, so
    // the count stays at 2.
    ASSERT_TRUE(runTask(gated.restore()));
    EXPECT_EQ(fetches, 2);
}

}  // namespace
