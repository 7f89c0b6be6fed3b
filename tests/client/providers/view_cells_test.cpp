/*
 * Sets base providers such as view size, settings, profiles, groups and the search query through
 * the fixture's container, then checks the navigation, layout and proxy page cells derived from
 * them. Several tests watch a cell first and change its inputs afterwards, so a passing value also
 * shows that the cell recomputes. Where count() is compared, it shows which input changes must not
 * reach the watcher. Table rows run one after another against the same container, so each row sets
 * the inputs it depends on.
 */
#include "providers/state/view_state_cells.h"

#include <gtest/gtest.h>

#include "derived_state_fixture.h"
#include "providers/state/core_state_cells.h"
#include "providers/state/state_rules.h"

namespace {

class ViewCellsTest : public DerivedStateTest {
protected:
    // The height stays at 700 so that width is the only part of the view size a test varies.
    void setViewWidth(double width) { container.notifier(viewSizeProvider).setValue(ViewSize{width, 700}); }
    void setSideWidth(double width) { container.notifier(sideWidthProvider).setValue(width); }

    // Keeps only the label of each item, in order, so an expected list pins content and sequence
    // without the other fields.
    static std::vector<PageLabel> labels(const std::vector<NavigationItem>& items) {
        std::vector<PageLabel> out;
        for (const auto& item : items) {
            out.push_back(item.label);
        }
        return out;
    }
};

using P = PageLabel;

TEST_F(ViewCellsTest, navigationItemsByViewWidthAndTheLogsSetting) {
    auto current = watch(currentNavigationItemsStateProvider);
    // A width of 600 still gets the short list with tools; 600.5 already spreads connections,
    // share and settings out as items of their own. The logs setting adds a last item only to the
    // wide list, so at 600 both settings give the same four labels.
    const struct {
        double width;
        bool openLogs;
        std::vector<PageLabel> items;
    } cases[] = {
        {600, false, {P::dashboard, P::account, P::store, P::tools}},
        {600, true, {P::dashboard, P::account, P::store, P::tools}},
        {600.5, false, {P::dashboard, P::account, P::store, P::connections, P::share, P::settings}},
        {600.5, true, {P::dashboard, P::account, P::store, P::connections, P::share, P::settings, P::logs}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        setViewWidth(c.width);
        updateApp([&c](AppSettingProps& app) { app.openLogs = c.openLogs; });
        EXPECT_EQ(labels(current.value().value), c.items);
    }
}

TEST_F(ViewCellsTest, currentIndexIsTheLastMatchOrZero) {
    setViewWidth(1000);
    auto navigation = watch(navigationStateProvider);
    container.notifier(currentPageLabelProvider).setValue(PageLabel::settings);
    // The wide list runs dashboard 0, account 1, store 2, connections 3, share 4, settings 5. Logs
    // would come after settings, so the index holds with either logs setting.
    EXPECT_EQ(navigation.value().currentIndex, 5);
    container.notifier(currentPageLabelProvider).setValue(PageLabel::proxies);  // not among the items
    EXPECT_EQ(navigation.value().currentIndex, 0);
    NavigationItem repeated;
    repeated.label = PageLabel::store;
    // Store stands at positions 0 and 2. A first-match search would give 0, which could not be
    // told from the no-match fallback; 2 proves that the last match wins.
    const auto state = NavigationState::make(PageLabel::store, {repeated, NavigationItem{}, repeated}, ViewMode::desktop, std::nullopt);
    EXPECT_EQ(state.currentIndex, 2);
}

TEST_F(ViewCellsTest, moreToolsOnlyInTheMobileMode) {
    auto more = watch(moreToolsSelectorStateProvider);
    // Holds what the mobile navigation leaves out. In the wider modes the list is empty even with
    // logs on, as those labels are navigation items there already.
    const struct {
        double width;
        bool openLogs;
        std::vector<PageLabel> items;
    } cases[] = {
        {500, false, {P::connections, P::share, P::settings}},
        {500, true, {P::connections, P::share, P::settings, P::logs}},
        {700, true, {}},   // laptop
        {1200, true, {}},  // desktop
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        setViewWidth(c.width);
        updateApp([&c](AppSettingProps& app) { app.openLogs = c.openLogs; });
        EXPECT_EQ(labels(more.value().navigationItems), c.items);
    }
}

TEST_F(ViewCellsTest, layoutCells) {
    auto content = watch(contentWidthProvider);
    auto profiles = watch(profilesStateProvider);
    auto columns = watch(getProxiesColumnsProvider);
    // Content width is view minus side, as in 1080 - 80 = 1000. At one width, loose gives one
    // proxy column fewer than standard and tight one more. The pair 1000 and 1001 marks a step
    // from 4 to 5 standard columns while the profile columns stay at 3, and the zero rows show
    // that both counts keep at least one column without any width.
    const struct {
        double view;
        double side;
        ProxiesLayout layout;
        double contentWidth;
        int profileColumns;
        int proxyColumns;
    } cases[] = {
        {0, 0, ProxiesLayout::loose, 0, 1, 1},
        {0, 0, ProxiesLayout::standard, 0, 1, 2},
        {0, 0, ProxiesLayout::tight, 0, 1, 3},
        {1080, 80, ProxiesLayout::loose, 1000, 3, 3},
        {1080, 80, ProxiesLayout::standard, 1000, 3, 4},
        {1080, 80, ProxiesLayout::tight, 1000, 3, 5},
        {1081, 80, ProxiesLayout::standard, 1001, 3, 5},
        {639, 80, ProxiesLayout::standard, 559, 1, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contentWidth);
        setViewWidth(c.view);
        setSideWidth(c.side);
        // The updater gets the style by value and returns it, so only the layout differs and the
        // other style fields keep what they had.
        container.notifier(proxiesStyleSettingProvider).update([&c](ProxiesStyleProps style) {
            style.layout = c.layout;
            return style;
        });
        EXPECT_EQ(content.value(), c.contentWidth);
        EXPECT_EQ(profiles.value().columns, c.profileColumns);
        EXPECT_EQ(columns.value(), c.proxyColumns);
    }
    for (double width : {0.0, 600.0, 1920.0}) {
        setViewWidth(width);
        EXPECT_EQ(container.read(overlayTopOffsetProvider), 96.0);
    }
}

TEST_F(ViewCellsTest, anUnboundHotKeyActionIsABindingWithoutKey) {
    HotKeyAction bound{HotAction::mode, 4, {}};
    bound.modifiers.insert(KeyboardModifier::control);
    container.notifier(hotKeyActionsProvider).setValue({bound});
    EXPECT_EQ(container.read(getHotKeyActionProvider(HotAction::mode)), bound);
    // Looking up an action with no stored binding is not an error: the answer carries the action
    // asked for, with no key and no modifiers.
    const HotKeyAction unbound = container.read(getHotKeyActionProvider(HotAction::tun));
    EXPECT_EQ(unbound.action, HotAction::tun);
    EXPECT_EQ(unbound.key, std::nullopt);
    EXPECT_TRUE(unbound.modifiers.empty());
}

TEST_F(ViewCellsTest, checkIpFollowsInitCounterAndCard) {
    auto checkIp = watch(checkIpProvider);
    // Replaces the widget list first, so that the third part is false whatever the default
    // dashboard holds.
    updateApp([](AppSettingProps& app) { app.dashboardWidgets = {DashboardWidget::networkSpeed}; });
    EXPECT_EQ(checkIp.value(), (VM3<bool, int, bool>{false, 0, false}));
    container.notifier(initProvider).setValue(true);
    container.notifier(checkIpNumProvider).add();
    updateApp([](AppSettingProps& app) { app.dashboardWidgets = {DashboardWidget::networkDetection}; });
    // The parts are the init flag, the counter and whether networkDetection is among the dashboard
    // widgets.
    EXPECT_EQ(checkIp.value(), (VM3<bool, int, bool>{true, 1, true}));
    const int changes = checkIp.count();
    setViewWidth(900);  // the content width moves the dashboard, not the check
    // The list changes but still contains networkDetection, so the derived triple stays equal and
    // the watcher must not be told.
    updateApp([](AppSettingProps& app) { app.dashboardWidgets = {DashboardWidget::networkDetection, DashboardWidget::networkSpeed}; });
    EXPECT_EQ(checkIp.count(), changes);
}

TEST_F(ViewCellsTest, tabControllerChangesOnlyWithNamesOrTheOpenTab) {
    setMode(Mode::global);
    setGroups({group("A", {node("n1"), node("n2")}), group("B", {node("n3")})});
    Profile p = profile(1, {{"A", "n1"}});
    p.currentGroupName = QStringLiteral("A");
    setProfiles({p});
    setCurrentProfile(1);
    auto controller = watch(proxiesTabControllerStateProvider);
    EXPECT_EQ(controller.value().a, (std::vector<QString>{"A", "B"}));
    EXPECT_EQ(controller.value().b, QStringLiteral("A"));

    setGroups({group("A", {node("n1"), node("n2"), node("n4")}), group("B", {node("n3")})});  // a new node
    // p is a local copy; an edit reaches the cell only through the next setProfiles.
    p.selectedMap = {{"A", "n2"}};
    setProfiles({p});
    container.notifier(proxiesStyleSettingProvider).update([](ProxiesStyleProps style) {
        style.cardType = ProxyCardType::shrink;
        return style;
    });
    // The nodes of a group, the selected node and the card style have changed, but neither the
    // group names nor the open tab.
    EXPECT_EQ(controller.count(), 0);

    p.currentGroupName = QStringLiteral("B");
    setProfiles({p});
    EXPECT_EQ(controller.count(), 1);
    // Only B holds n3, so the search drops A from the names. That is a second change although the
    // profile's open group is still B.
    container.notifier(queryProvider(QueryTag::proxies)).setValue(QStringLiteral("n3"));
    EXPECT_EQ(controller.count(), 2);
    EXPECT_EQ(controller.value().a, std::vector<QString>{"B"});
}

TEST_F(ViewCellsTest, proxiesListStateCarriesFilteredGroupsAndUnfolds) {
    setMode(Mode::global);
    setGroups({group("A", {node("hk"), node("jp")}), group("B", {node("us")})});
    Profile p = profile(1);
    p.unfoldSet.insert(QStringLiteral("A"));
    setProfiles({p});
    setCurrentProfile(1);
    // The query is upper case and the node lower case, so the match must ignore case. Group A
    // keeps one of its two nodes, and B, left with none, disappears.
    container.notifier(queryProvider(QueryTag::proxies)).setValue(QStringLiteral("JP"));
    auto list = watch(proxiesListStateProvider);
    ASSERT_EQ(list.value().groups.size(), 1u);
    EXPECT_EQ(list.value().groups[0].all.size(), 1u);
    EXPECT_TRUE(list.value().currentUnfoldSet.contains(QStringLiteral("A")));
    // No width or layout is set in this test, so 2 rests on the starting values of those inputs.
    EXPECT_EQ(list.value().columns, 2);
}

}  // namespace
