// The proxies tab view's model over the test application's groups: the tabs are made anew only
// when the group names change, the open tab becomes the profile's group after the frame, a
// search keeps the tabs to the displayed groups, the group sheet's choice, the scroll positions
// kept per profile and group, the scroll-to-selected target and the current group's test.

#include <gtest/gtest.h>

#include <QtCore/QTimer>

#include <memory>

#include <qcoro/qcorosignal.h>

#include "client/controller/proxies_groups_fixture.h"
#include "pages/proxies/proxies_tab_model.h"
#include "pages/proxies/proxy_card_model.h"
#include "providers/database_cells.h"
#include "providers/state/view_state_cells.h"
#include "theme/measure.h"
#include "theme/theme.h"

namespace proxies_tab_model_test {

using namespace proxies_groups;

class ProxiesTabModelTest : public ProxiesGroupsTest {
protected:
    void SetUp() override {
        ProxiesGroupsTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        const auto& type = TypeScale::material3();
        measure = std::make_shared<Measure>(
            Measure::Styles{type.bodyMedium, type.bodySmall, type.labelSmall, type.titleMedium, type.titleSmall}, 1.0);
        frame.setSingleShot(true);
        testEnd.setSingleShot(true);
        makeModel();
    }
    void TearDown() override {
        settle();
        model.reset();
        ProxiesGroupsTest::TearDown();
    }
    // Ends every wait for a frame or a test, so no step is left suspended.
    void settle() {
        frame.start(0);
        testEnd.start(0);
        waitUntil([&] { return !frame.isActive() && !testEnd.isActive(); });
        QCoreApplication::processEvents();
    }
    void makeModel() {
        if (model) {
            settle();
        }
        model.reset();
        model = std::make_unique<ProxiesTabModel>(ProxiesTabModel::Services{
            .cells = state,
            .measure = [this] { return measure; },
            // Every wait for the frame ends when the test lets the frame pass.
            .afterFrame = [this]() -> QCoro::Task<void> { co_await qCoro(&frame, &QTimer::timeout); },
            .updateCurrentGroupName = [this](const QString& group) { ext->updateCurrentGroupName(group); },
            .selectedProxyName = [this](const QString& group) { return stateExt.getSelectedProxyName(group); },
            .testGroup = [this](std::vector<Proxy> proxies, std::optional<QString> testUrl) -> QCoro::Task<void> {
                tested.push_back(static_cast<int>(proxies.size()));
                testedUrls.push_back(testUrl);
                co_await qCoro(&testEnd, &QTimer::timeout);
            },
            .scrollPositions = scroll,
        });
    }
    // Lets the frame pass and waits for what follows it.
    void passFrame() {
        frame.start(0);
        ASSERT_TRUE(waitUntil([&] { return !frame.isActive(); }));
        QCoreApplication::processEvents();
    }
    std::optional<QString> current() { return stateExt.getCurrentGroupName(); }
    void setQuery(const QString& text) { state.notifier(queryProvider(QueryTag::proxies)).setValue(text); }

    std::shared_ptr<Measure> measure;
    QTimer frame;
    QTimer testEnd;
    QHash<QString, double> scroll;
    std::vector<int> tested;
    std::vector<std::optional<QString>> testedUrls;
    std::unique_ptr<ProxiesTabModel> model;
};

TEST_F(ProxiesTabModelTest, OpensOnTheFirstTabAndStoresItAfterTheFrame) {
    const QStringList names = model->groupNames();
    ASSERT_GE(names.size(), 3);
    EXPECT_EQ(model->currentIndex(), 0);
    EXPECT_EQ(model->tabBuilds(), 1);
    // No stored group: nothing is stored before the frame.
    EXPECT_EQ(current(), std::nullopt);
    ASSERT_NO_FATAL_FAILURE(passFrame());
    ASSERT_TRUE(waitUntil([&] { return current() == names[0]; }));

    // A stored group that is not displayed also opens the first tab and stores it.
    ext->updateCurrentGroupName(QStringLiteral("Gone"));
    ASSERT_TRUE(waitUntil([&] { return current() == QStringLiteral("Gone"); }));
    makeModel();
    EXPECT_EQ(model->currentIndex(), 0);
    ASSERT_NO_FATAL_FAILURE(passFrame());
    EXPECT_TRUE(waitUntil([&] { return current() == names[0]; }));

    // A stored group that is displayed opens its own tab.
    ext->updateCurrentGroupName(names[2]);
    ASSERT_TRUE(waitUntil([&] { return current() == names[2]; }));
    makeModel();
    EXPECT_EQ(model->currentIndex(), 2);
}

TEST_F(ProxiesTabModelTest, OnlyNewGroupNamesMakeTheTabsAnew) {
    const QStringList names = model->groupNames();
    ASSERT_GE(names.size(), 3);
    ASSERT_NO_FATAL_FAILURE(passFrame());
    ASSERT_TRUE(waitUntil([&] { return current() == names[0]; }));
    const int builds = model->tabBuilds();

    // The current group changed elsewhere: the tab stays where it is, nothing is made anew.
    ext->updateCurrentGroupName(names[2]);
    ASSERT_TRUE(waitUntil([&] { return model->currentGroupName() == names[2]; }));
    EXPECT_EQ(model->tabBuilds(), builds);
    EXPECT_EQ(model->currentIndex(), 0);

    // A tab chosen by the user becomes the profile's group after the frame.
    model->selectTab(1);
    EXPECT_EQ(model->currentIndex(), 1);
    EXPECT_EQ(current(), names[2]);
    ASSERT_NO_FATAL_FAILURE(passFrame());
    ASSERT_TRUE(waitUntil([&] { return current() == names[1]; }));
    EXPECT_EQ(model->tabBuilds(), builds);

    // A group added in the core: the tabs are made anew at the current group's position.
    Json groups = core.scenario()["groups"];
    groups["proxies"]["Added"] = Json{{"name", "Added"}, {"type", "Selector"}, {"all", {"a", "b"}}, {"now", "a"}};
    Json all = Json::array({"Added"});
    for (const Json& name : groups["all"]) {
        all.push_back(name);
    }
    groups["all"] = all;
    setScenarioKey("groups", groups);
    loadGroups();
    ASSERT_TRUE(waitUntil([&] { return model->groupNames().size() == names.size() + 1; }));
    EXPECT_EQ(model->tabBuilds(), builds + 1);
    EXPECT_EQ(model->groupNames().at(model->currentIndex()), names[1]);
    ASSERT_NO_FATAL_FAILURE(passFrame());
    EXPECT_EQ(current(), names[1]);
}

TEST_F(ProxiesTabModelTest, ASearchKeepsTheTabsToTheDisplayedGroups) {
    ASSERT_NO_FATAL_FAILURE(passFrame());
    // "b" keeps the groups holding the node b, each with b alone, and hides the others.
    setQuery(QStringLiteral("b"));
    ASSERT_TRUE(waitUntil([&] {
        const std::vector<Group> groups = state.read(proxiesTabStateProvider).groups;
        return std::ranges::all_of(groups, [](const Group& g) { return g.all.size() == 1; });
    }));
    const std::vector<Group> shown = state.read(proxiesTabStateProvider).groups;
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(model->groupNames().size(), static_cast<qsizetype>(shown.size()));
    model->selectTab(1);
    ASSERT_NO_FATAL_FAILURE(passFrame());
    EXPECT_TRUE(waitUntil([&] { return current() == shown[1].name; }));

    // Nothing matches: no tabs.
    setQuery(QStringLiteral("nothing at all"));
    ASSERT_TRUE(waitUntil([&] { return model->groupNames().isEmpty(); }));
    EXPECT_EQ(model->currentIndex(), -1);
    EXPECT_TRUE(model->groups().isEmpty());
}

TEST_F(ProxiesTabModelTest, TheGroupSheetsChoice) {
    const QStringList names = model->groupNames();
    ASSERT_NO_FATAL_FAILURE(passFrame());
    EXPECT_EQ(model->chooseGroup(QStringLiteral("Gone")), -1);
    EXPECT_EQ(model->currentIndex(), 0);
    EXPECT_EQ(model->chooseGroup(names[2]), 2);
    EXPECT_EQ(model->currentIndex(), 2);
    // Stored at once, without a frame.
    EXPECT_TRUE(waitUntil([&] { return current() == names[2]; }));
}

TEST_F(ProxiesTabModelTest, ScrollPositionsAreKeptPerProfileAndGroup) {
    EXPECT_EQ(ProxiesTabModel::storageKey(std::nullopt, QStringLiteral("Proxy")), QStringLiteral("null_proxiesTabList_Proxy"));
    EXPECT_EQ(ProxiesTabModel::storageKey(7, QStringLiteral("Auto")), QStringLiteral("7_proxiesTabList_Auto"));
    model->storeScrollPosition(QStringLiteral("Proxy"), 120);
    EXPECT_EQ(scroll.value(QStringLiteral("%1_proxiesTabList_Proxy").arg(PROFILE_A)), 120);
    EXPECT_EQ(model->scrollPosition(QStringLiteral("Proxy")), 120);
    EXPECT_EQ(model->scrollPosition(QStringLiteral("Auto")), 0);
    // Another profile keeps its own; a new model over the same map finds them again.
    setCurrent(PROFILE_B);
    EXPECT_EQ(model->scrollPosition(QStringLiteral("Proxy")), 0);
    setCurrent(std::nullopt);
    model->storeScrollPosition(QStringLiteral("Proxy"), 40);
    EXPECT_EQ(scroll.value(QStringLiteral("null_proxiesTabList_Proxy")), 40);
    setCurrent(PROFILE_A);
    makeModel();
    EXPECT_EQ(model->scrollPosition(QStringLiteral("Proxy")), 120);

    // A deleted profile's positions go; the others stay.
    state.notifier(profilesProvider).setValue({Profile{.id = PROFILE_A}, Profile{.id = PROFILE_B}});
    setCurrent(PROFILE_B);
    model->storeScrollPosition(QStringLiteral("Proxy"), 70);
    state.notifier(profilesProvider).setValue({Profile{.id = PROFILE_B}});
    EXPECT_FALSE(scroll.contains(QStringLiteral("%1_proxiesTabList_Proxy").arg(PROFILE_A)));
    EXPECT_EQ(scroll.value(QStringLiteral("%1_proxiesTabList_Proxy").arg(PROFILE_B)), 70);
    EXPECT_EQ(scroll.value(QStringLiteral("null_proxiesTabList_Proxy")), 40);
}

TEST_F(ProxiesTabModelTest, ScrollToSelectedTargets) {
    const double row = proxy_card::getItemHeight(ProxyCardType::expand, *measure);
    const int columns = model->columns();
    ASSERT_GE(columns, 2);
    // A page that cannot scroll does not move.
    EXPECT_EQ(model->scrollToSelectedTarget(QStringLiteral("Proxy"), 0), -1);
    // "Proxy" selects "a", its first proxy: the first row, 8 under the top padding.
    EXPECT_DOUBLE_EQ(model->scrollToSelectedTarget(QStringLiteral("Proxy"), 1000), -8 + 16);
    // A selection past the first row: row × R + (row − 1) × 8 + 16, within the extent.
    std::vector<Proxy> members;
    for (int i = 0; i < 3 * columns; ++i) {
        members.push_back(Proxy{QStringLiteral("p%1").arg(i), QStringLiteral("Shadowsocks"), std::nullopt});
    }
    state.notifier(groupsProvider).setValue({Group{GroupType::Selector, members, std::nullopt, std::nullopt, std::nullopt, QString(),
                                                   QStringLiteral("Many")}});
    ASSERT_TRUE(waitUntil([&] { return model->groupNames() == QStringList{QStringLiteral("Many")}; }));
    ext->updateCurrentSelectedMap(QStringLiteral("Many"), QStringLiteral("p%1").arg(2 * columns));
    ASSERT_TRUE(waitUntil([&] { return stateExt.getSelectedProxyName(QStringLiteral("Many")) == QStringLiteral("p%1").arg(2 * columns); }));
    EXPECT_DOUBLE_EQ(model->scrollToSelectedTarget(QStringLiteral("Many"), 10000), 2 * row + 8 + 16);
    EXPECT_DOUBLE_EQ(model->scrollToSelectedTarget(QStringLiteral("Many"), 50), 50);
    // A selected name not among the proxies counts as the first.
    ext->updateCurrentSelectedMap(QStringLiteral("Many"), QStringLiteral("elsewhere"));
    ASSERT_TRUE(waitUntil([&] { return stateExt.getSelectedProxyName(QStringLiteral("Many")) == QStringLiteral("elsewhere"); }));
    EXPECT_DOUBLE_EQ(model->scrollToSelectedTarget(QStringLiteral("Many"), 10000), 8);
}

TEST_F(ProxiesTabModelTest, TheCurrentGroupsTestRunsOnceAtATime) {
    const QStringList names = model->groupNames();
    ASSERT_NO_FATAL_FAILURE(passFrame());
    ASSERT_TRUE(waitUntil([&] { return model->currentGroupName() == names[0]; }));
    const Group first = state.read(proxiesTabStateProvider).groups.front();
    model->testCurrentGroup();
    EXPECT_TRUE(model->testing());
    model->testCurrentGroup();
    ASSERT_EQ(tested, std::vector<int>{static_cast<int>(first.all.size())});
    EXPECT_EQ(testedUrls.front(), first.testUrl);
    testEnd.start(0);
    ASSERT_TRUE(waitUntil([&] { return !model->testing(); }));

    // A current group that is not displayed: the test runs over nothing.
    ext->updateCurrentGroupName(QStringLiteral("Gone"));
    ASSERT_TRUE(waitUntil([&] { return model->currentGroupName() == QStringLiteral("Gone"); }));
    model->testCurrentGroup();
    ASSERT_EQ(tested.size(), 2u);
    EXPECT_EQ(tested.back(), 0);
    EXPECT_EQ(testedUrls.back(), std::nullopt);
    testEnd.start(0);
    EXPECT_TRUE(waitUntil([&] { return !model->testing(); }));
}

}  // namespace proxies_tab_model_test
