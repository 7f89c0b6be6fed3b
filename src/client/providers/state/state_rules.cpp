/*
 * Works out group lists, node text, delays, grid columns, hot keys and the colour seed source from
 * its arguments alone. currentGroups and filterGroups form a sequence over copies: the first
 * chooses groups by mode, the second narrows their nodes. realTestUrl prepares the URL that
 * delayOf falls back on.
 */
#include "providers/state/state_rules.h"

#include <algorithm>
#include <cmath>

#include "common/string_null_ext.h"
#include "config/constants.h"

namespace {

// Proxy cards are at least this wide before the layout adjusts the count.
constexpr double PROXY_CARD_WIDTH = 250.0;
// Fewer base columns than this squeeze a loose layout to nothing.
constexpr int MIN_BASE_PROXY_COLUMNS = 2;

// The match is exact, including case. The length is passed along with the data, so the entry's
// name needs no terminator.
bool isGroupTypeName(const QString& type) {
    for (const auto& entry : EnumInfo<GroupType>::entries) {
        if (type == QLatin1String(entry.name.data(), static_cast<qsizetype>(entry.name.size()))) {
            return true;
        }
    }
    return false;
}

// Nodes are rebuilt from name and type as well, since a selection left in either place would make
// the lists differ after a node switch.
Group stripped(const Group& group) {
    Group out = group;
    out.now = QString();
    for (auto& node : out.all) {
        node = Proxy{node.name, node.type, QString()};
    }
    return out;
}

}  // namespace

namespace StateRules {

GroupsState currentGroups(const std::vector<Group>& groups, Mode mode) {
    GroupsState out;
    if (mode == Mode::direct) {
        return out;
    }
    for (const auto& group : groups) {
        if (mode == Mode::rule && (group.hidden.value_or(true) || group.name == QLatin1String(GLOBAL_GROUP))) {
            continue;
        }
        out.value.push_back(stripped(group));
    }
    return out;
}

GroupsState filterGroups(const GroupsState& current, const QString& query) {
    if (query.isEmpty()) {
        return current;
    }
    const QString needle = query.toLower();
    GroupsState out;
    for (const auto& group : current.value) {
        // The copy keeps the group's other fields while its nodes are refilled in order. The
        // group's own name is not searched, so a match there alone does not keep it.
        Group kept = group;
        kept.all.clear();
        std::ranges::copy_if(group.all, std::back_inserter(kept.all),
                             [&](const Proxy& node) { return node.name.toLower().contains(needle); });
        if (!kept.all.empty()) {
            out.value.push_back(std::move(kept));
        }
    }
    return out;
}

QString proxyDesc(const Proxy& proxy, bool isCoreGroup, const QString& resolvedName) {
    if (!isCoreGroup || !isGroupTypeName(proxy.type)) {
        return proxy.type;
    }
    return proxy.type + u'(' + (resolvedName.isEmpty() ? QStringLiteral("*") : resolvedName) + u')';
}

QString realTestUrl(const std::optional<QString>& testUrl, const QString& appTestUrl) {
    return StringNullExt::takeFirstValid(testUrl, {appTestUrl});
}

std::optional<qint64> delayOf(const DelayMap& delays, const SelectedProxyState& resolved, const QString& askedUrl) {
    // The URL found while resolving wins over the asked one, and the delay is then sought under
    // that URL only.
    const QString url = StringNullExt::takeFirstValid(resolved.testUrl, {askedUrl});
    const auto byUrl = delays.find(url);
    if (byUrl == delays.end()) {
        return std::nullopt;
    }
    const auto byName = byUrl->second.find(resolved.proxyName);
    if (byName == byUrl->second.end()) {
        return std::nullopt;
    }
    return byName->second;
}

int proxiesColumns(double contentWidth, ProxiesLayout layout) {
    // At width 800, 800 / 250 = 3.2 rounds up to 4, giving 3, 4 or 5 columns for loose, standard
    // or tight. At 200 the floor raises 1 to 2, so loose still has 1.
    const int base = std::max(MIN_BASE_PROXY_COLUMNS, static_cast<int>(std::ceil(contentWidth / PROXY_CARD_WIDTH)));
    switch (layout) {
    case ProxiesLayout::loose:
        return base - 1;
    case ProxiesLayout::standard:
        return base;
    case ProxiesLayout::tight:
        return base + 1;
    }
    return base;
}

HotKeyAction hotKeyAction(const std::vector<HotKeyAction>& bindings, HotAction action) {
    // With several bindings for one action, the first in the list wins.
    const auto found = std::ranges::find(bindings, action, &HotKeyAction::action);
    if (found != bindings.end()) {
        return *found;
    }
    HotKeyAction unbound;
    unbound.action = action;
    return unbound;
}

SeedSource seedSource(bool colorGiven, bool primaryColorSet, bool ignoreConfig, bool paletteOffered) {
    if (colorGiven) {
        return SeedSource::given;
    }
    if (!ignoreConfig && primaryColorSet) {
        return SeedSource::configured;
    }
    return paletteOffered ? SeedSource::platformPalette : SeedSource::accent;
}

}  // namespace StateRules
