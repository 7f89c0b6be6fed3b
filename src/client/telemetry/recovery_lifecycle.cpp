#include "telemetry/recovery_lifecycle.h"

#include "common/check_passes.h"
#include "common/log_sink.h"
#include "gateway/gateway_client.h"
#include "gateway/recovery_channel.h"
#include "telemetry/client_report_outbox.h"

namespace {
void retireChannel(const std::shared_ptr<GatewayRecoveryChannel>& channel) {
    if (channel) {
        channel->retire();
    }
}
}  // namespace

RecoveryLifecycle::RecoveryLifecycle(GatewayClient& gateway, std::function<bool()> allowed, RecoveryJournal& journal,
                                     LogSink* log)
    : _gateway(gateway), _allowed(std::move(allowed)), _journal(journal), _log(log) {
    _listener = QObject::connect(&_gateway.events(), &GatewayEvents::accountChanged, [this] { authorizationChanged(); });
}

RecoveryLifecycle::~RecoveryLifecycle() { dispose(); }

bool RecoveryLifecycle::isAllowed() const { return checkPasses(_allowed); }

void RecoveryLifecycle::dropChannel() {
    retireChannel(_channel);
    _channel.reset();
}

void RecoveryLifecycle::authorizationChanged() {
    if (_disposed) {
        return;
    }
    ++_accountGeneration;
    dropChannel();
    _ownerChanged = true;
    _discarded = false;
    runSynchronize();
}

QCoro::Task<bool> RecoveryLifecycle::synchronize() { co_return runSynchronize(); }

bool RecoveryLifecycle::runSynchronize() {
    const qint64 generation = _accountGeneration;
    if (_disposed) {
        return false;
    }
    std::shared_ptr<GatewayRecoveryChannel> fresh;
    try {
        if (!isAllowed()) {
            dropChannel();
            if (_bound && !_discarded) {
                _journal.discard();
            }
            _discarded = true;
            _ownerChanged = true;
            return false;
        }
        fresh = _gateway.bindRecoveryReports(_allowed);
        if (!fresh) {
            dropChannel();
            if (!_bound || _ownerChanged) {
                _journal.discard();
            }
            if (_accountGeneration == generation) {
                _bound = true;
                _ownerChanged = false;
            }
            return false;
        }
        if (!_ownerChanged && _channel && _channel->isCurrent() && _channel->ownerKey() == fresh->ownerKey()) {
            fresh->retire();
            return true;
        }
        const bool reset = _ownerChanged || _channel != nullptr;
        dropChannel();
        bindJournal(fresh->ownerKey(), reset);
        if (!_disposed && _accountGeneration == generation && fresh->isCurrent()) {
            _channel = fresh;
            _bound = true;
            _ownerChanged = false;
            _discarded = false;
            return true;
        }
        fresh->retire();
        return false;
    } catch (const std::exception& error) {
        logOnce(QStringLiteral("recovery journal not bound: ") + QString::fromUtf8(error.what()));
        retireChannel(fresh);
        dropChannel();
        return false;
    } catch (...) {
        retireChannel(fresh);
        dropChannel();
        return false;
    }
}

void RecoveryLifecycle::bindJournal(const QString& owner, bool reset) {
    try {
        if (reset) {
            _journal.resetForOwner(owner);
        } else {
            _journal.ensureOwner(owner);
        }
        _journal.closeObservationGaps(owner);
    } catch (const RecoveryArgumentError&) {
        throw;
    } catch (const std::exception& error) {
        // A journal written by an earlier client that this one cannot read or close would keep
        // every binding failing: it goes, said once.
        if (!_journal.heldInEarlierForm()) {
            throw;
        }
        logOnce(QStringLiteral("recovery journal of an earlier form dropped: ") + QString::fromUtf8(error.what()));
        _journal.resetForOwner(owner);
    }
}

void RecoveryLifecycle::logOnce(const QString& line) {
    if (_log && !_failureLogged) {
        _failureLogged = true;
        _log->warning(line);
    }
}

QCoro::Task<std::shared_ptr<RecoveryWriter>> RecoveryLifecycle::writer() {
    const qint64 ticket = ++_writerTicket;
    if (!runSynchronize() || !_channel) {
        co_return std::shared_ptr<RecoveryWriter>();
    }
    const std::shared_ptr<GatewayRecoveryChannel> channel = _channel;
    const qint64 generation = _accountGeneration;
    const std::weak_ptr<int> alive = _alive;
    try {
        _journal.closeObservationGaps(channel->ownerKey());
        std::unique_ptr<RecoveryWriter> made =
            _journal.writer(channel->ownerKey(), [this, alive, ticket, generation, channel] {
                return !alive.expired() && !_disposed && _writerTicket == ticket && _accountGeneration == generation &&
                       _channel == channel && channel->isCurrent() && isAllowed();
            });
        co_return std::shared_ptr<RecoveryWriter>(std::move(made));
    } catch (...) {
        co_return std::shared_ptr<RecoveryWriter>();
    }
}

QCoro::Task<RecoveryFlush> RecoveryLifecycle::flush() {
    if (_flushing) {
        co_return RecoveryFlush::busy;
    }
    _flushing = true;
    if (!runSynchronize() || !_channel) {
        _flushing = false;
        co_return RecoveryFlush::unavailable;
    }
    const std::shared_ptr<GatewayRecoveryChannel> held = _channel;
    const qint64 generation = _accountGeneration;
    const std::weak_ptr<int> alive = _alive;
    auto sending = send([this, alive, generation, held] {
        return !alive.expired() && !_disposed && _accountGeneration == generation && held->isCurrent() && isAllowed();
    });
    RecoveryFlush result = RecoveryFlush::failed;
    try {
        result = co_await std::move(sending);
    } catch (...) {
        result = RecoveryFlush::failed;
    }
    if (!alive.expired()) {
        _flushing = false;
    }
    co_return result;
}

QCoro::Task<RecoveryFlush> RecoveryLifecycle::send(std::function<bool()> permitted) {
    const std::weak_ptr<int> alive = _alive;
    std::shared_ptr<GatewayRecoveryChannel> channel;
    try {
        channel = _gateway.bindRecoveryReports(permitted);
        if (!channel) {
            co_return RecoveryFlush::unavailable;
        }
        const std::optional<RecoveryDelivery> delivery = _journal.prepare(channel->ownerKey());
        if (!delivery) {
            channel->retire();
            co_return RecoveryFlush::idle;
        }
        RecoveryFlush result = RecoveryFlush::retained;
        if (channel->isCurrent()) {
            auto sending = channel->send(delivery->rows);
            const std::optional<GwResult> reply = co_await std::move(sending);
            if (alive.expired()) {
                channel->retire();
                co_return RecoveryFlush::retained;
            }
            if (reply && reply->code == 0 && channel->isCurrent()) {
                if (const auto ack = ClientReportAck::tryParse(reply->data)) {
                    bool delivered = false;
                    for (const Json& row : delivery->rows) {
                        const Json id = row.value("event_id", Json());
                        delivered = delivered || (id.is_string() && ack->acked.contains(QString::fromStdString(id.get<std::string>())));
                    }
                    if (delivered) {
                        result = _journal.acknowledge(*delivery, ack->acked) ? RecoveryFlush::acknowledged
                                                                              : RecoveryFlush::retained;
                    }
                }
            }
        }
        channel->retire();
        co_return result;
    } catch (...) {
        retireChannel(channel);
        co_return RecoveryFlush::failed;
    }
}

void RecoveryLifecycle::dispose() {
    if (_disposed) {
        return;
    }
    _disposed = true;
    ++_accountGeneration;
    dropChannel();
    QObject::disconnect(_listener);
}
