#pragma once

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "common/clock.h"
#include "common/debouncer.h"
#include "models/ip_info.h"
#include "models/result.h"
#include "providers/cell.h"
#include "providers/provider.h"

// Cancels the pending requests of one IP check.
class CheckIpCancel {
public:
    void cancel() { *_cancelled = true; }
    bool isCancelled() const { return *_cancelled; }

private:
    std::shared_ptr<bool> _cancelled = std::make_shared<bool>(false);
};

// What a check needs from outside, given once when the client wires the cell.
struct NetworkDetectionServices {
    Clock* clock = nullptr;
    Debouncer* debouncer = nullptr;
    std::function<QCoro::Task<Result<IpInfo>>(CheckIpCancel)> checkIp;
    std::function<bool()> isInit;   // initProvider
    std::function<bool()> isStart;  // isStartProvider
    std::function<void(QString)> log;
};

// The network-detection card's public-IP check: debounced by 300 ms; a late error of an older
// check leaves the state alone; a check while stopped is skipped once an address is known from
// a stopped check.
class NetworkDetection : public Cell<NetworkDetectionState> {
public:
    void setServices(NetworkDetectionServices services) { _services = std::move(services); }
    void startCheck();

private:
    static QCoro::Task<void> checkIp(std::weak_ptr<CellNode> weak);

    NetworkDetectionServices _services;
    std::optional<bool> _lastStarted;
    std::optional<CheckIpCancel> _cancelToken;
    qint64 _lastCheckAt = 0;
};

extern const Provider<NetworkDetection> networkDetectionProvider;
