// The node page's filters, counts and rows in their sections.

#include <gtest/gtest.h>

#include "pages/node_selection/node_selection_rules.h"
#include "support/local_zone.h"

namespace node_selection_rules_test {
namespace {

using node_selection::FilterItem;
using node_selection::FilterLabels;
using node_selection::ListInputs;
using node_selection::LatencyView;
using node_selection::ListTexts;
using node_selection::RowKind;
using node_selection::filterItems;
using node_selection::filterProxies;
using node_selection::latencyView;
using node_selection::listRows;
using node_selection::pageNodes;
using node_selection::shownKey;
using node_selection::updatedAtTime;
using NodeRow = node_selection::Row;

Proxy node(const QString& name) { return Proxy{.name = name, .type = QStringLiteral("Shadowsocks")}; }

// Selector "Proxy" over "Auto", four nodes and an information node, and "GLOBAL".
std::vector<Group> groups() {
    // The first member and the last are there to be dropped: "Auto" is a group, not a node, and
    // the last name tells the remaining traffic. The four between them are the nodes the tests
    // expect.
    return {
        Group{.type = GroupType::Selector,
              .all = {Proxy{.name = QStringLiteral("Auto"), .type = QStringLiteral("URLTest")}, node(QStringLiteral("🇸🇪 Sweden 01")),
                      node(QStringLiteral("HK 02")), node(QStringLiteral("US 03")), node(QStringLiteral("Seoul 04")),
                      node(QStringLiteral("剩余流量：10GB"))},
              .name = QStringLiteral("Proxy")},
        Group{.type = GroupType::URLTest, .all = {node(QStringLiteral("HK 02"))}, .name = QStringLiteral("Auto")},
    };
}

// A region without a name here is labelled with its own key, so "JP" would read "JP".
FilterLabels labels() {
    return FilterLabels{
        .all = QStringLiteral("All lines"),
        .vip = QStringLiteral("★ VIP lines"),
        .other = QStringLiteral("Other"),
        .regionName = [](const QString& key) {
            static const QHash<QString, QString> names{{QStringLiteral("DE"), QStringLiteral("Germany")},
                                                       {QStringLiteral("SE"), QStringLiteral("Sweden")},
                                                       {QStringLiteral("US"), QStringLiteral("United States")},
                                                       {QStringLiteral("HK"), QStringLiteral("Hong Kong")}};
            return names.value(key, key);
        },
    };
}

// Texts that the expectations spell out are close to real ones; the others are short markers,
// because shape() prints a fixed word for those rows.
ListTexts texts() {
    return ListTexts{
        .autoSelect = QStringLiteral("Auto select"),
        .autoSelectDesc = QStringLiteral("desc"),
        .autoPausedPinned = QStringLiteral("Paused · you pinned a node"),
        .autoVia = [](const QString& node) { return QStringLiteral("via ") + node; },
        .vipRowBenefit = QStringLiteral("Members only · Low load"),
        .vipSectionTitle = QStringLiteral("★ VIP lines"),
        .vipSectionTitleLocked = QStringLiteral("★ VIP lines · Members only"),
        .standardSectionTitle = QStringLiteral("Standard lines"),
        .vipUnlockCta = QStringLiteral("upsell"),
        .blockedLegend = QStringLiteral("legend"),
        .vipIntroUnlocked = QStringLiteral("intro"),
        .timeout = QStringLiteral("Timeout"),
    };
}

QStringList names(const std::vector<Proxy>& nodes) {
    QStringList out;
    for (const Proxy& p : nodes) {
        out << p.name;
    }
    return out;
}

// Writes each row as one string so that a whole list compares at a glance. "[" opens a card, "]"
// closes it and "]~" closes a dashed one; a card of a single row reads "[auto]". Labels, gaps and
// the upsell stand outside the brackets unless the row says otherwise.
QStringList shape(const std::vector<NodeRow>& rows) {
    QStringList out;
    for (const NodeRow& row : rows) {
        QString text;
        // There is no default branch, so a compiler can point out a new row kind; at run time it
        // would show as an empty text.
        switch (row.kind) {
        case RowKind::automatic: text = QStringLiteral("auto"); break;
        case RowKind::sectionLabel: text = QStringLiteral("label ") + row.title; break;
        case RowKind::intro: text = QStringLiteral("intro"); break;
        case RowKind::node: text = row.title; break;
        case RowKind::locked: text = QStringLiteral("locked ") + row.title + QStringLiteral(" / ") + row.subtitle; break;
        case RowKind::upsell: text = QStringLiteral("upsell"); break;
        case RowKind::legend: text = QStringLiteral("legend"); break;
        case RowKind::gap: text = QStringLiteral("gap"); break;
        }
        if (row.firstInCard) {
            text = QStringLiteral("[") + text;
        }
        // Dashing is printed at the last row of a card alone, so a dashed first row leaves no mark
        // of its own.
        if (row.lastInCard) {
            text += row.dashed ? QStringLiteral("]~") : QStringLiteral("]");
        }
        out << text;
    }
    return out;
}

// Regions are found by text within the name, so one node can count under several: the region
// counts add up to 5 for 4 nodes. Filters without a match are left out of the rail, as is the VIP
// filter when there are no VIP lines.
TEST(NodeSelectionRules, PageNodesAndRegionFilters) {
    const std::vector<Proxy> nodes = pageNodes(groups());
    EXPECT_EQ(names(nodes), (QStringList{QStringLiteral("🇸🇪 Sweden 01"), QStringLiteral("HK 02"), QStringLiteral("US 03"),
                                         QStringLiteral("Seoul 04")}));

    const std::vector<FilterItem> items = filterItems(nodes, VipLinesView{}, labels());
    QStringList rail;
    for (const FilterItem& item : items) {
        rail << item.label + QStringLiteral(" ") + QString::number(item.count);
    }
    // "Sweden" contains "de", "Seoul" contains "se"; no node is left for "Other".
    EXPECT_EQ(rail, (QStringList{QStringLiteral("All lines 4"), QStringLiteral("Germany 1"), QStringLiteral("Sweden 2"),
                                 QStringLiteral("United States 1"), QStringLiteral("Hong Kong 1")}));

    // "Other" collects the names that match no region, here Tokyo and Mars. An unknown key gives
    // an empty list, not the full one.
    const std::vector<Proxy> mixed{node(QStringLiteral("Tokyo")), node(QStringLiteral("HK 02")), node(QStringLiteral("Mars"))};
    EXPECT_EQ(names(filterProxies(mixed, QStringLiteral("Other"), {})), (QStringList{QStringLiteral("Tokyo"), QStringLiteral("Mars")}));
    EXPECT_TRUE(filterProxies(mixed, QStringLiteral("XX"), {}).empty());

    // A key stays while the rail has it. No node matches JP, so that choice falls back to "All".
    EXPECT_EQ(shownKey(items, QStringLiteral("SE")), QStringLiteral("SE"));
    EXPECT_EQ(shownKey(items, QStringLiteral("JP")), QStringLiteral("All"));
    EXPECT_TRUE(pageNodes({}).empty());
}

// Locked rows count although they are not among the page's nodes: All is 4 nodes plus 2 locked
// rows, 6, and VIP is 1 named node plus the same 2, 3. The VIP filter comes directly after All.
TEST(NodeSelectionRules, VipFilterCountsVipNamesAndLockedRows) {
    VipLinesView vip;
    vip.vipNames.insert(QStringLiteral("US 03"));
    vip.lockedRows = {LockedVipNode{.name = QStringLiteral("JP 09"), .region = QStringLiteral("JP"), .city = QStringLiteral("Osaka")},
                      LockedVipNode{.name = QStringLiteral("X")}};
    const std::vector<FilterItem> items = filterItems(pageNodes(groups()), vip, labels());
    // Guards the two indexed reads that follow.
    ASSERT_GE(items.size(), 2u);
    EXPECT_EQ(items[0], (FilterItem{.key = QStringLiteral("All"), .label = QStringLiteral("All lines"), .count = 6}));
    EXPECT_EQ(items[1], (FilterItem{.key = QStringLiteral("★VIP"), .label = QStringLiteral("★ VIP lines"), .count = 3, .vip = true}));
}

// Under "All", VIP lines get a section of their own, and a VIP node such as US 03 moves there out
// of the standard section. Under a region, or without VIP lines, there is a single card.
TEST(NodeSelectionRules, SectionsFollowTheFilterAndTheTiers) {
    const std::vector<Proxy> ranked = pageNodes(groups());
    VipLinesView free;
    free.vipNames.insert(QStringLiteral("US 03"));
    free.lockedRows = {LockedVipNode{.name = QStringLiteral("JP 09"), .city = QStringLiteral("Osaka")},
                       LockedVipNode{.name = QStringLiteral("X")}};
    // The same locked rows without a usable VIP name: this alone switches the section to the
    // members-only title and the dashed card.
    VipLinesView lockedOnly;
    lockedOnly.lockedRows = free.lockedRows;
    // The city is optional; "X" has none and gets the bare text without a separator.
    const auto lockedSubtitle = [](const LockedVipNode& n) {
        return n.city ? *n.city + QStringLiteral(" · Available to members") : QStringLiteral("Available to members");
    };
    struct Case {
        const char* name;
        QString key;
        VipLinesView vip;
        bool blockedHk;
        QStringList rows;
    };
    // The legend appears in the two cases where HK 02 is blocked, as the last row inside the card
    // with the nodes. The automatic row has a card to itself when a VIP section follows and
    // otherwise opens the common card.
    const Case cases[] = {
        {"free, all",
         QStringLiteral("All"),
         free,
         false,
         {QStringLiteral("[auto]"), QStringLiteral("gap"), QStringLiteral("label ★ VIP lines"), QStringLiteral("[US 03"),
          QStringLiteral("locked JP 09 / Osaka · Available to members"), QStringLiteral("locked X / Available to members]"),
          QStringLiteral("upsell"), QStringLiteral("gap"), QStringLiteral("label Standard lines"), QStringLiteral("[🇸🇪 Sweden 01"),
          QStringLiteral("HK 02"), QStringLiteral("Seoul 04]")}},
        {"locked rows only: dashed, the members-only title",
         QStringLiteral("All"),
         lockedOnly,
         true,
         {QStringLiteral("[auto]"), QStringLiteral("gap"), QStringLiteral("label ★ VIP lines · Members only"),
          QStringLiteral("[locked JP 09 / Osaka · Available to members"), QStringLiteral("locked X / Available to members]~"),
          QStringLiteral("upsell"), QStringLiteral("gap"), QStringLiteral("label Standard lines"), QStringLiteral("[🇸🇪 Sweden 01"),
          QStringLiteral("HK 02"), QStringLiteral("US 03"), QStringLiteral("Seoul 04"), QStringLiteral("legend]")}},
        {"a region: one card, no automatic or locked rows",
         QStringLiteral("US"),
         free,
         false,
         {QStringLiteral("[US 03]")}},
        {"no VIP section: one card with the legend",
         QStringLiteral("All"),
         VipLinesView{},
         true,
         {QStringLiteral("[auto"), QStringLiteral("🇸🇪 Sweden 01"), QStringLiteral("HK 02"), QStringLiteral("US 03"),
          QStringLiteral("Seoul 04"), QStringLiteral("legend]")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The nodes arrive already filtered by the same key. listRows still needs the key itself,
        // since under "US" it must also leave out the automatic and locked rows. Callbacks not set
        // here stay empty, and listRows has to cope with that.
        const ListInputs in{
            .filterKey = c.key,
            .automatic = {Proxy{.name = QStringLiteral("Auto"), .type = QStringLiteral("URLTest")}},
            .ranked = filterProxies(ranked, c.key, c.vip),
            .vip = c.vip,
            .blocked = [&c](const QString& n) { return c.blockedHk && n == QStringLiteral("HK 02"); },
            .lockedSubtitle = lockedSubtitle,
        };
        EXPECT_EQ(shape(listRows(in, texts())), c.rows);
    }
}

// One builder gives the rows for two situations: a member without a pin, and an account barred
// from US 03 that has pinned HK 02. Selection stays on "Auto" in both, so differences come from
// the pin and the exclusion.
TEST(NodeSelectionRules, RowsMarkSelectionPinsBlockedAndVipBenefit) {
    VipLinesView vip;
    vip.vipNames.insert(QStringLiteral("US 03"));
    const auto rowsWith = [&vip](const QString& pinned, bool excluded) {
        return listRows(
            ListInputs{
                .automatic = {Proxy{.name = QStringLiteral("Auto"), .type = QStringLiteral("URLTest")}},
                .ranked = {node(QStringLiteral("US 03")), node(QStringLiteral("HK 02"))},
                .vip = vip,
                .selected = QStringLiteral("Auto"),
                .pinned = pinned,
                .blocked = [](const QString& n) { return n == QStringLiteral("HK 02"); },
                .excluded = [excluded](const QString& n) { return excluded && n == QStringLiteral("US 03"); },
                .autoNowOf = [](const QString&) { return QStringLiteral("HK 02"); },
            },
            texts());
    };
    // The name must be among the rows, as the result is dereferenced unchecked. The row is
    // returned as a copy and does not depend on the list.
    const auto find = [](const std::vector<NodeRow>& rows, const QString& name) {
        return *std::find_if(rows.begin(), rows.end(), [&name](const NodeRow& r) { return r.name == name; });
    };

    const std::vector<NodeRow> member = rowsWith(QString(), false);
    EXPECT_TRUE(find(member, QStringLiteral("Auto")).selected);
    EXPECT_EQ(find(member, QStringLiteral("Auto")).trailing, QStringLiteral("via HK 02"));
    // The benefit is appended to the node's type, and just for a VIP name that is not excluded.
    EXPECT_EQ(find(member, QStringLiteral("US 03")).subtitle, QStringLiteral("Shadowsocks · Members only · Low load"));
    const NodeRow hk = find(member, QStringLiteral("HK 02"));
    EXPECT_TRUE(hk.blocked);
    EXPECT_TRUE(hk.dimmed);

    const std::vector<NodeRow> pinned = rowsWith(QStringLiteral("HK 02"), true);
    // A pin overrides the selection: "Auto" is still the selected name, yet its row is dimmed,
    // shown as unselected and loses the "via HK 02" text that the callback would still supply.
    const NodeRow automatic = find(pinned, QStringLiteral("Auto"));
    EXPECT_EQ(automatic.subtitle, QStringLiteral("Paused · you pinned a node"));
    EXPECT_TRUE(automatic.dimmed);
    EXPECT_FALSE(automatic.selected);
    EXPECT_TRUE(automatic.trailing.isEmpty());
    EXPECT_TRUE(find(pinned, QStringLiteral("HK 02")).pinned);
    // A free account's VIP line: no benefit, not pinnable.
    EXPECT_EQ(find(pinned, QStringLiteral("US 03")).subtitle, QStringLiteral("Shadowsocks"));
    EXPECT_FALSE(find(pinned, QStringLiteral("US 03")).usable);
}

// The rows show the stored latencies that a test all leaves; a blocked row shows its tag instead.
TEST(NodeSelectionRules, NodeRowsShowTheirStoredLatencies) {
    // No value means no result yet, 0 a test in progress and a negative number a timeout. Measured
    // values are green below 200 ms, orange from 200 to 499 and red from 500; the pairs 199/200
    // and 499/500 hold those borders.
    const struct {
        std::optional<qint64> delay;
        LatencyView view;
    } cases[] = {
        {std::nullopt, {.tone = QStringLiteral("none")}},
        {0, {.tone = QStringLiteral("testing")}},
        {-1, {.text = QStringLiteral("Timeout"), .tone = QStringLiteral("red")}},
        {100, {.text = QStringLiteral("100ms"), .tone = QStringLiteral("green")}},
        {199, {.text = QStringLiteral("199ms"), .tone = QStringLiteral("green")}},
        {200, {.text = QStringLiteral("200ms"), .tone = QStringLiteral("orange")}},
        {499, {.text = QStringLiteral("499ms"), .tone = QStringLiteral("orange")}},
        {500, {.text = QStringLiteral("500ms"), .tone = QStringLiteral("red")}},
    };
    for (const auto& c : cases) {
        // -99 labels the case without a value in a failure message, as no other case uses it.
        EXPECT_EQ(latencyView(c.delay, QStringLiteral("Timeout")), c.view) << c.delay.value_or(-99);
    }

    // HK 02 has a stored delay of 100 but is blocked, so its latency stays the blank default. US
    // 03 is not blocked and has no delay, which gives the "none" tone instead.
    const std::vector<NodeRow> rows = listRows(
        ListInputs{
            .ranked = {node(QStringLiteral("Tokyo 01")), node(QStringLiteral("HK 02")), node(QStringLiteral("US 03"))},
            .blocked = [](const QString& n) { return n == QStringLiteral("HK 02"); },
            .delayOf = [](const QString& n) { return n == QStringLiteral("US 03") ? std::nullopt : std::optional<qint64>(100); },
        },
        texts());
    // As with find above, the name has to be present in the rows.
    const auto latencyOf = [&rows](const char* name) {
        return std::find_if(rows.begin(), rows.end(), [name](const NodeRow& r) { return r.name == QLatin1String(name); })->latency;
    };
    EXPECT_EQ(latencyOf("Tokyo 01"), (LatencyView{.text = QStringLiteral("100ms"), .tone = QStringLiteral("green")}));
    EXPECT_EQ(latencyOf("HK 02"), LatencyView{});
    EXPECT_EQ(latencyOf("US 03"), (LatencyView{.tone = QStringLiteral("none")}));
}

// The update time in the local zone: the time alone on the same local day, month and day otherwise.
TEST(NodeSelectionRules, TheUpdateTimeShowsTheDayOnlyWhenItIsNotToday) {
    // The zone is ahead of UTC by a half-hour offset, so local and UTC days change at different
    // moments and a comparison made in UTC would fail the last case.
    const LocalZone tehran("Asia/Tehran");  // UTC+3:30 all year since 2022
    const auto at = [](qint64 seconds) { return WallTime{std::chrono::seconds{seconds}}; };
    // 1773311700 is 10:35 UTC, 14:05 here. In "a year on", now is exactly 365 days later, with the
    // same month and day, so the year must be compared too, though it is not printed. In the last
    // case 21:30 UTC on 11 March and 08:30 UTC on 12 March are 01:00 and 12:00 of one local day.
    const struct {
        const char* name;
        WallTime updated;
        WallTime now;
        QString shown;
    } cases[] = {
        {"ten minutes later", at(1773311700), at(1773312300), QStringLiteral("14:05")},  // 14:05 local
        {"at 23:59 the same day", at(1773311700), at(1773347340), QStringLiteral("14:05")},
        {"at 00:01 the next day", at(1773311700), at(1773347460), QStringLiteral("03-12 14:05")},
        {"a year on", at(1773311700), at(1804847700), QStringLiteral("03-12 14:05")},
        {"the same local day, the day before in UTC", at(1773264600), at(1773304200), QStringLiteral("01:00")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(updatedAtTime(c.updated, c.now), std::optional(c.shown)) << c.name;
    }
    // Without an update time there is no text at all, rather than an empty one.
    EXPECT_EQ(updatedAtTime(std::nullopt, at(1773312300)), std::nullopt);
}

}  // namespace
}  // namespace node_selection_rules_test
