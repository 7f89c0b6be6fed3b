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

QString utf8(const char* text) { return QString::fromUtf8(text); }

TEST(GroupComputations, ResolvesNamesThroughTheirGroups) {
    const auto groups = fixtureGroups();
    const SelectedMap storedAuto{{utf8("Proxy"), utf8("Auto")}};
    struct Case {
        const char* name;
        SelectedMap selected;
        SelectedProxyState expected;
    };
    const std::vector<Case> cases = {
        // A stored group resolves to that group's own choice, with its test URL.
        {"Proxy", storedAuto, {utf8("JP-1"), true, AUTO_URL}},
        // Nothing stored: the core's choice of the Selector.
        {"Proxy", {}, {utf8("HK-1"), true, std::nullopt}},
        {"HK-1", storedAuto, {utf8("HK-1"), true, std::nullopt}},
        {"nowhere", {}, {utf8("nowhere"), true, std::nullopt}},
        {"", storedAuto, {QString(), false, std::nullopt}},
        // A URLTest group follows the core, whatever is stored for it.
        {"Auto", {{utf8("Auto"), utf8("HK-1")}}, {utf8("JP-1"), true, AUTO_URL}},
        // Groups choosing each other end where the walk would repeat a name.
        {"Ping", {}, {utf8("Pong"), true, std::nullopt}},
        {"Ping", {{utf8("Pong"), utf8("Proxy")}, {utf8("Proxy"), utf8("Ping")}}, {utf8("Proxy"), true, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(computeRealSelectedProxyState(utf8(c.name), groups, c.selected), c.expected);
    }
}

DelayMap sampleDelays() {
    return {{AUTO_URL, {{utf8("HK-1"), 100}, {utf8("JP-1"), 120}}},
            {DEFAULT_URL, {{utf8("HK-1"), -5}, {utf8("JP-1"), 300}, {utf8("SG-1"), std::nullopt}}}};
}

TEST(GroupComputations, DelayStateUsesTheResolvedGroupsUrl) {
    const auto groups = fixtureGroups();
    const SelectedMap stored{{utf8("Proxy"), utf8("Auto")}};
    EXPECT_EQ(computeProxyDelayState(sampleDelays(), groups, utf8("Proxy"), stored, DEFAULT_URL), (DelayState{120, true}));
    EXPECT_EQ(computeProxyDelayState(sampleDelays(), groups, utf8("JP-1"), stored, DEFAULT_URL), (DelayState{300, true}));
    EXPECT_EQ(computeProxyDelayState(sampleDelays(), groups, utf8("SG-1"), stored, DEFAULT_URL), (DelayState{0, true}));
    EXPECT_EQ(computeProxyDelayState(sampleDelays(), groups, utf8("JP-1"), stored, utf8("https://unknown.test")), (DelayState{0, true}));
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
    const SelectedMap stored{{utf8("Proxy"), utf8("Auto")}};
    const auto sorted = computeSort(DEFAULT_URL, sampleDelays(), groups, stored, ProxiesSortType::delay);
    ASSERT_EQ(sorted.size(), groups.size());
    // Auto (JP-1 under Auto's URL: 120), JP-1 (300), SG-1 (untested), HK-1 (failed).
    EXPECT_EQ(memberNames(sorted[0]), (std::vector<QString>{utf8("Auto"), utf8("JP-1"), utf8("SG-1"), utf8("HK-1")}));
    // Auto's own members are measured under Auto's URL ...
    EXPECT_EQ(memberNames(sorted[1]), (std::vector<QString>{utf8("HK-1"), utf8("JP-1")}));
    // ... and under the default URL when Auto's is blank.
    auto blank = groups;
    blank[1].testUrl = utf8("  ");
    EXPECT_EQ(memberNames(computeSort(DEFAULT_URL, sampleDelays(), blank, stored, ProxiesSortType::delay)[1]),
              (std::vector<QString>{utf8("JP-1"), utf8("HK-1")}));
    // Only the members change.
    Group expected = groups[0];
    expected.all = sorted[0].all;
    EXPECT_EQ(sorted[0], expected);
}

TEST(GroupComputations, SortByNameComparesCodeUnitsAndNoneKeepsTheOrder) {
    Group group{.name = utf8("G")};
    for (const char* name : {"b", "é", "B", "a", "Z"}) {
        group.all.push_back(Proxy{utf8(name), utf8("Shadowsocks")});
    }
    const std::vector<Group> groups{group};
    EXPECT_EQ(memberNames(computeSort(DEFAULT_URL, {}, groups, {}, ProxiesSortType::name)[0]),
              (std::vector<QString>{utf8("B"), utf8("Z"), utf8("a"), utf8("b"), utf8("é")}));
    EXPECT_EQ(computeSort(DEFAULT_URL, sampleDelays(), groups, {}, ProxiesSortType::none), groups);
}

}  // namespace
