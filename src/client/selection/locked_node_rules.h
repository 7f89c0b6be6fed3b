#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>
#include <vector>

#include "models/group.h"

// When the user's locked node must give way: the pin is dropped once the main group no longer
// offers it.

// The nodes a user may pick in the main group (the first Selector group not named "GLOBAL"), in
// the group's order: no information node, wrapped route, built-in target, group or "URLTest"
// member, and not `excludeCurrent` when given; empty when there is no such group.
QStringList mainGroupCandidateNames(const std::vector<Group>& groups,
                                    const std::optional<QString>& excludeCurrent = std::nullopt);

// True when a node is locked and a non-empty candidate list no longer holds it.
bool shouldClearLockedNode(const QStringList& names, const QString& lockedNode);
