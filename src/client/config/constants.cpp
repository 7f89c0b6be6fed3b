#include "config/constants.h"

#include <algorithm>
#include <array>

#include "common/num_ext.h"
#include "platform/system_text_scale.h"

namespace {

// Prefix of the hidden route variants of a logical node.
constexpr auto WRAPPED_PREFIX = "__wr:";
// The node type of a logical node as the core reports it.
constexpr auto SELECTOR_TYPE = "Selector";
// Fragments of the pseudo-node names that carry subscription figures: remaining traffic, time
// to the next reset, plan expiry, expiry, traffic reset, plan.
const std::array<QString, 6> INFO_FRAGMENTS = {
    QStringLiteral("剩余流量"), QStringLiteral("距离下次重置"), QStringLiteral("套餐到期"),
    QStringLiteral("到期"),     QStringLiteral("流量重置"),     QStringLiteral("套餐"),
};
// Built-in targets, by upper-cased name.
constexpr std::array<const char*, 6> BUILT_IN_NAMES = {"DIRECT", "REJECT", "REJECT-DROP", "PASS", "COMPATIBLE", "GLOBAL"};
// Types the core gives groups and built-in targets.
constexpr std::array<const char*, 6> UNSELECTABLE_TYPES = {"Fallback", "Selector", "LoadBalance", "Relay", "Direct", "Reject"};
// Dashboard cards: one row is 80 high (scaled with text), rows are 14 apart (shrinking only).
constexpr double CARD_ROW_HEIGHT = 80;
constexpr double CARD_ROW_GAP = 14;

bool isWrapped(const QString& name) { return name.startsWith(QLatin1String(WRAPPED_PREFIX)); }

template <std::size_t N>
bool isOneOf(const QString& text, const std::array<const char*, N>& names) {
    return std::ranges::any_of(names, [&](const char* name) { return text == QLatin1String(name); });
}

}  // namespace

OrderedSet<QString> logicalNodeGroupNames(const std::vector<Group>& groups) {
    OrderedSet<QString> names;
    for (const auto& group : groups) {
        if (group.type == GroupType::Selector && group.name != QLatin1String(GLOBAL_GROUP) &&
            std::ranges::any_of(group.all, [](const Proxy& member) { return isWrapped(member.name); })) {
            names.insert(group.name);
        }
    }
    return names;
}

bool isUserSelectableProxy(const Proxy& node, const OrderedSet<QString>& logicalNames) {
    if (isInfoNode(node.name) || isWrapped(node.name)) {
        return false;
    }
    if (logicalNames.contains(node.name)) {
        return true;
    }
    if (isOneOf(node.name.toUpper(), BUILT_IN_NAMES)) {
        return false;
    }
    return !isOneOf(node.type, UNSELECTABLE_TYPES);
}

bool isInfoNode(const QString& name) {
    return std::ranges::any_of(INFO_FRAGMENTS, [&](const QString& fragment) { return name.contains(fragment); });
}

QString nodeSubtitleType(const Proxy& node, const std::vector<Group>& groups) {
    if (node.type != QLatin1String(SELECTOR_TYPE)) {
        return node.type;
    }
    const Group* group = GroupsExt::getGroup(groups, node.name);
    if (!group) {
        return node.type;
    }
    const auto wrapped = std::ranges::find_if(group->all, [](const Proxy& member) { return isWrapped(member.name); });
    return wrapped == group->all.end() ? node.type : wrapped->type;
}

QMarginsF baseInfoEdgeInsets(double textScale) {
    const double side = NumExt::mAp(16, textScale);
    return {side, side, side, side};
}

QMarginsF listHeaderPadding(double textScale) {
    return {NumExt::mAp(16, textScale), NumExt::mAp(24, textScale), NumExt::mAp(8, textScale), NumExt::mAp(8, textScale)};
}

double getWidgetHeight(qint64 rows, double textScale) {
    const double n = static_cast<double>(rows);
    const double gap = NumExt::mAp(CARD_ROW_GAP, textScale);
    return std::max(0.0, n * (NumExt::ap(CARD_ROW_HEIGHT, textScale) + gap) - gap);
}

double defaultTextScaleFactor(SystemTextScale& system) { return system.factor(); }
