// The proxies list's view model over the test application's groups: the layout follows the list
// state, folding writes the unfold set to the current profile's row, the item window holds only
// what the viewport intersects, the pinned header follows the scroll, and the scroll targets.

#include <gtest/gtest.h>

#include <QtTest/QAbstractItemModelTester>

#include <memory>

#include "client/controller/proxies_groups_fixture.h"
#include "pages/proxies/proxies_list_model.h"
#include "pages/proxies/proxy_card_model.h"
#include "providers/state/core_state_cells.h"
#include "providers/state/view_state_cells.h"
#include "theme/measure.h"
#include "theme/theme.h"

namespace proxies_list_model_test {

using namespace proxies_groups;

class ProxiesListModelTest : public ProxiesGroupsTest {
protected:
    void SetUp() override {
        ProxiesGroupsTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        const auto& type = TypeScale::material3();
        measure = std::make_shared<Measure>(
            Measure::Styles{type.bodyMedium, type.bodySmall, type.labelSmall, type.titleMedium, type.titleSmall}, 1.0);
        makeModel();
    }
    void makeModel() {
        tester.reset();
        model.reset();
        model = std::make_unique<ProxiesListModel>(ProxiesListModel::Services{
            .cells = state,
            .measure = [this] { return measure; },
            .storeUnfoldSet = [this](OrderedSet<QString> set) { ext->updateCurrentUnfoldSet(std::move(set)); },
            .selectedProxyName = [this](const QString& group) { return stateExt.getSelectedProxyName(group); },
            .testGroup = [this](std::vector<Proxy> proxies, std::optional<QString> testUrl) {
                ++groupTests;
                return delayTest(services(), std::move(proxies), std::move(testUrl));
            },
        });
        tester = std::make_unique<QAbstractItemModelTester>(model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    }
    void TearDown() override {
        tester.reset();
        model.reset();
        ProxiesGroupsTest::TearDown();
    }
    std::vector<Group> groups() { return state.read(proxiesListStateProvider).groups; }
    qsizetype indexOf(const QString& name) {
        const auto g = groups();
        const auto found = std::ranges::find(g, name, &Group::name);
        return found == g.end() ? -1 : found - g.begin();
    }

    std::shared_ptr<Measure> measure;
    int groupTests = 0;
    std::unique_ptr<ProxiesListModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(ProxiesListModelTest, FoldingStoresTheUnfoldSetAndGrowsTheLayout) {
    const auto shown = groups();
    ASSERT_GE(shown.size(), 2u);
    const double header = model->headerHeight();
    ASSERT_GT(header, 0);
    // Every group starts folded: a header and a spacer each.
    EXPECT_DOUBLE_EQ(model->contentHeight(), static_cast<double>(shown.size()) * (header + 8));

    // A list that does not scroll needs no move.
    model->setViewport(0, 2000, 0);
    EXPECT_EQ(model->toggleFold(QStringLiteral("Proxy")), -1);
    ASSERT_TRUE(waitUntil([&] { return model->isExpanded(QStringLiteral("Proxy")); }));
    const auto row = SelectionTest::stored();
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->unfoldSet.contains(QStringLiteral("Proxy")));
    const qsizetype proxyRows = (static_cast<qsizetype>(shown[static_cast<std::size_t>(indexOf(QStringLiteral("Proxy")))].all.size()) +
                                 model->columns() - 1) / model->columns();
    EXPECT_DOUBLE_EQ(model->contentHeight(), static_cast<double>(shown.size()) * (header + 8) +
                                                 static_cast<double>(proxyRows) * (proxy_card::getItemHeight(ProxyCardType::expand, *measure) + 8));

    model->toggleFold(QStringLiteral("Proxy"));
    ASSERT_TRUE(waitUntil([&] { return !model->isExpanded(QStringLiteral("Proxy")); }));
    EXPECT_FALSE(SelectionTest::stored()->unfoldSet.contains(QStringLiteral("Proxy")));
}

TEST_F(ProxiesListModelTest, WindowAndPinnedHeaderFollowTheScroll) {
    for (const Group& g : groups()) {
        model->toggleFold(g.name);
        ASSERT_TRUE(waitUntil([&] { return model->isExpanded(g.name); }));
    }
    const auto& layout = model->layout();
    ASSERT_GE(layout.headerOffsets.size(), 2u);
    const double viewport = 120;
    const double max = layout.total - viewport;
    model->setViewport(0, viewport, max);
    EXPECT_EQ(model->pinnedIndex(), 0);
    EXPECT_EQ(model->pinnedGroup(), groups().front().name);
    // Only items intersecting the viewport (under the list's top padding) are rows.
    const int live = model->rowCount();
    EXPECT_LT(live, static_cast<int>(layout.items.size()));
    for (int r = 0; r < live; ++r) {
        EXPECT_LT(model->data(model->index(r), ProxiesListModel::YRole).toDouble(), viewport - 16);
    }

    // Just before the second header the first is pushed by the overlap; at it the second pins.
    const double next = layout.headerOffsets[1];
    model->setViewport(next - 4, viewport, max);
    EXPECT_EQ(model->pinnedIndex(), 0);
    EXPECT_DOUBLE_EQ(model->pinnedPush(), model->headerHeight() + 8 - 4);
    model->setViewport(next, viewport, max);
    EXPECT_EQ(model->pinnedIndex(), 1);
    EXPECT_DOUBLE_EQ(model->pinnedPush(), 0);
    // The second header is among the rows at its computed y.
    bool found = false;
    for (int r = 0; r < model->rowCount(); ++r) {
        const QModelIndex at = model->index(r);
        if (model->data(at, ProxiesListModel::KindRole).toString() == u"header" &&
            model->data(at, ProxiesListModel::GroupNameRole).toString() == groups()[1].name) {
            found = true;
            EXPECT_DOUBLE_EQ(model->data(at, ProxiesListModel::YRole).toDouble(), next);
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(ProxiesListModelTest, ASecondPressDuringAGroupTestStartsNoSecondTest) {
    model->testGroup(QStringLiteral("Proxy"));
    EXPECT_TRUE(model->isTesting(QStringLiteral("Proxy")));
    model->testGroup(QStringLiteral("Proxy"));
    EXPECT_EQ(groupTests, 1);
    ASSERT_TRUE(waitUntil([&] { return !model->isTesting(QStringLiteral("Proxy")); }));
    model->testGroup(QStringLiteral("Proxy"));
    EXPECT_EQ(groupTests, 2);
    ASSERT_TRUE(waitUntil([&] { return !model->isTesting(QStringLiteral("Proxy")); }));
    EXPECT_EQ(model->headerInfo(QStringLiteral("Proxy")).value(QStringLiteral("subtitle")).toString(), QStringLiteral("Selector · a"));
}

TEST_F(ProxiesListModelTest, ScrollTargetsOfTheSelectedProxyAndOfAFold) {
    for (const Group& g : groups()) {
        model->toggleFold(g.name);
        ASSERT_TRUE(waitUntil([&] { return model->isExpanded(g.name); }));
    }
    const auto& layout = model->layout();
    const double max = layout.total - 100;
    model->setViewport(0, 100, max);
    // "Proxy" selects "a", its first member: the target is its header offset.
    const qsizetype proxy = indexOf(QStringLiteral("Proxy"));
    ASSERT_GE(proxy, 0);
    EXPECT_DOUBLE_EQ(model->scrollToSelectedTarget(QStringLiteral("Proxy")),
                     std::min(layout.headerOffsets[static_cast<std::size_t>(proxy)], max));
    // A group not displayed counts as the first group.
    EXPECT_DOUBLE_EQ(model->scrollToSelectedTarget(QStringLiteral("nothing")), 0);

    // Folding the last group from the top brings its header up from below, 24 free under it.
    const QString last = groups().back().name;
    const double start = layout.headerOffsets.back();
    EXPECT_DOUBLE_EQ(model->toggleFold(last), std::min(start + model->headerHeight() - 100 + 24, max));
}

TEST_F(ProxiesListModelTest, ThePinnedHeaderMovesWithoutResettingTheModelAndUnfoldsAreKept) {
    for (const Group& g : groups()) {
        model->toggleFold(g.name);
        ASSERT_TRUE(waitUntil([&] { return model->isExpanded(g.name); }));
    }
    const auto& layout = model->layout();
    const double viewport = 200;
    const double max = layout.total - viewport;
    model->setViewport(0, viewport, max);
    int resets = 0;
    int pinnedMoves = 0;
    QObject::connect(model.get(), &QAbstractItemModel::modelReset, [&] { ++resets; });
    QObject::connect(model.get(), &ProxiesListModel::pinnedChanged, [&] { ++pinnedMoves; });
    // Scrolling in small steps past every header: the pinned header changes, rows only come
    // and go at the window's ends.
    for (double y = 0; y <= max; y += 10) {
        model->setViewport(y, viewport, max);
    }
    EXPECT_EQ(model->pinnedIndex(), static_cast<int>(layout.headerOffsets.size()) - 1);
    EXPECT_GT(pinnedMoves, static_cast<int>(layout.headerOffsets.size()) - 1);
    EXPECT_EQ(resets, 0);

    // The last group's header fully visible: folding it does not scroll.
    const QString last = groups().back().name;
    model->setViewport(layout.headerOffsets.back() - 10, viewport, max);
    EXPECT_EQ(model->toggleFold(last), -1);
    ASSERT_TRUE(waitUntil([&] { return !model->isExpanded(last); }));

    // The unfold set is stored in the profile's row, and a new list shows the same folds.
    const std::optional<Profile> row = SelectionTest::stored();
    ASSERT_TRUE(row);
    EXPECT_FALSE(row->unfoldSet.contains(last));
    EXPECT_TRUE(row->unfoldSet.contains(groups().front().name));
    makeModel();
    EXPECT_TRUE(model->isExpanded(groups().front().name));
    EXPECT_FALSE(model->isExpanded(last));
}

}  // namespace proxies_list_model_test
