#pragma once

#include <QtCore/QString>

// The scheduler's verdict on single nodes. No scheduler policy is in force in this client yet,
// so no node is excluded.
class SchedulerSelection {
public:
    // True when a policy in force marks the node as hard-excluded.
    bool isHardExcluded(const QString& /*proxyName*/) const { return false; }
};
