/*
 * Keeps the recovery journal tied to the owner of a gateway recovery channel, and builds journal
 * writers and flushes on that binding. Bindings run one at a time on the chain through
 * runSynchronize(), and both writer() and flush() await one before they use the channel. An
 * account change or a disposal raises the account generation, so work suspended at that moment
 * finds its copy outdated and does not install its result. Because the object can also be
 * destroyed during a suspension, operations hold a weak pointer to _alive and test it before
 * touching members again.
 */
#include "telemetry/recovery_lifecycle.h"

#include "common/async/detached.h"
#include "common/check_passes.h"
#include "common/log_sink.h"
#include "gateway/gateway_client.h"
#include "gateway/gateway_events.h"
#include "gateway/recovery_channel.h"
#include "telemetry/client_report_outbox.h"

namespace {
// Accepts null, so error paths can call it whether or not a channel was bound yet.
void retireChannel(const std::shared_ptr<GatewayRecoveryChannel>& channel) {
    if (channel) {
        channel->retire();
    }
}
}  // namespace

// The bind function keeps a reference to the gateway, so the gateway must outlive this object.
RecoveryLifecycle::RecoveryLifecycle(GatewayClient& gateway, std::function<bool()> allowed, RecoveryJournal& journal,
                                     LogSink* log)
    : RecoveryLifecycle(
          RecoveryChannelSource{[&gateway](std::function<bool()> permitted) { return gateway.bindRecoveryReports(std::move(permitted)); },
                                &gateway.events()},
          std::move(allowed), journal, log) {}

RecoveryLifecycle::RecoveryLifecycle(RecoveryChannelSource channels, std::function<bool()> allowed,
                                     RecoveryJournal& journal, LogSink* log)
    : _channels(std::move(channels)), _allowed(std::move(allowed)), _journal(journal), _log(log) {
    if (_channels.events) {
        // The connection has no context object that would end it, and its lambda captures this, so
        // dispose() has to disconnect it by the stored handle.
        _listener = QObject::connect(_channels.events, &GatewayEvents::accountChanged, [this] { authorizationChanged(); });
    }
}

RecoveryLifecycle::~RecoveryLifecycle() { dispose(); }

bool RecoveryLifecycle::isAllowed() const { return checkPasses(_allowed); }

// Retires before releasing: a writer's check or a running flush may share the channel, and
// dropping this pointer alone would not tell them.
void RecoveryLifecycle::dropChannel() {
    retireChannel(_channel);
    _channel.reset();
}

void RecoveryLifecycle::authorizationChanged() {
    if (_disposed) {
        return;
    }
    // Raised before the new binding is queued, so a binding already suspended fails its generation
    // check instead of installing the former account's channel.
    ++_accountGeneration;
    dropChannel();
    _ownerChanged = true;
    _discarded = false;
    detached(synchronize());
}

QCoro::Task<bool> RecoveryLifecycle::synchronize() {
    const std::weak_ptr<int> alive = _alive;
    return _chain.run([this, alive]() -> QCoro::Task<bool> {
        // The queued step may start after the lifecycle is gone; this test comes before any use of
        // this.
        if (alive.expired()) {
            co_return false;
        }
        co_return co_await runSynchronize();
    });
}

// One binding attempt: true only when a current channel is held and the journal was bound to its
// owner. Errors are caught here and give false.
QCoro::Task<bool> RecoveryLifecycle::runSynchronize() {
    const std::weak_ptr<int> alive = _alive;
    const qint64 generation = _accountGeneration;
    if (_disposed) {
        co_return false;
    }
    std::shared_ptr<GatewayRecoveryChannel> fresh;
    std::optional<QString> failure;
    try {
        if (!isAllowed()) {
            dropChannel();
            // Empties the journal once per withdrawal of permission, and only if a binding was
            // settled before. Otherwise the stored text stays for now, but _ownerChanged makes the
            // next permitted binding clear it.
            if (_bound && !_discarded) {
                co_await _journal.discard();
                if (alive.expired()) {
                    co_return false;
                }
            }
            _discarded = true;
            _ownerChanged = true;
            co_return false;
        }
        fresh = _channels.bind(_allowed);
        if (!fresh) {
            dropChannel();
            // Without a channel, the journal is emptied on the first settled attempt or after an
            // account change. A later loss of the channel under the same account keeps the
            // episodes, and ensureOwner() can pick them up again.
            if (!_bound || _ownerChanged) {
                co_await _journal.discard();
                if (alive.expired()) {
                    co_return false;
                }
            }
            // If the account changed during the discard, the flags stay as authorizationChanged()
            // set them, for the binding it queued.
            if (_accountGeneration == generation) {
                _bound = true;
                _ownerChanged = false;
            }
            co_return false;
        }
        // The held channel still serves the same owner, so the new one is surplus. Keeping the old
        // object matters: a writer's check compares the channel pointer, and a swap would make
        // that writer stale.
        if (!_ownerChanged && _channel && _channel->isCurrent() && _channel->ownerKey() == fresh->ownerKey()) {
            fresh->retire();
            co_return true;
        }
        // Read before dropChannel() clears _channel. After a restart both parts are false, so
        // ensureOwner() keeps the episodes of the same owner; replacing a held channel or changing
        // account starts an empty journal.
        const bool reset = _ownerChanged || _channel != nullptr;
        dropChannel();
        co_await bindJournal(fresh->ownerKey(), reset);
        // The journal work suspended, so the channel is installed only if the lifecycle, account
        // and channel are all still valid.
        if (!alive.expired() && !_disposed && _accountGeneration == generation && fresh->isCurrent()) {
            _channel = fresh;
            _bound = true;
            _ownerChanged = false;
            _discarded = false;
            co_return true;
        }
        fresh->retire();
        co_return false;
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    } catch (...) {
        // An empty text marks an error without a message, which is not logged.
        failure = QString();
    }
    retireChannel(fresh);
    if (alive.expired()) {
        co_return false;
    }
    if (!failure->isEmpty()) {
        logOnce(QStringLiteral("recovery journal not bound: ") + *failure);
    }
    dropChannel();
    co_return false;
}

// Binds the journal, then ends the episodes left open in it. If that fails and the stored text has
// the earlier form, the journal is reset and the binding goes on.
QCoro::Task<void> RecoveryLifecycle::bindJournal(QString owner, bool reset) {
    const std::weak_ptr<int> alive = _alive;
    std::exception_ptr failure;
    try {
        if (reset) {
            co_await _journal.resetForOwner(owner);
        } else {
            co_await _journal.ensureOwner(owner);
        }
        co_await _journal.closeObservationGaps(owner);
        co_return;
    } catch (const RecoveryArgumentError&) {
        throw;
    } catch (...) {
        // Kept for later because a handler cannot contain co_await, and the reset below needs one.
        failure = std::current_exception();
    }
    // A journal written by an earlier client that this one cannot read or close would keep
    // every binding failing: it goes, said once.
    if (alive.expired() || !_journal.heldInEarlierForm()) {
        std::rethrow_exception(failure);
    }
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        logOnce(QStringLiteral("recovery journal of an earlier form dropped: ") + QString::fromUtf8(error.what()));
    }
    co_await _journal.resetForOwner(owner);
}

// Both messages share one flag, so after the first line nothing more is logged for the life of
// this object.
void RecoveryLifecycle::logOnce(const QString& line) {
    if (_log && !_failureLogged) {
        _failureLogged = true;
        _log->warning(line);
    }
}

QCoro::Task<std::shared_ptr<RecoveryWriter>> RecoveryLifecycle::writer() {
    // Taken before the first suspension, so a newer call outdates this one even while it waits.
    // With tickets 1 and 2 given out, the check for 1 fails from then on, even if the second call
    // yields no writer.
    const qint64 ticket = ++_writerTicket;
    const std::weak_ptr<int> alive = _alive;
    try {
        const bool bound = co_await synchronize();
        if (!bound || alive.expired() || !_channel) {
            co_return std::shared_ptr<RecoveryWriter>();
        }
        const std::shared_ptr<GatewayRecoveryChannel> channel = _channel;
        const qint64 generation = _accountGeneration;
        co_await _journal.closeObservationGaps(channel->ownerKey());
        if (alive.expired()) {
            co_return std::shared_ptr<RecoveryWriter>();
        }
        // The journal keeps this check and may run it after the lifecycle is gone, so the alive
        // test must stay first; the short circuit protects the members behind it.
        co_return co_await _journal.writer(channel->ownerKey(), [this, alive, ticket, generation, channel] {
            return !alive.expired() && !_disposed && _writerTicket == ticket && _accountGeneration == generation &&
                   _channel == channel && channel->isCurrent() && isAllowed();
        });
    } catch (...) {
        co_return std::shared_ptr<RecoveryWriter>();
    }
}

QCoro::Task<RecoveryFlush> RecoveryLifecycle::flush() {
    if (_flushing) {
        co_return RecoveryFlush::busy;
    }
    // Set before the first suspension, so a second flush() started meanwhile returns busy.
    _flushing = true;
    const std::weak_ptr<int> alive = _alive;
    RecoveryFlush result = RecoveryFlush::failed;
    try {
        const bool bound = co_await synchronize();
        if (alive.expired()) {
            // Leaves _flushing alone, since the member no longer exists.
            co_return RecoveryFlush::unavailable;
        }
        if (!bound || !_channel) {
            _flushing = false;
            co_return RecoveryFlush::unavailable;
        }
        const std::shared_ptr<GatewayRecoveryChannel> held = _channel;
        const qint64 generation = _accountGeneration;
        result = co_await send([this, alive, generation, held] {
            return !alive.expired() && !_disposed && _accountGeneration == generation && held->isCurrent() && isAllowed();
        });
    } catch (...) {
        result = RecoveryFlush::failed;
    }
    if (!alive.expired()) {
        _flushing = false;
    }
    co_return result;
}

// Sends one batch over a channel of its own, bound under the flush's permission, and retires that
// channel on each way out.
QCoro::Task<RecoveryFlush> RecoveryLifecycle::send(std::function<bool()> permitted) {
    const std::weak_ptr<int> alive = _alive;
    std::shared_ptr<GatewayRecoveryChannel> channel;
    try {
        channel = _channels.bind(permitted);
        if (!channel) {
            co_return RecoveryFlush::unavailable;
        }
        const std::optional<RecoveryDelivery> delivery = co_await _journal.prepare(channel->ownerKey());
        if (!delivery) {
            channel->retire();
            co_return RecoveryFlush::idle;
        }
        // Stays retained unless the journal confirms the marking, so unconfirmed rows remain for a
        // later flush.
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
                    // The acknowledgement must name at least one row of this batch. For rows a and
                    // b, a reply with b and x counts as delivered; a reply with only x leaves the
                    // batch retained.
                    for (const Json& row : delivery->rows) {
                        const Json id = row.value("event_id", Json());
                        delivered = delivered || (id.is_string() && ack->acked.contains(QString::fromStdString(id.get<std::string>())));
                    }
                    if (delivered) {
                        const bool marked = co_await _journal.acknowledge(*delivery, ack->acked);
                        result = marked ? RecoveryFlush::acknowledged : RecoveryFlush::retained;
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

// The first call takes effect and later ones return at once, so an explicit disposal followed by
// the destructor is fine.
void RecoveryLifecycle::dispose() {
    if (_disposed) {
        return;
    }
    _disposed = true;
    ++_accountGeneration;
    dropChannel();
    QObject::disconnect(_listener);
}
