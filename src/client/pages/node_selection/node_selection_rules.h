#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <optional>
#include <vector>

#include "common/clock.h"
#include "models/group.h"
#include "selection/vip_lines.h"

// The node page's decisions, pure: which nodes it lists, its region filters and their counts,
// and the rows of one filter in their sections.
namespace node_selection {

inline constexpr auto ALL = "All";
inline constexpr auto OTHER = "Other";
inline constexpr auto VIP = "★VIP";

// A region filter: its key and the keywords (any one, case-insensitive, inside the name) that
// put a node into it. "All" and "Other" have none.
struct Region {
    QString key;
    QStringList keywords;
};
// In the rail's order, "All" first and "Other" last.
const std::vector<Region>& regionTable();

// The main group: the first current group of type Selector not named "GLOBAL"; none without.
const Group* mainGroup(const std::vector<Group>& current);

// The main group's members a user may pick, automatic groups left out; logical node names from
// all current groups.
std::vector<Proxy> pageNodes(const std::vector<Group>& current);

// The nodes of one filter, in their order. A node may belong to several regions.
std::vector<Proxy> filterProxies(const std::vector<Proxy>& nodes, const QString& key, const VipLinesView& vip);

struct FilterItem {
    QString key;
    QString label;
    int count = 0;
    bool vip = false;
    bool operator==(const FilterItem&) const = default;
};

// The texts the filters take from the catalogue, and the region names of the page's locale.
struct FilterLabels {
    QString all;
    QString vip;
    QString other;
    std::function<QString(const QString& key)> regionName;
};

// "All", then "★VIP" when there is a VIP section, then every region with at least one node.
std::vector<FilterItem> filterItems(const std::vector<Proxy>& nodes, const VipLinesView& vip, const FilterLabels& labels);

// The chosen key when an item has it, else "All" (the choice itself stays).
QString shownKey(const std::vector<FilterItem>& items, const QString& chosen);

// One row of the list, flattened: the sections' cards become runs of rows between `firstInCard`
// and `lastInCard`.
enum class RowKind {
    automatic,     // the automatic choice
    sectionLabel,  // "★ VIP lines" (vip) or "Standard lines"
    intro,         // the VIP lines' introduction
    node,          // a node of the main group
    locked,        // a VIP line the account may not use
    upsell,        // the way to the store
    legend,        // the blocked legend, closing a card
    gap,           // space between cards
};

// How a stored latency shows: its text ("123ms", "Timeout", or none) and its tone: "" on rows
// without one, "none" (not tested: the latency icon), "testing" (a test under way), "green" up
// to 199 ms, "orange" from 200, "red" from 500 and for a time-out.
struct LatencyView {
    QString text;
    QString tone;
    bool operator==(const LatencyView&) const = default;
};
LatencyView latencyView(const std::optional<qint64>& delay, const QString& timeoutText);

struct Row {
    RowKind kind = RowKind::node;
    QString name;      // the node, or the automatic candidate
    QString title;     // the node name, "Auto select" or the label text
    QString subtitle;
    QString trailing;  // "via <node>" on an automatic row
    bool firstInCard = false;
    bool lastInCard = false;
    bool dashed = false;  // the card holds locked rows only
    bool selected = false;
    bool pinned = false;
    bool dimmed = false;
    bool vip = false;
    bool blocked = false;
    bool usable = true;  // may be pinned
    // A node row's stored latency, drawn where a blocked row has its tag.
    LatencyView latency;
    bool operator==(const Row&) const = default;
};

// What the rows of one filter are made from.
struct ListInputs {
    QString filterKey = QString::fromLatin1(ALL);
    std::vector<Proxy> automatic;  // the main group's automatic candidates
    std::vector<Proxy> ranked;     // the filtered plain nodes in display order
    VipLinesView vip;
    QString selected;
    QString pinned;
    std::function<bool(const QString&)> blocked;
    std::function<bool(const QString&)> excluded;      // kept from automation: not pinnable
    std::function<QString(const Proxy&)> typeOf;       // the subtitle's type
    std::function<QString(const QString&)> autoNowOf;  // the node an automatic candidate uses
    std::function<QString(const LockedVipNode&)> lockedSubtitle;
    std::function<std::optional<qint64>(const QString&)> delayOf;  // the stored latency of a node
    bool showIntro = false;
};

struct ListTexts {
    QString autoSelect;
    QString autoSelectDesc;
    QString autoPausedPinned;
    std::function<QString(const QString& node)> autoVia;  // "via <node>"
    QString vipRowBenefit;
    QString vipSectionTitle;
    QString vipSectionTitleLocked;
    QString standardSectionTitle;
    QString vipUnlockCta;
    QString blockedLegend;
    QString vipIntroUnlocked;
    QString timeout;  // a latency test that timed out
};

std::vector<Row> listRows(const ListInputs& in, const ListTexts& texts);

// The time of the update-time line in the local zone: "HH:mm" when `updated` lies on the local
// calendar day of `now`, else "MM-dd HH:mm"; none without a time.
std::optional<QString> updatedAtTime(const std::optional<WallTime>& updated, WallTime now);

}  // namespace node_selection
