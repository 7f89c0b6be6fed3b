/*
 * Passes report batches to the sender only while the owner check holds, asking before the send, at
 * the sender's check points and after the answer or failure. The first failed check is final:
 * later ones do not run it again.
 */
#include "gateway/recovery_channel.h"

#include "gateway/gateway_client.h"

GatewayRecoveryChannel::GatewayRecoveryChannel(QString ownerKey, Check check, Sender sender)
    : _ownerKey(std::move(ownerKey)), _check(std::move(check)), _sender(std::move(sender)) {}

bool GatewayRecoveryChannel::isCurrent() {
    if (_retired) {
        return false;
    }
    bool current = false;
    try {
        current = _check && _check();
    } catch (...) {
        // A failing check is no longer the owner's.
    }
    if (!current) {
        _retired = true;
    }
    return current;
}

QCoro::Task<std::optional<GwResult>> GatewayRecoveryChannel::send(QList<Json> events) {
    // Keeps the channel alive across the wait; the channel must therefore be held by a shared
    // pointer.
    const std::shared_ptr<GatewayRecoveryChannel> self = shared_from_this();
    if (!self->isCurrent()) {
        co_return std::nullopt;
    }
    // Weak, so a sender that keeps the callback does not keep the channel; a channel that is gone
    // counts as not current.
    const std::weak_ptr<GatewayRecoveryChannel> weak = self;
    auto sending = self->_sender(std::move(events), [weak] {
        const auto channel = weak.lock();
        return channel && channel->isCurrent();
    });
    std::optional<GwResult> answer;
    try {
        answer = co_await std::move(sending);
    } catch (...) {
        // An attempt cancelled because the owner changed answers like one that came too late.
        if (self->isCurrent()) {
            throw;
        }
        co_return std::nullopt;
    }
    if (!self->isCurrent()) {
        co_return std::nullopt;
    }
    co_return answer;
}
