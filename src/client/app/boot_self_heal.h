#pragma once

#include <QtCore/QObject>

#include <qcoro/qcorotask.h>

#include "common/clock.h"

class GatewayHealing;
class LogSink;

// The boot's one rescue of the gateway connection, shared by the boot steps and the
// subscription fetch: the first call runs the repair (at most SELF_HEAL_LIMIT); every later call,
// also one made while it runs, answers what it gave. Made once by the AppContext. On the event
// loop.
class BootSelfHeal : public QObject {
    Q_OBJECT

public:
    static constexpr Micros SELF_HEAL_LIMIT = std::chrono::seconds{20};

    BootSelfHeal(GatewayHealing& healing, Clock& clock, LogSink& log);

    // True when the repair succeeded.
    QCoro::Task<bool> run();

private:
    GatewayHealing& _healing;
    Clock& _clock;
    LogSink& _log;
    bool _tried = false;
    bool _ok = false;
};
