#pragma once

#include <vector>

#include <qcoro/qcorotask.h>

#include "models/group.h"
#include "models/group_views.h"

// The groups job: builds the groups from the core's node list on a worker. Groups come in the
// core's order ("all"); only entries whose "type" is a group type count; each group's member
// names become the members' own objects, names the core does not list are dropped; the nodes of
// every group are then sorted by the sort type (computeSort). An empty node list gives no
// groups. Fails with RecordError when a group cannot be read.
QCoro::Task<std::vector<Group>> toGroupsTask(ComputeGroupsState state);

// The job's body, where it is called.
std::vector<Group> toGroups(ComputeGroupsState state);
