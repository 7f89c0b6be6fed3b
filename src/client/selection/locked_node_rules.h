#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <vector>

#include "models/group.h"

// When the user's locked node must give way: the pin is dropped once the main group no longer
// offers it.

// The selectable node names of the main group (the first Selector group not named "GLOBAL"),
// in the group's order; empty when there is no such group.
QStringList mainGroupCandidateNames(const std::vector<Group>& groups);

// True when a node is locked and a non-empty candidate list no longer holds it.
bool shouldClearLockedNode(const QStringList& names, const QString& lockedNode);
