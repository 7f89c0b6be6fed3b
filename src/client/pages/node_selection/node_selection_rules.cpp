/*
 * Turns the client's groups, VIP lines and probe results into the filter items and list rows that
 * a node page shows. mainGroup feeds pageNodes, whose nodes filterItems counts by way of
 * filterProxies; shownKey settles which filter applies, and listRows lays out the nodes ranked for
 * it. The functions keep no state between calls: they work on their arguments and on two lists
 * built once, the region table and its flattened keywords. Optional callbacks in the inputs may be
 * unset, and each use falls back to a default.
 */
#include "pages/node_selection/node_selection_rules.h"

#include <QtCore/QDateTime>
#include <QtCore/QLocale>

#include <algorithm>
#include <iterator>

#include "config/constants.h"

namespace node_selection {

namespace {

// Lower-cases the keywords up front, because containsAny lower-cases only the name. A keyword with
// capitals added to the table without this step would never match.
QStringList words(std::initializer_list<const char*> list) {
    QStringList out;
    for (const char* word : list) {
        out << QString::fromUtf8(word).toLower();
    }
    return out;
}

// Matches substrings, not whole words, so one name can satisfy several regions: "Hong Kong -
// Japan" counts under both HK and JP. Region counts therefore need not add up to the number of
// nodes. An empty keyword list matches nothing.
bool containsAny(const QString& name, const QStringList& keywords) {
    const QString lower = name.toLower();
    return std::any_of(keywords.begin(), keywords.end(), [&lower](const QString& k) { return lower.contains(k); });
}

// Joins the keywords of the whole table on first use; filterProxies needs them to find the nodes
// that no region claims. ALL and OTHER add nothing, as their lists are empty.
const QStringList& allKeywords() {
    static const QStringList all = [] {
        QStringList out;
        for (const Region& region : regionTable()) {
            out << region.keywords;
        }
        return out;
    }();
    return all;
}

}  // namespace

// The order here is the order of the region filters, since filterItems walks the table from top to
// bottom. ALL and OTHER carry no keywords and are handled by key in filterProxies, so a new region
// needs at least one keyword to keep any node.
const std::vector<Region>& regionTable() {
    static const std::vector<Region> table{
        {QString::fromLatin1(ALL), {}},
        {QStringLiteral("AT"), words({"Austria", "Vienna", "Wien", "奥地利", "奧地利", "维也纳", "維也納"})},
        {QStringLiteral("DE"), words({"DE", "Germany", "Frankfurt", "德国", "德國"})},
        {QStringLiteral("NL"), words({"NL", "Netherlands", "Amsterdam", "Dronten", "荷兰", "荷蘭", "阿姆斯特丹", "德龙滕"})},
        {QStringLiteral("GB"), words({"UK", "GB", "London", "United Kingdom", "英国", "英國"})},
        {QStringLiteral("ES"), words({"ES", "Spain", "Madrid", "西班牙"})},
        {QStringLiteral("FR"), words({"France", "Paris", "法国", "法國"})},
        {QStringLiteral("SE"), words({"SE", "Sweden", "Stockholm", "瑞典"})},
        {QStringLiteral("SMART"), words({"SMART", "Turbo", "智能"})},
        {QStringLiteral("US"), words({"US", "USA", "United States", "美国", "美國"})},
        {QStringLiteral("TW"), words({"TW", "Taiwan", "台湾", "臺灣"})},
        {QStringLiteral("HK"), words({"HK", "Hong Kong", "HongKong", "香港"})},
        {QStringLiteral("JP"), words({"JP", "Japan", "日本"})},
        {QStringLiteral("SG"), words({"SG", "Singapore", "新加坡", "狮城"})},
        {QStringLiteral("KR"), words({"KR", "Korea", "韩国", "韓國"})},
        {QString::fromLatin1(OTHER), {}},
    };
    return table;
}

// Picks the first Selector group that is not the global one, so the order of the groups matters.
// The result points into `current` and is valid only while that vector lives unchanged; it is null
// when no group qualifies.
const Group* mainGroup(const std::vector<Group>& current) {
    for (const Group& group : current) {
        if (group.type == GroupType::Selector && group.name != QLatin1String(GLOBAL_GROUP)) {
            return &group;
        }
    }
    return nullptr;
}

std::vector<Proxy> pageNodes(const std::vector<Group>& current) {
    const Group* main = mainGroup(current);
    if (!main) {
        return {};
    }
    // Computed from all groups, not just the main one, because a member of the main group may
    // itself name another group.
    const OrderedSet<QString> logical = logicalNodeGroupNames(current);
    std::vector<Proxy> out;
    for (const Proxy& member : main->all) {
        if (member.type != QLatin1String("URLTest") && isUserSelectableProxy(member, logical)) {
            out.push_back(member);
        }
    }
    return out;
}

// Keeps the order of `nodes`. A key that is neither special nor in the table yields an empty list
// rather than all nodes.
std::vector<Proxy> filterProxies(const std::vector<Proxy>& nodes, const QString& key, const VipLinesView& vip) {
    if (key == QLatin1String(ALL)) {
        return nodes;
    }
    std::function<bool(const Proxy&)> keep;
    if (key == QString::fromUtf8(VIP)) {
        keep = [&vip](const Proxy& p) { return vip.isVip(p.name); };
    } else if (key == QLatin1String(OTHER)) {
        keep = [](const Proxy& p) { return !containsAny(p.name, allKeywords()); };
    } else {
        const auto& table = regionTable();
        const auto region = std::find_if(table.begin(), table.end(), [&key](const Region& r) { return r.key == key; });
        const QStringList keywords = region == table.end() ? QStringList() : region->keywords;
        keep = [keywords](const Proxy& p) { return !keywords.isEmpty() && containsAny(p.name, keywords); };
    }
    std::vector<Proxy> out;
    std::copy_if(nodes.begin(), nodes.end(), std::back_inserter(out), keep);
    return out;
}

// Locked lines are not in `nodes`, so they are added to the ALL and VIP counts, the two filters
// under which listRows shows them. With 10 nodes, 3 VIP names and 2 locked lines, ALL reads 12 and
// VIP reads 5, while region counts leave the locked lines out.
std::vector<FilterItem> filterItems(const std::vector<Proxy>& nodes, const VipLinesView& vip, const FilterLabels& labels) {
    const int locked = static_cast<int>(vip.lockedRows.size());
    std::vector<FilterItem> items{
        {.key = QString::fromLatin1(ALL), .label = labels.all, .count = static_cast<int>(nodes.size()) + locked}};
    if (vip.hasVipSection()) {
        items.push_back({.key = QString::fromUtf8(VIP),
                         .label = labels.vip,
                         .count = static_cast<int>(vip.vipNames.size()) + locked,
                         .vip = true});
    }
    for (const Region& region : regionTable()) {
        if (region.key == QLatin1String(ALL)) {
            continue;
        }
        const int count = static_cast<int>(filterProxies(nodes, region.key, vip).size());
        // A region without nodes gets no filter, which is why a chosen key can vanish and shownKey
        // has to fall back.
        if (count == 0) {
            continue;
        }
        QString label = region.key;
        // SMART, and every region when no regionName callback is set, shows its bare key as the
        // label.
        if (region.key == QLatin1String(OTHER)) {
            label = labels.other;
        } else if (region.key != QLatin1String("SMART") && labels.regionName) {
            label = labels.regionName(region.key);
        }
        items.push_back({.key = region.key, .label = label, .count = count});
    }
    return items;
}

// Leaves the choice itself untouched, so a caller that remembers `chosen` gets that filter back
// once its nodes return.
QString shownKey(const std::vector<FilterItem>& items, const QString& chosen) {
    const bool offered = std::any_of(items.begin(), items.end(), [&chosen](const FilterItem& i) { return i.key == chosen; });
    return offered ? chosen : QString::fromLatin1(ALL);
}

// Expects in.ranked to be filtered for in.filterKey and sorted already: nodes are neither dropped
// nor reordered here, only split into VIP and standard runs under ALL.
std::vector<Row> listRows(const ListInputs& in, const ListTexts& texts) {
    const bool all = in.filterKey == QLatin1String(ALL);
    const bool showsLocked = all || in.filterKey == QString::fromUtf8(VIP);
    const std::vector<LockedVipNode> noLocked;
    const std::vector<LockedVipNode>& locked = showsLocked ? in.vip.lockedRows : noLocked;
    // Under ALL an empty ranking still goes on, because automatic rows may exist without any node.
    if (in.ranked.empty() && !all && locked.empty()) {
        return {};
    }
    const bool pinning = !in.pinned.isEmpty();
    const auto isBlocked = [&in](const QString& n) { return in.blocked && in.blocked(n); };

    std::vector<Row> automatic;
    if (all) {
        for (const Proxy& candidate : in.automatic) {
            Row row{.kind = RowKind::automatic, .name = candidate.name, .title = texts.autoSelect};
            // While a node is pinned, automatic rows are dimmed and never marked selected, even if
            // in.selected names one of them.
            if (pinning) {
                row.subtitle = texts.autoPausedPinned;
                row.dimmed = true;
            } else {
                row.subtitle = texts.autoSelectDesc;
                row.selected = candidate.name == in.selected;
                const QString via = in.autoNowOf ? in.autoNowOf(candidate.name) : QString();
                row.trailing = via.isEmpty() || !texts.autoVia ? QString() : texts.autoVia(via);
            }
            row.usable = false;
            automatic.push_back(row);
        }
    }
    // Only ALL separates VIP nodes from the rest. Under other filters vipRows stays empty and VIP
    // nodes keep their ranked place among the standard rows.
    const bool vipSection = all && in.vip.hasVipSection();
    std::vector<Row> vipRows;
    std::vector<Row> standard;
    for (const Proxy& node : in.ranked) {
        const bool isVip = in.vip.isVip(node.name);
        const bool usable = !(in.excluded && in.excluded(node.name));
        Row row{.kind = RowKind::node, .name = node.name, .title = node.name};
        row.subtitle = in.typeOf ? in.typeOf(node) : node.type;
        // The benefit is promised only on VIP nodes that are not excluded.
        if (isVip && usable) {
            row.subtitle += QStringLiteral(" · ") + texts.vipRowBenefit;
        }
        row.selected = node.name == in.selected;
        row.pinned = node.name == in.pinned;
        row.vip = isVip;
        row.blocked = isBlocked(node.name);
        row.dimmed = row.blocked;
        // A blocked node gets no latency even when a delay is known for it, so an earlier good
        // figure doesn't stand beside the blocked mark.
        if (!row.blocked) {
            row.latency = latencyView(in.delayOf ? in.delayOf(node.name) : std::nullopt, texts.timeout);
        }
        row.usable = usable;
        (vipSection && isVip ? vipRows : standard).push_back(row);
    }
    std::vector<Row> lockedRows;
    for (const LockedVipNode& node : locked) {
        lockedRows.push_back(Row{.kind = RowKind::locked,
                                 .name = node.name,
                                 .title = node.name,
                                 .subtitle = in.lockedSubtitle ? in.lockedSubtitle(node) : QString(),
                                 .dimmed = true,
                                 .vip = true,
                                 .usable = false});
    }
    const bool anyBlocked = std::any_of(in.ranked.begin(), in.ranked.end(), [&](const Proxy& p) { return isBlocked(p.name); });
    // vipRows is filled only under ALL, so the VIP filter needs its own test. Under ALL, locked
    // lines alone do not bring up the introduction.
    const bool introShown = in.showIntro && (!vipRows.empty() || in.filterKey == QString::fromUtf8(VIP));

    std::vector<Row> out;
    // Appends one card of the given runs; the legend closes it when asked.
    const auto card = [&out, &texts](std::initializer_list<const std::vector<Row>*> runs, bool dashed, bool legend) {
        // Remembers where the card begins, as first and last depend on which runs turn out empty.
        // With 3 rows already in `out`, a run of 2 and a legend, the card spans indexes 3 to 5:
        // row 3 is first and the legend at 5 is last. A card of one row is both.
        const std::size_t start = out.size();
        for (const auto* run : runs) {
            out.insert(out.end(), run->begin(), run->end());
        }
        if (legend) {
            out.push_back(Row{.kind = RowKind::legend, .title = texts.blockedLegend});
        }
        // An empty card must leave before the flags are set, since out[start] would lie past the
        // end.
        if (out.size() == start) {
            return;
        }
        for (std::size_t i = start; i < out.size(); ++i) {
            out[i].dashed = dashed;
        }
        out[start].firstInCard = true;
        out.back().lastInCard = true;
    };
    const Row intro{.kind = RowKind::intro, .title = texts.vipIntroUnlocked};
    const Row upsell{.kind = RowKind::upsell, .title = texts.vipUnlockCta};
    // The sectioned layout needs actual VIP or locked rows; a VIP section without either falls
    // through to the single card below.
    if (vipSection && (!vipRows.empty() || !lockedRows.empty())) {
        if (!automatic.empty()) {
            card({&automatic}, false, false);
            out.push_back(Row{.kind = RowKind::gap});
        }
        out.push_back(Row{.kind = RowKind::sectionLabel,
                          .title = in.vip.vipNames.empty() ? texts.vipSectionTitleLocked : texts.vipSectionTitle,
                          .vip = true});
        if (introShown) {
            out.push_back(intro);
        }
        // Dashed only when no unlocked VIP row shares the card with the locked ones.
        card({&vipRows, &lockedRows}, vipRows.empty(), false);
        if (!lockedRows.empty()) {
            out.push_back(upsell);
        }
        if (!standard.empty()) {
            out.push_back(Row{.kind = RowKind::gap});
            out.push_back(Row{.kind = RowKind::sectionLabel, .title = texts.standardSectionTitle});
            card({&standard}, false, anyBlocked);
        }
        return out;
    }
    if (introShown) {
        out.push_back(intro);
    }
    const bool anyRow = !automatic.empty() || !vipRows.empty() || !lockedRows.empty() || !standard.empty();
    if (anyRow) {
        // Typically the VIP filter for a user with locked lines only: the whole card is dashed and
        // the upsell row follows it.
        const bool onlyLocked = !lockedRows.empty() && automatic.empty() && vipRows.empty() && standard.empty();
        card({&automatic, &vipRows, &lockedRows, &standard}, onlyLocked, anyBlocked);
    }
    if (!lockedRows.empty()) {
        out.push_back(upsell);
    }
    return out;
}

// Compares calendar days in local time, not elapsed hours: an update at 23:50 seen at 00:10
// already shows its date, as in "03-07 23:50", while one from the same day reads "23:50". The C
// locale keeps the format independent of the user's language.
std::optional<QString> updatedAtTime(const std::optional<WallTime>& updated, WallTime now) {
    if (!updated) {
        return std::nullopt;
    }
    const auto local = [](WallTime time) {
        return QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count(),
                                              Qt::LocalTime);
    };
    const QDateTime at = local(*updated);
    const bool today = at.date() == local(now).date();
    return QLocale::c().toString(at, today ? QStringLiteral("HH:mm") : QStringLiteral("MM-dd HH:mm"));
}

// The delay doubles as a state: absent means not tested, 0 means a test is running and a negative
// value means a timeout, so these are sorted out before the number is used as milliseconds. From
// there 199 is green, 200 to 499 orange, and 500 or more red.
LatencyView latencyView(const std::optional<qint64>& delay, const QString& timeoutText) {
    if (!delay) {
        return {.tone = QStringLiteral("none")};
    }
    if (*delay == 0) {
        return {.tone = QStringLiteral("testing")};
    }
    if (*delay < 0) {
        return {.text = timeoutText, .tone = QStringLiteral("red")};
    }
    const QString text = QString::number(*delay) + QStringLiteral("ms");
    if (*delay < 200) {
        return {.text = text, .tone = QStringLiteral("green")};
    }
    return {.text = text, .tone = *delay < 500 ? QStringLiteral("orange") : QStringLiteral("red")};
}

}  // namespace node_selection
