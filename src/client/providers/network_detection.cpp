/*
 * Runs the public-IP check and publishes its outcome as the cell's value. Requests pass through
 * the debouncer into a static coroutine that holds the cell weakly, publishes an address-less
 * value, awaits the service and locks the cell again before touching it. The last check time,
 * cancel token and started flag link successive checks.
 */
#include "providers/network_detection.h"

#include "common/async/detached.h"

namespace {
// Quiet time before a burst of check requests runs one check.
constexpr Micros CHECK_DEBOUNCE = std::chrono::milliseconds{300};
}  // namespace

const Provider<NetworkDetection> networkDetectionProvider =
    makeProvider<NetworkDetection>(QStringLiteral("networkDetectionProvider"), CellLifetime::kept);

void NetworkDetection::startCheck() {
    if (_services.debouncer == nullptr) {
        return;
    }
    std::weak_ptr<CellNode> weak = weak_from_this();
    _services.debouncer->call(FunctionTag::checkIp, [weak] { detached(checkIp(weak)); }, CHECK_DEBOUNCE);
}

QCoro::Task<void> NetworkDetection::checkIp(std::weak_ptr<CellNode> weak) {
    auto self = std::static_pointer_cast<NetworkDetection>(weak.lock());
    if (!self) {
        co_return;
    }
    // Copied into the coroutine frame, so the callbacks stay usable after `self` is released.
    NetworkDetectionServices services = self->_services;
    if (!services.isInit()) {
        co_return;
    }
    const bool started = services.isStart();
    // An unset `_lastStarted` does not equal false, so the first check is never skipped here.
    if (!started && self->_lastStarted == false && self->value().ipInfo) {
        co_return;  // the address known from a stopped check still holds
    }
    const qint64 checkAt = services.clock->nowMs();
    self->_lastCheckAt = checkAt;
    if (self->_cancelToken) {
        self->_cancelToken->cancel();
    }
    // Copies share one state, so cancelling the cell's copy also reaches the one given to the
    // service.
    CheckIpCancel token;
    self->_cancelToken = token;
    services.log(QStringLiteral("checkIp start"));
    self->setValue(NetworkDetectionState{true, std::nullopt});
    self->_lastStarted = started;
    self.reset();  // the cell may go while the check runs

    auto checking = services.checkIp(token);
    Result<IpInfo> result = co_await std::move(checking);
    self = std::static_pointer_cast<NetworkDetection>(weak.lock());
    if (!self) {
        co_return;  // the services went with the cell
    }
    services.log(QStringLiteral("checkIp res: ") + record::textOf(result));
    if (!result.isSuccess()) {
        // An error counts only while its check is the latest: with checks at 1000 and 1400, the
        // first one's error finds 1400 <= 1000 false and changes nothing.
        if (self->_lastCheckAt <= checkAt) {
            self->setValue(NetworkDetectionState{true, std::nullopt});
        }
        co_return;
    }
    if (!result.data) {
        co_return;
    }
    self->setValue(NetworkDetectionState{false, std::move(result.data)});
}
