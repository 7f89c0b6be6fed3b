#pragma once

#include <QtCore/QString>

#include <vector>

#include "enum/setting_enums.h"
#include "models/delay.h"
#include "models/group.h"
#include "models/group_views.h"

// Pure computations over proxy groups. They take copies of their inputs and touch nothing
// shared, so the group building runs them on a worker.

// The node that traffic through `proxyName` really uses: a group name follows the group's
// current member (GroupExt::getCurrentSelectedName with the stored choice) until a name that is
// no group, taking each group's test URL on the way. Any non-empty name sets the group flag; an
// empty one returns the state unchanged. Stored choices that point back at a name already
// passed end the walk at the state reached.
SelectedProxyState computeRealSelectedProxyState(const QString& proxyName, const std::vector<Group>& groups,
                                                 const SelectedMap& selectedMap);

// The sort key of `proxyName`: the delay stored for the node it resolves to under the resolved
// group's test URL, else `testUrl` (0 when none), with the resolution's group flag.
DelayState computeProxyDelayState(const DelayMap& delayMap, const std::vector<Group>& groups, const QString& proxyName,
                                  const SelectedMap& selectedMap, const QString& testUrl);

// The groups in the same order, each with its members sorted: none keeps them; delay by
// DelayStateExt::compareTo under the group's test URL (the default when blank); name by UTF-16
// code units. Members that compare equal keep their order.
std::vector<Group> computeSort(const QString& defaultTestUrl, const DelayMap& delayMap, const std::vector<Group>& groups,
                               const SelectedMap& selectedMap, ProxiesSortType sortType);
