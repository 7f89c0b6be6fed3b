#pragma once

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

#include "common/clock.h"
#include "common/debouncer.h"
#include "models/ip_info.h"
#include "models/result.h"
#include "providers/cell.h"
#include "providers/provider.h"

// Cancels the pending requests of one IP check. Copies share one state.
class CheckIpCancel {
public:
    // Marks it cancelled and runs the cancel callbacks once, in the order added.
    void cancel() {
        if (_state->cancelled) {
            return;
        }
        _state->cancelled = true;
        const auto callbacks = std::move(_state->callbacks);
        _state->callbacks.clear();
        for (const auto& [id, callback] : callbacks) {
            callback();
        }
    }
    bool isCancelled() const { return _state->cancelled; }
    // Runs `callback` on cancellation (at once when already cancelled); answers its id.
    int onCancel(std::function<void()> callback) {
        const int id = _state->nextId++;
        if (_state->cancelled) {
            callback();
        } else {
            _state->callbacks.emplace_back(id, std::move(callback));
        }
        return id;
    }
    void removeOnCancel(int id) {
        std::erase_if(_state->callbacks, [id](const auto& entry) { return entry.first == id; });
    }

private:
    struct State {
        bool cancelled = false;
        int nextId = 1;
        std::vector<std::pair<int, std::function<void()>>> callbacks;
    };
    std::shared_ptr<State> _state = std::make_shared<State>();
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
