#pragma once

#include <QtCore/QStringList>

#include "platform/instance_lock.h"

// A lock that is free unless a test says another instance holds it.
class FakeInstanceLock final : public InstanceLock {
public:
    bool acquire(const QString& path) override {
        paths << path;
        return !heldElsewhere;
    }

    bool heldElsewhere = false;
    QStringList paths;
};
