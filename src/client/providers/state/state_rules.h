#pragma once

#include <QtCore/QString>

#include <optional>
#include <vector>

#include "enum/core_enums.h"
#include "enum/setting_enums.h"
#include "models/group.h"
#include "models/group_views.h"
#include "models/toolkit_enums.h"
#include "models/view_settings.h"

// The pure rules behind the derived state cells. Each takes plain values and touches nothing
// shared, so the tests call them with tables.
namespace StateRules {

// The groups offered in `mode`, in core order, with every current selection emptied so that a
// node switch gives an equal value: direct none; global all; rule those flagged not hidden
// (no flag counts as hidden) except "GLOBAL".
GroupsState currentGroups(const std::vector<Group>& groups, Mode mode);

// The groups narrowed to nodes whose lower-cased name holds the lower-cased query, groups left
// empty dropped; the empty query answers `current` itself.
GroupsState filterGroups(const GroupsState& current, const QString& query);

// The description under a node: for a node typed as a group type that names a core group,
// "<type>(<resolved name or *>)"; otherwise its type.
QString proxyDesc(const Proxy& proxy, bool isCoreGroup, const QString& resolvedName);

// The given URL trimmed when not blank, else the application's trimmed when not blank, else "".
QString realTestUrl(const std::optional<QString>& testUrl, const QString& appTestUrl);

// The delay of `resolved` under its own test URL, else under `askedUrl` (already made real);
// none when the map lacks the URL or the node.
std::optional<qint64> delayOf(const DelayMap& delays, const SelectedProxyState& resolved, const QString& askedUrl);

// Proxy grid columns: ceil(width / 250), at least 2, minus 1 for loose, plus 1 for tight.
int proxiesColumns(double contentWidth, ProxiesLayout layout);

// The binding of `action`, or a new unbound one with no modifiers.
HotKeyAction hotKeyAction(const std::vector<HotKeyAction>& bindings, HotAction action);

// Where the colour scheme's seed comes from, in order of precedence.
enum class SeedSource { given, configured, platformPalette, accent };

// The seed source: a given colour, the configured primary colour unless ignored, the platform
// palette when offered, else the accent colour.
SeedSource seedSource(bool colorGiven, bool primaryColorSet, bool ignoreConfig, bool paletteOffered);

}  // namespace StateRules
