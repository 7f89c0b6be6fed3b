#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <optional>

#include "selection/scheduler_policy_state.h"

class SchedulerHint;
class SchedulerSession;

// The one place the client asks about the scheduler's verdict on a proxy: its weight, whether to
// avoid it, whether it is full or hard-excluded. While the v2 policy is in authority the answers
// come from the rules installed in the core (looked up by proxy name); otherwise from the legacy
// hint, which never excludes. Its change counter rises whenever either source changes; the node
// lists redraw on it.
//
// One instance, made by the AppContext; lives on the event loop. Questions may expire the
// policy they read, hence not const.
class SchedulerSelection final : public QObject {
    Q_OBJECT
    Q_PROPERTY(qint64 changeCount READ changeCount NOTIFY changeCountChanged)

public:
    // The installed rule of a proxy, none when it has none.
    using RuleLookup = std::function<std::optional<SchedulerNodeRule>(const QString& proxy)>;

    SchedulerSelection(SchedulerHint& hint, SchedulerSession& session, RuleLookup ruleForProxy);

    bool hasHint();
    std::optional<double> weightOf(const QString& proxy);
    bool isAvoided(const QString& proxy);
    bool isFull(const QString& proxy);
    bool isHardExcluded(const QString& proxy);
    bool weightedMode();
    // The first name not hard-excluded; none for an empty list or when every one is.
    std::optional<QString> firstAllowed(const QStringList& proxies);
    // How many names have a weight or are avoided, hard-excluded or full.
    int matchCount(const QStringList& proxies);

    // Raises the change counter and tells its listeners.
    void changed();
    qint64 changeCount() const { return _changeCount; }

signals:
    void changeCountChanged(qint64 changeCount);

private:
    bool v2() const;

    SchedulerHint& _hint;
    SchedulerSession& _session;
    RuleLookup _ruleForProxy;
    qint64 _changeCount = 0;
};
