#include "config/group_computations.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace {

// "Proxy" (Selector, core's choice HK-1) holds the URLTest group "Auto" (core's choice JP-1,
// its own test URL) and three nodes; "Ping" and "Pong" choose each other.
std::vector<Group> fixtureGroups() {
    return record::read<std::vector<Group>>(Json::parse(readFixture("groups_selector_through_urltest_and_a_cycle.json")));
}

const QString AUTO_URL = QStringLiteral("https://auto.test/generate_204");
const QString DEFAULT_URL = QStringLiteral("https://default.test/generate_204");

QString q(const char* text) { return QString::fromUtf8(text); }

TEST(GroupComputations, ResolvesNamesThroughTheirGroups) {
    const auto groups = fixtureGroups();
    const SelectedMap storedAuto{{q("Proxy"), q("Auto")}};
    struct Case {
        const char* name;
        SelectedMap selected;
        SelectedProxyState expected;
    };
    const std::vector<Case> cases = {
        // A stored group resolves to that group's own choice, with its test URL.
        {"Proxy", storedAuto, {q("JP-1"), true, AUTO_URL}},
        // Nothing stored: the core's choice of the Selector.
        {"Proxy", {}, {q("HK-1"), true, std::nullopt}},
        {"HK-1", storedAuto, {q("HK-1"), true, std::nullopt}},
        {"nowhere", {}, {q("nowhere"), true, std::nullopt}},
        {"", storedAuto, {QString(), false, std::nullopt}},
        // A URLTest group follows the core, whatever is stored for it.
        {"Auto", {{q("Auto"), q("HK-1")}}, {q("JP-1"), true, AUTO_URL}},
        // Groups choosing each other end where the walk would repeat a name.
        {"Ping", {}, {q("Pong"), true, std::nullopt}},
        {"Ping", {{q("Pong"), q("Proxy")}, {q("Proxy"), q("Ping")}}, {q("Proxy"), true, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(computeRealSelectedProxyState(q(c.name), groups, c.selected), c.expected);
    }
}

DelayMap sampleDelays() {
    return {{AUTO_URL, {{q("HK-1"), 100}, {q("JP-1"), 120}}},
            {DEFAULT_URL, {{q("HK-1"), -5}, {q("JP-1"), 300}, {q("SG-1"), std::nullopt}}}};
}

TEST(GroupComputations, DelayStateUsesTheResolvedGroupsUrl) {
    const auto groups = fixtureGroups();
    const SelectedMap stored{{q("Proxy"), q("Auto")}};
    EXPECT_EQ(computeProxyDelayState(sampleDelays(), groups, q("Proxy"), stored, DEFAULT_URL), (DelayState{120, true}));
    EXPECT_EQ(computeProxyDelayState(sampleDelays(), groups, q("JP-1"), stored, DEFAULT_URL), (DelayState{300, true}));
    EXPECT_EQ(computeProxyDelayState(sampleDelays(), groups, q("SG-1"), stored, DEFAULT_URL), (DelayState{0, true}));
    EXPECT_EQ(computeProxyDelayState(sampleDelays(), groups, q("JP-1"), stored, q("https://unknown.test")), (DelayState{0, true}));
    EXPECT_EQ(computeProxyDelayState(sampleDelays(), groups, QString(), stored, DEFAULT_URL), (DelayState{0, false}));
}

std::vector<QString> memberNames(const Group& group) {
    std::vector<QString> names;
    for (const auto& member : group.all) {
        names.push_back(member.name);
    }
    return names;
}

TEST(GroupComputations, SortByDelayPutsWorkingThenUntestedThenFailed) {
    const auto groups = fixtureGroups();
    const SelectedMap stored{{q("Proxy"), q("Auto")}};
    const auto sorted = computeSort(DEFAULT_URL, sampleDelays(), groups, stored, ProxiesSortType::delay);
    ASSERT_EQ(sorted.size(), groups.size());
    // Auto (JP-1 under Auto's URL: 120), JP-1 (300), SG-1 (untested), HK-1 (failed).
    EXPECT_EQ(memberNames(sorted[0]), (std::vector<QString>{q("Auto"), q("JP-1"), q("SG-1"), q("HK-1")}));
    // Auto's own members are measured under Auto's URL ...
    EXPECT_EQ(memberNames(sorted[1]), (std::vector<QString>{q("HK-1"), q("JP-1")}));
    // ... and under the default URL when Auto's is blank.
    auto blank = groups;
    blank[1].testUrl = q("  ");
    EXPECT_EQ(memberNames(computeSort(DEFAULT_URL, sampleDelays(), blank, stored, ProxiesSortType::delay)[1]),
              (std::vector<QString>{q("JP-1"), q("HK-1")}));
    // Only the members change.
    Group expected = groups[0];
    expected.all = sorted[0].all;
    EXPECT_EQ(sorted[0], expected);
}

TEST(GroupComputations, SortByNameComparesCodeUnitsAndNoneKeepsTheOrder) {
    Group group{.name = q("G")};
    for (const char* name : {"b", "é", "B", "a", "Z"}) {
        group.all.push_back(Proxy{q(name), q("Shadowsocks")});
    }
    const std::vector<Group> groups{group};
    EXPECT_EQ(memberNames(computeSort(DEFAULT_URL, {}, groups, {}, ProxiesSortType::name)[0]),
              (std::vector<QString>{q("B"), q("Z"), q("a"), q("b"), q("é")}));
    EXPECT_EQ(computeSort(DEFAULT_URL, sampleDelays(), groups, {}, ProxiesSortType::none), groups);
}

}  // namespace
