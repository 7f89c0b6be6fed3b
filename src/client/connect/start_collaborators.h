#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "common/clock.h"
#include "common/json_value.h"
#include "connect/win_connect_speedup.h"

// What the safe start and stop need of the connect subsystem: the connect speed-up and the
// current connect-flow attempt.

// The current connect-flow attempt as the start and stop write it. Implemented over the
// connect flow by its owner.
class StartConnectFlow {
public:
    virtual ~StartConnectFlow() = default;
    // Opened by a captured click; cleared when that start finishes.
    virtual bool clickCaptured() const = 0;
    virtual void setClickCaptured(bool captured) = 0;
    // Why the attempt ended without a connection; reported when the flow goes idle.
    virtual std::optional<QString> terminalReason() const = 0;
    virtual void setTerminalReason(std::optional<QString> reason) = 0;
    virtual void setStartError(const QString& code, const QString& message) = 0;
    virtual void addStartRetry() = 0;
    // Marks the core step of the current round failed and closes the round.
    virtual void failCoreStepAndFinish() = 0;
    virtual void markIdle() = 0;
};
